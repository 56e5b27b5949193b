/*
 * Wraps the xcb calls that the harness shares: connecting, finding the screen, naming an error and
 * waiting for the server. Failures become Error, and connections close through their owning
 * pointer.
 */
#include "e2e/xcb_util.h"

#include <cstdlib>

namespace e2e::detail {

Connection connect(const char* display, int* screenNumber) {
    int screen = 0;
    Connection c(xcb_connect(display, &screen));
    // xcb_connect returns an object even when it fails, so the error must be asked for; c releases
    // that object when the throw leaves the function.
    if (const int err = xcb_connection_has_error(c.get())) {
        const char* name = display ? display : std::getenv("DISPLAY");
        throw Error("cannot connect to X display \"" + std::string(name ? name : "") +
                    "\" (xcb error " + std::to_string(err) + ")");
    }
    if (screenNumber) *screenNumber = screen;
    return c;
}

xcb_screen_t* screenOf(xcb_connection_t* c, int screenNumber) {
    auto it = xcb_setup_roots_iterator(xcb_get_setup(c));
    // With two screens, number 1 advances once and is found, while number 2 uses up the iterator
    // and throws. The result points into the connection's setup data and is valid only while c is
    // open.
    for (int i = 0; it.rem && i < screenNumber; ++i) xcb_screen_next(&it);
    if (!it.rem) throw Error("X display has no screen " + std::to_string(screenNumber));
    return it.data;
}

std::string describe(const xcb_generic_error_t& error) {
    static const char* const names[] = {
        "Success",   "BadRequest", "BadValue",         "BadWindow",   "BadPixmap",
        "BadAtom",   "BadCursor",  "BadFont",          "BadMatch",    "BadDrawable",
        "BadAccess", "BadAlloc",   "BadColormap",      "BadGContext", "BadIDChoice",
        "BadName",   "BadLength",  "BadImplementation"};
    const unsigned code = error.error_code;
    // The table is indexed by core protocol code, 0 to 17. Higher codes, such as those of
    // extensions, keep their number under a general name.
    std::string text = code < std::size(names) ? names[code] : "X error";
    return text + " (" + std::to_string(code) + ") for request " +
           std::to_string(error.major_code) + "." + std::to_string(error.minor_code);
}

void roundTrip(xcb_connection_t* c) {
    Reply<xcb_get_input_focus_reply_t> r(
        xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    if (!r) throw Error("the X connection was lost");
}

}  // namespace e2e::detail
