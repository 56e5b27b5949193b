/*
 * Opens a Wayland connection, keeps a record of each output and asks KWin for one screencast
 * stream per output whose description is complete. connect() must come first; stream() then
 * supplies the PipeWireFrames that new streams are handed to, and until that call a layout change
 * restarts nothing. Wayland events enter through the socket notifier and readEvents(), which
 * dispatches them to the static listeners. Those update the outputs and streams, while restarting
 * or dropping streams is put off to a zero timer so that it runs outside the dispatch. Once the
 * connection breaks, lost_ stays set and no stream is started again.
 */
#include "platform/kwin/kwin_outputs.h"

#include <wayland-client.h>

#include <QSocketNotifier>
#include <QTimer>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/wayland/pipewire_frames.h"
#include "zkde-screencast-unstable-v1-client-protocol.h"

namespace platform::kwin {

namespace {

// The pointer as metadata beside the picture (zkde_screencast_unstable_v1's pointer enum).
// The embedded pointer (2) is never asked for: KWin 5.27 crashes on it at the first move.
constexpr std::uint32_t kPointerAsMetadata = ZKDE_SCREENCAST_UNSTABLE_V1_POINTER_METADATA;
// wl_output's version with done, scale, name and description.
constexpr std::uint32_t kOutputVersion = 4;
// A current mode of wl_output.mode's flags.
constexpr std::uint32_t kModeCurrent = WL_OUTPUT_MODE_CURRENT;

}  // namespace

// One bound wl_output and what its events have said. Its address is the listener's data, so it is
// held by unique_ptr and does not move when outputs_ grows.
struct KWinOutputs::Output {
    KWinOutputs* owner = nullptr;
    std::uint32_t name = 0;  // the registry's
    wl_output* output = nullptr;
    // What KWin has told so far; the layout counts once done has come.
    int x = 0, y = 0, modeWidth = 0, modeHeight = 0, scale = 1;
    std::int32_t transform = WL_OUTPUT_TRANSFORM_NORMAL;
    bool done = false;

