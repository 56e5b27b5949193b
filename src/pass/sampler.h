#pragma once
// One pass over the screen: the pointer, the mean of the sample square round it and the
// magnifier's source pixels, from one pointer query and one read. The window asks for a pass and
// only writes what it returns into texts and pictures.

#include <cstdint>
#include <optional>
#include <vector>

#include "colour/colour.h"
#include "platform/screen.h"

namespace pass {

// What a pass is asked for.
struct PassRequest {
    bool sample = false;  // the mean of the square of side 2 * radius + 1 centred on the pointer
    int radius = 0;
    bool invert = false;   // each pixel of the sample inverted before it is added
    int viewHalfSide = 0;  // the view's source spans pointer - h .. pointer + h - 1; 0: no view
};

struct Pass {
    std::optional<platform::Point> pointer;  // nothing: unreadable, and nothing else is set
    colour::Rgb mean;                        // when the sample was asked for
    int viewSide = 0;                        // 2h; 0 when no view was asked for
    // viewSide x viewSide pixels laid out 0xFFRRGGBB, top row first, as an RGB32 image
    // holds them; points off the screen are white.
    std::vector<std::uint32_t> view;
};

class Sampler {
public:
    explicit Sampler(platform::Screen& screen) : screen_(screen) {}

    // Reads the pointer and then, in one read, the pixels round it that the request needs.
    const Pass& take(const PassRequest& request);

private:
    platform::Screen& screen_;
    std::vector<platform::Pixel> pixels_;
    Pass pass_;
};

// Screen pixels (0x00BBGGRR, all ones where unreadable) as an RGB32 image holds them
// (0xFFRRGGBB); unreadable points become white.
constexpr std::uint32_t imagePixel(platform::Pixel p) {
    return 0xFF000000u | ((p & 0xFF) << 16) | (p & 0xFF00) | ((p >> 16) & 0xFF);
}

}  // namespace pass
