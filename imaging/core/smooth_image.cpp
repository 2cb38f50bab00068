// smooth_image: edge-preserving mean of a grey image (nothing in the workflow
// calls it).
//
// Each output byte is the mean of the values of its square window that lie within
// `range` of the centre value, so that edges steeper than the range are kept. The
// window's 256-bin histogram slides down each column: moving one row adds the
// entering row and removes the leaving one.
#include <algorithm>

#include "imaging/core/core.h"

namespace {

// Adds (sign 1) or removes (sign -1) the clipped window columns of one grey row.
inline void add_row(int* histogram, const uint8_t* row, int x0, int x1, int sign) {
    for (int x = x0; x <= x1; ++x)
        histogram[row[x]] += sign;
}

}  // namespace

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

    const size_t w = size_t(width);
    int histogram[256];
    for (int x = 0; x < width; ++x) {
        const int x0 = std::max(x - radius, 0), x1 = std::min(x + radius, width - 1);
        std::fill(histogram, histogram + 256, 0);
        for (int y = 0; y <= std::min(radius, height - 1); ++y)
            add_row(histogram, grey + size_t(y) * w, x0, x1, 1);
        for (int y = 0; y < height; ++y) {
            if (y > 0) {
                if (y + radius < height)
                    add_row(histogram, grey + size_t(y + radius) * w, x0, x1, 1);
                if (y - radius - 1 >= 0)
                    add_row(histogram, grey + size_t(y - radius - 1) * w, x0, x1, -1);
            }
            const int64_t c = grey[size_t(y) * w + size_t(x)];
            const int lo = int(std::max<int64_t>(c - range, 0));
            const int hi = int(std::min<int64_t>(c + range, 256));
            int64_t sum = 0, n = 0;
            for (int v = lo; v < hi; ++v) {
                sum += int64_t(v) * histogram[v];
                n += histogram[v];
            }
            if (n > 0) dst[size_t(y) * w + size_t(x)] = uint8_t(sum / n);
        }
    }
    return height;
}
