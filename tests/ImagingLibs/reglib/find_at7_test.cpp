/*
 * Checks find_at7, which fits an affine transform to matched pairs in a 2000 x 1500 frame. It
 * recovers a known affine from a grid even when a fifth of the pairs are moved off. It gives the
 * identity for no pair, one pair, a shift above 0.2 of the width or scattered points. It gives the
 * same transform with or without a context, on any thread.
 */
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <thread>

#include "ImagingLibs/reglib/reglib.h"
#include "tests/ImagingLibs/reglib/fit_fixtures.h"

namespace {

using reglibtest::Pairs;

constexpr int kW = 2000, kH = 1500;

// Reference points on a 100-px grid and an affine transform with coefficients in steps of
// 0.01, so every current point is a whole pixel.
Pairs grid_pairs(const float* A, int outlierEvery = 0) {
    Pairs p;
    int i = 0;
    // 19 columns by 14 rows give 266 pairs, with i counting them row by row.
    for (int y = 100; y < kH; y += 100) {
        for (int x = 100; x < kW; x += 100, ++i) {
            int32_t u = static_cast<int32_t>(std::lround(A[0] * x + A[1] * y + A[2]));
            int32_t v = static_cast<int32_t>(std::lround(A[3] * x + A[4] * y + A[5]));
            // When outlierEvery is 5, pairs 1, 6, 11 and onward are moved by (+57, -41).
            if (outlierEvery && i % outlierEvery == 1) {
                u += 57;
                v -= 41;
            }
            p.add(x, y, u, v, 0.1f + 0.0001f * i);
        }
    }
    return p;
}

struct Fit {
    int r;
    std::array<float, 6> T;
};

Fit fit(const Pairs& p, AlignmentContext* ctx = nullptr) {
    Fit f;
    // The NaN fill makes any entry that the fit leaves unwritten fail the comparisons.
    f.T.fill(NAN);
    f.r = find_at7(kW, kH, p.n(), p.x1.data(), p.y1.data(), p.x2.data(), p.y2.data(), p.dist.data(),
                   f.T.data(), ctx);
    return f;
}

const std::array<float, 6> kIdentity{1, 0, 0, 0, 1, 0};

TEST(AffineFit, RecoversAnAffineOnWholePixels) {
    const float A[6] = {1.02f, -0.03f, 15.0f, 0.01f, 0.98f, -8.0f};
    for (int outlierEvery : {0, 5}) {
        SCOPED_TRACE(outlierEvery);
        const Pairs p = grid_pairs(A, outlierEvery);
        const Fit f = fit(p);
        EXPECT_EQ(f.r, MAX_MATCHES_OPTIMIZED - 1);
        for (int c = 0; c < 4; ++c) {
            // The bits of c pick the four frame corners; an affine's error is linear, so agreeing
            // within 0.01 there bounds it over the whole frame.
            const float x = (c & 1) ? kW : 0, y = (c & 2) ? kH : 0;
            EXPECT_NEAR(f.T[0] * x + f.T[1] * y + f.T[2], A[0] * x + A[1] * y + A[2], 0.01);
            EXPECT_NEAR(f.T[3] * x + f.T[4] * y + f.T[5], A[3] * x + A[4] * y + A[5], 0.01);
        }
    }
}

TEST(AffineFit, GivesTheIdentityWhenNothingFits) {
    // This is a shift of 420 px, 0.21 of the width.
    const float shift[6] = {1, 0, 0.21f * kW, 0, 1, 0};
    Pairs one;
    one.add(10, 10, 12, 13, 0.1f);
    Pairs noise;
    for (int i = 0; i < 40; ++i)  // current points scattered with no common transform
        noise.add(100 + 45 * i, 100 + 31 * i, 100 + (i * 7919) % 1800, 100 + (i * 104729) % 1300,
                  0.1f);
    struct Case {
        const char* name;
        Pairs pairs;
        int expectR;
    };
    const Case cases[] = {
        {"no pairs", Pairs{}, 0},
        {"one pair", one, 0},
        {"translation above 0.2 of the width", grid_pairs(shift), MAX_MATCHES_OPTIMIZED - 1},
        {"fewer than 5 agree", noise, 39},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Fit f = fit(c.pairs);
        EXPECT_EQ(f.r, c.expectR);
        EXPECT_EQ(f.T, kIdentity);
    }
}

TEST(AffineFit, SameInputsGiveTheSameTransformOnAnyThread) {
    const float A[6] = {0.99f, 0.02f, -12.0f, -0.01f, 1.01f, 6.0f};
    const Pairs p = grid_pairs(A, 4);
    const Fit serial = fit(p);
    Fit a{}, b{};
    // One thread passes no context and the other a fresh one; both must match the serial transform
    // exactly.
    std::thread t1([&] { a = fit(p); });
    std::thread t2([&] {
        AlignmentContext ctx;
        b = fit(p, &ctx);
    });
    t1.join();
    t2.join();
    EXPECT_EQ(a.T, serial.T);
    EXPECT_EQ(b.T, serial.T);
}

}  // namespace
