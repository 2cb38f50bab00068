// Red-black Gauss-Seidel relaxation on the calling thread. Each pixel of a colour reads the
// current values of its neighbours: the other colour, and on row 0 with wrap the pole pixel
// (w/2, 0), and for an odd width with wrap the joined edge column of the same row.
#include <cstdio>

#include "imaging/tonemap/enhancer.h"
#include "imaging/tonemap/enhancer_tempfile.h"
#include "imaging/tonemap/tonemap_internal.h"

using lv_tonemap_internal::relax_row;
using lv_tonemap_internal::relax_row_rhs;

namespace lv_tonemap_internal {

// The relaxation's inner loop, with an AVX2 clone (no contraction: the same bytes).
[[gnu::target_clones("avx2", "default")]] void relax_interior_run(float* c, int w, const float* f,
                                                                  float s, int64_t count) {
    const float* up = c - w;
    const float* dn = c + w;
    for (int64_t j = 0; j < count; ++j) {
        const int64_t x = 2 * j;
        c[x] = ((((c[x - 1] + c[x + 1]) + up[x]) + dn[x]) - s * f[x]) * 0.25f;
    }
}

}  // namespace lv_tonemap_internal

int blur1(int w, int h, int iterations, int wrap, ProgressCallback callback, int64_t offset,
          float s, float* u, int tempFile, void* stream, const float* f) {
    float* lu = u + offset;
    if (tempFile) {
        // The right-hand side rows come from the stream, at the level's float positions.
        FILE* in = static_cast<FILE*>(stream);
        WorkBuffer<float> row = alloc_work<float>(size_t(w));
        if (!row) return kErrNoMemory;
        for (int i = 0; i < iterations; ++i) {
            for (int parity = 0; parity < 2; ++parity) {
                const size_t at = size_t(offset) * 4;
                if (enhancer_tf_seek(in, int64_t(at)) != 0) {
                    std::printf(parity == 0 ? "fseek blur1 failed for %zu\n"
                                            : "fseek2 blur1 failed for %zu\n",
                                at);
                    return -1;
                }
                for (int y = 0; y < h; ++y) {
                    if (enhancer_tf_read(row.get(), size_t(w), in) != 4) {
                        std::printf("could not read from temporary file iofp11\n");
                        return -2;
                    }
                    relax_row_rhs(lu, row.get(), w, h, y, parity, wrap != 0, s);
                }
                if (callback)
                    progress(callback, _progressInit + float(2 * i + parity) * _progressIncrement);
            }
        }
        return 1;
    }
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
