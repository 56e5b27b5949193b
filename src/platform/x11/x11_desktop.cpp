#include <xcb/xcb.h>

#include <QGuiApplication>
#include <cstdlib>
#include <memory>

#include "platform/desktop.h"
#include "platform/posix/posix_files.h"
#include "platform/qt/qt_services.h"
#include "platform/x11/x11_screen.h"
#include "platform/x11/x11_watch.h"

namespace platform {

namespace {

// Without an X11 connection nothing can be watched or read.
class NoWatch final : public InputWatch {
public:
    std::uintptr_t install(Handler) override { return 0; }
    void remove(std::uintptr_t) override {}
};

class NoScreen final : public Screen {
public:
    std::optional<Point> cursorPos() override { return std::nullopt; }
    void read(const Rect& rect, std::vector<Pixel>& out) override {
        out.assign(std::size_t(rect.width) * std::size_t(rect.height), kUnreadable);
    }
};

int defaultScreenNumber() {
    int number = 0;
    char* host = nullptr;
    int display = 0;
    if (xcb_parse_display(nullptr, &host, &display, &number)) std::free(host);
    return number;
}

const xcb_screen_t* screenOf(xcb_connection_t* connection, int number) {
    auto it = xcb_setup_roots_iterator(xcb_get_setup(connection));
    for (int i = 0; it.rem && i < number; ++i) xcb_screen_next(&it);
    return it.rem ? it.data : nullptr;
}

}  // namespace

Platform makeDesktopPlatform() {
    Platform p;
    xcb_connection_t* connection = nullptr;
    if (auto* native = qGuiApp->nativeInterface<QNativeInterface::QX11Application>())
        connection = native->connection();
    const int number = defaultScreenNumber();
    const xcb_screen_t* screen = connection ? screenOf(connection, number) : nullptr;
    if (screen) {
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
