#pragma once
// The colours the native Wayland test window shows at each desktop point, shared by the
// window and the tests that check the readouts: 0x00RRGGBB, every nearby point different.

#include <cstdint>

namespace e2e {

constexpr std::uint32_t deskPattern(int x, int y) {
    const auto r = std::uint32_t(x & 0xFF), g = std::uint32_t(y & 0xFF);
    const auto b = std::uint32_t((x * 3 + y + 40) & 0xFF);
    return r << 16 | g << 8 | b;
}

}  // namespace e2e
