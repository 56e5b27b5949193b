#pragma once
// How the Linux loader chooses the backend, once at start: X11's own, or in a Wayland
// session a compositor's screencast (Mutter's or KWin's own API, or the desktop portal's),
// which the environment variable KOLORICA_PLATFORM can force for tests and bug reports.
// Each check of the session is made at most once, and only where the choice needs it.

#include <optional>
#include <string>

namespace platform::loader {

// The routes to the desktop's pointer and pixels: X11's own, a compositor's own API
// (Mutter's, KWin's), the desktop portal's.
enum class Route { X11, Mutter, KWin, Portal };

// What the session offers, asked by the choice.
class Offers {
public:
    virtual ~Offers() = default;
    // Whether the X server is XWayland; nothing when it cannot be told.
    virtual std::optional<bool> xServerIsXWayland() = 0;
    // Whether the session bus can be reached.
    virtual bool sessionBus() = 0;
    // Whether Mutter offers its screencast (org.gnome.Mutter.ScreenCast) on the bus.
    virtual bool mutter() = 0;
    // Whether KWin runs the session (org.kde.KWin on the bus).
    virtual bool kwin() = 0;
    // Whether KWin grants this program its screencast (zkde_screencast_unstable_v1), which
    // it hides from programs its desktop entries do not name; false with a one-line reason
    // in why. Asked on a Wayland connection of the program's own.
    virtual bool kwinScreencast(std::string& why) = 0;
    // Whether a desktop portal offers a screencast with the pointer as metadata; false with
    // a one-line reason in why.
    virtual bool portal(std::string& why) = 0;
};

// A Wayland session: WAYLAND_DISPLAY is set and the X server is XWayland (whose root window
// shows none of the Wayland clients). Only where the server cannot be told apart (nothing)
// does XDG_SESSION_TYPE=wayland decide: an X server of its own started inside a Wayland
// session (Xvfb, Xephyr) is read as X11.
bool isWaylandSession(std::optional<bool> xServerIsXWayland);

struct Choice {
    Route route = Route::X11;
    // "KOLORICA_PLATFORM=portal", say, where the variable chose the route; empty otherwise.
    std::string forcedBy;
    // A line for stderr (without "kolorica: ") where the variable's value is not known.
    std::string unknownValue;
    // A line for stderr where a screencast is wanted but not offered (see onlyX11Windows).
    std::string notOffered;
};

// The route for the value of KOLORICA_PLATFORM (null or empty: unset). "x11" takes X11's
// own; "wayland" the compositor's own API (Mutter's, else KWin's); "kwin" KWin's; "portal"
// the desktop portal; unset, X11's own outside a Wayland session, and inside one the
// compositor's own API, else the portal (also where KWin runs the session but does not
// grant its screencast). Another value is named in a line and the choice made as if unset.
// Where the route wanted is not offered, X11's own, which reads only X11 windows.
Choice choose(const char* value, Offers& offers);

// The line for X11's own route where the screencast that choice wanted cannot be had: why,
// the reason.
std::string onlyX11Windows(const Choice& choice, const std::string& why);

}  // namespace platform::loader
