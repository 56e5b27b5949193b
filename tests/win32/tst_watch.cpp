// The input watch under injected input: what arrives, in which order, and what stops it.

#include <algorithm>
#include <cstdint>
#include <vector>

#include "check.h"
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

void eventsArriveInOrderAsTheirKinds(check::Context& t) {
    ClickTarget target;
    Win32InputWatch watch;
    Recorder recorder;
    const std::uintptr_t handle = watch.install(recorder.handler());
    if (!CHECK(t, handle != 0)) return;

    desktop::movePointerTo(ClickTarget::kPlace.x + 5, ClickTarget::kPlace.y + 5);
    clickLeft();
    clickRight();
    desktop::pressKey(VK_SHIFT);
    desktop::releaseKey(VK_SHIFT);
    CHECK(t, desktop::pumpUntil([&] { return recorder.withoutMovements().size() >= 6; }));

    CHECK(t, !recorder.heard.empty() && recorder.heard.front() == InputKind::PointerMoved);
    // Press, release, press, release, key down, key up.
    CHECK_EQ(t, recorder.withoutMovements(),
             (std::vector<InputKind>{InputKind::LeftPress, InputKind::Other, InputKind::RightPress,
                                     InputKind::Other, InputKind::Other, InputKind::Other}));
    watch.remove(handle);
}

void aRemovedHandlerHearsNothingMore(check::Context& t) {
    ClickTarget target;
    Win32InputWatch watch;
    Recorder removed, kept, ofDestroyedWatch;
    const std::uintptr_t removedHandle = watch.install(removed.handler());
    const std::uintptr_t keptHandle = watch.install(kept.handler());
    auto otherWatch = std::make_unique<Win32InputWatch>();
    if (!CHECK(t, otherWatch->install(ofDestroyedWatch.handler()) != 0)) return;
    CHECK(t, removedHandle != 0 && keptHandle != 0 && removedHandle != keptHandle);

    clickLeft();
    CHECK(t, desktop::pumpUntil([&] { return kept.count(InputKind::LeftPress) == 1; }));
    CHECK_EQ(t, removed.heard, kept.heard);
    CHECK_EQ(t, ofDestroyedWatch.heard, kept.heard);

    watch.remove(removedHandle);
    watch.remove(0);
    watch.remove(UINTPTR_MAX);
    otherWatch->remove(keptHandle);  // not that watch's handle: ignored
    otherWatch.reset();
    const std::size_t heardBeforeRemoval = removed.heard.size();
    const std::size_t heardBeforeDestruction = ofDestroyedWatch.heard.size();
    clickRight();
    CHECK(t, desktop::pumpUntil([&] { return kept.count(InputKind::RightPress) == 1; }));
    CHECK_EQ(t, removed.heard.size(), heardBeforeRemoval);
    CHECK_EQ(t, ofDestroyedWatch.heard.size(), heardBeforeDestruction);

    // With the last handler gone the hooks come off; a new installation sets them again.
    watch.remove(keptHandle);
    const std::size_t heardByKept = kept.heard.size();
    Recorder later;
    const std::uintptr_t laterHandle = watch.install(later.handler());
    CHECK(t, laterHandle != 0 && laterHandle != removedHandle && laterHandle != keptHandle);
    clickLeft();
    CHECK(t, desktop::pumpUntil([&] { return later.count(InputKind::LeftPress) == 1; }));
    CHECK_EQ(t, kept.heard.size(), heardByKept);
    watch.remove(laterHandle);
}

void aHandlerMayRemoveItselfWhileCalled(check::Context& t) {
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
    CHECK(t, desktop::pumpUntil([&] { return after.withoutMovements().size() >= 2; }));
    CHECK_EQ(t, calls, 1);
    CHECK_EQ(t, after.withoutMovements(),
             (std::vector<InputKind>{InputKind::LeftPress, InputKind::Other}));
    watch.remove(afterHandle);
}

}  // namespace

void addWatchCases(check::Suite& suite) {
    suite.add("watch: movement, presses and keys arrive in order as their kinds",
              eventsArriveInOrderAsTheirKinds);
    suite.add("watch: a removed handler hears nothing more, the others go on",
              aRemovedHandlerHearsNothingMore);
    suite.add("watch: a handler may remove itself while an event is delivered",
              aHandlerMayRemoveItselfWhileCalled);
}
