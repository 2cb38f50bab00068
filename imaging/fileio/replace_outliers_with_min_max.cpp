// Reads a Radiance file of marked pixels and fills them as convert_to_rgbe's second pass does:
// clipped pixels (exponent 255) become grey at the largest of the photos' maxima, black ones
// (exponent 0) grey at the smallest of their minima.
#include <cmath>

#include "imaging/core/core.h"
#include "imaging/fileio/radiance.h"

namespace {

// A grey pixel at luminance l; black unless l is positive and finite.
RgbePixel grey(float l) {
    return std::isfinite(l) ? rgbe_encode(l, l, l) : RgbePixel{0, 0, 0, 0};
}

}  // namespace

int replaceOutliersWithMinMax(int n, const float* minima, const float* maxima, const char* path,
                              int width, int height, uint8_t* out) {
    if (height <= 0) return 0;
    const int r = lv_io_read_rgbe(width, height, path, out);
    if (r < 0 || n < 1 || !minima || !maxima) return r;
    float lo = minima[0], hi = maxima[0];
    for (int i = 1; i < n; ++i) {
        if (minima[i] < lo) lo = minima[i];
        if (maxima[i] > hi) hi = maxima[i];
    }
    rgbe_fill_marks(out, size_t(width), size_t(height), grey(hi), grey(lo));
    return r;
}
