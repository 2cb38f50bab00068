// The white of a colour temperature: the CIE daylight locus gives the
// chromaticity x from the temperature (one cubic in 1/T below 7000 K, another
// above) and y from x; X = x / y, Y = 1, Z = (1 - x - y) / y. Where the locus
// gives no usable white (0 K or below, y = 0, a value that is not finite) the
// D65 white stands in, so that the gains derived from it are 1 instead of
// garbage or NaN.
#include <cmath>

#include "imaging/core/core.h"
#include "imaging/core/core_internal.h"

namespace {

// X and Z of the D65 white (Y = 1).
constexpr float kD65X = 0.950456f;
constexpr float kD65Z = 1.088754f;

// Chromaticity of the daylight white of `kelvin`; false when there is none.
bool daylight_xy(int kelvin, double* x, double* y) {
    if (kelvin <= 0) return false;
    const float t = static_cast<float>(kelvin);
    const float t2 = t * t;
    const float t3 = t2 * t;
    double cx;
    if (t > 7000)
        cx = 247.48 / t + 1.9018e6 / t2 - 2.0064e9 / t3 + 0.23704;
    else
        cx = 99.11 / t + 2.9678e6 / t2 - 4.607e9 / t3 + 0.244063;
    const double cy = -3 * cx * cx + 2.87 * cx - 0.275;
    if (cy == 0 || !std::isfinite(cx) || !std::isfinite(cy)) return false;
    *x = cx;
    *y = cy;
    return true;
}

}  // namespace

namespace lv_core_internal {

void temperature_gains(int kelvin, float* gainX, float* gainZ) {
    double x, y;
    if (daylight_xy(kelvin, &x, &y)) {
        // 1.0521265581994328 = 1 / 0.950456 and 0.9184811261313391 = 1 / 1.088754.
        const float gx = static_cast<float>(x / y * 1.0521265581994328);
        const float gz = static_cast<float>((1 - x - y) / y * 0.9184811261313391);
        if (std::isfinite(gx) && std::isfinite(gz)) {
            *gainX = gx;
            *gainZ = gz;
            return;
        }
    }
    *gainX = 1;
    *gainZ = 1;
}

}  // namespace lv_core_internal

void kelvin2XYZ(int kelvin, float* xyz) {
    double x, y;
    if (daylight_xy(kelvin, &x, &y)) {
        const float X = static_cast<float>(x / y);
        const float Z = static_cast<float>((1 - x - y) / y);
        if (std::isfinite(X) && std::isfinite(Z)) {
            xyz[0] = X;
            xyz[1] = 1;
            xyz[2] = Z;
            return;
        }
    }
    xyz[0] = kD65X;
    xyz[1] = 1;
    xyz[2] = kD65Z;
}

void white_shift_gains(int kelvin, float* gainX, float* gainZ) {
    float xyz[3] = {1.0f, 1.0f, 1.0f};
    kelvin2XYZ(kelvin, xyz);
    // 1 / 0.950456 and 1 / 1.088754: the D65 white's X and Z
    *gainX = float(double(xyz[0]) * 1.0521265581994328);
    *gainZ = float(double(xyz[2]) * 0.9184811261313391);
}
