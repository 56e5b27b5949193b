/*
 * Sends fake motion, button and key events through XTEST and keeps account of them until the
 * server has answered. Every event goes through Impl::fake(), which sends it and stores its
 * cookie; sync() later redeems the cookies and reports the first refusal. Presses and releases
 * also update two sets of what is held, which the destructor uses to let go of the rest.
 */
#include "e2e/xtest_input.h"

#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include <cstdint>
#include <set>
#include <vector>

#include "e2e/xcb_util.h"

namespace e2e {

using detail::Reply;

// State of one input connection. It keeps the xcb types out of the header.
struct XTestInput::Impl {
    detail::Connection c;
    xcb_window_t root = XCB_NONE;
    // Cookies of requests sent since the last sync(), in order. A checked request's error is kept
    // for its cookie and does not appear among the events, so dropping a cookie would lose the
    // error.
    std::vector<xcb_void_cookie_t> pending;
    // Pressed through this object and not yet released, so that a test that stops half
    // way does not leave a button or key held for the next one.
    std::set<int> buttonsDown;
    std::set<int> keysDown;

    void fake(std::uint8_t type, std::uint8_t detail, std::int16_t x = 0, std::int16_t y = 0) {
        // Motion is absolute on root; for buttons and keys root and position are unused.
        pending.push_back(xcb_test_fake_input_checked(c.get(), type, detail, XCB_CURRENT_TIME,
                                                      type == XCB_MOTION_NOTIFY ? root : XCB_NONE,
                                                      x, y, 0));
        xcb_flush(c.get());
    }
};

XTestInput::XTestInput(const char* display) : d(std::make_unique<Impl>()) {
    int screen = 0;
    d->c = detail::connect(display, &screen);
    d->root = detail::screenOf(d->c.get(), screen)->root;

    // This reply belongs to the connection and must not be freed, hence the plain pointer.
    const xcb_query_extension_reply_t* ext = xcb_get_extension_data(d->c.get(), &xcb_test_id);
    if (!ext || !ext->present)
        throw Error(
            "the X server has no XTEST extension; pointer and key input cannot be faked "
            "(Xvfb must not be started with -extension XTEST)");
    Reply<xcb_test_get_version_reply_t> version(
        xcb_test_get_version_reply(d->c.get(), xcb_test_get_version(d->c.get(), 2, 2), nullptr));
    if (!version) throw Error("the XTEST extension did not answer its version query");
}

XTestInput::~XTestInput() {
    // On a dead connection there is nobody to send releases to.
    if (!d->c || xcb_connection_has_error(d->c.get())) return;
    // The loops run over copies, because release() and keyUp() erase from the sets being emptied.
    for (int b : std::set<int>(d->buttonsDown)) release(b);
    for (int k : std::set<int>(d->keysDown)) keyUp(static_cast<std::uint8_t>(k));
    (void)sync();
}

// The protocol carries 16-bit positions. Clamping keeps a far target on its own side: 40000
// becomes 32767, where a plain cast would wrap to -25536.
static std::int16_t coordinate(int v) {
    return static_cast<std::int16_t>(v < INT16_MIN ? INT16_MIN : v > INT16_MAX ? INT16_MAX : v);
}

void XTestInput::move(int x, int y) {
    d->fake(XCB_MOTION_NOTIFY, 0 /* absolute */, coordinate(x), coordinate(y));
}

void XTestInput::press(int button) {
    // A set remembers the button once however often it is pressed, and a single release clears it.
    d->buttonsDown.insert(button);
    d->fake(XCB_BUTTON_PRESS, static_cast<std::uint8_t>(button));
}

void XTestInput::release(int button) {
    d->buttonsDown.erase(button);
    d->fake(XCB_BUTTON_RELEASE, static_cast<std::uint8_t>(button));
}

void XTestInput::click(int button) {
    press(button);
    release(button);
}

void XTestInput::keyDown(std::uint8_t keycode) {
    d->keysDown.insert(keycode);
    d->fake(XCB_KEY_PRESS, keycode);
}

void XTestInput::keyUp(std::uint8_t keycode) {
    d->keysDown.erase(keycode);
    d->fake(XCB_KEY_RELEASE, keycode);
}

void XTestInput::key(std::uint8_t keycode) {
    keyDown(keycode);
    keyUp(keycode);
}

Result XTestInput::sync() {
    std::vector<xcb_void_cookie_t> pending;
    // Pressed through this object and not yet released, so that a test that stops half
    // way does not leave a button or key held for the next one.
    std::set<int> buttonsDown;
    std::set<int> keysDown;
    // Taking the cookies out first means each error is reported by one sync() only and later calls
    // start fresh.
    pending.swap(d->pending);
    std::string firstError;
    // The first check makes the round trip; the others are answered from what it read.
    for (const auto& cookie : pending) {
        // Every cookie is checked even after an error was found, so that no answer stays behind in
        // the connection.
        Reply<xcb_generic_error_t> error(xcb_request_check(d->c.get(), cookie));
        if (error && firstError.empty()) firstError = detail::describe(*error);
    }
    // Without cookies no check has waited for the server, as in a second sync() in a row, so an
    // explicit round trip is needed.
    if (pending.empty()) {
        try {
            detail::roundTrip(d->c.get());
        } catch (const Error& e) {
            return Result::failure(e.what());
        }
    }
    // xcb_request_check also returns null when the connection breaks, so silence above does not
    // prove success.
    if (xcb_connection_has_error(d->c.get()))
        return Result::failure("the XTEST connection was lost");
    if (!firstError.empty()) return Result::failure("fake input refused: " + firstError);
    return Result::success();
}

std::optional<Position> XTestInput::pointer() {
    // Errors of earlier fake events are not examined here; their cookies stay pending for sync().
    Reply<xcb_query_pointer_reply_t> r(
        xcb_query_pointer_reply(d->c.get(), xcb_query_pointer(d->c.get(), d->root), nullptr));
    if (!r) return std::nullopt;
    return Position{r->root_x, r->root_y};
}

std::uint8_t XTestInput::keycodeFor(std::uint32_t keysym) {
    const xcb_setup_t* setup = xcb_get_setup(d->c.get());
    const int first = setup->min_keycode;
    const int count = setup->max_keycode - first + 1;
    // The table holds keysyms_per_keycode symbols for each keycode, the first being the unshifted
    // one. With 7 per keycode and a first keycode of 8, a match at index 210 is i = 30, keycode
    // 38. Real keycodes start at 8, which leaves 0 free to mean none.
    Reply<xcb_get_keyboard_mapping_reply_t> map(xcb_get_keyboard_mapping_reply(
        d->c.get(),
        xcb_get_keyboard_mapping(d->c.get(), setup->min_keycode, static_cast<std::uint8_t>(count)),
        nullptr));
    if (!map || map->keysyms_per_keycode == 0) return 0;
    const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(map.get());
    for (int i = 0; i < count; ++i)
        if (syms[i * map->keysyms_per_keycode] == keysym)
            return static_cast<std::uint8_t>(first + i);
    return 0;
}

}  // namespace e2e
