// The picker in a headless KDE Plasma Wayland session: KWin on two virtual outputs, the
// picker's window on X11 through XWayland, a native Wayland window of known colours on each
// output, motions and presses made through KWin's fake input, readouts checked in the
// program's own fields. The test process and the program are granted KWin's screencast,
// screenshots and fake input by desktop entries of the session's own, as an installed
// program is by its entry.

#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QRadioButton>
#include <QTest>
#include <cstdio>
#include <filesystem>
#include <memory>

#include "Unit1.h"
#include "e2e/desk_pattern.h"
#include "e2e/gnome_session_test.h"
#include "e2e/kwin_fake_input.h"
#include "e2e/mutter_session.h"
#include "e2e/picker_window.h"
#include "e2e/top_level.h"
#include "platform/desktop.h"
#include "platform/instance_command.h"

namespace {

constexpr int kTimeout = 30000;
// A whole program starting beside the session, on a loaded machine.
constexpr int kStartTimeout = 90000;
// KWin's virtual outputs are all of one size, left to right.
constexpr int kWidth = 800, kHeight = 600;

using e2e::rgbOf;

bool onOutput(int x, int y) { return x >= 0 && x < 2 * kWidth && y >= 0 && y < kHeight; }

// A desktop entry that grants the program at path what the picker and its tests use.
std::string grantingEntry(const std::string& name, const std::string& path) {
    return "[Desktop Entry]\nType=Application\nName=" + name + "\nExec=" + path +
           "\nX-KDE-Wayland-Interfaces=zkde_screencast_unstable_v1,org_kde_kwin_fake_input,"
           "kde_output_management_v2,kde_output_device_v2\n"
           "X-KDE-DBUS-Restricted-Interfaces=org.kde.KWin.ScreenShot2\n";
}

}  // namespace

class TestKWinE2e : public QObject {
    Q_OBJECT

private:
    QProcess patternWindow;
    std::unique_ptr<e2e::KWinFakeInput> input;
    e2e::PickerWindow form;
    std::unique_ptr<platform::InstanceCommandListener> commands;  // as the program has it

    e2e::PickerReadouts<e2e::KWinFakeInput> picker{form, input, kTimeout};

    // KWin tells the pointer only when it moves, and to streams that already run: the
    // pointer goes between two points now and then until the streams say it is at the last.
    void waitForStreams(int x, int y) {
        QElapsedTimer sinceMoved;
        bool away = false;
        QTRY_VERIFY_WITH_TIMEOUT(
            [&] {
                if (!away && form.platform().screen->cursorPos() == platform::Point{x, y})
                    return true;
                if (!sinceMoved.isValid() || sinceMoved.elapsed() > 500) {
                    away = !away;
                    input->move(away ? x + 1 : x, y);
                    sinceMoved.start();
                }
                return false;
            }(),
            kStartTimeout);
    }

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();

    void withoutARouteTheProgramStillStarts_data();
    void withoutARouteTheProgramStillStarts();
    void startsWithKWinsScreencast();
    void followsThePointerOverWaylandWindowsOnBothOutputs();
    void squareMeansAcrossTheOutputsEdges_data();
    void squareMeansAcrossTheOutputsEdges();
    void captureAndResumeFromTheCommandLine();
    void followsANewOutputLayout();
};

void TestKWinE2e::initTestCase() {
    e2e::startPatternWindow(patternWindow, kTimeout);
    if (QTest::currentTestFailed()) return;
    try {
        input = std::make_unique<e2e::KWinFakeInput>();
    } catch (const e2e::Error& e) {
        QFAIL(e.what());
    }
}

void TestKWinE2e::cleanupTestCase() {
    commands.reset();
    form.close();
    input.reset();
    patternWindow.kill();
    patternWindow.waitForFinished(kTimeout);
}

