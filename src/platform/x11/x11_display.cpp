#include "platform/x11/x11_display.h"

#include <signal.h>
#include <xcb/randr.h>

#include <QGuiApplication>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include "platform/posix/quiet_signals.h"
#include "platform/x11/root_visual.h"
#include "platform/x11/xcb_reply.h"

namespace platform::x11 {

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

// The root window's visual when it cannot show the program's window, such as "8-bit
// PseudoColor" (Qt's painting needs TrueColor or DirectColor of 15 bits or more); nothing
// when it can.
std::optional<std::string> unsuitableVisual(xcb_connection_t* connection, int screenNumber) {
    const xcb_screen_t* screen = screenOf(connection, screenNumber);
    if (!screen) return "no screen " + std::to_string(screenNumber);
    const xcb_visualtype_t* visual = rootVisual(screen);
    const bool trueColour = visual && (visual->_class == XCB_VISUAL_CLASS_TRUE_COLOR ||
                                       visual->_class == XCB_VISUAL_CLASS_DIRECT_COLOR);
    if (trueColour && screen->root_depth >= 15) return std::nullopt;
    static const char* const kClasses[] = {"StaticGray",  "GrayScale", "StaticColor",
                                           "PseudoColor", "TrueColor", "DirectColor"};
    const std::string kind =
        visual && visual->_class < std::size(kClasses) ? kClasses[visual->_class] : "unknown";
    return std::to_string(screen->root_depth) + "-bit " + kind;
}

}  // namespace

void endQuietlyWhenDisplayIsLost() {
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    if (!x11 || !x11->connection() || displayConnection) return;
    displayConnection = x11->connection();
    laterHandler = qInstallMessageHandler(messageUnlessDisplayIsLost);
    // A request written after the server has closed its end raises SIGPIPE, which would
    // end the program before Qt sees the broken connection; handled, the write fails with
    // EPIPE and the connection is marked broken. A handler rather than SIG_IGN: programs
    // started later (the e-mail link's opener) get the default back at exec.
    posix::letSignalFailCalls(SIGPIPE);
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
    int screenNumber = 0;
    xcb_connection_t* connection = xcb_connect(nullptr, &screenNumber);
    std::optional<std::string> problem;
    if (xcb_connection_has_error(connection))
        problem = "cannot open the X display \"" + std::string(display) + "\"";
    else if (const auto visual = unsuitableVisual(connection, screenNumber))
        problem = "the X display \"" + std::string(display) + "\" has " + *visual +
                  " colour; the window needs TrueColor or DirectColor of 15 bits or more";
    xcb_disconnect(connection);
    return problem;
}

std::optional<QtDisplay> qtDisplay() {
    auto* native =
        qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    if (!native || !native->connection()) return std::nullopt;
    int number = 0;
    char* host = nullptr;
    int display = 0;
    if (xcb_parse_display(nullptr, &host, &display, &number)) std::free(host);
    const xcb_screen_t* screen = screenOf(native->connection(), number);
    if (!screen) return std::nullopt;
    return QtDisplay{native->connection(), screen};
}

// XWayland names itself by an extension (since 23.1) or, before that, by the names of its
// RandR outputs ("XWAYLAND0", ...); nothing when the server has neither and no RandR.
std::optional<bool> isXWayland(xcb_connection_t* connection, xcb_window_t root) {
    static const char name[] = "XWAYLAND";
    const Reply<xcb_query_extension_reply_t> extension(xcb_query_extension_reply(
        connection, xcb_query_extension(connection, std::strlen(name), name), nullptr));
    if (extension && extension->present) return true;
    const Reply<xcb_randr_get_screen_resources_current_reply_t> resources(
        xcb_randr_get_screen_resources_current_reply(
            connection, xcb_randr_get_screen_resources_current(connection, root), nullptr));
    if (!resources) return std::nullopt;
    const xcb_randr_output_t* outputs =
        xcb_randr_get_screen_resources_current_outputs(resources.get());
    const int count = xcb_randr_get_screen_resources_current_outputs_length(resources.get());
    for (int i = 0; i < count; ++i) {
        const Reply<xcb_randr_get_output_info_reply_t> output(xcb_randr_get_output_info_reply(
            connection,
            xcb_randr_get_output_info(connection, outputs[i], resources->config_timestamp),
            nullptr));
        if (!output) continue;
        const auto* text =
            reinterpret_cast<const char*>(xcb_randr_get_output_info_name(output.get()));
        const int length = xcb_randr_get_output_info_name_length(output.get());
        if (length >= 8 && std::strncmp(text, name, 8) == 0) return true;
    }
    return false;
}

}  // namespace platform::x11
