// lv_downtower: separable Gaussian smoothing of one 8-bit plane (the step-3
// sharpening blurs the lightness plane with it).
//
// Weights exp(-2 ((t - r) / r)^2), t = 0 .. 2r, standard deviation r / 2. A
// horizontal pass into an 8-bit work plane, then a vertical pass into the
// destination; at the borders the kernel is cut and renormalised over the taps
// that remain. Results are truncated toward zero. The sums are kept in double:
// with single-precision weights and 8-bit samples they are then exact, so a
// constant plane stays exactly constant.
#include <algorithm>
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

// Columns go through in chunks with one accumulator each and the taps in the
// outer loop: every sum still adds its taps in ascending order (so the results
// are those of the tap-by-tap loop, bit for bit), and the inner loop over the
// chunk vectorises.
constexpr int kChunk = 256;

void horizontal_pass(const uint8_t* src, uint8_t* dst, int width, int height, const float* w,
                     int radius) {
    // Columns radius .. width - radius - 1 have every tap inside the row.
    const int innerFirst = radius;
    const int innerEnd = width - radius;
    const double fullWeights = weight_sum(w, TapRange(radius, 2 * radius + 1, radius));
    double acc[kChunk];
    for (int y = 0; y < height; ++y) {
        const uint8_t* s = src + size_t(y) * size_t(width);
        uint8_t* d = dst + size_t(y) * size_t(width);
        auto edge = [&](int x) {
            const TapRange taps(x, width, radius);
            double sum = 0.0;
            for (int t = taps.first; t < taps.end; ++t)
                sum += double(w[t]) * s[x + t - radius];
            d[x] = normalised(sum, weight_sum(w, taps));
        };
        for (int x = 0; x < std::min(innerFirst, width); ++x)
            edge(x);
        for (int x0 = innerFirst; x0 < innerEnd; x0 += kChunk) {
            const int n = std::min(kChunk, innerEnd - x0);
            const uint8_t* base = s + x0 - radius;
            for (int i = 0; i < n; ++i)
                acc[i] = 0.0;
            for (int t = 0; t <= 2 * radius; ++t) {
                const double wt = w[t];
                for (int i = 0; i < n; ++i)
                    acc[i] += wt * base[i + t];
            }
            for (int i = 0; i < n; ++i)
                d[x0 + i] = normalised(acc[i], fullWeights);
        }
        for (int x = std::max(innerEnd, innerFirst); x < width; ++x)
            edge(x);
    }
}

// Row by row, so that the 2r + 1 source rows stream through the cache together.
void vertical_pass(const uint8_t* src, uint8_t* dst, int width, int height, const float* w,
                   int radius) {
    double acc[kChunk];
    for (int y = 0; y < height; ++y) {
        const TapRange taps(y, height, radius);
        const double weights = weight_sum(w, taps);
        uint8_t* d = dst + size_t(y) * size_t(width);
        for (int x0 = 0; x0 < width; x0 += kChunk) {
            const int n = std::min(kChunk, width - x0);
            for (int i = 0; i < n; ++i)
                acc[i] = 0.0;
            for (int t = taps.first; t < taps.end; ++t) {
                const double wt = w[t];
                const uint8_t* row = src + size_t(y + t - radius) * size_t(width) + size_t(x0);
                for (int i = 0; i < n; ++i)
                    acc[i] += wt * row[i];
            }
            for (int i = 0; i < n; ++i)
                d[x0 + i] = normalised(acc[i], weights);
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
