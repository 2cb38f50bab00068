/*
 * Checks reglib's perspective-transform geometry against values worked out by hand or by a
 * double-precision oracle. The tests cover corner and edge differences from a reference transform,
 * corner angles, and the amount by which a transform goes past shift and angle limits. They also
 * cover solving a transform from four, three or two point pairs, inverting it, mapping a rectangle
 * in float and double, and small helpers. Transforms are eight values, and the last two are
 * perspective terms stored 100000 times larger than they act. Degenerate input is expected to give
 * non-finite values or -1 with the output left untouched.
 */
#include "ImagingLibs/reglib/reglib.h"

#include <cmath>
#include <random>
#include <vector>

#include <gtest/gtest.h>

namespace {

// The frame size used by default, with the corners at (0, 0) and (6000, 4000).
constexpr int kW = 6000;
constexpr int kH = 4000;
constexpr double kPi = 3.14159265358979323846;

// Receives the sixteen outputs of getPerspectTransformDiff in the order they are passed.
struct Diff {
    float d[4];    // d00, d10, d01, d11
    float a[4];    // top, bottom, left, right
    float ang[4];  // TL, TR, BR, BL
};

// A null reference makes the transform be measured against the unmoved frame, as the identity test
// expects zero differences.
Diff diff(const float* ref, const double* T, int w = kW, int h = kH) {
    Diff r;
    getPerspectTransformDiff(w, h, ref, T, &r.d[0], &r.d[1], &r.d[2], &r.d[3], &r.a[0], &r.a[1],
                             &r.a[2], &r.a[3], &r.ang[0], &r.ang[1], &r.ang[2], &r.ang[3]);
    return r;
}

// Applies a PerspectiveTransform in double, as an independent oracle.
void apply(const float* T, double x, double y, double* ox, double* oy) {
    // The perspective terms are stored times 100000. With T[6] = 0.45 and x = 1000, the
    // denominator gains 0.0045.
    const double den = T[6] / 100000.0 * x + T[7] / 100000.0 * y + 1.0;
    *ox = (T[0] * x + T[1] * y + T[2]) / den;
    *oy = (T[3] * x + T[4] * y + T[5]) / den;
}

// The transform through the frame's corners moved to the given places.
PerspectiveTransform frame_to(const float (&to)[4][2], int w = kW, int h = kH) {
    const float fw = static_cast<float>(w), fh = static_cast<float>(h);
    // The corner order is top-left, top-right, bottom-left, bottom-right, matching the order of
    // to[].
    const float from[4][2] = {{0, 0}, {fw, 0}, {0, fh}, {fw, fh}};
    PerspectiveTransform T;
    calc_transform4(T.data(), from[0], to[0], from[1], to[1], from[2], to[2], from[3], to[3]);
    return T;
}

// The departure and diff functions are given the double form, and one test compares it with the
// float form of the same transform.
std::array<double, 8> to_double(const PerspectiveTransform& T) {
    std::array<double, 8> d;
    for (int i = 0; i < 8; ++i)
        d[i] = T[i];
    return d;
}

TEST(TransformGeometry, IdentityWithoutReferenceHasNoDifferenceAndRightAngles) {
    const double id[8] = {1, 0, 0, 0, 1, 0, 0, 0};
    const Diff r = diff(nullptr, id);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(r.d[i], 0.0f);
        EXPECT_EQ(r.a[i], 0.0f);
        EXPECT_FLOAT_EQ(r.ang[i], 90.0f);
    }
}

TEST(TransformGeometry, RotationKeepsRightAnglesAndTurnsEveryEdgeByItsAngle) {
    // This is 0.3 degrees in radians. Every edge should turn by 0.3 and every corner stay at 90.
    const double t = 0.3 / 180.0 * kPi;
    const double rot[8] = {std::cos(t), -std::sin(t), 0, std::sin(t), std::cos(t), 0, 0, 0};
    const Diff r = diff(nullptr, rot);
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        EXPECT_NEAR(r.ang[i], 90.0, 0.01);
        EXPECT_NEAR(r.a[i], 0.3, 0.01);
    }
}

