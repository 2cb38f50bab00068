// Helpers shared inside lv_reglib: point mapping, the law-of-cosines angle, integral-image
// box sums, the Hessian response rows of the detector, and the fitters' guarded conversions
// and ranking.
#pragma once

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <numeric>
#include <vector>

namespace reglib {

/// Maps (x, y) through the float PerspectiveTransform T: numerators in float, denominator and
/// quotient in double, results stored as float.
inline void map_point_f(const float* T, float x, float y, float* ox, float* oy) {
    const float nx = T[0] * x + T[1] * y + T[2];
    const float ny = T[3] * x + T[4] * y + T[5];
    const double den =
        static_cast<double>(T[6]) / 100000.0 * x + static_cast<double>(T[7]) / 100000.0 * y + 1.0;
    *ox = static_cast<float>(nx / den);
    *oy = static_cast<float>(ny / den);
}

/// Maps (x, y) through T given as 8 doubles, all in double.
inline void map_point_d(const double* T, double x, double y, double* ox, double* oy) {
    const double den = T[6] / 100000.0 * x + T[7] / 100000.0 * y + 1.0;
    *ox = (T[0] * x + T[1] * y + T[2]) / den;
    *oy = (T[3] * x + T[4] * y + T[5]) / den;
}

/// The angle at V between N and R by the law of cosines: side lengths in float, acos in
/// double, times `degreesPerRadian`. The cosine is clamped to [-1, 1] so that a rounding to
/// 1 + 1e-7 gives 0 degrees rather than NaN; a zero-length side still gives NaN.
inline float cosine_law_angle(float vx, float vy, float nx, float ny, float rx, float ry,
                              double degreesPerRadian) {
    const float vn2 = (nx - vx) * (nx - vx) + (ny - vy) * (ny - vy);
    const float vr2 = (rx - vx) * (rx - vx) + (ry - vy) * (ry - vy);
    const float nr2 = (rx - nx) * (rx - nx) + (ry - ny) * (ry - ny);
    const float c = (vn2 + vr2 - nr2) / (2.0f * std::sqrt(vn2) * std::sqrt(vr2));
    // std::clamp would pass NaN through unchanged, which is what we want for a degenerate side.
    const double cc = c > 1.0f ? 1.0 : (c < -1.0f ? -1.0 : static_cast<double>(c));
    return static_cast<float>(std::acos(cc) * degreesPerRadian);
}

// ---------------------------------------------------------------------------
// Integral image. Stored as int32 but summed and differenced modulo 2^32: a box sum is exact
// whatever the running total (a bright 3000 x 3000 tile passes 2^31), and no signed overflow
// can occur.
// ---------------------------------------------------------------------------

/// ii(x, y) = sum of grey over x' <= x, y' <= y, for a w x h tile (w, h >= 1).
void build_integral_image(const uint8_t* grey, int w, int h, int32_t* ii);

/// Sum of the inclusive box x0..x1, y0..y1; needs x0 >= 1 and y0 >= 1.
inline int32_t box_sum(const int32_t* ii, size_t stride, int x0, int y0, int x1, int y1) {
    const uint32_t* u = reinterpret_cast<const uint32_t*>(ii);
    const size_t top = static_cast<size_t>(y0 - 1) * stride;
    const size_t bot = static_cast<size_t>(y1) * stride;
    const uint32_t s = u[bot + x1] - u[bot + x0 - 1] - u[top + x1] + u[top + x0 - 1];
    return static_cast<int32_t>(s);
}

/// Filter sizes of the three response layers (3 l for l = 3, 5, 7) and their normalisation.
inline constexpr double kResponseScale15 = 0.1295336787564767;    // 1 / 7.72
inline constexpr double kResponseScale21 = 0.033738191632928474;  // 1 / 29.64

/// Hessian responses Dxx Dyy - 0.81 Dxy^2 of row y at filter sizes 9, 15 and 21 for columns
/// xBegin <= x < xEnd, written to r9[x], r15[x], r21[x]. Needs 11 rows and columns of tile
/// before and 10 after every computed pixel (xBegin >= 11, y >= 11, xEnd <= w - 10,
/// y <= h - 11).
void hessian_response_row(const int32_t* ii, int w, int y, int xBegin, int xEnd, float* r9,
                          float* r15, float* r21);

// ---------------------------------------------------------------------------
// Fitters
// ---------------------------------------------------------------------------

/// Truncation toward zero with the value clamped in floating point first: NaN and values at or
/// above 2^31 give INT_MAX, values at or below -2^31 give INT_MIN (a plain cast of those is
/// undefined behaviour).
inline int32_t clamp_trunc(double v) {
    if (!(v < 2147483647.0)) return INT32_MAX;  // NaN too
    if (v <= -2147483648.0) return INT32_MIN;
    return static_cast<int32_t>(v);
}

/// True when the first n values are all finite.
inline bool all_finite(const float* T, int n) {
    for (int i = 0; i < n; ++i)
        if (!std::isfinite(T[i])) return false;
    return true;
}

/// The positions of a fit's ranked list: positions 0..nSel-2 by repeated minimum selection of
/// key(i) over the n pairs (the earlier pair on equal keys), position nSel-1 the first pair.
/// Minimum selection with ties to the earlier pair is a partial sort by (key, index).
template <typename Key>
std::vector<int32_t> rank_pairs(int n, int nSel, Key key) {
    std::vector<int32_t> ranked(static_cast<size_t>(nSel > 0 ? nSel : 0), 0);
    if (nSel < 2) return ranked;
    std::vector<int32_t> idx(static_cast<size_t>(n));
    std::iota(idx.begin(), idx.end(), 0);
    const auto less = [&](int32_t a, int32_t b) {
        const auto ka = key(a), kb = key(b);
        return ka < kb || (!(kb < ka) && a < b);
    };
    std::partial_sort(idx.begin(), idx.begin() + (nSel - 1), idx.end(), less);
    std::copy(idx.begin(), idx.begin() + (nSel - 1), ranked.begin());
    return ranked;
}

/// The interior angles (degrees, factor 57.2958) of the frame (0, 0)-(w, h) mapped by the float
/// transform T, at its top-left, top-right, bottom-right and bottom-left corners, each by the
/// law of cosines between the two neighbouring mapped corners.
inline void mapped_frame_angles(const float* T, int w, int h, float* ang) {
    const float fw = static_cast<float>(w), fh = static_cast<float>(h);
    float x[4], y[4];  // TL, TR, BL, BR
    map_point_f(T, 0.0f, 0.0f, &x[0], &y[0]);
    map_point_f(T, fw, 0.0f, &x[1], &y[1]);
    map_point_f(T, 0.0f, fh, &x[2], &y[2]);
    map_point_f(T, fw, fh, &x[3], &y[3]);
    constexpr double k = 57.2958;
    ang[0] = cosine_law_angle(x[0], y[0], x[1], y[1], x[2], y[2], k);
    ang[1] = cosine_law_angle(x[1], y[1], x[0], y[0], x[3], y[3], k);
    ang[2] = cosine_law_angle(x[3], y[3], x[1], y[1], x[2], y[2], k);
    ang[3] = cosine_law_angle(x[2], y[2], x[0], y[0], x[3], y[3], k);
}

}  // namespace reglib
