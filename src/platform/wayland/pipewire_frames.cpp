#include "platform/wayland/pipewire_frames.h"

#include <pipewire/pipewire.h>
#include <spa/buffer/meta.h>
#include <spa/param/video/format-utils.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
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

// No cap below the monitor's own rate: Mutter 43 follows a frame it left out for a cap with
// a redraw of the whole monitor, which with two or more monitors can keep it drawing at rest
// without end. What the picker does not need it pauses instead (PipeWireFrames::pause).
constexpr int kMostFramesPerSecond = 1000;

// Full frames taken by every stream of the process (for tests and benchmarks).
std::atomic<std::uint64_t> framesTakenSoFar{0};

// Buffers per stream. Each is a whole monitor's frame in the compositor's memory (the
// program maps only the pages it reads), so fewer than its default of 16. Not fewer than
// this: one holds the newest full frame, kept for reading, one is on its way back, and a
// move of the pointer takes two at once (the picture and the pointer's metadata). Mutter 43
// drops a frame or a pointer update it has no free buffer for and does not send it again,
// which with three or four left a monitor's picture or the pointer's place stale.
constexpr int kBuffers = 6;
constexpr int kFewestBuffers = 4;

// Where a frame's memory is: in this process already, or a memfd mapped when read.
bool hasMemory(const spa_data& d) {
    return d.data || (d.type == SPA_DATA_MemFd && d.fd >= 0 && d.maxsize > 0);
}

