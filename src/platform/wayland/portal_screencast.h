#pragma once
// The screencast of every monitor through the desktop portal
// (org.freedesktop.portal.ScreenCast), for compositors that do not offer Mutter's own API:
// the pointer as metadata, the monitors chosen once by the user (the portal's dialog) and
// remembered by the portal's restore token, which this program keeps between runs. The
// exchange runs on the event loop; its streams go to PipeWireFrames once the portal has
// started them, over the PipeWire connection the portal hands out. A session that ends after
// it streamed (the portal closes it when the monitors change) is followed by a new one with
// the kept token, so no dialog where the portal honours it, over a new connection.

#include <QDBusConnection>
#include <QObject>
#include <QString>
#include <QTimer>
#include <QVariantMap>
#include <memory>
#include <string>

class QDBusMessage;
class QDBusPendingCallWatcher;

namespace platform::wayland {

class PipeWireFrames;

// Where the restore token is kept, under platform::posix::stateDirectory().
inline constexpr const char* kRestoreTokenFile = "screencast-token";

class PortalScreenCast final : public QObject {
    Q_OBJECT
public:
    // Whether a desktop portal on the session bus offers a screencast with the pointer as
    // metadata (the portal is started if need be); false, with a one-line reason in why,
    // when none does.
    // version: the interface's version, where asked for.
    static bool offered(const QDBusConnection& bus, std::string& why, quint32* version = nullptr);
    // Starts the exchange with the portal that bus offers (offered) at that version of its
    // interface; nothing, with a one-line reason in why, when the first call is refused. A
    // failure later on is one line on stderr. frames (unconnected) must outlive the result.
    static std::unique_ptr<PortalScreenCast> start(QDBusConnection bus, quint32 version,
                                                   PipeWireFrames& frames, std::string& why);
    // Closes the portal's session.
    ~PortalScreenCast() override;

private Q_SLOTS:
    void responded(const QDBusMessage& message);
    void sessionClosed(const QDBusMessage& message);

private:
    enum class Step { CreateSession, SelectSources, Start, Streaming, Failed };
    PortalScreenCast(PipeWireFrames& frames, QDBusConnection bus);
    // Calls a portal method that answers through a Request object: its Response is
    // listened for before the call, at the path the portal will give it.
    bool request(const QString& method, QVariantList arguments, QVariantMap options,
                 std::string& why);
    bool createSession(std::string& why);
    // The method's reply to the request that listens at path.
    void called(QDBusPendingCallWatcher* watcher, const QString& path);
    void stopListening();
    void selectSources();
    void startCast();
    void started(const QVariantMap& results);
    // The session or its streams have ended: a new session where it had streamed.
    // stillOpen: the portal has not closed the session itself.
    void ended(bool stillOpen);
    void streamsEnded(quint64 connection);
    void keepRestoreToken(const QVariantMap& results);
    void tellTokenTrouble(const char* what, const std::string& why);
    void fail(const std::string& why);

    PipeWireFrames& frames_;
    QDBusConnection bus_;
    Step step_ = Step::CreateSession;
    QString requestPath_;  // the Request whose Response is awaited
    QTimer answerDue_;     // for the Responses that need no choice of the user's
    QString session_;
    quint64 connections_ = 0;  // PipeWire connections made; the last is the current one
    bool restarting_ = false;  // the session under way replaces one that ended
    bool persists_ = false;    // the portal keeps a choice by restore tokens
    bool tokenTroubleTold_ = false;
};

}  // namespace platform::wayland
