// The picker on a real X server: XInput 2 raw events in, the screen read through xcb,
// readouts out. Pixels come from another client's window; movements and presses are made
// with XTest, as a user makes them.

#include <xcb/xcb.h>

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <memory>
#include <optional>

#include "Unit1.h"
#include "controls.h"
#include "e2e/desk_pattern.h"
#include "e2e/e2e.h"
#include "e2e/picker_window.h"
#include "e2e/qt_main.h"
#include "platform/desktop.h"
#include "platform/x11/xcb_reply.h"

namespace {

constexpr int kTimeout = 10000;

}  // namespace

class TestE2eSampler : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<e2e::PatternWindow> desk;
    e2e::PickerWindow form;
    std::unique_ptr<e2e::XTestInput> input;

    QString text(const char* name) { return control<QLineEdit>(form.get(), name)->text(); }
    QString rgbText() { return text("Edit1") + "," + text("Edit2") + "," + text("Edit3"); }
    static QString expectedRgb(e2e::Rgb c) {
        return QString("%1,%2,%3").arg(e2e::red(c)).arg(e2e::green(c)).arg(e2e::blue(c));
    }
    void moveTo(int x, int y) {
        input->move(x, y);
        const e2e::Result synced = input->sync();
        QVERIFY2(synced, synced.message.c_str());
    }
    // Moves and waits until the readouts show the pattern's pixel and the position.
    void moveAndWait(int x, int y) {
        moveTo(x, y);
        QTRY_COMPARE_WITH_TIMEOUT(text("Edit13"), QString::number(x), kTimeout);
        QTRY_COMPARE_WITH_TIMEOUT(text("Edit14"), QString::number(y), kTimeout);
        QCOMPARE(rgbText(), expectedRgb(e2e::deskPattern(x, y)));
    }

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void followsPointerOverAnotherClientsWindow();
    void squareMeanOfRealPixels();
    void offScreenPointsCountWhite();
    void leftPressCapturesRightPressResumes();
    void button1ClickEndsInSearchMode();
    void followsWhileAnotherClientGrabsThePointer();
    void followsWhileOwnPopupMenuIsOpen();
    void closingRemovesTheWatch();
};

void TestE2eSampler::initTestCase() {
    // The pattern covers the left part of the screen; the program's window stands right of it.
    desk = std::make_unique<e2e::PatternWindow>(e2e::Rect{0, 0, 800, 1024}, e2e::deskPattern);
    const e2e::Result painted = desk->waitPainted();
    QVERIFY2(painted, painted.message.c_str());
    input = std::make_unique<e2e::XTestInput>();
}

void TestE2eSampler::init() {
    const e2e::Result opened = form.open(820, 100);
    QVERIFY2(opened, opened.message.c_str());
    QVERIFY(SearchMode);
}

void TestE2eSampler::cleanup() { form.close(); }

void TestE2eSampler::followsPointerOverAnotherClientsWindow() {
    for (const auto& [x, y] : {std::pair{10, 20}, {300, 200}, {799, 1023}, {511, 0}, {0, 513}})
        moveAndWait(x, y);
    QCOMPARE(control<QLabel>(form.get(), "Label10")->text(), QStringLiteral("Поиск..."));
}

void TestE2eSampler::squareMeanOfRealPixels() {
    control<QRadioButton>(form.get(), "RadioButton5")->setChecked(true);  // 9 x 9
    moveTo(400, 300);
    QTRY_COMPARE_WITH_TIMEOUT(text("Edit13"), QStringLiteral("400"), kTimeout);
    int sums[3] = {0, 0, 0};
    for (int x = 396; x <= 404; ++x)
        for (int y = 296; y <= 304; ++y) {
            const e2e::Rgb c = e2e::deskPattern(x, y);
            sums[0] += e2e::red(c);
            sums[1] += e2e::green(c);
            sums[2] += e2e::blue(c);
        }
    QCOMPARE(rgbText(), QString("%1,%2,%3").arg(sums[0] / 81).arg(sums[1] / 81).arg(sums[2] / 81));
}

