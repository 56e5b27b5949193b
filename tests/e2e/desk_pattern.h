#pragma once
// The one pattern that the tests and benchmarks paint on a screen or desktop: the colour at
// each point, 0x00RRGGBB. Every pixel differs from each of its neighbours in all three
// channels, so that a shifted, mirrored or channel-swapped image cannot pass for it.

#include <cstdint>

namespace e2e {

constexpr std::uint32_t deskPattern(int x, int y) {
    const auto r = std::uint32_t((x * 7 + y) & 0xFF);
    const auto g = std::uint32_t((y * 5 + x * 3) & 0xFF);
    const auto b = std::uint32_t((x ^ (y * 11)) & 0xFF);
    return r << 16 | g << 8 | b;
}

// The same in the program's own pixel order (platform::Pixel, 0x00BBGGRR), for fake screens.
constexpr std::uint32_t deskPixel(int x, int y) {
    const std::uint32_t c = deskPattern(x, y);
    return (c >> 16 & 0xFF) | (c & 0xFF00) | (c & 0xFF) << 16;
}

}  // namespace e2e
