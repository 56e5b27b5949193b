/*
 * Asks Mutter for a screencast session and hands its streams to PipeWireFrames. start subscribes
 * to layout changes and calls record, which reads the layout, creates a session, records each
 * logical monitor and starts the session. streamAdded later pairs a PipeWire node with its
 * monitor's origin through streams_. A changed layout, or the end of a session that had streamed,
 * goes to restartSoon, which drops session and streams and calls record again.
 */
#include "platform/wayland/mutter_screencast.h"

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCall>
#include <QTimer>
#include <QVariantMap>
#include <cstdio>
#include <vector>

#include "platform/wayland/pipewire_frames.h"

namespace platform::wayland {

namespace {

const QString kService = QString::fromLatin1(kMutterService);
const QString kDisplayConfig = QStringLiteral("org.gnome.Mutter.DisplayConfig");
const QString kSessionInterface = QStringLiteral("org.gnome.Mutter.ScreenCast.Session");
const QString kStreamInterface = QStringLiteral("org.gnome.Mutter.ScreenCast.Stream");
// Mutter answers at once; a compositor that takes longer is treated as absent.
constexpr int kCallTimeoutMs = 5000;
// The pointer as metadata, not drawn into the frames.
constexpr quint32 kCursorAsMetadata = 2;

struct LogicalMonitor {
    QString connector;  // the first monitor showing it
    Point origin;
};

// Blocks the calling thread until the reply or the timeout; a timeout comes back as an error
// message, so callers need only check the reply's type.
QDBusMessage call(const QDBusConnection& bus, const QString& service, const QString& path,
                  const QString& interface, const QString& method, const QVariantList& args = {}) {
    QDBusMessage message = QDBusMessage::createMethodCall(service, path, interface, method);
    message.setArguments(args);
    return bus.call(message, QDBus::Block, kCallTimeoutMs);
}

std::string failure(const QString& what, const QDBusMessage& reply) {
    return (what + QStringLiteral(" failed: ") + reply.errorMessage()).toStdString();
}

// The logical monitors of Mutter's current layout (GetCurrentState's third value,
// a(iiduba(ssss)a{sv})).
std::vector<LogicalMonitor> logicalMonitors(const QDBusMessage& state) {
    std::vector<LogicalMonitor> monitors;
    if (state.arguments().size() < 3) return monitors;
    const QDBusArgument list = state.arguments().at(2).value<QDBusArgument>();
    // The reads below rely on this exact layout. Any other signature gives an empty list, which
    // record reports as no monitor.
    if (list.currentSignature() != QLatin1String("a(iiduba(ssss)a{sv})")) return monitors;
    list.beginArray();
    while (!list.atEnd()) {
        int x = 0, y = 0;
        double scale = 1;
        uint transform = 0;
        bool primary = false;
        list.beginStructure();
        list >> x >> y >> scale >> transform >> primary;
        QString first;
        list.beginArray();
        // Every monitor of the group is read to the end, though only the first connector is kept,
        // because the argument can only be read in order.
        while (!list.atEnd()) {
            QString connector, vendor, product, serial;
            list.beginStructure();
            list >> connector >> vendor >> product >> serial;
            list.endStructure();
            if (first.isEmpty()) first = connector;
        }
        list.endArray();
        // Not used, but it has to be read before the structure can be closed.
        QVariantMap properties;
        list >> properties;
        list.endStructure();
        // Two monitors side by side might give {"eDP-1", {0, 0}} and {"DP-1", {1920, 0}}; two
        // mirrored ones share one entry under the first connector.
        if (!first.isEmpty()) monitors.push_back({first, {x, y}});
    }
    list.endArray();
    return monitors;
}

}  // namespace

MutterScreenCast::MutterScreenCast(PipeWireFrames& frames, QDBusConnection bus)
    : frames_(frames), bus_(std::move(bus)) {}

std::unique_ptr<MutterScreenCast> MutterScreenCast::start(QDBusConnection bus,
                                                          PipeWireFrames& frames,
                                                          std::string& why) {
    std::unique_ptr<MutterScreenCast> cast(new MutterScreenCast(frames, bus));
    bus.connect(kDisplayConfig, QStringLiteral("/org/gnome/Mutter/DisplayConfig"), kDisplayConfig,
                QStringLiteral("MonitorsChanged"), cast.get(), SLOT(monitorsChanged()));
    // On failure the destructor runs stop, which also ends a session that record had created
    // before it failed.
    if (!cast->record(why)) return nullptr;
    return cast;
}

bool MutterScreenCast::record(std::string& why) {
    const QDBusMessage state =
        call(bus_, kDisplayConfig, QStringLiteral("/org/gnome/Mutter/DisplayConfig"),
             kDisplayConfig, QStringLiteral("GetCurrentState"));
    if (state.type() != QDBusMessage::ReplyMessage)
        return why = failure(QStringLiteral("asking Mutter for its monitors"), state), false;
    const std::vector<LogicalMonitor> monitors = logicalMonitors(state);
    if (monitors.empty()) return why = "Mutter reports no monitor", false;

    const QDBusMessage created =
        call(bus_, kService, QStringLiteral("/org/gnome/Mutter/ScreenCast"), kService,
             QStringLiteral("CreateSession"), {QVariantMap()});
    if (created.type() != QDBusMessage::ReplyMessage || created.arguments().isEmpty())
        return why = failure(QStringLiteral("starting a screencast"), created), false;
    session_ = created.arguments().at(0).value<QDBusObjectPath>().path();
    // Counted per session: a new one has to deliver a stream of its own before its end leads to a
    // restart.
    streamed_ = false;
    bus_.connect(kService, session_, kSessionInterface, QStringLiteral("Closed"), this,
                 SLOT(sessionClosed(QDBusMessage)));

    for (const LogicalMonitor& monitor : monitors) {
        const QVariantMap properties{
            {QStringLiteral("cursor-mode"), QVariant::fromValue(kCursorAsMetadata)}};
        const QDBusMessage recorded =
            call(bus_, kService, session_, kSessionInterface, QStringLiteral("RecordMonitor"),
                 {monitor.connector, properties});
        if (recorded.type() != QDBusMessage::ReplyMessage || recorded.arguments().isEmpty())
            return why =
                       failure(QStringLiteral("recording monitor ") + monitor.connector, recorded),
                   false;
        const QString stream = recorded.arguments().at(0).value<QDBusObjectPath>().path();
        // Entered before Start, since streamAdded ignores a stream whose path is not in the map.
        streams_[stream] = monitor.origin;
        // Mutter names the stream's PipeWire node once the session runs.
        bus_.connect(kService, stream, kStreamInterface, QStringLiteral("PipeWireStreamAdded"),
                     this, SLOT(streamAdded(uint, QDBusMessage)));
    }
    // Comes last, after the subscriptions to PipeWireStreamAdded, so that no announcement of a
    // node is missed.
    const QDBusMessage started =
        call(bus_, kService, session_, kSessionInterface, QStringLiteral("Start"));
    if (started.type() != QDBusMessage::ReplyMessage)
        return why = failure(QStringLiteral("starting the screencast"), started), false;
    return true;
}

void MutterScreenCast::stop() {
    if (!session_.isEmpty()) {
        // Not waited for: Mutter also ends the session when this connection goes.
        bus_.asyncCall(QDBusMessage::createMethodCall(kService, session_, kSessionInterface,
                                                      QStringLiteral("Stop")));
    }
    // With the path forgotten, a late Closed from this session no longer matches in sessionClosed,
    // and with the map empty a late stream is dropped in streamAdded. A second call sends nothing.
    session_.clear();
    streams_.clear();
}

MutterScreenCast::~MutterScreenCast() { stop(); }

void MutterScreenCast::streamAdded(uint node, const QDBusMessage& message) {
    const auto stream = streams_.find(message.path());
    if (stream == streams_.end()) return;
    // Set even if addStream fails below: it records that Mutter delivered a stream, not that
    // frames arrive.
    streamed_ = true;
    std::string why;
    if (!frames_.addStream(node, stream->second, why))
        std::fprintf(stderr, "kolorica: %s\n", why.c_str());
}

void MutterScreenCast::sessionClosed(const QDBusMessage& message) {
    if (message.path() != session_) return;  // one this program has left already
    // The session is already gone, so stop must not send it another Stop.
    session_.clear();
    // A session that never streamed is not tried again (no PipeWire for Mutter, say).
    if (streamed_) return restartSoon();
    // The subscription to MonitorsChanged remains, so a later change of layout still starts a new
    // session.
    streams_.clear();
    frames_.removeStreams();
    std::fprintf(stderr, "kolorica: GNOME ended the screencast; colours are no longer read\n");
}

void MutterScreenCast::monitorsChanged() { restartSoon(); }

void MutterScreenCast::restartSoon() {
    // Closed and MonitorsChanged come together, in either order: one restart for both,
    // once both have been handled.
    if (restartDue_) return;
    restartDue_ = true;
    // Runs on a later pass of the event loop. With this as the context object, the call is dropped
    // if the screencast is destroyed first.
    QTimer::singleShot(0, this, [this] {
        // Cleared before the work, so a signal that arrives during record's blocking calls and is
        // handled afterwards can schedule another restart.
        restartDue_ = false;
        stop();
        // The old streams go before record adds new ones; otherwise reads would mix frames placed
        // by the old layout with the new. Until new frames come, points read as kUnreadable.
        frames_.removeStreams();
        std::string why;
        // After a failure the object stays alive without streams; what record had set up is
        // cleared by the next stop, on a restart or in the destructor.
        if (!record(why))
            std::fprintf(stderr, "kolorica: the screencast of the new monitors failed: %s\n",
                         why.c_str());
    });
}

}  // namespace platform::wayland
