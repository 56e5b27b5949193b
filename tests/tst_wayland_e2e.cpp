// The picker in a headless GNOME Wayland session: its window on X11 through XWayland, a
// native Wayland window of known colours on each monitor, motions and presses made through
// Mutter's remote desktop, readouts checked in the program's own fields.

#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QRadioButton>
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
#include "e2e/top_level.h"
#include "platform/desktop.h"
#include "platform/instance_command.h"

namespace {

constexpr int kTimeout = 30000;
// A whole program starting beside the session, on a loaded machine.
constexpr int kStartTimeout = 90000;
// The two monitors, left to right; points below the right one are on no monitor.
constexpr int kLeftWidth = 1024, kLeftHeight = 768;
// The right monitor begins at x = 1024 with its top at y = 0, so it covers x 1024 to 1663 and y 0
// to 479 until followsANewMonitorLayout moves it.
constexpr int kRightWidth = 640, kRightHeight = 480;

using e2e::rgbOf;

}  // namespace

// Qt Test runs the slots in the order they are declared, and the tests depend on it. The first two
// start separate processes while this one has no command listener yet. startsWithTheScreencast
// opens the form that the later tests share, and followsANewMonitorLayout comes last because it
// leaves the monitors rearranged.
class TestWaylandE2e : public QObject {
    Q_OBJECT

private:
    QProcess patternWindow;
    std::unique_ptr<e2e::RemoteDesktopInput> input;
    // Not open until startsWithTheScreencast. The later tests check it first, so that a failed
    // start makes them fail cleanly instead of reaching into a missing form.
    e2e::PickerWindow form;
    std::unique_ptr<platform::InstanceCommandListener> commands;  // as the program has it

    // Declared after form and input because members are initialised in that order. input is still
    // null here and is filled by initTestCase; a unique_ptr cannot be copied, so picker works with
    // the member itself.
    e2e::PickerReadouts<e2e::RemoteDesktopInput> picker{form, input, kTimeout};

    // Changes a copy of the environment: only the process started with it sees the other bus, and
    // this process keeps its own.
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
    void followsThePointerOverWaylandWindowsOnBothMonitors();
    void squareMeanWithPointsOffEveryMonitor();
    void captureAndResumeFromTheCommandLine();
    void pressesOverTheOwnWindowStillCapture();
    void followsANewMonitorLayout();
};

void TestWaylandE2e::initTestCase() {
    e2e::startPatternAndInput(patternWindow, input, 2, kTimeout);
}

void TestWaylandE2e::cleanupTestCase() {
    // The listener's callback calls into form, so the listener must be gone before the form
    // closes.
    commands.reset();
    form.close();
    input.reset();
    patternWindow.kill();
    // kill() only requests the end. Waiting for it keeps the QProcess from being destroyed while
    // its process still runs.
    patternWindow.waitForFinished(kTimeout);
}

void TestWaylandE2e::commandsWithoutARunningInstance_data() {
    QTest::addColumn<QString>("argument");
    QTest::addColumn<bool>("onTheBus");
    QTest::addColumn<QString>("expected");
    QTest::newRow("capture, nobody answers") << "--capture" << true << "no running Колорица";
    QTest::newRow("resume, nobody answers") << "--resume" << true << "no running Колорица";
    // The test replaces the bus address with a socket that is not there, so the failure comes
    // before any instance could be asked. The status is 1 as in the rows above, but the reason
    // differs.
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
    // Exactly one newline, so a library's warning beside the program's own message fails the test
    // as well.
    QVERIFY2(err.count('\n') == 1, qPrintable(err));
    QVERIFY2(err.startsWith("kolorica: " + argument + ": "), qPrintable(err));
    QVERIFY2(err.contains(expected), qPrintable(err));
}

