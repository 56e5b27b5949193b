#include "pass/sampler.h"

#include <algorithm>

#include "colour/sampling.h"

namespace pass {

const Pass& Sampler::take(const PassRequest& request) {
    // The sample square spans p - r .. p + r, the view's square p - h .. p + h - 1; the
    // read covers those that are asked for.
    const int r = request.sample ? request.radius : 0;
    const int h = request.viewHalfSide;
    const int before = request.sample ? std::max(r, h) : h;
    const int after = request.sample ? std::max(r, h - 1) : h - 1;

    pass_.pointer = screen_.cursorPos();
    pass_.viewSide = 0;
    pass_.view.clear();
    if (!pass_.pointer) return pass_;
    const platform::Point at = *pass_.pointer;
    const int side = before + after + 1;
    const platform::Rect block{at.x - before, at.y - before, side, side};
    if (side > 0) screen_.read(block, pixels_);

    if (request.sample)
        pass_.mean = colour::squareMean(pixels_.data(), block.x, block.y, block.width, at.x, at.y,
                                        r, request.invert);
    if (h > 0) {
        pass_.viewSide = 2 * h;
        pass_.view.resize(std::size_t(4 * h) * h);
        for (int y = 0; y < 2 * h; ++y) {
            const platform::Pixel* row = pixels_.data() +
                                         std::size_t(at.y - h - block.y + y) * block.width +
                                         std::size_t(at.x - h - block.x);
            std::uint32_t* out = pass_.view.data() + std::size_t(y) * 2 * h;
            std::transform(row, row + 2 * h, out, imagePixel);
        }
    }
    return pass_;
}

}  // namespace pass
