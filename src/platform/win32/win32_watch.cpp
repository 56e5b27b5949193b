#include "platform/win32/win32_watch.h"

#include <memory>
#include <utility>
#include <vector>

#include "platform/win32/windows_api.h"

namespace platform::win32 {

InputKind inputKindOf(unsigned message) {
    switch (message) {
        case WM_MOUSEMOVE:
            return InputKind::PointerMoved;
        case WM_LBUTTONDOWN:
            return InputKind::LeftPress;
        case WM_RBUTTONDOWN:
            return InputKind::RightPress;
        default:
            return InputKind::Other;
    }
}

namespace {

struct Installation {
    std::uintptr_t handle = 0;
    const Win32InputWatch* owner = nullptr;
    InputWatch::Handler handler;
    bool removed = false;
};

// Process-wide, because a hook procedure is a plain function that carries no context.
struct HookState {
    HHOOK mouse = nullptr;
    HHOOK keyboard = nullptr;
    HWND window = nullptr;        // message-only, of the UI thread: the hooks post each event to it
    HANDLE hookThread = nullptr;  // where the hook procedures run
    DWORD hookThreadId = 0;
    HANDLE hooksReady = nullptr;  // set by the hook thread once it has tried
    bool hooksSet = false;
    // Presses posted by the hook thread, and the last one the UI thread has handled.
    LONG pressesPosted = 0;
    volatile LONG pressesHandled = 0;
    HANDLE pressHandled = nullptr;  // set by the UI thread after each press
    std::vector<std::shared_ptr<Installation>> installations;
    std::uintptr_t lastHandle = 0;
};

HookState& state() {
    static HookState instance;
    return instance;
}

void deliver(WPARAM message) {
    const InputKind kind = inputKindOf(static_cast<unsigned>(message));
    // A copy, so that a handler may install or remove (itself too) while an event is out.
    const auto installations = state().installations;
    for (const auto& installation : installations) {
        if (installation->removed || !installation->handler) continue;
        // An exception must not unwind through the system's frames that called the hook.
        try {
            installation->handler(kind);
        } catch (...) {
        }
    }
}

// The event's message, posted to the hooks' window: the mouse or key message as wParam, a
// press's number as lParam.
constexpr UINT kInputMessage = WM_APP + 0x2a;
// How long the hook waits for the UI thread to handle a press.
constexpr DWORD kPressWaitMs = 100;

// While a low-level hook runs, every mouse or key event of the desktop waits; Windows drops
// an event whose hook overruns LowLevelHooksTimeout and takes off a hook that keeps doing so.
// The procedures therefore run on a thread of their own that does nothing else, and only
// post the event to the UI thread's window: a busy UI thread delays nobody's input. The
// handlers run when that thread next takes its messages (also inside modal loops). The
// event is posted before the hook returns, and posted messages are taken before input
// messages, so a press on our own window is still handled before the window gets it.
//
// A press alone waits for its handling, up to kPressWaitMs: its pass reads the pointer, which
// must still be where the press was, as when the handlers ran inside the hook. A stalled UI
// thread then holds the desktop's presses for that long at most, never for the system's
// timeout, and movements and keys never wait.
LRESULT CALLBACK mouseProc(int code, WPARAM wParam, LPARAM lParam) {
    HookState& s = state();
    if (code == HC_ACTION) {
        const InputKind kind = inputKindOf(static_cast<unsigned>(wParam));
        if (kind == InputKind::LeftPress || kind == InputKind::RightPress) {
            const LONG press = ++s.pressesPosted;
            if (PostMessageW(s.window, kInputMessage, wParam, press)) {
                for (DWORD start = GetTickCount(), waited = 0;
                     LONG(ULONG(s.pressesHandled) - ULONG(press)) < 0 && waited < kPressWaitMs;
                     waited = GetTickCount() - start)
                    WaitForSingleObject(s.pressHandled, kPressWaitMs - waited);
            }
        } else {
            PostMessageW(s.window, kInputMessage, wParam, 0);
        }
    }
    return CallNextHookEx(s.mouse, code, wParam, lParam);
}

LRESULT CALLBACK keyboardProc(int code, WPARAM wParam, LPARAM lParam) {
    if (code == HC_ACTION) PostMessageW(state().window, kInputMessage, wParam, 0);
    return CallNextHookEx(state().keyboard, code, wParam, lParam);
}

LRESULT CALLBACK windowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == kInputMessage) {
        deliver(wParam);
        HookState& s = state();
        if (lParam != 0 && s.pressHandled) {  // the handler may have taken the hooks off
            InterlockedExchange(&s.pressesHandled, static_cast<LONG>(lParam));
            SetEvent(s.pressHandled);
        }
        return 0;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

// The module that holds the hook procedures: the program, or a DLL if this code is built
// into one.
HINSTANCE hookModule() {
    HMODULE module = nullptr;
    GetModuleHandleExW(
        GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
        reinterpret_cast<LPCWSTR>(&mouseProc), &module);
    return module;
}

HWND createHookWindow(HINSTANCE module) {
    static const wchar_t kClass[] = L"KoloricaInputWatch";
    WNDCLASSW windowClass{};
    windowClass.lpfnWndProc = windowProc;
    windowClass.hInstance = module;
    windowClass.lpszClassName = kClass;
    // Registered once per process; a second registration fails harmlessly.
    RegisterClassW(&windowClass);
    return CreateWindowExW(0, kClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, module, nullptr);
}

// The hook thread: sets both hooks, says whether it could, then waits for messages (which
// is when Windows calls the procedures) until told to quit, and takes the hooks off.
DWORD WINAPI runHooks(void*) {
    HookState& s = state();
    MSG message;
    PeekMessageW(&message, nullptr, 0, 0, PM_NOREMOVE);  // the thread's queue, for WM_QUIT
    const HINSTANCE module = hookModule();
    s.mouse = SetWindowsHookExW(WH_MOUSE_LL, mouseProc, module, 0);
    if (s.mouse) s.keyboard = SetWindowsHookExW(WH_KEYBOARD_LL, keyboardProc, module, 0);
    s.hooksSet = s.keyboard != nullptr;
    const bool set = s.hooksSet;
    SetEvent(s.hooksReady);
    if (set) {
        while (GetMessageW(&message, nullptr, 0, 0) > 0) DispatchMessageW(&message);
    }
    if (s.keyboard) UnhookWindowsHookEx(s.keyboard);
    if (s.mouse) UnhookWindowsHookEx(s.mouse);
    s.keyboard = nullptr;
    s.mouse = nullptr;
    return 0;
}

void removeHooks(HookState& s) {
    if (s.hookThread) {
        PostThreadMessageW(s.hookThreadId, WM_QUIT, 0, 0);
        WaitForSingleObject(s.hookThread, INFINITE);
        CloseHandle(s.hookThread);
    }
    s.hookThread = nullptr;
    s.hookThreadId = 0;
    if (s.hooksReady) CloseHandle(s.hooksReady);
    s.hooksReady = nullptr;
    if (s.pressHandled) CloseHandle(s.pressHandled);
    s.pressHandled = nullptr;
    // Events posted and not yet taken go with the window.
    if (s.window) DestroyWindow(s.window);
    s.window = nullptr;
}

bool setHooks(HookState& s) {
    s.window = createHookWindow(hookModule());
    s.hooksReady = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    s.pressHandled = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    s.hooksSet = false;
    if (s.window && s.hooksReady && s.pressHandled)
        s.hookThread = CreateThread(nullptr, 0, runHooks, nullptr, 0, &s.hookThreadId);
    if (s.hookThread) WaitForSingleObject(s.hooksReady, INFINITE);
    if (!s.hooksSet) removeHooks(s);
    return s.hooksSet;
}

void removeWhere(const std::function<bool(const Installation&)>& match) {
    HookState& s = state();
    const std::size_t before = s.installations.size();
    std::erase_if(s.installations, [&](const std::shared_ptr<Installation>& installation) {
        if (!match(*installation)) return false;
        installation->removed = true;
        return true;
    });
    if (before > 0 && s.installations.empty()) removeHooks(s);
}

}  // namespace

Win32InputWatch::~Win32InputWatch() {
    removeWhere([this](const Installation& installation) { return installation.owner == this; });
}

std::uintptr_t Win32InputWatch::install(Handler handler) {
    HookState& s = state();
    if (s.installations.empty() && !setHooks(s)) return 0;
    auto installation = std::make_shared<Installation>();
    installation->handle = ++s.lastHandle;
    installation->owner = this;
    installation->handler = std::move(handler);
    s.installations.push_back(installation);
    return installation->handle;
}

void Win32InputWatch::remove(std::uintptr_t handle) {
    if (handle == 0) return;
    removeWhere([this, handle](const Installation& installation) {
        return installation.handle == handle && installation.owner == this;
    });
}

}  // namespace platform::win32
