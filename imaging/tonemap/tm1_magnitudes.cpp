// Gradient magnitudes of one level of the Details Enhancer's pyramid, in place. Central
// differences inside (not halved), one-sided ones at the corners and, without wrap, on the
// edges; with wrap the edge columns take the other end of the row and the first row takes the
// pole pixel (W/2, 0) as its upper neighbour (the last row takes none). A component beyond
// +-100 counts as 0 (a single extreme pixel must not dominate the level's mean).
// m = sqrt(gx^2 + gy^2) x scale: squares and sum in single, root and scale in double.
//
// Bands overwrite their rows, so each keeps a copy of the original row it has just replaced
// and of the rows around its borders, taken before any band starts. The sum that decides
// alpha is formed afterwards in raster order, one float, whatever the thread count.
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "imaging/tonemap/enhancer.h"

namespace {

inline float cut(float g) {
    return (g > 100.0f || g < -100.0f) ? 0.0f : g;
}

inline float magnitude(float gx, float gy, double scale) {
    gx = cut(gx);
    gy = cut(gy);
    return float(std::sqrt(double(gx * gx + gy * gy)) * scale);
}

// Row y from its original rows; up is null on the first row, down on the last.
void magnitude_row(int w, bool wrap, const float* up, const float* cur, const float* down,
                   float pole, double scale, float* out) {
    const bool edgeRow = !up || !down;
    auto gy_at = [&](int x) -> float {
        if (!up) return (wrap && x > 0 && x < w - 1) ? down[x] - pole : down[x] - cur[x];
        if (!down) return cur[x] - up[x];
        return down[x] - up[x];
    };
    {
        const float gx = (!edgeRow && wrap) ? cur[1] - cur[w - 1] : cur[1] - cur[0];
        out[0] = magnitude(gx, gy_at(0), scale);
    }
    if (up && down) {
        for (int x = 1; x < w - 1; ++x)
            out[x] = magnitude(cur[x + 1] - cur[x - 1], down[x] - up[x], scale);
    } else {
        for (int x = 1; x < w - 1; ++x)
            out[x] = magnitude(cur[x + 1] - cur[x - 1], gy_at(x), scale);
    }
    const float gx = (!edgeRow && wrap) ? cur[0] - cur[w - 2] : cur[w - 1] - cur[w - 2];
    out[w - 1] = magnitude(gx, gy_at(w - 1), scale);
}

}  // namespace

float tm1_magnitudes(int w, int h, bool wrap, double scale, int threads, float* level) {
    const size_t W = size_t(w);
    const int n = std::min(enhancer_band_threads(threads, int64_t(w) * h), std::max(1, h));
    const int bands = n < 2 ? 1 : std::min(n, kMaxThreads);
    const int per = h / bands;
    // Per band: the original rows above and below it, and two rolling rows.
    WorkBuffer<float> rows = alloc_work<float>(size_t(bands) * 4 * W);
    if (!rows) return std::numeric_limits<float>::quiet_NaN();
    const float pole = level[W / 2];
    for (int i = 0; i < bands; ++i) {
        const int first = i * per, end = i == bands - 1 ? h : first + per;
        float* keep = rows.get() + size_t(i) * 4 * W;
        if (first > 0) std::memcpy(keep, level + size_t(first - 1) * W, W * sizeof(float));
        if (end < h) std::memcpy(keep + W, level + size_t(end) * W, W * sizeof(float));
    }
    row_bands_or_caller(bands, h, [&](const RowBand& b) {
        float* keep = rows.get() + size_t(b.index) * 4 * W;
        const float* above = keep;
        const float* below = keep + W;
        float* prev = keep + 2 * W;
        float* cur = keep + 3 * W;
        const int end = b.firstRow + b.rows;
        for (int y = b.firstRow; y < end; ++y) {
            float* row = level + size_t(y) * W;
            std::memcpy(cur, row, W * sizeof(float));
            const float* up = y == 0 ? nullptr : y == b.firstRow ? above : prev;
            const float* down = y == h - 1 ? nullptr : y + 1 == end ? below : row + W;
            magnitude_row(w, wrap, up, cur, down, pole, scale, row);
            std::swap(prev, cur);
        }
        return 1;
    });
    float sum = 0.0f;
    const size_t count = W * size_t(h);
    for (size_t i = 0; i < count; ++i)
        sum += level[i];
    return sum;
}
