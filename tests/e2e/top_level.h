#pragma once
// Another program's top-level windows as a third client sees them.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace e2e {

// The viewable child of the root window on display whose _NET_WM_NAME is title (UTF-8),
// or nothing.
std::optional<std::uint32_t> viewableTopLevel(const char* display, const std::string& title);

// Whether the window manager on display (nullptr: $DISPLAY) lists among its clients
// (_NET_CLIENT_LIST) a window of process pid (_NET_WM_PID).
bool managesWindowOf(const char* display, std::int64_t pid);

// One picture of a window's _NET_WM_ICON: its size and its pixels, 0xAARRGGBB by rows.
struct WindowIcon {
    int width = 0;
    int height = 0;
    std::vector<std::uint32_t> pixels;
};

// Every picture of the window's _NET_WM_ICON; none when it has no icon.
std::vector<WindowIcon> windowIcons(const char* display, std::uint32_t window);

}  // namespace e2e
