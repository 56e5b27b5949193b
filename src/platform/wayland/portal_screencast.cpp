#include "platform/wayland/portal_screencast.h"

#include <fcntl.h>

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusServiceWatcher>
#include <QDBusUnixFileDescriptor>
#include <cstdio>
#include <vector>

#include "platform/posix/state_text.h"
#include "platform/wayland/pipewire_frames.h"

namespace platform::wayland {

namespace {

const QString kService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kInterface = QStringLiteral("org.freedesktop.portal.ScreenCast");
const QString kRequestInterface = QStringLiteral("org.freedesktop.portal.Request");
const QString kSessionInterface = QStringLiteral("org.freedesktop.portal.Session");
// The portal answers its methods at once (a dialog comes later, in the Response); more
// time only for starting the portal itself on a loaded machine.
constexpr int kCallTimeoutMs = 15000;
// A portal answers CreateSession and SelectSources at once (only Start may wait for the
// user's choice); one that has not answered by then never will.
constexpr int kAnswerTimeoutMs = 30000;
// The portal's numbers (org.freedesktop.portal.ScreenCast).
constexpr quint32 kMonitors = 1;
constexpr quint32 kCursorAsMetadata = 4;
constexpr quint32 kPersistUntilRevoked = 2;
// Restore tokens and persistence came with version 4 of the interface.
constexpr quint32 kFirstPersistingVersion = 4;
constexpr quint32 kResponseCancelled = 1;

struct Stream {
    quint32 node = 0;
    Point origin;
};

std::string text(const QString& s) { return s.toStdString(); }

// what, with the bus's reason after it where it gave one.
std::string withReason(const std::string& what, const QString& reason) {
    return reason.isEmpty() ? what : what + ": " + text(reason);
}

// Handle tokens unique among this process's requests and sessions on its connection, also
// across the portal screencasts it makes one after the other.
int nextToken() {
    static int last = 0;
    return ++last;
}

// A Response's results: "streams", a(ua{sv}), each with its monitor's "position", (ii).
// Nothing when the value is not of that form.
std::optional<std::vector<Stream>> streamsOf(const QVariantMap& results) {
    const QVariant value = results.value(QStringLiteral("streams"));
    if (!value.canConvert<QDBusArgument>()) return std::nullopt;
    const QDBusArgument list = value.value<QDBusArgument>();
    if (list.currentSignature() != QLatin1String("a(ua{sv})")) return std::nullopt;
    std::vector<Stream> streams;
    list.beginArray();
    while (!list.atEnd()) {
        Stream stream;
        QVariantMap properties;
        list.beginStructure();
        list >> stream.node >> properties;
        list.endStructure();
        const QVariant position = properties.value(QStringLiteral("position"));
        if (position.canConvert<QDBusArgument>()) {
            const QDBusArgument pair = position.value<QDBusArgument>();
            if (pair.currentSignature() != QLatin1String("(ii)")) return std::nullopt;
            int x = 0, y = 0;
            pair.beginStructure();
            pair >> x >> y;
            pair.endStructure();
            stream.origin = {x, y};
        }
        streams.push_back(stream);
    }
    list.endArray();
    return streams;
}

// The session's path in a Response to CreateSession: a string, or an object path in some
// portals.
QString sessionOf(const QVariantMap& results) {
    const QVariant value = results.value(QStringLiteral("session_handle"));
    if (value.canConvert<QDBusObjectPath>()) return value.value<QDBusObjectPath>().path();
    if (value.metaType() == QMetaType::fromType<QString>()) return value.toString();
    return {};
}

}  // namespace

bool PortalScreenCast::offered(const QDBusConnection& bus, std::string& why, quint32* version) {
    QDBusMessage message = QDBusMessage::createMethodCall(
        kService, kPath, QStringLiteral("org.freedesktop.DBus.Properties"),
        QStringLiteral("GetAll"));
    message.setArguments({kInterface});
    const QDBusMessage reply = bus.call(message, QDBus::Block, kCallTimeoutMs);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
        if (reply.errorName() == QLatin1String("org.freedesktop.DBus.Error.ServiceUnknown"))
            why = "no desktop portal (org.freedesktop.portal.Desktop) runs";
        else
            why = withReason(
                "the desktop portal offers no screencast (org.freedesktop.portal.ScreenCast)",
                reply.errorMessage());
        return false;
    }
    if (reply.signature() != QLatin1String("a{sv}")) {
        why =
            "the desktop portal's properties are not of type a{sv} but " + text(reply.signature());
        return false;
    }
    const QVariantMap properties = qdbus_cast<QVariantMap>(reply.arguments().at(0));
    if (!(properties.value(QStringLiteral("AvailableCursorModes")).toUInt() & kCursorAsMetadata)) {
        why = "the desktop portal's screencast does not send the pointer's position";
        return false;
    }
    if (!(bus.connectionCapabilities() & QDBusConnection::UnixFileDescriptorPassing)) {
        why = "the session bus cannot pass the portal's PipeWire connection";
        return false;
    }
    if (version) *version = properties.value(QStringLiteral("version")).toUInt();
    return true;
}

