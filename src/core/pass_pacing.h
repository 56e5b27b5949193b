#pragma once
// When the pass of folded movements runs. Movements are folded into at most one pass per
// frame, and while a pass is due the watch leaves movements out, so the end of a stream is
// told by the input pausing. The pause that counts starts short, so the final place of a
// fast burst shows at once. A pause that proves false (the pointer moves again within a
// frame of the pass it brought forward) makes the next wait four times as long, and beyond
// a frame there is no early pass: a steady mouse, whose reports come every 1 to 8 ms, adds
// at most two passes to its stream. A rest of a frame starts over.

namespace core {

inline constexpr int kPassIntervalMs = 33;  // one frame: at most one pass per frame
inline constexpr int kFirstPauseMs = 2;

class PassPacing {
public:
    // The first movement after a pass, sinceLastPassMs after it. Returns how long the input
    // must pause before the due pass runs early; 0: it runs at its frame.
    int movementAfterPass(long long sinceLastPassMs);
    // A pass ran; early: a pause brought it forward.
    void passRan(bool early) { lastEarly_ = early; }

private:
    int pauseMs_ = kFirstPauseMs;
    bool lastEarly_ = false;
};

}  // namespace core
