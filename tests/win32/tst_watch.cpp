// The input watch under injected input: what arrives, in which order, and what stops it.

#include <QObject>
#include <QTest>
#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

#include "describe.h"
#include "desktop.h"
#include "platform/win32/win32_watch.h"
#include "platform/win32/windows_api.h"

using platform::InputKind;
using platform::win32::Win32InputWatch;

namespace {

// Everything a handler was given, in order.
struct Recorder {
    std::vector<InputKind> heard;

    platform::InputWatch::Handler handler() {
        // The handler keeps a pointer to this recorder, so the recorder must stay alive and in
        // place until the handler is removed or its watch is gone.
        return [this](InputKind kind) { heard.push_back(kind); };
    }
    std::size_t count(InputKind kind) const {
        return static_cast<std::size_t>(std::count(heard.begin(), heard.end(), kind));
    }
    // What was heard besides movements; a pointer warp may add movements of its own.
    std::vector<InputKind> withoutMovements() const {
        std::vector<InputKind> rest;
        std::copy_if(heard.begin(), heard.end(), std::back_inserter(rest),
                     [](InputKind kind) { return kind != InputKind::PointerMoved; });
        return rest;
    }
};

// A window of our own under the pointer, so that the injected clicks land on it (on the
// primary monitor, whose top-left corner is 0, 0).
struct ClickTarget {
    static constexpr platform::Rect kPlace{200, 150, 60, 40};
    desktop::PaintedWindow window{kPlace, [](int, int) { return 0x00808080u; }};

    ClickTarget() {
        // Members are built before this body runs, so the window already exists when the pointer
        // goes to its centre: 200 + 60 / 2 = 230 and 150 + 40 / 2 = 170.
        desktop::movePointerTo(kPlace.x + kPlace.width / 2, kPlace.y + kPlace.height / 2);
    }
};

void clickLeft() {
    desktop::pressLeft();
    desktop::releaseLeft();
}

void clickRight() {
    desktop::pressRight();
    desktop::releaseRight();
}

}  // namespace

class TestWin32Watch : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Movement, presses and keys arrive in order as their kinds.
    void eventsArriveInOrderAsTheirKinds();
    // A removed handler hears nothing more; the others go on.
    void aRemovedHandlerHearsNothingMore();
    // A handler may remove itself while an event is delivered.
    void aHandlerMayRemoveItselfWhileCalled();
};

void TestWin32Watch::eventsArriveInOrderAsTheirKinds() {
    ClickTarget target;
    Win32InputWatch watch;
    Recorder recorder;
    const std::uintptr_t handle = watch.install(recorder.handler());
    QVERIFY(handle != 0);

    desktop::movePointerTo(ClickTarget::kPlace.x + 5, ClickTarget::kPlace.y + 5);
    clickLeft();
    clickRight();
    desktop::pressKey(VK_SHIFT);
    desktop::releaseKey(VK_SHIFT);
    QVERIFY(desktop::pumpUntil([&] { return recorder.withoutMovements().size() >= 6; }));

    QVERIFY(!recorder.heard.empty() && recorder.heard.front() == InputKind::PointerMoved);
    // Press, release, press, release, key down, key up.
    QCOMPARE(recorder.withoutMovements(),
             (std::vector<InputKind>{InputKind::LeftPress, InputKind::Other, InputKind::RightPress,
                                     InputKind::Other, InputKind::Other, InputKind::Other}));
    watch.remove(handle);
}

void TestWin32Watch::aRemovedHandlerHearsNothingMore() {
    ClickTarget target;
    Win32InputWatch watch;
    Recorder removed, kept, ofDestroyedWatch;
    const std::uintptr_t removedHandle = watch.install(removed.handler());
    const std::uintptr_t keptHandle = watch.install(kept.handler());
    auto otherWatch = std::make_unique<Win32InputWatch>();
    QVERIFY(otherWatch->install(ofDestroyedWatch.handler()) != 0);
    QVERIFY(removedHandle != 0 && keptHandle != 0 && removedHandle != keptHandle);

    clickLeft();
    QVERIFY(desktop::pumpUntil([&] { return kept.count(InputKind::LeftPress) == 1; }));
    QCOMPARE(removed.heard, kept.heard);
    QCOMPARE(ofDestroyedWatch.heard, kept.heard);

    watch.remove(removedHandle);
    watch.remove(0);
    watch.remove(UINTPTR_MAX);
    otherWatch->remove(keptHandle);  // not that watch's handle: ignored
    otherWatch.reset();
    const std::size_t heardBeforeRemoval = removed.heard.size();
    const std::size_t heardBeforeDestruction = ofDestroyedWatch.heard.size();
    clickRight();
    QVERIFY(desktop::pumpUntil([&] { return kept.count(InputKind::RightPress) == 1; }));
    QCOMPARE(removed.heard.size(), heardBeforeRemoval);
    QCOMPARE(ofDestroyedWatch.heard.size(), heardBeforeDestruction);

    // With the last handler gone the hooks come off; a new installation sets them again.
    watch.remove(keptHandle);
    const std::size_t heardByKept = kept.heard.size();
    Recorder later;
    const std::uintptr_t laterHandle = watch.install(later.handler());
    QVERIFY(laterHandle != 0 && laterHandle != removedHandle && laterHandle != keptHandle);
    clickLeft();
    QVERIFY(desktop::pumpUntil([&] { return later.count(InputKind::LeftPress) == 1; }));
    QCOMPARE(kept.heard.size(), heardByKept);
    watch.remove(laterHandle);
}

void TestWin32Watch::aHandlerMayRemoveItselfWhileCalled() {
    ClickTarget target;
    Win32InputWatch watch;
    int calls = 0;
    std::uintptr_t selfHandle = 0;
    selfHandle = watch.install([&](InputKind) {
        ++calls;
        watch.remove(selfHandle);
    });
    Recorder after;
    const std::uintptr_t afterHandle = watch.install(after.handler());
    clickLeft();
    QVERIFY(desktop::pumpUntil([&] { return after.withoutMovements().size() >= 2; }));
    QCOMPARE(calls, 1);
    QCOMPARE(after.withoutMovements(),
             (std::vector<InputKind>{InputKind::LeftPress, InputKind::Other}));
    watch.remove(afterHandle);
}

int runWatchTests(int argc, char** argv) {
    TestWin32Watch test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_watch.moc"
