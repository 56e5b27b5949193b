#include <signal.h>
#include <xcb/xcb.h>

#include <QGuiApplication>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <string>

#include "platform/desktop.h"
#include "platform/posix/posix_limits.h"

namespace platform {

namespace {

xcb_connection_t* displayConnection = nullptr;
QtMessageHandler laterHandler = nullptr;
QtMessageHandler qtHandler = nullptr;

// Qt waits forever for work it hands to a thread it could not start (its X event reader,
// the painting pool), so a thread that cannot be made ends the program.
void endWhenAThreadCannotStart(QtMsgType type, const QMessageLogContext& context,
                               const QString& text) {
    static const QString kThreadFailed = QStringLiteral("QThread::start: Thread creation error");
    if (text.startsWith(kThreadFailed)) {
        const QString reason = text.mid(kThreadFailed.size()).trimmed();
        std::fprintf(stderr,
                     "kolorica: cannot start a thread %s: the memory or process limit is too "
                     "tight\n",
                     reason.toLocal8Bit().constData());
        std::fflush(stderr);
        std::_Exit(1);  // other threads may hold Qt's locks: no destructor is run
    }
    if (qtHandler)
        qtHandler(type, context, text);
    else
        std::fprintf(stderr, "%s\n", text.toLocal8Bit().constData());
}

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
    auto it = xcb_setup_roots_iterator(xcb_get_setup(connection));
    for (int i = 0; it.rem && i < screenNumber; ++i) xcb_screen_next(&it);
    if (!it.rem) return "no screen " + std::to_string(screenNumber);
    const xcb_screen_t* screen = it.data;
    const xcb_visualtype_t* visual = nullptr;
    for (auto d = xcb_screen_allowed_depths_iterator(screen); d.rem && !visual; xcb_depth_next(&d))
        for (auto v = xcb_depth_visuals_iterator(d.data); v.rem; xcb_visualtype_next(&v))
            if (v.data->visual_id == screen->root_visual) {
                visual = v.data;
                break;
            }
    const bool trueColour = visual && (visual->_class == XCB_VISUAL_CLASS_TRUE_COLOR ||
                                       visual->_class == XCB_VISUAL_CLASS_DIRECT_COLOR);
    if (trueColour && screen->root_depth >= 15) return std::nullopt;
    static const char* const kClasses[] = {"StaticGray",  "GrayScale", "StaticColor",
                                           "PseudoColor", "TrueColor", "DirectColor"};
    const std::string kind =
        visual && visual->_class < std::size(kClasses) ? kClasses[visual->_class] : "unknown";
    return std::to_string(screen->root_depth) + "-bit " + kind;
}

void ignoreSignal(int) {}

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
    struct sigaction current {};
    if (::sigaction(SIGPIPE, nullptr, &current) == 0 && current.sa_handler == SIG_DFL) {
        struct sigaction action {};
        action.sa_handler = ignoreSignal;
        sigemptyset(&action.sa_mask);
        ::sigaction(SIGPIPE, &action, nullptr);
    }
}

std::optional<std::string> prepareDisplay() {
    if (auto missing = posix::missingResources()) return missing;
    if (!qtHandler) qtHandler = qInstallMessageHandler(endWhenAThreadCannotStart);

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

}  // namespace platform
