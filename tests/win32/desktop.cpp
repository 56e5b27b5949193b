/*
 * Lets the Win32 tests act on a real desktop, with injected mouse and key input, windows painted
 * from a function of the pixel, and a temporary working directory. Window messages are handled
 * only while the thread pumps, so a test sends input and then calls pumpUntil with the result it
 * expects. Setup and input calls throw when they fail, while the destructors carry on.
 * ScratchDirectory changes the current directory of the whole process, so nested ones must end in
 * reverse order.
 */
#include "desktop.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>

#include "platform/win32/windows_api.h"

namespace desktop {

// Empties the message queue before each look at done, so even a timeout of 0 pumps once and asks
// once.
bool pumpUntil(const std::function<bool()>& done, unsigned timeoutMs) {
    const ULONGLONG deadline = GetTickCount64() + timeoutMs;
    for (;;) {
        MSG message;
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&message);
            DispatchMessageW(&message);
        }
        if (done()) return true;
        if (GetTickCount64() >= deadline) return false;
        // Wakes on a message or after 10 ms, since done may depend on something that sends this
        // thread none.
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
    }
}

// x and y are negative when a monitor lies left of or above the primary one.
platform::Rect virtualDesktop() {
    return {GetSystemMetrics(SM_XVIRTUALSCREEN), GetSystemMetrics(SM_YVIRTUALSCREEN),
            GetSystemMetrics(SM_CXVIRTUALSCREEN), GetSystemMetrics(SM_CYVIRTUALSCREEN)};
}

namespace {

void sendMouse(DWORD flags, LONG dx = 0, LONG dy = 0) {
    INPUT input{};
    input.type = INPUT_MOUSE;
    input.mi.dx = dx;
    input.mi.dy = dy;
    input.mi.dwFlags = flags;
    // SendInput returns how many events it inserted, so anything but 1 means the event was not
    // sent.
    if (SendInput(1, &input, sizeof input) != 1) throw std::runtime_error("SendInput refused");
}

void sendKey(WORD virtualKey, DWORD flags) {
    INPUT input{};
    input.type = INPUT_KEYBOARD;
    input.ki.wVk = virtualKey;
    input.ki.dwFlags = flags;
    if (SendInput(1, &input, sizeof input) != 1) throw std::runtime_error("SendInput refused");
}

}  // namespace

void parkSystemPointer() {
    // SetCursorPos moves the X pointer under Wine; SendInput does not.
    const platform::Rect d = virtualDesktop();
    SetCursorPos(d.x + d.width - 1, d.y + d.height - 1);
}

void movePointerTo(int x, int y) {
    // Absolute positions are given on a 0..65535 scale across the virtual desktop.
    const platform::Rect d = virtualDesktop();
    // Across 1920 pixels, offset 0 gives 0, 960 gives 32785 and 1919 gives 65535. The product
    // needs long long, as it passes 32 bits beyond offset 32768, and max() avoids dividing by zero
    // for a size of 1.
    const auto scale = [](int offset, int size) {
        return static_cast<LONG>((static_cast<long long>(offset) * 65535 + size / 2) /
                                 std::max(size - 1, 1));
    };
    sendMouse(MOUSEEVENTF_MOVE | MOUSEEVENTF_ABSOLUTE | MOUSEEVENTF_VIRTUALDESK,
              scale(x - d.x, d.width), scale(y - d.y, d.height));
}
// Presses and releases are separate events: a button or key stays down until its release is sent.
void pressLeft() { sendMouse(MOUSEEVENTF_LEFTDOWN); }
void releaseLeft() { sendMouse(MOUSEEVENTF_LEFTUP); }
void pressRight() { sendMouse(MOUSEEVENTF_RIGHTDOWN); }
void releaseRight() { sendMouse(MOUSEEVENTF_RIGHTUP); }
void pressKey(unsigned short virtualKey) { sendKey(virtualKey, 0); }
void releaseKey(unsigned short virtualKey) { sendKey(virtualKey, KEYEVENTF_KEYUP); }

// Links each window to its object: the constructor passes this to CreateWindowExW, WM_NCCREATE
// stores it in the window's user data, and later messages read it back.
struct PaintedWindowClass {
    static constexpr const wchar_t* kName = L"KoloricaTestPaintedWindow";

    static LRESULT CALLBACK procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
        if (message == WM_NCCREATE) {
            const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lParam);
            SetWindowLongPtrW(window, GWLP_USERDATA,
                              reinterpret_cast<LONG_PTR>(create->lpCreateParams));
        }
        // Null for messages that come before WM_NCCREATE, such as WM_GETMINMAXINFO, hence the
        // check when painting.
        auto* self = reinterpret_cast<PaintedWindow*>(GetWindowLongPtrW(window, GWLP_USERDATA));
        switch (message) {
            case WM_ERASEBKGND:
                // Nonzero means the background is done; WM_PAINT sets the pixels itself, and
                // erasing first would only flicker.
                return 1;
            case WM_MOUSEACTIVATE:
                // Wine's default activates it on a click despite WS_EX_NOACTIVATE. The click
                // is handled only when this thread next pumps its messages, which can be
                // after a click on the program has made the program active: the pattern then
                // took the keyboard from the program's menu just opened.
                return MA_NOACTIVATE;
            case WM_PAINT: {
                PAINTSTRUCT paint;
                // BeginPaint also marks the window as painted. Without it Windows would keep
                // sending WM_PAINT.
                HDC dc = BeginPaint(window, &paint);
                RECT client;
                GetClientRect(window, &client);
                for (int y = 0; y < client.bottom; ++y)
                    for (int x = 0; x < client.right; ++x)
                        SetPixelV(dc, x, y, self ? self->colourAt_(x, y) : 0);
                EndPaint(window, &paint);
                return 0;
            }
            default:
                return DefWindowProcW(window, message, wParam, lParam);
        }
    }

    static void registerOnce() {
        // The lambda runs once per process and its result is kept, so after a failure each later
        // window throws too.
        static const bool registered = [] {
            WNDCLASSW windowClass{};
            windowClass.lpfnWndProc = procedure;
            windowClass.hInstance = GetModuleHandleW(nullptr);
            windowClass.hCursor = LoadCursorW(nullptr, IDC_ARROW);
            windowClass.lpszClassName = kName;
            return RegisterClassW(&windowClass) != 0;
        }();
        if (!registered) throw std::runtime_error("RegisterClassW failed");
    }
};

