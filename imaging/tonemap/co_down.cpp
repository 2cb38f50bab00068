// 2:1 reduction of one level of the Contrast Optimizer's log-luminance pyramid into the next.
// Output pixel (x, y) is a weighted 3 x 3 sum over input pixel (2x, 2y); the weights are
// decimal constants (not exact fractions), renormalised at borders:
//
//   interior        one border (top)     corner
//   .0625 .125 .0625    .   .   .            .    .
//   .125  .25  .125   .1667 .333 .1667     .444 .222
//   .0625 .125 .0625  1/12 .1667 1/12      .222 .111
//
// Neighbour sums are single precision, each sum times its weight double. With wrap the left
// and right borders read the other end of the row. A level one pixel high (or, without wrap,
// one wide) has no row (column) on either side: it reads its own for the missing one, so the
// reduction never leaves the level. Also the pyramid's level count and layout.
#include <cmath>

#include "imaging/tonemap/tonemap.h"
#include "imaging/tonemap/tonemap_internal.h"

namespace {

constexpr double kInterior = 0.25, kInteriorSide = 0.125, kInteriorCorner = 0.0625;
constexpr double kBorder = 0.333, kBorderSide = 0.1667, kBorderCorner = 0.08333333333333333;
constexpr double kCorner = 0.444, kCornerSide = 0.222, kCornerDiag = 0.111;

// One output pixel. up/dn: the rows above and below (the centre row when missing), vMiss:
// a row is missing; l/r: the columns left and right (the centre column when missing), hMiss.
// For a missing side the present one (or, when both are, the centre) stands in, so that the
// renormalised weights still read three rows' and columns' worth of the level itself.
inline float reduce_px(const float* up, const float* mid, const float* dn, bool vMiss, int64_t l,
                       int64_t cx, int64_t r, bool hMiss) {
    const float c = mid[cx];
    if (!vMiss && !hMiss) {
        const float sides = ((up[cx] + dn[cx]) + mid[l]) + mid[r];
        const float corners = ((up[l] + up[r]) + dn[l]) + dn[r];
        return float(double(c) * kInterior + double(sides) * kInteriorSide +
                     double(corners) * kInteriorCorner);
    }
    if (vMiss && !hMiss) {
        // the row that is present (dn when the top is missing); up == dn == mid when both are
        const float* v = (dn != mid) ? dn : up;
        const float sides = (v[cx] + mid[l]) + mid[r];
        const float corners = v[l] + v[r];
        return float(double(c) * kBorder + double(sides) * kBorderSide +
                     double(corners) * kBorderCorner);
    }
    if (!vMiss && hMiss) {
        const int64_t h = (r != cx) ? r : l;
        const float sides = (up[cx] + dn[cx]) + mid[h];
        const float corners = up[h] + dn[h];
        return float(double(c) * kBorder + double(sides) * kBorderSide +
                     double(corners) * kBorderCorner);
    }
    const float* v = (dn != mid) ? dn : up;
    const int64_t h = (r != cx) ? r : l;
    const float sides = v[cx] + mid[h];
    return float(double(c) * kCorner + double(sides) * kCornerSide + double(v[h]) * kCornerDiag);
}

}  // namespace

