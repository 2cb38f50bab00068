// Divergence of the attenuated log-luminance gradients at one level: with the forward
// differences Gx = phi (H(x+1) - H) (0 in the last column) and Gy = phi (H(y+1) - H) (0 in
// the last row), f = Gx(x) - Gx(x-1) + Gy(y) - Gy(y-1), terms outside the image 0, no wrap,
// single precision. f is written over phi, so each band keeps the original phi row above it
// (taken before the bands start) and the row it has just replaced.
#include <cmath>
#include <cstring>

#include "imaging/tonemap/enhancer.h"
#include "imaging/tonemap/tonemap_internal.h"

int tm1_divergence(int w, int h, const float* lum, float* phi, bool cut, int threads) {
    const size_t W = size_t(w);
    const int n = enhancer_band_threads(threads, int64_t(w) * h);
    const int bands = n < 2 ? 1 : std::min({n, kMaxThreads, std::max(1, h)});
    const int per = h / bands;
    WorkBuffer<float> rows = alloc_work<float>(size_t(bands) * 3 * W);
    if (!rows) return kErrNoMemory;
    for (int i = 1; i < bands; ++i)
        std::memcpy(rows.get() + size_t(i) * 3 * W, phi + size_t(i * per - 1) * W,
                    W * sizeof(float));
    row_bands_or_caller(bands, h, [&](const RowBand& b) {
        float* keep = rows.get() + size_t(b.index) * 3 * W;
        float* prev = keep + W;
        float* cur = keep + 2 * W;
        std::memcpy(prev, keep, W * sizeof(float));
        for (int y = b.firstRow; y < b.firstRow + b.rows; ++y) {
            float* out = phi + size_t(y) * W;
            std::memcpy(cur, out, W * sizeof(float));
            const float* L = lum + size_t(y) * W;
            const float* Ld = y < h - 1 ? L + W : nullptr;
            const float* Lu = y > 0 ? L - W : nullptr;
            lv_tonemap_internal::tm1_divergence_row(cur, prev, L, Ld, Lu, w, cut, out);
            std::swap(prev, cur);
        }
        return 1;
    });
    return 0;
}
