/*
 * Extrapolates the pointer in a straight line from its last two positions, and falls back to the
 * last one with the base margin when the step is unusable.
 */
#include "core/pointer_track.h"

#include <algorithm>
#include <cstdlib>

namespace core {

void PointerTrack::add(int x, int y, std::int64_t us) {
    previous_ = last_;
    last_ = Fix{x, y, us};
}

void PointerTrack::clear() {
    last_.reset();
    previous_.reset();
}

std::optional<PointerGuess> PointerTrack::guess(std::int64_t us) const {
    if (!last_) return std::nullopt;
    PointerGuess g{last_->x, last_->y, kGuessMargin};
    if (!previous_) return g;
    const std::int64_t span = last_->us - previous_->us;
    const std::int64_t ahead = us - last_->us;
    if (span < 0 || span > kStepWindowUs || ahead < 0 || ahead > kStepWindowUs) return g;
    const int sx = last_->x - previous_->x;
    const int sy = last_->y - previous_->y;
    const int step = std::max(std::abs(sx), std::abs(sy));
    if (step > kMaxStep) return g;
    // The whole step is added, not scaled by ahead / span. A step of 80 gives a margin of 4 + 10 =
    // 14; from 160 on it stays at 24.
    g.x += sx;
    g.y += sy;
    g.margin = std::min(kGuessMargin + step / 8, kMaxGuessMargin);
    return g;
}

}  // namespace core
