// A stand-in for the desktop portal's screencast (org.freedesktop.portal.ScreenCast) on a
// private headless GNOME session, answering as xdg-desktop-portal does but without a
// dialog: every monitor is shared at once, recorded through Mutter's own screencast (as
// GNOME's portal backend does) and handed out with a socket to the session's PipeWire.
//
//   fake_screencast_portal [MODE]
// MODE: grant (the default), cancel (Start answers 1, the user cancelled), fail (Start
// answers 2), no-streams (Start succeeds without streams), no-metadata (the pointer cannot
// be sent as metadata), no-token (Start gives no restore token), bad-token (the token holds
// a line feed), long-token (longer than a program should keep), exit-on-start (ends
// without answering Start, as a portal that crashes while its dialog is up), close-on-start
// (closes the session instead of answering Start), grant-once (later Starts answer 2),
// silent-end (a session that Mutter ends is not closed: only its streams end).
//
// Like the real portal it closes a session (the signal Closed) when Mutter ends the
// screencast behind it, as Mutter does when the monitors change, and stops that
// screencast when the client closes the session.
//
// Prints "ready" once it owns its name, for each SelectSources one line
// "restore_token NAME known|unknown|none", so a test sees what the program offered, and
// "remote" each time it has handed out a PipeWire connection.

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusUnixFileDescriptor>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QTimer>
#include <cstdio>
#include <map>
#include <set>
#include <vector>

#include "e2e/remote_desktop.h"

struct Pair {
    int x = 0, y = 0;
};
struct PortalStream {
    uint node = 0;
    QVariantMap properties;
};
using PortalStreams = QList<PortalStream>;
Q_DECLARE_METATYPE(Pair)
Q_DECLARE_METATYPE(PortalStream)
Q_DECLARE_METATYPE(PortalStreams)

QDBusArgument& operator<<(QDBusArgument& a, const Pair& p) {
    a.beginStructure();
    a << p.x << p.y;
    a.endStructure();
    return a;
}
const QDBusArgument& operator>>(const QDBusArgument& a, Pair& p) {
    a.beginStructure();
    a >> p.x >> p.y;
    a.endStructure();
    return a;
}
QDBusArgument& operator<<(QDBusArgument& a, const PortalStream& s) {
    a.beginStructure();
    a << s.node << s.properties;
    a.endStructure();
    return a;
}
const QDBusArgument& operator>>(const QDBusArgument& a, PortalStream& s) {
    a.beginStructure();
    a >> s.node >> s.properties;
    a.endStructure();
    return a;
}

namespace {

const QString kPortalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kScreenCast = QStringLiteral("org.freedesktop.portal.ScreenCast");
const QString kMutter = QStringLiteral("org.gnome.Mutter.ScreenCast");
constexpr int kTimeoutMs = 20000;

struct Monitor {
    int x = 0, y = 0;
    uint node = 0;
};

// The PipeWire nodes Mutter names for its streams.
class Nodes final : public QObject {
    Q_OBJECT
public:
    std::map<QString, uint> byPath;
public Q_SLOTS:
    void added(uint node, const QDBusMessage& m) { byPath[m.path()] = node; }
};

QDBusMessage call(const QString& path, const QString& interface, const QString& method,
                  const QVariantList& args = {}) {
    QDBusMessage m = QDBusMessage::createMethodCall(kMutter, path, interface, method);
    m.setArguments(args);
    return QDBusConnection::sessionBus().call(m, QDBus::Block, kTimeoutMs);
}

// The portal's sessions and the Mutter screencasts behind them.
class Sessions final : public QObject {
    Q_OBJECT
public:
    struct Session {
        QString client;
        QString portalPath;
    };
    explicit Sessions(bool tellClosed) : tellClosed_(tellClosed) {}

