#pragma once
// The desktop implementation of the platform seam, one loader per operating system: on Linux
// (linux_loader.cpp) the input watch, the pointer and the screen through xcb, or in a Wayland
// session through a compositor's screencast, chosen at start (see linux_loader.h), and text
// files through POSIX; on Windows (win32/win32_desktop.cpp) all of these through Win32;
// everywhere Qt for the clipboard, the URL opener and the error box.

#include <optional>
#include <string>

#include "platform/platform.h"

namespace platform {

// Call before the application object exists. Returns a one-line reason when the program
// cannot run. On X11 it chooses Qt's X11 platform (also inside a Wayland session, through
// XWayland) and checks that the X display can be reached and its root visual can show the
// window (TrueColor or DirectColor, 15 bits or more); on Windows there is nothing to check.
std::optional<std::string> prepareDisplay();

// Call once the application object exists. Without an X11 connection (another Qt
// platform), the watch is refused and the screen reads as unreadable. On Windows it also
// creates the named mutex "org.kolorica.Kolorica", held until the process ends, by which
// the installer and the uninstaller tell that the program runs.
Platform makeDesktopPlatform();

// Call once the application object exists. When the X server goes away, Qt ends the program
// with status 1 and the line "The X11 connection broke (error N). Did the X11 server die?",
// but only when it next looks at the connection: events still queued are handled first and
// run into failed requests, for which Qt (atom names, the keymap) and Xlib print lines of
// their own. So from the moment the connection is broken, the first message of any kind is
// replaced by Qt's line and ends the program with status 1; a write to the closed
// connection does not end it by SIGPIPE first. Does nothing without an X11 connection, and
// on Windows, where the desktop does not go away.
void endQuietlyWhenDisplayIsLost();

}  // namespace platform
