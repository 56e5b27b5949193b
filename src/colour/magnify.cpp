#include "colour/magnify.h"

#include <array>
#include <cstring>

namespace colour {

namespace {

constexpr int kGridSpacing = kViewSide / 4;

// The source index that covers destination index d, the inverse of the block starts
// floor(i * destSide / sourceSide): the last i whose block starts at or before d.
constexpr int sourceIndex(int d, int sourceSide, int destSide) {
    return ((d + 1) * sourceSide - 1) / destSide;
}

}  // namespace

void enlarge(const std::uint32_t* source, int sourceStride, int sourceSide, std::uint32_t* dest) {
    // One map serves both axes, since the square is replicated alike in both.
    std::array<int, kViewSide> map;
    for (int d = 0; d < kViewSide; ++d) map[std::size_t(d)] = sourceIndex(d, sourceSide, kViewSide);

    constexpr std::size_t kRowBytes = kViewSide * sizeof(std::uint32_t);
    for (int y = 0; y < kViewSide; ++y) {
        std::uint32_t* row = dest + std::ptrdiff_t(y) * kViewSide;
        if (y > 0 && map[std::size_t(y)] == map[std::size_t(y - 1)]) {
            std::memcpy(row, row - kViewSide, kRowBytes);
            continue;
        }
        const std::uint32_t* from = source + std::ptrdiff_t(map[std::size_t(y)]) * sourceStride;
        if (sourceSide == kViewSide) {
            std::memcpy(row, from, kRowBytes);
        } else {
            for (int x = 0; x < kViewSide; ++x) row[x] = from[map[std::size_t(x)]];
        }
    }
}

void drawGrid(std::uint32_t* view, std::uint32_t silver) {
    for (int a = kGridSpacing; a < kViewSide; a += kGridSpacing) {
        std::uint32_t* row = view + std::ptrdiff_t(a) * kViewSide;
        for (int x = 0; x < kViewSide; ++x) row[x] = silver;
        for (int y = 0; y < kViewSide; ++y) view[std::ptrdiff_t(y) * kViewSide + a] = silver;
    }
}

void invertPixels(std::uint32_t* pixels, std::size_t count) {
    // 255 - c never borrows, so flipping the low 24 bits inverts all three bytes at once.
    for (std::size_t i = 0; i < count; ++i) pixels[i] ^= 0x00FFFFFFu;
}

}  // namespace colour