    void add(const QString& mutterPath, const Session& session) {
        byMutterPath_[mutterPath] = session;
        QDBusConnection::sessionBus().connect(kMutter, mutterPath, kMutter + ".Session", "Closed",
                                              this, SLOT(mutterClosed(QDBusMessage)));
    }
    // The client has closed portalPath: its screencast is stopped.
    void closedByClient(const QString& portalPath) {
        for (auto it = byMutterPath_.begin(); it != byMutterPath_.end(); ++it) {
            if (it->second.portalPath != portalPath) continue;
            const QString mutterPath = it->first;
            byMutterPath_.erase(it);
            QDBusConnection::sessionBus().asyncCall(
                QDBusMessage::createMethodCall(kMutter, mutterPath, kMutter + ".Session", "Stop"));
            return;
        }
    }
    // Closed on portalPath, to its client.
    static void close(const QString& client, const QString& portalPath) {
        QDBusMessage closed = QDBusMessage::createTargetedSignal(
            client, portalPath, QStringLiteral("org.freedesktop.portal.Session"),
            QStringLiteral("Closed"));
        closed << QVariantMap();
        QDBusConnection::sessionBus().send(closed);
    }

public Q_SLOTS:
    void mutterClosed(const QDBusMessage& m) {
        const auto it = byMutterPath_.find(m.path());
        if (it == byMutterPath_.end()) return;
        const Session session = it->second;
        byMutterPath_.erase(it);
        if (tellClosed_) close(session.client, session.portalPath);
    }

private:
    bool tellClosed_;
    std::map<QString, Session> byMutterPath_;
};

class Portal final : public QDBusVirtualObject {
public:
    explicit Portal(QString mode) : mode_(std::move(mode)), sessions_(mode_ != "silent-end") {}

    QString introspect(const QString&) const override { return {}; }

    bool handleMessage(const QDBusMessage& m, const QDBusConnection& bus) override {
        if (m.interface() == QLatin1String("org.freedesktop.DBus.Properties"))
            return properties(m, bus);
        if (m.interface() == QLatin1String("org.freedesktop.portal.Session") &&
            m.member() == QLatin1String("Close")) {
            sessions_.closedByClient(m.path());
            bus.send(m.createReply());
            return true;
        }
        if (m.interface() != kScreenCast) return false;
        const QVariantList args = m.arguments();
        const QVariantMap options =
            args.isEmpty() ? QVariantMap() : qdbus_cast<QVariantMap>(args.last());
        if (m.member() == QLatin1String("OpenPipeWireRemote")) return openRemote(m, bus);
        const QString request = objectPath(m, "request", options.value("handle_token").toString());
        const QDBusMessage reply = m.createReply(QVariant::fromValue(QDBusObjectPath(request)));
        // "response-first": each Response before its method's reply, as a client may also
        // come to see them when its deliveries cross.
        const bool responseFirst = mode_ == "response-first";
        if (!responseFirst) bus.send(reply);
        if (m.member() == QLatin1String("CreateSession") && mode_ == "mute") {
            // The method's reply, but never its Response.
        } else if (m.member() == QLatin1String("CreateSession")) {
            const QString session =
                objectPath(m, "session", options.value("session_handle_token").toString());
            respondLater(m.service(), request, 0, {{"session_handle", session}});
        } else if (m.member() == QLatin1String("SelectSources")) {
            const QString token = options.value("restore_token").toString();
            std::printf("restore_token %s %s\n", token.isEmpty() ? "-" : qPrintable(token),
                        token.isEmpty()        ? "none"
                        : issued_.count(token) ? "known"
                                               : "unknown");
            std::fflush(stdout);
            respondLater(m.service(), request, 0, {});
        } else if (m.member() == QLatin1String("Start") && !args.isEmpty()) {
            start(m.service(), request, qdbus_cast<QDBusObjectPath>(args.first()).path());
        }
        if (responseFirst) bus.send(reply);
        return true;
    }

private:
    QString objectPath(const QDBusMessage& m, const char* kind, const QString& token) {
        QString sender = m.service().mid(1);
        sender.replace('.', '_');
        return kPortalPath + "/" + kind + "/" + sender + "/" + token;
    }