PortalScreenCast::PortalScreenCast(PipeWireFrames& frames, QDBusConnection bus)
    : frames_(frames), bus_(std::move(bus)) {
    // A portal that ends while the user chooses would leave the Response waited for forever.
    auto* watcher =
        new QDBusServiceWatcher(kService, bus_, QDBusServiceWatcher::WatchForUnregistration, this);
    connect(watcher, &QDBusServiceWatcher::serviceUnregistered, this, [this] {
        if (step_ != Step::Streaming) fail("the desktop portal went away");
    });
    answerDue_.setSingleShot(true);
    connect(&answerDue_, &QTimer::timeout, this,
            [this] { fail("the desktop portal did not answer within 30 s"); });
}

std::unique_ptr<PortalScreenCast> PortalScreenCast::start(QDBusConnection bus, quint32 version,
                                                          PipeWireFrames& frames,
                                                          std::string& why) {
    std::unique_ptr<PortalScreenCast> cast(new PortalScreenCast(frames, bus));
    cast->persists_ = version >= kFirstPersistingVersion;
    if (!cast->createSession(why)) return nullptr;
    return cast;
}

bool PortalScreenCast::createSession(std::string& why) {
    step_ = Step::CreateSession;
    // A new path for each session: a late word on an old one is told apart.
    const QVariantMap options{
        {QStringLiteral("session_handle_token"), QStringLiteral("kolorica_%1").arg(nextToken())}};
    return request(QStringLiteral("CreateSession"), {}, options, why);
}

PortalScreenCast::~PortalScreenCast() {
    frames_.setEndListener({});
    stopListening();
    if (session_.isEmpty()) return;
    // Not waited for: the portal also ends the session when this connection goes.
    bus_.asyncCall(QDBusMessage::createMethodCall(kService, session_, kSessionInterface,
                                                  QStringLiteral("Close")));
}

bool PortalScreenCast::request(const QString& method, QVariantList arguments, QVariantMap options,
                               std::string& why) {
    // The portal names the Request after this connection's unique name and the token:
    // listening there before calling leaves no gap in which its Response could be missed.
    const QString token = QStringLiteral("kolorica%1").arg(nextToken());
    QString sender = bus_.baseService().mid(1);
    sender.replace(QLatin1Char('.'), QLatin1Char('_'));
    stopListening();
    requestPath_ = kPath + QStringLiteral("/request/") + sender + QLatin1Char('/') + token;
    if (!bus_.connect(kService, requestPath_, kRequestInterface, QStringLiteral("Response"), this,
                      SLOT(responded(QDBusMessage))))
        return why = "cannot listen to the desktop portal", false;

    options.insert(QStringLiteral("handle_token"), token);
    arguments.append(options);
    QDBusMessage message = QDBusMessage::createMethodCall(kService, kPath, kInterface, method);
    message.setArguments(arguments);
    auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(message, kCallTimeoutMs), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this, path = requestPath_](QDBusPendingCallWatcher* w) { called(w, path); });
    if (step_ == Step::CreateSession || step_ == Step::SelectSources)
        answerDue_.start(kAnswerTimeoutMs);
    return true;
}

