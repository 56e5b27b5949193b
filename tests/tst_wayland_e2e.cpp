// The picker in a headless GNOME Wayland session: its window on X11 through XWayland, a
// native Wayland window of known colours on each monitor, motions and presses made through
// Mutter's remote desktop, readouts checked in the program's own fields.

#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QRadioButton>
#include <QRegularExpression>
#include <QTest>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>

#include "Unit1.h"
#include "e2e/desk_pattern.h"
#include "e2e/gnome_session_test.h"
#include "e2e/mutter_session.h"
#include "e2e/picker_window.h"
#include "e2e/remote_desktop.h"
#include "e2e/stderr_capture.h"
#include "e2e/top_level.h"
#include "platform/desktop.h"
#include "platform/instance_command.h"
#include "platform/wayland/pipewire_frames.h"

namespace {

constexpr int kTimeout = 30000;
// A whole program starting beside the session, on a loaded machine.
constexpr int kStartTimeout = 90000;
// The two monitors, left to right; points below the right one are on no monitor.
constexpr int kLeftWidth = 1280, kLeftHeight = 1024;
constexpr int kRightWidth = 1280, kRightHeight = 1024;

using e2e::rgbOf;

}  // namespace

class TestWaylandE2e : public QObject {
    Q_OBJECT

private:
    QProcess patternWindow;
    std::unique_ptr<e2e::RemoteDesktopInput> input;
    e2e::PickerWindow form;
    std::unique_ptr<platform::InstanceCommandListener> commands;  // as the program has it

    e2e::PickerReadouts<e2e::RemoteDesktopInput> picker{form, input, kTimeout};

    static QProcessEnvironment withBus(const QString& address) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("DBUS_SESSION_BUS_ADDRESS", address);
        return env;
    }
    static std::pair<int, QString> runCommand(const QString& argument,
                                              const QProcessEnvironment& env) {
        return e2e::runKolorica(argument, env, kTimeout);
    }

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();

    void commandsWithoutARunningInstance_data();
    void commandsWithoutARunningInstance();
    void withoutARouteTheProgramStillStarts_data();
    void withoutARouteTheProgramStillStarts();
    void startsWithTheScreencast();
    void atRestNoFramesCome();
    void followsThePointerOverWaylandWindowsOnBothMonitors();
    void squareMeanWithPointsOffEveryMonitor();
    void captureAndResumeFromTheCommandLine();
    void pressesOverTheOwnWindowStillCapture();
    void followsANewMonitorLayout();
    void eightQuickLayoutChanges();
    void startsWithoutWirePlumber();
    void recoversWhenWirePlumberRestarts();
    // Last: Mutter 43 may crash when WirePlumber restarts after PipeWire has.
    void recoversWhenPipeWireRestarts();

private:
    // Mutter's monitors with the right one's top-left corner at right.
    static QString layoutWith(QPoint right);
    // Input made again (Mutter's remote desktop ends with PipeWire or a layout).
    void remakeInput();
    // Readouts that follow the pointer over both monitors, where they are now.
    void followsOnBothMonitors();
};

void TestWaylandE2e::initTestCase() {
    e2e::startPatternAndInput(patternWindow, input, 2, kTimeout);
}

void TestWaylandE2e::cleanupTestCase() {
    commands.reset();
    form.close();
    input.reset();
    patternWindow.kill();
    patternWindow.waitForFinished(kTimeout);
}

void TestWaylandE2e::commandsWithoutARunningInstance_data() {
    QTest::addColumn<QString>("argument");
    QTest::addColumn<bool>("onTheBus");
    QTest::addColumn<QString>("expected");
    QTest::newRow("capture, nobody answers") << "--capture" << true << "no running Колорица";
    QTest::newRow("resume, nobody answers") << "--resume" << true << "no running Колорица";
    QTest::newRow("capture, no bus") << "--capture" << false << "no D-Bus session bus";
}

void TestWaylandE2e::commandsWithoutARunningInstance() {
    QFETCH(QString, argument);
    QFETCH(bool, onTheBus);
    QFETCH(QString, expected);
    const QString bus = onTheBus ? qEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS")
                                 : "unix:path=" + qEnvironmentVariable("XDG_RUNTIME_DIR") + "/none";
    const auto [status, err] = runCommand(argument, withBus(bus));
    QCOMPARE(status, 1);
    QVERIFY2(err.count('\n') == 1, qPrintable(err));
    QVERIFY2(err.startsWith("kolorica: " + argument + ": "), qPrintable(err));
    QVERIFY2(err.contains(expected), qPrintable(err));
}

