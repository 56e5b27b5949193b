// Time per colour of each notation over the whole colour cube, beside a baseline that only
// packs the colour behind the same kind of out-of-line call, so the figures read as ratios
// within one run.
//
//   bench_notations [rounds]    (default 3; the best round of each is reported)

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "colour/notations.h"

namespace {

using colour::Rgb;

constexpr colour::TColor kColours = 1u << 24;

// Keeps a value alive without letting the compiler see through it.
template <class T>
void keep(const T& value) {
    asm volatile("" : : "r,m"(value) : "memory");
}

// The baseline's work: as much as a call of a conversion costs, with nothing converted.
[[gnu::noinline]] colour::TColor packedOutOfLine(Rgb c) {
    asm volatile("");
    return colour::packed(c);
}

// One pass of work over the cube. Kept out of line so that the colours reach each conversion
// in registers, as they do in the program, rather than through a stack slot.
template <class Work>
[[gnu::noinline]] std::uint32_t overCube(Work work) {
    std::uint32_t sum = 0;
    for (colour::TColor value = 0; value < kColours; ++value)
        sum += work(Rgb{std::uint8_t(value), std::uint8_t(value >> 8), std::uint8_t(value >> 16)});
    return sum;
}

// Nanoseconds per colour of the best of `rounds` passes of work over the cube.
template <class Work>
double nsPerColour(int rounds, Work work) {
    double best = 1e300;
    for (int round = 0; round < rounds; ++round) {
        const auto start = std::chrono::steady_clock::now();
        keep(overCube(work));
        const std::chrono::duration<double, std::nano> elapsed =
            std::chrono::steady_clock::now() - start;
        best = std::min(best, elapsed.count() / double(kColours));
    }
    return best;
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;

    struct Case {
        const char* name;
        double ns;
    };
    const double baseline = nsPerColour(rounds, [](Rgb c) { return packedOutOfLine(c); });
    const Case cases[] = {
        {"rgbToHls", nsPerColour(rounds,
                                 [](Rgb c) {
                                     const colour::Hls h = colour::rgbToHls(c);
                                     return std::uint32_t(h.hue + h.lightness + h.saturation);
                                 })},
        {"rgbToCmyk", nsPerColour(rounds,
                                  [](Rgb c) {
                                      const colour::Cmyk k = colour::rgbToCmyk(c);
                                      return std::uint32_t(k.cyan + k.magenta + k.yellow + k.black);
                                  })},
        {"hexText + colourIdentifier (no allocation)",
         nsPerColour(rounds,
                     [](Rgb c) {
                         char text[colour::kHexTextLength + 1];
                         colour::hexText(c, text);
                         keep(text);
                         return std::uint32_t(text[8] + colour::colourIdentifier(c).size());
                     })},
        {"hexText + colourName (std::string)",
         nsPerColour(rounds,
                     [](Rgb c) {
                         const std::string hex = colour::hexText(c);
                         const std::string name = colour::colourName(c);
                         return std::uint32_t(hex[8] + name[1]);
                     })},
    };

    std::printf("%-44s %8s %8s\n", "per colour, whole cube", "ns", "ratio");
    std::printf("%-44s %8.2f %8.2f\n", "baseline: packed() in an out-of-line call", baseline, 1.0);
    for (const Case& c : cases) std::printf("%-44s %8.2f %8.2f\n", c.name, c.ns, c.ns / baseline);
    return 0;
}
