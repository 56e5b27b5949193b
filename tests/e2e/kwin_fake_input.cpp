/*
 * Moves KWin's pointer and places its outputs from a test, over a Wayland connection that belongs
 * to one object. The constructor binds the globals in a first round trip and, in a second, takes
 * in what the outputs tell about themselves; the listener then keeps each output's x current
 * whenever events are dispatched. Requests are merely queued by libwayland, so the public methods
 * end in a round trip that makes KWin take them and turns a lost connection into a failed Result.
 */
#include "e2e/kwin_fake_input.h"

#include <linux/input-event-codes.h>
#include <wayland-client.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "fake-input-client-protocol.h"
#include "kde-output-device-v2-client-protocol.h"
#include "kde-output-management-v2-client-protocol.h"

namespace e2e {

namespace {

// pointer_motion_absolute came with version 3.
constexpr std::uint32_t kVersion = 3;

// Points at the constructor's private members, so that the plain C callback can fill them.
struct Globals {
    org_kde_kwin_fake_input** input;
    std::vector<KWinFakeInput::Device>* devices;
    kde_output_management_v2** management;
};

// Only where each output lies matters here.
const kde_output_device_v2_listener kDeviceListener = {
    [](void* data, kde_output_device_v2*, std::int32_t x, std::int32_t, std::int32_t, std::int32_t,
       std::int32_t, const char*, const char*,
       std::int32_t) { static_cast<KWinFakeInput::Device*>(data)->x = x; },
    [](void*, kde_output_device_v2*, kde_output_device_mode_v2*) {},
    [](void* data, kde_output_device_v2*, kde_output_device_mode_v2* mode) {
        // No listener is set on the mode; it is kept so that close() can destroy it.
        static_cast<KWinFakeInput::Device*>(data)->modes.push_back(mode);
    },
    [](void*, kde_output_device_v2*) {},
    [](void*, kde_output_device_v2*, wl_fixed_t) {},
    [](void*, kde_output_device_v2*, const char*) {},
    [](void*, kde_output_device_v2*, std::int32_t) {},
    [](void*, kde_output_device_v2*, const char*) {},
    [](void*, kde_output_device_v2*, const char*) {},
    [](void*, kde_output_device_v2*, const char*) {},
    [](void*, kde_output_device_v2*, std::uint32_t) {},
    [](void*, kde_output_device_v2*, std::uint32_t) {},
    [](void*, kde_output_device_v2*, std::uint32_t) {},
    [](void*, kde_output_device_v2*, std::uint32_t) {},
    [](void*, kde_output_device_v2*, const char*) {},  // name, of version 2
};

// Runs during the constructor's first round trip, once for each global that KWin announces. A fake
// input older than version 3 is passed over, which leaves input_ null and makes the constructor
// throw.
void onGlobal(void* data, wl_registry* registry, std::uint32_t name, const char* interface,
              std::uint32_t version) {
    auto& globals = *static_cast<Globals*>(data);
    if (std::strcmp(interface, org_kde_kwin_fake_input_interface.name) == 0 && !*globals.input &&
        version >= kVersion) {
        *globals.input = static_cast<org_kde_kwin_fake_input*>(
            wl_registry_bind(registry, name, &org_kde_kwin_fake_input_interface, kVersion));
    } else if (std::strcmp(interface, kde_output_device_v2_interface.name) == 0) {
        // The listener is not attached here: its user data is the address of the element in the
        // vector, not of this local.
        KWinFakeInput::Device device;
        device.device = static_cast<kde_output_device_v2*>(
            wl_registry_bind(registry, name, &kde_output_device_v2_interface, 1));
        globals.devices->push_back(std::move(device));
    } else if (std::strcmp(interface, kde_output_management_v2_interface.name) == 0 &&
               !*globals.management) {
        *globals.management = static_cast<kde_output_management_v2*>(
            wl_registry_bind(registry, name, &kde_output_management_v2_interface, 1));
    }
}

// libwayland aborts on an event whose listener entry is null, so an empty function has to stand
// here.
void onGlobalRemoved(void*, wl_registry*, std::uint32_t) {}

}  // namespace

KWinFakeInput::KWinFakeInput() {
    display_ = wl_display_connect(nullptr);
    if (!display_) throw Error("fake input: cannot connect to the Wayland compositor");
    static const wl_registry_listener listener = {&onGlobal, &onGlobalRemoved};
    registry_ = wl_display_get_registry(display_);
    // Lives on the stack, which is enough because the registry that refers to it is destroyed
    // before the constructor ends.
    Globals globals{&input_, &devices_, &management_};
    devices_.reserve(16);  // the listeners keep pointers into it
    wl_registry_add_listener(registry_, &listener, &globals);
    // The result is checked further down, after the registry is gone, so that success and failure
    // share that step.
    const int bound = wl_display_roundtrip(display_);
    wl_registry_destroy(registry_);  // later globals are not wanted
    registry_ = nullptr;
    for (auto& d : devices_) kde_output_device_v2_add_listener(d.device, &kDeviceListener, &d);
    // The second round trip returns after KWin has answered the binds, with the outputs' positions
    // dispatched. A throwing constructor runs no destructor, hence the explicit close().
    if (bound < 0 || wl_display_roundtrip(display_) < 0 || !input_) {
        close();
        throw Error("KWin does not offer fake input (org_kde_kwin_fake_input) to this test");
    }
    org_kde_kwin_fake_input_authenticate(input_, "kolorica tests", "moves the pointer");
}

KWinFakeInput::~KWinFakeInput() { close(); }

// Destroys the proxies before the connection they live on. Pointers are nulled and the list
// emptied, so a second call does nothing and a half-built object can be closed too.
void KWinFakeInput::close() {
    for (auto& d : devices_) {
        for (auto* m : d.modes) kde_output_device_mode_v2_destroy(m);
        kde_output_device_v2_destroy(d.device);
    }
    devices_.clear();
    if (management_) kde_output_management_v2_destroy(management_);
    management_ = nullptr;
    if (input_) org_kde_kwin_fake_input_destroy(input_);
    input_ = nullptr;
    if (registry_) wl_registry_destroy(registry_);
    registry_ = nullptr;
    if (display_) wl_display_disconnect(display_);
    display_ = nullptr;
}

// The round trip flushes the queued requests and waits until KWin has handled them. The word
// passed in ends the message, as in "broke the connection at a motion".
Result KWinFakeInput::sent(const char* what) {
    if (wl_display_roundtrip(display_) < 0)
        return Result::failure(std::string("fake input: KWin broke the connection at ") + what);
    return Result::success();
}

// Wayland's fixed-point numbers have 8 fractional bits: x = 100 is sent as 25600.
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

// With outputs at x = 1920 and x = 0, in that order in devices_, positions[0] goes to the second
// one. The count must match, since positions is indexed by output.
Result KWinFakeInput::placeOutputs(const std::vector<std::pair<int, int>>& positions) {
    if (!management_) return Result::failure("KWin does not offer its output management");
    if (positions.size() != devices_.size())
        return Result::failure("KWin has " + std::to_string(devices_.size()) + " outputs, not " +
                               std::to_string(positions.size()));
    std::vector<Device*> order;
    // Pointers are sorted rather than devices_ itself, whose elements must stay where the
    // listeners' user data points.
    for (auto& d : devices_) order.push_back(&d);
    std::sort(order.begin(), order.end(), [](auto* a, auto* b) { return a->x < b->x; });
    kde_output_configuration_v2* configuration =
        kde_output_management_v2_create_configuration(management_);
    // The listener writes into this local, so the configuration is destroyed before the function
    // returns.
    int outcome = 0;  // 1 applied, -1 failed
    static const kde_output_configuration_v2_listener listener = {
        [](void* data, kde_output_configuration_v2*) { *static_cast<int*>(data) = 1; },
        [](void* data, kde_output_configuration_v2*) { *static_cast<int*>(data) = -1; },
    };
    kde_output_configuration_v2_add_listener(configuration, &listener, &outcome);
    for (std::size_t i = 0; i < order.size(); ++i)
        kde_output_configuration_v2_position(configuration, order[i]->device, positions[i].first,
                                             positions[i].second);
    kde_output_configuration_v2_apply(configuration);
    // Blocks for events until KWin answers. A broken connection leaves outcome at 0, which is then
    // reported as not applied.
    while (outcome == 0)
        if (wl_display_dispatch(display_) < 0) break;
    kde_output_configuration_v2_destroy(configuration);
    if (outcome != 1) return Result::failure("KWin did not apply the output layout");
    return sent("the output layout");
}

}  // namespace e2e
