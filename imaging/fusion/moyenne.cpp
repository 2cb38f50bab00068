// moyenne ("Average"): the per-pixel mean of the photos, converted to the output depth, then the
// method's colour adjustments.
#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "imaging/core/colour.h"
#include "imaging/fusion/fusion.h"

namespace {

/// Sum of sample `c` of pixel `p` over the photos.
template <typename In>
uint64_t photo_sum(const In* photos, size_t photoSamples, int count, size_t p) {
    // A 64-bit total cannot overflow: even count at the int32 maximum times 65535 stays far below
    // 2^64.
    uint64_t sum = 0;
    for (int k = 0; k < count; ++k)
        sum += photos[size_t(k) * photoSamples + p];
    return sum;
}

template <typename In, typename Out>
void average_rows(const In* photos, int count, Out* out, const DimParams& dim, int shift) {
    const size_t w = size_t(dim.width), spp = size_t(dim.spp);
    const size_t photoSamples = w * size_t(dim.height) * spp;
    // These are the source positions of the three averaged samples per pixel: for spp 3 they are
    // 0, 1 and 2, and for spp 1 all three read sample 0.
    const size_t mid = (spp - 1) / 2, last = spp - 1;
    const uint64_t top = sizeof(Out) == 1 ? 255 : 65535;
    // The first and last averages trade places when the output is blue first.
    const size_t dstFirst = dim.bgrOrder ? last : 0, dstLast = dim.bgrOrder ? 0 : last;
    for (size_t y = 0; y < size_t(dim.height); ++y) {
        // rowOut steps an Out pointer, so it counts output samples, not bytes.
        Out* row = out + y * size_t(dim.rowOut);
        for (size_t x = 0; x < w; ++x) {
            const size_t p = (y * w + x) * spp;
            const size_t srcIdx[3] = {p, p + mid, p + last};
            const size_t dstIdx[3] = {x * spp + dstFirst, x * spp + mid, x * spp + dstLast};
            for (int c = 0; c < 3; ++c) {
                // The mean truncates: 8-bit samples 10, 11 and 12 give 33 / 3 = 11, which the
                // shift makes 2816 for 16-bit output; 10 and 11 give 10.
                uint64_t v = photo_sum(photos, photoSamples, count, srcIdx[c]) / uint64_t(count);
                v = shift >= 0 ? v << shift : v >> -shift;
                row[dstIdx[c]] = Out(std::min(v, top));
            }
        }
    }
}

}  // namespace

int moyenne(int32_t threads, const MethodSettings* settings, const uint8_t* adjustMap,
            int32_t count, const uint8_t* photos, void* output, DimParams dim) {
    // The rowOut check keeps each output row wide enough for width x spp samples.
    if (count < 1 || dim.width < 1 || dim.height < 1 || dim.spp < 1 || !sample_bits_ok(dim.bpsIn) ||
        !photos || !output || int64_t(dim.rowOut) < int64_t(dim.width) * dim.spp)
        return -2;
    if (!sample_bits_ok(dim.bpsOut)) return dim.height;  // no such output: nothing written
    // A depth change is always a shift by 8: 8 to 16 shifts left, and 16 to 8 shifts right.
    const int shift = dim.bpsIn == dim.bpsOut ? 0 : dim.bpsIn == 8 ? 8 : -8;
    if (dim.bpsIn == 8) {
        if (dim.bpsOut == 8)
            average_rows(photos, count, static_cast<uint8_t*>(output), dim, shift);
        else
            average_rows(photos, count, static_cast<uint16_t*>(output), dim, shift);
    } else {
        // Any input depth other than 8 is read as 16-bit samples.
        const auto* p16 = reinterpret_cast<const uint16_t*>(photos);
        if (dim.bpsOut == 8)
            average_rows(p16, count, static_cast<uint8_t*>(output), dim, shift);
        else
            average_rows(p16, count, static_cast<uint16_t*>(output), dim, shift);
    }
    // Colour adjustments work on the averaged output in place; a negative code passes through,
    // otherwise the row count is returned.
    const int adjusted =
        lv_adjust_colors(threads, 0, kMethodAverage, settings, adjustMap, output, dim);
    return adjusted < 0 ? adjusted : dim.height;
}
