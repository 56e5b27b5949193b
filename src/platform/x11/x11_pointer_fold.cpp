#include "platform/x11/x11_pointer_fold.h"

#include <xcb/xinput.h>

#include "platform/x11/xcb_reply.h"

namespace platform::x11 {

namespace {

constexpr std::uint8_t kSentBit = 0x80;
// Buttons 1 to 5 in a core event's state.
constexpr std::uint16_t kButtonsHeld = 0x1f00;

// Whether an XI2 motion drags (a button is held, its place matters to whatever is dragged)
// or moves anything but the pointer: a wheel's or a touchpad's scrolling, a tablet's
// pressure. Valuators 0 and 1 are the pointer's axes.
bool movesMoreThanPointer(const xcb_input_button_press_event_t& motion) {
    const std::uint32_t* buttons = xcb_input_button_press_button_mask(&motion);
    if (motion.buttons_len > 0 && (buttons[0] & ~0x1u) != 0) return true;
    const std::uint32_t* valuators = buttons + motion.buttons_len;
    for (std::uint16_t i = 0; i < motion.valuators_len; ++i)
        if ((i == 0 ? valuators[i] & ~0x3u : valuators[i]) != 0) return true;
    return false;
}

// A crossing that Qt passes over: into or out of a child of the window.
bool intoChild(std::uint8_t detail) {
    return detail == XCB_NOTIFY_DETAIL_INFERIOR || detail == XCB_NOTIFY_DETAIL_VIRTUAL;
}

}  // namespace

PointerFold::~PointerFold() { stop(); }

bool PointerFold::start(xcb_connection_t* connection, xcb_window_t root,
                        std::uint8_t xinputOpcode) {
    stop();
    connection_ = connection;
    root_ = root;
    xinputOpcode_ = xinputOpcode;
    // Input only, never managed; mapped for no longer than one request. Markers sent to it
    // come back to its creator, this connection, whichever window of Qt's goes away.
    const xcb_window_t window = xcb_generate_id(connection);
    const std::uint32_t overrideRedirect = 1;
    Reply<xcb_generic_error_t> error(xcb_request_check(
        connection, xcb_create_window_checked(connection, 0, window, root, 0, 0, 32767, 32767, 0,
                                              XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT,
                                              XCB_CW_OVERRIDE_REDIRECT, &overrideRedirect)));
    if (error) return false;
    markerWindow_ = window;
    return true;
}

void PointerFold::stop() {
    if (markerWindow_ != 0 && !xcb_connection_has_error(connection_))
        xcb_destroy_window(connection_, markerWindow_);
    markerWindow_ = 0;
    inFlight_ = false;
    folded_ = false;
    crossing_ = false;
    lastWindow_ = 0;
}

bool PointerFold::filter(const xcb_generic_event_t& event) {
    if (markerWindow_ == 0) return false;
    const std::uint8_t type = event.response_type & ~kSentBit;
    if (type == XCB_CLIENT_MESSAGE) {
        const auto& message = reinterpret_cast<const xcb_client_message_event_t&>(event);
        if (message.window != markerWindow_) return false;
        if (inFlight_ && event.sequence == markerSequence_) return markerReturned();
        return true;  // an earlier one's, after a stop
    }
    // A break from the switches below passes an event that carries a place newer than
    // anything left out; Qt takes the pointer from there.
    if (type == XCB_GE_GENERIC) {
        const auto& generic = reinterpret_cast<const xcb_ge_generic_event_t&>(event);
        if (generic.extension != xinputOpcode_) return false;
        switch (generic.event_type) {
            case XCB_INPUT_MOTION: {
                const auto& e = reinterpret_cast<const xcb_input_motion_event_t&>(event);
                if (movesMoreThanPointer(e)) break;
                return pointerEvent({Kind::Motion, false, e.event, 0}, event.sequence);
            }
            case XCB_INPUT_ENTER:
            case XCB_INPUT_LEAVE: {
                const auto& e = reinterpret_cast<const xcb_input_enter_event_t&>(event);
                const Kind kind = generic.event_type == XCB_INPUT_ENTER ? Kind::Enter : Kind::Leave;
                return pointerEvent({kind, false, e.event, e.detail}, event.sequence);
            }
            case XCB_INPUT_BUTTON_PRESS:
            case XCB_INPUT_BUTTON_RELEASE:
                break;
            default:
                return false;
        }
        folded_ = false;
        return false;
    }
    switch (type) {
        case XCB_MOTION_NOTIFY: {
            const auto& e = reinterpret_cast<const xcb_motion_notify_event_t&>(event);
            if (e.state & kButtonsHeld) break;  // a drag
            return pointerEvent({Kind::Motion, true, e.event, 0}, event.sequence);
        }
        case XCB_ENTER_NOTIFY:
        case XCB_LEAVE_NOTIFY: {
            const auto& e = reinterpret_cast<const xcb_enter_notify_event_t&>(event);
            const Kind kind = type == XCB_ENTER_NOTIFY ? Kind::Enter : Kind::Leave;
            return pointerEvent({kind, true, e.event, e.detail}, event.sequence);
        }
        case XCB_BUTTON_PRESS:
        case XCB_BUTTON_RELEASE:
            break;
        default:
            return false;
    }
    folded_ = false;
    return false;
}

bool PointerFold::pointerEvent(const Pointer& pointer, std::uint16_t sequence) {
    if (crossing_ && (sequence == mapSequence_ || sequence == unmapSequence_)) {
        passed(pointer);  // the crossing made for Qt
        return false;
    }
    if (!inFlight_) {
        passed(pointer);
        sendMarker();
        return false;
    }
    // Events on the root are the pointer's moves between other clients' windows.
    if (pointer.window != root_ && !intoChild(pointer.detail)) {
        folded_ = true;
        lastWindow_ = pointer.kind == Kind::Leave ? 0 : pointer.window;
        if (pointer.kind == Kind::Leave && qtWindow_[pointer.core] == pointer.window) {
            passed(pointer);
            return false;
        }
    }
    return true;
}

void PointerFold::passed(const Pointer& pointer) {
    if (pointer.kind == Kind::Motion || intoChild(pointer.detail)) return;
    xcb_window_t& seen = qtWindow_[pointer.core];
    if (pointer.kind == Kind::Enter)
        seen = pointer.window;
    else if (seen == pointer.window)
        seen = 0;
}

bool PointerFold::markerReturned() {
    inFlight_ = false;
    crossing_ = false;
    if (!folded_) return true;
    folded_ = false;
    if (lastWindow_ == 0) return true;  // Qt saw the pointer leave
    crossUnderPointer();
    sendMarker();
    return true;
}

void PointerFold::crossUnderPointer() {
    // Mapped over everything, then unmapped: the window under the pointer gets a leave and
    // an entry at the pointer's place.
    const std::uint32_t top = XCB_STACK_MODE_ABOVE;
    xcb_configure_window(connection_, markerWindow_, XCB_CONFIG_WINDOW_STACK_MODE, &top);
    mapSequence_ = std::uint16_t(xcb_map_window(connection_, markerWindow_).sequence);
    unmapSequence_ = std::uint16_t(xcb_unmap_window(connection_, markerWindow_).sequence);
    crossing_ = true;
    lastWindow_ = 0;
}

void PointerFold::sendMarker() {
    xcb_client_message_event_t marker{};
    marker.response_type = XCB_CLIENT_MESSAGE;
    marker.format = 32;
    marker.window = markerWindow_;
    marker.type = XCB_ATOM_NONE;
    markerSequence_ = std::uint16_t(
        xcb_send_event(connection_, 0, markerWindow_, 0, reinterpret_cast<const char*>(&marker))
            .sequence);
    inFlight_ = true;
}

}  // namespace platform::x11
