// A long run of real input on a private X server, with the picker in this process: a
// hundred thousand XTest events of every kind the desktop makes (movements over a painted
// pattern, left and right presses, keys, wheel turns) mixed with the user's work in the
// window (menus opened and dismissed, copy and file items chosen, panel slides, always-on-top
// toggles). Afterwards the program must be alive and consistent, show the colour under the
// pointer, have printed no warning, have seen every event exactly once and not have grown.
//
// Input goes in batches: each batch is synced with the server and then handed to the
// program before the next, so neither the server's queue nor Qt's grows without bound.

#include <xcb/xcb.h>

#include <QAbstractNativeEventFilter>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <fstream>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "Unit1.h"
#include "controls.h"
#include "e2e/desk_pattern.h"
#include "e2e/e2e.h"
#include "e2e/picker_window.h"
#include "e2e/qt_main.h"
#include "platform/desktop.h"

#if defined(__SANITIZE_ADDRESS__)
#define KOLORICA_ASAN 1
// From the sanitizer runtime's public interface (sanitizer/allocator_interface.h, which GCC
// does not install).
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace {

constexpr int kTimeout = 10000;
constexpr long kEvents = 100000;
// Events per batch of desktop input between two hand-overs to the program.
constexpr int kBatch = 500;
// Memory is compared from this point on, once every kind of work has been done a few times.
constexpr long kWarmUp = 10000;
constexpr long kGrowthLimit = 2L << 20;
constexpr int kScreenWidth = 1600;
constexpr int kScreenHeight = 1024;

constexpr std::uint32_t kKeyEscape = 0xff1b;
constexpr std::uint32_t kKeyShift = 0xffe1;

// The desktop: every pixel distinct enough to tell positions apart.
const e2e::Rect kDesk{0, 0, 800, kScreenHeight};

// Warnings and worse, whoever prints them (Qt, the program, the test), and every X error
// that reaches the event queue of Qt's connection, which the program's X11 code shares.
QStringList warnings;
QtMessageHandler testLogger = nullptr;

void recordWarnings(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    // Qt's note at start-up about a missing XDG_RUNTIME_DIR is harmless.
    if (type != QtDebugMsg && type != QtInfoMsg && !text.contains(u"XDG_RUNTIME_DIR"))
        warnings << QString::fromUtf8(context.category ? context.category : "") +
                        QLatin1String(": ") + text;
    if (testLogger) testLogger(type, context, text);
}

// Qt 6.4 reports an X error only as a debug message, hidden by default; every error passes
// through the native event filters first.
class XErrorRecorder final : public QAbstractNativeEventFilter {
public:
    bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override {
        if (type != "xcb_generic_event_t") return false;
        const auto* event = static_cast<const xcb_generic_event_t*>(message);
        if (event->response_type == 0) {
            const auto* error = static_cast<const xcb_generic_error_t*>(message);
            warnings << QString("X error %1 for request %2.%3, resource 0x%4")
                            .arg(error->error_code)
                            .arg(error->major_code)
                            .arg(error->minor_code)
                            .arg(error->resource_id, 0, 16);
        }
        return false;
    }
};

// The desktop's watch, with the installations the program holds and every event it hands
// over counted.
class CountingWatch final : public platform::InputWatch {
public:
    explicit CountingWatch(std::unique_ptr<platform::InputWatch> real) : real_(std::move(real)) {}

    std::uintptr_t install(Handler handler) override {
        const std::uintptr_t handle =
            real_->install([this, handler = std::move(handler)](platform::InputKind kind) {
                ++delivered;
                handler(kind);
            });
        if (handle != 0) live.insert(handle);
        ++installs;
        return handle;
    }
    void remove(std::uintptr_t handle) override {
        real_->remove(handle);
        live.erase(handle);
    }

    std::set<std::uintptr_t> live;  // installed and not yet removed by the program
    long delivered = 0;
    int installs = 0;

private:
    std::unique_ptr<platform::InputWatch> real_;
};

long residentBytes() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6)) * 1024;
    return -1;
}

