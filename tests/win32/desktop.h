#pragma once
// Helpers that drive the desktop from the test program: message pumping with a deadline,
// injected input, a painted window and a scratch directory.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace desktop {

// Dispatches this thread's messages (low-level hooks are called from there) until done()
// holds or the timeout passes; returns done().
bool pumpUntil(const std::function<bool()>& done, unsigned timeoutMs = 10000);

// The bounding box of all monitors.
platform::Rect virtualDesktop();

// Puts the system pointer in the bottom right corner of the desktop, where no window of the
// tests goes. Under Wine, injected motion moves the cursor but not the X server's pointer,
// and a window mapped or unmapped under that pointer makes Wine move the cursor back to it:
// such a motion can fall between an injected press and its release and lose the click. A
// pointer parked away from every window never sees those windows come and go.
void parkSystemPointer();

// Injected input, as SendInput gives it to the system.
void movePointerTo(int x, int y);
void pressLeft();
void releaseLeft();
void pressRight();
void releaseRight();
void pressKey(unsigned short virtualKey);
void releaseKey(unsigned short virtualKey);

// A shown, topmost window without a frame, every pixel painted with colourAt(x, y)
// (0x00BBGGRR) relative to its top-left corner.
class PaintedWindow {
public:
    PaintedWindow(const platform::Rect& place, std::function<std::uint32_t(int, int)> colourAt);
    ~PaintedWindow();
    PaintedWindow(const PaintedWindow&) = delete;
    PaintedWindow& operator=(const PaintedWindow&) = delete;
    bool exists() const { return window_ != nullptr; }

private:
    void* window_ = nullptr;
    std::function<std::uint32_t(int, int)> colourAt_;
    friend struct PaintedWindowClass;
};

// A fresh, empty directory made the current directory; the previous one is restored and the
// directory deleted with its files at the end.
class ScratchDirectory {
public:
    ScratchDirectory();
    ~ScratchDirectory();
    ScratchDirectory(const ScratchDirectory&) = delete;
    ScratchDirectory& operator=(const ScratchDirectory&) = delete;
    const std::string& path() const { return path_; }
    // The names in the directory, sorted, without "." and "..".
    std::vector<std::string> names() const;

private:
    std::string previous_;
    std::string path_;
};

// A whole file's bytes, or "<unreadable>".
std::string fileBytes(const std::string& path);
void putFile(const std::string& path, const std::string& bytes);

}  // namespace desktop