TEST(TransformGeometry, ShearMakesOppositeCornersOblique) {
    // x' = x + 0.05 y leaves the top and bottom edges horizontal and tilts the sides by atan(0.05)
    // = 2.86 degrees.
    const double shear[8] = {1, 0.05, 0, 0, 1, 0, 0, 0};
    const Diff r = diff(nullptr, shear);
    const double acute = 90.0 - std::atan(0.05) * 180.0 / kPi;  // 87.14
    EXPECT_NEAR(r.ang[0], acute, 0.01);                         // top-left
    EXPECT_NEAR(r.ang[1], 180.0 - acute, 0.01);                 // top-right
    EXPECT_NEAR(r.ang[2], acute, 0.01);                         // bottom-right
    EXPECT_NEAR(r.ang[3], 180.0 - acute, 0.01);                 // bottom-left
    // Top and bottom stay horizontal, the sides lean.
    EXPECT_NEAR(r.a[0], 0.0, 0.01);
    EXPECT_NEAR(r.a[1], 0.0, 0.01);
    EXPECT_NEAR(r.a[2], 90.0 - acute, 0.01);
    EXPECT_NEAR(r.a[3], 90.0 - acute, 0.01);
}

TEST(TransformGeometry, ReferenceEqualToTransformGivesNoDifference) {
    // A transform measured against itself must differ by nothing, within float rounding.
    const PerspectiveTransform T = {1.01f, 0.02f, 35.0f, -0.015f, 0.99f, -12.0f, 0.3f, -0.2f};
    const auto Td = to_double(T);
    const Diff r = diff(T.data(), Td.data());
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        EXPECT_NEAR(r.d[i], 0.0, 1e-3);
        EXPECT_NEAR(r.a[i], 0.0, 0.02);
    }
}

TEST(TransformGeometry, NearlyStraightAnglesAreZeroNotNaN) {
    // Points almost on a line: the float cosine can round past 1, which must read as 0 degrees.
    std::mt19937 rng(7);
    for (int i = 0; i < 2000; ++i) {
        const float ax = static_cast<float>(rng() % 6000), ay = static_cast<float>(rng() % 4000);
        // A step of up to 6 px across and up to 3000 px along makes the three points nearly
        // collinear. They are exactly collinear because the third point is twice the step.
        const float dx = static_cast<float>(rng() % 3000 + 1), dy = static_cast<float>(rng() % 7);
        const float a = angleBetweenVectors(ax, ay, ax + dx, ay + dy, ax + 2 * dx, ay + 2 * dy);
        ASSERT_TRUE(std::isfinite(a)) << i;
        EXPECT_LT(a, 0.5f) << i;
    }
    EXPECT_NEAR(angleBetweenVectors(0, 0, 10, 0, 0, 10), 90.0f, 1e-4);
    // A zero-length first vector has no direction, and the angle comes back as NaN.
    EXPECT_TRUE(std::isnan(angleBetweenVectors(0, 0, 0, 0, 5, 5)));
}

TEST(TransformGeometry, TooDifferentAmountCountsOnlyWhatExceedsTheLimits) {
    const double bendDeg = 1.5;
    // This is the sideways move of the bottom-right corner that turns the right edge by 1.5
    // degrees: 4000 * tan(1.5 degrees), about 104.7 px.
    const float lean = static_cast<float>(kH * std::tan(bendDeg / 180.0 * kPi));
    struct Case {
        const char* name;
        float corners[4][2];
        float maxShift, maxAngle;
        float expected, tolerance;
    };
    // Only the excess counts. A corner moved 250 px against a 200 px limit gives 62500 - 40000 =
    // 22500. An edge turned 1.5 degrees against a 1 degree limit is expected to give 30000 times
    // the 0.5 degree excess.
    const Case cases[] = {
        {"shift within limits", {{100, 50}, {6100, 50}, {100, 4050}, {6100, 4050}}, 200, 1, 0, 0},
        {"one corner moved 250 px",
         {{0, 0}, {6000, 0}, {0, 4000}, {6250, 4000}},
         200,
         180,
         250.0f * 250.0f - 200.0f * 200.0f,
         2},
        {"one edge turned 1.5 degrees",
         {{0, 0}, {6000, 0}, {0, 4000}, {6000 + lean, 4000}},
         1000,
         1,
         30000.0f * 0.5f,
         30},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const PerspectiveTransform T = frame_to(c.corners);
        const auto Td = to_double(T);
        EXPECT_NEAR(
            perspectTransformTooDifferentAmount(kW, kH, nullptr, Td.data(), c.maxShift, c.maxAngle),
            c.expected, c.tolerance);
        // The float form reads the same transform.
        EXPECT_NEAR(
            perspectTransformTooDifferentAmount(kW, kH, nullptr, T.data(), c.maxShift, c.maxAngle),
            c.expected, c.tolerance);
    }
}