void TestWaylandE2e::withoutARouteTheProgramStillStarts_data() {
    QTest::addColumn<QString>("variable");
    QTest::addColumn<QString>("value");     // "other bus": a session bus without Mutter
    QTest::addColumn<QString>("platform");  // KOLORICA_PLATFORM; null: unset
    QTest::addColumn<QString>("expected");  // the lines on stderr, the last one's end left out
    // unset is a null QString, which isNull() tells apart from an empty text: the test then
    // inserts no KOLORICA_PLATFORM at all, rather than one with an empty value.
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
    // The same bus as in the row "neither GNOME nor a portal", but with the route forced the
    // expected reason ends after the two compositor interfaces and mentions no portal.
    QTest::newRow("Mutter forced, not offered")
        << "DBUS_SESSION_BUS_ADDRESS"
        << "other bus"
        << "wayland"
        << "kolorica: only X11 windows can be read with KOLORICA_PLATFORM=wayland: the "
           "compositor offers neither GNOME's screencast (org.gnome.Mutter.ScreenCast) nor "
           "KWin's (org.kde.KWin)";
    // Two lines are expected: the complaint about the value, then the very line of the row "no
    // PipeWire", since the unknown value must not change the choice.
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
    // The row holds a marker, not an address. The bus is started for this row alone, and its real
    // address replaces the marker before the environment is built.
    if (value == "other bus") {
        const QString socket = qEnvironmentVariable("XDG_RUNTIME_DIR") + "/other-bus";
        // Nothing is started on demand there either (the desktop portal, say).
        const QString config = qEnvironmentVariable("XDG_RUNTIME_DIR") + "/other-bus.conf";
        QFile file(config);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(QByteArray::fromStdString(
            e2e::busConfigWithoutActivation("unix:path=" + socket.toStdString())));
        file.close();
        // With --nofork the daemon stays the direct child of otherBus, so the kill() below reaches
        // it. A daemon that forked would outlive the test.
        otherBus.start("dbus-daemon", {"--config-file=" + config, "--nofork"});
        QVERIFY(otherBus.waitForStarted(kTimeout));
        // A started process is not yet a listening one. The socket file appears once the daemon
        // has bound it; a program started sooner would report a missing bus instead of a bus
        // without Mutter.
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(socket), kTimeout);
        value = "unix:path=" + socket;
    }
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(variable, value);
    if (!platform.isNull()) env.insert("KOLORICA_PLATFORM", platform);
    e2e::startsWithoutARoute(QStringLiteral(KOLORICA_BINARY), env, expected, kStartTimeout);
    // In the rows without a bus of their own this process was never started, and both calls then
    // do nothing.
    otherBus.kill();
    otherBus.waitForFinished(kTimeout);
}

void TestWaylandE2e::startsWithTheScreencast() {
    // Inside the left monitor, clear of the points the tests move to.
    const e2e::Result opened = form.open(200, 400);
    QVERIFY2(opened, opened.message.c_str());
    // Made after the form because its callback uses it. A command from another process thus ends
    // in JournalProc here, which is what the command line test relies on.
    commands = std::make_unique<platform::InstanceCommandListener>(
        [this](platform::InputKind kind) { form->JournalProc(kind); });
    // If the listener did not answer, the later --capture and --resume would end with status 1, as
    // in commandsWithoutARunningInstance.
    QVERIFY(commands->answering());
    QVERIFY(SearchMode);
}

void TestWaylandE2e::followsThePointerOverWaylandWindowsOnBothMonitors() {
    QVERIFY(form);
    // The points take in the outer corners and both sides of the seam: x = 1023 is the left
    // monitor's last column and x = 1024 the right one's first. The farthest is (1663, 479), and
    // the last two return to the left monitor.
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
        // A failed check inside a helper ends only that helper. Without this test the loop would
        // go on, and each remaining point could wait out its own timeout.
        if (QTest::currentTestFailed()) return;
    }
    QCOMPARE(form->findChild<QLabel*>("Label10")->text(), QStringLiteral("Поиск..."));
}

