#include "platform/wayland/pipewire_frames.h"

#include <pipewire/pipewire.h>
#include <spa/buffer/meta.h>
#include <spa/param/video/format-utils.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace platform::wayland {

namespace {

// Room for the cursor's metadata with a sprite of up to 384 × 384 pixels, as compositors
// offer it; the sprite itself is not used.
constexpr std::uint32_t cursorMetaSize(std::uint32_t width, std::uint32_t height) {
    return std::uint32_t(sizeof(spa_meta_cursor) + sizeof(spa_meta_bitmap) + width * height * 4);
}

// The picker makes at most one pass per 33 ms; frames beyond twice that rate cost the
// compositor a copy of the whole monitor each (also a move of the pointer, where the
// compositor draws it itself) and show nothing new.
constexpr int kMostFramesPerSecond = 60;

// A buffer that carries a whole frame, not only the pointer's metadata.
bool isFullFrame(const spa_buffer* buffer) {
    if (buffer->n_datas < 1 || !buffer->datas[0].data || !buffer->datas[0].chunk) return false;
    const spa_chunk* chunk = buffer->datas[0].chunk;
    if (chunk->size == 0 || (chunk->flags & SPA_CHUNK_FLAG_CORRUPTED)) return false;
    if (const auto* header = static_cast<const spa_meta_header*>(
            spa_buffer_find_meta_data(buffer, SPA_META_Header, sizeof(spa_meta_header))))
        if (header->flags & SPA_META_HEADER_FLAG_CORRUPTED) return false;
    return true;
}

// Starts PipeWire's library once per process; it is never torn down, as other users of the
// library in the same process may still need it.
void initialiseOnce() {
    static const bool done = [] {
        pw_init(nullptr, nullptr);
        return true;
    }();
    (void)done;
}

}  // namespace

struct PipeWireFrames::Stream {
    PipeWireFrames* owner = nullptr;
    Point origin;
    pw_stream* stream = nullptr;
    spa_hook listener{};
    pw_stream_events events{};
    std::uint32_t node = 0;
    bool failed = false;  // reported once
    bool ended = false;   // its node is gone; on PipeWire's thread
    // Asks for a first frame again while none has come (see onStateChanged).
    spa_source* firstFrameTimer = nullptr;
    int firstFrameTries = 0;

    // The negotiated frame size, on PipeWire's thread.
    int width = 0;
    int height = 0;

    // Guarded by the owner's mutex: the newest full frame, held back from the server.
    pw_buffer* frame = nullptr;
    const std::uint8_t* pixels = nullptr;
    int frameWidth = 0;
    int frameHeight = 0;
    int stride = 0;
};

std::unique_ptr<PipeWireFrames> PipeWireFrames::unconnected(std::string& why) {
    initialiseOnce();
    std::unique_ptr<PipeWireFrames> frames(new PipeWireFrames);
    frames->loop_ = pw_thread_loop_new("kolorica-screencast", nullptr);
    if (!frames->loop_) {
        why = std::string("cannot start PipeWire's thread: ") + std::strerror(errno);
        return nullptr;
    }
    frames->context_ = pw_context_new(pw_thread_loop_get_loop(frames->loop_), nullptr, 0);
    if (!frames->context_) {
        why = std::string("cannot make a PipeWire context: ") + std::strerror(errno);
        return nullptr;
    }
    if (pw_thread_loop_start(frames->loop_) < 0) {
        why = "cannot start PipeWire's thread";
        return nullptr;
    }
    return frames;
}

std::unique_ptr<PipeWireFrames> PipeWireFrames::connect(std::string& why) {
    std::unique_ptr<PipeWireFrames> frames = unconnected(why);
    if (!frames || !frames->connectCore(-1, why)) return nullptr;
    return frames;
}

bool PipeWireFrames::connectRemote(int fd, std::string& why) {
    if (fd < 0) return why = "no PipeWire connection was handed over", false;
    return connectCore(fd, why);
}