TEST(TransformGeometry, NonFiniteTransformIsNeverWithinLimits) {
    const double nanT[8] = {NAN, 0, 0, 0, 1, 0, 0, 0};
    // A NaN in the transform must not pass as zero excess.
    EXPECT_FALSE(perspectTransformTooDifferentAmount(kW, kH, nullptr, nanT, 200, 1) == 0.0f);
}

TEST(TransformGeometry, FourPairSolveRecoversKnownTransforms) {
    struct Case {
        const char* name;
        PerspectiveTransform T;
    };
    const Case cases[] = {
        {"identity", {1, 0, 0, 0, 1, 0, 0, 0}},
        {"translation", {1, 0, 37.5f, 0, 1, -12.25f, 0, 0}},
        {"affine", {1.02f, 0.015f, 12.5f, -0.01f, 0.985f, -7.0f, 0, 0}},
        {"perspective", {1.01f, -0.02f, 20.0f, 0.015f, 0.99f, 8.0f, 0.45f, -0.3f}},
    };
    // The source points are spread near the frame's corners, so no three of them are close to a
    // line.
    const float src[4][2] = {{150, 120}, {5800, 90}, {210, 3900}, {5700, 3850}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        float dst[4][2];
        for (int i = 0; i < 4; ++i) {
            double x, y;
            apply(c.T.data(), src[i][0], src[i][1], &x, &y);
            dst[i][0] = static_cast<float>(x);
            dst[i][1] = static_cast<float>(y);
        }
        PerspectiveTransform T;
        calc_transform4(T.data(), src[0], dst[0], src[1], dst[1], src[2], dst[2], src[3], dst[3]);
        // The translation terms (indices 2 and 5) get a tolerance 100 times looser, 2e-2, because
        // they are in pixels.
        for (int i = 0; i < 6; ++i)
            EXPECT_NEAR(T[i], c.T[i], 2e-4 * (i == 2 || i == 5 ? 100 : 1));
        // The perspective terms come back in their stored form (times 100000).
        EXPECT_NEAR(T[6], c.T[6], 2e-3);
        EXPECT_NEAR(T[7], c.T[7], 2e-3);
    }
}

TEST(TransformGeometry, DegenerateSourcePointsGiveNonFiniteTransform) {
    struct Case {
        const char* name;
        float s[4][2];
    };
    const Case cases[] = {
        {"two coincident", {{10, 10}, {10, 10}, {10, 500}, {600, 500}}},
        {"three on a line", {{0, 0}, {100, 100}, {200, 200}, {0, 500}}},
        {"last three on a line", {{0, 0}, {100, 0}, {100, 100}, {100, 300}}},
    };
    // One destination set serves every case, so only the source points make the solve degenerate.
    const float d[4][2] = {{1, 2}, {101, 3}, {2, 503}, {600, 510}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PerspectiveTransform T;
        calc_transform4(T.data(), c.s[0], d[0], c.s[1], d[1], c.s[2], d[2], c.s[3], d[3]);
        bool allFinite = true;
        for (float v : T)
            allFinite = allFinite && std::isfinite(v);
        EXPECT_FALSE(allFinite);
        // Its callers' range test and the departure measure both reject it.
        EXPECT_FALSE(perspectTransformTooDifferentAmount(kW, kH, nullptr, T.data(), 200, 1) ==
                     0.0f);
    }
}

