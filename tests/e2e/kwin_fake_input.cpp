#include "e2e/kwin_fake_input.h"

#include <linux/input-event-codes.h>
#include <wayland-client.h>

#include <cstring>
#include <string>

#include "fake-input-client-protocol.h"

namespace e2e {

namespace {

// pointer_motion_absolute came with version 3.
constexpr std::uint32_t kVersion = 3;

void onGlobal(void* data, wl_registry* registry, std::uint32_t name, const char* interface,
              std::uint32_t version) {
    auto** input = static_cast<org_kde_kwin_fake_input**>(data);
    if (std::strcmp(interface, org_kde_kwin_fake_input_interface.name) != 0 || *input ||
        version < kVersion)
        return;
    *input = static_cast<org_kde_kwin_fake_input*>(
        wl_registry_bind(registry, name, &org_kde_kwin_fake_input_interface, kVersion));
}

void onGlobalRemoved(void*, wl_registry*, std::uint32_t) {}

}  // namespace

KWinFakeInput::KWinFakeInput() {
    display_ = wl_display_connect(nullptr);
    if (!display_) throw Error("fake input: cannot connect to the Wayland compositor");
    static const wl_registry_listener listener = {&onGlobal, &onGlobalRemoved};
    registry_ = wl_display_get_registry(display_);
    wl_registry_add_listener(registry_, &listener, &input_);
    if (wl_display_roundtrip(display_) < 0 || !input_) {
        close();
        throw Error("KWin does not offer fake input (org_kde_kwin_fake_input) to this test");
    }
    org_kde_kwin_fake_input_authenticate(input_, "kolorica tests", "moves the pointer");
}

KWinFakeInput::~KWinFakeInput() { close(); }

void KWinFakeInput::close() {
    if (input_) org_kde_kwin_fake_input_destroy(input_);
    input_ = nullptr;
    if (registry_) wl_registry_destroy(registry_);
    registry_ = nullptr;
    if (display_) wl_display_disconnect(display_);
    display_ = nullptr;
}

Result KWinFakeInput::sent(const char* what) {
    if (wl_display_roundtrip(display_) < 0)
        return Result::failure(std::string("fake input: KWin broke the connection at ") + what);
    return Result::success();
}

Result KWinFakeInput::move(int x, int y) {
    org_kde_kwin_fake_input_pointer_motion_absolute(input_, wl_fixed_from_int(x),
                                                    wl_fixed_from_int(y));
    return sent("a motion");
}

Result KWinFakeInput::click(bool left) {
    const std::uint32_t button = left ? BTN_LEFT : BTN_RIGHT;
    org_kde_kwin_fake_input_button(input_, button, WL_POINTER_BUTTON_STATE_PRESSED);
    org_kde_kwin_fake_input_button(input_, button, WL_POINTER_BUTTON_STATE_RELEASED);
    return sent("a click");
}

}  // namespace e2e
