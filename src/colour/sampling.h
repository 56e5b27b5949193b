#pragma once
// The sampler's arithmetic: channel sums over a square of screen pixels, optional
// inversion, and the means that the readouts show.

#include <cstdint>

#include "colour/colour.h"

namespace colour {

// Inverts a pixel value as 0xFFFFFF - p with 32-bit wrap-around: a readable pixel gets
// 255 - c in each channel, the all-ones "unreadable" value becomes 0x01000000 (black).
constexpr std::uint32_t invertedPixel(std::uint32_t p) { return 0xFFFFFFu - p; }

struct ChannelSums {
    std::int32_t red = 0;
    std::int32_t green = 0;
    std::int32_t blue = 0;
};

// Adds bits 0-7, 8-15 and 16-23 of p to the sums; bits 24-31 are ignored.
constexpr void addPixel(ChannelSums& sums, std::uint32_t p) {
    sums.red += std::int32_t(p & 0xFF);
    sums.green += std::int32_t((p >> 8) & 0xFF);
    sums.blue += std::int32_t((p >> 16) & 0xFF);
}

// The means of the sums over n pixels, remainders dropped.
constexpr Rgb meansOf(const ChannelSums& sums, int n) {
    return {std::uint8_t(sums.red / n), std::uint8_t(sums.green / n), std::uint8_t(sums.blue / n)};
}

// The mean colour of the (2r+1)-square centred on (cx, cy), taken from a block of pixels
// whose top-left pixel lies at (left, top) with the given row stride. The block must cover
// the whole square. Inverts each pixel first when invert is set.
Rgb squareMean(const std::uint32_t* block, int left, int top, int stride, int cx, int cy,
               int radius, bool invert);

}  // namespace colour