void TestWaylandE2e::withoutARouteTheProgramStillStarts_data() {
    QTest::addColumn<QString>("variable");
    QTest::addColumn<QString>("value");     // "other bus": a session bus without Mutter
    QTest::addColumn<QString>("platform");  // KOLORICA_PLATFORM; null: unset
    QTest::addColumn<QString>("expected");  // the lines on stderr, the last one's end left out
    const QString unset,
        atStart = "kolorica: only X11 windows can be read in this Wayland session: ";
    QTest::newRow("no PipeWire") << "PIPEWIRE_REMOTE"
                                 << "kolorica-no-such-server" << unset
                                 << atStart + "no PipeWire server answers";
    QTest::newRow("neither GNOME nor a portal")
        << "DBUS_SESSION_BUS_ADDRESS"
        << "other bus" << unset
        << atStart +
               "the compositor offers neither GNOME's screencast "
               "(org.gnome.Mutter.ScreenCast) nor KWin's (org.kde.KWin) and no desktop portal "
               "(org.freedesktop.portal.Desktop) runs";
    QTest::newRow("no session bus")
        << "DBUS_SESSION_BUS_ADDRESS"
        << "unix:path=/nonexistent/bus" << unset << atStart + "no D-Bus session bus";
    // Forced, the route is named; a value not known is said and then chosen as without it.
    QTest::newRow("Mutter forced, no PipeWire")
        << "PIPEWIRE_REMOTE"
        << "kolorica-no-such-server"
        << "wayland"
        << "kolorica: only X11 windows can be read with KOLORICA_PLATFORM=wayland: no PipeWire "
           "server answers";
    QTest::newRow("Mutter forced, not offered")
        << "DBUS_SESSION_BUS_ADDRESS"
        << "other bus"
        << "wayland"
        << "kolorica: only X11 windows can be read with KOLORICA_PLATFORM=wayland: the "
           "compositor offers neither GNOME's screencast (org.gnome.Mutter.ScreenCast) nor "
           "KWin's (org.kde.KWin)";
    QTest::newRow("a value not known, no PipeWire")
        << "PIPEWIRE_REMOTE"
        << "kolorica-no-such-server"
        << "gnome"
        << "kolorica: KOLORICA_PLATFORM is \"gnome\", not x11, wayland, kwin or portal; the "
           "backend is chosen as without it\n" +
               atStart + "no PipeWire server answers";
}

void TestWaylandE2e::withoutARouteTheProgramStillStarts() {
    QFETCH(QString, variable);
    QFETCH(QString, value);
    QFETCH(QString, platform);
    QFETCH(QString, expected);
    QProcess otherBus;
    if (value == "other bus") {
        const QString socket = qEnvironmentVariable("XDG_RUNTIME_DIR") + "/other-bus";
        // Nothing is started on demand there either (the desktop portal, say).
        const QString config = qEnvironmentVariable("XDG_RUNTIME_DIR") + "/other-bus.conf";
        QFile file(config);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(QByteArray::fromStdString(
            e2e::busConfigWithoutActivation("unix:path=" + socket.toStdString())));
        file.close();
        otherBus.start("dbus-daemon", {"--config-file=" + config, "--nofork"});
        QVERIFY(otherBus.waitForStarted(kTimeout));
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(socket), kTimeout);
        value = "unix:path=" + socket;
    }
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(variable, value);
    if (!platform.isNull()) env.insert("KOLORICA_PLATFORM", platform);
    e2e::startsWithoutARoute(QStringLiteral(KOLORICA_BINARY), env, expected, kStartTimeout);
    otherBus.kill();
    otherBus.waitForFinished(kTimeout);
}

void TestWaylandE2e::startsWithTheScreencast() {
    // Inside the left monitor, clear of the points the tests move to.
    const e2e::Result opened = form.open(200, 400);
    QVERIFY2(opened, opened.message.c_str());
    commands = std::make_unique<platform::InstanceCommandListener>(
        [this](platform::InputKind kind) { form->JournalProc(kind); });
    QVERIFY(commands->answering());
    QVERIFY(SearchMode);
}

// Waits until no frame has come for quietMs; false when frames still come at the deadline.
static bool framesStop(int quietMs, int timeoutMs) {
    using platform::wayland::PipeWireFrames;
    QElapsedTimer quiet, overall;
    quiet.start();
    overall.start();
    std::uint64_t seen = PipeWireFrames::framesTaken();
    while (quiet.elapsed() < quietMs) {
        if (overall.elapsed() > timeoutMs) return false;
        QTest::qWait(50);
        const std::uint64_t now = PipeWireFrames::framesTaken();
        if (now != seen) seen = now, quiet.restart();
    }
    return true;
}

