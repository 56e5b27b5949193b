// The screen read back from a window painted with known pixels, and the pointer position.

#include <QObject>
#include <QTest>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "describe.h"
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
// screen); the first point that differs then, or nothing.
QByteArray differenceIn(Win32Screen& screen, const Rect& rect,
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
    if (difference == -2) return bytes("read gave " + std::to_string(read.size()) + " pixels");
    if (difference == -1) return {};
    const int x = rect.x + static_cast<int>(difference % rect.width);
    const int y = rect.y + static_cast<int>(difference / rect.width);
    return bytes("pixel at (" + std::to_string(x) + ", " + std::to_string(y) + ") is " +
                 hex(read[difference]) + ", expected " + hex(expectedAt(x, y)));
}

// Fails the test function with the first point of rect that differs from expectedAt.
#define EXPECT_READ(screen, rect, expectedAt)                                 \
    do {                                                                      \
        const QByteArray difference = differenceIn(screen, rect, expectedAt); \
        QVERIFY2(difference.isEmpty(), difference.constData());               \
    } while (false)

}  // namespace

class TestWin32Screen : public QObject {
    Q_OBJECT

public:
    explicit TestWin32Screen(bool dpiAwarenessDeclared)
        : dpiAwarenessDeclared_(dpiAwarenessDeclared) {}

private Q_SLOTS:
    void perMonitorDpiAwarenessIsDeclared() { QVERIFY(dpiAwarenessDeclared_); }
    // A painted window reads back pixel for pixel.
    void aPaintedWindowReadsBackExactly();
    // Points off the virtual desktop read white.
    void pointsOffTheDesktopReadWhite_data();
    void pointsOffTheDesktopReadWhite();
    void anEmptyRectangleReadsNothing_data();
    void anEmptyRectangleReadsNothing();
    void thePointerPositionIsWhereItWasPut();

private:
    bool dpiAwarenessDeclared_;
};

void TestWin32Screen::aPaintedWindowReadsBackExactly() {
    PaintedCorner corner;
    Win32Screen screen;
    const auto expected = [&](int x, int y) { return corner.expectedAt(x, y); };
    EXPECT_READ(screen, corner.place, expected);
    // Its inner part alone: the copy starts where the rectangle does.
    const Rect inner{corner.place.x + 3, corner.place.y + 2, 5, 4};
    EXPECT_READ(screen, inner, expected);
}

void TestWin32Screen::pointsOffTheDesktopReadWhite_data() {
    // Where the rectangle lies from the desktop's corners: x from the left edge or the
    // right, y from the top edge or the bottom.
    QTest::addColumn<int>("x");
    QTest::addColumn<bool>("fromRight");
    QTest::addColumn<int>("y");
    QTest::addColumn<bool>("fromBottom");
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("height");
    QTest::addColumn<bool>("coversTheWindow");
    QTest::newRow("left of the desktop") << -4 << false << 0 << false << 4 << 3 << false;
    QTest::newRow("above the desktop") << 0 << false << -3 << false << 5 << 3 << false;
    QTest::newRow("right of the desktop") << 0 << true << 10 << false << 4 << 3 << false;
    QTest::newRow("below the desktop") << 10 << false << 0 << true << 4 << 3 << false;
    QTest::newRow("across the top-left corner")
        << -2 << false << -3 << false << kWidth + 2 << kHeight + 3 << true;
}

void TestWin32Screen::pointsOffTheDesktopReadWhite() {
    QFETCH(int, x);
    QFETCH(bool, fromRight);
    QFETCH(int, y);
    QFETCH(bool, fromBottom);
    QFETCH(int, width);
    QFETCH(int, height);
    QFETCH(bool, coversTheWindow);
    PaintedCorner corner;
    Win32Screen screen;
    const Rect& d = corner.desktopArea;
    const Rect rect{d.x + x + (fromRight ? d.width : 0), d.y + y + (fromBottom ? d.height : 0),
                    width, height};
    const std::function<Pixel(int, int)> expected =
        coversTheWindow ? std::function<Pixel(int, int)>(
                              [&](int px, int py) { return corner.expectedAt(px, py); })
                        : [](int, int) { return kUnreadable; };
    EXPECT_READ(screen, rect, expected);
}

void TestWin32Screen::anEmptyRectangleReadsNothing_data() {
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("height");
    QTest::newRow("0 x 5") << 0 << 5;
    QTest::newRow("5 x 0") << 5 << 0;
    QTest::newRow("-3 x 4") << -3 << 4;
}

void TestWin32Screen::anEmptyRectangleReadsNothing() {
    QFETCH(int, width);
    QFETCH(int, height);
    Win32Screen screen;
    std::vector<Pixel> read(7, 1u);
    screen.read(Rect{0, 0, width, height}, read);
    QCOMPARE(read.size(), std::size_t{0});
}

void TestWin32Screen::thePointerPositionIsWhereItWasPut() {
    const Rect d = desktop::virtualDesktop();
    Win32Screen screen;
    const platform::Point target{d.x + 7, d.y + 9};
    QVERIFY(SetCursorPos(target.x, target.y));
    desktop::pumpUntil([&] { return screen.cursorPos() == target; });
    QCOMPARE(screen.cursorPos(), std::optional(target));
}

int runScreenTests(bool dpiAwarenessDeclared, int argc, char** argv) {
    TestWin32Screen test(dpiAwarenessDeclared);
    return QTest::qExec(&test, argc, argv);
}

#include "tst_screen.moc"
