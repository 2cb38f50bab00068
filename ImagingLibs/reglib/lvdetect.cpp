// Blob detector on an integral image: approximate Hessian determinants from box filters of
// sizes 9, 15 and 21 (Bay et al., "SURF", with one octave), strict 3x3x3 extrema of the
// size-15 layer, sub-pixel refinement by a quadratic fit (Brown and Lowe) through gauss_elim.
// The acceptance window of the refined offset adapts to how the count found so far compares
// with the share of the tile scanned, so the fixed feature capacity spreads over the tile.
// The three layers are kept as a ring of three rows: the 3x3x3 test only ever needs the rows
// above and below, and a whole-tile layer would cost fresh pages on every call.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <new>
#include <vector>

#include "ImagingLibs/reglib/reglib.h"
#include "ImagingLibs/reglib/reglib_internal.h"

namespace reglib {

void build_integral_image(const uint8_t* grey, int w, int h, int32_t* ii) {
    // Modulo 2^32: differences of these sums are exact whatever the running total.
    uint32_t* u = reinterpret_cast<uint32_t*>(ii);
    const size_t W = static_cast<size_t>(w);
    uint32_t run = 0;
    for (size_t x = 0; x < W; ++x) {
        run += grey[x];
        u[x] = run;
    }
    for (size_t y = 1; y < static_cast<size_t>(h); ++y) {
        const uint8_t* g = grey + y * W;
        const uint32_t* above = u + (y - 1) * W;
        uint32_t* row = u + y * W;
        run = 0;
        for (size_t x = 0; x < W; ++x) {
            run += g[x];
            row[x] = run + above[x];
        }
    }
}

namespace {

// Row pointers and column offsets of the boxes of one filter size s = 3 L.
//   Dxx: +1 -2 +1 boxes side by side, each L wide and 2L-1 high: whole (3L wide) - 3 x middle.
//   Dyy: the same turned a quarter.  Dxy: four L x L boxes around the centre, which's row and
//   column are left out; +1 top-left and bottom-right, -1 the others.
template <int L>
struct BoxRows {
    static constexpr int kHalf = (3 * L - 1) / 2;  // half extent of the long side
    static constexpr int kMid = (L - 1) / 2;       // half extent of the middle box
    const uint32_t* xxTop;                         // row above the Dxx boxes
    const uint32_t* xxBot;                         // last row of the Dxx boxes
    const uint32_t* yyTop;                         // row above the whole Dyy extent
    const uint32_t* yyBot;
    const uint32_t* ymTop;  // row above the middle Dyy box
    const uint32_t* ymBot;
    const uint32_t* r0;  // rows y-L-1, y-1, y, y+L of the Dxy boxes
    const uint32_t* r1;
    const uint32_t* r2;
    const uint32_t* r3;

    BoxRows(const uint32_t* u, size_t w, int y)
        : xxTop(u + static_cast<size_t>(y - L) * w),
          xxBot(u + static_cast<size_t>(y + L - 1) * w),
          yyTop(u + static_cast<size_t>(y - kHalf - 1) * w),
          yyBot(u + static_cast<size_t>(y + kHalf) * w),
          ymTop(u + static_cast<size_t>(y - kMid - 1) * w),
          ymBot(u + static_cast<size_t>(y + kMid) * w),
          r0(u + static_cast<size_t>(y - L - 1) * w),
          r1(u + static_cast<size_t>(y - 1) * w),
          r2(u + static_cast<size_t>(y) * w),
          r3(u + static_cast<size_t>(y + L) * w) {}

    // Box sum from corners: rows a (above) and b (last), columns c0 - 1 and c1.
    static inline int32_t box(const uint32_t* a, const uint32_t* b, int cBefore, int cLast) {
        return static_cast<int32_t>(b[cLast] - b[cBefore] - a[cLast] + a[cBefore]);
    }

    inline double response(int x) const {
        const int32_t whole = box(xxTop, xxBot, x - kHalf - 1, x + kHalf);
        const int32_t mid = box(xxTop, xxBot, x - kMid - 1, x + kMid);
        const int32_t dxx = whole - 3 * mid;
        const int32_t wholeY = box(yyTop, yyBot, x - L, x + L - 1);
        const int32_t midY = box(ymTop, ymBot, x - L, x + L - 1);
        const int32_t dyy = wholeY - 3 * midY;
        const int32_t tl = box(r0, r1, x - L - 1, x - 1);
        const int32_t tr = box(r0, r1, x, x + L);
        const int32_t bl = box(r2, r3, x - L - 1, x - 1);
        const int32_t br = box(r2, r3, x, x + L);
        const double dxy = static_cast<double>(tl + br - tr - bl);
        // |Dxx|, |Dyy| < 2^17 at size 21, so their product (up to 2^34) is exact in double:
        // the same value as the 64-bit integer product, and it vectorises.
        return static_cast<double>(dxx) * static_cast<double>(dyy) - 0.81 * dxy * dxy;
    }
};

}  // namespace

// The AVX2 clone doubles the width of the double arithmetic: 15.5 -> 7.5 ms for the responses
// of a 1064 x 1064 window, whole lvdetect 27 -> 17 ms (bench/lvdetect_bench.cpp, Xeon with
// AVX-512, one core). Neither clone contracts to FMA, so both give the same bits.
[[gnu::target_clones("avx2", "default")]] void hessian_response_row(const int32_t* ii, int w, int y,
                                                                    int xBegin, int xEnd, float* r9,
                                                                    float* r15, float* r21) {
    const uint32_t* u = reinterpret_cast<const uint32_t*>(ii);
    const size_t W = static_cast<size_t>(w);
    const BoxRows<3> b9(u, W, y);
    const BoxRows<5> b15(u, W, y);
    const BoxRows<7> b21(u, W, y);
    for (int x = xBegin; x < xEnd; ++x) {
        r9[x] = static_cast<float>(b9.response(x));
        r15[x] = static_cast<float>(b15.response(x) * kResponseScale15);
        r21[x] = static_cast<float>(b21.response(x) * kResponseScale21);
    }
}

}  // namespace reglib

