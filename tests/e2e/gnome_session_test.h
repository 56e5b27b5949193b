#pragma once
// What the tests in a private headless GNOME session share: the program's window on X11
// through the session's XWayland, a native Wayland window of known colours, and a main
// that starts the session around the Qt Test object.

#include <QApplication>
#include <QProcess>
#include <QString>
#include <QTest>
#include <cstdint>
#include <cstdio>
#include <optional>

#include "e2e/mutter_session.h"

namespace e2e {

// A colour 0x00RRGGBB as the readouts Edit1, Edit2, Edit3 show it, joined by ",".
inline QString rgbOf(std::uint32_t c) {
    return QString("%1,%2,%3").arg(c >> 16 & 0xFF).arg(c >> 8 & 0xFF).arg(c & 0xFF);
}

// Starts the native Wayland pattern window (e2e::deskPattern on every monitor) and waits
// until it has painted.
inline void startPatternWindow(QProcess& window, int timeoutMs) {
    window.setProgram(QStringLiteral(WAYLAND_PATTERN_WINDOW));
    window.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    window.start();
    QVERIFY2(window.waitForStarted(timeoutMs), "the Wayland pattern window did not start");
    QByteArray said;
    QTRY_VERIFY_WITH_TIMEOUT((said += window.readAllStandardOutput()).contains("shown") ||
                                 window.state() == QProcess::NotRunning,
                             timeoutMs);
    QCOMPARE(window.state(), QProcess::Running);
}

// Runs Test in a session started with options: status 77 (skipped) where the session's
// programs are not installed, 1 when it does not come up; the daemons' output after a
// failure.
template <class Test>
int runInGnomeSession(int argc, char** argv, const MutterSessionOptions& options,
                      const char* sourceFile) {
    if (const auto missing = MutterSession::unavailable()) {
        std::printf("SKIP   : no headless GNOME session on this machine: %s\n", missing->c_str());
        return 77;
    }
    std::optional<MutterSession> session;
    try {
        session.emplace(options);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "FAIL!  : the headless GNOME session did not start: %s\n", e.what());
        return 1;
    }
    // The program's window on X11, through the session's XWayland, unscaled.
    qputenv("QT_QPA_PLATFORM", "xcb");
    qunsetenv("QT_SCALE_FACTOR");
    qunsetenv("QT_SCREEN_SCALE_FACTORS");
    qputenv("QT_ENABLE_HIGHDPI_SCALING", "0");
    int rc = 0;
    {
        QApplication app(argc, argv);
        Test test;
        QTest::setMainSourcePath(sourceFile);
        rc = QTest::qExec(&test, argc, argv);
    }
    if (rc != 0) std::fprintf(stderr, "The session's daemons said:\n%s\n", session->log().c_str());
    return rc;
}

}  // namespace e2e
