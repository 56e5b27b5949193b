#pragma once
// The magnifier's image arithmetic: the pixel-replication enlargement of the square round
// the pointer onto the 100 x 100 view, the grid drawn over the view, and the inversion.
// Pixels are 32-bit values copied as they are; the caller decides their layout.

#include <cstddef>
#include <cstdint>

namespace colour {

// The view's side in pixels; the grid cuts it into 4 x 4 cells of 25.
inline constexpr int kViewSide = 100;

// Half the side of the source square for a zoom factor of 1 to 20. The source side 2h is
// even, so the pointer's pixel (index h) sits just right of and below the square's centre.
constexpr int halfSide(int zoom) { return kViewSide / 2 / zoom; }

// Enlarges the sourceSide x sourceSide square at source (rows sourceStride pixels apart)
// onto the whole kViewSide x kViewSide view at dest (stride kViewSide), every source pixel
// becoming a block with no smoothing: source pixel i starts at destination
// floor(i * kViewSide / sourceSide), so pixel sourceSide / 2 starts at kViewSide / 2.
// sourceSide is 1 to kViewSide.
void enlarge(const std::uint32_t* source, int sourceStride, int sourceSide, std::uint32_t* dest);

// Sets rows 25, 50 and 75 and columns 25, 50 and 75 of the kViewSide x kViewSide view to
// silver over their whole length; every other pixel is left alone.
void drawGrid(std::uint32_t* view, std::uint32_t silver);

// Inverts the three low bytes of each pixel (255 - value), leaving the top byte alone.
void invertPixels(std::uint32_t* pixels, std::size_t count);

}  // namespace colour
