#pragma once
// The input watch on X11: XInput 2 raw events selected on the root window, read through
// Qt's own xcb connection by one native event filter, so they arrive on the UI thread in
// the connection's order (a raw press comes before the core press on our own window), also
// inside modal loops and while any client holds a grab.
//
// While the picker holds movements, the server is asked to leave raw motions out: they
// are then neither sent, read nor queued, so a fast mouse or a flood of scripted motions
// costs one wake-up per pass rather than one per movement. The end of such a stream is told
// by the server's idle-time counter (the SYNC extension's IDLETIME): an alarm on it reports
// the input pausing.
//
// The same filter folds the motion, enter and leave events of the program's own windows
// (PointerFold), which Qt has selected itself and the hold does not cover.

#include <xcb/sync.h>
#include <xcb/xcb.h>

#include <QAbstractNativeEventFilter>

#include "platform/platform.h"
#include "platform/x11/x11_pointer_fold.h"

namespace platform::x11 {

class X11InputWatch final : public InputWatch,
                            public MotionHold,
                            public PauseReports,
                            public QAbstractNativeEventFilter {
public:
    X11InputWatch(xcb_connection_t* connection, xcb_window_t root);
    ~X11InputWatch() override;

    std::uintptr_t install(Handler handler) override;
    void remove(std::uintptr_t handle) override;
    MotionHold* motionHold() override { return this; }
    // Also where the server has no idle-time counter: the alarm is made at install, and
    // without it no pause is reported.
    PauseReports* pauseReports() override { return this; }
    void holdMovements() override;
    void resumeMovements() override;
    void reportPauseAfter(int ms) override;

    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;

private:
    bool selectOnRoot(std::uint32_t mask);
    void selectOnRootLater(std::uint32_t mask);
    void stop();
    void createPauseAlarm();
    void changePauseAlarm(int ms, bool report);
    bool handlePauseAlarm(const xcb_generic_event_t& event);

    xcb_connection_t* connection_;
    xcb_window_t root_;
    std::uint8_t xinputOpcode_ = 0;
    std::uint32_t previousMask_ = 0;  // what the connection had selected on the root before
    Handler handler_;
    std::uintptr_t current_ = 0;
    std::uintptr_t lastHandle_ = 0;
    bool holding_ = false;  // the server leaves raw motions out
    // Movements were resumed, and no event made after the resuming request has come yet.
    bool gapOpen_ = false;
    std::uint32_t lastSelect_ = 0;  // sequence number of the last selection request

    xcb_sync_alarm_t pauseAlarm_ = 0;  // 0: the server has no idle-time counter
    std::uint8_t alarmNotify_ = 0;     // the response type of the alarm's events
    bool pauseAsked_ = false;          // a report of the input pausing is due
    std::uint32_t lastAlarmChange_ = 0;

    PointerFold fold_;  // Qt's own pointer events on our windows
};

}  // namespace platform::x11
