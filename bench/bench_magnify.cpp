// Time of one enlargement of the magnifier's source square onto the 100 x 100 view, at the
// smallest and the largest zoom and at one with uneven runs, against a naive loop that
// divides for every view pixel.
// Prints nanoseconds per call and the naive loop's time as a multiple of enlarge's.

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "colour/magnify.h"

namespace {

using colour::kViewSide;
using Clock = std::chrono::steady_clock;

// The same mapping as enlarge, computed with two divisions per view pixel.
void naiveEnlarge(const std::uint32_t* source, int stride, int side, std::uint32_t* dest) {
    for (int y = 0; y < kViewSide; ++y) {
        for (int x = 0; x < kViewSide; ++x) {
            const int sy = ((y + 1) * side - 1) / kViewSide;
            const int sx = ((x + 1) * side - 1) / kViewSide;
            dest[y * kViewSide + x] = source[sy * stride + sx];
        }
    }
}

// Read through volatiles, so the compiler cannot build either loop for one fixed side.
volatile int g_side;
volatile std::uint32_t g_sink;

template <typename Enlarge>
double nanosPerCall(Enlarge enlarge, const std::vector<std::uint32_t>& source, int side,
                    std::vector<std::uint32_t>& dest) {
    constexpr int kCalls = 20000;
    double best = 1e300;
    for (int round = 0; round < 7; ++round) {
        const auto start = Clock::now();
        for (int i = 0; i < kCalls; ++i) {
            g_side = side;
            enlarge(source.data(), kViewSide, g_side, dest.data());
            g_sink = dest[std::size_t(i % (kViewSide * kViewSide))];
        }
        const std::chrono::duration<double, std::nano> elapsed = Clock::now() - start;
        if (elapsed.count() / kCalls < best) best = elapsed.count() / kCalls;
    }
    return best;
}

}  // namespace

int main() {
    std::vector<std::uint32_t> source(kViewSide * kViewSide);
    for (std::size_t i = 0; i < source.size(); ++i) source[i] = std::uint32_t(i * 2654435761u);
    std::vector<std::uint32_t> fast(kViewSide * kViewSide), naive(kViewSide * kViewSide);

    std::printf("%-8s %6s %14s %14s %8s\n", "zoom", "side", "enlarge ns", "naive ns", "ratio");
    int status = 0;
    for (int zoom : {1, 3, 20}) {
        const int side = 2 * colour::halfSide(zoom);
        const double fastNs = nanosPerCall(colour::enlarge, source, side, fast);
        const double naiveNs = nanosPerCall(naiveEnlarge, source, side, naive);
        if (fast != naive) {
            std::printf("zoom %d: enlarge and the naive loop disagree\n", zoom);
            status = 1;
        }
        std::printf("%-8d %6d %14.0f %14.0f %7.1fx\n", zoom, side, fastNs, naiveNs,
                    naiveNs / fastNs);
    }
    return status;
}