// What the growth check compares. AddressSanitizer keeps freed blocks in quarantine (up
// to 256 MB), so under it the resident size says nothing; its count of live heap bytes
// does the job instead.
long measuredBytes() {
#ifdef KOLORICA_ASAN
    return long(__sanitizer_get_current_allocated_bytes());
#else
    return residentBytes();
#endif
}

// A menu item and the fields it exports, in order; a label makes it a file item.
struct Export {
    const char* opener;
    const char* menu;
    const char* item;
    std::vector<const char*> fields;
    const char* label = nullptr;
};

const std::vector<Export> kCopies = {
    {"SpeedButton2", "PopupMenu1", "RGB1", {"Edit1", "Edit2", "Edit3"}},
    {"SpeedButton3", "PopupMenu2", "S1", {"Edit6"}},
    {"SpeedButton4", "PopupMenu3", "CMYk1", {"Edit9", "Edit10", "Edit11", "Edit12"}},
    {"SpeedButton5", "PopupMenu4", "HEX3", {"Edit8"}},
    {"SpeedButton6", "PopupMenu5", "XY1", {"Edit13", "Edit14"}},
};
const std::vector<Export> kFiles = {
    {"SpeedButton2", "PopupMenu1", "N4", {"Edit1", "Edit2", "Edit3"}, "RGB"},
    {"SpeedButton3", "PopupMenu2", "RGB2", {"Edit4", "Edit5", "Edit6"}, "HLS"},
    {"SpeedButton4", "PopupMenu3", "CMYK2", {"Edit9", "Edit10", "Edit11", "Edit12"}, "CMYK"},
    {"SpeedButton5", "PopupMenu4", "N9", {"Edit7"}, "HEX"},
    {"SpeedButton5", "PopupMenu4", "HEX2", {"Edit8"}, "HEX+VCL"},
    {"SpeedButton6", "PopupMenu5", "XY2", {"Edit13", "Edit14"}, "X,Y"},
};
const char* const kOpeners[] = {"SpeedButton2", "SpeedButton3", "SpeedButton4", "SpeedButton5",
                                "SpeedButton6"};
const char* const kMenus[] = {"PopupMenu1", "PopupMenu2", "PopupMenu3", "PopupMenu4", "PopupMenu5"};

}  // namespace

class TestSoak : public QObject {
    Q_OBJECT

private:
    std::optional<e2e::PatternWindow> desk;
    e2e::PickerWindow form;
    CountingWatch* watch = nullptr;  // owned by form's platform
    std::optional<e2e::XTestInput> input;
    std::optional<QTemporaryDir> folder;
    QString startFolder;
    std::mt19937 random{20240611};
    std::vector<std::uint8_t> keys;
    std::uint8_t escape = 0;
    long sent = 0;  // events injected since the form was shown, one raw event each
    // Of those: movements, left, right and wheel presses (each with its release), keys.
    long moves = 0, lefts = 0, rights = 0, wheels = 0, keyPresses = 0;
    std::set<QString> files;
    XErrorRecorder xErrors;

    template <typename T = QWidget>
    T* child(const char* name) {
        return control<T>(form.get(), name);
    }
    QString text(const char* edit) { return child<QLineEdit>(edit)->text(); }
    QWidget* panel() { return child("GroupBox3"); }

    // Lets the program run until done() holds, in short slices (QTRY_* waits 50 ms a step,
    // too coarse for the hundreds of waits here).
    template <typename Done>
    bool settle(Done&& done, int timeout = kTimeout) {
        QElapsedTimer clock;
        clock.start();
        for (;;) {
            if (done()) return true;
            if (clock.elapsed() > timeout) return done();
            QTest::qWait(1);
        }
    }
    // Syncs with the server and waits until the program has been handed every event.
    bool deliver() {
        const e2e::Result synced = input->sync();
        if (!synced) qWarning("%s", synced.message.c_str());
        return synced && settle([&] { return watch->delivered >= sent; });
    }

