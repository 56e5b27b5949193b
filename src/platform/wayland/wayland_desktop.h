#pragma once
// The screen and the input watch of a Wayland session, for the desktop loader. The program's
// windows stay on X11 (through XWayland); the pointer and the pixels of the whole desktop
// come from the compositor's screencast.

#include <memory>
#include <optional>
#include <string>

#include "platform/platform.h"

namespace platform::wayland {

// A Wayland session: WAYLAND_DISPLAY is set and the X server is XWayland (whose root window
// shows none of the Wayland clients). Only where the server cannot be told apart (nothing)
// does XDG_SESSION_TYPE=wayland decide: an X server of its own started inside a Wayland
// session (Xvfb, Xephyr) is read as X11.
bool isWaylandSession(std::optional<bool> xServerIsXWayland);

struct Backends {
    std::unique_ptr<InputWatch> watch;
    std::unique_ptr<Screen> screen;  // destroy before the watch
};

// ownWindows: the X11 watch of the program's own windows, kept inside the new watch. When no
// route to the desktop's pixels is offered, nothing, with a one-line reason in why, and
// ownWindows is handed back.
std::optional<Backends> makeBackends(std::unique_ptr<InputWatch>& ownWindows, std::string& why);

}  // namespace platform::wayland
