// counted_box_blur: the box blur of the byte maps of "Fusion/2 images" and the automatic method.
// Each pass slides a running sum along a line; the windows leave out index 0 of every line, and
// a window that counts nothing leaves its pixel as it was rather than divide by zero.
#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "imaging/fusion/fusion_internal.h"

namespace {

/// Means of the windows [i - before, i + after] of the n values src[i x step], counting only
/// indexes 1..n-1, into dst[i x step]; an empty window copies src[i].
void line_means(const uint8_t* src, uint8_t* dst, ptrdiff_t step, int64_t n, int64_t before,
                int64_t after) {
    // Both window ends only move forward, so the sum over [lo, hi] is kept by adding at the top
    // and dropping at the bottom.
    uint64_t sum = 0;
    int64_t lo = 1, hi = 0;
    for (int64_t i = 0; i < n; ++i) {
        const int64_t a = std::max<int64_t>(i - before, 1), b = std::min<int64_t>(i + after, n - 1);
        if (b < a) {
            dst[i * step] = src[i * step];
            continue;
        }
        while (hi < b)
            sum += src[++hi * step];
        while (lo < a)
            sum -= src[lo++ * step];
        dst[i * step] = uint8_t(std::min<uint64_t>(sum / uint64_t(b - a + 1), 255));
    }
}

}  // namespace

namespace lv_fusion_internal {

void counted_box_blur(uint8_t* map, uint8_t* across, int64_t w, int64_t h, int64_t left,
                      int64_t right, int64_t up, int64_t down) {
    for (int64_t y = 0; y < h; ++y)
        line_means(map + y * w, across + y * w, 1, w, left, right);
    for (int64_t x = 0; x < w; ++x)
        line_means(across + x, map + x, ptrdiff_t(w), h, up, down);
}

}  // namespace lv_fusion_internal
