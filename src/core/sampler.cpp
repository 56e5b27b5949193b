#include "core/sampler.h"

#include <algorithm>

#include "colour/sampling.h"

namespace core {

namespace {

bool contains(const platform::Rect& outer, const platform::Rect& inner) {
    return inner.x >= outer.x && inner.y >= outer.y &&
           inner.x + inner.width <= outer.x + outer.width &&
           inner.y + inner.height <= outer.y + outer.height;
}

platform::Rect grown(const platform::Rect& r, int margin) {
    return {r.x - margin, r.y - margin, r.width + 2 * margin, r.height + 2 * margin};
}

}  // namespace

const Pass& Sampler::take(const PassRequest& request, std::int64_t now) {
    // The sample square spans p - r .. p + r, the view's square p - h .. p + h - 1; the
    // read covers those that are asked for.
    const int r = request.sample ? request.radius : 0;
    const int h = request.viewHalfSide;
    const int before = request.sample ? std::max(r, h) : h;
    const int after = request.sample ? std::max(r, h - 1) : h - 1;
    const auto around = [=](platform::Point p) {
        return platform::Rect{p.x - before, p.y - before, before + after + 1, before + after + 1};
    };

    pass_.pointer.reset();
    pass_.viewSide = 0;
    pass_.view.clear();
    platform::Rect block;  // empty: no idea where the pointer is, ask for it alone
    if (const auto g = track_.guess(now)) block = grown(around({g->x, g->y}), g->margin);
    const auto at = screen_.cursorPosAndRead(block, pixels_);
    if (!at) {
        track_.clear();
        return pass_;
    }
    track_.add(at->x, at->y, now);
    const platform::Rect need = around(*at);
    if (!contains(block, need)) {
        block = need;
        screen_.read(block, pixels_);
    }
    pass_.pointer = at;

    if (request.sample)
        pass_.mean = colour::squareMean(pixels_.data(), block.x, block.y, block.width, at->x,
                                        at->y, r, request.invert);
    if (h > 0) {
        const int side = 2 * h;
        pass_.viewSide = side;
        pass_.view.resize(std::size_t(side) * side);
        for (int y = 0; y < side; ++y) {
            const platform::Pixel* row = pixels_.data() +
                                         std::size_t(at->y - h - block.y + y) * block.width +
                                         std::size_t(at->x - h - block.x);
            std::uint32_t* out = pass_.view.data() + std::size_t(y) * side;
            std::transform(row, row + side, out, imagePixel);
        }
    }
    return pass_;
}

}  // namespace core
