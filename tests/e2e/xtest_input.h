#pragma once
// Pointer and keyboard input through the XTEST extension, on a connection of its own.
//
// Input made this way goes through the server's input devices, so clients that select
// XInput2 raw events on the root window see it, unlike a warp (XWarpPointer,
// `xdotool mousemove`), which moves the pointer without any raw motion.

#include <cstdint>
#include <memory>
#include <optional>

#include "e2e/result.h"

namespace e2e {

struct Position {
    int x = 0;
    int y = 0;
    friend bool operator==(const Position&, const Position&) = default;
};

namespace button {
inline constexpr int kLeft = 1;
inline constexpr int kMiddle = 2;
inline constexpr int kRight = 3;
inline constexpr int kWheelUp = 4;
inline constexpr int kWheelDown = 5;
}  // namespace button

class XTestInput {
public:
    // Connects to display (nullptr: $DISPLAY). Throws e2e::Error when the display cannot
    // be reached or has no XTEST extension.
    explicit XTestInput(const char* display = nullptr);
    // Releases whatever buttons and keys this object pressed and left down.
    ~XTestInput();
    XTestInput(const XTestInput&) = delete;
    XTestInput& operator=(const XTestInput&) = delete;

    // Each call is sent at once; call sync() to know the server has handled it.
    void move(int x, int y);  // absolute, screen coordinates; the server clamps to the screen
    void press(int button);
    void release(int button);
    void click(int button);  // press, then release
    void keyDown(std::uint8_t keycode);
    void keyUp(std::uint8_t keycode);
    void key(std::uint8_t keycode);  // press, then release

    // One round trip: when it returns, the server has handled everything sent before and
    // queued the resulting events for every client. Fails with the text of the first X
    // error that an earlier call caused, or when the connection is lost.
    Result sync();

    // The pointer position as the server has it now.
    std::optional<Position> pointer();

    // A keycode whose unshifted symbol is keysym (e.g. 0x61 for 'a'), 0 when none.
    std::uint8_t keycodeFor(std::uint32_t keysym);

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

}  // namespace e2e
