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
#include "imaging/fusion/fusion_internal.h"

namespace lv_fusion_internal {

namespace {

template <int N>
void expand_row(const uint16_t* coarse, int cw, int ch, bool wrap, int y, int fw, int32_t* J) {
    const int cy = y >> 1;
    const uint16_t* rq = coarse + size_t(cy) * size_t(cw) * N;
    const uint16_t* ru = coarse + size_t(std::max(cy - 1, 0)) * size_t(cw) * N;
    const uint16_t* rd = coarse + size_t(std::min(cy + 1, ch - 1)) * size_t(cw) * N;
    const bool yOdd = (y & 1) != 0;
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
    for (int cx = 1; cx < last; ++cx)
        column(cx, cx - 1, cx + 1);
    if (last > 0) column(last, last - 1, wrap ? 0 : last);
}

}  // namespace

void fusion_expand_row(const uint16_t* coarse, int cw, int ch, int n, int wrap, int y, int fw,
                       int32_t* J) {
    if (n == 1)
        expand_row<1>(coarse, cw, ch, wrap != 0, y, fw, J);
    else
        expand_row<3>(coarse, cw, ch, wrap != 0, y, fw, J);
}

}  // namespace lv_fusion_internal
