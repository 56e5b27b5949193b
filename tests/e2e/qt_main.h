#pragma once
// main() for Qt Test executables that run against a private X server:
//
//     class TestSomething : public QObject { Q_OBJECT ... };
//     KOLORICA_E2E_MAIN(TestSomething)
//     #include "tst_something.moc"
//
// The server is started before QApplication, so Qt connects to it; it ends after the
// QApplication is gone. A server that does not start fails the executable.

#include <QApplication>
#include <QByteArray>
#include <QTest>
#include <cstdio>
#include <exception>
#include <optional>
#include <utility>

#include "e2e/selection.h"
#include "e2e/xcb_util.h"
#include "e2e/xvfb.h"

namespace e2e {

// Lets Qt answer X requests once, e.g. a selection request for a clipboard text that
// this process owns. A Pump for readSelection.
inline void pumpQt() { QCoreApplication::processEvents(QEventLoop::AllEvents, 5); }

// One round trip on Qt's own X connection: when it returns, the server has handled every
// request this process's windows have made. A menu that has just closed holds the pointer
// and the keyboard until the server has handled its ungrab, which Qt sends without waiting;
// input made before then goes to the closed menu, not to the window under the pointer, and
// a click that the ungrab splits leaves Qt believing that a button is still held. Call it
// before new input whenever a window has just changed. Throws e2e::Error without one.
inline void syncQt() {
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    if (!x11 || !x11->connection()) throw Error("Qt has no X connection");
    detail::roundTrip(x11->connection());
}

// The selections read by another client while this process keeps answering.
inline SelectionText qtReadClipboard(std::chrono::milliseconds timeout = kSelectionTimeout) {
    return readClipboard(timeout, pumpQt);
}
inline SelectionText qtReadPrimary(std::chrono::milliseconds timeout = kSelectionTimeout) {
    return readPrimary(timeout, pumpQt);
}

template <class TestClass>
int runQtE2eTest(int argc, char** argv, const char* sourceFile, XvfbOptions options = {}) {
    std::optional<PrivateXvfb> server;
    try {
        server.emplace(std::move(options));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "FAIL!  : %s: the private X server did not start: %s\n",
                     argc > 0 ? argv[0] : "test", e.what());
        return 1;
    }
    qputenv("QT_QPA_PLATFORM", "xcb");
    qunsetenv("WAYLAND_DISPLAY");
    // One screen pixel per logical pixel, whatever the calling environment says.
    qunsetenv("QT_SCALE_FACTOR");
    qunsetenv("QT_SCREEN_SCALE_FACTORS");
    qputenv("QT_ENABLE_HIGHDPI_SCALING", "0");
    int rc = 0;
    {
        QApplication app(argc, argv);
        app.setAttribute(Qt::AA_Use96Dpi, true);
        TestClass test;
        QTest::setMainSourcePath(sourceFile);
        rc = QTest::qExec(&test, argc, argv);
    }
    return rc;
}

}  // namespace e2e

#define KOLORICA_E2E_MAIN(TestClass) \
    int main(int argc, char** argv) { return ::e2e::runQtE2eTest<TestClass>(argc, argv, __FILE__); }

// The same with a screen of width x height pixels (24 bits deep) instead of 1280 x 1024.
#define KOLORICA_E2E_MAIN_SCREEN(TestClass, screenWidth, screenHeight)                   \
    int main(int argc, char** argv) {                                                    \
        ::e2e::XvfbOptions options;                                                      \
        options.width = (screenWidth);                                                   \
        options.height = (screenHeight);                                                 \
        return ::e2e::runQtE2eTest<TestClass>(argc, argv, __FILE__, std::move(options)); \
    }