bool PipeWireFrames::connectCore(int fd, std::string& why) {
    if (core_) {
        if (fd >= 0) ::close(fd);
        return why = "PipeWire is connected already", false;
    }
    pw_thread_loop_lock(loop_);
    // pw_context_connect_fd owns fd from here, also when it fails.
    core_ = fd >= 0 ? pw_context_connect_fd(context_, fd, nullptr, 0)
                    : pw_context_connect(context_, nullptr, 0);
    const int error = errno;
    if (core_) {
        static const pw_core_events events = [] {
            pw_core_events e{};
            e.version = PW_VERSION_CORE_EVENTS;
            e.error = &PipeWireFrames::onCoreError;
            return e;
        }();
        coreListener_ = std::make_unique<spa_hook>();
        pw_core_add_listener(core_, coreListener_.get(), &events, this);
        // A stream whose node goes only pauses: the registry tells that the node is gone.
        static const pw_registry_events registryEvents = [] {
            pw_registry_events e{};
            e.version = PW_VERSION_REGISTRY_EVENTS;
            e.global_remove = &PipeWireFrames::onGlobalRemoved;
            return e;
        }();
        registry_ = pw_core_get_registry(core_, PW_VERSION_REGISTRY, 0);
        if (registry_) {
            registryListener_ = std::make_unique<spa_hook>();
            pw_registry_add_listener(registry_, registryListener_.get(), &registryEvents, this);
        }
        endTold_ = false;
    }
    pw_thread_loop_unlock(loop_);
    if (!core_) {
        why = std::string("no PipeWire server answers (") + std::strerror(error) + ")";
        return false;
    }
    return true;
}

void PipeWireFrames::disconnect() {
    removeStreams();
    pw_thread_loop_lock(loop_);
    disconnectCore();
    pw_thread_loop_unlock(loop_);
}

void PipeWireFrames::disconnectCore() {
    if (registry_) {
        spa_hook_remove(registryListener_.get());
        pw_proxy_destroy(reinterpret_cast<pw_proxy*>(registry_));
        registry_ = nullptr;
    }
    if (core_) {
        spa_hook_remove(coreListener_.get());
        pw_core_disconnect(core_);
        core_ = nullptr;
    }
}

void PipeWireFrames::onGlobalRemoved(void* data, std::uint32_t id) {
    auto& frames = *static_cast<PipeWireFrames*>(data);
    bool all = false;
    {
        std::lock_guard lock(frames.mutex_);
        for (const auto& s : frames.streams_)
            if (s->node == id) s->ended = true;
        all =
            !frames.streams_.empty() && std::all_of(frames.streams_.begin(), frames.streams_.end(),
                                                    [](const auto& s) { return s->ended; });
    }
    if (all) frames.tellEnded();
}

void PipeWireFrames::onCoreError(void* data, std::uint32_t id, int, int result, const char*) {
    // -EPIPE on the core itself: the server has closed the connection.
    if (id == PW_ID_CORE && result == -EPIPE) static_cast<PipeWireFrames*>(data)->tellEnded();
}

void PipeWireFrames::setEndListener(EndListener listener) {
    // Callbacks run with the thread's lock held: none is under way while it is held here.
    pw_thread_loop_lock(loop_);
    ended_ = std::move(listener);
    pw_thread_loop_unlock(loop_);
}

void PipeWireFrames::tellEnded() {
    if (endTold_) return;
    endTold_ = true;
    if (ended_) ended_();
}

PipeWireFrames::~PipeWireFrames() {
    if (loop_) pw_thread_loop_stop(loop_);
    // The thread has stopped: the streams can be taken down from here.
    for (auto& s : streams_) destroy(*s);
    streams_.clear();
    disconnectCore();
    if (context_) pw_context_destroy(context_);
    if (loop_) pw_thread_loop_destroy(loop_);
}

void PipeWireFrames::destroy(Stream& s) {
    if (s.firstFrameTimer)
        pw_loop_destroy_source(pw_thread_loop_get_loop(loop_), s.firstFrameTimer);
    s.firstFrameTimer = nullptr;
    if (!s.stream) return;
    spa_hook_remove(&s.listener);
    pw_stream_destroy(s.stream);
    s.stream = nullptr;
}

