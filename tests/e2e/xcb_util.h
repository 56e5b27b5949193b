#pragma once
// Internal to the harness: ownership of xcb connections and replies.

#include <xcb/xcb.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "e2e/result.h"
#include "platform/x11/xcb_reply.h"

namespace e2e::detail {

using platform::x11::Reply;

struct ConnectionDeleter {
    void operator()(xcb_connection_t* c) const { xcb_disconnect(c); }
};
using Connection = std::unique_ptr<xcb_connection_t, ConnectionDeleter>;

// Connects to display (nullptr: $DISPLAY) or throws Error naming the display.
Connection connect(const char* display, int* screenNumber = nullptr);

// The screen that xcb_connect chose.
xcb_screen_t* screenOf(xcb_connection_t* c, int screenNumber);

// "BadWindow (3) for request 72.8" style text for an X error.
std::string describe(const xcb_generic_error_t& error);

// One round trip: when it returns, the server has handled every earlier request.
void roundTrip(xcb_connection_t* c);

}  // namespace e2e::detail