void PortalScreenCast::stopListening() {
    answerDue_.stop();
    if (requestPath_.isEmpty()) return;
    bus_.disconnect(kService, requestPath_, kRequestInterface, QStringLiteral("Response"), this,
                    SLOT(responded(QDBusMessage)));
    requestPath_.clear();
}

void PortalScreenCast::called(QDBusPendingCallWatcher* watcher, const QString& path) {
    watcher->deleteLater();
    // A reply may come after its request's Response, once the next request is under way:
    // it is then no longer of interest, and must not move the listener off the next one.
    if (path != requestPath_ || step_ == Step::Failed) return;
    const QDBusPendingReply<QDBusObjectPath> reply = *watcher;
    if (reply.isError())
        return fail(withReason("the portal refused the request", reply.error().message()));
    // A portal older than the path rule names its Request otherwise; listen there instead.
    const QString named = reply.value().path();
    if (named == requestPath_) return;
    bus_.disconnect(kService, requestPath_, kRequestInterface, QStringLiteral("Response"), this,
                    SLOT(responded(QDBusMessage)));
    requestPath_ = named;
    bus_.connect(kService, requestPath_, kRequestInterface, QStringLiteral("Response"), this,
                 SLOT(responded(QDBusMessage)));
}

void PortalScreenCast::responded(const QDBusMessage& message) {
    stopListening();
    // Of any other type the signal would not reach a slot that names its arguments, and the
    // exchange would wait for ever.
    if (message.signature() != QLatin1String("ua{sv}"))
        return fail("the portal's response is not of type ua{sv} but " + text(message.signature()));
    const uint response = message.arguments().at(0).toUInt();
    const QVariantMap results = qdbus_cast<QVariantMap>(message.arguments().at(1));
    if (response == kResponseCancelled) return fail("the screen share was cancelled");
    if (response != 0)
        return fail("the portal ended the request (response " + std::to_string(response) + ")");
    switch (step_) {
        case Step::CreateSession:
            session_ = sessionOf(results);
            if (session_.isEmpty()) return fail("the portal's new session has no name");
            bus_.connect(kService, session_, kSessionInterface, QStringLiteral("Closed"), this,
                         SLOT(sessionClosed(QDBusMessage)));
            return selectSources();
        case Step::SelectSources:
            return startCast();
        case Step::Start:
            return started(results);
        case Step::Streaming:
        case Step::Failed:
            return;
    }
}

void PortalScreenCast::selectSources() {
    step_ = Step::SelectSources;
    QVariantMap options{{QStringLiteral("types"), QVariant::fromValue(kMonitors)},
                        {QStringLiteral("multiple"), true},
                        {QStringLiteral("cursor_mode"), QVariant::fromValue(kCursorAsMetadata)}};
    if (persists_) {
        options.insert(QStringLiteral("persist_mode"), QVariant::fromValue(kPersistUntilRevoked));
        std::string why;
        const std::optional<std::string> token = posix::readStateText(kRestoreTokenFile, why);
        if (!why.empty()) tellTokenTrouble("is not used", why);
        if (token) options.insert(QStringLiteral("restore_token"), QString::fromStdString(*token));
    }
    std::string why;
    if (!request(QStringLiteral("SelectSources"), {QVariant::fromValue(QDBusObjectPath(session_))},
                 options, why))
        fail(why);
}

void PortalScreenCast::startCast() {
    step_ = Step::Start;
    std::string why;
    // No parent window: the program's window is not shown yet.
    if (!request(QStringLiteral("Start"),
                 {QVariant::fromValue(QDBusObjectPath(session_)), QString()}, {}, why))
        fail(why);
}

