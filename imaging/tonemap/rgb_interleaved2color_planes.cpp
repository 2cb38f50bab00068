// Interleaved to planar: the image is copied to the caller's scratch buffer, then each
// pixel's red, green and blue go to three planes of width x height samples at the start of
// the image. The planes take 3 x width x height samples, so an image whose rows hold fewer
// than three samples a pixel is left as it is instead of being overrun.
#include <algorithm>
#include <cstring>

#include "imaging/tonemap/tone_compressor.h"
#include "imaging/tonemap/tonemap.h"

namespace {

template <typename T>
void to_planes(const T* copy, T* image, const DimParams& dim, size_t row) {
    const size_t w = size_t(dim.width), h = size_t(dim.height), spp = size_t(dim.spp);
    const size_t ri = dim.bgrOrder ? spp - 1 : 0, bi = dim.bgrOrder ? 0 : spp - 1;
    const size_t gi = (spp - 1) / 2;
    T* r = image;
    T* g = image + w * h;
    T* b = image + 2 * w * h;
    for (size_t y = 0; y < h; ++y) {
        const T* src = copy + y * row;
        for (size_t x = 0; x < w; ++x) {
            const T* px = src + x * spp;
            r[y * w + x] = px[ri];
            g[y * w + x] = px[gi];
            b[y * w + x] = px[bi];
        }
    }
}

}  // namespace

int rgb_interleaved2color_planes(uint8_t* scratch, void* image, DimParams dim) {
    if (dim.width <= 0 || dim.height <= 0 || dim.spp <= 0) return 0;
    if (!sample_bits_ok(dim.bpsOut)) return 0;
    const size_t row = std::max<size_t>(size_t(dim.rowOut > 0 ? dim.rowOut : 0),
                                        size_t(dim.width) * size_t(dim.spp));
    if (row < 3 * size_t(dim.width)) return 0;
    const size_t bytes = size_t(dim.height) * row * size_t(dim.bpsOut / 8);
    std::memcpy(scratch, image, bytes);
    if (dim.bpsOut == 16)
        to_planes(reinterpret_cast<const uint16_t*>(scratch), static_cast<uint16_t*>(image), dim,
                  row);
    else
        to_planes(scratch, static_cast<uint8_t*>(image), dim, row);
    return dim.height;
}
