#pragma once
// The screen part of the seam: the pointer and the screen's pixels in plain C++ types. The
// sampler needs this and nothing else of the platform.

#include <cstdint>
#include <optional>
#include <vector>

namespace platform {

// A screen pixel laid out 0x00BBGGRR (red in the low byte), as the colour code expects.
using Pixel = std::uint32_t;
// What a point that cannot be read (outside the screen, no screen at all) reads as.
inline constexpr Pixel kUnreadable = 0xFFFFFFFFu;

// Screen coordinates in physical pixels, origin at the primary screen's top-left corner.
struct Point {
    int x = 0;
    int y = 0;
    friend bool operator==(const Point&, const Point&) = default;
};

struct Rect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    friend bool operator==(const Rect&, const Rect&) = default;
};

// The pointer and the screen's pixels.
class Screen {
public:
    virtual ~Screen() = default;
    // The pointer's current position, or nothing when it cannot be read.
    virtual std::optional<Point> cursorPos() = 0;
    // Reads rect into out (resized to width * height, row-major, top row first). Points
    // that cannot be read are kUnreadable. One read, not one request per pixel.
    virtual void read(const Rect& rect, std::vector<Pixel>& out) = 0;
};

}  // namespace platform
