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

// Both procedures hand the event on before acting on it. Windows gives a low-level hook a
// limited time (LowLevelHooksTimeout) and drops one that keeps overrunning it, so the
// handlers must stay short.
LRESULT CALLBACK mouseProc(int code, WPARAM wParam, LPARAM lParam) {
    const LRESULT result = CallNextHookEx(state().mouse, code, wParam, lParam);
    if (code == HC_ACTION) deliver(wParam);
    return result;
}

LRESULT CALLBACK keyboardProc(int code, WPARAM wParam, LPARAM lParam) {
    const LRESULT result = CallNextHookEx(state().keyboard, code, wParam, lParam);
    if (code == HC_ACTION) deliver(wParam);
    return result;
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

bool setHooks(HookState& s) {
    const HINSTANCE module = hookModule();
    s.mouse = SetWindowsHookExW(WH_MOUSE_LL, mouseProc, module, 0);
    if (s.mouse) s.keyboard = SetWindowsHookExW(WH_KEYBOARD_LL, keyboardProc, module, 0);
    if (s.keyboard) return true;
    if (s.mouse) UnhookWindowsHookEx(s.mouse);
    s.mouse = nullptr;
    return false;
}

void removeHooks(HookState& s) {
    UnhookWindowsHookEx(s.keyboard);
    UnhookWindowsHookEx(s.mouse);
    s.keyboard = nullptr;
    s.mouse = nullptr;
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
