// The expand step of the fusion pyramids: the 5-tap binomial (1 4 6 4 1) / 16 in two
// dimensions, evaluated at a fine pixel from the coarse pixel Q at (x >> 1, y >> 1) and its
// neighbours. The even/even case carries the blend's long-standing coefficients 0.5626 and
// 0.0156 (not 0.5625 and 0.015625), so a constant level of v expands to v or v - 1 there.
//
//     x even, y even: (UL + UR + DL + DR) 0.0156 + ((L + R + U + D) 0.09375 + Q 0.5626)
//     x odd,  y odd:  (Q + R + D + DR) >> 2
//     x even, y odd:  (L + R + DL + DR) 0.0625 + (Q + D) 0.375
//     x odd,  y even: (U + UR + D + DR) 0.0625 + (Q + R) 0.375
//
// Neighbours outside the level repeat the border; with wrap, columns wrap around.
#include <algorithm>

#include "imaging/fusion/fusion_internal.h"

namespace lv_fusion_internal {

namespace {

// Coarse columns done at once by the straight loops below: their even and odd results go to
// two small arrays that vectorise, then are interleaved into the row.
constexpr int kChunk = 64;

template <int N>
[[gnu::always_inline]] inline void expand_row(const uint16_t* coarse, int cw, int ch, bool wrap,
                                              int y, int fw, int32_t* J) {
    const int cy = y >> 1;
    const uint16_t* rq = coarse + size_t(cy) * size_t(cw) * N;
    const uint16_t* ru = coarse + size_t(std::max(cy - 1, 0)) * size_t(cw) * N;
    const uint16_t* rd = coarse + size_t(std::min(cy + 1, ch - 1)) * size_t(cw) * N;
    const bool yOdd = (y & 1) != 0;
    // One coarse column with explicit neighbour columns (the borders).
    auto column = [&](int cx, int l, int r) {
        const int x = 2 * cx;
        const int q = cx * N, lo = l * N, ro = r * N;
        int32_t* je = J + size_t(x) * N;
        int32_t* jo = je + N;
        const bool hasOdd = x + 1 < fw;
        for (int s = 0; s < N; ++s) {
            const int Q = rq[q + s], L = rq[lo + s], R = rq[ro + s];
            const int D = rd[q + s], DL = rd[lo + s], DR = rd[ro + s];
            if (yOdd) {
                je[s] = int32_t(double(L + R + DL + DR) * 0.0625 + double(Q + D) * 0.375);
                if (hasOdd) jo[s] = (Q + R + D + DR) >> 2;
            } else {
                const int U = ru[q + s], UL = ru[lo + s], UR = ru[ro + s];
                je[s] = int32_t(double(UL + UR + DL + DR) * 0.0156 +
                                (double(L + R + U + D) * 0.09375 + double(Q) * 0.5626));
                if (hasOdd)
                    jo[s] = int32_t(double(U + UR + D + DR) * 0.0625 + double(Q + R) * 0.375);
            }
        }
    };
    const int last = cw - 1;
    column(0, wrap ? last : 0, std::min(1, last));
    // Inner columns 1 .. last - 1: both neighbours inside, odd fine pixel always present.
    int32_t E[kChunk * N], O[kChunk * N];
    for (int c0 = 1; c0 < last; c0 += kChunk) {
        const int c1 = std::min(last, c0 + kChunk);
        const int k0 = c0 * N, k1 = c1 * N;
        if (yOdd) {
            for (int k = k0; k < k1; ++k) {
                const int Q = rq[k], L = rq[k - N], R = rq[k + N];
                const int D = rd[k], DL = rd[k - N], DR = rd[k + N];
                E[k - k0] = int32_t(double(L + R + DL + DR) * 0.0625 + double(Q + D) * 0.375);
                O[k - k0] = (Q + R + D + DR) >> 2;
            }
        } else {
            for (int k = k0; k < k1; ++k) {
                const int Q = rq[k], L = rq[k - N], R = rq[k + N];
                const int D = rd[k], DL = rd[k - N], DR = rd[k + N];
                const int U = ru[k], UL = ru[k - N], UR = ru[k + N];
                E[k - k0] = int32_t(double(UL + UR + DL + DR) * 0.0156 +
                                    (double(L + R + U + D) * 0.09375 + double(Q) * 0.5626));
                O[k - k0] = int32_t(double(U + UR + D + DR) * 0.0625 + double(Q + R) * 0.375);
            }
        }
        for (int cx = c0; cx < c1; ++cx)
            for (int s = 0; s < N; ++s) {
                J[size_t(2 * cx) * N + size_t(s)] = E[(cx - c0) * N + s];
                J[size_t(2 * cx + 1) * N + size_t(s)] = O[(cx - c0) * N + s];
            }
    }
    if (last > 0) column(last, last - 1, wrap ? 0 : last);
}

}  // namespace

// The AVX2 clone runs the inner loops four doubles at a time (same operations in the same
// order, no contraction): see BM_fusion_expand_24MP_rgb.
[[gnu::target_clones("avx2", "default")]] void fusion_expand_row(const uint16_t* coarse, int cw,
                                                                 int ch, int n, int wrap, int y,
                                                                 int fw, int32_t* J) {
    if (n == 1)
        expand_row<1>(coarse, cw, ch, wrap != 0, y, fw, J);
    else
        expand_row<3>(coarse, cw, ch, wrap != 0, y, fw, J);
}

}  // namespace lv_fusion_internal
