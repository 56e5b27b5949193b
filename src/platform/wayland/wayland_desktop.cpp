/*
 * Starts one of two screencasts and pairs a screen that reads its frames with a watch told of
 * pointer movements. Both starters make the frames first and the cast on top of them, then share
 * one last step that yields nothing without a cast. The frames end up owned by the screen, while
 * their movement listener points into the watch, so the screen has to go first.
 */
#include "platform/wayland/wayland_desktop.h"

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
    // Members are destroyed in reverse order, so this one outlives the cast, which was started
    // with a reference to these frames.
    std::unique_ptr<PipeWireFrames> frames_;
    std::unique_ptr<QObject> cast_;  // stopped before the frames go
};

// A null cast returns before ownWindows is moved from, so the caller still has its watch after a
// failure; the frames are destroyed here.
std::optional<Backends> castBackends(std::unique_ptr<PipeWireFrames> frames,
                                     std::unique_ptr<QObject> cast,
                                     std::unique_ptr<InputWatch>& ownWindows) {
    if (!cast) return std::nullopt;
    // Taken before the move below, since arguments may be evaluated in any order; moving the
    // pointer leaves the object where it is.
    PipeWireFrames& read = *frames;
    return backendsOf(read, std::make_unique<CastScreen>(std::move(frames), std::move(cast)),
                      ownWindows);
}

}  // namespace

Backends backendsOf(PipeWireFrames& frames, std::unique_ptr<Screen> screen,
                    std::unique_ptr<InputWatch>& ownWindows) {
    // The streams are added from the event loop, after the listener is in place.
    auto watch = std::make_unique<WaylandWatch>(std::move(ownWindows));
    frames.setMovementListener(watch->movementListener());
    Backends backends;
    backends.screen = std::move(screen);
    backends.watch = std::move(watch);
    return backends;
}

std::optional<Backends> startMutter(const QDBusConnection& bus,
                                    std::unique_ptr<InputWatch>& ownWindows, std::string& why) {
    std::unique_ptr<PipeWireFrames> frames = PipeWireFrames::connect(why);
    if (!frames) return std::nullopt;
    std::unique_ptr<QObject> cast = MutterScreenCast::start(bus, *frames, why);
    return castBackends(std::move(frames), std::move(cast), ownWindows);
}

std::optional<Backends> startPortal(const QDBusConnection& bus, quint32 version,
                                    std::unique_ptr<InputWatch>& ownWindows, std::string& why) {
    // The portal hands out the PipeWire connection once the user has chosen.
    std::unique_ptr<PipeWireFrames> frames = PipeWireFrames::unconnected(why);
    if (!frames) return std::nullopt;
    std::unique_ptr<QObject> cast = PortalScreenCast::start(bus, version, *frames, why);
    return castBackends(std::move(frames), std::move(cast), ownWindows);
}

}  // namespace platform::wayland
