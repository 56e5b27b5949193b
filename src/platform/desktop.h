#pragma once
// The desktop implementation of the platform seam: X11 through xcb for the input watch,
// the pointer and the screen; Qt for the clipboard, the URL opener and the error box;
// POSIX for text files.

#include <optional>
#include <string>

#include "platform/platform.h"

namespace platform {

// Chooses Qt's X11 platform (also inside a Wayland session, through XWayland) and checks
// that the X display can be reached. Call before the application object exists. Returns a
// one-line reason when the program cannot run.
std::optional<std::string> prepareDisplay();

// Call once the application object exists. Without an X11 connection (another Qt platform),
// the watch is refused and the screen reads as unreadable.
Platform makeDesktopPlatform();

}  // namespace platform
