// 2:1 reduction of one level of the fixed-point log-luminance pyramid into the next: the
// neighbourhoods and border rules of co_down, in integer arithmetic:
//
//   interior:    c >> 2 + sides >> 3 + corners >> 4          (arithmetic shifts: floor)
//   one border:  c / 3 + sides / 6 + corners / 12            (truncated toward zero)
//   corner:      (4 c + 2 sides + diagonal) / 9              (truncated toward zero)
//
// Sums are 32-bit; each result is limited to -32767..32767 (an interior of -32767 floors
// to -32768 otherwise).
#include <algorithm>

#include "imaging/tonemap/tonemap.h"
#include "imaging/tonemap/tonemap_internal.h"

namespace {

using lv_tonemap_internal::co1_sat;

// Interior weights 4/16, 2/16 and 1/16 as arithmetic shifts, each term floored on its own: centre
// -3 with zero sides and corners gives -1, not 0. Four int16 values sum to at most 131068, so 32
// bits cannot overflow.
inline int16_t interior(const int16_t* up, const int16_t* mid, const int16_t* dn, int64_t l,
                        int64_t cx, int64_t r) {
    const int32_t sides = int32_t(up[cx]) + dn[cx] + mid[l] + mid[r];
    const int32_t corners = int32_t(up[l]) + up[r] + dn[l] + dn[r];
    return co1_sat(int64_t(mid[cx] >> 2) + (sides >> 3) + (corners >> 4));
}

// As reduce_px of the float form: a missing side is stood in for by the present one.
inline int16_t reduce_px(const int16_t* up, const int16_t* mid, const int16_t* dn, bool vMiss,
                         int64_t l, int64_t cx, int64_t r, bool hMiss) {
    const int32_t c = mid[cx];
    if (!vMiss && !hMiss) return interior(up, mid, dn, l, cx, r);
    if (vMiss != hMiss) {
        int32_t sides, corners;
        if (vMiss) {
            // When the bottom row is missing, dn equals mid, so the row above stands in.
            const int16_t* v = (dn != mid) ? dn : up;
            sides = int32_t(v[cx]) + mid[l] + mid[r];
            corners = int32_t(v[l]) + v[r];
        } else {
            // r equals cx only when the right column is missing; the left column then stands in.
            const int64_t hx = (r != cx) ? r : l;
            sides = int32_t(up[cx]) + dn[cx] + mid[hx];
            corners = int32_t(up[hx]) + dn[hx];
        }
        // Each term is divided and truncated separately: centre -10 with zero neighbours gives -3,
        // where a floor would give -4.
        return co1_sat(int64_t(c / 3) + sides / 6 + corners / 12);
    }
    const int16_t* v = (dn != mid) ? dn : up;
    const int64_t hx = (r != cx) ? r : l;
    // Weights 4/9, 2/9 and 1/9 are summed in 64 bits before one division, so a flat 100 stays
    // exactly 100 (900 / 9).
    return co1_sat((4 * int64_t(c) + 2 * (int64_t(v[cx]) + mid[hx]) + v[hx]) / 9);
}

void down_row(const int16_t* up, const int16_t* mid, const int16_t* dn, bool vMiss, int w, int w2,
              int wrap, int16_t* out) {
    // Columns 1..last have both neighbours inside the row: with w = 7, last = 2, so x = 1 and 2
    // are interior and x = 0 and 3 go through co_down_columns.
    const int64_t last = int64_t(w - 2) / 2;
    auto border = [&](int64_t x) {
        const int64_t cx = 2 * x;
        const auto c = lv_tonemap_internal::co_down_columns(cx, w, wrap);
        out[x] = reduce_px(up, mid, dn, vMiss, c.l, cx, c.r, c.miss);
    };
    border(0);
    // In a row whose top or bottom is missing, even the inner columns take the one-border weights.
    for (int64_t x = 1; x <= last; ++x)
        out[x] = vMiss ? reduce_px(up, mid, dn, true, 2 * x - 1, 2 * x, 2 * x + 1, false)
                       : interior(up, mid, dn, 2 * x - 1, 2 * x, 2 * x + 1);
    // With w = 7 and w2 = 4 this handles x = 3, centre column 6, whose right neighbour lies past
    // the row; with w = 8 and w2 = 4 the loop is empty.
    for (int64_t x = std::max<int64_t>(last + 1, 1); x < w2; ++x)
        border(x);
}

}  // namespace

// Reduces rows output rows from input rows 2r; kind 0 marks the band's top as the image edge, kind
// 1 its bottom, and kind 2 both.
int co1_down_orig(int w, int h, int w2, int rows, int kind, int wrap, int64_t srcOffset,
                  int64_t dstOffset, int16_t* buffer) {
    if (w < 1 || h < 1 || w2 < 1 || rows < 1) return 0;
    const int16_t* src = buffer + srcOffset;
    int16_t* dst = buffer + dstOffset;
    const bool topBand = kind == 0 || kind == 2;
    // Under kind 2 the bottom is missing only for odd h: with h = 5 the last centre row 4 has
    // nothing below, while with h = 6 row 5 lies below it.
    const bool bottomBand = kind == 1 || (kind == 2 && (h & 1));
    for (int r = 0; r < rows; ++r) {
        const int16_t* mid = src + int64_t(2 * r) * w;
        const bool topMiss = topBand && r == 0;
        const bool botMiss = bottomBand && r == rows - 1;
        const int16_t* up = topMiss ? mid : mid - w;
        const int16_t* dn = botMiss ? mid : mid + w;
        down_row(up, mid, dn, topMiss || botMiss, w, w2, wrap, dst + int64_t(r) * w2);
    }
    return rows;
}

int co1_down_threaded(const Co1DownArgs& a, const RowBand& band) {
    // The band starts 2 x firstRow input rows and firstRow output rows into the level.
    return co1_down_orig(a.w, a.h, a.w2, band.rows,
                         lv_tonemap_internal::co_down_band_kind(band, a.h), a.wrap,
                         a.srcOffset + 2 * int64_t(band.firstRow) * a.w,
                         a.dstOffset + int64_t(band.firstRow) * a.w2, a.buffer);
}

int co1_down(int w, int h, int w2, int h2, int wrap, int64_t srcOffset, int64_t dstOffset,
             int threads, int16_t* buffer) {
    if (w < 1 || h < 1 || w2 < 1 || h2 < 1) return 0;
    // With fewer than two bands, or when row_bands returns a negative value, the whole level is
    // reduced here as one kind-2 band.
    const int n = lv_tonemap_internal::co_down_band_count(threads, h2);
    if (n >= 2) {
        const Co1DownArgs a{w, h, w2, wrap, srcOffset, dstOffset, buffer};
        if (row_bands(n, h2, [&](const RowBand& b) { return co1_down_threaded(a, b); }) >= 0)
            return h2;
    }
    co1_down_orig(w, h, w2, h2, 2, wrap, srcOffset, dstOffset, buffer);
    return h2;
}
