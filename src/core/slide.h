#pragma once
// The settings panel's slide: one timer tick widens or narrows the window's outer width,
// and the panel's visibility flips only at the last tick.

namespace core {

inline constexpr int kSlideStep = 10;    // pixels per tick
inline constexpr int kOpenWidth = 738;   // opening widens while the outer width is below this
inline constexpr int kCloseWidth = 573;  // closing narrows while the outer width is above this

struct SlideStep {
    int outerWidth;
    bool panelVisible;
    bool timerEnabled;
    friend bool operator==(const SlideStep&, const SlideStep&) = default;
};

// One tick from the current outer width. A shown panel means closing: narrow by a step
// while above kCloseWidth, else hide the panel and stop. A hidden panel means opening:
// widen by a step while below kOpenWidth, else show the panel and stop.
SlideStep slideTick(int outerWidth, bool panelVisible);

}  // namespace core
