#pragma once
// The screens of an X connection and their root visuals; src, tests and benchmarks share it.

#include <xcb/xcb.h>

namespace platform::x11 {

// The screen of that number, or null where the server has none.
inline const xcb_screen_t* screenOf(xcb_connection_t* connection, int number) {
    auto it = xcb_setup_roots_iterator(xcb_get_setup(connection));
    for (int i = 0; it.rem && i < number; ++i) xcb_screen_next(&it);
    return it.rem ? it.data : nullptr;
}

// The visual of the screen's root window (its class and colour masks), or null where the
// screen does not list it.
inline const xcb_visualtype_t* rootVisual(const xcb_screen_t* screen) {
    for (auto d = xcb_screen_allowed_depths_iterator(screen); d.rem; xcb_depth_next(&d))
        for (auto v = xcb_depth_visuals_iterator(d.data); v.rem; xcb_visualtype_next(&v))
            if (v.data->visual_id == screen->root_visual) return v.data;
    return nullptr;
}

}  // namespace platform::x11