void PipeWireFrames::removeStreams() {
    std::vector<std::unique_ptr<Stream>> gone;
    {
        std::lock_guard lock(mutex_);  // reads see no monitor from here on
        gone.swap(streams_);
    }
    pw_thread_loop_lock(loop_);
    for (auto& s : gone) destroy(*s);
    pw_thread_loop_unlock(loop_);
}

void PipeWireFrames::setMovementListener(MovementListener listener) {
    moved_ = std::move(listener);
}

bool PipeWireFrames::addStream(std::uint32_t node, Point origin, std::string& why) {
    auto s = std::make_unique<Stream>();
    s->owner = this;
    s->node = node;
    s->origin = origin;
    s->events.version = PW_VERSION_STREAM_EVENTS;
    s->events.process = &PipeWireFrames::onProcess;
    s->events.param_changed = &PipeWireFrames::onParamChanged;
    s->events.remove_buffer = &PipeWireFrames::onRemoveBuffer;
    s->events.state_changed = [](void* data, pw_stream_state old, pw_stream_state state,
                                 const char* error) {
        onStateChanged(data, int(old), int(state), error);
    };

    // Frames in the compositor's own layout, any size and rate.
    std::uint8_t storage[1024];
    spa_pod_builder builder = SPA_POD_BUILDER_INIT(storage, sizeof storage);
    const spa_rectangle defaultSize{1280, 1024}, minSize{1, 1}, maxSize{16384, 16384};
    const spa_fraction defaultRate{0, 1}, minRate{0, 1}, maxRate{1000, 1};
    const spa_fraction fewestFrames{1, 1}, mostFrames{kMostFramesPerSecond, 1};
    const spa_pod* format = static_cast<const spa_pod*>(spa_pod_builder_add_object(
        &builder, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat,                  //
        SPA_FORMAT_mediaType, SPA_POD_Id(SPA_MEDIA_TYPE_video),                  //
        SPA_FORMAT_mediaSubtype, SPA_POD_Id(SPA_MEDIA_SUBTYPE_raw),              //
        SPA_FORMAT_VIDEO_format,                                                 //
        SPA_POD_CHOICE_ENUM_Id(3, SPA_VIDEO_FORMAT_BGRx, SPA_VIDEO_FORMAT_BGRx,  //
                               SPA_VIDEO_FORMAT_BGRA),                           //
        SPA_FORMAT_VIDEO_size,                                                   //
        SPA_POD_CHOICE_RANGE_Rectangle(&defaultSize, &minSize, &maxSize),        //
        SPA_FORMAT_VIDEO_framerate,                                              //
        SPA_POD_CHOICE_RANGE_Fraction(&defaultRate, &minRate, &maxRate),         //
        SPA_FORMAT_VIDEO_maxFramerate,                                           //
        SPA_POD_CHOICE_RANGE_Fraction(&mostFrames, &fewestFrames, &mostFrames)));

    if (!core_) return why = "no PipeWire server is connected", false;
    pw_thread_loop_lock(loop_);
    s->stream = pw_stream_new(core_, "kolorica-monitor",
                              pw_properties_new(PW_KEY_MEDIA_TYPE, "Video", PW_KEY_MEDIA_CATEGORY,
                                                "Capture", PW_KEY_MEDIA_ROLE, "Screen", nullptr));
    int result = -errno;
    if (s->stream) {
        pw_stream_add_listener(s->stream, &s->listener, &s->events, s.get());
        result = pw_stream_connect(
            s->stream, PW_DIRECTION_INPUT, node,
            static_cast<pw_stream_flags>(PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_MAP_BUFFERS),
            &format, 1);
    }
    if (s->stream && result >= 0) {
        std::lock_guard lock(mutex_);
        streams_.push_back(std::move(s));
    }
    pw_thread_loop_unlock(loop_);
    if (result < 0) {
        why = "cannot read PipeWire node " + std::to_string(node) + ": " + std::strerror(-result);
        if (s && s->stream) {
            pw_thread_loop_lock(loop_);
            spa_hook_remove(&s->listener);
            pw_stream_destroy(s->stream);
            pw_thread_loop_unlock(loop_);
        }
        return false;
    }
    return true;
}