namespace {

constexpr float kMinResponse = 10000.0f;

// The three layers' rows y-1, y, y+1 around a candidate row.
struct Neighbourhood {
    const float* l9[3];
    const float* l15[3];
    const float* l21[3];
};

// Marks the candidates of one row that are strict extrema of their 26 neighbours with
// |v| >= 10000. Branch-free over the row (most textured pixels pass the magnitude test, so a
// per-pixel early exit mispredicts); v > max(all 26) is the same test as v > each of them.
inline float max2(float a, float b) {
    return a > b ? a : b;
}
inline float min2(float a, float b) {
    return a < b ? a : b;
}
inline float max3(const float* r, int x) {
    return max2(max2(r[x - 1], r[x]), r[x + 1]);
}
inline float min3(const float* r, int x) {
    return min2(min2(r[x - 1], r[x]), r[x + 1]);
}

[[gnu::target_clones("avx2", "default")]] void extremum_mask_row(const Neighbourhood& nb,
                                                                 int xBegin, int xEnd,
                                                                 int32_t* mask) {
    const float* a9 = nb.l9[0];
    const float* b9 = nb.l9[1];
    const float* c9 = nb.l9[2];
    const float* a15 = nb.l15[0];
    const float* b15 = nb.l15[1];
    const float* c15 = nb.l15[2];
    const float* a21 = nb.l21[0];
    const float* b21 = nb.l21[1];
    const float* c21 = nb.l21[2];
    for (int x = xBegin; x < xEnd; ++x) {
        const float hi =
            max2(max2(max2(max3(a9, x), max3(b9, x)), max2(max3(c9, x), max3(a21, x))),
                 max2(max2(max3(b21, x), max3(c21, x)),
                      max2(max2(max3(a15, x), max3(c15, x)), max2(b15[x - 1], b15[x + 1]))));
        const float lo =
            min2(min2(min2(min3(a9, x), min3(b9, x)), min2(min3(c9, x), min3(a21, x))),
                 min2(min2(min3(b21, x), min3(c21, x)),
                      min2(min2(min3(a15, x), min3(c15, x)), min2(b15[x - 1], b15[x + 1]))));
        const float v = b15[x];
        mask[x] = ((v >= kMinResponse) & (v > hi)) | ((v <= -kMinResponse) & (v < lo));
    }
}

// Quadratic fit on the 3x3x3 neighbourhood, axes (x, y, scale); the size-21 layer is the
// positive scale direction. Returns gauss_elim's result; d receives the offset.
int refine(const Neighbourhood& nb, int x, double* d) {
    const double v = nb.l15[1][x];
    const double xp = nb.l15[1][x + 1], xm = nb.l15[1][x - 1];
    const double yp = nb.l15[2][x], ym = nb.l15[0][x];
    const double sp = nb.l21[1][x], sm = nb.l9[1][x];
    double g[3] = {-(xp - xm) * 0.5, -(yp - ym) * 0.5, -(sp - sm) * 0.5};
    const double hxx = xp + xm - 2.0 * v;
    const double hyy = yp + ym - 2.0 * v;
    const double hss = sp + sm - 2.0 * v;
    const double hxy =
        (nb.l15[2][x + 1] - nb.l15[2][x - 1] - nb.l15[0][x + 1] + nb.l15[0][x - 1]) * 0.25;
    const double hxs =
        (nb.l21[1][x + 1] - nb.l21[1][x - 1] - nb.l9[1][x + 1] + nb.l9[1][x - 1]) * 0.25;
    const double hys = (nb.l21[2][x] - nb.l21[0][x] - nb.l9[2][x] + nb.l9[0][x]) * 0.25;
    double H[9] = {hxx, hxy, hxs, hxy, hyy, hys, hxs, hys, hss};
    return gauss_elim(3, H, g, d);
}

// 100 p + trunc(100 d), then back to whole pixels with rounding (p + d is always positive
// here: p >= 21 and |d| <= 0.8).
int round_position(int p, double d) {
    const int t = 100 * p + static_cast<int>(100.0 * d);
    return (t + 50) / 100;
}

}  // namespace

