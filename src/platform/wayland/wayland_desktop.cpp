#include "platform/wayland/wayland_desktop.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <cstdlib>
#include <cstring>

#include "platform/wayland/mutter_screencast.h"
#include "platform/wayland/pipewire_frames.h"
#include "platform/wayland/portal_screencast.h"
#include "platform/wayland/wayland_watch.h"

namespace platform::wayland {

namespace {

class CastScreen final : public Screen {
public:
    CastScreen(std::unique_ptr<PipeWireFrames> frames, std::unique_ptr<QObject> cast)
        : frames_(std::move(frames)), cast_(std::move(cast)) {}
    std::optional<Point> cursorPos() override { return frames_->pointer(); }
    void read(const Rect& rect, std::vector<Pixel>& out) override { frames_->read(rect, out); }

private:
    std::unique_ptr<PipeWireFrames> frames_;
    std::unique_ptr<QObject> cast_;  // stopped before the frames go
};

bool isSet(const char* name) {
    const char* value = std::getenv(name);
    return value && *value;
}

}  // namespace

bool isWaylandSession(std::optional<bool> xServerIsXWayland) {
    if (!isSet("WAYLAND_DISPLAY")) return false;
    if (xServerIsXWayland) return *xServerIsXWayland;
    const char* type = std::getenv("XDG_SESSION_TYPE");
    return type && std::strcmp(type, "wayland") == 0;
}

std::optional<Backends> makeBackends(std::unique_ptr<InputWatch>& ownWindows, std::string& why) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) return why = "no D-Bus session bus", std::nullopt;
    // KOLORICA_SCREENCAST=portal passes over Mutter's own API where both are offered.
    const char* route = std::getenv("KOLORICA_SCREENCAST");
    const bool portalOnly = route && std::strcmp(route, "portal") == 0;
    std::unique_ptr<PipeWireFrames> frames;
    std::unique_ptr<QObject> cast;
    if (!portalOnly && bus.interface()->isServiceRegistered(QString::fromLatin1(kMutterService))) {
        frames = PipeWireFrames::connect(why);
        if (!frames) return std::nullopt;
        cast = MutterScreenCast::start(*frames, why);
    } else {
        std::string portal;
        if (!PortalScreenCast::offered(bus, portal)) {
            why = (portalOnly ? std::string()
                              : "the compositor does not offer GNOME's screencast "
                                "(org.gnome.Mutter.ScreenCast) and ") +
                  portal;
            return std::nullopt;
        }
        // The portal hands out the PipeWire connection once the user has chosen.
        frames = PipeWireFrames::unconnected(why);
        if (!frames) return std::nullopt;
        cast = PortalScreenCast::start(*frames, why);
    }
    if (!cast) return std::nullopt;
    // The streams are added from the event loop, after the listener is in place.
    auto watch = std::make_unique<WaylandWatch>(std::move(ownWindows));
    frames->setMovementListener(watch->movementListener());
    // While the colour is captured the compositor draws nothing for the picker.
    watch->setCaptureListener([f = frames.get()](bool captured) {
        if (captured)
            f->pause();
        else
            f->resume();
    });
    Backends backends;
    backends.screen = std::make_unique<CastScreen>(std::move(frames), std::move(cast));
    backends.watch = std::move(watch);
    return backends;
}

}  // namespace platform::wayland
