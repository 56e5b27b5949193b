#include <xcb/xcb.h>

#include <QGuiApplication>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/desktop.h"

namespace platform {

namespace {

xcb_connection_t* displayConnection = nullptr;
QtMessageHandler laterHandler = nullptr;

void messageUnlessDisplayIsLost(QtMsgType type, const QMessageLogContext& context,
                                const QString& text) {
    if (const int error = xcb_connection_has_error(displayConnection)) {
        std::fprintf(stderr, "The X11 connection broke (error %d). Did the X11 server die?\n",
                     error);
        std::fflush(stderr);
        // At once, as the message may come from inside a failed request, another thread or
        // Xlib's I/O error handler: no destructor is run against the dead connection.
        std::_Exit(1);
    }
    laterHandler(type, context, text);
}

}  // namespace

void endQuietlyWhenDisplayIsLost() {
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    if (!x11 || !x11->connection() || displayConnection) return;
    displayConnection = x11->connection();
    laterHandler = qInstallMessageHandler(messageUnlessDisplayIsLost);
}

std::optional<std::string> prepareDisplay() {
    const char* chosen = std::getenv("QT_QPA_PLATFORM");
    std::string qpa = chosen ? chosen : "";
    // The picker reads X11's input and screen, so it runs on Qt's X11 platform also inside
    // a Wayland session (through XWayland). Another platform chosen on purpose (offscreen
    // for screenshots) is kept.
    if (qpa.empty() || qpa.rfind("wayland", 0) == 0) {
        qpa = "xcb";
        ::setenv("QT_QPA_PLATFORM", "xcb", 1);
    }
    if (qpa.rfind("xcb", 0) != 0) return std::nullopt;

    const char* display = std::getenv("DISPLAY");
    if (!display || !*display) return std::string("no X display: DISPLAY is not set");
    xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
    const int error = xcb_connection_has_error(connection);
    xcb_disconnect(connection);
    if (error) return "cannot open the X display \"" + std::string(display) + "\"";
    return std::nullopt;
}

}  // namespace platform
