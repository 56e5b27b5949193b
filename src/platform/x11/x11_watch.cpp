#include "platform/x11/x11_watch.h"

#include <xcb/xinput.h>

#include <QCoreApplication>
#include <QtGlobal>
#include <cstdlib>
#include <memory>

namespace platform::x11 {

namespace {

struct FreeDeleter {
    void operator()(void* p) const { std::free(p); }
};
template <typename T>
using Reply = std::unique_ptr<T, FreeDeleter>;

// Raw events of the master devices: one event per movement, press, release or key, whatever
// device made it (the XTest device included), and delivered regardless of grabs.
constexpr std::uint32_t kRawMask =
    XCB_INPUT_XI_EVENT_MASK_RAW_KEY_PRESS | XCB_INPUT_XI_EVENT_MASK_RAW_KEY_RELEASE |
    XCB_INPUT_XI_EVENT_MASK_RAW_BUTTON_PRESS | XCB_INPUT_XI_EVENT_MASK_RAW_BUTTON_RELEASE |
    XCB_INPUT_XI_EVENT_MASK_RAW_MOTION;

constexpr std::uint8_t kLeftButton = 1;
constexpr std::uint8_t kRightButton = 3;

}  // namespace

X11InputWatch::X11InputWatch(xcb_connection_t* connection, xcb_window_t root)
    : connection_(connection), root_(root) {}

X11InputWatch::~X11InputWatch() { stop(); }

std::uintptr_t X11InputWatch::install(Handler handler) {
    stop();
    if (!connection_ || xcb_connection_has_error(connection_)) return 0;

    const xcb_query_extension_reply_t* ext = xcb_get_extension_data(connection_, &xcb_input_id);
    if (!ext || !ext->present) return 0;
    xinputOpcode_ = ext->major_opcode;

    // Asking for the highest version Qt may have asked for keeps the server from refusing a
    // lower one; raw events of master devices need 2.1, Qt's own handling 2.2.
    Reply<xcb_input_xi_query_version_reply_t> version(xcb_input_xi_query_version_reply(
        connection_, xcb_input_xi_query_version(connection_, 2, 4), nullptr));
    if (!version || version->major_version < 2 ||
        (version->major_version == 2 && version->minor_version < 2))
        return 0;

    // Keep whatever the connection (Qt) already selected on the root for master devices.
    previousMask_ = 0;
    Reply<xcb_input_xi_get_selected_events_reply_t> selected(xcb_input_xi_get_selected_events_reply(
        connection_, xcb_input_xi_get_selected_events(connection_, root_), nullptr));
    if (selected) {
        auto it = xcb_input_xi_get_selected_events_masks_iterator(selected.get());
        for (; it.rem; xcb_input_event_mask_next(&it)) {
            if (it.data->deviceid == XCB_INPUT_DEVICE_ALL_MASTER && it.data->mask_len > 0)
                previousMask_ = xcb_input_event_mask_mask(it.data)[0];
        }
    }
    if (!selectOnRoot(previousMask_ | kRawMask)) return 0;

    handler_ = std::move(handler);
    QCoreApplication::instance()->installNativeEventFilter(this);
    current_ = ++lastHandle_;
    return current_;
}

void X11InputWatch::remove(std::uintptr_t handle) {
    if (handle != 0 && handle == current_) stop();
}

void X11InputWatch::holdMovements() {
    if (current_ == 0 || holding_) return;
    holding_ = true;
    selectOnRootLater(previousMask_ | (kRawMask & ~XCB_INPUT_XI_EVENT_MASK_RAW_MOTION));
}

void X11InputWatch::resumeMovements() {
    if (current_ == 0 || !holding_) return;
    holding_ = false;
    gapOpen_ = true;
    // The request goes before the pass's pointer query on this connection, so the server
    // applies it first: a movement after the query is delivered, one before it is in the
    // query's answer.
    selectOnRootLater(previousMask_ | kRawMask);
}

void X11InputWatch::stop() {
    if (current_ == 0) return;
    current_ = 0;
    holding_ = false;
    gapOpen_ = false;
    handler_ = nullptr;
    if (QCoreApplication::instance()) QCoreApplication::instance()->removeNativeEventFilter(this);
    if (!xcb_connection_has_error(connection_)) {
        selectOnRoot(previousMask_);
        xcb_flush(connection_);
    }
}

bool X11InputWatch::selectOnRoot(std::uint32_t mask) {
    struct {
        xcb_input_event_mask_t head;
        std::uint32_t bits;
    } request{{XCB_INPUT_DEVICE_ALL_MASTER, 1}, mask};
    const xcb_void_cookie_t cookie =
        xcb_input_xi_select_events_checked(connection_, root_, 1, &request.head);
    Reply<xcb_generic_error_t> error(xcb_request_check(connection_, cookie));
    return !error;
}

void X11InputWatch::selectOnRootLater(std::uint32_t mask) {
    struct {
        xcb_input_event_mask_t head;
        std::uint32_t bits;
    } request{{XCB_INPUT_DEVICE_ALL_MASTER, 1}, mask};
    lastSelect_ = xcb_input_xi_select_events(connection_, root_, 1, &request.head).sequence;
    xcb_flush(connection_);
}

bool X11InputWatch::beforeLastSelect(const xcb_ge_generic_event_t& event) const {
    // An event carries the number of the last request of this connection that the server
    // had handled when it made the event. The full number is used where the event still
    // holds it, else the low 16 bits, which suffice for the few requests of one pass.
    const bool full = (event.full_sequence & 0xffffu) == event.sequence;
    if (full) return std::int32_t(event.full_sequence - lastSelect_) < 0;
    return std::int16_t(std::uint16_t(event.sequence - std::uint16_t(lastSelect_))) < 0;
}

bool X11InputWatch::nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) {
    if (!handler_ || eventType != "xcb_generic_event_t") return false;
    const auto* event = static_cast<const xcb_generic_event_t*>(message);
    if ((event->response_type & 0x7f) != XCB_GE_GENERIC) return false;
    const auto* generic = reinterpret_cast<const xcb_ge_generic_event_t*>(event);
    if (generic->extension != xinputOpcode_) return false;

    platform::InputKind kind;
    switch (generic->event_type) {
        case XCB_INPUT_RAW_MOTION:
            kind = InputKind::PointerMoved;
            break;
        case XCB_INPUT_RAW_BUTTON_PRESS: {
            const auto* press = reinterpret_cast<const xcb_input_raw_button_press_event_t*>(event);
            kind = press->detail == kLeftButton    ? InputKind::LeftPress
                   : press->detail == kRightButton ? InputKind::RightPress
                                                   : InputKind::Other;
            break;
        }
        case XCB_INPUT_RAW_BUTTON_RELEASE:
        case XCB_INPUT_RAW_KEY_PRESS:
        case XCB_INPUT_RAW_KEY_RELEASE:
            kind = InputKind::Other;
            break;
        default:
            return false;
    }
    // While movements are held, and until the server has applied the request that resumes
    // them, it leaves out the movements that follow a press; the pass that ends the hold
    // reads the pointer in the mode before the press. Such a press is therefore followed by
    // a movement, so that the pointer's place counts in the press's mode.
    const bool press = kind == InputKind::LeftPress || kind == InputKind::RightPress;
    const bool gap = holding_ || (gapOpen_ && beforeLastSelect(*generic));
    if (!holding_ && !gap) gapOpen_ = false;
    // A copy, so the handler may remove the watch while it runs.
    const Handler handler = handler_;
    handler(kind);
    if (press && gap && handler_) {
        const Handler again = handler_;
        again(InputKind::PointerMoved);
    }
    return false;  // raw events are copies; Qt may see them too
}

}  // namespace platform::x11
