#pragma once
// The desktop implementation of the platform seam: X11 through xcb for the input watch,
// the pointer and the screen; Qt for the clipboard, the URL opener and the error box;
// POSIX for text files.

#include <optional>
#include <string>

#include "platform/platform.h"

namespace platform {

// Chooses Qt's X11 platform (also inside a Wayland session, through XWayland) and checks
// that the X display can be reached and its root visual can show the window (TrueColor or
// DirectColor, 15 bits or more). Call before the application object exists. Returns a
// one-line reason when the program cannot run.
std::optional<std::string> prepareDisplay();

// Call once the application object exists. Without an X11 connection (another Qt platform),
// the watch is refused and the screen reads as unreadable.
Platform makeDesktopPlatform();

// Call once the application object exists. When the X server goes away, Qt ends the program
// with status 1 and the line "The X11 connection broke (error N). Did the X11 server die?",
// but only when it next looks at the connection: events still queued are handled first and
// run into failed requests, for which Qt (atom names, the keymap) and Xlib print lines of
// their own. So from the moment the connection is broken, the first message of any kind is
// replaced by Qt's line and ends the program with status 1. Does nothing without an X11
// connection.
void endQuietlyWhenDisplayIsLost();

}  // namespace platform
