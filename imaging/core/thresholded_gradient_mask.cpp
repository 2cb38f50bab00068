// thresholded_gradient_mask: a bit mask of the edges of a grey image (nothing in
// the workflow calls it).
//
// A pixel is an edge when the summed absolute differences to its left, upper-left,
// upper and upper-right neighbours exceed 4 x threshold. The first and last pixel
// of every row and the whole bytes at the start of the first and last row are
// marked as well, so that the image border always counts as an edge.
#include <cstdlib>

#include "imaging/core/core.h"

namespace {

inline void set_bit(uint8_t* mask, size_t i) {
    mask[i >> 3] |= uint8_t(0x80 >> (i & 7));
}

}  // namespace

int thresholded_gradient_mask(int threshold, int width, int height, const uint8_t* gray,
                              uint8_t* mask) {
    if (width < 1 || height < 1 || !gray || !mask) return 0;
    const size_t w = size_t(width);
    const int64_t limit = 4 * int64_t(threshold);
    for (size_t y = 1; y < size_t(height); ++y) {
        const uint8_t* row = gray + y * w;
        const uint8_t* up = row - w;
        for (size_t x = 1; x + 1 < w; ++x) {
            const int v = row[x];
            const int64_t sum = std::abs(v - row[x - 1]) + std::abs(v - up[x - 1]) +
                                std::abs(v - up[x]) + std::abs(v - up[x + 1]);
            if (sum > limit) set_bit(mask, y * w + x);
        }
    }
    if (width >= 8) {
        // Whole bytes from the byte that holds each row's first pixel; for the last
        // row they end at the last pixel of the image at the latest.
        std::memset(mask, 0xFF, w / 8);
        std::memset(mask + ((size_t(height) - 1) * w >> 3), 0xFF, w / 8);
    }
    for (size_t y = 0; y < size_t(height); ++y) {
        set_bit(mask, y * w);
        set_bit(mask, y * w + w - 1);
    }
    return height;
}
