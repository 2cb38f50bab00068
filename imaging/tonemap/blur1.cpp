// Red-black Gauss-Seidel relaxation on the calling thread. Each pixel of a colour reads the
// current values of its neighbours: the other colour, and on row 0 with wrap the pole pixel
// (w/2, 0), and for an odd width with wrap the joined edge column of the same row.
#include "imaging/tonemap/enhancer.h"
#include "imaging/tonemap/tonemap_internal.h"

using lv_tonemap_internal::relax_row;

namespace lv_tonemap_internal {

// The relaxation's inner loop, with an AVX2 clone (no contraction: the same bytes).
[[gnu::target_clones("avx2", "default")]] void relax_interior_run(float* c, int w,
                                                                  const float* f, float s,
                                                                  int64_t count) {
    const float* up = c - w;
    const float* dn = c + w;
    for (int64_t j = 0; j < count; ++j) {
        const int64_t x = 2 * j;
        c[x] = ((((c[x - 1] + c[x + 1]) + up[x]) + dn[x]) - s * f[x]) * 0.25f;
    }
}

}  // namespace lv_tonemap_internal

int blur1(int w, int h, int iterations, int wrap, ProgressCallback callback, int64_t offset,
          float s, float* u, int tempFile, void*, const float* f) {
    if (tempFile) return -1;  // the right-hand side from a stream is not built
    float* lu = u + offset;
    const float* lf = f + offset;
    for (int i = 0; i < iterations; ++i) {
        for (int parity = 0; parity < 2; ++parity) {
            for (int y = 0; y < h; ++y)
                relax_row(lu, lf, w, h, y, parity, wrap != 0, s);
            if (callback)
                progress(callback, _progressInit + float(2 * i + parity) * _progressIncrement);
        }
    }
    return 1;
}
