// Scaled sum of the conjugate gradients: out = p x scalar + a, over fixed blocks of floats
// shared out to threads (the result of an element never depends on its block).
#include "imaging/tonemap/enhancer.h"

void tm20a_orig(int64_t length, const float* a, const float* p, float* out, float scalar) {
    for (int64_t i = 0; i < length; ++i)
        out[i] = p[i] * scalar + a[i];
}

namespace {

struct Tm20aRecord {
    int64_t length;
    const float* a;
    const float* p;
    float* out;
    float scalar;
};

int tm20a_threaded(const Tm20aRecord& r, const RowBand& band) {
    const int64_t first = int64_t(band.firstRow) * kEnhancerDotBlock;
    const int64_t end = std::min(r.length, int64_t(band.firstRow + band.rows) * kEnhancerDotBlock);
    if (end > first) tm20a_orig(end - first, r.a + first, r.p + first, r.out + first, r.scalar);
    return 1;
}

}  // namespace

void tm20a(int threads, int64_t length, const float* a, const float* p, float* out, float scalar) {
    const int64_t blocks = (length + kEnhancerDotBlock - 1) / kEnhancerDotBlock;
    const int n = int(std::min<int64_t>(threads, blocks));
    if (n < 2) {
        tm20a_orig(length, a, p, out, scalar);
        return;
    }
    const Tm20aRecord r{length, a, p, out, scalar};
    row_bands_or_caller(n, int(blocks), [&](const RowBand& b) { return tm20a_threaded(r, b); });
}
