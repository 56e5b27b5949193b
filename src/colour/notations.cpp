#include "colour/notations.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace colour {

namespace {

constexpr int kScale = 240;      // full scale of hue, lightness and saturation
constexpr int kChannel = 255;    // full scale of a channel
constexpr int kHalfScale = 120;  // lightness at or below which saturation divides by mx + mn
constexpr int kGreyHue = 160;

// Nearest integer, halves to the even neighbour (the default rounding mode).
int rounded(double x) { return static_cast<int>(std::nearbyint(x)); }

struct NamedColour {
    std::string_view identifier;
    TColor value;
};

// The colours with a name, in the order they are searched. Every other row of the library's
// colour table (system colours and special values) has a non-zero high byte and so can never
// equal a sampled colour.
constexpr std::array<NamedColour, 20> kColourTable{{
    {"clBlack", 0x00000000}, {"clMaroon", 0x00000080},     {"clGreen", 0x00008000},
    {"clOlive", 0x00008080}, {"clNavy", 0x00800000},       {"clPurple", 0x00800080},
    {"clTeal", 0x00808000},  {"clGray", 0x00808080},       {"clSilver", 0x00C0C0C0},
    {"clRed", 0x000000FF},   {"clLime", 0x0000FF00},       {"clYellow", 0x0000FFFF},
    {"clBlue", 0x00FF0000},  {"clFuchsia", 0x00FF00FF},    {"clAqua", 0x00FFFF00},
    {"clWhite", 0x00FFFFFF}, {"clMoneyGreen", 0x00C0DCC0}, {"clSkyBlue", 0x00F0CAA6},
    {"clCream", 0x00F0FBFF}, {"clMedGray", 0x00A4A0A0},
}};

constexpr char kHexDigits[] = "0123456789ABCDEF";

}  // namespace

Hls rgbToHls(Rgb c) {
    const int red = c.red;
    const int green = c.green;
    const int blue = c.blue;
    const int mx = std::max({red, green, blue});
    const int mn = std::min({red, green, blue});

    int lightness = rounded(((mx + mn) * double(kScale) + kChannel) / (2 * kChannel));
    int hue = kGreyHue;
    int saturation = 0;
    if (mx != mn) {
        const double diff = mx - mn;
        // The denominator follows the rounded lightness, so pure red (120.5 rounded to 120)
        // divides by mx + mn.
        const double d = lightness <= kHalfScale ? mx + mn : 2 * kChannel - mx - mn;
        saturation = rounded((diff * kScale + d / 2) / d);

        const auto delta = [&](int channel) { return ((mx - channel) * 40.0 + diff / 2) / diff; };
        // The first channel holding the maximum decides; when two share it both formulas agree.
        if (red == mx) {
            hue = rounded(delta(blue) - delta(green));
        } else if (green == mx) {
            hue = rounded(80 + delta(red) - delta(blue));
        } else {
            hue = rounded(160 + delta(green) - delta(red));
        }
        if (hue < 0) hue += kScale;
        if (hue > kScale) hue -= kScale;
    }
    saturation = std::clamp(saturation, 0, kScale);
    lightness = std::clamp(lightness, 0, kScale);
    return {hue, lightness, saturation};
}

Cmyk rgbToCmyk(Rgb c) {
    const std::uint8_t c0 = kChannel - c.red;
    const std::uint8_t m0 = kChannel - c.green;
    const std::uint8_t y0 = kChannel - c.blue;
    const std::uint8_t k = std::min({c0, m0, y0});
    return {std::uint8_t(c0 - k), std::uint8_t(m0 - k), std::uint8_t(y0 - k), k};
}

void hexText(Rgb c, char out[kHexTextLength + 1]) {
    const std::uint8_t bytes[3] = {c.blue, c.green, c.red};
    out[0] = '$';
    out[1] = '0';
    out[2] = '0';
    for (int i = 0; i < 3; ++i) {
        out[3 + 2 * i] = kHexDigits[bytes[i] >> 4];
        out[4 + 2 * i] = kHexDigits[bytes[i] & 0xF];
    }
    out[kHexTextLength] = '\0';
}

std::string hexText(Rgb c) {
    char text[kHexTextLength + 1];
    hexText(c, text);
    return std::string(text, kHexTextLength);
}

std::optional<std::string> webHexText(std::string_view text) {
    if (text.size() != std::size_t(kHexTextLength) || text.substr(0, 3) != "$00") return {};
    if (text.find_first_not_of(std::string_view(kHexDigits, 16), 3) != std::string_view::npos)
        return {};
    // The bytes stand blue, green, red: each pair of digits moves as it is.
    std::string web = "#";
    for (const std::size_t at : {7u, 5u, 3u}) web += text.substr(at, 2);
    return web;
}

std::string_view colourIdentifier(Rgb c) {
    const TColor value = packed(c);
    for (const NamedColour& row : kColourTable) {
        if (row.value == value) return row.identifier;
    }
    return {};
}

std::string colourName(Rgb c) {
    const std::string_view identifier = colourIdentifier(c);
    return identifier.empty() ? hexText(c) : std::string(identifier);
}

}  // namespace colour
