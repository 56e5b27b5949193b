#include <xcb/randr.h>
#include <xcb/xcb.h>

#include <QGuiApplication>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "platform/desktop.h"
#include "platform/kwin/kwin_desktop.h"
#include "platform/posix/posix_files.h"
#include "platform/qt/qt_services.h"
#include "platform/wayland/wayland_desktop.h"
#include "platform/x11/x11_screen.h"
#include "platform/x11/x11_watch.h"
#include "platform/x11/xcb_reply.h"

namespace platform {

namespace {

// Without an X11 connection nothing can be watched or read.
class NoWatch final : public InputWatch {
public:
    // The handler is dropped unused, so no event ever reaches it and remove() has nothing to undo.
    std::uintptr_t install(Handler) override { return 0; }
    void remove(std::uintptr_t) override {}
};

class NoScreen final : public Screen {
public:
    std::optional<Point> cursorPos() override { return std::nullopt; }
    void read(const Rect& rect, std::vector<Pixel>& out) override {
        // Still one pixel per point of the rectangle, so callers can index the result as usual: 10
        // x 4 gives 40 unreadable pixels.
        out.assign(std::size_t(rect.width) * std::size_t(rect.height), kUnreadable);
    }
};

int defaultScreenNumber() {
    int number = 0;
    char* host = nullptr;
    int display = 0;
    // A null name means DISPLAY: ":0.1" gives screen 1, ":0" gives 0. The host string is allocated
    // only on success and is then ours to free; on failure the number stays 0.
    if (xcb_parse_display(nullptr, &host, &display, &number)) std::free(host);
    return number;
}

const xcb_screen_t* screenOf(xcb_connection_t* connection, int number) {
    auto it = xcb_setup_roots_iterator(xcb_get_setup(connection));
    for (int i = 0; it.rem && i < number; ++i) xcb_screen_next(&it);
    // The iterator runs out when the number is too high: with one screen, number 1 leaves rem at
    // 0. The result points into the connection's setup data and must not be freed.
    return it.rem ? it.data : nullptr;
}

// XWayland names itself by an extension (since 23.1) or, before that, by the names of its
// RandR outputs ("XWAYLAND0", ...); nothing when the server has neither and no RandR.
std::optional<bool> isXWayland(xcb_connection_t* connection, xcb_window_t root) {
    static const char name[] = "XWAYLAND";
    const x11::Reply<xcb_query_extension_reply_t> extension(xcb_query_extension_reply(
        connection, xcb_query_extension(connection, std::strlen(name), name), nullptr));
    if (extension && extension->present) return true;
    const x11::Reply<xcb_randr_get_screen_resources_current_reply_t> resources(
        xcb_randr_get_screen_resources_current_reply(
            connection, xcb_randr_get_screen_resources_current(connection, root), nullptr));
    // Without RandR there are no names to go by, so the answer is "unknown" rather than false.
    if (!resources) return std::nullopt;
    const xcb_randr_output_t* outputs =
        xcb_randr_get_screen_resources_current_outputs(resources.get());
    const int count = xcb_randr_get_screen_resources_current_outputs_length(resources.get());
    for (int i = 0; i < count; ++i) {
        const x11::Reply<xcb_randr_get_output_info_reply_t> output(xcb_randr_get_output_info_reply(
            connection,
            xcb_randr_get_output_info(connection, outputs[i], resources->config_timestamp),
            nullptr));
        // An output that gives no information is passed over; the others can still decide.
        if (!output) continue;
        const auto* text =
            reinterpret_cast<const char*>(xcb_randr_get_output_info_name(output.get()));
        const int length = xcb_randr_get_output_info_name_length(output.get());
        // The name comes with a length and no terminating zero, so the length is tested first:
        // "XWAYLAND0" (9) matches on its first 8 characters, "HDMI-1" (6) is too short.
        if (length >= 8 && std::strncmp(text, name, 8) == 0) return true;
    }
    return false;
}

// In a Wayland session the X server sees only X11 clients: the screen and the movements come
// from the compositor's screencast, the presses over the program's own windows still from X11.
bool useWaylandBackends(Platform& p, xcb_connection_t* connection, xcb_window_t root) {
    if (!wayland::isWaylandSession(isXWayland(connection, root))) return false;
    // Lent to the backends by reference. When they cannot be made, the caller creates a fresh X11
    // watch instead of getting this one back.
    std::unique_ptr<InputWatch> own = std::make_unique<x11::X11InputWatch>(connection, root);
    std::string why;
    std::optional<wayland::Backends> backends =
        kwin::isKWinSession() ? kwin::makeBackends(own, why) : wayland::makeBackends(own, why);
    // Not fatal: p is still untouched here, so returning false lets the caller fill it with the
    // X11 backends.
    if (!backends) {
        std::fprintf(stderr, "kolorica: only X11 windows can be read in this Wayland session: %s\n",
                     why.c_str());
        return false;
    }
    p.watch = std::move(backends->watch);
    p.screen = std::move(backends->screen);
    return true;
}

}  // namespace

Platform makeDesktopPlatform() {
    Platform p;
    xcb_connection_t* connection = nullptr;
    if (auto* native = qGuiApp->nativeInterface<QNativeInterface::QX11Application>())
        connection = native->connection();
    const int number = defaultScreenNumber();
    const xcb_screen_t* screen = connection ? screenOf(connection, number) : nullptr;
    // The call fills p itself when it succeeds, which is why this branch is empty.
    if (screen && useWaylandBackends(p, connection, screen->root)) {
        // The screencast's screen and watch.
    } else if (screen) {
        p.watch = std::make_unique<x11::X11InputWatch>(connection, screen->root);
        p.screen = std::make_unique<x11::X11Screen>(connection, screen);
    } else {
        p.watch = std::make_unique<NoWatch>();
        p.screen = std::make_unique<NoScreen>();
    }
    p.clipboard = std::make_unique<qt::QtClipboard>();
    p.urlOpener = std::make_unique<qt::QtUrlOpener>();
    p.files = std::make_unique<posix::PosixTextFiles>();
    p.errorBox = std::make_unique<qt::QtErrorBox>();
    return p;
}

}  // namespace platform
