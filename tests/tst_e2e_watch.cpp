// The X11 input watch and screen on a private X server, when the screen is read on a
// connection of its own: movements held back while a pass is due, taken up again, and a
// movement that slipped between the pass's pointer query and the resume still delivered.

#include <xcb/xcb.h>

#include <QGuiApplication>
#include <QTest>
#include <memory>
#include <vector>

#include "e2e/e2e.h"
#include "e2e/qt_main.h"
#include "platform/desktop.h"
#include "platform/x11/x11_screen.h"
#include "platform/x11/x11_watch.h"

using platform::InputKind;

namespace {

constexpr int kTimeout = 10000;

xcb_connection_t* qtConnection() {
    return qGuiApp->nativeInterface<QNativeInterface::QX11Application>()->connection();
}

const xcb_screen_t* firstScreen(xcb_connection_t* c) {
    return xcb_setup_roots_iterator(xcb_get_setup(c)).data;
}

}  // namespace

class TestE2eWatch : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<e2e::XTestInput> input;
    std::unique_ptr<X11InputWatch> watch;
    std::vector<InputKind> seen;
    int checks = 0;      // times the watch asked whether the pointer moved
    bool moved = false;  // its answer
    std::uintptr_t handle = 0;
    xcb_window_t marker = XCB_WINDOW_NONE;

    void install() {
        xcb_connection_t* qt = qtConnection();
        const xcb_window_t root = firstScreen(qt)->root;
        marker = xcb_generate_id(qt);
        xcb_create_window(qt, XCB_COPY_FROM_PARENT, marker, root, -1, -1, 1, 1, 0,
                          XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, 0, nullptr);
        watch = std::make_unique<X11InputWatch>(
            qt, root,
            [this] {
                ++checks;
                return moved;
            },
            marker);
        handle = watch->install([this](InputKind kind) { seen.push_back(kind); });
        QVERIFY(handle != 0);
    }
    int movements() const {
        return int(std::count(seen.begin(), seen.end(), InputKind::PointerMoved));
    }

private Q_SLOTS:
    void init();
    void cleanup();

    void leftOutMovementIsDelivered_data();
    void leftOutMovementIsDelivered();
    void heldMovementsComeBackAfterResume();
    void screenTellsWhetherThePointerMoved();
    void screenReadsQtsServerWhateverDisplaySays();
};

void TestE2eWatch::init() {
    input = std::make_unique<e2e::XTestInput>();
    input->move(100, 100);
    QVERIFY(input->sync());
    seen.clear();
    checks = 0;
    moved = false;
}

void TestE2eWatch::cleanup() {
    watch.reset();
    if (marker != XCB_WINDOW_NONE) xcb_destroy_window(qtConnection(), marker);
    marker = XCB_WINDOW_NONE;
    input.reset();
}

void TestE2eWatch::leftOutMovementIsDelivered_data() {
    QTest::addColumn<bool>("pointerMoved");
    QTest::addColumn<int>("delivered");
    QTest::newRow("pointer elsewhere: one movement") << true << 1;
    QTest::newRow("pointer where the pass found it: nothing") << false << 0;
}

void TestE2eWatch::leftOutMovementIsDelivered() {
    QFETCH(bool, pointerMoved);
    QFETCH(int, delivered);
    install();
    moved = pointerMoved;
    watch->holdMovements();
    watch->resumeMovements();
    QTRY_COMPARE_WITH_TIMEOUT(checks, 1, kTimeout);
    QCOMPARE(movements(), delivered);
    QCOMPARE(int(seen.size()), delivered);
}

void TestE2eWatch::heldMovementsComeBackAfterResume() {
    install();
    input->move(150, 120);
    QVERIFY(input->sync());
    QTRY_VERIFY_WITH_TIMEOUT(movements() >= 1, kTimeout);
    watch->holdMovements();
    // The hold has reached the server before the next movement is made.
    std::free(
        xcb_get_input_focus_reply(qtConnection(), xcb_get_input_focus(qtConnection()), nullptr));
    seen.clear();
    input->move(160, 130);
    QVERIFY(input->sync());
    // The message that follows the resume comes after anything the server sent before it.
    watch->resumeMovements();
    QTRY_COMPARE_WITH_TIMEOUT(checks, 1, kTimeout);
    QCOMPARE(movements(), 0);
    input->move(170, 140);
    QVERIFY(input->sync());
    QTRY_VERIFY_WITH_TIMEOUT(movements() >= 1, kTimeout);
}

void TestE2eWatch::screenTellsWhetherThePointerMoved() {
    int number = 0;
    std::shared_ptr<xcb_connection_t> own(xcb_connect(nullptr, &number), &xcb_disconnect);
    QVERIFY(!xcb_connection_has_error(own.get()));
    X11Screen screen(own.get(), firstScreen(own.get()), own);
    QCOMPARE(screen.cursorPos(), std::optional(platform::Point{100, 100}));
    QVERIFY(!screen.pointerMovedSinceLastQuery());
    input->move(101, 100);
    QVERIFY(input->sync());
    QVERIFY(screen.pointerMovedSinceLastQuery());
    QVERIFY(!screen.pointerMovedSinceLastQuery());  // the question is a query too
}

void TestE2eWatch::screenReadsQtsServerWhateverDisplaySays() {
    {
        const platform::Platform same = platform::makeDesktopPlatform();
        auto* screen = dynamic_cast<X11Screen*>(same.screen.get());
        QVERIFY(screen);
        QVERIFY(screen->connection() != qtConnection());  // a connection of its own
        QCOMPARE(screen->cursorPos(), std::optional(platform::Point{100, 100}));
    }
    // DISPLAY now names another server, whose pointer is elsewhere.
    e2e::PrivateXvfb other;
    const platform::Platform p = platform::makeDesktopPlatform();
    auto* screen = dynamic_cast<X11Screen*>(p.screen.get());
    QVERIFY(screen);
    QCOMPARE(screen->connection(), qtConnection());
    QCOMPARE(screen->cursorPos(), std::optional(platform::Point{100, 100}));
}

KOLORICA_E2E_MAIN(TestE2eWatch)
#include "tst_e2e_watch.moc"
