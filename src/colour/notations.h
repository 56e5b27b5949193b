#pragma once
// The notations the readouts show for a sampled colour: HLS on a 0-240 scale, CMYK on the
// 0-255 channel scale, the hexadecimal colour value and the colour's name.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "colour/colour.h"

namespace colour {

struct Hls {
    int hue = 0;         // 0-239 for a colour, 160 for every grey
    int lightness = 0;   // 0-240
    int saturation = 0;  // 1-240 for a colour, 0 for every grey
    friend bool operator==(const Hls&, const Hls&) = default;
};

// Hue, lightness and saturation of c on a scale of 240 (red 0, yellow 40, green 80, cyan 120,
// blue 160, magenta 200). Divides in double precision and rounds halves to even, which gives
// the same integers as exact fractions for every byte triple.
Hls rgbToHls(Rgb c);

struct Cmyk {
    std::uint8_t cyan = 0;
    std::uint8_t magenta = 0;
    std::uint8_t yellow = 0;
    std::uint8_t black = 0;
    friend bool operator==(const Cmyk&, const Cmyk&) = default;
};

// Cyan, magenta, yellow and black on the 0-255 channel scale (not percent); the black is
// taken out of the other three, so at least one of them is 0.
Cmyk rgbToCmyk(Rgb c);

// "$00" and then blue, green and red as two upper-case hexadecimal digits each: the packed
// value as eight digits behind "$" ("$000000FF" for red).
inline constexpr int kHexTextLength = 9;
std::string hexText(Rgb c);

// The same text written to out[0..8], with a terminating '\0' in out[9]; allocates nothing.
void hexText(Rgb c, char out[kHexTextLength + 1]);

// The web's form of a hexadecimal text: "#" and then red, green and blue as two upper-case
// digits each ("$000080FF" gives "#FF8000"). Empty when text is not "$00" and six upper-case
// hexadecimal digits, as hexText writes them.
std::optional<std::string> webHexText(std::string_view text);

// The identifier of the first row of the colour table ("clBlack", "clMaroon" ...) whose value
// equals c, or an empty view when c has no name. The view refers to static storage.
std::string_view colourIdentifier(Rgb c);

// The colour's identifier when it has one, otherwise its hexadecimal text.
std::string colourName(Rgb c);

}  // namespace colour