void TestKWinE2e::withoutARouteTheProgramStillStarts_data() {
    QTest::addColumn<bool>(
        "granted");  // the program is KOLORICA_BINARY, or a copy without an entry
    QTest::addColumn<QString>("variable");
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("platform");  // KOLORICA_PLATFORM; null: unset
    QTest::addColumn<QString>("expected");  // the lines on stderr, the last one's end left out
    const QString unset,
        atStart = "kolorica: only X11 windows can be read in this Wayland session: ",
        notGranted =
            "KWin does not grant its screencast (zkde_screencast_unstable_v1) to this program",
        noPortal = " and no desktop portal (org.freedesktop.portal.Desktop) runs";
    QTest::newRow("not granted, no portal") << false << ""
                                            << "" << unset << atStart + notGranted + noPortal;
    QTest::newRow("no PipeWire") << true << "PIPEWIRE_REMOTE"
                                 << "kolorica-no-such-server" << unset
                                 << atStart + "no PipeWire server answers";
    QTest::newRow("no Wayland compositor") << true << "WAYLAND_DISPLAY"
                                           << "kolorica-no-such-display" << unset
                                           << atStart + "cannot connect to the Wayland compositor";
    // Forced, KWin's route is not left for the portal.
    QTest::newRow("kwin forced, not granted")
        << false << ""
        << ""
        << "kwin"
        << "kolorica: only X11 windows can be read with KOLORICA_PLATFORM=kwin: " + notGranted;
    QTest::newRow("kwin forced, no PipeWire")
        << true << "PIPEWIRE_REMOTE"
        << "kolorica-no-such-server"
        << "kwin"
        << "kolorica: only X11 windows can be read with KOLORICA_PLATFORM=kwin: no PipeWire "
           "server answers";
}

void TestKWinE2e::withoutARouteTheProgramStillStarts() {
    QFETCH(bool, granted);
    QFETCH(QString, variable);
    QFETCH(QString, value);
    QFETCH(QString, platform);
    QFETCH(QString, expected);
    QString binary = QStringLiteral(KOLORICA_BINARY);
    if (!granted) {
        // Outside the build directory, where no entry names it.
        binary = qEnvironmentVariable("XDG_RUNTIME_DIR") + "/kolorica-without-entry";
        QFile::remove(binary);
        QVERIFY(QFile::copy(QStringLiteral(KOLORICA_BINARY), binary));
    }
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    if (!variable.isEmpty()) env.insert(variable, value);
    if (!platform.isNull()) env.insert("KOLORICA_PLATFORM", platform);
    e2e::startsWithoutARoute(binary, env, expected, kStartTimeout);
}

void TestKWinE2e::startsWithKWinsScreencast() {
    const e2e::Result opened = form.open(200, 300);
    QVERIFY2(opened, opened.message.c_str());
    commands = std::make_unique<platform::InstanceCommandListener>(
        [this](platform::InputKind kind) { form->JournalProc(kind); });
    QVERIFY(commands->answering());
    QVERIFY(SearchMode);
    waitForStreams(30, 40);
}

void TestKWinE2e::followsThePointerOverWaylandWindowsOnBothOutputs() {
    QVERIFY(form);
    const std::pair<int, int> points[] = {
        {10, 20},        {700, 100},          {0, 0},   {kWidth - 1, kHeight - 1},
        {kWidth, 0},     {kWidth + 333, 222}, {5, 590}, {2 * kWidth - 1, kHeight - 1},
        {kWidth - 1, 5},
    };
    for (const auto& [x, y] : points) {
        picker.moveAndWait(x, y);
        if (QTest::currentTestFailed()) return;
    }
    QCOMPARE(form->findChild<QLabel*>("Label10")->text(), QStringLiteral("Поиск..."));
}

void TestKWinE2e::squareMeansAcrossTheOutputsEdges_data() {
    QTest::addColumn<QString>("button");
    QTest::addColumn<int>("side");
    QTest::addColumn<int>("x");
    QTest::addColumn<int>("y");
    // Across the two outputs, over the left edge of the desktop (no output there) and on
    // the bottom-right corner.
    for (const auto& [button, side] : {std::pair{"RadioButton2", 3}, {"RadioButton5", 9}}) {
        const QByteArray size = QByteArray::number(side) + "x" + QByteArray::number(side);
        QTest::newRow(size + " across the outputs") << button << side << kWidth - 1 << 250;
        QTest::newRow(size + " off the left edge") << button << side << 0 << 100;
        QTest::newRow(size + " bottom-right corner")
            << button << side << 2 * kWidth - 2 << kHeight - 1;
    }
}

