// Floods of XTest motions at random places over a private X server, about one in ten over
// the picker's own window, whose motion, enter and leave events Qt reads itself: afterwards
// the readouts show where the flood ended, Qt knows whether the pointer is in the window
// and over which control, and a menu opens.

#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QMenu>
#include <QTest>
#include <memory>
#include <optional>
#include <random>

#include "Unit1.h"
#include "controls.h"
#include "e2e/e2e.h"
#include "e2e/qt_main.h"
#include "platform/desktop.h"

namespace {

constexpr int kTimeout = 10000;
constexpr int kScreenWidth = 1280;
constexpr int kScreenHeight = 1024;
constexpr int kMotions = 50000;
constexpr std::uint32_t kKeyEscape = 0xff1b;

const e2e::Rect kDesk{0, 0, 800, kScreenHeight};
e2e::Rgb pattern(int x, int y) { return e2e::rgb(x & 0xFF, y & 0xFF, (x * 3 + y) & 0xFF); }

}  // namespace

class TestE2eCrossing : public QObject {
    Q_OBJECT

private:
    std::optional<e2e::PatternWindow> desk;
    platform::Platform desktop;
    std::unique_ptr<TForm1> form;
    std::optional<e2e::XTestInput> input;
    std::mt19937 random{20270103};

    template <typename T = QWidget>
    T* child(const char* name) {
        return control<T>(form.get(), name);
    }
    QString text(const char* edit) { return child<QLineEdit>(edit)->text(); }
    template <typename Done>
    bool settle(Done&& done) {
        QElapsedTimer clock;
        clock.start();
        while (!done()) {
            if (clock.elapsed() > kTimeout) return done();
            QTest::qWait(1);
        }
        return true;
    }
    // Motions at random over the screen, one in ten inside the window's frame, sent without
    // waiting for the program; then the last one, to end.
    void flood(QPoint end) {
        e2e::syncQt();
        const QRect window = form->frameGeometry();
        std::uniform_int_distribution<int> xs(0, kScreenWidth - 1), ys(0, kScreenHeight - 1);
        std::uniform_int_distribution<int> wx(window.left(), window.right());
        std::uniform_int_distribution<int> wy(window.top(), window.bottom());
        for (int i = 0; i < kMotions; ++i) {
            if (i % 10 == 0) {
                input->move(wx(random), wy(random));
            } else {
                int x, y;
                do {
                    x = xs(random);
                    y = ys(random);
                } while (window.contains(x, y));
                input->move(x, y);
            }
        }
        input->move(end.x(), end.y());
        const e2e::Result synced = input->sync();
        QVERIFY2(synced, synced.message.c_str());
    }

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();

    void floodAcrossTheWindow_data();
    void floodAcrossTheWindow();
};

void TestE2eCrossing::initTestCase() {
    desk.emplace(kDesk, pattern);
    const e2e::Result painted = desk->waitPainted();
    QVERIFY2(painted, painted.message.c_str());
    input.emplace();
    desktop = platform::makeDesktopPlatform();
    form = std::make_unique<TForm1>(desktop);
    form->move(kDesk.width + 40, 100);
    form->show();
    QVERIFY(QTest::qWaitForWindowExposed(form.get()));
    QVERIFY(form->HookInstalled);
}

void TestE2eCrossing::cleanupTestCase() {
    input.reset();
    form.reset();
    desktop = {};
    desk.reset();
}

void TestE2eCrossing::floodAcrossTheWindow_data() {
    QTest::addColumn<bool>("overButton");
    QTest::newRow("ends beside the window") << false;
    QTest::newRow("ends over a button") << true;
}

void TestE2eCrossing::floodAcrossTheWindow() {
    QFETCH(bool, overButton);
    // Following, from a right press on the pattern.
    input->move(100, 100);
    input->click(e2e::button::kRight);
    QVERIFY(input->sync());
    QVERIFY(settle([] { return SearchMode; }));

    QWidget* button = child("SpeedButton2");
    const QPoint end = overButton ? button->mapToGlobal(button->rect().center()) : QPoint(321, 654);
    flood(end);
    if (QTest::currentTestFailed()) return;

    // The readouts show the end of the flood.
    QVERIFY2(settle([&] {
                 return text("Edit13") == QString::number(end.x()) &&
                        text("Edit14") == QString::number(end.y());
             }),
             qPrintable(text("Edit13") + u',' + text("Edit14")));
    if (!overButton) {
        const e2e::Rgb want = pattern(end.x(), end.y());
        QCOMPARE(text("Edit1"), QString::number((want >> 16) & 0xFF));
        QCOMPARE(text("Edit2"), QString::number((want >> 8) & 0xFF));
        QCOMPARE(text("Edit3"), QString::number(want & 0xFF));
    }
    // Qt's idea of the pointer has followed it: into the window, or out of it.
    QVERIFY2(settle([&] { return form->underMouse() == overButton; }),
             overButton ? "Qt does not see the pointer in the window"
                        : "Qt still sees the pointer in the window");

    // The window still answers at once: the button's menu opens and closes.
    const QPoint at = button->mapToGlobal(button->rect().center());
    input->move(at.x(), at.y());
    input->click(e2e::button::kLeft);
    QVERIFY(input->sync());
    QMenu* menu = child<QMenu>("PopupMenu1");
    QVERIFY(settle([&] { return menu->isVisible(); }));
    input->key(input->keycodeFor(kKeyEscape));
    QVERIFY(input->sync());
    QVERIFY(settle([&] { return !menu->isVisible(); }));
    e2e::syncQt();
}

KOLORICA_E2E_MAIN_SCREEN(TestE2eCrossing, kScreenWidth, kScreenHeight)
#include "tst_e2e_crossing.moc"