void TestWaylandE2e::atRestNoFramesCome() {
    QVERIFY(form);
    // The pointer on one monitor only, the other one's picture never changes: with the
    // pointer still, the compositor sends nothing and the program makes no pass.
    // After a quick stream of motions, as a hand makes them.
    for (int i = 0; i < 600; ++i) {
        QVERIFY(input->move(50 + (i * 7) % 400, 50 + (i * 3) % 300));
        if (i % 20 == 0) QCoreApplication::processEvents();
    }
    picker.moveAndWait(300, 200);
    const QString shown = picker.rgbText();
    QVERIFY2(framesStop(3000, kTimeout), "frames still come with the pointer at rest");
    QCOMPARE(picker.rgbText(), shown);
}

void TestWaylandE2e::followsThePointerOverWaylandWindowsOnBothMonitors() {
    QVERIFY(form);
    const std::pair<int, int> points[] = {
        {10, 20},
        {300, 200},
        {0, 0},
        {kLeftWidth - 1, kLeftHeight - 1},
        {511, 700},
        {kLeftWidth, 0},
        {kLeftWidth + 100, 300},
        {kLeftWidth + kRightWidth - 1, kRightHeight - 1},
        {5, 600},
        {kLeftWidth - 1, 400},
    };
    for (const auto& [x, y] : points) {
        picker.moveAndWait(x, y);
        if (QTest::currentTestFailed()) return;
    }
    QCOMPARE(form->findChild<QLabel*>("Label10")->text(), QStringLiteral("Поиск..."));
}

void TestWaylandE2e::squareMeanWithPointsOffEveryMonitor() {
    QVERIFY(form);
    form->findChild<QRadioButton*>("RadioButton2")->setChecked(true);  // 3 x 3
    const auto mean = [](int cx, int cy) {
        int sums[3] = {0, 0, 0};
        for (int x = cx - 1; x <= cx + 1; ++x)
            for (int y = cy - 1; y <= cy + 1; ++y) {
                const bool onMonitor =
                    (x >= 0 && x < kLeftWidth && y >= 0 && y < kLeftHeight) ||
                    (x >= kLeftWidth && x < kLeftWidth + kRightWidth && y >= 0 && y < kRightHeight);
                const std::uint32_t c = onMonitor ? e2e::deskPattern(x, y) : 0xFFFFFFu;
                sums[0] += int(c >> 16 & 0xFF);
                sums[1] += int(c >> 8 & 0xFF);
                sums[2] += int(c & 0xFF);
            }
        return QString("%1,%2,%3").arg(sums[0] / 9).arg(sums[1] / 9).arg(sums[2] / 9);
    };
    // Inside one window, across the two monitors, and on the right monitor's bottom edge,
    // below which no monitor is.
    for (const auto& [x, y] :
         {std::pair{400, 300}, {kLeftWidth - 1, 200}, {kLeftWidth + 50, kRightHeight - 1}}) {
        picker.moveTo(x, y);
        picker.waitForPosition(x, y);
        QTRY_COMPARE_WITH_TIMEOUT(picker.rgbText(), mean(x, y), kTimeout);
    }
    form->findChild<QRadioButton*>("RadioButton1")->setChecked(true);
}

void TestWaylandE2e::captureAndResumeFromTheCommandLine() {
    QVERIFY(form);
    picker.moveAndWait(100, 100);
    const QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    const auto captured = runCommand("--capture", env);
    QCOMPARE(captured.first, 0);
    QCOMPARE(captured.second, QString());
    QTRY_VERIFY_WITH_TIMEOUT(!SearchMode, kTimeout);
    picker.moveTo(200, 220);
    QTRY_COMPARE_WITH_TIMEOUT(form->findChild<QLabel*>("Label10")->text(),
                              QStringLiteral("Просмотр"), kTimeout);
    QCOMPARE(picker.text("Edit13"), QStringLiteral("100"));
    QCOMPARE(picker.rgbText(), rgbOf(e2e::deskPattern(100, 100)));
    // Captured, the cast is paused once that movement is told: moving the pointer then makes
    // the compositor draw nothing for the picker.
    QVERIFY2(framesStop(1000, kTimeout), "frames still come while captured");
    const std::uint64_t framesCaptured = platform::wayland::PipeWireFrames::framesTaken();
    picker.moveTo(300, 240);
    picker.moveTo(310, 250);
    QVERIFY2(!QTest::qWaitFor(
                 [&] { return platform::wayland::PipeWireFrames::framesTaken() != framesCaptured; },
                 1500),
             "frames come while captured");

    // Resumed without moving: the newest frame comes and the readouts show where the
    // pointer went while captured.
    const auto resumed = runCommand("--resume", env);
    QCOMPARE(resumed.first, 0);
    QCOMPARE(resumed.second, QString());
    QTRY_VERIFY_WITH_TIMEOUT(SearchMode, kTimeout);
    picker.waitForPosition(310, 250);
    QTRY_COMPARE_WITH_TIMEOUT(picker.rgbText(), rgbOf(e2e::deskPattern(310, 250)), kTimeout);
    picker.moveAndWait(201, 221);
}

