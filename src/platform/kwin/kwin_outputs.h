#pragma once
// KWin's outputs and its screencast, on a Wayland connection of the program's own (its
// windows stay on X11): where each output lies on the desktop, and, where KWin grants
// zkde_screencast_unstable_v1 to this program, one stream per output with the pointer as
// metadata, handed to PipeWireFrames at the output's position. The streams are made again
// for a new layout of the outputs.

#include <QObject>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/screen.h"

struct wl_display;
struct wl_registry;
struct wl_output;
struct zkde_screencast_unstable_v1;
struct zkde_screencast_stream_unstable_v1;
class QSocketNotifier;

namespace platform::wayland {
class PipeWireFrames;
}

namespace platform::kwin {

class KWinOutputs final : public QObject {
    Q_OBJECT
public:
    // Connects to the session's compositor (WAYLAND_DISPLAY) and learns its outputs;
    // nothing, with a one-line reason in why, when it does not answer.
    static std::unique_ptr<KWinOutputs> connect(std::string& why);
    ~KWinOutputs() override;

    // Whether KWin offers its screencast to this program (it hides it from programs its
    // desktop entries do not grant it to).
    bool offersScreencast() const { return screencast_ != nullptr; }
    // The reason where it does not.
    static constexpr const char* kNotGranted =
        "KWin does not grant its screencast (zkde_screencast_unstable_v1) to this program";
    // Streams every output into frames, now and after every change of the layout; frames
    // must outlive this object. False, with the reason in why, without the screencast.
    // The streams are asked for here and handed over from the event loop.
    bool stream(wayland::PipeWireFrames& frames, std::string& why);

    // The outputs as they lie on the desktop, in the order KWin announced them.
    std::vector<Rect> outputs() const;

    // Outputs came, went or moved: new streams once the events of the change are in.
    void layoutChanged();

    struct Output;
    struct Stream;

private:
    KWinOutputs() = default;
    static void onGlobal(void* data, wl_registry* registry, std::uint32_t name,
                         const char* interface, std::uint32_t version);
    static void onGlobalRemoved(void* data, wl_registry* registry, std::uint32_t name);
    void readEvents();
    // The Wayland connection broke (KWin went away): one line, the streams end.
    void lost();
    void startStreams();
    void stopStreams();
    static void onStreamCreated(void* data, zkde_screencast_stream_unstable_v1*,
                                std::uint32_t node);
    static void onStreamClosed(void* data, zkde_screencast_stream_unstable_v1*);
    static void onStreamFailed(void* data, zkde_screencast_stream_unstable_v1*, const char* error);
    // A stream KWin has ended or refused, from the event loop: one line, unless the output
    // itself went (the new layout gets new streams).
    void dropStream(Stream* stream, const std::string& why);

    wl_display* display_ = nullptr;
    wl_registry* registry_ = nullptr;
    zkde_screencast_unstable_v1* screencast_ = nullptr;
    std::unique_ptr<QSocketNotifier> notifier_;
    std::vector<std::unique_ptr<Output>> outputs_;
    std::vector<std::unique_ptr<Stream>> streams_;
    wayland::PipeWireFrames* frames_ = nullptr;
    bool restartDue_ = false;
    bool lost_ = false;
};

}  // namespace platform::kwin
