// The commands of later starts on Windows: the running instance owns a message-only window
// of a known class, found by a later start of the same session and sent one message. A
// named mutex of the session (the Local\ namespace) makes the first instance the one that
// answers: a later one runs without and never takes over.

#include <cstdio>

#include "platform/instance_command.h"
#include "platform/win32/windows_api.h"

namespace platform {

namespace {

constexpr const wchar_t* kWindowClass = L"org.kolorica.Kolorica.Commands";
constexpr const wchar_t* kMutexName = L"Local\\org.kolorica.Kolorica.Commands";
constexpr UINT kCommandMessage = WM_APP + 0x4B;  // wParam: the command
constexpr WPARAM kCapture = 1;
constexpr WPARAM kResume = 2;
constexpr LRESULT kTaken = 0x4B4F;  // what a running instance answers
// A busy desktop still answers within this; a hung instance does not hold the key's command.
constexpr UINT kAnswerTimeoutMs = 5000;

}  // namespace

class InstanceCommandListener::Channel {
public:
    Channel(HANDLE mutex, std::function<void(InputKind)> deliver)
        : mutex_(mutex), deliver_(std::move(deliver)) {}
    ~Channel() {
        if (window_) DestroyWindow(window_);
        CloseHandle(mutex_);
    }
    Channel(const Channel&) = delete;
    Channel& operator=(const Channel&) = delete;

    bool open() {
        WNDCLASSEXW windowClass{};
        windowClass.cbSize = sizeof windowClass;
        windowClass.lpfnWndProc = &Channel::windowProcedure;
        windowClass.hInstance = GetModuleHandleW(nullptr);
        windowClass.lpszClassName = kWindowClass;
        if (!RegisterClassExW(&windowClass) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS)
            return false;
        window_ = CreateWindowExW(0, kWindowClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                  windowClass.hInstance, nullptr);
        if (!window_) return false;
        SetWindowLongPtrW(window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
        return true;
    }

private:
    static LRESULT CALLBACK windowProcedure(HWND window, UINT message, WPARAM wParam,
                                            LPARAM lParam) {
        auto* channel = reinterpret_cast<Channel*>(GetWindowLongPtrW(window, GWLP_USERDATA));
        if (message != kCommandMessage || !channel || (wParam != kCapture && wParam != kResume))
            return DefWindowProcW(window, message, wParam, lParam);
        channel->deliver_(wParam == kCapture ? InputKind::LeftPress : InputKind::RightPress);
        return kTaken;
    }

    HANDLE mutex_;
    std::function<void(InputKind)> deliver_;
    HWND window_ = nullptr;
};

InstanceCommandListener::InstanceCommandListener(std::function<void(InputKind)> deliver) {
    HANDLE mutex = CreateMutexW(nullptr, FALSE, kMutexName);
    if (!mutex) {
        std::fprintf(stderr, "kolorica: cannot offer --capture / --resume (error %lu)\n",
                     GetLastError());
        return;
    }
    if (GetLastError() == ERROR_ALREADY_EXISTS) {
        CloseHandle(mutex);
        std::fprintf(stderr, "kolorica: another instance already answers --capture and --resume\n");
        return;
    }
    auto channel = std::make_unique<Channel>(mutex, std::move(deliver));
    if (!channel->open()) {
        std::fprintf(stderr, "kolorica: cannot offer --capture / --resume (error %lu)\n",
                     GetLastError());
        return;
    }
    channel_ = std::move(channel);
}

InstanceCommandListener::~InstanceCommandListener() = default;

int sendToRunningInstance(InstanceCommand command) {
    const bool capture = command == InstanceCommand::Capture;
    const char* const option = capture ? "--capture" : "--resume";
    HWND running = FindWindowExW(HWND_MESSAGE, nullptr, kWindowClass, nullptr);
    if (!running) {
        std::fprintf(stderr, "kolorica: %s: no running Kolorica answers in this session\n", option);
        return 1;
    }
    DWORD_PTR answer = 0;
    if (!SendMessageTimeoutW(running, kCommandMessage, capture ? kCapture : kResume, 0,
                             SMTO_ABORTIFHUNG, kAnswerTimeoutMs, &answer) ||
        answer != DWORD_PTR(kTaken)) {
        std::fprintf(stderr, "kolorica: %s: the running program did not answer\n", option);
        return 1;
    }
    return 0;
}

}  // namespace platform