    bool properties(const QDBusMessage& m, const QDBusConnection& bus) {
        // Each question for the properties, so that a test can count them.
        std::printf("properties %s\n", qPrintable(m.member()));
        std::fflush(stdout);
        const QVariantMap all{
            {"version", QVariant::fromValue(uint(4))},
            {"AvailableSourceTypes", QVariant::fromValue(uint(3))},
            {"AvailableCursorModes", QVariant::fromValue(uint(mode_ == "no-metadata" ? 3 : 7))}};
        if (m.member() == QLatin1String("GetAll") && mode_ == "odd-properties") {
            // Text for every value, a{ss}: what no portal sends.
            QMap<QString, QString> texts;
            for (auto it = all.begin(); it != all.end(); ++it) texts[it.key()] = it->toString();
            bus.send(m.createReply(QVariant::fromValue(texts)));
        } else if (m.member() == QLatin1String("GetAll")) {
            bus.send(m.createReply(QVariant::fromValue(all)));
        } else if (m.member() == QLatin1String("Get") && m.arguments().size() == 2 &&
                   all.contains(m.arguments().at(1).toString())) {
            bus.send(m.createReply(
                QVariant::fromValue(QDBusVariant(all.value(m.arguments().at(1).toString())))));
        } else {
            bus.send(m.createErrorReply(QDBusError::InvalidArgs, "no such property"));
        }
        return true;
    }

    // After the method's reply, as the portal sends it.
    void respondLater(const QString& client, const QString& request, uint response,
                      const QVariantMap& results) {
        const bool odd = mode_ == "odd-response";
        const auto send = [client, request, response, results, odd] {
            QDBusMessage signal = QDBusMessage::createTargetedSignal(
                client, request, QStringLiteral("org.freedesktop.portal.Request"),
                QStringLiteral("Response"));
            // A text in place of the response code and its results.
            if (odd)
                signal << QStringLiteral("granted");
            else
                signal << response << results;
            QDBusConnection::sessionBus().send(signal);
        };
        if (mode_ == "response-first")
            send();
        else
            QTimer::singleShot(0, send);
    }

    void start(const QString& client, const QString& request, const QString& session) {
        if (mode_ == "exit-on-start")
            return QTimer::singleShot(0, [] { QCoreApplication::exit(0); });
        if (mode_ == "close-on-start")
            return QTimer::singleShot(0, [client, session] { Sessions::close(client, session); });
        if (mode_ == "cancel" || mode_ == "response-first")
            return respondLater(client, request, 1, {});
        if (mode_ == "fail" || (mode_ == "grant-once" && starts_ > 0))
            return respondLater(client, request, 2, {});
        ++starts_;
        QVariantMap results;
        if (mode_ != "no-streams") {
            const std::vector<Monitor> monitors = record(client, session);
            if (monitors.empty()) return respondLater(client, request, 2, {});
            PortalStreams streams;
            for (const Monitor& m : monitors)
                streams.push_back({m.node,
                                   {{"position", QVariant::fromValue(Pair{m.x, m.y})},
                                    {"source_type", QVariant::fromValue(uint(1))}}});
            results.insert("streams", QVariant::fromValue(streams));
        }
        const QString token = mode_ == "bad-token"    ? QStringLiteral("line\nfeed")
                              : mode_ == "long-token" ? QString(5000, 'x')
                                                      : QStringLiteral("fake-token-%1-%2")
                                                            .arg(QCoreApplication::applicationPid())
                                                            .arg(++tokens_);
        if (mode_ != "no-token") {
            issued_.insert(token);
            results.insert("restore_token", token);
        }
        respondLater(client, request, 0, results);
    }