    void move(int x, int y) {
        input->move(x, y);
        ++sent;
        ++moves;
    }
    void click(int button) {
        input->click(button);
        sent += 2;
        ++(button == e2e::button::kLeft ? lefts : button == e2e::button::kRight ? rights : wheels);
    }
    void key(std::uint8_t code) {
        input->key(code);
        sent += 2;
        ++keyPresses;
    }
    void clickOn(QWidget* w) {
        e2e::syncQt();
        const QPoint at = w->mapToGlobal(w->rect().center());
        move(at.x(), at.y());
        click(e2e::button::kLeft);
    }
    int below(int n) { return std::uniform_int_distribution<int>(0, n - 1)(random); }

    void desktopBatch();
    void openMenu(const char* opener, QMenu* menu);
    void dismissMenu();
    void chooseItem(const Export& item);
    void slide();
    void toggleTopmost();
    void checkConsistent();

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();

    void warningsAndXErrorsAreSeen();

    void hundredThousandEvents();
};

void TestSoak::initTestCase() {
    testLogger = qInstallMessageHandler(recordWarnings);
    QCoreApplication::instance()->installNativeEventFilter(&xErrors);
    startFolder = QDir::currentPath();
    folder.emplace();
    QVERIFY(folder->isValid());
    QVERIFY(QDir::setCurrent(folder->path()));

    desk.emplace(kDesk, e2e::deskPattern);
    const e2e::Result painted = desk->waitPainted();
    QVERIFY2(painted, painted.message.c_str());
    input.emplace();
    for (const std::uint32_t keysym : {0x61u, 0x7au, 0x35u, kKeyShift, kKeyEscape}) {
        const std::uint8_t code = input->keycodeFor(keysym);
        QVERIFY(code != 0);
        keys.push_back(code);
    }
    escape = input->keycodeFor(kKeyEscape);

    platform::Platform desktop = platform::makeDesktopPlatform();
    auto counting = std::make_unique<CountingWatch>(std::move(desktop.watch));
    watch = counting.get();
    desktop.watch = std::move(counting);
    const e2e::Result opened = form.open(kDesk.width + 20, 100, std::move(desktop));
    QVERIFY2(opened, opened.message.c_str());
}

void TestSoak::cleanupTestCase() {
    input.reset();
    form.close();
    desk.reset();
    QDir::setCurrent(startFolder);
    folder.reset();
    QCoreApplication::instance()->removeNativeEventFilter(&xErrors);
    qInstallMessageHandler(testLogger);
    // Closing and destroying the window print nothing either.
    QVERIFY2(warnings.isEmpty(), qPrintable(warnings.join(u'\n')));
}

void TestSoak::warningsAndXErrorsAreSeen() {
    // The checks below would pass on a silent recorder: show that it hears both kinds.
    QTest::ignoreMessage(QtWarningMsg, "a warning");
    qWarning("a warning");
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    QVERIFY(x11);
    xcb_map_window(x11->connection(), 0x7ffffff);  // no such window: BadWindow
    xcb_flush(x11->connection());
    QVERIFY(settle([] { return warnings.size() == 2; }));
    QCOMPARE(warnings[0], QStringLiteral("default: a warning"));
    QCOMPARE(warnings[1], QStringLiteral("X error 3 for request 8.0, resource 0x7ffffff"));
    warnings.clear();
}

void TestSoak::desktopBatch() {
    // The window's last action may have just closed a menu: its grab must be gone first.
    e2e::syncQt();
    // Over the pattern only: the window's own controls are used on purpose, below.
    std::uniform_int_distribution<int> xs(kDesk.x, kDesk.x + kDesk.width - 1);
    std::uniform_int_distribution<int> ys(kDesk.y, kDesk.y + kDesk.height - 1);
    // The pointer first leaves the window, where the last action left it.
    int x = xs(random);
    int y = ys(random);
    move(x, y);
    for (const long end = sent + kBatch; sent < end;) {
        const int dice = below(100);
        if (dice < 35) {
            x = xs(random);
            y = ys(random);
            move(x, y);
        } else if (dice < 55) {
            // Small steps, and now and then none: a movement to where the pointer is.
            x = std::clamp(x + below(7) - 3, kDesk.x, kDesk.x + kDesk.width - 1);
            y = std::clamp(y + below(7) - 3, kDesk.y, kDesk.y + kDesk.height - 1);
            move(x, y);
        } else if (dice < 67) {
            click(e2e::button::kLeft);
        } else if (dice < 77) {
            click(e2e::button::kRight);
        } else if (dice < 89) {
            key(keys[std::size_t(below(int(keys.size())))]);
        } else {
            click(below(2) ? e2e::button::kWheelUp : e2e::button::kWheelDown);
        }
    }
    QVERIFY(deliver());
}

