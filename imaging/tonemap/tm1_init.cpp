// Enlargement of a grid to the next size of a halving pyramid, for the starting solution of
// the large-image path: the pyramid expansion kernel of lv_upsample (weights 0.5626 /
// 0.09375 / 0.0156, 0.375 / 0.0625, 0.25; the edge row or column standing in outside the
// grid, or with wrap the other end of the row), on one sample a pixel.
#include "imaging/tonemap/enhancer.h"

int tm1_init(int largeW, int largeH, int smallW, int smallH, int wrap, const float* small,
             float* large) {
    if (largeW < 1 || largeH < 1 || !small || !large) return -1;
    if (smallW != (largeW + 1) / 2 || smallH != (largeH + 1) / 2) return -1;
    const int r = lv_upsample(largeW, largeH, smallW, smallH, 1, 323, wrap, small, large);
    return r < 0 ? -1 : largeH;
}
