#pragma once
// Basic colour values shared by the conversions.

#include <cstdint>

namespace colour {

// A packed colour, laid out 0x00BBGGRR: red in bits 0-7, green 8-15, blue 16-23.
using TColor = std::uint32_t;

struct Rgb {
    std::uint8_t red = 0;
    std::uint8_t green = 0;
    std::uint8_t blue = 0;
    friend bool operator==(const Rgb&, const Rgb&) = default;
};

constexpr TColor packed(Rgb c) {
    return TColor(c.red) | (TColor(c.green) << 8) | (TColor(c.blue) << 16);
}

}  // namespace colour