int lvdetect(int octaves, int w, int h, int maxIndex, int colOffset, int rowOffset,
             const uint8_t* grey, const void* /*unused*/, int* x, int* y, int* scaleCode,
             float* descriptors) {
    if (w < 43 || h < 43 || maxIndex < 0) return 0;
    // Not zero-filled: every entry is written before it is read.
    std::unique_ptr<int32_t[]> ii(new (std::nothrow)
                                      int32_t[static_cast<size_t>(w) * static_cast<size_t>(h)]);
    if (!ii) return kErrNoMemory;
    return reglib::lvdetect_in(ii.get(), octaves, w, h, maxIndex, colOffset, rowOffset, grey, x, y,
                               scaleCode, descriptors);
}

int reglib::lvdetect_in(int32_t* integralImage, int octaves, int w, int h, int maxIndex,
                        int colOffset, int rowOffset, const uint8_t* grey, int* x, int* y,
                        int* scaleCode, float* descriptors) {
    // The filters reach 10 pixels and the descriptor 17 beyond a candidate; candidates start
    // at 21, so smaller tiles have no interior.
    if (w < 43 || h < 43 || maxIndex < 0) return 0;
    if (octaves < 1) octaves = 1;
    const int colStart = (colOffset > 0 ? colOffset : 0) + 20;
    const int rowStart = (rowOffset > 0 ? rowOffset : 0) + 20;

    try {
        const size_t W = static_cast<size_t>(w);
        int32_t* const ii = integralImage;
        std::vector<float> ring(9 * W);
        std::vector<int32_t> mask(W);
        reglib::build_integral_image(grey, w, h, ii);

        // Expected candidate positions over the octaves, as the adaptive windows see them.
        float expected = 0.0f;
        for (int o = 0; o < octaves; ++o)
            expected += static_cast<float>((w >> o) - 42) * static_cast<float>((h >> o) - 42);

        auto layer_row = [&](int layer, int row) {
            return ring.data() + (layer * 3 + row % 3) * W;
        };
        auto compute_row = [&](int row) {
            float* r9 = layer_row(0, row);
            float* r15 = layer_row(1, row);
            float* r21 = layer_row(2, row);
            std::fill(r9, r9 + W, 0.0f);
            std::fill(r15, r15 + W, 0.0f);
            std::fill(r21, r21 + W, 0.0f);
            if (row >= rowStart && row < h - 20 && colStart < w - 20)
                reglib::hessian_response_row(ii, w, row, colStart, w - 20, r9, r15, r21);
        };

        float R = 0.6f;  // limit of the refined x and y offsets
        float S = 0.5f;  // limit of the refined scale offset
        int found = 0;
        bool full = false;
        const int perRow = w - 42;

        compute_row(20);
        compute_row(21);
        for (int cy = 21; cy <= h - 22 && !full; ++cy) {
            compute_row(cy + 1);
            Neighbourhood nb;
            for (int r = 0; r < 3; ++r) {
                nb.l9[r] = layer_row(0, cy - 1 + r);
                nb.l15[r] = layer_row(1, cy - 1 + r);
                nb.l21[r] = layer_row(2, cy - 1 + r);
            }
            extremum_mask_row(nb, 21, w - 21, mask.data());
            const int64_t rowBase = static_cast<int64_t>(cy - 21) * perRow - 20;
            for (int cx = 21; cx <= w - 22; ++cx) {
                const int64_t n = rowBase + cx;
                if (n % 50 == 0) {
                    const float share =
                        maxIndex > 0 ? static_cast<float>(found) / static_cast<float>(maxIndex)
                                     : 0.0f;
                    const float scanned = static_cast<float>(n) / expected;
                    if (share > scanned) {
                        R = R - 0.001f < 0.2f ? 0.2f : R - 0.001f;
                        S = S - 0.001f < 0.2f ? 0.2f : S - 0.001f;
                    } else if (share < scanned) {
                        R = R + 0.1f > 0.8f ? 0.8f : R + 0.1f;
                        S = S + 0.1f > 0.7f ? 0.7f : S + 0.1f;
                    }
                }
                if (!mask[cx]) continue;

                double d[3];
                if (refine(nb, cx, d) <= 0) {
                    std::fprintf(stderr, "%d  %d rejete - resolution impossible\n", cy, cx);
                    continue;
                }
                // Pass conditions: a non-finite offset (the last pivot is not tested) fails.
                if (!(std::fabs(d[0]) <= R && std::fabs(d[1]) <= R && std::fabs(d[2]) <= S))
                    continue;
                x[found] = round_position(cx, d[0]);
                y[found] = round_position(cy, d[1]);
                scaleCode[found] = static_cast<int>(100.0 * d[2]);
                if (found == maxIndex) {
                    ++found;
                    full = true;
                    break;
                }
                ++found;
            }
        }
        ring = std::vector<float>();
        return lvdescriptor(found, w, x, y, scaleCode, ii, descriptors);
    } catch (const std::bad_alloc&) {
        return kErrNoMemory;
    }
}
