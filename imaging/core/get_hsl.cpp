// get_hsl and get_hsv: the 8-bit HSL (or HSV) image of an interleaved 8- or
// 16-bit image, three bytes a pixel. Step 3 keeps the HSL image of the finished
// picture so that every redraw of its sharpening reads lightness bytes only.
//
// Channels are normalised with the single-precision constants 0.003921569 and
// 0.0000152590219, converted with rgb2hsl_norm (or rgb2hsv_norm) and stored as
// trunc(x 255). L x 255 equals (max + min) x 127.5 exactly, halving being exact.
#include "imaging/core/core.h"
#include "imaging/core/core_internal.h"

namespace {

// A value of 0 to 1 (a hair above 1 after normalising a full-scale sample) as a byte.
inline uint8_t unit_byte(float v) {
    const float b = v * 255.0f;
    if (!(b > 0.0f)) return 0;
    return b >= 255.0f ? 255 : uint8_t(b);
}

template <typename Sample, bool kHsv>
void hsx_rows(const HslImageArgs& a, int firstRow, int rows) {
    const float norm = sizeof(Sample) == 2 ? 0.0000152590219f : 0.003921569f;
    const lv_core_internal::RgbOffsets o = lv_core_internal::rgb_offsets(a.spp, a.blueFirst);
    const size_t spp = size_t(a.spp);
    for (int y = firstRow; y < firstRow + rows; ++y) {
        const Sample* row = static_cast<const Sample*>(a.image) + size_t(y) * size_t(a.rowLength);
        uint8_t* out = a.out + size_t(y) * 3 * size_t(a.width);
        for (int x = 0; x < a.width; ++x) {
            const Sample* px = row + size_t(x) * spp;
            const float rgb[3] = {px[o.r] * norm, px[o.g] * norm, px[o.b] * norm};
            float h[3];
            if constexpr (kHsv)
                rgb2hsv_norm(rgb, h);
            else
                rgb2hsl_norm(rgb, h);
            out[3 * x] = unit_byte(h[0]);
            out[3 * x + 1] = unit_byte(h[1]);
            out[3 * x + 2] = unit_byte(h[2]);
        }
    }
}

template <bool kHsv>
int hsx_orig(const HslImageArgs& a, int firstRow, int rows) {
    if (a.bits == 16)
        hsx_rows<uint16_t, kHsv>(a, firstRow, rows);
    else if (a.bits == 8)
        hsx_rows<uint8_t, kHsv>(a, firstRow, rows);
    else
        return 0;
    return rows;
}

using HsxThreaded = int (*)(const HslImageArgs&, const RowBand&);

int hsx_image(HsxThreaded threaded, int nThreads, int width, int height, int spp, int blueFirst,
              int rowLength, int bits, const void* image, uint8_t* out) {
    if (bits != 8 && bits != 16) return 0;
    if (width < 1 || height < 1 || spp < 1 || int64_t(rowLength) < int64_t(width) * spp || !image ||
        !out)
        return 0;
    const HslImageArgs a{width, height, spp, blueFirst, rowLength, bits, image, out};
    return row_bands(nThreads, height, [&](const RowBand& band) { return threaded(a, band); });
}

}  // namespace

int get_hsl_orig(const HslImageArgs& a, int firstRow, int rows) {
    return hsx_orig<false>(a, firstRow, rows);
}

int get_hsl_threaded(const HslImageArgs& a, const RowBand& band) {
    return get_hsl_orig(a, band.firstRow, band.rows);
}

int get_hsl(int nThreads, int width, int height, int spp, int blueFirst, int rowLength, int bits,
            const void* image, uint8_t* hsl) {
    return hsx_image(get_hsl_threaded, nThreads, width, height, spp, blueFirst, rowLength, bits,
                     image, hsl);
}

int get_hsv_orig(const HslImageArgs& a, int firstRow, int rows) {
    return hsx_orig<true>(a, firstRow, rows);
}

int get_hsv_threaded(const HslImageArgs& a, const RowBand& band) {
    return get_hsv_orig(a, band.firstRow, band.rows);
}

int get_hsv(int nThreads, int width, int height, int spp, int blueFirst, int rowLength, int bits,
            const void* image, uint8_t* hsv) {
    return hsx_image(get_hsv_threaded, nThreads, width, height, spp, blueFirst, rowLength, bits,
                     image, hsv);
}
