/*
 * Averages a square of pixels by summing the channels of each, inverted first if asked, and
 * dividing once at the end.
 */
#include "colour/sampling.h"

namespace colour {

Rgb squareMean(const std::uint32_t* block, int left, int top, int stride, int cx, int cy,
               int radius, bool invert) {
    ChannelSums sums;
    for (int y = cy - radius; y <= cy + radius; ++y) {
        const std::uint32_t* row = block + std::ptrdiff_t(y - top) * stride;
        for (int x = cx - radius; x <= cx + radius; ++x) {
            const std::uint32_t p = row[x - left];
            addPixel(sums, invert ? invertedPixel(p) : p);
        }
    }
    // Radius 0 divides by 1, radius 1 by 3 * 3 = 9.
    const int side = 2 * radius + 1;
    return meansOf(sums, side * side);
}

}  // namespace colour
