// smooth_image: edge-preserving mean of a grey image (nothing in the workflow
// calls it).
//
// Each output byte is the mean of the values of its square window that lie within
// `range` of the centre value, so that edges steeper than the range are kept. The
// window's 256-bin histogram slides along each row from column histograms
// (walk_window_histograms, shared with the tile filter of the fusion library).
#include <algorithm>

#include "imaging/core/core.h"

int smooth_image(int radius, int range, int width, int height, int spp, int rowStride,
                 const uint8_t* src, uint8_t* dst) {
    if (radius < 0 || int64_t(2) * radius >= width || int64_t(2) * radius >= height) return -5;
    if (!src || !dst) return -5;

    const uint8_t* grey = src;
    WorkBuffer<uint8_t> greyPlane;
    if (spp >= 2) {
        greyPlane = alloc_work<uint8_t>(size_t(width) * size_t(height));
        if (!greyPlane) return kErrNoMemory;
        const size_t stride = std::max(size_t(width) * size_t(spp), size_t(std::max(rowStride, 0)));
        const size_t mid = size_t(spp - 1) / 2, last = size_t(spp - 1);
        for (int y = 0; y < height; ++y) {
            const uint8_t* s = src + size_t(y) * stride;
            uint8_t* g = greyPlane.get() + size_t(y) * size_t(width);
            for (int x = 0; x < width; ++x, s += spp)
                g[x] = uint8_t(float(0.2 * s[0] + 0.65 * s[mid] + 0.15 * s[last]));
        }
        grey = greyPlane.get();
    }

    WorkBuffer<int32_t> columns = alloc_work<int32_t>(window_walk_counts(radius, width, 0, width));
    if (!columns) return kErrNoMemory;
    const size_t w = size_t(width);
    walk_window_histograms(radius, width, height, w, grey, 0, width, 0, height, columns.get(),
                           [&](int x, int y, const int32_t* histogram) {
                               const int64_t c = grey[size_t(y) * w + size_t(x)];
                               const int lo = int(std::max<int64_t>(c - range, 0));
                               const int hi = int(std::min<int64_t>(c + range, 256));
                               int64_t sum = 0, n = 0;
                               for (int v = lo; v < hi; ++v) {
                                   sum += int64_t(v) * histogram[v];
                                   n += histogram[v];
                               }
                               if (n > 0) dst[size_t(y) * w + size_t(x)] = uint8_t(sum / n);
                           });
    return height;
}
