// The input watch while the thread that installed it is stalled: other programs' input must
// not wait for it. Another thread's window stands for another program.

#include <QObject>
#include <QTest>
#include <atomic>
#include <thread>

#include "desktop.h"
#include "platform/win32/win32_watch.h"
#include "platform/win32/windows_api.h"

using platform::InputKind;
using platform::win32::Win32InputWatch;

namespace {

// Longer than a stall could last if the hooks waited for the stalled thread, shorter than
// Wine's and Windows' LowLevelHooksTimeout (2 s and about 0.3 s to 1 s): an event that
// waits for a stalled hook is still waiting when the stall ends.
constexpr DWORD kStallMs = 1500;

// A window of a thread of its own at a fixed place, counting the left presses it gets.
class OtherThreadsWindow {
public:
    static constexpr RECT kPlace{420, 300, 500, 360};

    OtherThreadsWindow() {
        thread_ = std::thread([this] { run(); });
        WaitForSingleObject(ready_, 10000);
    }
    ~OtherThreadsWindow() {
        if (threadId_) PostThreadMessageW(threadId_, WM_QUIT, 0, 0);
        thread_.join();
        CloseHandle(ready_);
        CloseHandle(pressed_);
    }
    bool created() const { return window_ != nullptr; }
    int presses() const { return presses_; }
    // Signalled at each press.
    HANDLE pressed() const { return pressed_; }

private:
    static LRESULT CALLBACK proc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
        auto* self =
            reinterpret_cast<OtherThreadsWindow*>(GetWindowLongPtrW(window, GWLP_USERDATA));
        if (self && message == WM_LBUTTONDOWN) {
            ++self->presses_;
            SetEvent(self->pressed_);
        }
        if (message == WM_MOUSEACTIVATE) return MA_NOACTIVATE;
        return DefWindowProcW(window, message, wParam, lParam);
    }

    void run() {
        threadId_ = GetCurrentThreadId();
        WNDCLASSW windowClass{};
        windowClass.lpfnWndProc = proc;
        windowClass.hInstance = GetModuleHandleW(nullptr);
        windowClass.hbrBackground = static_cast<HBRUSH>(GetStockObject(GRAY_BRUSH));
        windowClass.lpszClassName = L"KoloricaOtherThread";
        RegisterClassW(&windowClass);
        window_ = CreateWindowExW(WS_EX_TOPMOST | WS_EX_NOACTIVATE, windowClass.lpszClassName, L"",
                                  WS_POPUP, kPlace.left, kPlace.top, kPlace.right - kPlace.left,
                                  kPlace.bottom - kPlace.top, nullptr, nullptr,
                                  windowClass.hInstance, nullptr);
        if (window_) {
            SetWindowLongPtrW(window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
            ShowWindow(window_, SW_SHOWNOACTIVATE);
            UpdateWindow(window_);
        }
        SetEvent(ready_);
        MSG message;
        while (window_ && GetMessageW(&message, nullptr, 0, 0) > 0) DispatchMessageW(&message);
        if (window_) DestroyWindow(window_);
    }

    std::thread thread_;
    DWORD threadId_ = 0;
    HWND window_ = nullptr;
    HANDLE ready_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HANDLE pressed_ = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    std::atomic<int> presses_{0};
};

}  // namespace

class TestWin32WatchStall : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // The hooks do not wait for the window thread: another thread's window gets a click
    // made while that thread is stalled, before the stall ends.
    void aStalledThreadDelaysNoOtherInput();
};

void TestWin32WatchStall::aStalledThreadDelaysNoOtherInput() {
    OtherThreadsWindow other;
    QVERIFY(other.created());
    const RECT place = OtherThreadsWindow::kPlace;
    desktop::movePointerTo((place.left + place.right) / 2, (place.top + place.bottom) / 2);

    Win32InputWatch watch;
    bool stalled = false;
    bool seenWhileStalled = false;
    std::thread second;
    const std::uintptr_t handle = watch.install([&](InputKind kind) {
        if (kind != InputKind::LeftPress || stalled) return;
        stalled = true;
        // The test's own stall of the window thread: a second click comes meanwhile, from
        // another thread; the other window must get it before the stall ends.
        second = std::thread([] {
            desktop::pressLeft();
            desktop::releaseLeft();
        });
        const DWORD end = GetTickCount() + kStallMs;
        for (DWORD tick = GetTickCount(); other.presses() < 2 && tick < end; tick = GetTickCount())
            WaitForSingleObject(other.pressed(), end - tick);
        seenWhileStalled = other.presses() >= 2;
    });
    QVERIFY(handle != 0);
    desktop::pressLeft();
    desktop::releaseLeft();
    const bool stallCame = desktop::pumpUntil([&] { return stalled; });
    if (second.joinable()) second.join();
    watch.remove(handle);
    QVERIFY(stallCame);
    QVERIFY(seenWhileStalled);
    QVERIFY(desktop::pumpUntil([&] { return other.presses() == 2; }));
}

int runWatchStallTests(int argc, char** argv) {
    TestWin32WatchStall test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_watch_stall.moc"
