// Histograms and percentiles: percentile, log_histo, histo4preview and
// histo_max4display.
//
// The histograms are added to, never cleared, so a caller can gather several
// images. The luma of the preview histogram uses the integer weights 54, 183 and
// 19 (sum 256).
#include <cmath>

#include "imaging/core/core.h"

int percentile(int64_t total, int bins, const int* histogram, float fraction) {
    if (bins <= 0) return 0;
    const float product = float(total) * fraction;
    // Products outside the unsigned range (negative, NaN, 2^64 and up) would make
    // the conversion undefined.
    uint64_t limit = 0;
    if (product >= 18446744073709551616.0f)
        limit = UINT64_MAX;
    else if (product > 0.0f)
        limit = uint64_t(product);
    int64_t sum = 0;
    for (int i = 0; i < bins; ++i) {
        sum += histogram[i];
        if (sum > 0 && uint64_t(sum) > limit) return i;
    }
    return bins;
}

int log_histo(int64_t count, int bins, const float* values, int* histogram, float lo, float hi) {
    if (!(lo < hi) || bins < 1) return -1;
    const float scale = float(bins - 1) / (hi - lo);
    for (int64_t k = 0; k < count; ++k) {
        const float t = (values[k] - lo) * scale;
        int index = 0;
        if (t >= float(bins - 1))
            index = bins - 1;
        else if (t > 0.0f)
            index = int(t);
        ++histogram[index];
    }
    return 1;
}

int histo4preview(int width, int height, int bytesPerPixel, const uint8_t* pixels,
                  int* histogram1024) {
    if (width < 1 || height < 1 || bytesPerPixel < 1) return 0;
    const size_t n = size_t(width) * size_t(height);
    const size_t step = size_t(bytesPerPixel);
    const size_t mid = (step - 1) / 2;
    for (size_t i = 0; i < n; ++i) {
        const uint8_t* p = pixels + i * step;
        const int c0 = p[0], cm = p[mid], cl = p[step - 1];
        ++histogram1024[(54 * c0 + 183 * cm + 19 * cl) >> 8];
        ++histogram1024[256 + c0];
        ++histogram1024[512 + cm];
        ++histogram1024[768 + cl];
    }
    return int(n);
}

int histo_max4display(int total, const int* histogram) {
    const int limit = int(double(float(total)) * 0.05);
    int best = 1;
    for (int i = 0; i < 256; ++i)
        if (histogram[i] > 1 && histogram[i] < limit && histogram[i] > best) best = histogram[i];
    return best;
}
