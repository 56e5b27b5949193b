#include "core/pass_pacing.h"

namespace core {

int PassPacing::movementAfterPass(long long sinceLastPassMs) {
    if (sinceLastPassMs >= kPassIntervalMs) {
        pauseMs_ = kFirstPauseMs;
    } else if (lastEarly_ && pauseMs_ > 0) {
        pauseMs_ *= 4;
        if (pauseMs_ >= kPassIntervalMs) pauseMs_ = 0;
    }
    lastEarly_ = false;
    return pauseMs_;
}

}  // namespace core
