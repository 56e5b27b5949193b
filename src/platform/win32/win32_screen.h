#pragma once
// The pointer position and the screen's pixels through GDI.

#include <optional>
#include <vector>

#include "platform/platform.h"

namespace platform::win32 {

// Declares the process aware of each monitor's own DPI, so that the pointer position and the
// pixels read are physical pixels: SetProcessDpiAwarenessContext where the system has it
// (Windows 10 1703 on), SetProcessDpiAwareness on Windows 8.1, SetProcessDPIAware (one DPI
// for all monitors) before. To be called before any window exists. Returns whether the
// process is DPI aware afterwards, whoever declared it (Qt 6 does so itself at start-up).
bool declarePerMonitorDpiAwareness();

class Win32Screen : public Screen {
public:
    std::optional<Point> cursorPos() override;
    // One BitBlt of the whole rectangle from the screen; points outside the virtual desktop
    // (the bounding box of all monitors) read as kUnreadable.
    void read(const Rect& rect, std::vector<Pixel>& out) override;
};

}  // namespace platform::win32
