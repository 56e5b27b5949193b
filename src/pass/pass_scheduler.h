#pragma once
// When the window runs its pass. Movements are folded into at most one pass per frame
// (core::kPassIntervalMs, 30 a second): every pass reads the current pointer and screen, so
// a folded pass gives the same result as the last of the movements it stands for, and
// under a steady stream the readouts and the magnifier repaint 30 times a second. A pass
// costs about the same at any rate, so the CPU that a moving mouse costs follows this rate.
//
// While a pass is due, a watch that can hold movements back (platform::MotionHold) is asked
// to, so the movements of a frame cost it one wake-up. Where the watch also reports the
// input pausing (platform::PauseReports), the end of a stream runs its pass early, as
// core::PassPacing times it from the gaps the scheduler sees. A watch without them gets the
// frame timer alone.

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>
#include <functional>

#include "core/pass_pacing.h"
#include "platform/platform.h"

namespace pass {

class PassScheduler final : public QObject {
public:
    // runPass: the window's pass, called on the UI thread when it is time for it. The
    // watch's capabilities are asked for here, once.
    PassScheduler(platform::InputWatch& watch, std::function<void()> runPass);

    // A pointer movement: its pass runs at the next frame, or at a pause before it.
    void movement();
    // The watch reported the input pausing: the due pass runs now.
    void inputPaused();
    // Runs the due pass now, if one is due, so that an event after the movements takes
    // effect after their pass.
    void completeDuePass();
    // Forgets the due pass without running it.
    void cancel();

private:
    void askForPause(int ms);
    void runDuePass(bool early);

    std::function<void()> runPass_;
    platform::MotionHold* const hold_;
    platform::PauseReports* const pauses_;  // never without hold_
    QTimer frame_;
    QElapsedTimer sinceLastPass_;
    bool due_ = false;

    // The timing of early passes, kept only with pauses_. idleSince_: since the event loop
    // last went idle after a pass or a movement; awaitingIdle_ until it has.
    QElapsedTimer idleSince_;
    bool awaitingIdle_ = false;
    bool crowded_ = false;  // movements of the due pass came crowded together
    int pauseMs_ = 0;       // the pause asked for of the watch, 0 when none
    core::PassPacing pacing_;
};

}  // namespace pass
