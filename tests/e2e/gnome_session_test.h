#pragma once
// What the tests in a private headless GNOME session share: the program's window on X11
// through the session's XWayland, a native Wayland window of known colours, and a main
// that starts the session around the Qt Test object.

#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QProcess>
#include <QRegularExpression>
#include <QString>
#include <QTest>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "Unit1.h"
#include "e2e/desk_pattern.h"
#include "e2e/mutter_session.h"
#include "e2e/picker_window.h"
#include "e2e/remote_desktop.h"
#include "e2e/top_level.h"
#include "platform/screen.h"

namespace e2e {

// A colour 0x00RRGGBB as the readouts Edit1, Edit2, Edit3 show it, joined by ",".
inline QString rgbOf(std::uint32_t c) {
    return QString("%1,%2,%3").arg(c >> 16 & 0xFF).arg(c >> 8 & 0xFF).arg(c & 0xFF);
}

// The picker's window in a session, moved by input (RemoteDesktopInput or KWinFakeInput,
// each with move and click): its readouts, and moves that wait for them.
template <class Input>
class PickerReadouts {
public:
    PickerReadouts(PickerWindow& form, std::unique_ptr<Input>& input, int timeoutMs)
        : form_(form), input_(input), timeoutMs_(timeoutMs) {}

    QString text(const char* name) { return form_->findChild<QLineEdit*>(name)->text(); }
    QString rgbText() { return text("Edit1") + "," + text("Edit2") + "," + text("Edit3"); }
    void moveTo(int x, int y) {
        QVERIFY2(!form_->frameGeometry().contains(x, y), "a point under the program's window");
        const Result moved = input_->move(x, y);
        QVERIFY2(moved, moved.message.c_str());
    }
    void waitForPosition(int x, int y) {
        QTRY_COMPARE_WITH_TIMEOUT(text("Edit13"), QString::number(x), timeoutMs_);
        QTRY_COMPARE_WITH_TIMEOUT(text("Edit14"), QString::number(y), timeoutMs_);
    }
    // Moves and waits until the readouts show the position and the window's pixel there.
    void moveAndWait(int x, int y) {
        moveTo(x, y);
        if (QTest::currentTestFailed()) return;
        waitForPosition(x, y);
        if (QTest::currentTestFailed()) return;
        QTRY_COMPARE_WITH_TIMEOUT(rgbText(), rgbOf(deskPattern(x, y)), timeoutMs_);
    }

private:
    PickerWindow& form_;
    std::unique_ptr<Input>& input_;
    int timeoutMs_;
};

// Runs the program with one argument; its exit status and what it wrote on stderr.
inline std::pair<int, QString> runKolorica(const QString& argument, const QProcessEnvironment& env,
                                           int timeoutMs) {
    QProcess command;
    command.setProcessEnvironment(env);
    command.start(QStringLiteral(KOLORICA_BINARY), {argument});
    // The running instance answers from this process's event loop.
    if (!QTest::qWaitFor([&] { return command.state() == QProcess::NotRunning; }, timeoutMs))
        return {-1, "did not end"};
    if (command.exitStatus() != QProcess::NormalExit) return {-1, "crashed"};
    return {command.exitCode(), QString::fromUtf8(command.readAllStandardError())};
}

// Starts binary in env, waits until its window is managed and checks what it said on stderr:
// the lines expected (no route to the desktop's pixels, and why), the last one's end left
// out.
inline void startsWithoutARoute(const QString& binary, const QProcessEnvironment& env,
                                const QString& expected, int startTimeoutMs) {
    QProcess program;
    program.setProcessEnvironment(env);
    program.start(binary, {});
    QVERIFY(program.waitForStarted(startTimeoutMs));
    // Once seen, the window counts: QTRY asks again after its loop, and the window list read
    // through a new X connection each time may miss it for a moment.
    bool managed = false;
    QTRY_VERIFY_WITH_TIMEOUT((managed = managed || managesWindowOf(nullptr, program.processId())) ||
                                 program.state() == QProcess::NotRunning,
                             startTimeoutMs);
    QCOMPARE(program.state(), QProcess::Running);
    const QString err = QString::fromUtf8(program.readAllStandardError());
    program.kill();
    program.waitForFinished(startTimeoutMs);
    QVERIFY2(err.count('\n') == expected.count('\n') + 1, qPrintable(err));
    QVERIFY2(err.startsWith(expected), qPrintable(err));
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

// The pattern window, then the remote desktop's input, which must see the given number
// of monitors.
inline void startPatternAndInput(QProcess& window, std::unique_ptr<RemoteDesktopInput>& input,
                                 int monitors, int timeoutMs) {
    startPatternWindow(window, timeoutMs);
    if (QTest::currentTestFailed()) return;
    try {
        input = std::make_unique<RemoteDesktopInput>();
    } catch (const Error& e) {
        QFAIL(e.what());
    }
    QCOMPARE(int(input->monitors().size()), monitors);
}

// Places Mutter's monitors anew: logicalMonitors is ApplyMonitorsConfig's a(iiduba(ssa{sv}))
// as GVariant text. Mutter ends every screencast when the monitors change, the remote
// desktop's too: input is made again, once Mutter's monitors are as placed() expects, and
// the pattern window is started again for the monitors where they are now.
inline void applyMonitorLayout(
    const QString& logicalMonitors, QProcess& patternWindow,
    std::unique_ptr<RemoteDesktopInput>& input,
    const std::function<bool(const std::vector<RemoteDesktopInput::Monitor>&)>& placed,
    int timeoutMs) {
    const QStringList displayConfig = {"call", "--session",
                                       "-d",   "org.gnome.Mutter.DisplayConfig",
                                       "-o",   "/org/gnome/Mutter/DisplayConfig",
                                       "-m"};
    QProcess state;
    state.start("gdbus",
                displayConfig + QStringList{"org.gnome.Mutter.DisplayConfig.GetCurrentState"});
    QVERIFY(state.waitForFinished(timeoutMs));
    const QString serial =
        QRegularExpression("^\\(uint32 (\\d+)").match(state.readAllStandardOutput()).captured(1);
    QVERIFY(!serial.isEmpty());
    QProcess apply;
    apply.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    apply.start("gdbus",
                displayConfig + QStringList{"org.gnome.Mutter.DisplayConfig.ApplyMonitorsConfig",
                                            serial, "1", logicalMonitors, "@a{sv} {}"});
    QVERIFY(apply.waitForFinished(timeoutMs));
    QCOMPARE(apply.exitCode(), 0);
    input.reset();
    patternWindow.kill();
    patternWindow.waitForFinished(timeoutMs);
    startPatternWindow(patternWindow, timeoutMs);
    if (QTest::currentTestFailed()) return;
    QTRY_VERIFY_WITH_TIMEOUT(
        [&] {
            try {
                input = std::make_unique<RemoteDesktopInput>();
            } catch (const Error&) {
                return false;
            }
            return placed(input->monitors());
        }(),
        timeoutMs);
}

// Waits until screen reads the pattern window's colour at every one of points. The
// compositor shows new windows a little after they have painted: the screen holds them once
// it reads them back (the picker itself reads only when the pointer moves). While it does
// not, the window paints again now and then: the compositor drops a frame that finds the
// reader (a busy process) without a free buffer, and a still screen sends no other.
inline void waitForPatternOnScreen(platform::Screen& screen, QProcess& patternWindow,
                                   const std::vector<std::pair<int, int>>& points, int timeoutMs) {
    QElapsedTimer sinceAsked;
    sinceAsked.start();
    // The first point that does not read its window's colour, with what it read instead;
    // empty when all of them do.
    const auto unpainted = [&] {
        std::vector<platform::Pixel> pixel;
        for (const auto& [x, y] : points) {
            screen.read({x, y, 1, 1}, pixel);
            const std::uint32_t c = deskPattern(x, y);
            if (pixel[0] == ((c >> 16 & 0xFF) | (c & 0xFF00) | (c & 0xFF) << 16)) continue;
            if (sinceAsked.elapsed() > 1000) {
                patternWindow.write("paint\n");
                sinceAsked.restart();
            }
            return QString("%1,%2 reads %3, not its window's 00BBGGRR of %4")
                .arg(x)
                .arg(y)
                .arg(pixel[0], 8, 16, QChar('0'))
                .arg(c, 6, 16, QChar('0'));
        }
        return QString();
    };
    QTRY_COMPARE_WITH_TIMEOUT(unpainted(), QString(), timeoutMs);
}

// Runs Test in a session started with options: status 77 (skipped) where the session's
// programs are not installed, 1 when it does not come up; the daemons' output after a
// failure.
template <class Test>
int runInGnomeSession(int argc, char** argv, const MutterSessionOptions& options,
                      const char* sourceFile) {
    if (const auto missing = MutterSession::unavailable(options.compositor)) {
        std::printf("SKIP   : no headless %s session on this machine: %s\n",
                    options.compositor == Compositor::KWin ? "KWin" : "GNOME", missing->c_str());
        return 77;
    }
    std::optional<MutterSession> session;
    try {
        session.emplace(options);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "FAIL!  : the headless session did not start: %s\n", e.what());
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
