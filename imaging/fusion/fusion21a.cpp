// The reduce step of the fusion pyramids: each output sample is a 3 x 3 binomial mean around
// its centre (2X, 2Y) of the input level,
//
//     1 2 1
//     2 4 2   / 16   inside: (c >> 2) + (Sn >> 3) + (Sd >> 4), shifts only
//     1 2 1
//
// with c the centre, Sn the sum of the 4-neighbours and Sd of the diagonals. On an edge (one
// side missing) the weights become 0.333 c + 0.1667 Sn + Sd / 12 in double precision (the
// truncated coefficients lose a little, as the blend has always done); in a corner
// (c >> 1) + (Sn >> 2). With wrap the left and right edges of a panorama are neighbours. Weights
// run to 65535, so these are not lv_core's 15-bit reduce steps.
#include <cmath>

#include "imaging/fusion/fusion_internal.h"

namespace lv_fusion_internal {

PyramidLevels pyramid_levels(int w, int h, int steps) {
    PyramidLevels p;
    steps = std::clamp(steps, 0, PyramidLevels::kMax - 1);
    p.count = steps + 1;
    p.w[0] = w;
    p.h[0] = h;
    p.offset[0] = 0;
    for (int l = 1; l <= steps; ++l) {
        p.w[size_t(l)] = (p.w[size_t(l - 1)] + 1) / 2;
        p.h[size_t(l)] = (p.h[size_t(l - 1)] + 1) / 2;
        p.offset[size_t(l)] =
            p.offset[size_t(l - 1)] + int64_t(p.w[size_t(l - 1)]) * p.h[size_t(l - 1)];
    }
    return p;
}

int fusion_levels(int w, int h) {
    const int shorter = std::min(w, h);
    if (shorter < 1) return 0;
    const float L = float(std::log(double(float(shorter))) * 1.4426950408889634);
    return int(L) - 1;
}

namespace {

// The general rule for one output pixel, used on the borders.
template <int N>
void reduce_pixel(const uint16_t* in, int inW, int inH, int X, int Y, bool wrap, uint16_t* o) {
    const int cx = 2 * X, cy = 2 * Y;
    int lx = cx - 1, rx = cx + 1;
    bool hasL = lx >= 0, hasR = rx < inW;
    if (wrap) {
        if (!hasL) lx = inW - 1;
        if (!hasR) rx = 0;
        hasL = hasR = true;
    }
    const bool hasU = cy >= 1, hasD = cy + 1 < inH;
    const int missing = !hasL + !hasR + !hasU + !hasD;
    const uint16_t* rc = in + size_t(cy) * size_t(inW) * N;
    const uint16_t* ru = hasU ? rc - size_t(inW) * N : nullptr;
    const uint16_t* rd = hasD ? rc + size_t(inW) * N : nullptr;
    for (int s = 0; s < N; ++s) {
        const unsigned c = rc[cx * N + s];
        unsigned Sn = 0, Sd = 0;
        if (hasL) Sn += rc[lx * N + s];
        if (hasR) Sn += rc[rx * N + s];
        if (hasU) Sn += ru[cx * N + s];
        if (hasD) Sn += rd[cx * N + s];
        if (hasU && hasL) Sd += ru[lx * N + s];
        if (hasU && hasR) Sd += ru[rx * N + s];
        if (hasD && hasL) Sd += rd[lx * N + s];
        if (hasD && hasR) Sd += rd[rx * N + s];
        unsigned v;
        if (missing == 0)
            v = (c >> 2) + (Sn >> 3) + (Sd >> 4);
        else if (missing == 1)
            v = unsigned(
                int(double(Sd) * 0.08333333333333333 + (double(Sn) * 0.1667 + double(c) * 0.333)));
        else
            v = (c >> 1) + (Sn >> 2);
        o[s] = uint16_t(v);
    }
}

template <int N>
int reduce_rows(const uint16_t* in, int inW, int inH, uint16_t* out, int outW, int y0, int rows,
                bool wrap) {
    // Columns whose 3 x 3 neighbourhood lies inside the level: 1 <= X and 2X + 1 < inW.
    const int xIn0 = 1, xIn1 = std::min(outW, (inW - 2) / 2 + 1);
    for (int Y = y0; Y < y0 + rows; ++Y) {
        uint16_t* o = out + size_t(Y) * size_t(outW) * N;
        const int cy = 2 * Y;
        const bool innerRow = cy >= 1 && cy + 1 < inH;
        if (!innerRow) {
            for (int X = 0; X < outW; ++X)
                reduce_pixel<N>(in, inW, inH, X, Y, wrap, o + X * N);
            continue;
        }
        const uint16_t* r0 = in + size_t(cy - 1) * size_t(inW) * N;
        const uint16_t* r1 = r0 + size_t(inW) * N;
        const uint16_t* r2 = r1 + size_t(inW) * N;
        reduce_pixel<N>(in, inW, inH, 0, Y, wrap, o);
        for (int X = xIn0; X < xIn1; ++X) {
            const int c = 2 * X * N;
            for (int s = 0; s < N; ++s) {
                const unsigned Sn = unsigned(r1[c - N + s]) + r1[c + N + s] + r0[c + s] + r2[c + s];
                const unsigned Sd =
                    unsigned(r0[c - N + s]) + r0[c + N + s] + r2[c - N + s] + r2[c + N + s];
                o[X * N + s] = uint16_t((unsigned(r1[c + s]) >> 2) + (Sn >> 3) + (Sd >> 4));
            }
        }
        for (int X = std::max(xIn1, 1); X < outW; ++X)
            reduce_pixel<N>(in, inW, inH, X, Y, wrap, o + X * N);
    }
    return rows;
}

}  // namespace

int fusion21a(int nThreads, int inW, int inH, int outW, int outH, int n, int bits, int wrap,
              int64_t inOffset, int64_t outOffset, uint16_t* buffer) {
    if (bits != 16) return -16;
    if (n != 1 && n != 3) return -1;
    const uint16_t* in = buffer + inOffset;
    uint16_t* out = buffer + outOffset;
    const bool wr = wrap != 0;
    const int threads = band_threads(nThreads, outH, int64_t(inW) * n * 2);
    const int r = run_bands(threads, outH, [&](const RowBand& b) {
        return n == 1 ? reduce_rows<1>(in, inW, inH, out, outW, b.firstRow, b.rows, wr)
                      : reduce_rows<3>(in, inW, inH, out, outW, b.firstRow, b.rows, wr);
    });
    return r < 0 ? r : outH;
}

}  // namespace lv_fusion_internal