TEST(TransformGeometry, InverseComposedWithTransformReturnsThePoints) {
    const PerspectiveTransform T = {1.01f, -0.02f, 20.0f, 0.015f, 0.99f, 8.0f, 0.45f, -0.3f};
    PerspectiveTransform Ti;
    inverse_transform_perspect(T.data(), Ti.data());
    // The round trip is checked on a 9 x 9 grid over 0 to 1000 in steps of 125.
    for (int y = 0; y <= 1000; y += 125) {
        for (int x = 0; x <= 1000; x += 125) {
            double u, v, bx, by;
            apply(T.data(), x, y, &u, &v);
            apply(Ti.data(), u, v, &bx, &by);
            EXPECT_NEAR(bx, x, 1e-3) << x << "," << y;
            EXPECT_NEAR(by, y, 1e-3) << x << "," << y;
        }
    }
}

TEST(TransformGeometry, ThreePairSolveReproducesAnAffineTransform) {
    const AffineTransform A = {1.03f, -0.04f, 15.5f, 0.025f, 0.97f, -22.0f};
    const float s[3][2] = {{100, 80}, {2500, 300}, {900, 1900}};
    float d[3][2];
    for (int i = 0; i < 3; ++i) {
        d[i][0] = A[0] * s[i][0] + A[1] * s[i][1] + A[2];
        d[i][1] = A[3] * s[i][0] + A[4] * s[i][1] + A[5];
    }
    AffineTransform T{};
    // A return of 1 means the three pairs gave a solution. The values must then match A within
    // float rounding.
    ASSERT_EQ(calc_transform3(T.data(), s[0], d[0], s[1], d[1], s[2], d[2]), 1);
    for (int i = 0; i < 6; ++i)
        EXPECT_NEAR(T[i], A[i], i == 2 || i == 5 ? 1e-2 : 1e-5) << i;

    // Coincident points: no solution, T untouched.
    AffineTransform U = {9, 9, 9, 9, 9, 9};
    // Passing s[0] twice leaves two distinct points, so the solve returns -1 and must not write to
    // U.
    EXPECT_EQ(calc_transform3(U.data(), s[0], d[0], s[0], d[0], s[2], d[2]), -1);
    for (float v : U)
        EXPECT_EQ(v, 9.0f);
}

TEST(TransformGeometry, RigidFitFromTwoPairs) {
    const double t = 10.0 / 180.0 * kPi;
    const float c = static_cast<float>(std::cos(t)), s = static_cast<float>(std::sin(t));
    const float p1[2] = {100, 200}, p2[2] = {400, 600};
    const float q1[2] = {130, 190};
    // q2 is q1 plus the vector (300, 400), rotated by 10 degrees. This makes the pairs an exact
    // rigid move.
    const float q2[2] = {q1[0] + c * 300 - s * 400, q1[1] + s * 300 + c * 400};
    AffineTransform T{};
    ASSERT_EQ(trRot(T.data(), p1, p2, q1, q2), 1);
    EXPECT_NEAR(T[0], c, 1e-5);
    EXPECT_NEAR(T[1], -s, 1e-5);
    EXPECT_NEAR(T[3], s, 1e-5);
    EXPECT_NEAR(T[4], c, 1e-5);
    EXPECT_NEAR(T[0] * p1[0] + T[1] * p1[1] + T[2], q1[0], 1e-3);
    EXPECT_NEAR(T[3] * p1[0] + T[4] * p1[1] + T[5], q1[1], 1e-3);
}