void TestSoak::openMenu(const char* opener, QMenu* menu) {
    clickOn(child(opener));
    QVERIFY(deliver());
    // Should it stay shut, what Qt believes of the pointer says where the click went.
    const auto state = [&] {
        const QWidget* popup = QApplication::activePopupWidget();
        const QWidget* active = QApplication::activeWindow();
        return QString("%1 clicked; Qt holds buttons 0x%2, active popup %3, active window %4")
            .arg(QLatin1String(opener))
            .arg(int(QGuiApplication::mouseButtons()), 0, 16)
            .arg(popup ? popup->objectName() : QStringLiteral("none"))
            .arg(active ? active->objectName() : QStringLiteral("none"));
    };
    QVERIFY2(settle([&] { return menu->isVisible(); }), qPrintable(state()));
    QVERIFY(!SearchMode);  // the left press on the button captured
}

void TestSoak::dismissMenu() {
    const int which = below(5);
    QMenu* menu = child<QMenu>(kMenus[which]);
    const std::size_t before = QDir().entryList(QDir::Files).size();
    openMenu(kOpeners[which], menu);
    if (QTest::currentTestFailed()) return;
    key(escape);
    QVERIFY(deliver());
    QVERIFY(settle([&] { return !menu->isVisible(); }));
    QCOMPARE(QDir().entryList(QDir::Files).size(), before);
}

void TestSoak::chooseItem(const Export& item) {
    QMenu* menu = child<QMenu>(item.menu);
    openMenu(item.opener, menu);
    if (QTest::currentTestFailed()) return;
    const QRect place = menu->actionGeometry(child<QAction>(item.item));
    const QPoint at = menu->mapToGlobal(place.center());
    move(at.x(), at.y());
    click(e2e::button::kLeft);
    QVERIFY(deliver());
    QVERIFY(settle([&] { return !menu->isVisible(); }));

    // The colour stays captured, so the fields still hold what the item exported.
    QStringList values;
    for (const char* field : item.fields) values << text(field);
    if (!item.label) {
        const e2e::SelectionText copied = e2e::qtReadClipboard();
        QVERIFY2(copied, copied.error.c_str());
        QCOMPARE(QString::fromStdString(copied.text), values.join(u','));
        return;
    }
    const QString label = QString::fromLatin1(item.label);
    const QString name =
        label + u',' +
        values.join(label == QLatin1String("X,Y") ? QString() : QStringLiteral(",")) +
        QLatin1String(".txt");
    QFile file(name);
    QVERIFY2(settle([&] { return file.exists(); }), qPrintable(name));
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(),
             (label + QLatin1String("\r\n") + values.join(u',') + QLatin1String("\r\n")).toUtf8());
    files.insert(name);
}

void TestSoak::slide() {
    const bool wasShown = !panel()->isHidden();
    clickOn(child("SpeedButton1"));
    // Now and then a second click while the panel slides, which changes nothing.
    if (below(3) == 0) click(e2e::button::kLeft);
    QVERIFY(deliver());
    QVERIFY(settle([&] { return !form->Timer1.isActive() && panel()->isHidden() == wasShown; }));
    checkConsistent();
}

void TestSoak::toggleTopmost() {
    if (panel()->isHidden()) slide();
    if (QTest::currentTestFailed()) return;
    auto* box = child<QCheckBox>("CheckBox1");
    const bool wasChecked = box->isChecked();
    clickOn(box);
    QVERIFY(deliver());
    QVERIFY(settle([&] { return box->isChecked() != wasChecked; }));
    QVERIFY(QTest::qWaitForWindowExposed(form.get()));
    QCOMPARE(bool(form->windowFlags() & Qt::WindowStaysOnTopHint), !wasChecked);
    // The rebuild's show step installed the watch afresh and left search mode on.
    QVERIFY(SearchMode);
    checkConsistent();
}

