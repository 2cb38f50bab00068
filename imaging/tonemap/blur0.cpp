// The relaxation's dispatcher by size and thread count (calc_tm2old makes the same choice).
#include "imaging/tonemap/enhancer.h"

int blur0(int threads, int w, int h, int iterations, int wrap, ProgressCallback callback, float s,
          int64_t offset, float* u, int tempFile, void* stream, const float* f) {
    if (iterations <= 0) return 1;
    if (threads < 2 || int64_t(w) * h <= 1200)
        return blur1(w, h, iterations, wrap, callback, offset, s, u, tempFile, stream, f);
    blur2(threads, w, h, iterations, wrap, callback, s, offset, u, f);
    return 1;
}
