// lv_upsample: doubling of an interleaved float image with the pyramid expansion
// kernel (nothing in the workflow calls it).
//
// Output (j, i) is built from input P = (j / 2, i / 2) and its eight neighbours,
// with weights by the output's parity:
//   even, even  0.5626 P + 0.09375 (L + R + U + D) + 0.0156 (UL + UR + DL + DR)
//   odd, even   0.375 (P + R) + 0.0625 (U + UR + D + DR)
//   even, odd   0.375 (P + D) + 0.0625 (L + R + DL + DR)
//   odd, odd    0.25 (P + R + D + DR)
// Beyond the top and bottom the centre row stands in; beyond the left and right
// the centre column, or with wrap the column at the other end of the row.
#include <algorithm>

#include "imaging/core/core.h"
#include "imaging/core/core_internal.h"

int lv_upsample(int outW, int outH, int inW, int inH, int spp, int type, int wrap, const float* src,
                float* dst) {
    if (type != 323) return -2;
    if (inW < 1 || inH < 1 || outW < 1 || outH < 1 || spp < 1 || !src || !dst) return -2;
    if (int64_t(outW) > 2 * int64_t(inW) || int64_t(outH) > 2 * int64_t(inH)) return -2;

    const lv_core_internal::Channels ch = lv_core_internal::three_channels(spp);
    const size_t channels[3] = {ch.first, ch.middle, ch.last};
    const size_t inRow = size_t(inW) * size_t(spp);
    const size_t outRow = size_t(outW) * size_t(spp);
    auto column = [&](int x) -> size_t {
        if (x < 0) x = wrap ? inW - 1 : 0;
        if (x >= inW) x = wrap ? 0 : inW - 1;
        return size_t(x) * size_t(spp);
    };
    for (int i = 0; i < outH; ++i) {
        const int py = i / 2;
        const float* rowP = src + size_t(py) * inRow;
        const float* rowU = src + size_t(std::max(py - 1, 0)) * inRow;
        const float* rowD = src + size_t(std::min(py + 1, inH - 1)) * inRow;
        float* out = dst + size_t(i) * outRow;
        for (int j = 0; j < outW; ++j) {
            const int px = j / 2;
            const size_t cP = column(px), cL = column(px - 1), cR = column(px + 1);
            float* o = out + size_t(j) * size_t(spp);
            for (size_t c : channels) {
                const lv_core_internal::ExpandNeighbours n{
                    rowU[cL + c], rowU[cP + c], rowU[cR + c], rowP[cL + c], rowP[cP + c],
                    rowP[cR + c], rowD[cL + c], rowD[cP + c], rowD[cR + c]};
                o[c] = float(lv_core_internal::expand_kernel(j % 2 != 0, i % 2 != 0, n));
            }
        }
    }
    return outH;
}
