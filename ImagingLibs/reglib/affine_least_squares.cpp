// Least-squares affine fits of pair lists, for the final refits of the fitters: the normal
// equations of the x and of the y mapping share one 3 x 3 matrix, built on coordinates centred
// on the points' mean so that photo-sized coordinates do not swamp the constant term.
#include <cmath>
#include <vector>

#include "ImagingLibs/reglib/reglib.h"
#include "ImagingLibs/reglib/reglib_internal.h"

namespace reglib {

bool affine_least_squares(const int32_t* x1, const int32_t* y1, const int32_t* x2,
                          const int32_t* y2, const std::vector<int32_t>& which, double* T) {
    if (which.size() < 3) return false;
    double mx = 0, my = 0;
    for (int32_t i : which) {
        mx += x1[i];
        my += y1[i];
    }
    mx /= double(which.size());
    my /= double(which.size());
    double A[9] = {}, bu[3] = {}, bv[3] = {};
    for (int32_t i : which) {
        const double r[3] = {x1[i] - mx, y1[i] - my, 1.0};
        for (int a = 0; a < 3; ++a) {
            for (int b = 0; b < 3; ++b)
                A[3 * a + b] += r[a] * r[b];
            bu[a] += r[a] * x2[i];
            bv[a] += r[a] * y2[i];
        }
    }
    double A2[9];
    std::copy(A, A + 9, A2);
    double u[3], v[3];
    if (gauss_elim(3, A, bu, u) <= 0 || gauss_elim(3, A2, bv, v) <= 0) return false;
    const double t[6] = {u[0], u[1], u[2] - u[0] * mx - u[1] * my,
                         v[0], v[1], v[2] - v[0] * mx - v[1] * my};
    for (double q : t)
        if (!std::isfinite(q)) return false;  // points on a line leave a zero last pivot
    std::copy(t, t + 6, T);
    return true;
}

void refit_affine_on_close_pairs(int n, const int32_t* x1, const int32_t* y1, const int32_t* x2,
                                 const int32_t* y2, float* T) {
    constexpr double kRadii[] = {3.0, 2.0, 1.5, 1.0};
    constexpr size_t kLeastPairs = 8;
    std::vector<int32_t> close;
    for (double radius : kRadii) {
        close.clear();
        for (int i = 0; i < n; ++i) {
            const double dx = x2[i] - (double(T[0]) * x1[i] + double(T[1]) * y1[i] + T[2]);
            const double dy = y2[i] - (double(T[3]) * x1[i] + double(T[4]) * y1[i] + T[5]);
            if (dx * dx + dy * dy < radius * radius) close.push_back(i);
        }
        if (close.size() < kLeastPairs) return;
        double t[6];
        if (!affine_least_squares(x1, y1, x2, y2, close, t)) return;
        // Nearly collinear points fix the fit along their line only.
        if (!(std::fabs(t[0]) >= 0.7 && std::fabs(t[0]) <= 1.3 && std::fabs(t[4]) >= 0.7 &&
              std::fabs(t[4]) <= 1.3 && std::fabs(t[1]) < 0.3 && std::fabs(t[3]) < 0.3))
            return;
        for (int q = 0; q < 6; ++q)
            T[q] = static_cast<float>(t[q]);
    }
}

}  // namespace reglib
