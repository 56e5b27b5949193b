// The X11 input watch on a private X server: movements held back at the server while a
// pass is due and taken up again; presses never held; the input's pause reported.

#include <xcb/xcb.h>

#include <QGuiApplication>
#include <QTest>
#include <algorithm>
#include <cstdlib>
#include <memory>
#include <vector>

#include "e2e/e2e.h"
#include "e2e/qt_main.h"
#include "platform/x11/x11_watch.h"

using platform::InputKind;
using platform::x11::X11InputWatch;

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
    std::uintptr_t handle = 0;

    void install() {
        xcb_connection_t* qt = qtConnection();
        watch = std::make_unique<X11InputWatch>(qt, firstScreen(qt)->root);
        handle = watch->install([this](InputKind kind) { seen.push_back(kind); });
        QVERIFY(handle != 0);
    }
    int movements() const { return count(InputKind::PointerMoved); }
    int count(InputKind kind) const { return int(std::count(seen.begin(), seen.end(), kind)); }
    // Whatever the watch asked of the server has been applied, and whatever the server
    // sent before has been handled.
    void settle() {
        std::free(xcb_get_input_focus_reply(qtConnection(), xcb_get_input_focus(qtConnection()),
                                            nullptr));
        QCoreApplication::processEvents();
    }

private Q_SLOTS:
    void init();
    void cleanup();

    void movementsHeldAtTheServerUntilResume();
    void pressesComeThroughAHold();
    void pressBeforeResumeIsFollowedByAMovement();
    void pauseReportedOnceWhenInputStops();
    void resumeCancelsThePauseReport();
};

void TestE2eWatch::init() {
    input = std::make_unique<e2e::XTestInput>();
    input->move(100, 100);
    QVERIFY(input->sync());
    seen.clear();
}

void TestE2eWatch::cleanup() {
    watch.reset();
    input.reset();
}

void TestE2eWatch::movementsHeldAtTheServerUntilResume() {
    install();
    input->move(150, 120);
    QVERIFY(input->sync());
    QTRY_VERIFY_WITH_TIMEOUT(movements() >= 1, kTimeout);
    watch->holdMovements();
    settle();
    seen.clear();
    for (int i = 0; i < 50; ++i) input->move(300 + i, 200);
    QVERIFY(input->sync());
    settle();
    QTest::qWait(50);
    QCOMPARE(movements(), 0);  // held back at the server
    // Taken up again before the pass reads the pointer: the next movement comes.
    watch->resumeMovements();
    settle();
    input->move(170, 140);
    QVERIFY(input->sync());
    QTRY_COMPARE_WITH_TIMEOUT(movements(), 1, kTimeout);
}

void TestE2eWatch::pressesComeThroughAHold() {
    install();
    watch->holdMovements();
    settle();
    seen.clear();
    input->click(1);
    input->click(3);
    QVERIFY(input->sync());
    // Until both releases have come, the last of the six events.
    QTRY_VERIFY_WITH_TIMEOUT(std::count(seen.begin(), seen.end(), InputKind::Other) == 2, kTimeout);
    // No raw motion comes; each press is followed by the movement that stands for the ones
    // the server may have left out after it.
    QCOMPARE(seen, (std::vector<InputKind>{InputKind::LeftPress, InputKind::PointerMoved,
                                           InputKind::Other, InputKind::RightPress,
                                           InputKind::PointerMoved, InputKind::Other}));
    watch->resumeMovements();
}

void TestE2eWatch::pressBeforeResumeIsFollowedByAMovement() {
    install();
    watch->holdMovements();
    settle();
    seen.clear();
    // The press and a movement after it happen while movements are held; the watch takes
    // them up again before it has read the press, as a pass due at that moment does.
    input->click(3);
    input->move(400, 300);
    QVERIFY(input->sync());
    watch->resumeMovements();
    settle();
    QTRY_VERIFY_WITH_TIMEOUT(std::count(seen.begin(), seen.end(), InputKind::Other) == 1, kTimeout);
    QCOMPARE(seen, (std::vector<InputKind>{InputKind::RightPress, InputKind::PointerMoved,
                                           InputKind::Other}));

    // Once the server has applied the resume, presses come alone.
    seen.clear();
    input->click(3);
    QVERIFY(input->sync());
    QTRY_VERIFY_WITH_TIMEOUT(std::count(seen.begin(), seen.end(), InputKind::Other) == 1, kTimeout);
    QCOMPARE(seen, (std::vector<InputKind>{InputKind::RightPress, InputKind::Other}));
}

void TestE2eWatch::pauseReportedOnceWhenInputStops() {
    install();
    watch->holdMovements();
    settle();
    for (int i = 0; i < 200; ++i) input->move(300 + i % 50, 200);
    QVERIFY(input->sync());
    watch->reportPauseAfter(20);
    QTRY_COMPARE_WITH_TIMEOUT(count(InputKind::InputPaused), 1, kTimeout);
    // Once: later quiet asks for a new report.
    settle();
    settle();
    QCOMPARE(count(InputKind::InputPaused), 1);
    QCOMPARE(movements(), 0);
    watch->resumeMovements();
}

void TestE2eWatch::resumeCancelsThePauseReport() {
    install();
    // The input has been quiet for longer than 1 ms, so the server reports at once; the
    // pass that resumes movements before that report is read makes it stale.
    watch->holdMovements();
    watch->reportPauseAfter(1);
    watch->resumeMovements();
    settle();
    settle();
    QCOMPARE(count(InputKind::InputPaused), 0);
    // A report asked for afresh still comes.
    watch->holdMovements();
    watch->reportPauseAfter(1);
    QTRY_COMPARE_WITH_TIMEOUT(count(InputKind::InputPaused), 1, kTimeout);
    watch->resumeMovements();
    // Asked for without a hold, there is nothing to report.
    seen.clear();
    watch->reportPauseAfter(1);
    settle();
    settle();
    QCOMPARE(count(InputKind::InputPaused), 0);
}

KOLORICA_E2E_MAIN(TestE2eWatch)
#include "tst_e2e_watch.moc"
