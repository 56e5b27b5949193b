#pragma once
// Pointer input for a headless GNOME session, made the way a remote-desktop client makes
// it: org.gnome.Mutter.RemoteDesktop, its motions placed through a screencast stream of
// each monitor. Uses this process's session bus (Qt D-Bus), so create it after the
// MutterSession and the application object.

#include <QString>
#include <vector>

#include "e2e/result.h"

namespace e2e {

// A logical monitor of Mutter's current layout: its first connector, position and size.
struct MutterMonitor {
    QString connector;
    int x = 0, y = 0, width = 0, height = 0;
};
// Throws e2e::Error when Mutter does not answer.
std::vector<MutterMonitor> mutterMonitors();

class RemoteDesktopInput {
public:
    // Throws e2e::Error when Mutter refuses the session.
    RemoteDesktopInput();
    // Stops the session.
    ~RemoteDesktopInput();
    RemoteDesktopInput(const RemoteDesktopInput&) = delete;
    RemoteDesktopInput& operator=(const RemoteDesktopInput&) = delete;

    // Moves the pointer to a desktop point; Mutter has taken the motion when this returns.
    Result move(int x, int y);
    // Presses and releases the left (true) or right button where the pointer is.
    Result click(bool left);

    struct Monitor {
        int x = 0, y = 0, width = 0, height = 0;
        QString stream;  // the screencast stream that places motions on it
    };
    const std::vector<Monitor>& monitors() const { return monitors_; }

private:
    QString session_;
    QString screenCast_;
    std::vector<Monitor> monitors_;
};

}  // namespace e2e
