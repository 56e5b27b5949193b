#pragma once
// When the pass of folded movements runs. Movements are folded into at most one pass per
// frame, and while a pass is due the watch leaves movements out, so the end of a stream is
// told by the input pausing: the due pass runs as soon as the input has been quiet for
// longer than the stream's own gaps between movements, else at its frame.
//
// The gaps are estimated from what the picker sees: how long it waited, idle after a pass,
// for the first movement after it, and after a pass that a pause brought forward, that
// pause too (the pause proved false). Movements that come crowded together, before the
// picker has gone idle again, show no gap of their own, however late they came (a busy X
// server sends them in batches), but a pause that proved false still counts. The pause
// asked for is twice the longest gap of the last eight passes, at least kFirstPauseMs, so the final
// place of a fast burst shows at once while a 250 Hz mouse (4 ms between reports) is not taken for
// stopping; beyond a frame there is no early pass. A rest of a frame starts over.

#include <array>

namespace core {

inline constexpr int kPassIntervalMs = 33;  // one frame: at most one pass per frame
inline constexpr int kFirstPauseMs = 2;

class PassPacing {
public:
    // The first movement after a pass, sinceLastPassUs microseconds after it began, which
    // the picker had waited for, idle, waitedUs. Returns how long (ms) the input must pause
    // before the due pass runs early; 0: it runs at its frame.
    int movementAfterPass(long long sinceLastPassUs, long long waitedUs);
    // A further movement came before the picker went idle after the first one. Returns
    // the pause asked for now.
    int crowded();
    // A pass ran; early: a pause brought it forward.
    void passRan(bool early) { lastEarly_ = early; }

private:
    int pauseFromGaps();

    std::array<long long, 8> gapsUs_{};  // the gaps of the last passes; 0: none yet
    std::size_t last_ = 0;               // where the latest gap is
    long long falsePauseUs_ = 0;         // the pause before the latest gap, if it proved false
    int pauseMs_ = kFirstPauseMs;
    bool lastEarly_ = false;
};

}  // namespace core