namespace lv_tonemap_internal {

// One output row from the input rows up, mid, dn (mid the centre row). The AVX2 clone gives
// the bytes of the plain loop (the same operations in the same order, no contraction).
[[gnu::target_clones("avx2", "default")]] void co_down_row(const float* up, const float* mid,
                                                           const float* dn, bool vMiss, int w,
                                                           int w2, int wrap, float* out) {
    // columns whose centre has both neighbours inside the row: 1 .. last
    const int64_t last = int64_t(w - 2) / 2;
    auto border = [&](int64_t x) {
        const int64_t cx = 2 * x;
        const auto c = lv_tonemap_internal::co_down_columns(cx, w, wrap);
        out[x] = reduce_px(up, mid, dn, vMiss, c.l, cx, c.r, c.miss);
    };
    border(0);
    if (!vMiss) {
        for (int64_t x = 1; x <= last; ++x) {
            const int64_t cx = 2 * x;
            const float sides = ((up[cx] + dn[cx]) + mid[cx - 1]) + mid[cx + 1];
            const float corners = ((up[cx - 1] + up[cx + 1]) + dn[cx - 1]) + dn[cx + 1];
            out[x] = float(double(mid[cx]) * kInterior + double(sides) * kInteriorSide +
                           double(corners) * kInteriorCorner);
        }
    } else {
        for (int64_t x = 1; x <= last; ++x)
            out[x] = reduce_px(up, mid, dn, true, 2 * x - 1, 2 * x, 2 * x + 1, false);
    }
    for (int64_t x = std::max<int64_t>(last + 1, 1); x < w2; ++x)
        border(x);
}

}  // namespace lv_tonemap_internal

int co_level_count(int w, int h) {
    if (w < 1 || h < 1) return 0;
    const float l = float(std::log(double(std::min(w, h))) * 1.4426950408889634);
    return int(l);
}

int64_t co_level_layout(int w, int h, int levels, int64_t* offsets, int* widths, int* heights) {
    int64_t at = 0;
    int64_t lw = std::max(w, 0), lh = std::max(h, 0);
    for (int k = 0; k < levels; ++k) {
        if (offsets) offsets[k] = at;
        if (widths) widths[k] = int(lw);
        if (heights) heights[k] = int(lh);
        at += lw * lh;
        lw = (lw + 1) / 2;
        lh = (lh + 1) / 2;
    }
    return at;
}

int co_down_orig(int w, int h, int w2, int rows, int kind, int wrap, int64_t srcOffset,
                 int64_t dstOffset, float* buffer) {
    if (w < 1 || h < 1 || w2 < 1 || rows < 1) return 0;
    const float* src = buffer + srcOffset;
    float* dst = buffer + dstOffset;
    const bool topBand = kind == 0 || kind == 2;
    const bool bottomBand = kind == 1 || (kind == 2 && (h & 1));
    for (int r = 0; r < rows; ++r) {
        const float* mid = src + int64_t(2 * r) * w;
        const bool topMiss = topBand && r == 0;
        const bool botMiss = bottomBand && r == rows - 1;
        const float* up = topMiss ? mid : mid - w;
        const float* dn = botMiss ? mid : mid + w;
        lv_tonemap_internal::co_down_row(up, mid, dn, topMiss || botMiss, w, w2, wrap,
                                         dst + int64_t(r) * w2);
    }
    return rows;
}

int co_down_threaded(const CoDownArgs& a, const RowBand& band) {
    const int kind = lv_tonemap_internal::co_down_band_kind(band, a.h);
    return co_down_orig(a.w, a.h, a.w2, band.rows, kind, a.wrap,
                        a.srcOffset + 2 * int64_t(band.firstRow) * a.w,
                        a.dstOffset + int64_t(band.firstRow) * a.w2, a.buffer);
}

int co_down(int w, int h, int w2, int h2, int wrap, int64_t srcOffset, int64_t dstOffset,
            int threads, float* buffer) {
    if (w < 1 || h < 1 || w2 < 1 || h2 < 1) return 0;
    const int n = lv_tonemap_internal::co_down_band_count(threads, h2);
    if (n >= 2) {
        const CoDownArgs a{w, h, w2, wrap, srcOffset, dstOffset, buffer};
        const int rc = lv_tonemap_internal::co_row_bands(
            n, h2, [&](const RowBand& b) { return co_down_threaded(a, b); }, 16);
        if (rc >= 0) return h2;
        // a band thread could not start: the started ones are joined; redo it all here
    }
    co_down_orig(w, h, w2, h2, 2, wrap, srcOffset, dstOffset, buffer);
    return h2;
}