TEST(TransformGeometry, RigidFitRejectsDegeneratePairs) {
    struct Case {
        const char* name;
        float p1[2], p2[2], q1[2], q2[2];
    };
    const Case cases[] = {
        {"same x", {100, 100}, {100, 300}, {0, 0}, {10, 200}},
        {"same y", {100, 100}, {300, 100}, {0, 0}, {200, 10}},
        {"sine beyond 1", {0, 0}, {10, 10}, {0, 0}, {100, -100}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AffineTransform T = {5, 5, 5, 5, 5, 5};
        EXPECT_EQ(trRot(T.data(), c.p1, c.p2, c.q1, c.q2), -1);
        for (float v : T)
            EXPECT_EQ(v, 5.0f);
    }
}

TEST(TransformGeometry, RectangleMappingsAgreeInFloatAndDouble) {
    const PerspectiveTransform T = {1.01f, -0.02f, 20.0f, 0.015f, 0.99f, 8.0f, 0.45f, -0.3f};
    const auto Td = to_double(T);
    float f[8], d[8];
    // Both forms map the rectangle from (10, 20) to (5000, 3000). Their corners are compared with
    // the oracle in the order TL, TR, BL, BR.
    transformRectPerspectF(T.data(), 10, 20, 5000, 3000, &f[0], &f[1], &f[2], &f[3], &f[4], &f[5],
                           &f[6], &f[7]);
    transformRectPerspectD(Td.data(), 10, 20, 5000, 3000, &d[0], &d[1], &d[2], &d[3], &d[4], &d[5],
                           &d[6], &d[7]);
    const double corners[4][2] = {{10, 20}, {5000, 20}, {10, 3000}, {5000, 3000}};
    for (int i = 0; i < 4; ++i) {
        double x, y;
        apply(T.data(), corners[i][0], corners[i][1], &x, &y);
        EXPECT_NEAR(f[2 * i], x, 2e-3);
        EXPECT_NEAR(f[2 * i + 1], y, 2e-3);
        EXPECT_NEAR(d[2 * i], x, 1e-3);
        EXPECT_NEAR(d[2 * i + 1], y, 1e-3);
    }
}

TEST(TransformGeometry, SmallHelpers) {
    float T8[8] = {7, 7, 7, 7, 7, 7, 7, 7};
    // A size of 6 writes the affine identity only, so T8[6] keeps its 7.
    make_identity(T8, 6);
    EXPECT_EQ(T8[6], 7.0f);  // six values only
    make_identity(T8, 8);
    const float id[8] = {1, 0, 0, 0, 1, 0, 0, 0};
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(T8[i], id[i]);

    const float A[6] = {1, 2, 3, 4, 5, 6};
    // Widening an affine transform copies its six values and sets both perspective terms to zero.
    convert_trans_6to8(A, T8);
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(T8[i], A[i]);
    EXPECT_EQ(T8[6], 0.0f);
    EXPECT_EQ(T8[7], 0.0f);

    const float a[6] = {0, 1, 2, 3, 4, 5}, b[6] = {9, 9, 1, 1, 1, 9};
    float out = -1;
    // This compares a[2..4] = {2, 3, 4} with b[2..4] = {1, 1, 1}. The squared differences are 1 +
    // 4 + 9 = 14, and the return is the length, 3.
    EXPECT_EQ(descr_diff5(a, 2, b, 2, 3, &out), 3);
    EXPECT_FLOAT_EQ(out, 1 + 4 + 9);
    EXPECT_EQ(descr_diff5(a, 0, b, 0, 0, &out), 0);
    EXPECT_EQ(out, 0.0f);

    // Only the first three points are used, so (10, 90) is left out. This gives x from -3 to 70
    // and y from 2 to 40.
    const int32_t xs[4] = {50, -3, 70, 10}, ys[4] = {8, 40, 2, 90};
    TransformFitData data;
    data.xCur = xs;
    data.yCur = ys;
    int x0, y0, x1, y1;
    getCurPointsBoundingRect(&data, 3, &x0, &y0, &x1, &y1);
    EXPECT_EQ(x0, -3);
    EXPECT_EQ(y0, 2);
    EXPECT_EQ(x1, 70);
    EXPECT_EQ(y1, 40);
    // With no points, all four bounds are expected to be zero, which the OR of the four values
    // checks at once.
    getCurPointsBoundingRect(&data, 0, &x0, &y0, &x1, &y1);
    EXPECT_EQ(x0 | y0 | x1 | y1, 0);
}

}  // namespace
