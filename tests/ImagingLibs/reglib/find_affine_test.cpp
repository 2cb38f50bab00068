/*
 * Checks the simplex fits on point pairs. calc_diff4trans and calc_diff8trans score an affine or
 * perspective transform, read from an offset into a parameter array, by the sum of absolute point
 * errors, and give INT_MAX for a NaN or huge coefficient. find_affine and find_transform search
 * from a simplex of n + 1 vertices (7 of 6, or 9 of 8). They return 1 when done and -1 when given
 * too few parameters.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <vector>

#include "ImagingLibs/reglib/reglib.h"
#include "tests/ImagingLibs/reglib/fit_fixtures.h"

namespace {

using reglibtest::Pairs;

// Points whose current side is the perspective transform P of the reference side, kept in
// float (the cost reads the lists as integers, so P moves them by whole pixels).
Pairs exact_pairs(const float* P) {
    Pairs p;
    // Steps of 500 and 400 px over 3000 x 2000 give a 7 x 6 grid of 42 pairs.
    for (int y = 0; y <= 2000; y += 400)
        for (int x = 0; x <= 3000; x += 500) {
            double u, v;
            reglibtest::apply(P, x, y, &u, &v);
            // Rounding leaves each pair up to half a pixel from P, so the cost at P itself need
            // not be zero.
            p.add(x, y, static_cast<int32_t>(std::lround(u)), static_cast<int32_t>(std::lround(v)),
                  0.1f);
        }
    return p;
}

TEST(AffineFit, CostsSumAbsoluteErrors) {
    const std::vector<int32_t> x1{0, 10}, y1{0, 20}, x2{3, 14}, y2{-1, 22};
    const float shift[9] = {99, 1, 0, 2, 0, 1, 1, 0, 0};  // read from offset 1
    // (0, 0) -> (2, 1): |3 - 2| + |-1 - 1| = 3; (10, 20) -> (12, 21): 2 + 1 = 3.
    EXPECT_EQ(calc_diff4trans(0, 2, shift, 1, x1.data(), y1.data(), x2.data(), y2.data()), 6);
    // From offset 1 the eight-parameter cost reads 1, 0, 2, 0, 1, 1 and then two zero perspective
    // terms, which is the same mapping, so it also gives 6.
    EXPECT_EQ(calc_diff8trans(0, 2, shift, 1, x1.data(), y1.data(), x2.data(), y2.data()), 6);
    EXPECT_EQ(calc_diff8trans(0, 0, shift, 1, x1.data(), y1.data(), x2.data(), y2.data()), 0);
    const float bad[8] = {NAN, 0, 0, 0, 1, 0, 0, 0};
    EXPECT_EQ(calc_diff8trans(0, 2, bad, 0, x1.data(), y1.data(), x2.data(), y2.data()), INT_MAX);
    const float huge[6] = {1e30f, 0, 0, 0, 1, 0};
    EXPECT_EQ(calc_diff4trans(0, 2, huge, 0, x1.data(), y1.data(), x2.data(), y2.data()), INT_MAX);
}

TEST(AffineFit, SimplexWithAllZeroCostsEndsAtOnceOnTheFirstVertex) {
    // Distinct values in all seven vertices make it visible which vertex ends up in result.
    std::vector<float> start(7 * 6);
    for (size_t i = 0; i < start.size(); ++i)
        start[i] = 0.5f * float(i);
    std::vector<float> result(6, -1.0f);
    // No points: every cost is 0, so vertex 0 is best (lowest index on ties) and final.
    EXPECT_EQ(find_affine(6, 0, nullptr, nullptr, nullptr, nullptr, start.data(), result.data()),
              1);
    for (int j = 0; j < 6; ++j)
        EXPECT_EQ(result[size_t(j)], start[size_t(j)]);
}

TEST(AffineFit, SimplexEndsBelowItsStartingCost) {
    const float P[8] = {1.01f, 0.02f, 14.0f, -0.015f, 0.99f, -9.0f, 0.3f, -0.2f};
    const Pairs p = exact_pairs(P);
    // Start around a perturbed transform: vertex 0 off by a few pixels, the others step one
    // parameter each.
    const float steps[8] = {0.004f, 0.004f, 3.0f, 0.004f, 0.004f, 3.0f, 0.2f, 0.2f};
    std::vector<float> start(9 * 8);
    for (int v = 0; v < 9; ++v)
        for (int j = 0; j < 8; ++j)
            start[size_t(v * 8 + j)] = P[j] + 0.5f * steps[j] + (v == j + 1 ? steps[j] : 0.0f);
    // The start cost is the best of the nine vertices, so the search must strictly beat the
    // simplex's own best vertex.
    int startCost = INT_MAX;
    for (int v = 0; v < 9; ++v)
        startCost = std::min(startCost, calc_diff8trans(0, p.n(), start.data(), v * 8, p.x1.data(),
                                                        p.y1.data(), p.x2.data(), p.y2.data()));
    std::vector<float> result(8);
    ASSERT_EQ(find_transform(8, p.n(), p.x1.data(), p.y1.data(), p.x2.data(), p.y2.data(),
                             start.data(), result.data()),
              1);
    // The result is scored from offset 0 as one eight-parameter transform.
    const int endCost = calc_diff8trans(0, p.n(), result.data(), 0, p.x1.data(), p.y1.data(),
                                        p.x2.data(), p.y2.data());
    EXPECT_LT(endCost, startCost);

    // The affine search on the same kind of start, with its 15 iterations.
    const float A[8] = {1.01f, 0.02f, 14.0f, -0.015f, 0.99f, -9.0f, 0, 0};
    const Pairs q = exact_pairs(A);
    std::vector<float> s6(7 * 6);
    for (int v = 0; v < 7; ++v)
        for (int j = 0; j < 6; ++j)
            s6[size_t(v * 6 + j)] = A[j] + 0.5f * steps[j] + (v == j + 1 ? steps[j] : 0.0f);
    int start6 = INT_MAX;
    for (int v = 0; v < 7; ++v)
        start6 = std::min(start6, calc_diff4trans(0, q.n(), s6.data(), v * 6, q.x1.data(),
                                                  q.y1.data(), q.x2.data(), q.y2.data()));
    std::vector<float> r6(6);
    ASSERT_EQ(find_affine(6, q.n(), q.x1.data(), q.y1.data(), q.x2.data(), q.y2.data(), s6.data(),
                          r6.data()),
              1);
    EXPECT_LT(
        calc_diff4trans(0, q.n(), r6.data(), 0, q.x1.data(), q.y1.data(), q.x2.data(), q.y2.data()),
        start6);
}

TEST(AffineFit, SimplexRefusesTooFewParameters) {
    // The result is pre-filled with 7 so that a refused call can be seen to leave result[0]
    // unwritten.
    std::vector<float> start(8 * 8), result(8, 7.0f);
    EXPECT_EQ(find_affine(5, 0, nullptr, nullptr, nullptr, nullptr, start.data(), result.data()),
              -1);
    EXPECT_EQ(find_transform(6, 0, nullptr, nullptr, nullptr, nullptr, start.data(), result.data()),
              -1);
    EXPECT_EQ(result[0], 7.0f);
}

}  // namespace
