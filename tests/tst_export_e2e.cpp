// The export menus on a private X server, driven with real input: a speed button or a right
// click opens the menu, an item is chosen with the pointer or the keyboard, and the
// clipboard is read back by another client and the file from the working directory.

#include <QAction>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QMenu>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <optional>
#include <string>

#include "Unit1.h"
#include "controls.h"
#include "e2e/desk_pattern.h"
#include "e2e/e2e.h"
#include "e2e/picker_window.h"
#include "e2e/qt_main.h"

namespace {

constexpr int kTimeout = 10000;
constexpr std::uint32_t kKeyUp = 0xff52;
constexpr std::uint32_t kKeyDown = 0xff54;
constexpr std::uint32_t kKeyReturn = 0xff0d;

std::string rgbText(int x, int y) {
    const e2e::Rgb c = e2e::deskPattern(x, y);
    return std::to_string(e2e::red(c)) + "," + std::to_string(e2e::green(c)) + "," +
           std::to_string(e2e::blue(c));
}

}  // namespace

class TestExportE2e : public QObject {
    Q_OBJECT

private:
    std::optional<e2e::PatternWindow> desk;
    e2e::PickerWindow form;
    std::optional<e2e::XTestInput> input;
    std::optional<QTemporaryDir> folder;
    QString startFolder;

    template <typename T = QWidget>
    T* child(const char* name) {
        return control<T>(&*form, name);
    }
    QString text(const char* edit) { return child<QLineEdit>(edit)->text(); }
    bool moveTo(QPoint at) {
        input->move(at.x(), at.y());
        return bool(input->sync());
    }
    bool click(QPoint at, int button = e2e::button::kLeft) {
        input->move(at.x(), at.y());
        input->click(button);
        return bool(input->sync());
    }
    bool key(std::uint32_t keysym) {
        input->key(input->keycodeFor(keysym));
        return bool(input->sync());
    }
    QPoint centreOf(QWidget* w) { return w->mapToGlobal(w->rect().center()); }
    QPoint centreOf(QMenu* menu, const char* item) {
        return menu->mapToGlobal(menu->actionGeometry(child<QAction>(item)).center());
    }

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void speedButtonCopiesCapturedColour();
    void keyboardChoiceWritesFile();
    void rightClickMenuFollowsPointer();
};

void TestExportE2e::initTestCase() { startFolder = QDir::currentPath(); }

void TestExportE2e::init() {
    desk.emplace(e2e::Rect{0, 0, 1280, 1024}, e2e::deskPattern);
    const e2e::Result painted = desk->waitPainted();
    QVERIFY2(painted, painted.message.c_str());
    folder.emplace();
    QVERIFY(folder->isValid());
    QVERIFY(QDir::setCurrent(folder->path()));

    const e2e::Result opened = form.open(700, 600);
    QVERIFY2(opened, opened.message.c_str());
    input.emplace();
}

void TestExportE2e::cleanup() {
    input.reset();
    form.close();
    desk.reset();
    QDir::setCurrent(startFolder);
    folder.reset();
}

void TestExportE2e::speedButtonCopiesCapturedColour() {
    // Capture a colour with a left click on the desktop, then copy it through the menu.
    QVERIFY(moveTo({300, 200}));
    QTRY_COMPARE_WITH_TIMEOUT(text("Edit13"), QStringLiteral("300"), kTimeout);
    QVERIFY(click({300, 200}));
    QTRY_VERIFY_WITH_TIMEOUT(!SearchMode, kTimeout);

    const QPoint button = centreOf(child("SpeedButton2"));
    QVERIFY(click(button));
    QMenu* menu = child<QMenu>("PopupMenu1");
    QTRY_VERIFY_WITH_TIMEOUT(menu->isVisible(), kTimeout);
    QCOMPARE(menu->pos(), button + QPoint(10, 10));
    QCOMPARE(text("Edit13"), QStringLiteral("300"));  // still the captured colour

    QVERIFY(click(centreOf(menu, "RGB1")));
    QTRY_VERIFY_WITH_TIMEOUT(!menu->isVisible(), kTimeout);
    const e2e::SelectionText copied = e2e::qtReadClipboard();
    QVERIFY2(copied, copied.error.c_str());
    QCOMPARE(copied.text, rgbText(300, 200));
    QVERIFY(QDir(folder->path()).isEmpty());
}

void TestExportE2e::keyboardChoiceWritesFile() {
    QVERIFY(moveTo({123, 45}));
    QTRY_COMPARE_WITH_TIMEOUT(text("Edit14"), QStringLiteral("45"), kTimeout);
    QVERIFY(click({123, 45}));
    QTRY_VERIFY_WITH_TIMEOUT(!SearchMode, kTimeout);

    QVERIFY(click(centreOf(child("SpeedButton6"))));
    QMenu* menu = child<QMenu>("PopupMenu5");
    QTRY_VERIFY_WITH_TIMEOUT(menu->isVisible(), kTimeout);
    QVERIFY(key(kKeyUp));  // from the top, Up wraps round to the last item, XY2
    QVERIFY(key(kKeyReturn));
    QTRY_VERIFY_WITH_TIMEOUT(!menu->isVisible(), kTimeout);

    QFile file(QDir(folder->path()).filePath(QStringLiteral("X,Y,12345.txt")));
    QTRY_VERIFY_WITH_TIMEOUT(file.exists(), kTimeout);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), QByteArray("X,Y\r\n123,45\r\n"));
    QCOMPARE(QDir(folder->path()).entryList(QDir::Files), QStringList{"X,Y,12345.txt"});
}

void TestExportE2e::rightClickMenuFollowsPointer() {
    // A right click on the R field opens the RGB menu at the pointer and returns to search
    // mode; while the menu is open the readouts follow the pointer over the desktop.
    QVERIFY(moveTo({300, 200}));
    QTRY_COMPARE_WITH_TIMEOUT(text("Edit13"), QStringLiteral("300"), kTimeout);
    QVERIFY(click({300, 200}));
    QTRY_VERIFY_WITH_TIMEOUT(!SearchMode, kTimeout);

    const QPoint field = centreOf(child("Edit1"));
    QVERIFY(click(field, e2e::button::kRight));
    QMenu* menu = child<QMenu>("PopupMenu1");
    QTRY_VERIFY_WITH_TIMEOUT(menu->isVisible(), kTimeout);
    QCOMPARE(menu->pos(), field);
    QVERIFY(SearchMode);

    QVERIFY(moveTo({210, 90}));
    QTRY_COMPARE_WITH_TIMEOUT(text("Edit13"), QStringLiteral("210"), kTimeout);
    QCOMPARE(text("Edit1"), QString::number(e2e::red(e2e::deskPattern(210, 90))));
    QVERIFY(menu->isVisible());

    QVERIFY(key(kKeyDown));
    QVERIFY(key(kKeyReturn));
    QTRY_VERIFY_WITH_TIMEOUT(!menu->isVisible(), kTimeout);
    const e2e::SelectionText copied = e2e::qtReadClipboard();
    QVERIFY2(copied, copied.error.c_str());
    QCOMPARE(copied.text, rgbText(210, 90));
}

KOLORICA_E2E_MAIN(TestExportE2e)
#include "tst_export_e2e.moc"
