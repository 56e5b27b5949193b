#pragma once
// Pointer input for a headless KWin session through KWin's fake input
// (org_kde_kwin_fake_input), on a Wayland connection of this process's own. KWin offers the
// interface only to a program its desktop entries grant it to (or to all, with
// KWIN_WAYLAND_NO_PERMISSION_CHECKS=1 in KWin's environment).

#include "e2e/result.h"

struct wl_display;
struct wl_registry;
struct org_kde_kwin_fake_input;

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

private:
    Result sent(const char* what);
    void close();

    wl_display* display_ = nullptr;
    wl_registry* registry_ = nullptr;
    org_kde_kwin_fake_input* input_ = nullptr;
};

}  // namespace e2e
