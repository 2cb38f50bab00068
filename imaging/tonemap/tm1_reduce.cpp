// One reduction step of the Details Enhancer's log-luminance pyramid. Output (X, Y) is
// centred on input (2X, 2Y):
//
//     1/16 1/8 1/16
//     1/8  1/4 1/8      inside
//     1/16 1/8 1/16
//
// Edge columns without wrap and the first row use the decimal weights 0.33333 / 0.166667 /
// 0.0833333333 (not 1/3, 1/6) on the neighbours that exist; with wrap the first and last
// columns take the other end of the row, and the first row takes its pole pixels P = (0, 0)
// and Q = (W/2, 0) as the upper neighbours. On an odd height the last output row sits on the
// last input row, which has no row below: it mirrors the first row's rule (up for down),
// without the pole pixels. Sums are single precision, weights double.
#include "imaging/tonemap/enhancer.h"

namespace {

inline float inside(float c, float l, float r, float u, float d, float ul, float ur, float dl,
                    float dr) {
    return float(0.25 * c + 0.125 * (l + r + u + d) + 0.0625 * (ul + ur + dl + dr));
}

inline float edge3(float c, float a, float b, float e, float da, float db) {
    return float(0.33333 * c + 0.166667 * (a + b + e) + 0.0833333333 * (da + db));
}

inline float corner(float c, float a, float b) {
    return float(0.5 * c + 0.25 * (a + b));
}

// Output row Y. up/down are the input rows around the centre row, null where none exists.
void reduce_row(int w, bool wrap, const float* up, const float* cur, const float* down, float P,
                float Q, int outW, float* out) {
    const bool oddW = (w & 1) != 0;
    const int lastX = outW - 1;
    if (!up) {  // first row
        out[0] = corner(cur[0], cur[1], down[0]);
        for (int X = 1; X < outW; ++X) {
            const int x = 2 * X;
            if (X == lastX && oddW) {
                out[X] = corner(cur[x], cur[x - 1], down[x]);
            } else if (wrap) {
                out[X] = float(0.25 * cur[x] + 0.125 * (cur[x - 1] + cur[x + 1] + P + down[x]) +
                               0.0625 * (P + Q + down[x - 1] + down[x + 1]));
            } else {
                out[X] = edge3(cur[x], cur[x - 1], cur[x + 1], down[x], down[x - 1], down[x + 1]);
            }
        }
        return;
    }
    if (!down) {  // last row of an odd height: the first row's rule, mirrored
        out[0] = corner(cur[0], cur[1], up[0]);
        for (int X = 1; X < outW; ++X) {
            const int x = 2 * X;
            if (X == lastX && oddW)
                out[X] = corner(cur[x], cur[x - 1], up[x]);
            else
                out[X] = edge3(cur[x], cur[x - 1], cur[x + 1], up[x], up[x - 1], up[x + 1]);
        }
        return;
    }
    const int e = w - 1;
    out[0] = wrap ? inside(cur[0], cur[e], cur[1], up[0], down[0], up[e], up[1], down[e], down[1])
                  : edge3(cur[0], cur[1], up[0], down[0], up[1], down[1]);
    const int endInside = oddW ? lastX : outW;
    for (int X = 1; X < endInside; ++X) {
        const int x = 2 * X;
        out[X] = inside(cur[x], cur[x - 1], cur[x + 1], up[x], down[x], up[x - 1], up[x + 1],
                        down[x - 1], down[x + 1]);
    }
    if (oddW && lastX > 0) {
        const int x = 2 * lastX;
        out[lastX] = wrap ? inside(cur[x], cur[x - 1], cur[0], up[x], down[x], up[x - 1], up[0],
                                   down[x - 1], down[0])
                          : edge3(cur[x], cur[x - 1], up[x], down[x], up[x - 1], down[x - 1]);
    }
}

}  // namespace

void tm1_reduce(int w, int h, bool wrap, const float* in, float* out, int threads) {
    const int outW = (w + 1) / 2, outH = (h + 1) / 2;
    const float P = in[0], Q = in[w / 2];
    row_bands_or_caller(
        enhancer_band_threads(threads, int64_t(w) * h), outH, [&](const RowBand& b) {
            for (int Y = b.firstRow; Y < b.firstRow + b.rows; ++Y) {
                const int y = 2 * Y;
                const float* cur = in + size_t(y) * size_t(w);
                const float* up = y > 0 ? cur - w : nullptr;
                const float* down = y + 1 < h ? cur + w : nullptr;
                reduce_row(w, wrap, up, cur, down, P, Q, outW, out + size_t(Y) * size_t(outW));
            }
            return 1;
        });
}
