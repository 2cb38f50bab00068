// Helpers shared inside lv_reglib: point mapping, the law-of-cosines angle, integral-image
// box sums and the Hessian response rows of the detector.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>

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

}  // namespace reglib
