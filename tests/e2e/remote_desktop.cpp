/*
 * Reads the monitor layout from Mutter over the session bus and injects pointer input through its
 * remote desktop interface. The constructor opens a remote desktop session, ties a screencast
 * session to it, records a stream for each monitor and only then starts the session. move() picks
 * the monitor that holds a screen point and sends the position relative to that monitor's stream,
 * while click() presses and releases at the pointer's current place. Each bus call blocks until
 * its reply or a timeout.
 */
#include "e2e/remote_desktop.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QVariantMap>

namespace e2e {
namespace {

// Ends in a dot because it is completed to both service and interface names, such as
// org.gnome.Mutter.ScreenCast.
const QString kMutter = QStringLiteral("org.gnome.Mutter.");
constexpr int kTimeoutMs = 20000;

// Never throws for a failed call: an error or a timeout comes back as a message of another type,
// which the caller must test or hand to checked().
QDBusMessage call(const QString& service, const QString& path, const QString& interface,
                  const QString& method, const QVariantList& args = {}) {
    QDBusMessage m = QDBusMessage::createMethodCall(service, path, interface, method);
    m.setArguments(args);
    return QDBusConnection::sessionBus().call(m, QDBus::Block, kTimeoutMs);
}

// Goes between a call and the reading of its arguments, since an error reply does not carry the
// expected values; what names the failed step in the exception.
QDBusMessage checked(const QDBusMessage& reply, const char* what) {
    if (reply.type() != QDBusMessage::ReplyMessage)
        throw Error(std::string(what) + ": " + reply.errorMessage().toStdString());
    return reply;
}

}  // namespace

// Joins two lists of the same reply: the physical monitors give the size of the current mode, the
// logical ones the position, and the connector name links them.
std::vector<MutterMonitor> mutterMonitors() {
    const QString dc = kMutter + "DisplayConfig";
    std::vector<MutterMonitor> monitors;
    const QDBusMessage state = checked(
        call(dc, "/org/gnome/Mutter/DisplayConfig", dc, "GetCurrentState"), "GetCurrentState");
    struct Mode {
        QString connector;
        int width = 0, height = 0;
    };
    std::vector<Mode> modes;
    // A QDBusArgument is read like a stream, so each field has to be extracted in order and with
    // its exact type, even the ones not used here.
    const QDBusArgument physical = state.arguments().at(1).value<QDBusArgument>();
    physical.beginArray();
    while (!physical.atEnd()) {
        Mode mode;
        QString vendor, product, serial;
        physical.beginStructure();
        physical.beginStructure();
        physical >> mode.connector >> vendor >> product >> serial;
        physical.endStructure();
        physical.beginArray();
        while (!physical.atEnd()) {
            QString modeId;
            int w = 0, h = 0;
            double rate = 0, preferredScale = 0;
            QList<double> scales;
            QVariantMap properties;
            physical.beginStructure();
            physical >> modeId >> w >> h >> rate >> preferredScale >> scales >> properties;
            physical.endStructure();
            // A mode without the property yields false; a monitor with no current mode keeps 0 x
            // 0.
            if (properties.value("is-current").toBool()) mode.width = w, mode.height = h;
        }
        physical.endArray();
        QVariantMap properties;
        physical >> properties;
        physical.endStructure();
        modes.push_back(mode);
    }
    physical.endArray();
    const QDBusArgument logical = state.arguments().at(2).value<QDBusArgument>();
    logical.beginArray();
    while (!logical.atEnd()) {
        MutterMonitor monitor;
        double scale = 1;
        uint transform = 0;
        bool primary = false;
        QString connector;
        logical.beginStructure();
        logical >> monitor.x >> monitor.y >> scale >> transform >> primary;
        logical.beginArray();
        while (!logical.atEnd()) {
            QString c, vendor, product, serial;
            logical.beginStructure();
            logical >> c >> vendor >> product >> serial;
            logical.endStructure();
            // Mirrored outputs share one logical monitor; the first connector stands for all of
            // them.
            if (connector.isEmpty()) connector = c;
        }
        logical.endArray();
        QVariantMap properties;
        logical >> properties;
        logical.endStructure();
        monitor.connector = connector;
        for (const Mode& m : modes)
            if (m.connector == connector) monitor.width = m.width, monitor.height = m.height;
        monitors.push_back(monitor);
    }
    logical.endArray();
    return monitors;
}

RemoteDesktopInput::RemoteDesktopInput() {
    const QString rd = kMutter + "RemoteDesktop", sc = kMutter + "ScreenCast";
    session_ = checked(call(rd, "/org/gnome/Mutter/RemoteDesktop", rd, "CreateSession"),
                       "RemoteDesktop.CreateSession")
                   .arguments()
                   .at(0)
                   .value<QDBusObjectPath>()
                   .path();
    const QDBusMessage id = checked(call(rd, session_, "org.freedesktop.DBus.Properties", "Get",
                                         {rd + ".Session", "SessionId"}),
                                    "RemoteDesktop SessionId");
    // Properties.Get wraps its result in a variant, which has to be unwrapped before the string
    // can be read.
    const QString sessionId = id.arguments().at(0).value<QDBusVariant>().variant().toString();
    // Passing the session id ties the screencast to the remote desktop session, so that its
    // streams can serve as targets for pointer positions.
    screenCast_ = checked(call(sc, "/org/gnome/Mutter/ScreenCast", sc, "CreateSession",
                               {QVariantMap{{"remote-desktop-session-id", sessionId}}}),
                          "ScreenCast.CreateSession")
                      .arguments()
                      .at(0)
                      .value<QDBusObjectPath>()
                      .path();

    for (const MutterMonitor& m : mutterMonitors()) {
        // The stream path starts empty and is filled from the RecordMonitor reply; move() needs it
        // to say which monitor a position refers to.
        Monitor monitor{m.x, m.y, m.width, m.height, {}};
        monitor.stream = checked(call(sc, screenCast_, sc + ".Session", "RecordMonitor",
                                      {m.connector, QVariantMap()}),
                                 "RecordMonitor")
                             .arguments()
                             .at(0)
                             .value<QDBusObjectPath>()
                             .path();
        monitors_.push_back(monitor);
    }
    // Comes after the loop, when every monitor has its stream. Only the remote desktop session is
    // started here; the screencast is bound to it.
    checked(call(rd, session_, rd + ".Session", "Start"), "RemoteDesktop Start");
}

RemoteDesktopInput::~RemoteDesktopInput() {
    // The reply is ignored, as a destructor has no way to report a failure; the call can still
    // block for up to kTimeoutMs.
    call(kMutter + "RemoteDesktop", session_, kMutter + "RemoteDesktop.Session", "Stop");
}

Result RemoteDesktopInput::move(int x, int y) {
    for (const Monitor& m : monitors_) {
        // Right and bottom edges are exclusive, so neighbours do not overlap: with two monitors
        // 1280 wide side by side, x = 1280 belongs to the second and is sent as 0.
        if (x < m.x || y < m.y || x >= m.x + m.width || y >= m.y + m.height) continue;
        // D-Bus arguments are typed, so the offsets are converted to double; plain ints would give
        // the call a different signature.
        const QDBusMessage reply =
            call(kMutter + "RemoteDesktop", session_, kMutter + "RemoteDesktop.Session",
                 "NotifyPointerMotionAbsolute", {m.stream, double(x - m.x), double(y - m.y)});
        if (reply.type() != QDBusMessage::ReplyMessage)
            return Result::failure("NotifyPointerMotionAbsolute: " +
                                   reply.errorMessage().toStdString());
        return Result::success();
    }
    // Reached for negative points, gaps between monitors and anything beyond the last one; nothing
    // has been sent then.
    return Result::failure("no monitor holds " + std::to_string(x) + "," + std::to_string(y));
}

}  // namespace e2e

namespace e2e {

Result RemoteDesktopInput::click(bool left) {
    // Linux input button codes.
    constexpr int kLeft = 0x110, kRight = 0x111;
    // Press first, then release, each after the previous reply has arrived. If the press is
    // refused, no release is sent.
    for (const bool down : {true, false}) {
        const QDBusMessage reply =
            call(kMutter + "RemoteDesktop", session_, kMutter + "RemoteDesktop.Session",
                 "NotifyPointerButton", {left ? kLeft : kRight, down});
        if (reply.type() != QDBusMessage::ReplyMessage)
            return Result::failure("NotifyPointerButton: " + reply.errorMessage().toStdString());
    }
    return Result::success();
}

}  // namespace e2e
