// The pyramid steps of exposure fusion: 2:1 reduction with the 3 x 3 binomial
// kernel, 2:1 expansion, and the difference that turns a level into a band-pass
// level, for 16-bit and 8-bit levels; and the sizes of whole pyramids.
//
//   reduction weights   1 2 1      expansion of coarse P, R (right), D (below), DR:
//                       2 4 2        even, even  P         odd, even  (P + R) >> 1
//                       1 2 1 /16    even, odd   (P + D) >> 1
//                                    odd, odd    (P + R + D + DR) >> 2
//
// Each group of the 16-bit reduction is shifted on its own (so a constant 32767
// reduces to 32765) and 8-bit sums round half down; with wrap, the rows that
// lack a neighbour row are renormalised with decimal weights. These roundings
// are part of the results that fusion depends on and are kept exactly.
#include <algorithm>
#include <cmath>

#include "imaging/core/core.h"
#include "imaging/core/core_internal.h"

namespace {

// ---------------------------------------------------------------------------
// Reduction

struct ShortRounding {
    using T = int16_t;
    static T round(int centre, int edges, int corners) {
        const int v = (centre >> 2) + (edges >> 3) + (corners >> 4);
        return T(std::min(v, 32767));
    }
    static T border(double sum) {
        const double v = std::trunc(sum);
        return T(std::min(v, 32767.0));
    }
};

struct UcharRounding {
    using T = uint8_t;
    static T round(int centre, int edges, int corners) {
        const int v = lv_core_internal::binomial_round8(4 * centre + 2 * edges + corners);
        return T(std::min(v, 255));
    }
    static T border(double sum) {
        const float v = float(sum) + 0.5f;
        return T(std::min(int(v), 255));
    }
};

// Renormalised weights of a wrap border row: the centre, the three edge
// neighbours and the two corners that remain (they sum to slightly below 1).
constexpr double kBorderCentre = 0.333;
constexpr double kBorderEdge = 0.1667;
constexpr double kBorderCorner = 0.08333333333333333;

// One output row from the input rows above, at and below its centre (clamped).
// A border row (wrap only) uses the centre row and `near`, the neighbour row
// that exists.
template <class Round, int kSpp>
void reduce_row(const typename Round::T* up, const typename Round::T* mid,
                const typename Round::T* down, const typename Round::T* near, bool border, int w,
                int wl, int sppArg, bool wrap, typename Round::T* out) {
    const size_t spp = kSpp ? size_t(kSpp) : size_t(sppArg);
    auto pixel = [&](int ox, int xl, int xc, int xr) {
        const size_t l = size_t(xl) * spp, c = size_t(xc) * spp, r = size_t(xr) * spp;
        typename Round::T* o = out + size_t(ox) * spp;
        for (size_t s = 0; s < spp; ++s) {
            if (border) {
                const int edges = mid[l + s] + mid[r + s] + near[c + s];
                const int corners = near[l + s] + near[r + s];
                o[s] = Round::border(kBorderCentre * mid[c + s] + kBorderEdge * edges +
                                     kBorderCorner * corners);
            } else {
                const int edges = mid[l + s] + mid[r + s] + up[c + s] + down[c + s];
                const int corners = up[l + s] + up[r + s] + down[l + s] + down[r + s];
                o[s] = Round::round(mid[c + s], edges, corners);
            }
        }
    };
    auto column = [&](int x) {
        if (x < 0) return wrap ? w - 1 : 0;
        if (x >= w) return wrap ? 0 : w - 1;
        return x;
    };
    pixel(0, column(-1), 0, column(1));
    // Columns whose three input columns all lie inside the row need no fix-up.
    int x = 1;
    for (; x < wl && 2 * x + 1 < w; ++x)
        pixel(x, 2 * x - 1, 2 * x, 2 * x + 1);
    for (; x < wl; ++x) {
        const int xc = std::min(2 * x, w - 1);
        pixel(x, column(xc - 1), xc, column(xc + 1));
    }
}

template <class Round, int kSpp>
void reduce_level(int w, int h, int wl, int hl, int spp, bool wrap, const typename Round::T* in,
                  typename Round::T* out) {
    const size_t inRow = size_t(w) * size_t(spp);
    const size_t outRow = size_t(wl) * size_t(spp);
    for (int y = 0; y < hl; ++y) {
        const int cy = std::min(2 * y, h - 1);
        const bool noAbove = cy == 0, noBelow = cy == h - 1;
        const typename Round::T* mid = in + size_t(cy) * inRow;
        const typename Round::T* up = noAbove ? mid : mid - inRow;
        const typename Round::T* down = noBelow ? mid : mid + inRow;
        // With wrap, the first row (and the last when there is none below it) is
        // renormalised over the rows it has; a one-row level has only its own.
        const bool border = wrap && (noAbove || noBelow);
        const typename Round::T* near = noAbove ? down : up;
        reduce_row<Round, kSpp>(up, mid, down, near, border, w, wl, spp, wrap,
                                out + size_t(y) * outRow);
    }
}

template <class Round>
int reduce(int w, int h, int wl, int hl, int spp, int wrap, const typename Round::T* in,
           typename Round::T* out) {
    if (w < 1 || h < 1 || wl < 1 || hl < 1 || spp < 1 || !in || !out) return 1;
    if (spp == 3)
        reduce_level<Round, 3>(w, h, wl, hl, spp, wrap != 0, in, out);
    else if (spp == 1)
        reduce_level<Round, 1>(w, h, wl, hl, spp, wrap != 0, in, out);
    else
        reduce_level<Round, 0>(w, h, wl, hl, spp, wrap != 0, in, out);
    const int r = h % 2 != 0 ? hl - 1 : hl;
    return std::max(r, 1);
}

// ---------------------------------------------------------------------------
// Expansion

// Calls put(fineRow, index, value) for every fine sample with the expansion of
// the coarse level.
template <typename C, int kSpp, typename Put>
void expand_level(int w, int h, int wl, int hl, bool wrap, const C* coarse, Put&& put) {
    constexpr size_t spp = size_t(kSpp);
    const size_t coarseRow = size_t(wl) * spp;
    // Coarse columns whose right neighbour is inside the row and whose two fine
    // columns are both inside the fine row.
    const int inner = std::min(wl - 1, w / 2);
    for (int y = 0; y < h; ++y) {
        const int cy = y >> 1;
        const C* rowP = coarse + size_t(cy) * coarseRow;
        const C* rowD = cy + 1 < hl ? rowP + coarseRow : rowP;
        const bool oddY = (y & 1) != 0;
        const size_t fine = size_t(y) * size_t(w) * spp;
        auto pair = [&](int cx, int rx) {
            const size_t p = size_t(cx) * spp, r = size_t(rx) * spp;
            const size_t f = fine + 2 * p;
            for (size_t s = 0; s < spp; ++s) {
                const int P = rowP[p + s], R = rowP[r + s];
                if (oddY) {
                    const int D = rowD[p + s], DR = rowD[r + s];
                    put(f + s, (P + D) >> 1);
                    if (2 * cx + 1 < w) put(f + spp + s, (P + R + D + DR) >> 2);
                } else {
                    put(f + s, P);
                    if (2 * cx + 1 < w) put(f + spp + s, (P + R) >> 1);
                }
            }
        };
        int cx = 0;
        for (; cx < inner; ++cx)
            pair(cx, cx + 1);
        for (; 2 * cx < w; ++cx)
            pair(cx, cx + 1 < wl ? cx + 1 : (wrap ? 0 : cx));
    }
}

// Sizes and sample counts that the expansion accepts.
int check_expand(int w, int h, int wl, int hl, int spp, const void* coarse, const void* fine) {
    if (spp != 1 && spp != 3) return -1;
    if (h < 1 || w < 1) return 0;
    if (int64_t(wl) * 2 < w || int64_t(hl) * 2 < h || !coarse || !fine) return -1;
    return 1;
}

template <typename C, typename Put>
int expand(int w, int h, int wl, int hl, int spp, int wrap, const C* coarse, const void* fine,
           Put&& put) {
    const int ok = check_expand(w, h, wl, hl, spp, coarse, fine);
    if (ok <= 0) return ok;
    if (spp == 3)
        expand_level<C, 3>(w, h, wl, hl, wrap != 0, coarse, put);
    else
        expand_level<C, 1>(w, h, wl, hl, wrap != 0, coarse, put);
    return h;
}

// The difference, stored modulo 65536 like the 16-bit arithmetic it stands for.
inline int16_t wrap16(int v) {
    return int16_t(uint16_t(unsigned(v)));
}

}  // namespace

