#pragma once
// The watch and the screen where the desktop can be neither watched nor read (no X11
// connection, another Qt platform): the watch refuses, every pixel reads as unreadable.

#include "platform/platform.h"

namespace platform::null {

class NoWatch final : public InputWatch {
public:
    std::uintptr_t install(Handler) override { return 0; }
    void remove(std::uintptr_t) override {}
};

class NoScreen final : public Screen {
public:
    std::optional<Point> cursorPos() override { return std::nullopt; }
    void read(const Rect& rect, std::vector<Pixel>& out) override {
        out.assign(std::size_t(rect.width) * std::size_t(rect.height), kUnreadable);
    }
};

}  // namespace platform::null
