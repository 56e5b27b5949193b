#pragma once
// The input watch in a Wayland session. No client sees presses over other clients' windows
// there, so the watch puts together what can be seen:
//  - a movement whenever the screencast reports the pointer somewhere new;
//  - the X11 watch of the program's own connection (through XWayland), for the presses and
//    keys over the program's own windows;
//  - the methods Capture and Resume of org.kolorica.Kolorica on the session bus (called by
//    `kolorica --capture` / `--resume`, which a user binds to keys), delivered as a left
//    and a right press.

#include <QObject>
#include <atomic>
#include <memory>

#include "platform/platform.h"

namespace platform::wayland {

// Names of the running instance on the session bus.
inline constexpr const char* kInstanceService = "org.kolorica.Kolorica";
inline constexpr const char* kInstancePath = "/org/kolorica/Kolorica";
inline constexpr const char* kInstanceInterface = "org.kolorica.Kolorica";

class WaylandWatch;

// The object on the session bus; its slots are the methods.
class InstanceCommands final : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kolorica.Kolorica")
public:
    explicit InstanceCommands(WaylandWatch& watch) : watch_(watch) {}
public Q_SLOTS:
    Q_SCRIPTABLE void Capture();
    Q_SCRIPTABLE void Resume();

private:
    WaylandWatch& watch_;
};

class WaylandWatch final : public InputWatch {
public:
    // ownWindows: the watch of the program's own X11 connection.
    explicit WaylandWatch(std::unique_ptr<InputWatch> ownWindows);
    ~WaylandWatch() override;

    std::uintptr_t install(Handler handler) override;
    void remove(std::uintptr_t handle) override;
    void holdMovements() override;
    void resumeMovements() override;

    // May be called on any thread while the watch lives: a movement reaches the UI thread
    // once, however many come before it is delivered.
    std::function<void()> movementListener();

    // Told on the UI thread of each press that captures the colour (true) or follows the
    // pointer again (false), before the picker handles it.
    using CaptureListener = std::function<void(bool captured)>;
    void setCaptureListener(CaptureListener listener);

private:
    friend class InstanceCommands;
    void deliver(InputKind kind);
    void notePress(InputKind kind);

    std::unique_ptr<InputWatch> ownWindows_;
    std::atomic<bool> movementQueued_{false};
    QObject receiver_;  // on the UI thread; calls queued for it end with it
    InstanceCommands commands_;
    bool registered_ = false;
    Handler handler_;
    CaptureListener captured_;
    std::uintptr_t current_ = 0;
    std::uintptr_t lastHandle_ = 0;
    std::uintptr_t ownHandle_ = 0;
};

}  // namespace platform::wayland
