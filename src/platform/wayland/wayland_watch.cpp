/*
 * Merges the screencast's pointer movements with the events of the program's own windows into one
 * handler, passing movements from any thread through a queued call.
 */
#include "platform/wayland/wayland_watch.h"

namespace platform::wayland {

WaylandWatch::WaylandWatch(std::unique_ptr<InputWatch> ownWindows)
    : ownWindows_(std::move(ownWindows)) {}

WaylandWatch::~WaylandWatch() = default;

std::uintptr_t WaylandWatch::install(Handler handler) {
    if (ownWindows_) ownHandle_ = ownWindows_->install(handler);
    handler_ = std::move(handler);
    current_ = ++lastHandle_;
    return current_;
}

void WaylandWatch::remove(std::uintptr_t handle) {
    // Handles count up from 1, so after a second install a late remove(1) does nothing.
    if (handle == 0 || handle != current_) return;
    if (ownWindows_) ownWindows_->remove(ownHandle_);
    ownHandle_ = 0;
    handler_ = nullptr;
    current_ = 0;
}

MotionHold* WaylandWatch::motionHold() { return ownWindows_ ? ownWindows_->motionHold() : nullptr; }

std::function<void()> WaylandWatch::movementListener() {
    return [this] {
        if (movementQueued_.exchange(true)) return;
        QMetaObject::invokeMethod(
            &receiver_,
            [this] {
                // Cleared before delivery, so a movement during the handler queues another call.
                movementQueued_ = false;
                deliver(InputKind::PointerMoved);
            },
            Qt::QueuedConnection);
    };
}

void WaylandWatch::deliver(InputKind kind) {
    // A queued movement may arrive after remove.
    if (handler_) handler_(kind);
}

}  // namespace platform::wayland
