// What the Wayland watch offers the pass scheduler: the hold of its own windows' watch,
// never a report of the input pausing, and movements of the screencast folded on their way
// to the UI thread.

#include <QtTest>
#include <memory>
#include <vector>

#include "fake_platform.h"
#include "platform/wayland/wayland_watch.h"

using platform::InputKind;

class TestWaylandWatch : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void holdIsTheOwnWindowsWatchs();
    void noOwnWindowsNoHold();
    void screencastMovementsReachTheUiThreadOnce();
};

void TestWaylandWatch::holdIsTheOwnWindowsWatchs() {
    auto own = std::make_unique<FakeWatch>();
    FakeWatch* ownWindows = own.get();
    platform::wayland::WaylandWatch watch(std::move(own));
    QCOMPARE(watch.motionHold(), static_cast<platform::MotionHold*>(ownWindows));
    // The screencast tells no pause, though the own windows' watch could.
    QCOMPARE(watch.pauseReports(), nullptr);
    ownWindows->offersHold = false;
    QCOMPARE(watch.motionHold(), nullptr);
}

void TestWaylandWatch::noOwnWindowsNoHold() {
    platform::wayland::WaylandWatch watch(nullptr);
    QCOMPARE(watch.motionHold(), nullptr);
    QCOMPARE(watch.pauseReports(), nullptr);
}

void TestWaylandWatch::screencastMovementsReachTheUiThreadOnce() {
    platform::wayland::WaylandWatch watch(std::make_unique<FakeWatch>());
    std::vector<InputKind> seen;
    QVERIFY(watch.install([&](InputKind kind) { seen.push_back(kind); }) != 0);
    const auto moved = watch.movementListener();
    for (int i = 0; i < 5; ++i) moved();
    QVERIFY(seen.empty());  // queued, not called on the screencast's thread
    QTRY_COMPARE(seen.size(), std::size_t(1));
    QCOMPARE(seen.front(), InputKind::PointerMoved);
}

QTEST_GUILESS_MAIN(TestWaylandWatch)
#include "tst_wayland_watch.moc"
