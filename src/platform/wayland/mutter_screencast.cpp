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
// Mutter tells a layout change in several signals, and a user may make a few in a row: the
// new session waits until they have settled.
constexpr int kSettleMs = 250;
// Sessions that fail in a row before the program gives up until the next layout change.
constexpr int kMostFailures = 3;
// Looks for PipeWire after it went away: from this, twice as long each time, up to the most.
constexpr int kFirstLookMs = 250;
constexpr int kLongestLookMs = 8000;

struct LogicalMonitor {
    QString connector;  // the first monitor showing it
    Point origin;
};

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
        while (!list.atEnd()) {
            QString connector, vendor, product, serial;
            list.beginStructure();
            list >> connector >> vendor >> product >> serial;
            list.endStructure();
            if (first.isEmpty()) first = connector;
        }
        list.endArray();
        QVariantMap properties;
        list >> properties;
        list.endStructure();
        if (!first.isEmpty()) monitors.push_back({first, {x, y}});
    }
    list.endArray();
    return monitors;
}

}  // namespace

MutterScreenCast::MutterScreenCast(PipeWireFrames& frames, QDBusConnection bus)
    : frames_(frames), bus_(std::move(bus)) {
    restartTimer_.setSingleShot(true);
    connect(&restartTimer_, &QTimer::timeout, this, &MutterScreenCast::restart);
}

std::unique_ptr<MutterScreenCast> MutterScreenCast::start(QDBusConnection bus,
                                                          PipeWireFrames& frames,
                                                          std::string& why) {
    std::unique_ptr<MutterScreenCast> cast(new MutterScreenCast(frames, bus));
    bus.connect(kDisplayConfig, QStringLiteral("/org/gnome/Mutter/DisplayConfig"), kDisplayConfig,
                QStringLiteral("MonitorsChanged"), cast.get(), SLOT(monitorsChanged()));
    MutterScreenCast* self = cast.get();
    frames.setEndListener([self](bool serverGone) {
        // Streams that end are followed by Mutter's word that the session closed.
        if (!serverGone) return;
        // From PipeWire's thread; a call still queued when the object goes is dropped.
        QMetaObject::invokeMethod(
            self, [self] { self->pipeWireEnded(); }, Qt::QueuedConnection);
    });
    if (!cast->record(why)) {
        frames.setEndListener({});
        return nullptr;
    }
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
    streamed_ = false;
    bus_.connect(kService, session_, kSessionInterface, QStringLiteral("Closed"), this,
                 SLOT(sessionClosed(QDBusMessage)));

    for (const LogicalMonitor& monitor : monitors) {
        const QVariantMap properties{
            {QStringLiteral("cursor-mode"), QVariant::fromValue(kCursorAsMetadata)}};
        const QDBusMessage recorded =
            call(bus_, kService, session_, kSessionInterface, QStringLiteral("RecordMonitor"),
                 {monitor.connector, properties});
        if (recorded.type() != QDBusMessage::ReplyMessage || recorded.arguments().isEmpty()) {
            why = failure(QStringLiteral("recording monitor ") + monitor.connector, recorded);
            stop();
            return false;
        }
        const QString stream = recorded.arguments().at(0).value<QDBusObjectPath>().path();
        streams_[stream] = monitor.origin;
        // Mutter names the stream's PipeWire node once the session runs.
        bus_.connect(kService, stream, kStreamInterface, QStringLiteral("PipeWireStreamAdded"),
                     this, SLOT(streamAdded(uint, QDBusMessage)));
    }
    streamsToCome_ = streams_.size();
    const QDBusMessage started =
        call(bus_, kService, session_, kSessionInterface, QStringLiteral("Start"));
    if (started.type() != QDBusMessage::ReplyMessage) {
        why = failure(QStringLiteral("starting the screencast"), started);
        stop();
        return false;
    }
    return true;
}

void MutterScreenCast::stop() {
    if (!session_.isEmpty()) {
        bus_.disconnect(kService, session_, kSessionInterface, QStringLiteral("Closed"), this,
                        SLOT(sessionClosed(QDBusMessage)));
        // Not waited for: Mutter also ends the session when this connection goes.
        bus_.asyncCall(QDBusMessage::createMethodCall(kService, session_, kSessionInterface,
                                                      QStringLiteral("Stop")));
    }
    for (const auto& [stream, origin] : streams_)
        bus_.disconnect(kService, stream, kStreamInterface, QStringLiteral("PipeWireStreamAdded"),
                        this, SLOT(streamAdded(uint, QDBusMessage)));
    session_.clear();
    streams_.clear();
    streamsToCome_ = 0;
}

MutterScreenCast::~MutterScreenCast() {
    frames_.setEndListener({});
    stop();
}

void MutterScreenCast::streamAdded(uint node, const QDBusMessage& message) {
    const auto stream = streams_.find(message.path());
    if (stream == streams_.end()) return;
    streamed_ = true;
    std::string why;
    if (!frames_.addStream(node, stream->second, why))
        std::fprintf(stderr, "kolorica: %s\n", why.c_str());
    if (streamsToCome_ > 0 && --streamsToCome_ == 0) {
        failures_ = 0;
        if (notRead_)
            std::fprintf(stderr, toldPipeWire_
                                     ? "kolorica: PipeWire is back; colours are read again\n"
                                     : "kolorica: the screencast runs again; colours are read\n");
        notRead_ = toldPipeWire_ = false;
    }
}

void MutterScreenCast::sessionClosed(const QDBusMessage& message) {
    if (message.path() != session_) return;  // one this program has left already
    stop();
    frames_.removeStreams();
    if (pipeWireGone_) return;
    // Mutter ends the session when the monitors change, or when it loses PipeWire (then the
    // program's own connection tells so too): a new one once things settle. One that ends
    // before it streamed counts as failed.
    if (!streamed_ && ++failures_ >= kMostFailures) {
        restartTimer_.stop();
        return tellNotRead("kolorica: GNOME ended the screencast; colours are not read\n");
    }
    restartAfter(kSettleMs);
}

void MutterScreenCast::monitorsChanged() {
    // A new layout is worth new tries.
    failures_ = 0;
    if (!pipeWireGone_) restartAfter(kSettleMs);
}

void MutterScreenCast::pipeWireEnded() {
    if (pipeWireGone_) return;
    pipeWireGone_ = true;
    stop();
    frames_.disconnect();
    notRead_ = false;  // the line below says it anew
    tellNotRead("kolorica: PipeWire went away; colours are not read until it is back\n");
    toldPipeWire_ = true;
    pipeWireWaitMs_ = kFirstLookMs;
    restartAfter(pipeWireWaitMs_);
}

void MutterScreenCast::restartAfter(int ms) { restartTimer_.start(ms); }

void MutterScreenCast::restart() {
    std::string why;
    if (pipeWireGone_) {
        if (!frames_.connectSession(why)) {
            pipeWireWaitMs_ = std::min(pipeWireWaitMs_ * 2, kLongestLookMs);
            return restartAfter(pipeWireWaitMs_);
        }
        pipeWireGone_ = false;
        failures_ = 0;
    }
    stop();
    frames_.removeStreams();
    if (record(why)) return;
    if (++failures_ < kMostFailures) return restartAfter(kSettleMs * failures_);
    tellNotRead("kolorica: the screencast could not be made again: " + why +
                "; colours are not read\n");
}

void MutterScreenCast::tellNotRead(const std::string& line) {
    if (notRead_) return;
    notRead_ = true;
    std::fputs(line.c_str(), stderr);
}

}  // namespace platform::wayland