void TestSoak::checkConsistent() {
    QCOMPARE(watch->live, std::set<std::uintptr_t>{HookHandle});
    QVERIFY(form->HookInstalled);
    QCOMPARE(watch->delivered, sent);
    if (!form->Timer1.isActive()) {
        // Fully open or fully closed: 18 steps of 10 from 565 reach 745.
        const int width = form->frameGeometry().width();
        QCOMPARE(width, panel()->isHidden() ? 565 : 745);
    }
}

void TestSoak::hundredThousandEvents() {
    QElapsedTimer clock;
    clock.start();
    std::optional<long> baseline;
    long residentAtBaseline = 0;
    int actions = 0;
    int copies = 0;
    int fileItems = 0;
    while (sent < kEvents) {
        desktopBatch();
        if (QTest::currentTestFailed()) return;
        switch (actions++ % 5) {
            case 0:
                dismissMenu();
                break;
            case 1:
                chooseItem(kCopies[std::size_t(copies++) % kCopies.size()]);
                break;
            case 2:
                chooseItem(kFiles[std::size_t(fileItems++) % kFiles.size()]);
                break;
            case 3:
                slide();
                break;
            case 4:
                toggleTopmost();
                break;
        }
        if (QTest::currentTestFailed()) return;
        if (!baseline && sent >= kWarmUp) {
            baseline = measuredBytes();
            residentAtBaseline = residentBytes();
        }
    }
    const qint64 soakMs = clock.elapsed();

    // Alive and consistent: a left press on the desktop captures and a right press resumes
    // the search, the slide timer is stopped, one watch is installed and every event
    // arrived exactly once.
    move(400, 500);
    click(e2e::button::kLeft);
    QVERIFY(deliver());
    QVERIFY(!SearchMode);
    click(e2e::button::kRight);
    QVERIFY(deliver());
    QVERIFY(SearchMode);
    QVERIFY(settle([&] { return !form->Timer1.isActive(); }));
    checkConsistent();

    // The readouts follow the pointer to the colour under it.
    const int x = 321;
    const int y = 654;
    move(x, y);
    QVERIFY(deliver());
    QVERIFY(settle([&] { return text("Edit13") == QString::number(x); }));
    QCOMPARE(text("Edit14"), QString::number(y));
    const e2e::Rgb c = e2e::deskPattern(x, y);
    QCOMPARE(text("Edit1") + u',' + text("Edit2") + u',' + text("Edit3"),
             QString("%1,%2,%3").arg(e2e::red(c)).arg(e2e::green(c)).arg(e2e::blue(c)));
    QCOMPARE(text("Edit7"),
             QString::asprintf("$00%02X%02X%02X", e2e::blue(c), e2e::green(c), e2e::red(c)));
    QCOMPARE(child<QLabel>("Label10")->text(), QStringLiteral("Поиск..."));

    // Only the files chosen were written, in the working directory.
    const QStringList written = QDir().entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
    QCOMPARE(QSet<QString>(written.begin(), written.end()),
             QSet<QString>(files.begin(), files.end()));

    QVERIFY2(warnings.isEmpty(), qPrintable(warnings.join(u'\n')));

    QVERIFY(baseline);
    const long growth = measuredBytes() - *baseline;
    qInfo(
        "%ld events in %.1f s: %ld movements, %ld left, %ld right and %ld wheel clicks, %ld "
        "keys; %d window actions, %d installs of the watch",
        sent, double(soakMs) / 1000, moves, lefts, rights, wheels, keyPresses, actions,
        watch->installs);
    qInfo("resident %.1f MB after %ld events, %.1f MB at the end; growth %+.2f MB%s",
          double(residentAtBaseline) / 1048576, kWarmUp, double(residentBytes()) / 1048576,
          double(growth) / 1048576,
#ifdef KOLORICA_ASAN
          " of live heap (AddressSanitizer)"
#else
          " resident"
#endif
    );
    QVERIFY2(growth < kGrowthLimit, qPrintable(QString("grew by %1 bytes").arg(growth)));
}

KOLORICA_E2E_MAIN_SCREEN(TestSoak, kScreenWidth, kScreenHeight)
#include "tst_soak.moc"
