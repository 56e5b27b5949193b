#pragma once
// Where the pointer is likely to be at the next pass, from where the last two passes found
// it. A pass that knows this can ask for the pointer and the pixels round it at once.

#include <cstdint>
#include <optional>

namespace core {

struct PointerGuess {
    int x = 0;
    int y = 0;
    int margin = 0;  // how far off, in pixels along each axis, the guess may be
    friend bool operator==(const PointerGuess&, const PointerGuess&) = default;
};

// The margin of a guess made without a step to go on with, and its bound once a step adds
// to it.
inline constexpr int kGuessMargin = 4;
inline constexpr int kMaxGuessMargin = 24;
// Positions further apart in time than this, or this old, say nothing about the next step.
inline constexpr std::int64_t kStepWindowUs = 100'000;
// A step longer than this between two passes is a jump (a warp, a tablet, a touch), not a
// movement to go on with.
inline constexpr int kMaxStep = 200;

class PointerTrack {
public:
    // The pointer was at (x, y) at time us (microseconds of a steady clock).
    void add(int x, int y, std::int64_t us);
    void clear();
    // The likely position at time us: the last one moved on by the last step (passes under
    // a steady stream come at a steady rate), with a margin that grows with the step;
    // nothing when no position is known.
    std::optional<PointerGuess> guess(std::int64_t us) const;

private:
    struct Fix {
        int x;
        int y;
        std::int64_t us;
    };
    std::optional<Fix> last_;
    std::optional<Fix> previous_;
};

}  // namespace core
