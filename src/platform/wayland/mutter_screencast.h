#pragma once
// GNOME's screencast of every monitor, asked of Mutter over the session bus
// (org.gnome.Mutter.ScreenCast): one stream per logical monitor, the pointer sent as
// metadata beside frames that do not show it. The streams go to PipeWireFrames as Mutter
// announces them, and are made again for a new monitor layout. When PipeWire goes away the
// program says so, watches for it to come back (more slowly the longer it is away) and then
// records again; a screencast that cannot be made again is tried a few times, and a later
// layout change tries anew. Each change of whether colours are read is one line on stderr.

#include <QDBusConnection>
#include <QObject>
#include <QString>
#include <QTimer>
#include <map>
#include <memory>
#include <string>

#include "platform/screen.h"

class QDBusMessage;

namespace platform::wayland {

class PipeWireFrames;

inline constexpr const char* kMutterService = "org.gnome.Mutter.ScreenCast";

class MutterScreenCast final : public QObject {
    Q_OBJECT
public:
    // Starts the screencast on bus, where Mutter offers it; nothing, with a one-line reason
    // in why, when Mutter refuses. frames must outlive the result.
    static std::unique_ptr<MutterScreenCast> start(QDBusConnection bus, PipeWireFrames& frames,
                                                   std::string& why);
    // Stops the screencast.
    ~MutterScreenCast() override;

private Q_SLOTS:
    void streamAdded(uint node, const QDBusMessage& message);
    void sessionClosed(const QDBusMessage& message);
    void monitorsChanged();

private:
    MutterScreenCast(PipeWireFrames& frames, QDBusConnection bus);
    // A session recording every monitor of the current layout.
    bool record(std::string& why);
    void stop();
    // The server connection broke: no more reading until PipeWire answers again.
    void pipeWireEnded();
    // A new session after ms: for a new layout, a session Mutter ended, or PipeWire back.
    void restartAfter(int ms);
    void restart();
    // One line that colours are not read, and from then on one when they are again.
    void tellNotRead(const std::string& line);

    PipeWireFrames& frames_;
    QDBusConnection bus_;
    QString session_;
    std::map<QString, Point> streams_;  // each stream's object path and monitor's origin
    std::size_t streamsToCome_ = 0;     // of the session's streams, not yet announced
    bool streamed_ = false;             // the session has given a stream
    QTimer restartTimer_;
    int failures_ = 0;           // sessions in a row that could not be made or did not stream
    bool pipeWireGone_ = false;  // waiting for PipeWire to answer again
    int pipeWireWaitMs_ = 0;     // before the next look for it
    bool notRead_ = false;       // colours were told not read
    bool toldPipeWire_ = false;  // ... because PipeWire went away
};

}  // namespace platform::wayland