void PipeWireFrames::onParamChanged(void* data, std::uint32_t id, const spa_pod* param) {
    auto& s = *static_cast<Stream*>(data);
    if (!param || id != SPA_PARAM_Format) return;
    spa_video_info_raw info{};
    if (spa_format_video_raw_parse(param, &info) < 0) return;
    s.width = int(info.size.width);
    s.height = int(info.size.height);

    // Buffers mapped into this process, with the header and the cursor's metadata.
    std::uint8_t storage[1024];
    spa_pod_builder builder = SPA_POD_BUILDER_INIT(storage, sizeof storage);
    const spa_pod* params[3];
    params[0] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
        &builder, SPA_TYPE_OBJECT_ParamBuffers, SPA_PARAM_Buffers,  //
        SPA_PARAM_BUFFERS_dataType,
        SPA_POD_CHOICE_FLAGS_Int((1 << SPA_DATA_MemFd) | (1 << SPA_DATA_MemPtr))));
    params[1] = static_cast<const spa_pod*>(
        spa_pod_builder_add_object(&builder, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta,  //
                                   SPA_PARAM_META_type, SPA_POD_Id(SPA_META_Header),     //
                                   SPA_PARAM_META_size, SPA_POD_Int(sizeof(spa_meta_header))));
    params[2] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
        &builder, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta,  //
        SPA_PARAM_META_type, SPA_POD_Id(SPA_META_Cursor),     //
        SPA_PARAM_META_size,
        SPA_POD_CHOICE_RANGE_Int(cursorMetaSize(64, 64), cursorMetaSize(1, 1),
                                 cursorMetaSize(384, 384))));
    pw_stream_update_params(s.stream, params, 3);
}

void PipeWireFrames::onProcess(void* data) {
    auto& s = *static_cast<Stream*>(data);
    s.owner->takeBuffers(s);
}

void PipeWireFrames::takeBuffers(Stream& s) {
    // Everything queued since the last wake-up: the newest full frame and the newest word on
    // the pointer count.
    pw_buffer* newest = nullptr;
    bool cursorSeen = false;
    bool cursorHere = false;
    Point cursor;
    while (pw_buffer* b = pw_stream_dequeue_buffer(s.stream)) {
        if (const auto* c = static_cast<const spa_meta_cursor*>(
                spa_buffer_find_meta_data(b->buffer, SPA_META_Cursor, sizeof(spa_meta_cursor)))) {
            cursorSeen = true;
            // An invalid cursor: the pointer is on no pixel of this monitor (or hidden).
            cursorHere = spa_meta_cursor_is_valid(c);
            cursor = {s.origin.x + c->position.x, s.origin.y + c->position.y};
        }
        if (isFullFrame(b->buffer)) {
            if (newest) pw_stream_queue_buffer(s.stream, newest);
            newest = b;
        } else {
            pw_stream_queue_buffer(s.stream, b);
        }
    }

    pw_buffer* released = nullptr;
    bool moved = false;  // or anything else that changes what a pass reads
    {
        std::lock_guard lock(mutex_);
        if (newest) {
            const spa_data& d = newest->buffer->datas[0];
            const std::uint32_t offset = d.chunk->offset % std::max<std::uint32_t>(d.maxsize, 1);
            const int stride = d.chunk->stride > 0 ? d.chunk->stride : s.width * 4;
            // A frame shorter than its size claims (a compositor's fault) is not used.
            if (s.width > 0 && s.height > 0 &&
                std::uint64_t(offset) + std::uint64_t(stride) * std::uint64_t(s.height) <=
                    d.maxsize &&
                stride >= s.width * 4) {
                // A monitor's first frame makes its points readable: the picker reads again,
                // as if the pointer had moved.
                moved = !s.frame;
                released = s.frame;
                s.frame = newest;
                s.pixels = static_cast<const std::uint8_t*>(d.data) + offset;
                s.frameWidth = s.width;
                s.frameHeight = s.height;
                s.stride = stride;
            } else {
                released = newest;
            }
        }
        if (cursorSeen && cursorHere && pointer_ != cursor) {
            pointer_ = cursor;
            moved = true;
        }
    }
    if (released) pw_stream_queue_buffer(s.stream, released);
    if (moved && moved_) moved_();
}