// A buffer that carries a whole frame, not only the pointer's metadata.
bool isFullFrame(const spa_buffer* buffer) {
    if (buffer->n_datas < 1 || !hasMemory(buffer->datas[0]) || !buffer->datas[0].chunk)
        return false;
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
    // The next full frame is told as a movement: the first after a pause (on PipeWire's
    // thread).
    bool tellNextFrame = false;
    bool ended = false;  // its node is gone; on PipeWire's thread
    // Asks for a first frame again while none has come (see onStateChanged).
    spa_source* firstFrameTimer = nullptr;
    int firstFrameTries = 0;
    bool noFrameTold = false;  // the monitor was told unreadable for want of a frame
    // Whether the stream runs, and a look a while after it stopped or never started.
    int state = PW_STREAM_STATE_UNCONNECTED;
    spa_source* linkTimer = nullptr;
    bool unlinked = false;  // counted in the owner's unlinkedStreams_

    // The negotiated frame size, on PipeWire's thread.
    int width = 0;
    int height = 0;

    // Guarded by the owner's mutex: the newest full frame, held back from the server, and
    // its pixels once a read has needed them. A memfd frame is mapped only then and unmapped
    // when the frame goes, so the program holds only the pages it has read of one frame.
    pw_buffer* frame = nullptr;
    std::uint32_t pixelOffset = 0;  // of the top-left pixel, from the start of the data
    const std::uint8_t* pixels = nullptr;
    void* mapped = nullptr;
    std::size_t mappedSize = 0;
    bool mapFailed = false;  // reported once a stream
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
    frames->pauseEvent_ = pw_loop_add_event(pw_thread_loop_get_loop(frames->loop_),
                                            &PipeWireFrames::onPauseEvent, frames.get());
    if (!frames->pauseEvent_) {
        why = std::string("cannot make a PipeWire event: ") + std::strerror(errno);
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
        serverEndTold_ = false;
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
    if (all) frames.tellEnded(false);
}

void PipeWireFrames::onCoreError(void* data, std::uint32_t id, int, int result, const char*) {
    // -EPIPE on the core itself: the server has closed the connection.
    if (id == PW_ID_CORE && result == -EPIPE) static_cast<PipeWireFrames*>(data)->tellEnded(true);
}

void PipeWireFrames::setEndListener(EndListener listener) {
    // Callbacks run with the thread's lock held: none is under way while it is held here.
    pw_thread_loop_lock(loop_);
    ended_ = std::move(listener);
    pw_thread_loop_unlock(loop_);
}

void PipeWireFrames::tellEnded(bool serverGone) {
    bool& told = serverGone ? serverEndTold_ : streamsEndTold_;
    if (told) return;
    told = true;
    if (ended_) ended_(serverGone);
}

PipeWireFrames::~PipeWireFrames() {
    if (loop_) pw_thread_loop_stop(loop_);
    // The thread has stopped: the streams can be taken down from here.
    for (auto& s : streams_) destroy(*s);
    streams_.clear();
    disconnectCore();
    if (pauseEvent_) pw_loop_destroy_source(pw_thread_loop_get_loop(loop_), pauseEvent_);
    if (context_) pw_context_destroy(context_);
    if (loop_) pw_thread_loop_destroy(loop_);
}

void PipeWireFrames::destroy(Stream& s) {
    if (s.firstFrameTimer)
        pw_loop_destroy_source(pw_thread_loop_get_loop(loop_), s.firstFrameTimer);
    s.firstFrameTimer = nullptr;
    if (s.linkTimer) pw_loop_destroy_source(pw_thread_loop_get_loop(loop_), s.linkTimer);
    s.linkTimer = nullptr;
    if (s.unlinked) --unlinkedStreams_;
    s.unlinked = false;
    if (!s.stream) return;
    spa_hook_remove(&s.listener);
    pw_stream_destroy(s.stream);
    s.stream = nullptr;
}

void PipeWireFrames::removeStreams() {
    std::vector<std::unique_ptr<Stream>> gone;
    pw_thread_loop_lock(loop_);
    {
        std::lock_guard lock(mutex_);  // reads see no monitor from here on
        gone.swap(streams_);
    }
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
        result = pw_stream_connect(s->stream, PW_DIRECTION_INPUT, node, PW_STREAM_FLAG_AUTOCONNECT,
                                   &format, 1);
    }
    if (s->stream && result >= 0) {
        streamsEndTold_ = false;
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
        &builder, SPA_TYPE_OBJECT_ParamBuffers, SPA_PARAM_Buffers,                                //
        SPA_PARAM_BUFFERS_buffers, SPA_POD_CHOICE_RANGE_Int(kBuffers, kFewestBuffers, kBuffers),  //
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
                if (s.noFrameTold) {
                    s.noFrameTold = false;
                    std::fprintf(stderr,
                                 "kolorica: the compositor sends frames of the monitor at %d,%d; "
                                 "its colours are read\n",
                                 s.origin.x, s.origin.y);
                }
                moved = !s.frame || s.tellNextFrame;
                s.tellNextFrame = false;
                framesTakenSoFar.fetch_add(1, std::memory_order_relaxed);
                released = s.frame;
                unmapFrame(s);
                s.frame = newest;
                s.pixelOffset = offset;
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
    if (!moved) return;
    if (moved_) moved_();
    // A pause asked for while the pointer was still: the streams stop now that this
    // movement is told. Not from inside this stream's own callback.
    if (pauseDue_ && !paused_) {
        paused_ = true;
        pw_loop_signal_event(pw_thread_loop_get_loop(loop_), pauseEvent_);
    }
}

bool PipeWireFrames::connectSession(std::string& why) { return connectCore(-1, why); }

std::uint64_t PipeWireFrames::framesTaken() {
    return framesTakenSoFar.load(std::memory_order_relaxed);
}

void PipeWireFrames::pause() {
    pw_thread_loop_lock(loop_);
    pauseDue_ = true;
    pw_thread_loop_unlock(loop_);
}

void PipeWireFrames::resume() {
    pw_thread_loop_lock(loop_);
    pauseDue_ = false;
    if (paused_) {
        paused_ = false;
        for (auto& s : streams_) {
            // The compositor records a frame when a stream starts again: the newest picture,
            // told as a movement so that a pass reads it.
            s->tellNextFrame = true;
            pw_stream_set_active(s->stream, true);
        }
    }
    pw_thread_loop_unlock(loop_);
}

void PipeWireFrames::onPauseEvent(void* data, std::uint64_t) {
    auto& frames = *static_cast<PipeWireFrames*>(data);
    if (!frames.paused_) return;  // resumed in between
    for (auto& s : frames.streams_) pw_stream_set_active(s->stream, false);
}

void PipeWireFrames::onRemoveBuffer(void* data, pw_buffer* buffer) {
    auto& s = *static_cast<Stream*>(data);
    std::lock_guard lock(s.owner->mutex_);
    if (s.frame != buffer) return;
    unmapFrame(s);
    s.frame = nullptr;
}

void PipeWireFrames::unmapFrame(Stream& s) {
    if (s.mapped) ::munmap(s.mapped, s.mappedSize);
    s.mapped = nullptr;
    s.mappedSize = 0;
    s.pixels = nullptr;
}

const std::uint8_t* PipeWireFrames::pixelsOf(Stream& s) {
    if (s.pixels || !s.frame) return s.pixels;
    const spa_data& d = s.frame->buffer->datas[0];
    if (d.data) return s.pixels = static_cast<const std::uint8_t*>(d.data) + s.pixelOffset;
    // Mapped from the page the data starts in; pages are read in only where touched.
    const auto page = std::uint64_t(::sysconf(_SC_PAGESIZE));
    const std::uint64_t start = d.mapoffset - d.mapoffset % page;
    const std::size_t size = std::size_t(d.mapoffset - start + d.maxsize);
    void* at = ::mmap(nullptr, size, PROT_READ, MAP_SHARED, int(d.fd), off_t(start));
    if (at == MAP_FAILED) {
        if (!s.mapFailed)
            std::fprintf(stderr, "kolorica: cannot map a frame of the monitor at %d,%d: %s\n",
                         s.origin.x, s.origin.y, std::strerror(errno));
        s.mapFailed = true;
        return nullptr;
    }
    s.mapped = at;
    s.mappedSize = size;
    s.pixels = static_cast<const std::uint8_t*>(at) + (d.mapoffset - start) + s.pixelOffset;
    return s.pixels;
}

namespace {

// A compositor records a frame when a stream starts and after that only when the screen
// changes. Mutter 43 drops that first frame when the consumer's buffers are not ready yet,
// as happens on a loaded machine, and a still monitor then stays unreadable. Pausing and
// resuming the stream makes it record one again: tried a few times, more slowly each time,
// as a machine busy enough to drop the first frame may drop the next few too. Then the
// monitor is told unreadable and no longer asked (each try costs the compositor a frame);
// a frame that comes later, when its picture changes, makes it readable again.
constexpr long kFirstFrameWaitMs = 250;
constexpr int kFirstFrameTries = 6;  // 0.25 + 0.5 + 1 + 2 + 2 + 2 s
// A stream that is not running this long after it was made or last ran is not linked to
// its node: no session manager (WirePlumber) links it.
constexpr long kLinkWaitMs = 3000;

void armTimer(pw_thread_loop* loop, spa_source* timer, long ms) {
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
    if (s.owner->paused_) return;
    if (++s.firstFrameTries >= kFirstFrameTries) {
        s.noFrameTold = true;
        std::fprintf(stderr,
                     "kolorica: the compositor sends no frame of the monitor at %d,%d; its "
                     "colours are not read until its picture changes\n",
                     s.origin.x, s.origin.y);
        return;
    }
    pw_stream_set_active(s.stream, false);
    pw_stream_set_active(s.stream, true);
    armTimer(s.owner->loop_, s.firstFrameTimer,
             kFirstFrameWaitMs << std::min(s.firstFrameTries, 3));
}

void PipeWireFrames::onLinkTimer(void* data, std::uint64_t) {
    auto& s = *static_cast<Stream*>(data);
    auto& frames = *s.owner;
    if (s.state == PW_STREAM_STATE_STREAMING || s.ended || s.failed || frames.paused_ || s.unlinked)
        return;
    s.unlinked = true;
    if (frames.unlinkedStreams_++ == 0)
        std::fprintf(stderr,
                     "kolorica: PipeWire does not link the screencast to the program (is "
                     "WirePlumber running?); colours are not read\n");
}

void PipeWireFrames::onStateChanged(void* data, int, int state, const char* error) {
    auto& s = *static_cast<Stream*>(data);
    auto& frames = *s.owner;
    s.state = state;
    pw_loop* loop = pw_thread_loop_get_loop(frames.loop_);
    if (state == PW_STREAM_STATE_STREAMING) {
        if (s.linkTimer) pw_loop_update_timer(loop, s.linkTimer, nullptr, nullptr, false);
        if (s.unlinked) {
            s.unlinked = false;
            if (--frames.unlinkedStreams_ == 0)
                std::fprintf(stderr,
                             "kolorica: PipeWire links the screencast again; colours are read\n");
        }
        if (s.firstFrameTries == 0 && frames.firstFrameRetries_) {
            if (!s.firstFrameTimer)
                s.firstFrameTimer = pw_loop_add_timer(loop, &PipeWireFrames::onFirstFrameTimer, &s);
            if (s.firstFrameTimer) armTimer(frames.loop_, s.firstFrameTimer, kFirstFrameWaitMs);
        }
    } else if (state == PW_STREAM_STATE_PAUSED || state == PW_STREAM_STATE_CONNECTING) {
        // Also a pause of the program's own: the timer looks again when it fires.
        if (!s.linkTimer) s.linkTimer = pw_loop_add_timer(loop, &PipeWireFrames::onLinkTimer, &s);
        if (s.linkTimer) armTimer(frames.loop_, s.linkTimer, kLinkWaitMs);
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
        if (!s->frame) continue;
        // The part of rect on this monitor, in rect's coordinates.
        const int left = std::max(rect.x, s->origin.x) - rect.x;
        const int top = std::max(rect.y, s->origin.y) - rect.y;
        const int right = std::min(rect.x + width, s->origin.x + s->frameWidth) - rect.x;
        const int bottom = std::min(rect.y + height, s->origin.y + s->frameHeight) - rect.y;
        if (left >= right || top >= bottom) continue;
        const std::uint8_t* const pixels = pixelsOf(*s);
        if (!pixels) continue;
        for (int y = top; y < bottom; ++y) {
            const std::uint8_t* from =
                pixels + std::size_t(rect.y + y - s->origin.y) * std::size_t(s->stride) +
                std::size_t(rect.x + left - s->origin.x) * 4;
            Pixel* to = out.data() + std::size_t(y) * std::size_t(width);
            // Bytes B, G, R, x in memory; the picker's pixels are 0x00BBGGRR.
            for (int x = left; x < right; ++x, from += 4)
                to[x] = Pixel(from[2]) | Pixel(from[1]) << 8 | Pixel(from[0]) << 16;
        }
    }
}

}  // namespace platform::wayland