void TestWaylandE2e::pressesOverTheOwnWindowStillCapture() {
    QVERIFY(form);
    picker.moveAndWait(150, 160);
    // The program's window is an X11 client: XWayland passes it the press.
    const QPoint inside = form->frameGeometry().topLeft() + QPoint(5, form->height() / 2);
    QVERIFY(input->move(inside.x(), inside.y()));
    QVERIFY(input->click(true));
    QTRY_VERIFY_WITH_TIMEOUT(!SearchMode, kTimeout);
    QVERIFY(input->click(false));
    QTRY_VERIFY_WITH_TIMEOUT(SearchMode, kTimeout);
    picker.moveAndWait(151, 161);
}

void TestWaylandE2e::followsANewMonitorLayout() {
    QVERIFY(form);
    // The right monitor goes below the left one.
    const QString layout = layoutWith(QPoint(0, kLeftHeight));
    e2e::applyMonitorLayout(
        layout, patternWindow, input,
        [](const auto& monitors) { return monitors.size() == 2 && monitors[1].y == kLeftHeight; },
        kTimeout);
    if (QTest::currentTestFailed()) return;
    const std::vector<std::pair<int, int>> points = {
        {10, kLeftHeight + 30},
        {kRightWidth - 1, kLeftHeight},
        {500, 100},
        {kRightWidth - 1, kLeftHeight + kRightHeight - 1},
        {333, kLeftHeight + 222}};
    e2e::waitForPatternOnScreen(*form.platform().screen, patternWindow, points, kTimeout);
    if (QTest::currentTestFailed()) return;
    for (const auto& [x, y] : points) {
        picker.moveAndWait(x, y);
        if (QTest::currentTestFailed()) return;
    }
}

QString TestWaylandE2e::layoutWith(QPoint right) {
    const QString left = QString("%1x%2@250.000").arg(kLeftWidth).arg(kLeftHeight);
    return e2e::twoMonitors(left, QString("%1x%2@250.000").arg(kRightWidth).arg(kRightHeight),
                            right);
}

void TestWaylandE2e::remakeInput() {
    e2e::remakeInput(
        input, [](const auto& monitors) { return monitors.size() == 2; }, kTimeout);
}

void TestWaylandE2e::followsOnBothMonitors() {
    QVERIFY(input && input->monitors().size() == 2);
    const QPoint right(input->monitors()[1].x, input->monitors()[1].y);
    const std::vector<std::pair<int, int>> points = {
        {10, 20},
        {right.x() + 10, right.y() + 10},
        {kLeftWidth - 100, 100},
        {right.x() + kRightWidth - 1, right.y() + kRightHeight - 1}};
    e2e::waitForPatternOnScreen(*form.platform().screen, patternWindow, points, kTimeout);
    if (QTest::currentTestFailed()) return;
    for (const auto& [x, y] : points) {
        // Mutter 43 drops a pointer update when the stream has no free buffer, and does not
        // send it later; after a restart or a new layout that happens now and then. A second
        // motion from a pixel away gets another.
        picker.moveTo(x, y);
        if (QTest::currentTestFailed()) return;
        if (!QTest::qWaitFor(
                [&, x = x, y = y] {
                    return picker.text("Edit13") == QString::number(x) &&
                           picker.text("Edit14") == QString::number(y);
                },
                5000)) {
            picker.moveTo(x > 0 ? x - 1 : x + 1, y);
            picker.moveTo(x, y);
        }
        picker.moveAndWait(x, y);
        if (QTest::currentTestFailed()) return;
    }
}

