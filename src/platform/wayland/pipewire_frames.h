#pragma once
// The pixels and the pointer of the desktop's monitors as a compositor's screencast streams
// them through PipeWire: one stream per monitor, each placed at its monitor's position.
// Frames arrive without the pointer drawn in; the pointer's position comes as metadata on
// the buffers, also on buffers that carry nothing else (then the last full frame stays).
//
// PipeWire's thread takes the buffers; the newest full frame of each stream is held back
// from the server until a newer one arrives, so a read copies only the square it needs.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/screen.h"

struct pw_thread_loop;
struct pw_context;
struct pw_core;
struct pw_registry;
struct pw_buffer;
struct spa_pod;
struct spa_hook;

namespace platform::wayland {

class PipeWireFrames {
public:
    // Called on PipeWire's thread whenever the pointer's position has changed.
    using MovementListener = std::function<void()>;
    // Called on PipeWire's thread, at most once a connection, when the server connection
    // breaks or the node of every stream has gone (the compositor ended the screencast).
    using EndListener = std::function<void()>;

    // Connects to the session's PipeWire server; nothing, with a one-line reason in why,
    // when none answers.
    static std::unique_ptr<PipeWireFrames> connect(std::string& why);
    // Starts PipeWire's thread without a server, for a connection handed over later
    // (connectRemote); nothing, with a one-line reason in why, when the thread cannot start.
    static std::unique_ptr<PipeWireFrames> unconnected(std::string& why);
    // Connects through fd, a socket to a PipeWire server opened by someone else (the desktop
    // portal hands one out); takes fd in every case. False, with the reason in why, when the
    // server does not take it or a server is connected already.
    bool connectRemote(int fd, std::string& why);
    // Ends every stream and drops the server connection, so that connectRemote can make a
    // new one.
    void disconnect();
    ~PipeWireFrames();
    PipeWireFrames(const PipeWireFrames&) = delete;
    PipeWireFrames& operator=(const PipeWireFrames&) = delete;

    // Set before the first stream is added.
    void setMovementListener(MovementListener listener);
    // Set before the first stream is added: whether a stream without a first frame is
    // paused and resumed until one comes (Mutter may drop it). Not for a compositor that
    // sends frames only on real hardware (KWin): each try interrupts its pointer updates.
    void setFirstFrameRetries(bool retries) { firstFrameRetries_ = retries; }
    // May be called at any time: when it returns, the old listener is not running and is
    // never called again.
    void setEndListener(EndListener listener);

    // Starts reading the server's node, the screencast of a monitor whose top-left pixel is
    // origin on the desktop. False, with the reason in why, when the stream cannot be made
    // (also before a server is connected).
    bool addStream(std::uint32_t node, Point origin, std::string& why);
    // Ends every stream; their monitors read as unreadable until new streams come.
    void removeStreams();

    // The last position the streams reported; nothing before the first.
    std::optional<Point> pointer() const;
    // Reads rect from the last full frame of each monitor; points on no monitor, or on one
    // without a frame yet, are kUnreadable.
    void read(const Rect& rect, std::vector<Pixel>& out) const;

private:
    struct Stream;
    PipeWireFrames() = default;
    bool connectCore(int fd, std::string& why);  // fd -1: the session's own server
    static void onProcess(void* data);
    static void onParamChanged(void* data, std::uint32_t id, const spa_pod* param);
    static void onRemoveBuffer(void* data, pw_buffer* buffer);
    static void onStateChanged(void* data, int old, int state, const char* error);
    static void onFirstFrameTimer(void* data, std::uint64_t expirations);
    static void onCoreError(void* data, std::uint32_t id, int seq, int result, const char* message);
    static void onGlobalRemoved(void* data, std::uint32_t id);
    void tellEnded();       // on PipeWire's thread
    void disconnectCore();  // with PipeWire's thread stopped or its lock held
    void takeBuffers(Stream& stream);
    void destroy(Stream& stream);  // with PipeWire's thread stopped or its lock held

    pw_thread_loop* loop_ = nullptr;
    pw_context* context_ = nullptr;
    pw_core* core_ = nullptr;
    std::unique_ptr<spa_hook> coreListener_;
    pw_registry* registry_ = nullptr;  // for word of the streams' nodes going
    std::unique_ptr<spa_hook> registryListener_;
    bool endTold_ = false;  // for this connection; with the thread's lock held
    EndListener ended_;     // with the thread's lock held
    std::vector<std::unique_ptr<Stream>> streams_;
    MovementListener moved_;
    bool firstFrameRetries_ = true;

    mutable std::mutex mutex_;  // guards pointer_ and the frames held by the streams
    std::optional<Point> pointer_;
};

}  // namespace platform::wayland
