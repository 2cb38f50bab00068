// 1:2 upsampling of a Contrast Optimizer pyramid level, and the difference of a level with the
// upsampled next one (the Laplacian detail, as floats, as 16-bit map values or at one pixel).
// Fine pixel (i, j) sits over coarse pixel c = (i/2, j/2):
//
//   i even, j even: c               i even, j odd: (c + R) / 2
//   i odd,  j even: (c + B) / 2     i odd,  j odd: (((c + R) + B) + D) / 4
//
// R is the right neighbour (the first column at the right border with wrap, c itself
// without), B the lower one (c itself on the last coarse row), D the lower right one under
// the same rules.
#include <algorithm>
#include <cmath>

#include "imaging/tonemap/tonemap.h"
#include "imaging/tonemap/tonemap_internal.h"

namespace {

// One fine row: c0 is coarse row i/2, c1 the row below it (c0 on the last row).
template <typename Emit>
inline void up_row(const float* c0, const float* c1, bool odd, int w, int w2, int wrap, Emit emit,
                   int64_t from = 0) {
    for (int64_t j = from; j < w; ++j) {
        const int64_t cj = j >> 1;
        const int64_t rj = cj + 1 < w2 ? cj + 1 : (wrap ? 0 : cj);
        float v;
        if (!odd)
            v = (j & 1) ? (c0[cj] + c0[rj]) * 0.5f : c0[cj];
        else if (!(j & 1))
            v = (c0[cj] + c1[cj]) * 0.5f;
        else
            v = (((c0[cj] + c0[rj]) + c1[cj]) + c1[rj]) * 0.25f;
        emit(j, v);
    }
}

inline const float* lower_row(const float* coarse, int64_t ci, int w2, int h2) {
    return coarse + (ci + 1 < h2 ? ci + 1 : ci) * w2;
}

// The upsampled value at one fine pixel.
inline float up_at(const float* coarse, int w2, int h2, int wrap, int64_t i, int64_t j) {
    const int64_t ci = i >> 1, cj = j >> 1;
    const float* c0 = coarse + ci * w2;
    const float* c1 = lower_row(coarse, ci, w2, h2);
    const int64_t rj = cj + 1 < w2 ? cj + 1 : (wrap ? 0 : cj);
    if (!(i & 1)) return (j & 1) ? (c0[cj] + c0[rj]) * 0.5f : c0[cj];
    if (!(j & 1)) return (c0[cj] + c1[cj]) * 0.5f;
    return (((c0[cj] + c0[rj]) + c1[cj]) + c1[rj]) * 0.25f;
}

// A detail value at the 16-bit map scale: limited before the conversion, so that large
// scales cannot overflow it; not a number gives 0.
inline int16_t to_detail16(float v) {
    if (!(v == v)) return 0;
    if (v >= 32767.0f) return 32767;
    if (v <= -32767.0f) return -32767;
    return int16_t(v);
}

// Fine columns 2m and 2m + 1 for m < pairs (each with its right coarse neighbour m + 1
// inside the row), as up_row and to_detail16 form them.
[[gnu::target_clones("avx2", "default")]] void diff16_pairs(const float* c0, const float* c1,
                                                            bool odd, int64_t pairs, float scale,
                                                            const float* fine, int16_t* out) {
    if (!odd) {
        for (int64_t m = 0; m < pairs; ++m) {
            const float even = c0[m], between = (c0[m] + c0[m + 1]) * 0.5f;
            out[2 * m] = to_detail16((fine[2 * m] - even) * scale);
            out[2 * m + 1] = to_detail16((fine[2 * m + 1] - between) * scale);
        }
    } else {
        for (int64_t m = 0; m < pairs; ++m) {
            const float even = (c0[m] + c1[m]) * 0.5f;
            const float between = (((c0[m] + c0[m + 1]) + c1[m]) + c1[m + 1]) * 0.25f;
            out[2 * m] = to_detail16((fine[2 * m] - even) * scale);
            out[2 * m + 1] = to_detail16((fine[2 * m + 1] - between) * scale);
        }
    }
}

}  // namespace

int co_up(int w, int h, int w2, int h2, int wrap, const float* coarse, float* out) {
    if (w < 1 || h < 1 || w2 < 1 || h2 < 1) return h;
    lv_tonemap_internal::co_up_add_rows(w, w2, h2, wrap, coarse, 0, h, out, false);
    return h;
}

void lv_tonemap_internal::co_up_add_rows(int w, int w2, int h2, int wrap, const float* coarse,
                                         int y0, int y1, float* out, bool add) {
    if (w < 1 || w2 < 1 || h2 < 1) return;
    for (int64_t i = y0; i < y1; ++i) {
        const int64_t ci = i >> 1;
        float* row = out + i * w;
        if (add)
            up_row(coarse + ci * w2, lower_row(coarse, ci, w2, h2), i & 1, w, w2, wrap,
                   [row](int64_t j, float v) { row[j] += v; });
        else
            up_row(coarse + ci * w2, lower_row(coarse, ci, w2, h2), i & 1, w, w2, wrap,
                   [row](int64_t j, float v) { row[j] = v; });
    }
}

int co_diff(int w, int h, int w2, int h2, int mode, int wrap, float scale, int64_t index,
            const float* coarse, const float* fine, void* out) {
    if (w < 1 || h < 1 || w2 < 1 || h2 < 1) return 0;
    if (mode == -1) {
        if (index < 0 || index >= int64_t(w) * h) return 0;
        static_cast<float*>(out)[0] =
            fine[index] - up_at(coarse, w2, h2, wrap, index / w, index % w);
        return 1;
    }
    if (mode != 32 && mode != 16) return 0;
    for (int64_t i = 0; i < h; ++i) {
        const int64_t ci = i >> 1;
        const float* f = fine + i * w;
        const float* c0 = coarse + ci * w2;
        const float* c1 = lower_row(coarse, ci, w2, h2);
        if (mode == 32) {
            float* o = static_cast<float*>(out) + i * w;
            up_row(c0, c1, i & 1, w, w2, wrap, [o, f](int64_t j, float v) { o[j] = f[j] - v; });
        } else {
            lv_tonemap_internal::co_diff16_row(i, w, w2, h2, wrap, scale, coarse, f,
                                               static_cast<int16_t*>(out) + i * w);
        }
    }
    return h;
}

void lv_tonemap_internal::co_diff16_row(int64_t i, int w, int w2, int h2, int wrap, float scale,
                                        const float* coarse, const float* fine, int16_t* out) {
    const int64_t ci = i >> 1;
    const float* c0 = coarse + ci * w2;
    const float* c1 = lower_row(coarse, ci, w2, h2);
    // fine columns 0 .. 2 m - 1 whose coarse pair lies inside the row: a plain loop over
    // the pairs (the upsampled values as up_row forms them); the rest through up_row
    const int64_t pairs = std::min<int64_t>(int64_t(w) / 2, int64_t(w2) - 1);
    if (pairs > 0) diff16_pairs(c0, c1, i & 1, pairs, scale, fine, out);
    const int64_t from = 2 * std::max<int64_t>(pairs, 0);
    up_row(
        c0, c1, i & 1, w, w2, wrap,
        [out, fine, scale](int64_t j, float v) { out[j] = to_detail16((fine[j] - v) * scale); },
        from);
}
