// Pair lists for the fitter tests, made in code: reference points on a jittered grid, current
// points under a known transform rounded to whole pixels, and seeded outliers. Deterministic
// (raw mt19937 output, no library distributions).
#pragma once

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "ImagingLibs/reglib/reglib.h"

namespace reglibtest {

struct Pairs {
    std::vector<int32_t> x1, y1, x2, y2;
    std::vector<float> dist;
    int n() const { return static_cast<int>(x1.size()); }
    void add(int32_t a, int32_t b, int32_t c, int32_t d, float e) {
        x1.push_back(a);
        y1.push_back(b);
        x2.push_back(c);
        y2.push_back(d);
        dist.push_back(e);
    }
};

/// (x, y) through the float PerspectiveTransform T, in double.
inline void apply(const float* T, double x, double y, double* ox, double* oy) {
    const double den = T[6] / kPerspectiveScale * x + T[7] / kPerspectiveScale * y + 1.0;
    *ox = (T[0] * x + T[1] * y + T[2]) / den;
    *oy = (T[3] * x + T[4] * y + T[5]) / den;
}

/// n pairs over a w x h photo: reference points on a jittered grid (kept 2 % away from the
/// border), current points T(reference) rounded; every pair whose index is marked by the
/// outlier draw (fraction `outliers`) gets a current point moved 30 to 230 px instead.
/// Distances rise slowly from 0.05 in list order (all below 1, so ranking keeps list order).
inline Pairs make_pairs(const float* T, int w, int h, int n, double outliers, uint32_t seed) {
    std::mt19937 rng(seed);
    const auto unit = [&] { return static_cast<double>(rng() >> 8) / 16777216.0; };
    Pairs p;
    const int cols = static_cast<int>(std::ceil(std::sqrt(n * double(w) / h)));
    const int rows = (n + cols - 1) / cols;
    for (int i = 0; i < n; ++i) {
        const double gx = (i % cols + 0.2 + 0.6 * unit()) / cols;
        const double gy = (i / cols + 0.2 + 0.6 * unit()) / rows;
        const int32_t x = static_cast<int32_t>(w * (0.02 + 0.96 * gx));
        const int32_t y = static_cast<int32_t>(h * (0.02 + 0.96 * gy));
        double cx, cy;
        apply(T, x, y, &cx, &cy);
        if (unit() < outliers) {
            cx += (unit() < 0.5 ? -1 : 1) * (30 + 200 * unit());
            cy += (unit() < 0.5 ? -1 : 1) * (30 + 200 * unit());
        }
        p.add(x, y, static_cast<int32_t>(std::lround(cx)), static_cast<int32_t>(std::lround(cy)),
              0.05f + 0.001f * i);
    }
    return p;
}

/// Largest distance between the corners of (0, 0)-(w, h) mapped by A and by B, in pixels.
inline double corner_error(const float* A, const float* B, int w, int h) {
    double worst = 0;
    for (int c = 0; c < 4; ++c) {
        const double x = (c & 1) ? w : 0, y = (c & 2) ? h : 0;
        double ax, ay, bx, by;
        apply(A, x, y, &ax, &ay);
        apply(B, x, y, &bx, &by);
        worst = std::max(worst, std::hypot(ax - bx, ay - by));
    }
    return worst;
}

}  // namespace reglibtest