void PortalScreenCast::started(const QVariantMap& results) {
    const std::optional<std::vector<Stream>> streams = streamsOf(results);
    if (!streams || streams->empty()) return fail("the portal's screencast has no streams");

    QDBusMessage open = QDBusMessage::createMethodCall(kService, kPath, kInterface,
                                                       QStringLiteral("OpenPipeWireRemote"));
    open.setArguments({QVariant::fromValue(QDBusObjectPath(session_)), QVariantMap()});
    const QDBusMessage reply = bus_.call(open, QDBus::Block, kCallTimeoutMs);
    if (reply.type() != QDBusMessage::ReplyMessage)
        return fail(withReason("the portal gave no PipeWire connection", reply.errorMessage()));
    if (reply.signature() != QLatin1String("h"))
        return fail("the portal gave no PipeWire connection: a reply of type " +
                    text(reply.signature()));
    const auto descriptor = qdbus_cast<QDBusUnixFileDescriptor>(reply.arguments().at(0));
    // The message closes its own copy.
    const int fd =
        descriptor.isValid() ? ::fcntl(descriptor.fileDescriptor(), F_DUPFD_CLOEXEC, 3) : -1;
    std::string why;
    // The listener for the new connection is in place before it connects, so an end that
    // comes at once is told for it, not for the one before.
    const quint64 connection = ++connections_;
    frames_.setEndListener([this, connection] {
        // From PipeWire's thread; a call still queued when this object goes is dropped.
        QMetaObject::invokeMethod(
            this, [this, connection] { streamsEnded(connection); }, Qt::QueuedConnection);
    });
    if (!frames_.connectRemote(fd, why)) return fail(why);
    // Kept only for a screencast that could be read: one that fails keeps nothing.
    keepRestoreToken(results);
    step_ = Step::Streaming;
    restarting_ = false;
    for (const Stream& stream : *streams)
        if (!frames_.addStream(stream.node, stream.origin, why))
            std::fprintf(stderr, "kolorica: %s\n", why.c_str());
}

void PortalScreenCast::keepRestoreToken(const QVariantMap& results) {
    const QVariant token = results.value(QStringLiteral("restore_token"));
    std::string why;
    if (token.metaType() == QMetaType::fromType<QString>()) {
        if (!posix::writeStateText(kRestoreTokenFile, text(token.toString()), why)) {
            tellTokenTrouble("is not kept", why);
            // An old token would be offered again next time: the portal has replaced it.
            posix::removeStateText(kRestoreTokenFile, why);
        }
    } else if (persists_ && !posix::removeStateText(kRestoreTokenFile, why)) {
        // None given: an old token is of no more use.
        tellTokenTrouble("is not removed", why);
    }
}

void PortalScreenCast::tellTokenTrouble(const char* what, const std::string& why) {
    // One line a run: a place refused on reading is mostly refused on writing too.
    if (tokenTroubleTold_) return;
    tokenTroubleTold_ = true;
    std::fprintf(stderr, "kolorica: the screencast's restore token %s: %s\n", what, why.c_str());
}

void PortalScreenCast::sessionClosed(const QDBusMessage& message) {
    if (message.path() == session_) ended(false);  // not one this program has left already
}

void PortalScreenCast::streamsEnded(quint64 connection) {
    if (connection == connections_ && step_ == Step::Streaming) ended(true);
}

void PortalScreenCast::ended(bool stillOpen) {
    const bool streamed = step_ == Step::Streaming;
    stopListening();
    if (!session_.isEmpty()) {
        bus_.disconnect(kService, session_, kSessionInterface, QStringLiteral("Closed"), this,
                        SLOT(sessionClosed(QDBusMessage)));
        if (stillOpen)
            bus_.asyncCall(QDBusMessage::createMethodCall(kService, session_, kSessionInterface,
                                                          QStringLiteral("Close")));
    }
    session_.clear();
    frames_.disconnect();
    // A session that ends before it has streamed is not tried again: the next would most
    // likely end the same way.
    if (!streamed) return fail("the portal closed the session");
    restarting_ = true;
    std::string why;
    if (!createSession(why)) fail(why);
}

void PortalScreenCast::fail(const std::string& why) {
    if (step_ == Step::Failed) return;
    step_ = Step::Failed;
    stopListening();
    if (restarting_)
        std::fprintf(stderr,
                     "kolorica: the desktop portal's screencast ended and did not start "
                     "again: %s\n",
                     why.c_str());
    else
        std::fprintf(stderr, "kolorica: no screencast from the desktop portal: %s\n", why.c_str());
}

}  // namespace platform::wayland