    // Every logical monitor of Mutter's layout, recorded with the pointer as metadata; the
    // nodes as Mutter announces them.
    std::vector<Monitor> record(const QString& client, const QString& portalSession) {
        std::vector<e2e::MutterMonitor> monitors;
        try {
            monitors = e2e::mutterMonitors();
        } catch (const e2e::Error&) {
            return {};
        }
        const QDBusMessage created =
            call("/org/gnome/Mutter/ScreenCast", kMutter, "CreateSession", {QVariantMap()});
        if (created.type() != QDBusMessage::ReplyMessage) return {};
        const QString session = created.arguments().at(0).value<QDBusObjectPath>().path();
        sessions_.add(session, {client, portalSession});
        std::map<QString, std::size_t> streamOf;
        std::vector<Monitor> streams;
        for (const e2e::MutterMonitor& monitor : monitors) {
            const QDBusMessage recorded = call(
                session, kMutter + ".Session", "RecordMonitor",
                {monitor.connector, QVariantMap{{"cursor-mode", QVariant::fromValue(uint(2))}}});
            if (recorded.type() != QDBusMessage::ReplyMessage) return {};
            streamOf[recorded.arguments().at(0).value<QDBusObjectPath>().path()] = streams.size();
            streams.push_back({monitor.x, monitor.y, 0});
        }
        // The nodes come as signals once the session runs; wait for each.
        Nodes nodes;
        for (const auto& [path, index] : streamOf)
            QDBusConnection::sessionBus().connect(kMutter, path, kMutter + ".Stream",
                                                  "PipeWireStreamAdded", &nodes,
                                                  SLOT(added(uint, QDBusMessage)));
        if (call(session, kMutter + ".Session", "Start").type() != QDBusMessage::ReplyMessage)
            return {};
        QTimer deadline;
        deadline.start(kTimeoutMs);
        while (nodes.byPath.size() < streamOf.size() && deadline.isActive())
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 100);
        if (nodes.byPath.size() < streamOf.size()) return {};
        for (const auto& [path, index] : streamOf) streams[index].node = nodes.byPath[path];
        return streams;
    }

    bool openRemote(const QDBusMessage& m, const QDBusConnection& bus) {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const QByteArray path = qgetenv("XDG_RUNTIME_DIR") + "/pipewire-0";
        std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.constData());
        if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            if (fd >= 0) ::close(fd);
            bus.send(m.createErrorReply(QDBusError::Failed, "no PipeWire"));
            return true;
        }
        if (mode_ == "odd-remote")  // an array of numbers in place of the descriptor
            bus.send(m.createReply(QVariant::fromValue(QList<int>{fd})));
        else
            bus.send(m.createReply(QVariant::fromValue(QDBusUnixFileDescriptor(fd))));
        ::close(fd);
        std::printf("remote\n");
        std::fflush(stdout);
        return true;
    }

    QString mode_;
    Sessions sessions_;
    std::set<QString> issued_;
    int tokens_ = 0;
    int starts_ = 0;  // granted
};

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    qDBusRegisterMetaType<Pair>();
    qDBusRegisterMetaType<PortalStream>();
    qDBusRegisterMetaType<PortalStreams>();
    qDBusRegisterMetaType<QMap<QString, QString>>();
    qDBusRegisterMetaType<QList<int>>();
    const QString mode = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("grant");
    QDBusConnection bus = QDBusConnection::sessionBus();
    Portal portal(mode);
    if (!bus.registerVirtualObject(kPortalPath, &portal, QDBusConnection::SubPath) ||
        !bus.registerService(QStringLiteral("org.freedesktop.portal.Desktop"))) {
        std::fprintf(stderr, "fake portal: cannot take the portal's name: %s\n",
                     qPrintable(bus.lastError().message()));
        return 1;
    }
    std::printf("ready\n");
    std::fflush(stdout);
    return app.exec();
}

#include "fake_screencast_portal.moc"
