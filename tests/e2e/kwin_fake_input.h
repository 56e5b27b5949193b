#pragma once
// Pointer input for a headless KWin session through KWin's fake input
// (org_kde_kwin_fake_input), on a Wayland connection of this process's own. KWin offers the
// interface only to a program its desktop entries grant it to (or to all, with
// KWIN_WAYLAND_NO_PERMISSION_CHECKS=1 in KWin's environment).

#include <utility>
#include <vector>

#include "e2e/result.h"

struct wl_display;
struct wl_registry;
struct org_kde_kwin_fake_input;
struct kde_output_device_v2;
struct kde_output_device_mode_v2;
struct kde_output_management_v2;

namespace e2e {

class KWinFakeInput {
public:
    // Connects to WAYLAND_DISPLAY; throws e2e::Error when KWin does not offer fake input.
    KWinFakeInput();
    ~KWinFakeInput();
    KWinFakeInput(const KWinFakeInput&) = delete;
    KWinFakeInput& operator=(const KWinFakeInput&) = delete;

    // Moves the pointer to a desktop point; KWin has taken the motion when this returns.
    Result move(int x, int y);
    // Presses and releases the left (true) or right button where the pointer is.
    Result click(bool left);
    // Places KWin's outputs anew, the one with the n-th smallest x at positions[n], through
    // KWin's output management (kde_output_management_v2, granted like fake input); KWin has
    // applied the layout when this returns.
    Result placeOutputs(const std::vector<std::pair<int, int>>& positions);

private:
    Result sent(const char* what);
    void close();

    wl_display* display_ = nullptr;
    wl_registry* registry_ = nullptr;
    org_kde_kwin_fake_input* input_ = nullptr;

public:
    struct Device {
        kde_output_device_v2* device = nullptr;
        int x = 0;
        std::vector<kde_output_device_mode_v2*> modes;  // made by KWin's events
    };

private:
    std::vector<Device> devices_;
    kde_output_management_v2* management_ = nullptr;
};

}  // namespace e2e