void TestWaylandE2e::squareMeanWithPointsOffEveryMonitor() {
    QVERIFY(form);
    form->findChild<QRadioButton*>("RadioButton2")->setChecked(true);  // 3 x 3
    // Computes the expected text independently of the program. Each channel is summed over nine
    // points and divided once, rounding down, and a point on no monitor counts as white. At (1074,
    // 479) the row y = 480 is off both monitors, so three points add 3 * 255 = 765 to each sum,
    // which is 85 of the mean.
    const auto mean = [](int cx, int cy) {
        int sums[3] = {0, 0, 0};
        for (int x = cx - 1; x <= cx + 1; ++x)
            for (int y = cy - 1; y <= cy + 1; ++y) {
                // The monitors differ in height: from x = 1024 on, y 480 to 767 belongs to
                // neither, though the same rows are on the left one.
                const bool onMonitor =
                    (x >= 0 && x < kLeftWidth && y >= 0 && y < kLeftHeight) ||
                    (x >= kLeftWidth && x < kLeftWidth + kRightWidth && y >= 0 && y < kRightHeight);
                const std::uint32_t c = onMonitor ? e2e::deskPattern(x, y) : 0xFFFFFFu;
                // Shifts bind tighter than &, so this is (c >> 16) & 0xFF, the red byte.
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
        // The colour has a wait of its own, because a right position does not prove that the mean
        // for the new square is shown already.
        QTRY_COMPARE_WITH_TIMEOUT(picker.rgbText(), mean(x, y), kTimeout);
    }
    // The tests after this one expect the colour of a single point, so the choice is put back.
    form->findChild<QRadioButton*>("RadioButton1")->setChecked(true);
}

void TestWaylandE2e::captureAndResumeFromTheCommandLine() {
    QVERIFY(form);
    picker.moveAndWait(100, 100);
    const QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    const auto captured = runCommand("--capture", env);
    QCOMPARE(captured.first, 0);
    QCOMPARE(captured.second, QString());
    // Polled with events being handled, as the listener's callback may run after the command has
    // ended.
    QTRY_VERIFY_WITH_TIMEOUT(!SearchMode, kTimeout);
    // Moving while captured must leave the readouts alone: the checks below still want 100 and the
    // colour at (100, 100), not those of (200, 220). Waiting for the label first gives the program
    // time to react to the motion.
    picker.moveTo(200, 220);
    QTRY_COMPARE_WITH_TIMEOUT(form->findChild<QLabel*>("Label10")->text(),
                              QStringLiteral("Просмотр"), kTimeout);
    QCOMPARE(picker.text("Edit13"), QStringLiteral("100"));
    QCOMPARE(picker.rgbText(), rgbOf(e2e::deskPattern(100, 100)));

    const auto resumed = runCommand("--resume", env);
    QCOMPARE(resumed.first, 0);
    QCOMPARE(resumed.second, QString());
    QTRY_VERIFY_WITH_TIMEOUT(SearchMode, kTimeout);
    // One pixel from where the pointer rests, so a real motion is made and following is seen to
    // work again.
    picker.moveAndWait(201, 221);
}

void TestWaylandE2e::pressesOverTheOwnWindowStillCapture() {
    QVERIFY(form);
    picker.moveAndWait(150, 160);
    // The program's window is an X11 client: XWayland passes it the press.
    const QPoint inside = form->frameGeometry().topLeft() + QPoint(5, form->height() / 2);
    QVERIFY(input->move(inside.x(), inside.y()));
    QVERIFY(input->click(true));
    // Each click is awaited before the next. SearchMode is true both before the first and after
    // the second, so checking only at the end would pass even if neither had arrived.
    QTRY_VERIFY_WITH_TIMEOUT(!SearchMode, kTimeout);
    QVERIFY(input->click(false));
    QTRY_VERIFY_WITH_TIMEOUT(SearchMode, kTimeout);
    picker.moveAndWait(151, 161);
}

void TestWaylandE2e::followsANewMonitorLayout() {
    QVERIFY(form);
    // The right monitor goes below the left one.
    const QString layout =
        QString(
            "[(0, 0, 1.0, uint32 0, true, [('Meta-0', '%1x%2@250.000', @a{sv} {})]), "
            "(0, %2, 1.0, uint32 0, false, [('Meta-1', '%3x%4@60.000', @a{sv} {})])]")
            .arg(kLeftWidth)
            .arg(kLeftHeight)
            .arg(kRightWidth)
            .arg(kRightHeight);
    // In the layout %2 stands twice, and arg() fills both: the left monitor's height is also the
    // right one's y, which puts it at (0, 768). There were two monitors before as well, so the
    // condition also looks at y, which was 0. The size is tested first so that monitors[1] exists.
    e2e::applyMonitorLayout(
        layout, patternWindow, input,
        [](const auto& monitors) { return monitors.size() == 2 && monitors[1].y == kLeftHeight; },
        kTimeout);
    if (QTest::currentTestFailed()) return;
    // The right monitor now covers x 0 to 639 and y 768 to 1247, an area on no monitor before. Its
    // corner (639, 1247) is among the points, and (500, 100) checks that the left monitor still
    // reads correctly.
    const std::vector<std::pair<int, int>> points = {
        {10, kLeftHeight + 30},
        {kRightWidth - 1, kLeftHeight},
        {500, 100},
        {kRightWidth - 1, kLeftHeight + kRightHeight - 1},
        {333, kLeftHeight + 222}};
    // Checks the screen before the readouts, so that a pattern window not yet repainted for its
    // new place is not taken for a wrong reading by the picker.
    e2e::waitForPatternOnScreen(*form.platform().screen, patternWindow, points, kTimeout);
    if (QTest::currentTestFailed()) return;
    for (const auto& [x, y] : points) {
        picker.moveAndWait(x, y);
        if (QTest::currentTestFailed()) return;
    }
}

int main(int argc, char** argv) {
    e2e::MutterSessionOptions options;
    // Gives "1024x768@250" and "640x480@60". followsANewMonitorLayout names the modes by the same
    // sizes and rates, so a rate changed here must be changed there too.
    options.monitors = {std::to_string(kLeftWidth) + "x" + std::to_string(kLeftHeight) + "@250",
                        std::to_string(kRightWidth) + "x" + std::to_string(kRightHeight) + "@60"};
    return e2e::runInGnomeSession<TestWaylandE2e>(argc, argv, options, __FILE__);
}

#include "tst_wayland_e2e.moc"