void PipeWireFrames::onRemoveBuffer(void* data, pw_buffer* buffer) {
    auto& s = *static_cast<Stream*>(data);
    std::lock_guard lock(s.owner->mutex_);
    if (s.frame != buffer) return;
    s.frame = nullptr;
    s.pixels = nullptr;
}

namespace {

// A compositor records a frame when a stream starts and after that only when the screen
// changes. Mutter 43 drops that first frame when the consumer's buffers are not ready yet,
// as happens on a loaded machine, and a still monitor then stays unreadable. Pausing and
// resuming the stream makes it record one again; tried until a frame comes, more slowly
// each time up to one try in 2 s, as a machine busy enough to drop the first frame may drop
// the next few too.
constexpr long kFirstFrameWaitMs = 250;

void armFirstFrameTimer(pw_thread_loop* loop, spa_source* timer, int tries) {
    const long ms = kFirstFrameWaitMs << std::min(tries, 3);
    timespec wait{ms / 1000, (ms % 1000) * 1000000};
    pw_loop_update_timer(pw_thread_loop_get_loop(loop), timer, &wait, nullptr, false);
}

}  // namespace

void PipeWireFrames::onFirstFrameTimer(void* data, std::uint64_t) {
    auto& s = *static_cast<Stream*>(data);
    {
        std::lock_guard lock(s.owner->mutex_);
        // A stream that failed or whose node is gone gets no frame however often it is asked.
        if (s.frame || s.ended || s.failed) return;
    }
    ++s.firstFrameTries;
    pw_stream_set_active(s.stream, false);
    pw_stream_set_active(s.stream, true);
    armFirstFrameTimer(s.owner->loop_, s.firstFrameTimer, s.firstFrameTries);
}

void PipeWireFrames::onStateChanged(void* data, int, int state, const char* error) {
    auto& s = *static_cast<Stream*>(data);
    if (state == PW_STREAM_STATE_STREAMING && s.firstFrameTries == 0 &&
        s.owner->firstFrameRetries_) {
        if (!s.firstFrameTimer)
            s.firstFrameTimer = pw_loop_add_timer(pw_thread_loop_get_loop(s.owner->loop_),
                                                  &PipeWireFrames::onFirstFrameTimer, &s);
        if (s.firstFrameTimer) armFirstFrameTimer(s.owner->loop_, s.firstFrameTimer, 0);
    }
    if (state != PW_STREAM_STATE_ERROR || s.failed) return;
    s.failed = true;
    std::fprintf(stderr, "kolorica: the screencast of the monitor at %d,%d failed: %s\n",
                 s.origin.x, s.origin.y, error ? error : "unknown error");
}

std::optional<Point> PipeWireFrames::pointer() const {
    std::lock_guard lock(mutex_);
    return pointer_;
}

void PipeWireFrames::read(const Rect& rect, std::vector<Pixel>& out) const {
    const int width = std::max(rect.width, 0), height = std::max(rect.height, 0);
    out.assign(std::size_t(width) * std::size_t(height), kUnreadable);
    std::lock_guard lock(mutex_);
    for (const auto& s : streams_) {
        if (!s->pixels) continue;
        // The part of rect on this monitor, in rect's coordinates.
        const int left = std::max(rect.x, s->origin.x) - rect.x;
        const int top = std::max(rect.y, s->origin.y) - rect.y;
        const int right = std::min(rect.x + width, s->origin.x + s->frameWidth) - rect.x;
        const int bottom = std::min(rect.y + height, s->origin.y + s->frameHeight) - rect.y;
        for (int y = top; y < bottom; ++y) {
            const std::uint8_t* from =
                s->pixels + std::size_t(rect.y + y - s->origin.y) * std::size_t(s->stride) +
                std::size_t(rect.x + left - s->origin.x) * 4;
            Pixel* to = out.data() + std::size_t(y) * std::size_t(width);
            // Bytes B, G, R, x in memory; the picker's pixels are 0x00BBGGRR.
            for (int x = left; x < right; ++x, from += 4)
                to[x] = Pixel(from[2]) | Pixel(from[1]) << 8 | Pixel(from[0]) << 16;
        }
    }
}

}  // namespace platform::wayland
