#include "platform/x11/x11_watch.h"

#include <xcb/xinput.h>

#include <QCoreApplication>
#include <QtGlobal>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string_view>

#include "platform/x11/xcb_reply.h"

namespace platform::x11 {

namespace {

// Raw events of the master devices: one event per movement, press, release or key, whatever
// device made it (the XTest device included), and delivered regardless of grabs.
constexpr std::uint32_t kRawMask =
    XCB_INPUT_XI_EVENT_MASK_RAW_KEY_PRESS | XCB_INPUT_XI_EVENT_MASK_RAW_KEY_RELEASE |
    XCB_INPUT_XI_EVENT_MASK_RAW_BUTTON_PRESS | XCB_INPUT_XI_EVENT_MASK_RAW_BUTTON_RELEASE |
    XCB_INPUT_XI_EVENT_MASK_RAW_MOTION;

constexpr std::uint8_t kLeftButton = 1;
constexpr std::uint8_t kRightButton = 3;

// Whether the server made an event before it handled the request numbered request of this
// connection. An event carries the number of the last request of the connection that the
// server had handled when it made it (the request it was handling, for an event that
// request made). The full number is used where the event still holds it, else the low 16
// bits, which suffice for the few requests of one pass.
bool madeBefore(std::uint16_t sequence, std::uint32_t fullSequence, std::uint32_t request) {
    if ((fullSequence & 0xffffu) == sequence) return std::int32_t(fullSequence - request) < 0;
    return std::int16_t(std::uint16_t(sequence - std::uint16_t(request))) < 0;
}

// The id of the server's IDLETIME counter (milliseconds since the last input of any
// device), 0 when it has none. The reply's entries are read by hand: each is a counter id,
// an 8-byte resolution, a 2-byte name length and the name, padded to 4 bytes, and libxcb's
// accessors take the name from the wrong offset.
xcb_sync_counter_t idleTimeCounter(xcb_connection_t* connection) {
    Reply<xcb_sync_list_system_counters_reply_t> list(xcb_sync_list_system_counters_reply(
        connection, xcb_sync_list_system_counters(connection), nullptr));
    if (!list) return 0;
    const auto* entry = reinterpret_cast<const std::uint8_t*>(list.get() + 1);
    static_assert(sizeof(xcb_sync_list_system_counters_reply_t) == 32);
    const std::size_t available = 4 * std::size_t(list->length);  // after the 32-byte head
    std::size_t offset = 0;
    constexpr std::string_view kName = "IDLETIME";
    for (std::uint32_t i = 0; i < list->counters_len; ++i) {
        if (offset + 14 > available) return 0;
        std::uint32_t id;
        std::uint16_t nameLength;
        std::memcpy(&id, entry + offset, sizeof id);
        std::memcpy(&nameLength, entry + offset + 12, sizeof nameLength);
        if (offset + 14 + nameLength > available) return 0;
        const std::string_view name(reinterpret_cast<const char*>(entry + offset + 14), nameLength);
        if (name == kName) return id;
        offset += (14 + std::size_t(nameLength) + 3) & ~std::size_t(3);
    }
    return 0;
}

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

