#include "platform/kwin/kwin_desktop.h"

#include <algorithm>
#include <cstdio>

#include "platform/kwin/kwin_outputs.h"
#include "platform/kwin/kwin_screenshot.h"
#include "platform/wayland/pipewire_frames.h"
#include "platform/wayland/portal_screencast.h"

namespace platform::kwin {

namespace {

// The streams' pictures where they have them; the rest of the points on an output from one
// screenshot of the smallest rectangle holding them.
class KWinScreen final : public Screen {
public:
    KWinScreen(std::unique_ptr<wayland::PipeWireFrames> frames, std::unique_ptr<QObject> portal,
               std::unique_ptr<KWinOutputs> outputs, std::unique_ptr<KWinScreenShot> shots,
               std::string noShots)
        : frames_(std::move(frames)),
          portal_(std::move(portal)),
          outputs_(std::move(outputs)),
          shots_(std::move(shots)),
          noShots_(std::move(noShots)) {}
    ~KWinScreen() override {
        // The screencasts stop before the frames go.
        portal_.reset();
        outputs_.reset();
    }

    std::optional<Point> cursorPos() override { return frames_->pointer(); }

    void read(const Rect& rect, std::vector<Pixel>& out) override {
        frames_->read(rect, out);
        const std::vector<Rect> outputs = outputs_->outputs();
        const auto onOutput = [&](int x, int y) {
            return std::any_of(outputs.begin(), outputs.end(), [x, y](const Rect& o) {
                return x >= o.x && x < o.x + o.width && y >= o.y && y < o.y + o.height;
            });
        };
        // The points on an output without a picture.
        int left = rect.x + rect.width, top = rect.y + rect.height, right = rect.x, bottom = rect.y;
        for (int y = 0; y < rect.height; ++y)
            for (int x = 0; x < rect.width; ++x)
                if (out[std::size_t(y) * std::size_t(rect.width) + std::size_t(x)] == kUnreadable &&
                    onOutput(rect.x + x, rect.y + y)) {
                    left = std::min(left, rect.x + x);
                    right = std::max(right, rect.x + x + 1);
                    top = std::min(top, rect.y + y);
                    bottom = std::max(bottom, rect.y + y + 1);
                }
        if (left >= right) return;
        if (!shots_) return tellOnce(noShots_);
        const Rect missing{left, top, right - left, bottom - top};
        std::string why;
        if (!shots_->capture(missing, shot_, why))
            return tellOnce("KWin's screenshot failed: " + why);
        told_ = false;
        for (int y = 0; y < missing.height; ++y)
            for (int x = 0; x < missing.width; ++x) {
                const int dx = missing.x - rect.x + x, dy = missing.y - rect.y + y;
                Pixel& to = out[std::size_t(dy) * std::size_t(rect.width) + std::size_t(dx)];
                if (to == kUnreadable && onOutput(missing.x + x, missing.y + y))
                    to = shot_[std::size_t(y) * std::size_t(missing.width) + std::size_t(x)];
            }
    }

private:
    // One line for a run of failed reads, not one a pass.
    void tellOnce(const std::string& why) {
        if (told_) return;
        told_ = true;
        std::fprintf(stderr, "kolorica: %s\n", why.c_str());
    }

    std::unique_ptr<wayland::PipeWireFrames> frames_;
    std::unique_ptr<QObject> portal_;
    std::unique_ptr<KWinOutputs> outputs_;
    std::unique_ptr<KWinScreenShot> shots_;
    std::string noShots_;
    std::vector<Pixel> shot_;
    bool told_ = false;
};

// The screen of frames and cast (a portal's, or none: KWin's own streams come through
// outputs), with KWin's screenshots where they are granted.
wayland::Backends backendsOf(const QDBusConnection& bus,
                             std::unique_ptr<wayland::PipeWireFrames> frames,
                             std::unique_ptr<QObject> cast, std::unique_ptr<KWinOutputs> outputs,
                             std::unique_ptr<InputWatch>& ownWindows) {
    std::string noShots;
    std::unique_ptr<KWinScreenShot> shots = KWinScreenShot::open(bus, noShots);
    if (!shots) noShots = "the screencast sends no pictures of the outputs and " + noShots;
    wayland::PipeWireFrames& read = *frames;
    return wayland::backendsOf(
        read,
        std::make_unique<KWinScreen>(std::move(frames), std::move(cast), std::move(outputs),
                                     std::move(shots), std::move(noShots)),
        ownWindows);
}

}  // namespace

std::optional<wayland::Backends> startKWin(const QDBusConnection& bus,
                                           std::unique_ptr<KWinOutputs> outputs,
                                           std::unique_ptr<InputWatch>& ownWindows,
                                           std::string& why) {
    std::unique_ptr<wayland::PipeWireFrames> frames = wayland::PipeWireFrames::connect(why);
    if (!frames) return std::nullopt;
    // KWin records an output's frame when its stream starts and on every change; on
    // outputs it cannot record (no GPU) a retry only interrupts the pointer's updates.
    frames->setFirstFrameRetries(false);
    // The streams are handed over from the event loop, after the listener is in place.
    if (!outputs->stream(*frames, why)) return std::nullopt;
    return backendsOf(bus, std::move(frames), nullptr, std::move(outputs), ownWindows);
}

std::optional<wayland::Backends> startPortal(const QDBusConnection& bus, quint32 version,
                                             std::unique_ptr<KWinOutputs> outputs,
                                             std::unique_ptr<InputWatch>& ownWindows,
                                             std::string& why) {
    // The portal hands out the PipeWire connection once the user has chosen.
    std::unique_ptr<wayland::PipeWireFrames> frames = wayland::PipeWireFrames::unconnected(why);
    if (!frames) return std::nullopt;
    std::unique_ptr<QObject> portal = wayland::PortalScreenCast::start(bus, version, *frames, why);
    if (!portal) return std::nullopt;
    return backendsOf(bus, std::move(frames), std::move(portal), std::move(outputs), ownWindows);
}

}  // namespace platform::kwin
