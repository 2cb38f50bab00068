// The conjugate gradients' two updates fused with the residual's dot product, block by block.
#include "imaging/tonemap/enhancer.h"
#include "imaging/tonemap/tonemap_internal.h"

void tm20ad(int threads, int64_t length, float* x, const float* p, float* r, const float* q,
            float alpha, float* rr) {
    *rr = lv_tonemap_internal::enhancer_block_sum(threads, length, [&](int64_t first, int64_t end) {
        tm20a_orig(end - first, x + first, p + first, x + first, alpha);
        tm20a_orig(end - first, r + first, q + first, r + first, -alpha);
        return tm20d_orig(end - first, r + first, r + first);
    });
}