void TestE2eSampler::offScreenPointsCountWhite() {
    control<QRadioButton>(form.get(), "RadioButton2")->setChecked(true);  // 3 x 3
    moveTo(0, 0);
    QTRY_COMPARE_WITH_TIMEOUT(text("Edit13"), QStringLiteral("0"), kTimeout);
    QTRY_COMPARE_WITH_TIMEOUT(text("Edit14"), QStringLiteral("0"), kTimeout);
    // Five of the nine points are off the screen and count 255 each.
    int sums[3] = {5 * 255, 5 * 255, 5 * 255};
    for (const auto& [x, y] : {std::pair{0, 0}, {1, 0}, {0, 1}, {1, 1}}) {
        sums[0] += e2e::red(e2e::deskPattern(x, y));
        sums[1] += e2e::green(e2e::deskPattern(x, y));
        sums[2] += e2e::blue(e2e::deskPattern(x, y));
    }
    QCOMPARE(rgbText(), QString("%1,%2,%3").arg(sums[0] / 9).arg(sums[1] / 9).arg(sums[2] / 9));
}

void TestE2eSampler::leftPressCapturesRightPressResumes() {
    moveAndWait(100, 100);
    input->click(e2e::button::kLeft);
    QVERIFY(input->sync());
    QTRY_VERIFY_WITH_TIMEOUT(!SearchMode, kTimeout);
    moveTo(200, 220);
    QTRY_COMPARE_WITH_TIMEOUT(control<QLabel>(form.get(), "Label10")->text(),
                              QStringLiteral("Просмотр"), kTimeout);
    QCOMPARE(text("Edit13"), QStringLiteral("100"));
    QCOMPARE(rgbText(), expectedRgb(e2e::deskPattern(100, 100)));

    input->click(e2e::button::kRight);
    QVERIFY(input->sync());
    QTRY_VERIFY_WITH_TIMEOUT(SearchMode, kTimeout);
    moveAndWait(201, 221);
}

void TestE2eSampler::button1ClickEndsInSearchMode() {
    moveAndWait(50, 60);
    auto* button = control<QPushButton>(form.get(), "Button1");
    const QPoint centre = button->mapToGlobal(button->rect().center());
    int clicks = 0;
    connect(button, &QPushButton::clicked, this, [&] { ++clicks; });
    input->move(centre.x(), centre.y());
    input->press(e2e::button::kLeft);
    QVERIFY(input->sync());
    // The watch sees the press before the button does: captured while the button is down.
    QTRY_VERIFY_WITH_TIMEOUT(button->isDown(), kTimeout);
    QVERIFY(!SearchMode);
    input->release(e2e::button::kLeft);
    QVERIFY(input->sync());
    QTRY_COMPARE_WITH_TIMEOUT(clicks, 1, kTimeout);
    QVERIFY(SearchMode);
    moveAndWait(51, 61);
}

void TestE2eSampler::followsWhileAnotherClientGrabsThePointer() {
    xcb_connection_t* other = xcb_connect(nullptr, nullptr);
    QVERIFY(!xcb_connection_has_error(other));
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(other)).data->root;
    const platform::x11::Reply<xcb_grab_pointer_reply_t> grab(xcb_grab_pointer_reply(
        other,
        xcb_grab_pointer(other, 0, root, XCB_EVENT_MASK_POINTER_MOTION, XCB_GRAB_MODE_ASYNC,
                         XCB_GRAB_MODE_ASYNC, XCB_NONE, XCB_NONE, XCB_CURRENT_TIME),
        nullptr));
    QVERIFY(grab && grab->status == XCB_GRAB_STATUS_SUCCESS);
    moveAndWait(333, 444);
    moveAndWait(334, 445);
    xcb_ungrab_pointer(other, XCB_CURRENT_TIME);
    xcb_disconnect(other);
}

void TestE2eSampler::followsWhileOwnPopupMenuIsOpen() {
    // A Qt pop-up grabs the pointer and runs while it is open; the readouts go on.
    QMenu menu;
    menu.addAction(QStringLiteral("item"));
    menu.popup(QPoint(1000, 700));
    QTRY_VERIFY_WITH_TIMEOUT(menu.isVisible(), kTimeout);
    moveAndWait(123, 321);
    moveAndWait(124, 322);
    menu.close();
}

void TestE2eSampler::closingRemovesTheWatch() {
    moveAndWait(10, 10);
    form->close();
    // A second watch on the same connection tells when the movement has been delivered;
    // by then the closed window's watch would have seen it too.
    platform::Platform probe = platform::makeDesktopPlatform();
    int seen = 0;
    QVERIFY(probe.watch->install([&](platform::InputKind kind) {
        if (kind == platform::InputKind::PointerMoved) ++seen;
    }));
    moveTo(20, 20);
    QTRY_VERIFY_WITH_TIMEOUT(seen > 0, kTimeout);
    form->completePendingPass();
    QCOMPARE(text("Edit13"), QStringLiteral("10"));
}

KOLORICA_E2E_MAIN(TestE2eSampler)
#include "tst_e2e_sampler.moc"
