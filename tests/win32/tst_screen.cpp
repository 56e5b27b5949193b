// The screen read back from a window painted with known pixels, and the pointer position.

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "check.h"
#include "desktop.h"
#include "platform/win32/win32_screen.h"
#include "platform/win32/windows_api.h"

using platform::kUnreadable;
using platform::Pixel;
using platform::Rect;
using platform::win32::Win32Screen;

namespace {

constexpr int kWidth = 16;
constexpr int kHeight = 8;

// Every pixel different, and red unlike blue in each, so that a swapped channel, a flipped
// row order or a shifted column shows.
Pixel paintedColour(int x, int y) {
    const auto red = static_cast<Pixel>(10 + 15 * x);
    const auto green = static_cast<Pixel>(20 + 29 * y);
    const auto blue = static_cast<Pixel>(250 - 7 * x - 3 * y);
    return red | (green << 8) | (blue << 16);
}

// The window in the virtual desktop's top-left corner, so that rectangles reaching past the
// desktop's edge can cover it too.
struct PaintedCorner {
    Rect desktopArea = desktop::virtualDesktop();
    Rect place{desktopArea.x, desktopArea.y, kWidth, kHeight};
    desktop::PaintedWindow window{place, paintedColour};

    PaintedCorner() {
        // The pointer away from the window, in case the screen copy holds the cursor.
        SetCursorPos(desktopArea.x + desktopArea.width / 2, desktopArea.y + desktopArea.height / 2);
    }
    // The value expected at a screen point.
    Pixel expectedAt(int x, int y) const {
        const int dx = x - place.x;
        const int dy = y - place.y;
        if (x < desktopArea.x || y < desktopArea.y) return kUnreadable;
        return paintedColour(dx, dy);
    }
};

std::string hex(Pixel value) {
    char text[16];
    std::snprintf(text, sizeof text, "%08X", static_cast<unsigned>(value));
    return text;
}

// Reads rect until it shows what expectedAt says (the window may take a moment to reach the
// screen), then reports the first point that differs.
void expectRead(check::Context& t, Win32Screen& screen, const Rect& rect,
                const std::function<Pixel(int, int)>& expectedAt) {
    std::vector<Pixel> read;
    const auto firstDifference = [&]() -> long {
        screen.read(rect, read);
        if (read.size() != static_cast<std::size_t>(rect.width) * rect.height) return -2;
        for (int row = 0; row < rect.height; ++row)
            for (int column = 0; column < rect.width; ++column)
                if (read[row * rect.width + column] != expectedAt(rect.x + column, rect.y + row))
                    return row * rect.width + column;
        return -1;
    };
    long difference = -2;
    desktop::pumpUntil([&] { return (difference = firstDifference()) == -1; });
    if (difference == -2) {
        t.fail("read gave " + std::to_string(read.size()) + " pixels", __LINE__);
    } else if (difference >= 0) {
        const int x = rect.x + static_cast<int>(difference % rect.width);
        const int y = rect.y + static_cast<int>(difference / rect.width);
        t.fail("pixel at (" + std::to_string(x) + ", " + std::to_string(y) + ") is " +
                   hex(read[difference]) + ", expected " + hex(expectedAt(x, y)),
               __LINE__);
    }
}

void aPaintedWindowReadsBackExactly(check::Context& t) {
    PaintedCorner corner;
    Win32Screen screen;
    expectRead(t, screen, corner.place, [&](int x, int y) { return corner.expectedAt(x, y); });
    // Its inner part alone: the copy starts where the rectangle does.
    const Rect inner{corner.place.x + 3, corner.place.y + 2, 5, 4};
    expectRead(t, screen, inner, [&](int x, int y) { return corner.expectedAt(x, y); });
}

void pointsOffTheDesktopReadWhite(check::Context& t) {
    PaintedCorner corner;
    Win32Screen screen;
    const Rect& d = corner.desktopArea;
    const auto allWhite = [](int, int) { return kUnreadable; };
    struct Row {
        const char* label;
        Rect rect;
    };
    const Row beyond[] = {
        {"left of the desktop", {d.x - 4, d.y, 4, 3}},
        {"above the desktop", {d.x, d.y - 3, 5, 3}},
        {"right of the desktop", {d.x + d.width, d.y + 10, 4, 3}},
        {"below the desktop", {d.x + 10, d.y + d.height, 4, 3}},
    };
    for (const Row& row : beyond) {
        t.row(row.label);
        expectRead(t, screen, row.rect, allWhite);
    }
    t.row("across the top-left corner");
    expectRead(t, screen, Rect{d.x - 2, d.y - 3, kWidth + 2, kHeight + 3},
               [&](int x, int y) { return corner.expectedAt(x, y); });
}

void anEmptyRectangleReadsNothing(check::Context& t) {
    Win32Screen screen;
    const Rect empty[] = {{0, 0, 0, 5}, {0, 0, 5, 0}, {0, 0, -3, 4}};
    for (const Rect& rect : empty) {
        t.row(std::to_string(rect.width) + " x " + std::to_string(rect.height));
        std::vector<Pixel> read(7, 1u);
        screen.read(rect, read);
        CHECK_EQ(t, read.size(), std::size_t{0});
    }
}

void thePointerPositionIsWhereItWasPut(check::Context& t) {
    const Rect d = desktop::virtualDesktop();
    Win32Screen screen;
    const platform::Point target{d.x + 7, d.y + 9};
    if (!CHECK(t, SetCursorPos(target.x, target.y))) return;
    desktop::pumpUntil([&] { return screen.cursorPos() == target; });
    CHECK_EQ(t, screen.cursorPos(), std::optional(target));
}

}  // namespace

void addScreenCases(check::Suite& suite, bool dpiAwarenessDeclared) {
    suite.add("screen: per-monitor DPI awareness is declared",
              [dpiAwarenessDeclared](check::Context& t) { CHECK(t, dpiAwarenessDeclared); });
    suite.add("screen: a painted window reads back pixel for pixel",
              aPaintedWindowReadsBackExactly);
    suite.add("screen: points off the virtual desktop read white", pointsOffTheDesktopReadWhite);
    suite.add("screen: an empty rectangle reads nothing", anEmptyRectangleReadsNothing);
    suite.add("screen: the pointer position is where it was put",
              thePointerPositionIsWhereItWasPut);
}
