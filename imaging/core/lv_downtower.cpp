// lv_downtower: separable Gaussian smoothing of one 8-bit plane (the step-3
// sharpening blurs the lightness plane with it).
//
// Weights exp(-2 ((t - r) / r)^2), t = 0 .. 2r, standard deviation r / 2. A
// horizontal pass into an 8-bit work plane, then a vertical pass into the
// destination; at the borders the kernel is cut and renormalised over the taps
// that remain. Results are truncated toward zero. The sums are kept in double:
// with single-precision weights and 8-bit samples they are then exact, so a
// constant plane stays exactly constant.
#include <cmath>

#include "imaging/core/core.h"

namespace {

// Taps t in [first, end) of the kernel centred on j that fall inside 0 .. length - 1.
struct TapRange {
    int first, end;
    TapRange(int j, int length, int radius)
        : first(j - radius < 0 ? radius - j : 0),
          end(j + radius >= length ? radius + length - j : 2 * radius + 1) {}
};

double weight_sum(const float* w, TapRange taps) {
    double sum = 0.0;
    for (int t = taps.first; t < taps.end; ++t)
        sum += w[t];
    return sum;
}

inline uint8_t normalised(double sum, double weights) {
    double v = weights > 0.0 ? sum / weights : 0.0;
    if (v > 255.0) v = 255.0;
    return v > 0.0 ? uint8_t(v) : 0;
}

void horizontal_pass(const uint8_t* src, uint8_t* dst, int width, int height, const float* w,
                     int radius) {
    for (int y = 0; y < height; ++y) {
        const uint8_t* s = src + size_t(y) * size_t(width);
        uint8_t* d = dst + size_t(y) * size_t(width);
        for (int x = 0; x < width; ++x) {
            const TapRange taps(x, width, radius);
            double sum = 0.0;
            for (int t = taps.first; t < taps.end; ++t)
                sum += double(w[t]) * s[x + t - radius];
            d[x] = normalised(sum, weight_sum(w, taps));
        }
    }
}

// Row by row, so that the 2r + 1 source rows stream through the cache together.
void vertical_pass(const uint8_t* src, uint8_t* dst, int width, int height, const float* w,
                   int radius) {
    for (int y = 0; y < height; ++y) {
        const TapRange taps(y, height, radius);
        const double weights = weight_sum(w, taps);
        uint8_t* d = dst + size_t(y) * size_t(width);
        for (int x = 0; x < width; ++x) {
            double sum = 0.0;
            for (int t = taps.first; t < taps.end; ++t)
                sum += double(w[t]) * src[size_t(y + t - radius) * size_t(width) + size_t(x)];
            d[x] = normalised(sum, weights);
        }
    }
}

}  // namespace

int lv_downtower(int radius, int width, int height, int pixelStep, int bits, int /*unused*/,
                 const uint8_t* src, uint8_t* dst) {
    if (bits != 8 || pixelStep != 1 || radius < 1 || width < 1 || height < 1 || !src || !dst)
        return -2;
    WorkBuffer<float> w = alloc_work<float>(size_t(2) * radius + 1);
    if (!w) return kErrNoMemory;
    WorkBuffer<uint8_t> plane = alloc_work<uint8_t>(size_t(width) * size_t(height));
    if (!plane) return kErrNoMemory;
    for (int t = 0; t <= 2 * radius; ++t) {
        const double u = double(t - radius) / radius;
        w[t] = float(std::exp(-2.0 * u * u));
    }
    horizontal_pass(src, plane.get(), width, height, w.get(), radius);
    vertical_pass(plane.get(), dst, width, height, w.get(), radius);
    return height;
}
