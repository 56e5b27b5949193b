#include "platform/wayland/wayland_watch.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <cstdio>

namespace platform::wayland {

void InstanceCommands::Capture() { watch_.deliver(InputKind::LeftPress); }
void InstanceCommands::Resume() { watch_.deliver(InputKind::RightPress); }

WaylandWatch::WaylandWatch(std::unique_ptr<InputWatch> ownWindows)
    : ownWindows_(std::move(ownWindows)), commands_(*this) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) return;
    if (!bus.registerObject(QString::fromLatin1(kInstancePath), &commands_,
                            QDBusConnection::ExportScriptableSlots)) {
        std::fprintf(stderr, "kolorica: cannot offer --capture / --resume on the session bus\n");
        return;
    }
    // Only one instance answers; a second one runs without.
    const auto reply = bus.interface()->registerService(
        QString::fromLatin1(kInstanceService), QDBusConnectionInterface::DontQueueService,
        QDBusConnectionInterface::DontAllowReplacement);
    if (!reply.isValid() || reply.value() != QDBusConnectionInterface::ServiceRegistered) {
        bus.unregisterObject(QString::fromLatin1(kInstancePath));
        std::fprintf(stderr, "kolorica: another instance already answers --capture and --resume\n");
        return;
    }
    registered_ = true;
}

WaylandWatch::~WaylandWatch() {
    if (!registered_) return;
    QDBusConnection bus = QDBusConnection::sessionBus();
    bus.unregisterObject(QString::fromLatin1(kInstancePath));
    bus.interface()->unregisterService(QString::fromLatin1(kInstanceService));
}

std::uintptr_t WaylandWatch::install(Handler handler) {
    if (ownWindows_)
        ownHandle_ = ownWindows_->install([this](InputKind kind) {
            notePress(kind);
            if (handler_) handler_(kind);
        });
    handler_ = std::move(handler);
    current_ = ++lastHandle_;
    return current_;
}

void WaylandWatch::remove(std::uintptr_t handle) {
    if (handle == 0 || handle != current_) return;
    if (ownWindows_) ownWindows_->remove(ownHandle_);
    ownHandle_ = 0;
    handler_ = nullptr;
    current_ = 0;
}

void WaylandWatch::holdMovements() {
    if (ownWindows_) ownWindows_->holdMovements();
}

void WaylandWatch::resumeMovements() {
    if (ownWindows_) ownWindows_->resumeMovements();
}

std::function<void()> WaylandWatch::movementListener() {
    return [this] {
        if (movementQueued_.exchange(true)) return;
        QMetaObject::invokeMethod(
            &receiver_,
            [this] {
                movementQueued_ = false;
                deliver(InputKind::PointerMoved);
            },
            Qt::QueuedConnection);
    };
}

void WaylandWatch::setCaptureListener(CaptureListener listener) { captured_ = std::move(listener); }

void WaylandWatch::notePress(InputKind kind) {
    // A left press captures the colour, a right one follows the pointer again.
    if (!captured_) return;
    if (kind == InputKind::LeftPress) captured_(true);
    if (kind == InputKind::RightPress) captured_(false);
}

void WaylandWatch::deliver(InputKind kind) {
    notePress(kind);
    if (handler_) handler_(kind);
}

}  // namespace platform::wayland
