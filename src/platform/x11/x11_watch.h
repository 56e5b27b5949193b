#pragma once
// The input watch on X11: XInput 2 raw events selected on the root window, read through
// Qt's own xcb connection by one native event filter, so they arrive on the UI thread in
// the connection's order (a raw press comes before the core press on our own window), also
// inside modal loops and while any client holds a grab.
//
// While the picker holds movements, a flood of them (more than a mouse sends in a pass) is
// held back at the server: the raw motions are then neither read nor queued. Slower
// streams are not, since the two select requests of a hold would cost the server more
// than those motions cost the picker.

#include <xcb/xcb.h>

#include <QAbstractNativeEventFilter>

#include "platform/platform.h"

namespace platform::x11 {

class X11InputWatch final : public InputWatch, public QAbstractNativeEventFilter {
public:
    // Movements delivered while they are held before the server is asked to hold the rest:
    // a 1,000 Hz mouse sends about 20 in the 20 ms a pass may wait.
    static constexpr int kMovementsBeforeHold = 32;

    X11InputWatch(xcb_connection_t* connection, xcb_window_t root);
    ~X11InputWatch() override;

    std::uintptr_t install(Handler handler) override;
    void remove(std::uintptr_t handle) override;
    void holdMovements() override;
    void resumeMovements() override;

    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;

private:
    bool selectOnRoot(std::uint32_t mask);
    void selectOnRootLater(std::uint32_t mask);
    void stop();
    void movementWhileHeld();

    xcb_connection_t* connection_;
    xcb_window_t root_;
    std::uint8_t xinputOpcode_ = 0;
    std::uint32_t previousMask_ = 0;  // what the connection had selected on the root before
    Handler handler_;
    std::uintptr_t current_ = 0;
    std::uintptr_t lastHandle_ = 0;
    bool holding_ = false;          // the picker holds movements
    int movementsWhileHolding_ = 0;
    bool heldAtServer_ = false;     // the server leaves raw motions out
};

}  // namespace platform::x11
