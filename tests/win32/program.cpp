/*
 * Starts programs as child processes, finds their windows by process id, sends them clicks and
 * keys, and reads back exit codes, pipe output, clipboard text and screen pixels. The waits go
 * through desktop::pumpUntil, which tests a condition again and again while this thread's messages
 * are dispatched, so each wait needs a deadline and reports failure by an empty result, nullptr or
 * false. Window searches share one EnumWindows callback, which gets its criteria and returns its
 * find through a WindowSearch. Texts are UTF-8 on the test side and UTF-16 towards Windows.
 */
#include "program.h"

#include <cstdint>
#include <stdexcept>

#include "desktop.h"
#include "platform/win32/win32_screen.h"

namespace program {

std::wstring wide(const std::string& utf8) {
    // A length of 0 is an error to the conversion call, so empty text never reaches it.
    if (utf8.empty()) return {};
    // The first call only measures, the second fills. With the length passed explicitly no
    // terminator is counted: the two bytes of "é" give a length of 1.
    const int length =
        MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring text(static_cast<std::size_t>(length), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), text.data(),
                        length);
    return text;
}

std::string narrow(const std::wstring& utf16) {
    if (utf16.empty()) return {};
    const int length = WideCharToMultiByte(CP_UTF8, 0, utf16.data(), static_cast<int>(utf16.size()),
                                           nullptr, 0, nullptr, nullptr);
    std::string text(static_cast<std::size_t>(length), '\0');
    WideCharToMultiByte(CP_UTF8, 0, utf16.data(), static_cast<int>(utf16.size()), text.data(),
                        length, nullptr, nullptr);
    return text;
}

Process::Process(const std::wstring& commandLine, const std::wstring& directory) {
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    std::wstring line = commandLine;  // CreateProcessW may write into it
    // With no application name given, the program is taken from the start of the line, so a path
    // with spaces must come quoted. An empty directory becomes nullptr: the child then starts in
    // this process's current directory.
    if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr,
                        directory.empty() ? nullptr : directory.c_str(), &startup, &info))
        throw std::runtime_error("cannot start " + narrow(commandLine) + ": error " +
                                 std::to_string(GetLastError()));
    CloseHandle(info.hThread);
    // The open handle also keeps the system from giving id_ to another process, so window searches
    // by id stay unambiguous while this object lives.
    process_ = info.hProcess;
    id_ = info.dwProcessId;
}

Process::~Process() {
    if (!process_) return;
    // A timeout of 0 only asks whether the process still runs.
    if (WaitForSingleObject(process_, 0) == WAIT_TIMEOUT) {
        TerminateProcess(process_, 99);
        // TerminateProcess returns before the process is gone; the wait lets it end before the
        // caller goes on.
        WaitForSingleObject(process_, 10000);
    }
    CloseHandle(process_);
}

Finished runToEnd(const std::wstring& commandLine, const std::wstring& directory,
                  unsigned timeoutMs) {
    SECURITY_ATTRIBUTES inherited{sizeof inherited, nullptr, TRUE};
    HANDLE readEnd = nullptr;
    HANDLE writeEnd = nullptr;
    if (!CreatePipe(&readEnd, &writeEnd, &inherited, 0))
        throw std::runtime_error("cannot make a pipe: error " + std::to_string(GetLastError()));
    // Both ends were created inheritable; the child is to get only the write end.
    SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = writeEnd;
    // Both outputs go into the one pipe, so Finished::errors holds standard output as well.
    startup.hStdError = writeEnd;
    PROCESS_INFORMATION info{};
    std::wstring line = commandLine;
    const BOOL started =
        CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr,
                       directory.empty() ? nullptr : directory.c_str(), &startup, &info);
    CloseHandle(writeEnd);  // the pipe ends when the program's copy does
    if (!started) {
        CloseHandle(readEnd);
        throw std::runtime_error("cannot start " + narrow(commandLine) + ": error " +
                                 std::to_string(GetLastError()));
    }
    CloseHandle(info.hThread);
    Finished finished;
    bool ended = false;
    desktop::pumpUntil(
        [&] { return ended = WaitForSingleObject(info.hProcess, 0) == WAIT_OBJECT_0; }, timeoutMs);
    if (ended) {
        DWORD code = 0;
        GetExitCodeProcess(info.hProcess, &code);
        finished.exitCode = code;
    } else {
        // exitCode stays empty on this path, but what the program wrote until then is still read
        // below.
        TerminateProcess(info.hProcess, 99);
        WaitForSingleObject(info.hProcess, 10000);
    }
    CloseHandle(info.hProcess);
    char buffer[4096];
    DWORD read = 0;
    // ReadFile fails once the pipe is empty and its last write end is closed, which ends the loop.
    while (ReadFile(readEnd, buffer, sizeof buffer, &read, nullptr) && read > 0)
        finished.errors.append(buffer, read);
    CloseHandle(readEnd);
    return finished;
}

std::optional<DWORD> Process::waitForExit(unsigned timeoutMs) {
    bool ended = false;
    desktop::pumpUntil([&] { return ended = WaitForSingleObject(process_, 0) == WAIT_OBJECT_0; },
                       timeoutMs);
    if (!ended) return std::nullopt;
    DWORD code = 0;
    GetExitCodeProcess(process_, &code);
    return code;
}

