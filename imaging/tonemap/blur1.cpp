// Red-black Gauss-Seidel relaxation on the calling thread. Each pixel of a colour reads the
// current values of its neighbours: the other colour, and on row 0 with wrap the pole pixel
// (w/2, 0), and for an odd width with wrap the joined edge column of the same row.
#include "imaging/tonemap/enhancer.h"
#include "imaging/tonemap/tonemap_internal.h"

using lv_tonemap_internal::relax_row;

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
