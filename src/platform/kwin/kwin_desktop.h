#pragma once
// The screen and the input watch in KDE Plasma's Wayland session, for the desktop loader,
// once it has chosen the route. The program's windows stay on X11 (through XWayland); the
// pointer comes from KWin's screencast of each output (or the desktop portal's, where KWin
// does not grant its own), the pixels from the screencast's pictures or, where KWin sends
// none, from its screenshots of just the square a pass reads.

#include <QDBusConnection>
#include <memory>
#include <optional>
#include <string>

#include "platform/wayland/wayland_desktop.h"

namespace platform::kwin {

class KWinOutputs;

// KWin answers on the session bus by this name where it runs the session.
inline constexpr const char* kKWinService = "org.kde.KWin";

// Starts KWin's own screencast of every output through outputs, which KWin grants it
// (KWinOutputs::offersScreencast); the screenshots through bus. Nothing, with a one-line
// reason in why, when it cannot be started (no PipeWire, say), and ownWindows is handed
// back. ownWindows: the X11 watch of the program's own windows, kept inside the new watch.
std::optional<wayland::Backends> startKWin(const QDBusConnection& bus,
                                           std::unique_ptr<KWinOutputs> outputs,
                                           std::unique_ptr<InputWatch>& ownWindows,
                                           std::string& why);

// Starts the desktop portal's screencast, which bus offers at that version of its
// interface, with KWin's screenshots of the outputs for the pixels its streams do not
// carry; otherwise as startKWin.
std::optional<wayland::Backends> startPortal(const QDBusConnection& bus, quint32 version,
                                             std::unique_ptr<KWinOutputs> outputs,
                                             std::unique_ptr<InputWatch>& ownWindows,
                                             std::string& why);

}  // namespace platform::kwin
