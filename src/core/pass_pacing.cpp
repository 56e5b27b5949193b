/*
 * Derives from the longest of eight stored gaps the pause after which a due pass may run early.
 * passRan records how a pass came about, movementAfterPass then opens a new slot, and crowded
 * rewrites that same slot, so the calls must come in that order.
 */
#include "core/pass_pacing.h"

#include <algorithm>

namespace core {

namespace {
constexpr long long kFrameUs = kPassIntervalMs * 1000LL;
}  // namespace

int PassPacing::movementAfterPass(long long sinceLastPassUs, long long waitedUs) {
    if (sinceLastPassUs >= kFrameUs) {
        gapsUs_.fill(0);
        falsePauseUs_ = 0;
        lastEarly_ = false;
        pauseMs_ = kFirstPauseMs;
        return pauseMs_;
    }
    // After an early pass the input had already been quiet for the pause before it.
    falsePauseUs_ = lastEarly_ ? pauseMs_ * 1000LL : 0;
    lastEarly_ = false;
    last_ = (last_ + 1) % gapsUs_.size();
    gapsUs_[last_] = falsePauseUs_ + waitedUs;
    return pauseFromGaps();
}

int PassPacing::crowded() {
    gapsUs_[last_] = falsePauseUs_;
    return pauseFromGaps();
}

int PassPacing::pauseFromGaps() {
    const long long longestUs = *std::max_element(gapsUs_.begin(), gapsUs_.end());
    const long long pauseUs = std::max(kFirstPauseMs * 1000LL, 2 * longestUs);
    // Rounded up to whole ms: a longest gap of 4000 us gives 8, while 16500 us doubles to the full
    // frame and gives 0.
    pauseMs_ = pauseUs >= kFrameUs ? 0 : int((pauseUs + 999) / 1000);
    return pauseMs_;
}

}  // namespace core