    createPauseAlarm();
    fold_.start(connection_, root_, xinputOpcode_);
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
    // Not flushed here: the request goes out with a pause request that follows, else with
    // Qt's flush once it has handled the event in hand. Sent late, it only lets a few more
    // movements through.
    selectOnRootLater(previousMask_ | (kRawMask & ~XCB_INPUT_XI_EVENT_MASK_RAW_MOTION));
}

void X11InputWatch::resumeMovements() {
    if (current_ == 0 || !holding_) return;
    holding_ = false;
    gapOpen_ = true;
    if (pauseAsked_) changePauseAlarm(0, false);
    // The request goes before the pass's pointer query on this connection, so the server
    // applies it first: a movement after the query is delivered, one before it is in the
    // query's answer.
    selectOnRootLater(previousMask_ | kRawMask);
    xcb_flush(connection_);
}

void X11InputWatch::reportPauseAfter(int ms) {
    if (current_ == 0 || !holding_ || pauseAlarm_ == 0 || ms <= 0) return;
    changePauseAlarm(ms, true);
    xcb_flush(connection_);
}

void X11InputWatch::stop() {
    if (current_ == 0) return;
    current_ = 0;
    holding_ = false;
    gapOpen_ = false;
    pauseAsked_ = false;
    handler_ = nullptr;
    if (QCoreApplication::instance()) QCoreApplication::instance()->removeNativeEventFilter(this);
    if (!xcb_connection_has_error(connection_)) {
        selectOnRoot(previousMask_);
        if (pauseAlarm_ != 0) xcb_sync_destroy_alarm(connection_, pauseAlarm_);
        fold_.stop();
        xcb_flush(connection_);
    }
    pauseAlarm_ = 0;
}

void X11InputWatch::createPauseAlarm() {
    pauseAlarm_ = 0;
    const xcb_query_extension_reply_t* ext = xcb_get_extension_data(connection_, &xcb_sync_id);
    if (!ext || !ext->present) return;
    Reply<xcb_sync_initialize_reply_t> version(xcb_sync_initialize_reply(
        connection_,
        xcb_sync_initialize(connection_, XCB_SYNC_MAJOR_VERSION, XCB_SYNC_MINOR_VERSION), nullptr));
    if (!version) return;
    const xcb_sync_counter_t idle = idleTimeCounter(connection_);
    if (idle == 0) return;
    // Fires once when the idle time reaches the value; reports only while asked to.
    xcb_sync_create_alarm_value_list_t values{};
    values.counter = idle;
    values.valueType = XCB_SYNC_VALUETYPE_ABSOLUTE;
    values.value = {0, 1};
    values.testType = XCB_SYNC_TESTTYPE_POSITIVE_COMPARISON;
    values.delta = {0, 0};
    values.events = 0;
    const xcb_sync_alarm_t alarm = xcb_generate_id(connection_);
    Reply<xcb_generic_error_t> error(xcb_request_check(
        connection_, xcb_sync_create_alarm_aux_checked(
                         connection_, alarm,
                         XCB_SYNC_CA_COUNTER | XCB_SYNC_CA_VALUE_TYPE | XCB_SYNC_CA_VALUE |
                             XCB_SYNC_CA_TEST_TYPE | XCB_SYNC_CA_DELTA | XCB_SYNC_CA_EVENTS,
                         &values)));
    if (error) return;
    pauseAlarm_ = alarm;
    alarmNotify_ = std::uint8_t(ext->first_event + XCB_SYNC_ALARM_NOTIFY);
}

void X11InputWatch::changePauseAlarm(int ms, bool report) {
    // Changing the alarm makes it active again; with the idle time already past the value it
    // fires at once.
    xcb_sync_change_alarm_value_list_t values{};
    values.value = {0, std::uint32_t(ms)};
    values.events = report ? 1 : 0;
    const std::uint32_t mask = report ? XCB_SYNC_CA_VALUE | XCB_SYNC_CA_EVENTS : XCB_SYNC_CA_EVENTS;
    lastAlarmChange_ = xcb_sync_change_alarm_aux(connection_, pauseAlarm_, mask, &values).sequence;
    pauseAsked_ = report;
}

bool X11InputWatch::handlePauseAlarm(const xcb_generic_event_t& event) {
    const auto& notify = reinterpret_cast<const xcb_sync_alarm_notify_event_t&>(event);
    if (notify.alarm != pauseAlarm_) return false;
    // A report made before the last change belongs to an earlier request.
    if (!pauseAsked_ || madeBefore(event.sequence, event.full_sequence, lastAlarmChange_))
        return true;
    pauseAsked_ = false;
    const Handler handler = handler_;
    handler(InputKind::InputPaused);
    return true;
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
}

bool X11InputWatch::nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) {
    if (!handler_ || eventType != "xcb_generic_event_t") return false;
    const auto* event = static_cast<const xcb_generic_event_t*>(message);
    if (pauseAlarm_ != 0 && (event->response_type & 0x7f) == alarmNotify_)
        return handlePauseAlarm(*event);
    if (fold_.filter(*event)) return true;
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
    const bool gap = holding_ || (gapOpen_ && madeBefore(generic->sequence, generic->full_sequence,
                                                         lastSelect_));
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