    // The output's logical rectangle on the desktop.
    Rect rect() const {
        // The odd transforms are the quarter turns, which swap width and height: a 3840 × 2160
        // mode with transform 1 and scale 2 gives a rectangle of 1080 × 1920.
        const bool turned = transform % 2 == 1;  // 90° or 270°, mirrored or not
        // Keeps a scale of zero or less from reaching the division.
        const int s = std::max(scale, 1);
        return {x, y, (turned ? modeHeight : modeWidth) / s, (turned ? modeWidth : modeHeight) / s};
    }
};

// One requested screencast, and the data of its listener. It holds the output's name and not a
// pointer, because the Output may be erased while the stream still exists.
struct KWinOutputs::Stream {
    KWinOutputs* owner = nullptr;
    zkde_screencast_stream_unstable_v1* stream = nullptr;
    std::uint32_t output = 0;  // the registry's name of its output
    Point origin;
};

namespace {

const wl_output_listener kOutputListener = {
    // geometry
    [](void* data, wl_output*, std::int32_t x, std::int32_t y, std::int32_t, std::int32_t,
       std::int32_t, const char*, const char*, std::int32_t transform) {
        auto& o = *static_cast<KWinOutputs::Output*>(data);
        o.x = x;
        o.y = y;
        o.transform = transform;
    },
    // mode
    [](void* data, wl_output*, std::uint32_t flags, std::int32_t width, std::int32_t height,
       std::int32_t) {
        auto& o = *static_cast<KWinOutputs::Output*>(data);
        // An output may list modes it is not using; taking one of those would give the rectangle a
        // wrong size.
        if (!(flags & kModeCurrent)) return;
        o.modeWidth = width;
        o.modeHeight = height;
    },
    // done
    [](void* data, wl_output*) {
        auto& o = *static_cast<KWinOutputs::Output*>(data);
        // From here on outputs() reports this output and startStreams() asks for its stream.
        o.done = true;
        o.owner->layoutChanged();
    },
    // scale
    [](void* data, wl_output*, std::int32_t factor) {
        static_cast<KWinOutputs::Output*>(data)->scale = factor;
    },
    // name, description
    [](void*, wl_output*, const char*) {},
    [](void*, wl_output*, const char*) {},
};

}  // namespace

std::unique_ptr<KWinOutputs> KWinOutputs::connect(std::string& why) {
    std::unique_ptr<KWinOutputs> kwin(new KWinOutputs);
    kwin->display_ = wl_display_connect(nullptr);
    if (!kwin->display_) {
        why =
            std::string("cannot connect to the Wayland compositor (") + std::strerror(errno) + ")";
        return nullptr;
    }
    // Static because libwayland keeps the pointer to the listener and does not copy it.
    static const wl_registry_listener registryListener = {&KWinOutputs::onGlobal,
                                                          &KWinOutputs::onGlobalRemoved};
    kwin->registry_ = wl_display_get_registry(kwin->display_);
    wl_registry_add_listener(kwin->registry_, &registryListener, kwin.get());
    // The globals, then what each output says of itself.
    if (wl_display_roundtrip(kwin->display_) < 0 || wl_display_roundtrip(kwin->display_) < 0) {
        why = std::string("the Wayland compositor broke the connection (") +
              std::strerror(wl_display_get_error(kwin->display_)) + ")";
        // The destructor cleans up a half-built object too, so each early return only has to drop
        // kwin.
        return nullptr;
    }
    // Made only after the round trips, which do their own reading of the socket; from here on
    // events are read when the event loop reports data.
    kwin->notifier_ =
        std::make_unique<QSocketNotifier>(wl_display_get_fd(kwin->display_), QSocketNotifier::Read);
    QObject::connect(kwin->notifier_.get(), &QSocketNotifier::activated, kwin.get(),
                     [k = kwin.get()] { k->readEvents(); });
    return kwin;
}

// Proxies go before the connection they belong to, and the flush sends the queued close and
// release requests before the disconnect. The zero timers use this object as their context, so
// none of them fires after it is gone.
KWinOutputs::~KWinOutputs() {
    notifier_.reset();
    for (auto& s : streams_) zkde_screencast_stream_unstable_v1_close(s->stream);
    streams_.clear();
    for (auto& o : outputs_) wl_output_release(o->output);
    outputs_.clear();
    if (screencast_) zkde_screencast_unstable_v1_destroy(screencast_);
    if (registry_) wl_registry_destroy(registry_);
    if (display_) {
        wl_display_flush(display_);
        wl_display_disconnect(display_);
    }
}

void KWinOutputs::onGlobal(void* data, wl_registry* registry, std::uint32_t name,
                           const char* interface, std::uint32_t version) {
    auto& kwin = *static_cast<KWinOutputs*>(data);
    if (std::strcmp(interface, wl_output_interface.name) == 0) {
        if (version < kOutputVersion) return;  // without done, a layout cannot be told complete
        auto o = std::make_unique<Output>();
        o->owner = &kwin;
        o->name = name;
        o->output = static_cast<wl_output*>(
            wl_registry_bind(registry, name, &wl_output_interface, kOutputVersion));
        wl_output_add_listener(o->output, &kOutputListener, o.get());
        kwin.outputs_.push_back(std::move(o));
        // The new output has done still false, so a restart that runs before its done event passes
        // over it; that event then schedules another.
        kwin.layoutChanged();
    } else if (std::strcmp(interface, zkde_screencast_unstable_v1_interface.name) == 0 &&
               !kwin.screencast_) {
        kwin.screencast_ = static_cast<zkde_screencast_unstable_v1*>(
            wl_registry_bind(registry, name, &zkde_screencast_unstable_v1_interface, 1));
    }
}

void KWinOutputs::onGlobalRemoved(void* data, wl_registry*, std::uint32_t name) {
    auto& kwin = *static_cast<KWinOutputs*>(data);
    const auto gone = std::find_if(kwin.outputs_.begin(), kwin.outputs_.end(),
                                   [name](const auto& o) { return o->name == name; });
    // The name may belong to a global that was never kept, such as another interface or an output
    // of too old a version.
    if (gone == kwin.outputs_.end()) return;
    wl_output_release((*gone)->output);
    // The output's stream is still in streams_ here; the restart scheduled next closes it with the
    // others.
    kwin.outputs_.erase(gone);
    kwin.layoutChanged();
}

// Follows libwayland's reading protocol: prepare_read fails while events are still queued, so
// these are dispatched first, and a successful prepare must be followed by a read.
void KWinOutputs::readEvents() {
    if (lost_) return;
    while (wl_display_prepare_read(display_) != 0) wl_display_dispatch_pending(display_);
    wl_display_flush(display_);
    // The notifier has seen data, or the connection's end: this read does not wait.
    if (wl_display_read_events(display_) < 0 || wl_display_dispatch_pending(display_) < 0)
        return lost();
    // Sends the requests that the listeners queued during the dispatch.
    wl_display_flush(display_);
}

void KWinOutputs::lost() {
    lost_ = true;
    // A broken socket keeps reporting itself readable, so an enabled notifier would fire again and
    // again.
    notifier_->setEnabled(false);
    std::fprintf(stderr,
                 "kolorica: the connection to KWin broke (%s); colours are no longer read\n",
                 std::strerror(wl_display_get_error(display_)));
    // Not to be closed on a broken connection: their proxies go with it.
    for (auto& s : streams_) zkde_screencast_stream_unstable_v1_destroy(s->stream);
    streams_.clear();
    if (frames_) frames_->removeStreams();
}

std::vector<Rect> KWinOutputs::outputs() const {
    std::vector<Rect> rects;
    for (const auto& o : outputs_)
        if (o->done) rects.push_back(o->rect());
    return rects;
}

bool KWinOutputs::stream(wayland::PipeWireFrames& frames, std::string& why) {
    if (!screencast_) return why = kNotGranted, false;
    // Setting this also arms layoutChanged(). It happens only after the check of screencast_, so
    // the restarts can use that without testing it again.
    frames_ = &frames;
    startStreams();
    wl_display_flush(display_);
    return true;
}

void KWinOutputs::layoutChanged() {
    // An output comes with several events, and a change of layout with events of several
    // outputs: one restart for all of them, once they are in.
    if (!frames_ || restartDue_) return;
    restartDue_ = true;
    QTimer::singleShot(0, this, [this] {
        // Cleared before the work, so that a change arriving later schedules a restart of its own.
        restartDue_ = false;
        if (lost_) return;
        // The old streams must go first: stopStreams() empties streams_ and frames_ as a whole and
        // would take new ones with them.
        stopStreams();
        startStreams();
        wl_display_flush(display_);
    });
}

void KWinOutputs::startStreams() {
    static const zkde_screencast_stream_unstable_v1_listener listener = {
        &KWinOutputs::onStreamClosed, &KWinOutputs::onStreamCreated, &KWinOutputs::onStreamFailed};
    for (const auto& o : outputs_) {
        if (!o->done) continue;
        auto s = std::make_unique<Stream>();
        s->owner = this;
        s->output = o->name;
        const Rect r = o->rect();
        // The position is fixed when the stream is asked for; a moved output gets its new origin
        // through the restart.
        s->origin = {r.x, r.y};
        s->stream =
            zkde_screencast_unstable_v1_stream_output(screencast_, o->output, kPointerAsMetadata);
        zkde_screencast_stream_unstable_v1_add_listener(s->stream, &listener, s.get());
        streams_.push_back(std::move(s));
    }
}

// Closing destroys the proxy as well, so no later event is delivered to a Stream that the clear
// frees.
void KWinOutputs::stopStreams() {
    for (auto& s : streams_) zkde_screencast_stream_unstable_v1_close(s->stream);
    streams_.clear();
    frames_->removeStreams();
}

// KWin has made the PipeWire node, and only now can frames_ attach to it. A failure is reported
// and the Stream stays listed until the next restart or drop.
void KWinOutputs::onStreamCreated(void* data, zkde_screencast_stream_unstable_v1*,
                                  std::uint32_t node) {
    auto& s = *static_cast<Stream*>(data);
    std::string why;
    if (!s.owner->frames_->addStream(node, s.origin, why))
        std::fprintf(stderr, "kolorica: %s\n", why.c_str());
}

void KWinOutputs::onStreamClosed(void* data, zkde_screencast_stream_unstable_v1*) {
    auto* s = static_cast<Stream*>(data);
    QTimer::singleShot(0, s->owner, [owner = s->owner, s] {
        owner->dropStream(s, "KWin ended the screencast of the output at " +
                                 std::to_string(s->origin.x) + "," + std::to_string(s->origin.y));
    });
}

void KWinOutputs::onStreamFailed(void* data, zkde_screencast_stream_unstable_v1*,
                                 const char* error) {
    auto* s = static_cast<Stream*>(data);
    // The text is built now because error belongs to the event and does not outlive this call.
    const std::string why = "KWin refused the screencast of the output at " +
                            std::to_string(s->origin.x) + "," + std::to_string(s->origin.y) + ": " +
                            (error ? error : "no reason given");
    // Deferred because dropStream() destroys the proxy whose event is being handled here.
    QTimer::singleShot(0, s->owner, [owner = s->owner, s, why] { owner->dropStream(s, why); });
}

// The pointer is only compared with the live streams until a match is found. No replacement is
// requested: the output gets its next stream with the next restart.
void KWinOutputs::dropStream(Stream* stream, const std::string& why) {
    // A stream replaced since (a new layout) is gone already.
    const auto it = std::find_if(streams_.begin(), streams_.end(),
                                 [stream](const auto& s) { return s.get() == stream; });
    if (it == streams_.end()) return;
    // Copied out because the erase below frees the stream.
    const std::uint32_t output = stream->output;
    zkde_screencast_stream_unstable_v1_close(stream->stream);
    streams_.erase(it);
    wl_display_flush(display_);
    const bool outputStays = std::any_of(outputs_.begin(), outputs_.end(),
                                         [output](const auto& o) { return o->name == output; });
    // Silent when the output has gone or a restart is pending, since the end of the stream then
    // belongs to a change of layout.
    if (outputStays && !restartDue_) std::fprintf(stderr, "kolorica: %s\n", why.c_str());
}

}  // namespace platform::kwin
