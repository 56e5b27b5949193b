#pragma once
// Folds the pointer's motion, enter and leave events on the program's own windows before Qt
// reads them, so that a flood of motions across the windows costs Qt a few events per round
// trip to the server rather than one per motion and crossing.
//
// The first such event passes to Qt; a marker sent to a window of our own then follows
// every event the server had queued for us by then. Until it returns, motions and entries
// are left out and only the last place is kept; a leave passes while Qt still has the
// pointer in that window, so Qt never keeps a pointer that has gone. When the marker
// returns and the pointer was last in one of our windows, the server is made to tell Qt
// where it is now: a window of ours covering the screen is mapped and unmapped at once, so
// the window under the pointer gets a real leave and entry (both XInput 2 and core, which
// Qt reads as it chooses) at the pointer's place, and those pass. Presses, releases, drags
// and motions that scroll carry their own place and always pass.
//
// For the instant between the two requests the window of ours is on top: a press that the
// server takes in just then goes to no client. It is only mapped after motions were left
// out, that is, in a flood.

#include <xcb/xcb.h>

#include <cstdint>

namespace platform::x11 {

class PointerFold {
public:
    PointerFold() = default;
    PointerFold(const PointerFold&) = delete;
    PointerFold& operator=(const PointerFold&) = delete;
    ~PointerFold();

    // Creates the marker window; false when the server refuses (nothing is folded then).
    bool start(xcb_connection_t* connection, xcb_window_t root, std::uint8_t xinputOpcode);
    void stop();

    // True when the event is to be left out (Qt must not see it).
    bool filter(const xcb_generic_event_t& event);

private:
    enum class Kind : std::uint8_t { Motion, Enter, Leave };
    struct Pointer {
        Kind kind;
        bool core;  // a core event, else XInput 2
        xcb_window_t window;
        std::uint8_t detail;
    };

    bool pointerEvent(const Pointer& pointer, std::uint16_t sequence);
    bool markerReturned();
    void passed(const Pointer& pointer);
    void sendMarker();
    void crossUnderPointer();

    xcb_connection_t* connection_ = nullptr;
    xcb_window_t root_ = 0;
    xcb_window_t markerWindow_ = 0;  // 0: not started
    std::uint8_t xinputOpcode_ = 0;
    bool inFlight_ = false;  // the marker is on its way back
    std::uint16_t markerSequence_ = 0;
    bool folded_ = false;          // events were left out since the marker was sent
    xcb_window_t lastWindow_ = 0;  // where they left the pointer, 0: outside our windows
    // The crossing the server makes for us: events it made while handling these requests.
    std::uint16_t mapSequence_ = 0, unmapSequence_ = 0;
    bool crossing_ = false;
    // The window Qt last saw the pointer enter, 0 after a leave: by core and by XI 2 events.
    xcb_window_t qtWindow_[2] = {0, 0};
};

}  // namespace platform::x11
