#include "platform/instance_command.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <cstdio>

#include "platform/wayland/wayland_watch.h"

namespace platform {

namespace {
// A busy desktop still answers within this; a hung instance does not hold the key's command.
constexpr int kAnswerTimeoutMs = 5000;
}  // namespace

int sendToRunningInstance(InstanceCommand command) {
    const bool capture = command == InstanceCommand::Capture;
    const char* const option = capture ? "--capture" : "--resume";
    const char* const method = capture ? "Capture" : "Resume";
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
    if (!bus.interface()->isServiceRegistered(QString::fromLatin1(wayland::kInstanceService))) {
        std::fprintf(stderr,
                     "kolorica: %s: no running Колорица in a Wayland session answers on the "
                     "session bus\n",
                     option);
        return 1;
    }
    const QDBusMessage reply =
        bus.call(QDBusMessage::createMethodCall(QString::fromLatin1(wayland::kInstanceService),
                                                QString::fromLatin1(wayland::kInstancePath),
                                                QString::fromLatin1(wayland::kInstanceInterface),
                                                QString::fromLatin1(method)),
                 QDBus::Block, kAnswerTimeoutMs);
    if (reply.type() == QDBusMessage::ReplyMessage) return 0;
    std::fprintf(stderr, "kolorica: %s: the running program did not answer: %s\n", option,
                 reply.errorMessage().toLocal8Bit().constData());
    return 1;
}

}  // namespace platform
