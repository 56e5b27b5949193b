#pragma once
// The X display the program runs on: Qt's X11 platform chosen and checked before Qt starts,
// Qt's own connection afterwards, and what the server says of itself.

#include <xcb/xcb.h>

#include <optional>
#include <string>

namespace platform::x11 {

// Chooses Qt's X11 platform (also inside a Wayland session, through XWayland) unless another
// was chosen on purpose, and checks that the X display can be reached and its root visual
// can show the window (TrueColor or DirectColor, 15 bits or more). A one-line reason when
// not; nothing on another Qt platform.
std::optional<std::string> prepareDisplay();

// See platform::endQuietlyWhenDisplayIsLost; does nothing without Qt's X11 connection.
void endQuietlyWhenDisplayIsLost();

// Qt's own X connection and the screen it uses; nothing on another Qt platform.
struct QtDisplay {
    xcb_connection_t* connection = nullptr;
    const xcb_screen_t* screen = nullptr;
};
std::optional<QtDisplay> qtDisplay();

// Whether the server is XWayland (whose root window shows none of the Wayland clients);
// nothing when it cannot be told.
std::optional<bool> isXWayland(xcb_connection_t* connection, xcb_window_t root);

}  // namespace platform::x11