void TestWaylandE2e::eightQuickLayoutChanges() {
    QVERIFY(form);
    e2e::StderrCapture err;
    // Seven changes as quickly as Mutter takes them, each ending the screencast, then an
    // eighth that is waited for: the streams are those of the last, and nothing was said.
    const QStringList displayConfig = {"call", "--session",
                                       "-d",   "org.gnome.Mutter.DisplayConfig",
                                       "-o",   "/org/gnome/Mutter/DisplayConfig",
                                       "-m"};
    for (int i = 0; i < 7; ++i) {
        QProcess state;
        state.start("gdbus",
                    displayConfig + QStringList{"org.gnome.Mutter.DisplayConfig.GetCurrentState"});
        QVERIFY(state.waitForFinished(kTimeout));
        const QString serial = QRegularExpression("^\\(uint32 (\\d+)")
                                   .match(state.readAllStandardOutput())
                                   .captured(1);
        QProcess apply;
        apply.start(
            "gdbus",
            displayConfig +
                QStringList{"org.gnome.Mutter.DisplayConfig.ApplyMonitorsConfig", serial, "1",
                            layoutWith(i % 2 ? QPoint(kLeftWidth, 0) : QPoint(0, kLeftHeight)),
                            "@a{sv} {}"});
        QVERIFY(apply.waitForFinished(kTimeout));
    }
    const QPoint right(kLeftWidth, 200);
    e2e::applyMonitorLayout(
        layoutWith(right), patternWindow, input,
        [&](const auto& monitors) {
            return monitors.size() == 2 && monitors[1].x == right.x() && monitors[1].y == right.y();
        },
        kTimeout);
    if (QTest::currentTestFailed()) return;
    followsOnBothMonitors();
    QCOMPARE(err.lines(), QStringList());
}

void TestWaylandE2e::recoversWhenPipeWireRestarts() {
    QVERIFY(form);
    e2e::MutterSession& session = *e2e::currentSession;
    e2e::StderrCapture err;
    const QString gone = "kolorica: PipeWire went away; colours are not read until it is back";
    session.stopDaemon("wireplumber");
    session.stopDaemon("pipewire");
    QTRY_COMPARE_WITH_TIMEOUT(err.lines(), QStringList{gone}, kTimeout);
    session.startDaemon("pipewire");
    QTRY_VERIFY_WITH_TIMEOUT(
        QFile::exists(QString::fromStdString(session.runtimeDir()) + "/pipewire-0"), kTimeout);
    session.startDaemon("wireplumber");
    QTRY_COMPARE_WITH_TIMEOUT(
        err.lines(), QStringList({gone, "kolorica: PipeWire is back; colours are read again"}),
        kTimeout);
    remakeInput();
    if (QTest::currentTestFailed()) return;
    followsOnBothMonitors();
    QCOMPARE(err.lines(),
             QStringList({gone, "kolorica: PipeWire is back; colours are read again"}));
}

void TestWaylandE2e::recoversWhenWirePlumberRestarts() {
    QVERIFY(form);
    e2e::MutterSession& session = *e2e::currentSession;
    e2e::StderrCapture err;
    session.stopDaemon("wireplumber");
    session.startDaemon("wireplumber");
    followsOnBothMonitors();
    QCOMPARE(err.lines(), QStringList());
}

void TestWaylandE2e::startsWithoutWirePlumber() {
    e2e::MutterSession& session = *e2e::currentSession;
    form.close();
    session.stopDaemon("wireplumber");
    e2e::StderrCapture err;
    const e2e::Result opened = form.open(200, 400);
    QVERIFY2(opened, opened.message.c_str());
    const QString unlinked =
        "kolorica: PipeWire does not link the screencast to the program (is WirePlumber "
        "running?); colours are not read";
    QTRY_COMPARE_WITH_TIMEOUT(err.lines(), QStringList{unlinked}, kTimeout);
    session.startDaemon("wireplumber");
    const QStringList both = {unlinked,
                              "kolorica: PipeWire links the screencast again; colours are read"};
    QTRY_COMPARE_WITH_TIMEOUT(err.lines(), both, kTimeout);
    followsOnBothMonitors();
    QCOMPARE(err.lines(), both);
}

int main(int argc, char** argv) {
    e2e::MutterSessionOptions options;
    options.monitors = {std::to_string(kLeftWidth) + "x" + std::to_string(kLeftHeight) + "@250",
                        std::to_string(kRightWidth) + "x" + std::to_string(kRightHeight) + "@250"};
    return e2e::runInGnomeSession<TestWaylandE2e>(argc, argv, options, __FILE__);
}

#include "tst_wayland_e2e.moc"
