#pragma once
// GNOME's screencast of every monitor, asked of Mutter over the session bus
// (org.gnome.Mutter.ScreenCast): one stream per logical monitor, the pointer sent as
// metadata beside frames that do not show it. The streams go to PipeWireFrames as Mutter
// announces them, and are made again for a new monitor layout.

#include <QDBusConnection>
#include <QObject>
#include <QString>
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
    // Mutter ends the session when the monitors change: a new one for the new layout.
    void restartSoon();

    PipeWireFrames& frames_;
    QDBusConnection bus_;
    QString session_;
    std::map<QString, Point> streams_;  // each stream's object path and monitor's origin
    bool streamed_ = false;             // the session has given a stream (worth restarting)
    bool restartDue_ = false;
};

}  // namespace platform::wayland