// colourAt_ is set before the window exists because the first painting happens inside this
// constructor. The window keeps the object's address, so the object must stay where it is.
PaintedWindow::PaintedWindow(const platform::Rect& place,
                             std::function<std::uint32_t(int, int)> colourAt)
    : colourAt_(std::move(colourAt)) {
    PaintedWindowClass::registerOnce();
    // Never activated, not even by a click on it: the keys a test sends after clicking here
    // must still reach the window that was active.
    HWND window = CreateWindowExW(WS_EX_TOPMOST | WS_EX_TOOLWINDOW | WS_EX_NOACTIVATE,
                                  PaintedWindowClass::kName, L"painted", WS_POPUP, place.x, place.y,
                                  place.width, place.height, nullptr, nullptr,
                                  GetModuleHandleW(nullptr), this);
    if (!window) throw std::runtime_error("CreateWindowExW failed");
    window_ = window;
    // Shown without activation: it needs no focus, and Wine waits (two seconds) for a window
    // manager to withdraw an activated window when it is destroyed.
    ShowWindow(window, SW_SHOWNOACTIVATE);
    SetWindowPos(window, HWND_TOPMOST, 0, 0, 0, 0,
                 SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE | SWP_SHOWWINDOW);
    // Sends WM_PAINT at once instead of leaving it to the next pump, so the pattern is drawn when
    // the constructor returns.
    UpdateWindow(window);
}

PaintedWindow::~PaintedWindow() {
    DestroyWindow(static_cast<HWND>(window_));
    // The condition holds at once, so this is a single pump that handles what the destruction left
    // in the queue.
    pumpUntil([] { return true; }, 0);
}

namespace {

std::string currentDirectory() {
    char buffer[MAX_PATH];
    const DWORD length = GetCurrentDirectoryA(MAX_PATH, buffer);
    // A buffer too small yields the needed size, at least MAX_PATH, and a failure yields 0; both
    // give an empty string.
    return std::string(buffer, length < MAX_PATH ? length : 0);
}

}  // namespace

ScratchDirectory::ScratchDirectory() : previous_(currentDirectory()) {
    char temp[MAX_PATH];
    const DWORD length = GetTempPathA(MAX_PATH, temp);
    if (length == 0 || length >= MAX_PATH) throw std::runtime_error("GetTempPathA failed");
    static int made = 0;
    // The process number and a counter make the name. If a directory of that name is left over,
    // creation fails and the next number is tried.
    for (int attempt = 0; attempt < 100 && path_.empty(); ++attempt) {
        std::ostringstream name;
        name << temp << "kolorica-test-" << GetCurrentProcessId() << "-" << ++made;
        if (CreateDirectoryA(name.str().c_str(), nullptr)) path_ = name.str();
    }
    if (path_.empty() || !SetCurrentDirectoryA(path_.c_str()))
        throw std::runtime_error("cannot make a scratch directory");
}

ScratchDirectory::~ScratchDirectory() {
    // Windows does not remove a directory that is a process's current one, so it is left first.
    SetCurrentDirectoryA(previous_.c_str());
    for (const std::string& name : names()) {
        const std::string file = path_ + "\\" + name;
        // DeleteFileA refuses read-only files, so the attribute is cleared.
        SetFileAttributesA(file.c_str(), FILE_ATTRIBUTE_NORMAL);
        DeleteFileA(file.c_str());
    }
    RemoveDirectoryA(path_.c_str());
}

std::vector<std::string> ScratchDirectory::names() const {
    std::vector<std::string> found;
    WIN32_FIND_DATAA entry;
    HANDLE search = FindFirstFileA((path_ + "\\*").c_str(), &entry);
    if (search == INVALID_HANDLE_VALUE) return found;
    do {
        const std::string name = entry.cFileName;
        if (name != "." && name != "..") found.push_back(name);
    } while (FindNextFileA(search, &entry));
    FindClose(search);
    // The search order depends on the file system; sorting lets tests compare with a fixed list.
    std::sort(found.begin(), found.end());
    return found;
}

std::string fileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    // Tells a file that cannot be opened from an empty one, which gives an empty string.
    if (!in) return "<unreadable>";
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void putFile(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
    // Also catches a failed open, since writing to a stream that is not open sets its failure
    // state.
    if (!out) throw std::runtime_error("cannot write " + path);
}

}  // namespace desktop
