/*
 * Tests gauss_elim, which solves an n by n row-major system A x = b, returning 1 on success and -1
 * when a pivot it tests is zero or NaN, along with the small 3 by 3 and float matrix helpers. Each
 * system is built from a known solution, so the checks compare x with it directly.
 */
#include "ImagingLibs/reglib/reglib.h"

#include <cmath>

#include <gtest/gtest.h>

namespace {

TEST(TransformGeometryGaussElim, PivotsOnLargestMagnitudeEvenWhenNegative) {
    // Column 0 holds 0, then -2, then 0: a signed-maximum pivot would pick the zero and fail.
    double A[9] = {0,  1, 2,  //
                   -2, 1, 0,  //
                   0,  3, 1};
    const double x0[3] = {1.5, -2, 0.5};
    double b[3];
    // b is built as A times x0, so the exact solution is known in advance.
    for (int r = 0; r < 3; ++r)
        b[r] = A[r * 3] * x0[0] + A[r * 3 + 1] * x0[1] + A[r * 3 + 2] * x0[2];
    double x[3];
    ASSERT_EQ(gauss_elim(3, A, b, x), 1);
    for (int i = 0; i < 3; ++i)
        EXPECT_NEAR(x[i], x0[i], 1e-12);
}

TEST(TransformGeometryGaussElim, SolvesAnAffineSystem) {
    // The six-parameter layout of the affine solve, through three known pairs.
    const double p[6] = {1.02, -0.01, 0.02, 0.98, 14.0, -6.0};  // T0 T1 T3 T4 T2 T5
    const double pts[3][2] = {{10, 20}, {500, 60}, {80, 400}};
    // Each point fills two zeroed rows of six: row u holds x, y and 1 in columns 0, 1 and 4, and
    // row v holds them in columns 2, 3 and 5, matching the T0 T1 T3 T4 T2 T5 order of p.
    double A[36] = {}, b[6];
    for (int i = 0; i < 3; ++i) {
        double* ru = A + 12 * i;
        double* rv = ru + 6;
        ru[0] = pts[i][0], ru[1] = pts[i][1], ru[4] = 1;
        rv[2] = pts[i][0], rv[3] = pts[i][1], rv[5] = 1;
        b[2 * i] = p[0] * pts[i][0] + p[1] * pts[i][1] + p[4];
        b[2 * i + 1] = p[2] * pts[i][0] + p[3] * pts[i][1] + p[5];
    }
    double x[6];
    ASSERT_EQ(gauss_elim(6, A, b, x), 1);
    for (int i = 0; i < 6; ++i)
        EXPECT_NEAR(x[i], p[i], 1e-9) << i;
}

TEST(TransformGeometryGaussElim, ZeroOrNaNPivotFails) {
    struct Case {
        const char* name;
        double A[9];
    };
    // In the second case, clearing column 0 leaves rows {0, 0, -1} and {0, 0, 0}, so column 1 has
    // no nonzero pivot.
    const Case cases[] = {
        {"zero column", {0, 1, 2, 0, 3, 4, 0, 5, 7}},
        {"zero after elimination", {1, 2, 3, 2, 4, 5, 3, 6, 9}},
        {"NaN pivot", {NAN, 1, 0, 0, 1, 0, 0, 0, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        double A[9], b[3] = {1, 2, 3}, x[3] = {42, 42, 42};
        for (int i = 0; i < 9; ++i)
            A[i] = c.A[i];
        EXPECT_EQ(gauss_elim(3, A, b, x), -1);
        // An unchanged x[0] shows that a failed pivot returns before the solution is written.
        EXPECT_EQ(x[0], 42.0);
    }
}

TEST(TransformGeometryGaussElim, ZeroLastDiagonalYieldsNonFiniteSolution) {
    // Only the pivots of the first n - 1 columns are tested; the caller sees non-finite values.
    double A[4] = {1, 2, 2, 4}, b[2] = {1, 3}, x[2];
    EXPECT_EQ(gauss_elim(2, A, b, x), 1);
    EXPECT_FALSE(std::isfinite(x[0]) && std::isfinite(x[1]));
}

TEST(TransformGeometryGaussElim, MatrixHelpersAgree) {
    const double M[9] = {2, -1, 0.5, 1, 3, -2, 0.25, 4, 1};
    double adj[9], P[9];
    // adj(M) times M equals det(M) times the identity, with det found by cofactor expansion along
    // row 0.
    calcAdj(M, adj);
    MultMatrixMatrix(adj, M, P);
    const double det = M[0] * (M[4] * M[8] - M[5] * M[7]) - M[1] * (M[3] * M[8] - M[5] * M[6]) +
                       M[2] * (M[3] * M[7] - M[4] * M[6]);
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            EXPECT_NEAR(P[r * 3 + c], r == c ? det : 0.0, 1e-12);

    // M v equals the first column of M [v 0 0].
    double v[3] = {1.5, -2, 0.75}, Mv[3];
    MultMatrixVector(M, v, Mv);
    const double V[9] = {v[0], 0, 0, v[1], 0, 0, v[2], 0, 0};
    double MV[9];
    MultMatrixMatrix(M, V, MV);
    for (int i = 0; i < 3; ++i)
        EXPECT_DOUBLE_EQ(Mv[i], MV[i * 3]);

    // In place: out may be an input.
    double A[9];
    for (int i = 0; i < 9; ++i)
        A[i] = M[i];
    // The output aliases the first input, yet the result is still det times the identity, since M
    // adj(M) equals adj(M) M here.
    MultMatrixMatrix(A, adj, A);
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            EXPECT_NEAR(A[r * 3 + c], r == c ? det : 0.0, 1e-12);

    const float F[4] = {1, 2, 3, 4}, G[4] = {0, 1, 1, 0};
    float R[4];
    // G swaps the columns of F, so F G is {2, 1, 4, 3}.
    EXPECT_EQ(matrix_mult(2, F, G, R), 2);
    EXPECT_EQ(R[0], 2.0f);
    EXPECT_EQ(R[1], 1.0f);
    EXPECT_EQ(R[2], 4.0f);
    EXPECT_EQ(R[3], 3.0f);
}

}  // namespace
