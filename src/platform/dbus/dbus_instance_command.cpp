// The commands of later starts on the session bus, on X11 and on Wayland alike: the running
// instance owns the name org.kolorica.Kolorica and offers the methods Capture and Resume.

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QObject>
#include <cstdio>

#include "platform/instance_command.h"

namespace platform {

namespace {

const QString kService = QStringLiteral("org.kolorica.Kolorica");
const QString kPath = QStringLiteral("/org/kolorica/Kolorica");
const QString kInterface = QStringLiteral("org.kolorica.Kolorica");
// A busy desktop still answers within this; a hung instance does not hold the key's command.
constexpr int kAnswerTimeoutMs = 5000;

}  // namespace

// The object on the bus; its slots are the methods.
class InstanceCommandListener::Channel final : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kolorica.Kolorica")
public:
    explicit Channel(std::function<void(InputKind)> deliver) : deliver_(std::move(deliver)) {}
    ~Channel() override {
        if (!registered_) return;
        QDBusConnection bus = QDBusConnection::sessionBus();
        bus.unregisterObject(kPath);
        bus.interface()->unregisterService(kService);
    }

    // Takes the object path and the name; false, after its line where one is due, when it
    // cannot.
    bool take(QDBusConnection& bus) {
        if (!bus.registerObject(kPath, this, QDBusConnection::ExportScriptableSlots)) {
            std::fprintf(stderr,
                         "kolorica: cannot offer --capture / --resume on the session bus\n");
            return false;
        }
        // Only one instance answers; a later one runs without and never takes the name over.
        const auto reply =
            bus.interface()->registerService(kService, QDBusConnectionInterface::DontQueueService,
                                             QDBusConnectionInterface::DontAllowReplacement);
        if (!reply.isValid() || reply.value() != QDBusConnectionInterface::ServiceRegistered) {
            bus.unregisterObject(kPath);
            std::fprintf(stderr,
                         "kolorica: another instance already answers --capture and --resume\n");
            return false;
        }
        registered_ = true;
        return true;
    }

public Q_SLOTS:
    Q_SCRIPTABLE void Capture() { deliver_(InputKind::LeftPress); }
    Q_SCRIPTABLE void Resume() { deliver_(InputKind::RightPress); }

private:
    std::function<void(InputKind)> deliver_;
    bool registered_ = false;
};

InstanceCommandListener::InstanceCommandListener(std::function<void(InputKind)> deliver) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) return;
    auto channel = std::make_unique<Channel>(std::move(deliver));
    if (channel->take(bus)) channel_ = std::move(channel);
}

InstanceCommandListener::~InstanceCommandListener() = default;

int sendToRunningInstance(InstanceCommand command) {
    const bool capture = command == InstanceCommand::Capture;
    const char* const option = capture ? "--capture" : "--resume";
    int argc = 1;
    char name[] = "kolorica";
    char* argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        std::fprintf(stderr, "kolorica: %s: no D-Bus session bus to reach the running program\n",
                     option);
        return 1;
    }
    // Asked first rather than read from a failed call: Qt 6.4's D-Bus thread may still be
    // handling an error reply while the program ends, and then prints lines of its own.
    if (!bus.interface()->isServiceRegistered(kService)) {
        std::fprintf(stderr, "kolorica: %s: no running Колорица answers on the session bus\n",
                     option);
        return 1;
    }
    const QDBusMessage reply =
        bus.call(QDBusMessage::createMethodCall(
                     kService, kPath, kInterface,
                     capture ? QStringLiteral("Capture") : QStringLiteral("Resume")),
                 QDBus::Block, kAnswerTimeoutMs);
    if (reply.type() == QDBusMessage::ReplyMessage) return 0;
    std::fprintf(stderr, "kolorica: %s: the running program did not answer: %s\n", option,
                 reply.errorMessage().toLocal8Bit().constData());
    return 1;
}

}  // namespace platform

#include "dbus_instance_command.moc"
