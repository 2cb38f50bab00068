// lv_fusionrq2: blends a second 8-bit photo into the first where the first is bright.
#include <cmath>
#include <cstdio>

#include "imaging/tonemap/tonemap.h"

int lv_fusionrq2(int32_t, int32_t width, int32_t height, int32_t rowBytes, int32_t,
                 int32_t stepBytes, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t,
                 int32_t, int32_t, int32_t, int32_t, int32_t, const uint8_t* first,
                 const uint8_t* second, const void*, uint8_t* out) {
    std::fprintf(stderr, "sigma:  %1.2f   atten:  %1.2f\n", 0.1, 0.5);
    // weight[i] = exp(-10*((255-i)/255)^2) rises from about 0.0000454 at i=0 to 1 at i=255, so
    // only bright values carry weight; every eighth entry is printed.
    float weight[256];
    for (int i = 0; i < 256; ++i) {
        const float q = float(double(255 - i) * (1.0 / 255.0));
        const float q2 = q * q;
        weight[i] = float(std::exp(-10.0 * double(q2)));
        if (i % 8 == 0) std::fprintf(stderr, "%d:  underWeight:  %1.4f\n", i, double(weight[i]));
    }
    // A height of zero or less returns 0, while bad geometry or null buffers return height without
    // writing anything.
    if (height <= 0) return 0;
    // A negative step or row length would read before the row: rows without pixels.
    if (width < 1 || rowBytes < 1 || stepBytes < 1 || !first || !second || !out) return height;
    for (size_t y = 0; y < size_t(height); ++y) {
        const size_t row = y * size_t(rowBytes);
        for (size_t x = 0; x < size_t(width); ++x) {
            const size_t p = row + x * size_t(stepBytes);
            // The first channel of the first image picks the share, at most 0.5; a pixel of 255
            // gives e=0.5, an even mix.
            const float e = 0.5f * weight[first[p]];
            for (size_t c = 0; c < 3; ++c) {
                const double a = double(first[p + c]) * (1.0 - double(e));
                const float b = float(second[p + c]) * e;
                // A mix of two values in 0..255 stays in range, and the cast truncates it.
                out[p + c] = uint8_t(a + double(b));
            }
        }
    }
    return height;
}
