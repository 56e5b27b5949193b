#pragma once
// The input watch in a Wayland session. No client sees presses over other clients' windows
// there, so the watch puts together what can be seen:
//  - a movement whenever the screencast reports the pointer somewhere new;
//  - the X11 watch of the program's own connection (through XWayland), for the presses and
//    keys over the program's own windows.
// Presses elsewhere come as `kolorica --capture` / `--resume` (platform/instance_command.h).

#include <QObject>
#include <atomic>
#include <memory>

#include "platform/platform.h"

namespace platform::wayland {

class WaylandWatch final : public InputWatch {
public:
    // ownWindows: the watch of the program's own X11 connection.
    explicit WaylandWatch(std::unique_ptr<InputWatch> ownWindows);
    ~WaylandWatch() override;

    std::uintptr_t install(Handler handler) override;
    void remove(std::uintptr_t handle) override;
    // The hold of the own windows' watch; the screencast's movements are not held, and
    // no pause is reported.
    MotionHold* motionHold() override;

    // May be called on any thread while the watch lives: a movement reaches the UI thread
    // once, however many come before it is delivered.
    std::function<void()> movementListener();

private:
    void deliver(InputKind kind);

    std::unique_ptr<InputWatch> ownWindows_;
    std::atomic<bool> movementQueued_{false};
    QObject receiver_;  // on the UI thread; calls queued for it end with it
    Handler handler_;
    std::uintptr_t current_ = 0;
    std::uintptr_t lastHandle_ = 0;
    std::uintptr_t ownHandle_ = 0;
};

}  // namespace platform::wayland
