#pragma once
// The screen and the input watch in KDE Plasma's Wayland session, for the desktop loader.
// The program's windows stay on X11 (through XWayland); the pointer comes from KWin's
// screencast of each output (or the desktop portal's, where KWin does not grant its own),
// the pixels from the screencast's pictures or, where KWin sends none, from its screenshots
// of just the square a pass reads.

#include <optional>
#include <string>

#include "platform/wayland/wayland_desktop.h"

namespace platform::kwin {

// KWin runs the session: it answers as org.kde.KWin on the session bus. Call inside a
// Wayland session (wayland::isWaylandSession).
bool isKWinSession();

// As wayland::makeBackends: ownWindows is kept inside the new watch, or handed back with a
// one-line reason in why when no route to the desktop's pixels is offered.
// KOLORICA_SCREENCAST=portal passes over KWin's own screencast where both are offered.
std::optional<wayland::Backends> makeBackends(std::unique_ptr<InputWatch>& ownWindows,
                                              std::string& why);

}  // namespace platform::kwin