int lv_short_downsample(int w, int h, int wl, int hl, int spp, int wrap, size_t inOffset,
                        size_t outOffset, int16_t* base) {
    if (!base) return 1;
    return reduce<ShortRounding>(w, h, wl, hl, spp, wrap, base + inOffset, base + outOffset);
}

int lv_uchar_downsample(int w, int h, int wl, int hl, int spp, int wrap, size_t inOffset,
                        size_t outOffset, uint8_t* base) {
    if (!base) return 1;
    return reduce<UcharRounding>(w, h, wl, hl, spp, wrap, base + inOffset, base + outOffset);
}

int lv_short_upsample(int w, int h, int wl, int hl, int spp, int wrap, const int16_t* coarse,
                      int16_t* fine) {
    return expand(w, h, wl, hl, spp, wrap, coarse, fine,
                  [fine](size_t i, int v) { fine[i] = int16_t(std::min(v, 32767)); });
}

int lv_uchar_upsample(int w, int h, int wl, int hl, int spp, int wrap, const uint8_t* coarse,
                      uint8_t* fine) {
    return expand(w, h, wl, hl, spp, wrap, coarse, fine,
                  [fine](size_t i, int v) { fine[i] = uint8_t(v); });
}

int lv_short_diff(int w, int h, int wl, int hl, int spp, int wrap, const int16_t* coarse,
                  int16_t* fine) {
    return expand(w, h, wl, hl, spp, wrap, coarse, fine,
                  [fine](size_t i, int v) { fine[i] = wrap16(fine[i] - std::min(v, 32767)); });
}

