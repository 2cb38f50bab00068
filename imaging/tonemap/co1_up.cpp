// 1:2 upsampling of a fixed-point pyramid level and the difference of a level with it: the
// neighbours of co_up with (c + R) >> 1, (c + B) >> 1 and (c + R + B + D) >> 2 (arithmetic
// shifts, so halves and quarters floor). The difference is formed in 32 bits and limited to
// -32767..32767: both terms span nearly the whole 16-bit range, and a lone bright pixel on a
// dark ground would otherwise wrap into a negative detail.
#include "imaging/tonemap/tonemap.h"
#include "imaging/tonemap/tonemap_internal.h"

namespace {

inline int32_t up_at(const int16_t* coarse, int w2, int h2, int wrap, int64_t i, int64_t j) {
    const int64_t ci = i >> 1, cj = j >> 1;
    const int16_t* c0 = coarse + ci * w2;
    const int16_t* c1 = coarse + (ci + 1 < h2 ? ci + 1 : ci) * w2;
    const int64_t rj = cj + 1 < w2 ? cj + 1 : (wrap ? 0 : cj);
    if (!(i & 1)) return (j & 1) ? (int32_t(c0[cj]) + c0[rj]) >> 1 : c0[cj];
    if (!(j & 1)) return (int32_t(c0[cj]) + c1[cj]) >> 1;
    return (int32_t(c0[cj]) + c0[rj] + c1[cj] + c1[rj]) >> 2;
}

template <typename Emit>
void up_rows(int w, int h, int w2, int h2, int wrap, const int16_t* coarse, Emit emit) {
    for (int64_t i = 0; i < h; ++i)
        for (int64_t j = 0; j < w; ++j)
            emit(i * w + j, up_at(coarse, w2, h2, wrap, i, j));
}

}  // namespace

int co1_up(int w, int h, int w2, int h2, int wrap, const int16_t* coarse, int16_t* out) {
    if (w < 1 || h < 1 || w2 < 1 || h2 < 1) return h;
    up_rows(w, h, w2, h2, wrap, coarse, [out](int64_t p, int32_t v) { out[p] = int16_t(v); });
    return h;
}

int co1_diff(int w, int h, int w2, int h2, int wrap, int single, int64_t index,
             const int16_t* coarse, const int16_t* fine, int16_t* out) {
    using lv_tonemap_internal::co1_sat;
    if (w < 1 || h < 1 || w2 < 1 || h2 < 1) return 0;
    if (single) {
        if (index < 0 || index >= int64_t(w) * h) return 0;
        out[0] = co1_sat(int64_t(fine[index]) - up_at(coarse, w2, h2, wrap, index / w, index % w));
        return 1;
    }
    up_rows(w, h, w2, h2, wrap, coarse,
            [out, fine](int64_t p, int32_t v) { out[p] = co1_sat(int64_t(fine[p]) - v); });
    return h;
}
