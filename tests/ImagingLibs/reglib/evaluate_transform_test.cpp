/*
 * Checks the fit cost of an eight-parameter perspective transform by dividing the residuals of
 * evaluate_transform by the plain point errors of evaluate_single_transform8. The factor is a
 * thousandth. It grows once a mapped corner angle strays from 90 degrees by more than the
 * tolerance, and grows again once the transform moves too far from the initial one.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "ImagingLibs/reglib/reglib.h"

namespace {

constexpr int kW = 3000, kH = 2000;

struct Points {
    // For the shear and shift cases the y residuals are yc - yr, namely 2, -1, 7 and -4, and no x
    // residual is zero, so factors() never divides by zero.
    std::vector<int32_t> xr{100, 2900, 1500, 40}, yr{50, 80, 1900, 1000};
    std::vector<int32_t> xc{103, 2911, 1499, 45}, yc{52, 79, 1907, 996};
    TransformFitData data(const float* initial, float tol) const {
        return TransformFitData{xr.data(), yr.data(), xc.data(), yc.data(), initial, kW, kH, tol};
    }
};

// The factor between the scaled, penalised residuals and the plain ones.
std::vector<double> factors(const double* par, const TransformFitData& d) {
    std::vector<double> plain(8), scaled(8), f(8);
    evaluate_single_transform8(par, 8, &d, plain.data());
    int info = 0;
    evaluate_transform(par, 8, &d, scaled.data(), &info);
    for (int i = 0; i < 8; ++i)
        f[size_t(i)] = scaled[size_t(i)] / plain[size_t(i)];
    return f;
}

// Sums how far the four corner angles reported by getPerspectTransformDiff, given a null first
// transform, lie from 90 degrees.
double sum_of_deviations(const double* par) {
    float d[4], a[4], ang[4];
    getPerspectTransformDiff(kW, kH, nullptr, par, &d[0], &d[1], &d[2], &d[3], &a[0], &a[1], &a[2],
                             &a[3], &ang[0], &ang[1], &ang[2], &ang[3]);
    double s = 0;
    for (float g : ang)
        s += std::fabs(g - 90.0f);
    return s;
}

TEST(TransformFit, ResidualsArePointErrorsTimesAThousandth) {
    const Points p;
    const double par[8] = {1.001, 0.002, 3, -0.001, 1.0, 2, 0.1, -0.1};
    const TransformFitData d = p.data(nullptr, 2.5f);
    std::vector<double> plain(8);
    evaluate_single_transform8(par, 8, &d, plain.data());
    for (int k = 0; k < 4; ++k) {
        // The perspective terms enter divided by 1e5: for the second point, 1 + 0.1e-5 x 2900 -
        // 0.1e-5 x 80 gives 1.00282.
        const double den = par[6] / 1e5 * p.xr[k] + par[7] / 1e5 * p.yr[k] + 1;
        EXPECT_NEAR(plain[2 * k], p.xc[k] - (par[0] * p.xr[k] + par[1] * p.yr[k] + par[2]) / den,
                    1e-9);
        EXPECT_NEAR(plain[2 * k + 1],
                    p.yc[k] - (par[3] * p.xr[k] + par[4] * p.yr[k] + par[5]) / den, 1e-9);
    }
    for (double f : factors(par, d))
        EXPECT_NEAR(f, 0.001, 1e-12);
}

TEST(TransformFit, ResidualsGrowPastTheAngleToleranceAndAwayFromTheInitialTransform) {
    const Points p;
    const double shear[8] = {1, 0.05, 0, 0, 1, 0, 0, 0};   // corners about 2.86 degrees off
    const double shifted[8] = {1, 0, 250, 0, 1, 0, 0, 0};  // 250 px from the identity
    const double near[8] = {1, 0, 150, 0, 1, 0, 0, 0};     // 150 px from it
    const float identity[8] = {1, 0, 0, 0, 1, 0, 0, 0};
    struct Case {
        const char* name;
        const double* par;
        const float* initial;
        float tolerance;
        double expect;
    };
    const double amount = perspectTransformTooDifferentAmount(kW, kH, identity, shifted, 200, 1);
    ASSERT_GT(amount, 0.0);
    // The shear's corners are about 2.86 degrees off, so a tolerance of 2.9 keeps the plain
    // thousandth and 2.5 brings in the angle penalty.
    const Case cases[] = {
        {"within the tolerance", shear, nullptr, 2.9f, 0.001},
        {"past the tolerance", shear, nullptr, 2.5f, 0.001 * (10 + sum_of_deviations(shear))},
        {"within 200 px of the initial transform", near, identity, 2.5f, 0.001},
        {"away from the initial transform", shifted, identity, 2.5f, 0.001 * (1 + 0.01 * amount)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (double f : factors(c.par, p.data(c.initial, c.tolerance)))
            EXPECT_NEAR(f, c.expect, 1e-6 * c.expect);
    }
}

}  // namespace
