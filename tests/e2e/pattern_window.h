#pragma once
// A window of known pixels on the screen, drawn by a client of its own, for tests that
// read the screen through another client (the program under test).

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "e2e/result.h"

namespace e2e {

// A colour as X11 stores it on a 24-bit TrueColor screen: 0x00RRGGBB. Note that the
// program's own pixels (platform::Pixel) are laid out the other way round, 0x00BBGGRR;
// toBgr converts.
using Rgb = std::uint32_t;

constexpr Rgb rgb(int r, int g, int b) {
    return (static_cast<Rgb>(r & 0xFF) << 16) | (static_cast<Rgb>(g & 0xFF) << 8) |
           static_cast<Rgb>(b & 0xFF);
}
constexpr int red(Rgb c) { return static_cast<int>((c >> 16) & 0xFF); }
constexpr int green(Rgb c) { return static_cast<int>((c >> 8) & 0xFF); }
constexpr int blue(Rgb c) { return static_cast<int>(c & 0xFF); }
constexpr std::uint32_t toBgr(Rgb c) {
    return static_cast<std::uint32_t>(red(c)) | (static_cast<std::uint32_t>(green(c)) << 8) |
           (static_cast<std::uint32_t>(blue(c)) << 16);
}

struct Rect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    bool contains(int px, int py) const {
        return px >= x && py >= y && px < x + width && py < y + height;
    }
    friend bool operator==(const Rect&, const Rect&) = default;
};

class PatternWindow {
public:
    // The colour of each pixel, asked with *screen* coordinates, so that a test can ask
    // the same function what the program should see at a screen point.
    using Painter = std::function<Rgb(int x, int y)>;

    static Painter solid(Rgb colour) {
        return [colour](int, int) { return colour; };
    }

    // Creates an override-redirect window over area (no window manager moves or
    // decorates it), fills it with painter's pixels, maps it on top of the other windows
    // and keeps repainting what gets exposed. Call waitPainted() before relying on the
    // pixels. Throws e2e::Error when the display cannot be reached or is not a 24-bit
    // TrueColor screen.
    PatternWindow(Rect area, Painter painter, const char* display = nullptr);
    ~PatternWindow();
    PatternWindow(const PatternWindow&) = delete;
    PatternWindow& operator=(const PatternWindow&) = delete;

    // New content, repainted at once; call waitPainted() again.
    void setPattern(Painter painter);
    // Back on top of the other windows.
    void raise();
    // Unmaps and destroys the window; the screen below shows again. Done by the destructor.
    void close();

    // Reads the screen back (xcb_get_image on the root window) until every pixel of the
    // window that lies on the screen shows the pattern, or timeout passes; the failure
    // names the first wrong pixel. A part limits the check to that screen rectangle, for
    // when other windows cover the rest.
    Result waitPainted(std::chrono::milliseconds timeout = std::chrono::seconds(10));
    Result waitPainted(const Rect& part,
                       std::chrono::milliseconds timeout = std::chrono::seconds(10));

    // The pattern at screen point (x, y), nothing outside the window.
    std::optional<Rgb> expected(int x, int y) const;
    const Rect& area() const;
    // The X window id, e.g. to stack another window relative to it.
    std::uint32_t windowId() const;

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

}  // namespace e2e
