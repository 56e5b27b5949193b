#pragma once
// A fake screen for the sampler and the windows: painted by a function, counting its
// pointer queries and reads, each one round trip.

#include <functional>
#include <optional>
#include <vector>

#include "platform/screen.h"

// A screen of width x height pixels painted by a function of the point (0x00BBGGRR);
// points outside it read as unreadable.
class FakeScreen final : public platform::Screen {
public:
    int width = 1280;
    int height = 1024;
    std::function<platform::Pixel(int x, int y)> paint = [](int, int) { return 0u; };
    std::optional<platform::Point> pointer = platform::Point{0, 0};
    int pointerQueries = 0;
    int reads = 0;
    int roundTrips = 0;

    std::function<void()> onPointerQuery;
    std::function<void(const platform::Rect&)> onRead;

    std::optional<platform::Point> cursorPos() override {
        ++roundTrips;
        return query();
    }
    void read(const platform::Rect& rect, std::vector<platform::Pixel>& out) override {
        ++roundTrips;
        ++reads;
        if (onRead) onRead(rect);
        fill(rect, out);
    }
    platform::Pixel pixel(int x, int y) const {
        if (x < 0 || y < 0 || x >= width || y >= height) return platform::kUnreadable;
        return paint(x, y);
    }

private:
    std::optional<platform::Point> query() {
        ++pointerQueries;
        if (onPointerQuery) onPointerQuery();
        return pointer;
    }
    void fill(const platform::Rect& rect, std::vector<platform::Pixel>& out) const {
        out.resize(std::size_t(rect.width) * std::size_t(rect.height));
        for (int y = 0; y < rect.height; ++y)
            for (int x = 0; x < rect.width; ++x)
                out[std::size_t(y) * rect.width + x] = pixel(rect.x + x, rect.y + y);
    }
};
