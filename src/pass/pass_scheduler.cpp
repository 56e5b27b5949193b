#include "pass/pass_scheduler.h"

#include <QAbstractEventDispatcher>
#include <algorithm>

namespace pass {

PassScheduler::PassScheduler(platform::InputWatch& watch, std::function<void()> runPass)
    : runPass_(std::move(runPass)),
      hold_(watch.motionHold()),
      pauses_(hold_ ? watch.pauseReports() : nullptr) {
    frame_.setSingleShot(true);
    frame_.setTimerType(Qt::PreciseTimer);
    connect(&frame_, &QTimer::timeout, this, &PassScheduler::completeDuePass);
    sinceLastPass_.start();
    if (!pauses_) return;
    idleSince_.start();
    // How long the program then waits for the next movement tells the gaps of a stream.
    connect(QAbstractEventDispatcher::instance(), &QAbstractEventDispatcher::aboutToBlock, this,
            [this] {
                if (!awaitingIdle_) return;
                awaitingIdle_ = false;
                idleSince_.restart();
            });
}

void PassScheduler::movement() {
    if (due_) {
        // Movements crowding in before the loop went idle: the stream has no gaps of its own.
        if (pauses_ && awaitingIdle_ && !crowded_) {
            crowded_ = true;
            askForPause(pacing_.crowded());
        }
        return;
    }
    due_ = true;
    int pauseMs = 0;
    if (pauses_) {
        crowded_ = false;
        const qint64 waitedUs = awaitingIdle_ ? 0 : idleSince_.nsecsElapsed() / 1000;
        awaitingIdle_ = true;
        pauseMs = pacing_.movementAfterPass(sinceLastPass_.nsecsElapsed() / 1000, waitedUs);
    }
    if (hold_) hold_->holdMovements();
    const qint64 wait = core::kPassIntervalMs - sinceLastPass_.elapsed();
    frame_.start(int(std::clamp<qint64>(wait, 0, core::kPassIntervalMs)));
    pauseMs_ = 0;
    if (pauses_) askForPause(pauseMs);
}

void PassScheduler::askForPause(int ms) {
    // Not when the pass runs at once, nor for a pause longer than one asked for already.
    if (ms <= 0 || frame_.remainingTime() <= 0) return;
    if (pauseMs_ > 0 && pauseMs_ <= ms) return;
    pauseMs_ = ms;
    pauses_->reportPauseAfter(ms);
}

void PassScheduler::inputPaused() {
    // The stream of movements has stopped: its pass need not wait for the frame.
    runDuePass(true);
}

void PassScheduler::completeDuePass() { runDuePass(false); }

void PassScheduler::cancel() {
    frame_.stop();
    due_ = false;
}

void PassScheduler::runDuePass(bool early) {
    if (!due_) return;
    due_ = false;
    frame_.stop();
    if (hold_) hold_->resumeMovements();  // before the pass reads the pointer
    if (pauses_) {
        pacing_.passRan(early);
        awaitingIdle_ = true;
    }
    sinceLastPass_.restart();
    runPass_();
}

}  // namespace pass
