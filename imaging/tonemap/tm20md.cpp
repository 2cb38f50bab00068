// The conjugate gradients' operator fused with its dot product: each block of
// kEnhancerDotBlock floats gets q = L(p) and then p.q while both are still in the cache.
#include "imaging/tonemap/enhancer.h"
#include "imaging/tonemap/tonemap_internal.h"

void tm20md(int threads, int w, int h, int wrap, const float* p, float* q, float* pq) {
    const int64_t length = int64_t(w) * h;
    *pq = lv_tonemap_internal::enhancer_block_sum(threads, length, [&](int64_t first, int64_t end) {
        lv_tonemap_internal::tm20m_range(w, h, wrap != 0, p, q, first, end);
        return tm20d_orig(end - first, p + first, q + first);
    });
}
