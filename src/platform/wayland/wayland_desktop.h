#pragma once
// The screen and the input watch of a Wayland session, for the desktop loader, once it has
// chosen the route. The program's windows stay on X11 (through XWayland); the pointer and
// the pixels of the whole desktop come from the compositor's screencast.

#include <QDBusConnection>
#include <memory>
#include <optional>
#include <string>

#include "platform/platform.h"

namespace platform::wayland {

class PipeWireFrames;

struct Backends {
    std::unique_ptr<InputWatch> watch;
    std::unique_ptr<Screen> screen;  // destroy before the watch
};

// screen, reading frames, beside a watch of ownWindows that frames tells of the pointer's
// movements. Before the first stream is added to frames.
Backends backendsOf(PipeWireFrames& frames, std::unique_ptr<Screen> screen,
                    std::unique_ptr<InputWatch>& ownWindows);

// Starts Mutter's own screencast, which bus offers; nothing, with a one-line reason in why,
// when it cannot be started (no PipeWire, say), and ownWindows is handed back. ownWindows:
// the X11 watch of the program's own windows, kept inside the new watch.
std::optional<Backends> startMutter(const QDBusConnection& bus,
                                    std::unique_ptr<InputWatch>& ownWindows, std::string& why);

// Starts the desktop portal's screencast, which bus offers at that version of its
// interface; otherwise as startMutter.
std::optional<Backends> startPortal(const QDBusConnection& bus, quint32 version,
                                    std::unique_ptr<InputWatch>& ownWindows, std::string& why);

}  // namespace platform::wayland