namespace {

struct WindowSearch {
    DWORD processId;
    const std::wstring* title;  // nullptr: any visible pop-up
    HWND found = nullptr;
};

// Returning TRUE goes on to the next window, FALSE stops the enumeration, so the first match wins.
BOOL CALLBACK matchWindow(HWND window, LPARAM parameter) {
    auto* search = reinterpret_cast<WindowSearch*>(parameter);
    DWORD owner = 0;
    GetWindowThreadProcessId(window, &owner);
    if (owner != search->processId || !IsWindowVisible(window)) return TRUE;
    // WS_CAPTION is two bits, and both must be clear. A style of 0x90000000 (pop-up, visible)
    // matches; 0x90C00000, with a caption, does not.
    const bool matches = search->title
                             ? windowTitle(window) == *search->title
                             : (GetWindowLongPtrW(window, GWL_STYLE) & WS_POPUP) != 0 &&
                                   (GetWindowLongPtrW(window, GWL_STYLE) & WS_CAPTION) == 0;
    if (!matches) return TRUE;
    search->found = window;
    return FALSE;
}

}  // namespace

HWND waitForWindow(DWORD processId, const std::wstring& title, unsigned timeoutMs) {
    WindowSearch search{processId, &title};
    desktop::pumpUntil(
        [&] {
            EnumWindows(matchWindow, reinterpret_cast<LPARAM>(&search));
            return search.found != nullptr;
        },
        timeoutMs);
    return search.found;
}

// A destroyed window fails IsWindow, a hidden one IsWindowVisible; either ends the wait.
bool waitForWindowGone(HWND window, unsigned timeoutMs) {
    return desktop::pumpUntil([&] { return !IsWindow(window) || !IsWindowVisible(window); },
                              timeoutMs);
}

bool showsMenu(DWORD processId) {
    // Qt's menus are caption-less pop-up windows; the program has no other.
    WindowSearch search{processId, nullptr};
    // A single look without waiting; callers that expect a change poll this function.
    EnumWindows(matchWindow, reinterpret_cast<LPARAM>(&search));
    return search.found != nullptr;
}

bool isActive(DWORD processId) {
    // There may be no foreground window for a moment while activation changes hands; that counts
    // as not active.
    HWND window = GetForegroundWindow();
    DWORD owner = 0;
    return window && GetWindowThreadProcessId(window, &owner) && owner == processId;
}

// Holds up to 255 characters and the terminator; a longer title is cut. No title and a failed call
// both give an empty string.
std::wstring windowTitle(HWND window) {
    wchar_t buffer[256];
    const int length = GetWindowTextW(window, buffer, 256);
    return std::wstring(buffer, length > 0 ? static_cast<std::size_t>(length) : 0);
}

RECT windowRect(HWND window) {
    RECT rect{};
    GetWindowRect(window, &rect);
    return rect;
}

SIZE clientSize(HWND window) {
    RECT rect{};
    GetClientRect(window, &rect);
    return {rect.right - rect.left, rect.bottom - rect.top};
}

POINT clientToScreen(HWND window, int x, int y) {
    POINT point{x, y};
    ClientToScreen(window, &point);
    return point;
}

void leftClickAt(POINT at) {
    desktop::movePointerTo(at.x, at.y);
    desktop::pressLeft();
    desktop::releaseLeft();
}

void rightClickAt(POINT at) {
    desktop::movePointerTo(at.x, at.y);
    desktop::pressRight();
    desktop::releaseRight();
}

// Ctrl goes down before the key and up after it, so the key's press and release both fall within
// it.
void tapKey(WORD virtualKey, bool control) {
    if (control) desktop::pressKey(VK_CONTROL);
    desktop::pressKey(virtualKey);
    desktop::releaseKey(virtualKey);
    if (control) desktop::releaseKey(VK_CONTROL);
}

std::optional<std::string> clipboardTextAfter(DWORD sequence, unsigned timeoutMs) {
    std::optional<std::string> text;
    desktop::pumpUntil(
        [&] {
            // sequence must be taken before the action that copies, or the change is already
            // included in it and the wait runs out.
            if (GetClipboardSequenceNumber() == sequence) return false;
            // The program may still hold the clipboard open: then the next round.
            if (!OpenClipboard(nullptr)) return false;
            if (HANDLE data = GetClipboardData(CF_UNICODETEXT)) {
                if (const auto* chars = static_cast<const wchar_t*>(GlobalLock(data))) {
                    text = narrow(chars);
                    GlobalUnlock(data);
                }
            }
            // Closed on every path after a successful open, since other programs cannot open the
            // clipboard meanwhile.
            CloseClipboard();
            // A change that brought no text keeps the wait going; an empty text counts as text.
            return text.has_value();
        },
        timeoutMs);
    return text;
}

std::vector<std::uint32_t> screenPixels(const RECT& rect) {
    platform::win32::Win32Screen screen;
    std::vector<platform::Pixel> pixels;
    // RECT holds edges, platform::Rect a corner and a size: {40, 40, 280, 200} is passed as {40,
    // 40, 240, 160}.
    screen.read({rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top}, pixels);
    return pixels;
}

}  // namespace program