void TestKWinE2e::squareMeansAcrossTheOutputsEdges() {
    QVERIFY(form);
    QFETCH(QString, button);
    QFETCH(int, side);
    QFETCH(int, x);
    QFETCH(int, y);
    form->findChild<QRadioButton*>(button)->setChecked(true);
    int sums[3] = {0, 0, 0};
    const int half = side / 2;
    for (int py = y - half; py <= y + half; ++py)
        for (int px = x - half; px <= x + half; ++px) {
            // A point on no output reads as white, as on every other desktop.
            const std::uint32_t c = onOutput(px, py) ? e2e::deskPattern(px, py) : 0xFFFFFFu;
            sums[0] += int(c >> 16 & 0xFF);
            sums[1] += int(c >> 8 & 0xFF);
            sums[2] += int(c & 0xFF);
        }
    const int n = side * side;
    const QString mean = QString("%1,%2,%3").arg(sums[0] / n).arg(sums[1] / n).arg(sums[2] / n);
    picker.moveTo(x, y);
    if (QTest::currentTestFailed()) return;
    picker.waitForPosition(x, y);
    if (QTest::currentTestFailed()) return;
    QTRY_COMPARE_WITH_TIMEOUT(picker.rgbText(), mean, kTimeout);
    form->findChild<QRadioButton*>("RadioButton1")->setChecked(true);
}

void TestKWinE2e::captureAndResumeFromTheCommandLine() {
    QVERIFY(form);
    picker.moveAndWait(100, 100);
    const auto captured =
        e2e::runKolorica("--capture", QProcessEnvironment::systemEnvironment(), kTimeout);
    QCOMPARE(captured.first, 0);
    QCOMPARE(captured.second, QString());
    QTRY_VERIFY_WITH_TIMEOUT(!SearchMode, kTimeout);
    picker.moveTo(kWidth + 200, 220);
    QTRY_COMPARE_WITH_TIMEOUT(form->findChild<QLabel*>("Label10")->text(),
                              QStringLiteral("Просмотр"), kTimeout);
    QCOMPARE(picker.text("Edit13"), QStringLiteral("100"));
    QCOMPARE(picker.rgbText(), rgbOf(e2e::deskPattern(100, 100)));

    const auto resumed =
        e2e::runKolorica("--resume", QProcessEnvironment::systemEnvironment(), kTimeout);
    QCOMPARE(resumed.first, 0);
    QCOMPARE(resumed.second, QString());
    QTRY_VERIFY_WITH_TIMEOUT(SearchMode, kTimeout);
    picker.moveAndWait(kWidth + 201, 221);
}

void TestKWinE2e::followsANewOutputLayout() {
    QVERIFY(form);
    // The right output goes below the left one: new streams, at the new places.
    const e2e::Result placed = input->placeOutputs({{0, 0}, {0, kHeight}});
    QVERIFY2(placed, placed.message.c_str());
    patternWindow.kill();
    patternWindow.waitForFinished(kTimeout);
    e2e::startPatternWindow(patternWindow, kTimeout);
    if (QTest::currentTestFailed()) return;
    waitForStreams(10, kHeight + 30);
    if (QTest::currentTestFailed()) return;
    const std::pair<int, int> points[] = {
        {10, kHeight + 30}, {kWidth - 1, kHeight}, {500, 100}, {kWidth - 1, 2 * kHeight - 1}};
    for (const auto& [x, y] : points) {
        picker.moveAndWait(x, y);
        if (QTest::currentTestFailed()) return;
    }
}

int main(int argc, char** argv) {
    e2e::MutterSessionOptions options;
    options.compositor = e2e::Compositor::KWin;
    const std::string size = std::to_string(kWidth) + "x" + std::to_string(kHeight);
    options.monitors = {size, size};
    // Nothing started on demand: no desktop portal, whatever the machine has installed.
    options.activatesInstalledServices = false;
    std::error_code error;
    options.desktopEntries = {
        {"kolorica-kwin-test.desktop",
         grantingEntry("Kolorica's KWin test",
                       std::filesystem::canonical("/proc/self/exe", error).string())},
        {"kolorica-build.desktop",
         grantingEntry("Kolorica's build",
                       std::filesystem::canonical(KOLORICA_BINARY, error).string())}};
    return e2e::runInGnomeSession<TestKWinE2e>(argc, argv, options, __FILE__);
}

#include "tst_kwin_e2e.moc"
