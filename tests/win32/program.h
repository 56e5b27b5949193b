#pragma once
// Driving the real kolorica.exe from another process: starting it, finding its windows,
// clicking its controls and reading what it exports.

#include <optional>
#include <string>
#include <vector>

#include "platform/win32/windows_api.h"

namespace program {

// UTF-8 and UTF-16.
std::wstring wide(const std::string& utf8);
std::string narrow(const std::wstring& utf16);

// A started program, ended (if still running) when this goes.
class Process {
public:
    // Starts commandLine in directory; throws when it cannot start.
    Process(const std::wstring& commandLine, const std::wstring& directory);
    ~Process();
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

    DWORD id() const { return id_; }
    HANDLE handle() const { return process_; }
    // The exit code once the process has ended within timeoutMs, else nothing.
    std::optional<DWORD> waitForExit(unsigned timeoutMs);

private:
    HANDLE process_ = nullptr;
    DWORD id_ = 0;
};

// A program run to its end with its standard error read: the exit code (nothing when it
// did not end within timeoutMs, and it is then ended) and what it wrote there.
struct Finished {
    std::optional<DWORD> exitCode;
    std::string errors;
};
Finished runToEnd(const std::wstring& commandLine, const std::wstring& directory,
                  unsigned timeoutMs = 30000);

// A visible top-level window of process processId whose title is exactly title, within
// timeoutMs; nullptr when none appears.
HWND waitForWindow(DWORD processId, const std::wstring& title, unsigned timeoutMs = 30000);
// Waits until window is gone or hidden.
bool waitForWindowGone(HWND window, unsigned timeoutMs = 10000);
// Whether process processId shows a pop-up menu (a visible top-level pop-up window).
bool showsMenu(DWORD processId);

// Whether a window of process processId is the foreground window, the one that gets the keys.
bool isActive(DWORD processId);

std::wstring windowTitle(HWND window);
RECT windowRect(HWND window);
SIZE clientSize(HWND window);
POINT clientToScreen(HWND window, int x, int y);

// A click of the left or right button at a screen point, the pointer moved there first.
void leftClickAt(POINT at);
void rightClickAt(POINT at);
// A key pressed and released, optionally with Ctrl held.
void tapKey(WORD virtualKey, bool control = false);

// The clipboard's text, once the clipboard has changed since sequence (a value of
// GetClipboardSequenceNumber) within timeoutMs; otherwise nothing.
std::optional<std::string> clipboardTextAfter(DWORD sequence, unsigned timeoutMs = 10000);

// The pixels of a screen rectangle, 0x00BBGGRR.
std::vector<std::uint32_t> screenPixels(const RECT& rect);

}  // namespace program
