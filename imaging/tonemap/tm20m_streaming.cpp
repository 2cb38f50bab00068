// The operator L of the Poisson solver applied in place, for a level whose vectors live in
// files: the original of the row above and of the current row are kept in a three-row copy,
// the row below is still unchanged in the grid. Each pixel forms the same single-precision
// sum as tm20m (left, right, up, down in that order, then minus the count times the centre),
// so the values are tm20m's.
#include <cstring>

#include "imaging/tonemap/enhancer.h"

long tm20m_streaming(int w, int h, int wrap, float* grid) {
    if (w < 1 || h < 1) return 0;
    const size_t W = size_t(w);
    WorkBuffer<float> rows = alloc_work<float>(3 * W);
    if (!rows) return kErrNoMemory;
    float* up = rows.get();
    float* cur = rows.get() + W;
    float* spare = rows.get() + 2 * W;
    const bool wr = wrap != 0;
    for (int y = 0; y < h; ++y) {
        float* g = grid + size_t(y) * W;
        std::memcpy(cur, g, W * sizeof(float));
        const float* down = y < h - 1 ? g + W : nullptr;
        for (int x = 0; x < w; ++x) {
            float s = 0.0f;
            int k = 0;
            if (x > 0) {
                s += cur[x - 1];
                ++k;
            } else if (wr) {
                s += cur[w - 1];
                ++k;
            }
            if (x < w - 1) {
                s += cur[x + 1];
                ++k;
            } else if (wr) {
                s += cur[0];
                ++k;
            }
            if (y > 0) {
                s += up[x];
                ++k;
            } else if (wr) {
                s += cur[w / 2];
                ++k;
            }
            if (down) {
                s += down[x];
                ++k;
            }
            g[x] = s - float(k) * cur[x];
        }
        std::swap(up, cur);
        std::swap(cur, spare);
    }
    return h;
}