int lv_uchar_diff(int w, int h, int wl, int hl, int spp, int wrap, const uint8_t* coarse,
                  int16_t* fine) {
    return expand(w, h, wl, hl, spp, wrap, coarse, fine,
                  [fine](size_t i, int v) { fine[i] = wrap16(fine[i] - v * 128); });
}

int64_t pyram_len2(int width, int height) {
    if (width < 1 || height < 1) return 0;
    const float area = float(int64_t(width) * int64_t(height));
    const int64_t nominal = int64_t(area * 1.5f + 0.5f);
    // 1.5 x w x h bounds the pyramids of ordinary images, not of narrow ones
    // (3 x 1000 halved down to 1 x 1 takes 4501): take the deepest one's length.
    int64_t deepest = 0;
    int64_t w = width, h = height;
    for (;;) {
        deepest += w * h;
        if (w == 1 && h == 1) break;
        w = w / 2 + w % 2;
        h = h / 2 + h % 2;
    }
    return std::max(nominal, deepest);
}

int64_t pyram_len(int width, int height) {
    if (width < 1 || height < 1) return 0;
    const float log2Min = float(std::log(double(std::min(width, height))) * 1.4426950408889634);
    const int n = int(log2Min) - 1;
    int64_t w = width, h = height;
    int64_t count = w * h;
    for (int i = 0; i < n; ++i) {
        w = w / 2 + w % 2;
        h = h / 2 + h % 2;
        count += w * h;
    }
    return count;
}
