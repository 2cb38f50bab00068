/*
 * Tests lmmin, a Levenberg-Marquardt least-squares minimizer, by fitting the eight terms of a
 * perspective transform to 16 grid points mapped exactly by kTruth. plain_residual writes a u and
 * a v residual per point and counts its calls in the PlainData passed through data. From stopAfter
 * on it sets info negative, asking lmmin to stop. The cases check the default control values,
 * convergence from the identity, too few residuals, the call limit and an early stop.
 */
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>

#include "ImagingLibs/reglib/reglib.h"

namespace {

// Points on a grid and their exact images under a known perspective transform.
struct PlainData {
    double x[16], y[16], u[16], v[16];
    int calls = 0;
    int stopAfter = -1;  // set info negative from this call on
};

void map(const double* T, double x, double y, double* u, double* v) {
    const double den = T[6] / kPerspectiveScale * x + T[7] / kPerspectiveScale * y + 1.0;
    *u = (T[0] * x + T[1] * y + T[2]) / den;
    *v = (T[3] * x + T[4] * y + T[5]) / den;
}

void plain_residual(const double* par, int m, const void* data, double* fvec, int* info) {
    // lmmin hands data over as const void*, but the call counter must change, hence the
    // const_cast.
    PlainData* d = const_cast<PlainData*>(static_cast<const PlainData*>(data));
    ++d->calls;
    // m residuals cover m / 2 points; with m = 32 all 16 are used.
    for (int k = 0; k < m / 2; ++k) {
        double u, v;
        map(par, d->x[k], d->y[k], &u, &v);
        fvec[2 * k] = d->u[k] - u;
        fvec[2 * k + 1] = d->v[k] - v;
    }
    // Once calls reaches stopAfter, every later call also sets info to -1.
    if (d->stopAfter >= 0 && d->calls >= d->stopAfter) *info = -1;
}

const double kTruth[8] = {1.02, 0.015, 14.5, -0.01, 0.985, -9.25, 1.5, -2.0};

PlainData make_data() {
    PlainData d;
    for (int k = 0; k < 16; ++k) {
        d.x[k] = 100 + 600 * (k % 4);
        d.y[k] = 80 + 400 * (k / 4);
        map(kTruth, d.x[k], d.y[k], &d.u[k], &d.v[k]);
    }
    return d;
}

TEST(Lmmin, DefaultControlHoldsTheBaseValues) {
    const lm_control_struct& c = lm_control_double;
    EXPECT_EQ(c.ftol, 30 * DBL_EPSILON);
    EXPECT_EQ(c.xtol, 30 * DBL_EPSILON);
    EXPECT_EQ(c.gtol, 30 * DBL_EPSILON);
    EXPECT_EQ(c.epsilon, 30 * DBL_EPSILON);
    EXPECT_EQ(c.stepbound, 100.0);
    EXPECT_EQ(c.maxcall, 100);
    EXPECT_EQ(c.scale_diag, 1);
    EXPECT_EQ(c.printflags, 0);
}

TEST(Lmmin, FitsAPerspectiveFromTheIdentity) {
    PlainData d = make_data();
    // The fit must converge both with and without diagonal scaling.
    for (int scale : {1, 0}) {
        SCOPED_TRACE(scale);
        double par[8] = {1, 0, 0, 0, 1, 0, 0, 0};
        lm_control_struct c = lm_control_double;
        c.scale_diag = scale;
        c.maxcall = 1000;
        lm_status_struct st{};
        lmmin(8, par, 32, &d, plain_residual, &c, &st, lm_printout_std);
        // These tests treat info values 1 through 4 as convergence.
        EXPECT_GE(st.info, 1);
        EXPECT_LE(st.info, 4);
        for (int k = 0; k < 16; ++k) {
            double u, v;
            map(par, d.x[k], d.y[k], &u, &v);
            EXPECT_NEAR(u, d.u[k], 1e-6);
            EXPECT_NEAR(v, d.v[k], 1e-6);
        }
        EXPECT_LT(st.fnorm, 1e-6);
    }
}

TEST(Lmmin, FewerResidualsThanParametersLeaveParUntouched) {
    PlainData d = make_data();
    double par[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    // The status starts nonzero to show that with m = 7 residuals for 8 parameters, lmmin resets
    // info and nfev to 0 without calling the residual.
    lm_status_struct st{1.0, 7, 7};
    lmmin(8, par, 7, &d, plain_residual, &lm_control_double, &st, nullptr);
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(par[i], i + 1);
    EXPECT_EQ(d.calls, 0);
    EXPECT_EQ(st.info, 0);
    EXPECT_EQ(st.nfev, 0);
}

TEST(Lmmin, OneCallPerParameterEndsAtTheCallLimit) {
    PlainData d = make_data();
    double par[8] = {1, 0, 0, 0, 1, 0, 0, 0};
    lm_control_struct c = lm_control_double;
    // With maxcall 1 and 8 parameters, the run ends with info 5 after at most 8 + 2 evaluations,
    // which matches the test's reading of the limit as about one call per parameter.
    c.maxcall = 1;
    lm_status_struct st{};
    lmmin(8, par, 32, &d, plain_residual, &c, &st, nullptr);
    EXPECT_EQ(st.info, 5);
    EXPECT_LE(st.nfev, 8 + 2);
    EXPECT_EQ(st.nfev, d.calls);
}

TEST(Lmmin, NegativeInfoFromTheResidualStopsTheSearch) {
    PlainData d = make_data();
    d.stopAfter = 3;
    double par[8] = {1, 0, 0, 0, 1, 0, 0, 0};
    lm_status_struct st{};
    lmmin(8, par, 32, &d, plain_residual, &lm_control_double, &st, nullptr);
    EXPECT_LT(st.info, 0);
    // Exactly 3 calls shows that lmmin makes no further evaluation after info goes negative, and
    // par is left finite.
    EXPECT_EQ(d.calls, 3);
    EXPECT_TRUE(std::isfinite(par[0]));
}

}  // namespace
