/*
 * Checks the enhancer's level-by-level relaxation solve, calc_tm2old, and its parts. blur1 sweeps
 * u on one thread and blur2 sweeps it in row bands; enhancer_relax_levels lays out the level
 * pyramid inside one float block; enhancer_area_taps gives the weights that shrink a fine row into
 * a coarse one. solve() builds f = L(u*), sizes the block from the level layout and runs the whole
 * solve. The result comes back as exp of the solution, so residual_ratio takes its log before
 * applying L. Tests pin single iterations by hand, geometry, convergence, bytes across threads and
 * failures, refusals and progress fractions.
 */
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "imaging/core/test_hooks.h"
#include "imaging/tonemap/enhancer.h"
#include "imaging/tonemap/tonemap.h"
#include "tests/support/records.h"

namespace {

// The known smooth solution u*, stored row-major.
std::vector<float> smooth_field(int w, int h) {
    std::vector<float> u(size_t(w) * h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            u[size_t(y) * w + x] = float(0.5 * std::sin(x * 0.11) + 0.3 * std::cos(y * 0.07));
    return u;
}

std::vector<float> apply_L(int w, int h, bool wrap, const std::vector<float>& u) {
    std::vector<float> f(size_t(w) * h);
    tm20m(1, w, h, wrap, u.data(), f.data());
    return f;
}

// solved holds exp(u), so the log comes first. The ratio is ||f - L u|| / ||f||, accumulated in
// double.
double residual_ratio(int w, int h, bool wrap, const std::vector<float>& f, const float* solved) {
    std::vector<float> u(size_t(w) * h);
    for (size_t i = 0; i < u.size(); ++i)
        u[i] = float(std::log(double(solved[i])));
    const std::vector<float> lu = apply_L(w, h, wrap, u);
    double num = 0, den = 0;
    for (size_t i = 0; i < u.size(); ++i) {
        num += double(f[i] - lu[i]) * (f[i] - lu[i]);
        den += double(f[i]) * f[i];
    }
    return std::sqrt(num / den);
}

// Slot 15 chooses wrap, as in the Poisson tests.
MethodSettings light(bool wrap) {
    MethodSettings s = lvtest::enhancer_settings(0.0f);
    s[15] = wrap ? 1.0f : 0.0f;
    return s;
}

// result is calc_tm2old's return value, which is h on success in these tests.
struct Solve {
    int result;
    std::vector<float> data;
};

// f = L(u*) in a block sized for the pyramid (`extra` more floats filled with `fill`).
Solve solve(int w, int h, int L, bool wrap, int threads, size_t extra = 0, float fill = 0.0f,
            int runMode = 0) {
    // The layout must succeed (return 0), and lv.length floats hold every level. The `extra`
    // floats after them are set to `fill`, so a test can detect reads past the pyramid.
    EnhancerRelaxLevels lv;
    EXPECT_EQ(enhancer_relax_levels(w, h, L, &lv), 0);
    Solve s;
    s.data.assign(size_t(lv.length) + extra, fill);
    const std::vector<float> f = apply_L(w, h, wrap, smooth_field(w, h));
    // f goes into the first w*h floats, which is also where the solution is read back.
    std::copy(f.begin(), f.end(), s.data.begin());
    MethodSettings st = light(wrap);
    // Passes the coarsest level's width and height, the block size in floats, and 0 as the fourth
    // argument for run mode 0.
    s.result = calc_tm2old(lv.width[lv.count], lv.height[lv.count], int64_t(s.data.size()), 0, L,
                           st.slot, lvtest::dims(w, h), lvtest::optim(threads, runMode), nullptr,
                           nullptr, s.data.data());
    return s;
}

}  // namespace

TEST(EnhancerRelaxation, OneIterationByHand) {
    // u = 0..11 on 4 x 3, f = 1, s = 2: the red pixels after one iteration.
    struct Case {
        bool wrap;
        int x, y;
        float expected;
    } cases[] = {
        {false, 0, 0, (5.0f - 2.0f) * 0.5f},          // corner, 2 neighbours
        {false, 2, 0, float(8.0 * 0.3333)},           // top edge, 3 neighbours
        {false, 1, 1, (20.0f - 2.0f) * 0.25f},        // inside
        {false, 3, 1, float(18.0 * 0.3333)},          // right edge
        {false, 0, 2, (13.0f - 2.0f) * 0.5f},         // corner
        {true, 0, 0, (10.0f - 2.0f) * 0.25f},         // left 3, right 1, pole 2, down 4
        {true, 2, 0, (12.0f - 2.0f) * 0.25f},         // the pole counts itself once
        {true, 3, 1, (22.0f - 2.0f + 2.0f) * 0.25f},  // joined edge: 6 + 4 + 3 + 11
        {true, 0, 2, float(22.0 * 0.3333)},           // bottom row keeps 3 neighbours
    };
    for (const Case& c : cases) {
        std::vector<float> u(12), f(12, 1.0f);
        for (int i = 0; i < 12; ++i)
            u[size_t(i)] = float(i);
        // Each case starts from a fresh u, so the cases do not affect one another. At corner (0,0)
        // without wrap, the neighbours 1 and 4 sum to 5; subtracting 2 and halving for two
        // neighbours gives 1.5. The three-neighbour cases scale by 0.3333, not 1/3, so their
        // expectations are built the same way.
        ASSERT_EQ(blur1(4, 3, 1, c.wrap, nullptr, 0, 2.0f, u.data(), 0, nullptr, f.data()), 1);
        EXPECT_EQ(u[size_t(c.y * 4 + c.x)], c.expected) << c.wrap << " " << c.x << "," << c.y;
    }
}

TEST(EnhancerRelaxation, LevelGeometry) {
    struct Case {
        int w, h, L, count, w1, h1, wc, hc;
        bool divisible;
    } cases[] = {
        {1000, 700, 4, 4, 496, 344, 62, 43, false},
        {1024, 768, 4, 4, 512, 384, 64, 48, true},
        {4096, 256, 7, 5, 2048, 128, 128, 8, true},  // stops where both sides fall below 10
        {1024, 64, 4, 3, 512, 32, 128, 8, true},
    };
    for (const Case& c : cases) {
        EnhancerRelaxLevels lv;
        // For 1000 x 700 with L = 4, level 1 is 496 x 344, which is 8 x the 62 x 43 coarsest
        // level, so the three halvings below it are exact. 1000 is not such a multiple, so the
        // layout is not divisible.
        ASSERT_EQ(enhancer_relax_levels(c.w, c.h, c.L, &lv), 0);
        EXPECT_EQ(lv.count, c.count) << c.w;
        EXPECT_EQ(lv.divisible, c.divisible);
        EXPECT_EQ(lv.width[1], c.w1);
        EXPECT_EQ(lv.height[1], c.h1);
        EXPECT_EQ(lv.width[lv.count], c.wc);
        EXPECT_EQ(lv.height[lv.count], c.hc);
        // Each offset must be the running sum of the areas of the finer levels, and length must be
        // the total.
        int64_t len = 0;
        for (int i = 0; i <= lv.count; ++i) {
            EXPECT_EQ(lv.offset[i], len);
            len += int64_t(lv.width[i]) * lv.height[i];
        }
        EXPECT_EQ(lv.length, len);
    }
    EnhancerRelaxLevels lv;
    EXPECT_EQ(enhancer_relax_levels(10, 10, 4, &lv), -2);  // level 1 would be 0 x 0
    // L = 0 is refused as well.
    EXPECT_EQ(enhancer_relax_levels(100, 100, 0, &lv), -2);
}

TEST(EnhancerRelaxation, ManufacturedSolutionFourCyclesBeatOne) {
    for (bool wrap : {false, true}) {
        for (auto [w, h, L] : {std::tuple{64, 48, 3}, std::tuple{100, 70, 3}}) {
            SCOPED_TRACE(testing::Message() << wrap << " " << w << "x" << h);
            const std::vector<float> f = apply_L(w, h, wrap, smooth_field(w, h));
            Solve four = solve(w, h, L, wrap, 1);
            // Four cycles in run mode 0 must return h.
            ASSERT_EQ(four.result, h);
            // Run mode 1: one cycle from the start u found in the data array (here 0).
            EnhancerRelaxLevels lv;
            enhancer_relax_levels(w, h, L, &lv);
            // The block holds w*h start values (zeros) followed by the pyramid. The fourth
            // argument, w*h*4, equals the byte size of that start array.
            std::vector<float> one(size_t(w) * h + size_t(lv.length), 0.0f);
            std::copy(f.begin(), f.end(), one.begin() + w * h);
            MethodSettings st = light(wrap);
            ASSERT_EQ(
                calc_tm2old(0, 0, lv.length, int64_t(w) * h * 4, L, st.slot, lvtest::dims(w, h),
                            lvtest::optim(1, 1), nullptr, nullptr, one.data()),
                h);
            const double r4 = residual_ratio(w, h, wrap, f, four.data.data());
            // The run-mode-1 result is read at offset w*h, where f was placed.
            const double r1 = residual_ratio(w, h, wrap, f, one.data() + w * h);
            // One cycle leaves the piecewise-constant correction's steps; four smooth them.
            EXPECT_LT(r4 * 50.0, r1);
            EXPECT_LT(r4, 0.1);
        }
    }
}

// A zero f, two levels, two threads and wrap. The solve must return 24 (h) and give exactly 1,
// exp(0), over the finest level.
TEST(EnhancerRelaxation, ZeroFieldGivesOne) {
    EnhancerRelaxLevels lv;
    enhancer_relax_levels(32, 24, 2, &lv);
    std::vector<float> data(size_t(lv.length), 0.0f);
    MethodSettings st = light(true);
    ASSERT_EQ(calc_tm2old(0, 0, lv.length, 0, 2, st.slot, lvtest::dims(32, 24), lvtest::optim(2),
                          nullptr, nullptr, data.data()),
              24);
    for (int i = 0; i < 32 * 24; ++i)
        ASSERT_EQ(data[size_t(i)], 1.0f);
}

TEST(EnhancerRelaxation, BandsGiveOneThreadBytes) {
    // h = 501 on 3 threads: bands 1-166, 167-333, 334-499; odd width with wrap.
    const int w = 41, h = 501;
    std::vector<float> f = apply_L(w, h, true, smooth_field(w, h));
    std::vector<float> one(size_t(w) * h, 0.1f), three = one;
    // blur1 on one thread is the reference; blur2 splits the same sweeps into 3 row bands.
    blur1(w, h, 3, 1, nullptr, 0, 3.0f, one.data(), 0, nullptr, f.data());
    blur2(3, w, h, 3, 1, nullptr, 3.0f, 0, three.data(), f.data());
    EXPECT_EQ(three, one);
    // For each k from 1 to 3, thread k fails to start, and the banded result must still equal the
    // one-thread bytes.
    for (int k = 1; k <= 3; ++k) {
        ScopedThreadStartFailure fail(k);
        std::vector<float> u(size_t(w) * h, 0.1f);
        blur2(3, w, h, 3, 1, nullptr, 3.0f, 0, u.data(), f.data());
        EXPECT_EQ(u, one) << k;
    }
    // The whole solve, rounded pyramid included.
    const Solve s1 = solve(w, h, 3, true, 1), s3 = solve(w, h, 3, true, 3);
    ASSERT_EQ(s1.result, h);
    EXPECT_EQ(s1.data, s3.data);
}

TEST(EnhancerRelaxation, DescentAndAscentMeetOnAStrip) {
    // 1024 x 64 with L = 4: the caller's halving stops at 128 x 8, one level early. Beyond
    // the pyramid the block holds NaN, which a level that was never built would pick up.
    const int w = 1024, h = 64;
    // Adds 5000 NaN floats after the pyramid.
    const Solve s = solve(w, h, 4, false, 1, 5000, std::numeric_limits<float>::quiet_NaN());
    ASSERT_EQ(s.result, h);
    for (int i = 0; i < w * h; ++i)
        ASSERT_TRUE(std::isfinite(s.data[size_t(i)])) << i;
    const std::vector<float> f = apply_L(w, h, false, smooth_field(w, h));
    // The bound is looser than the 0.1 in the square cases.
    EXPECT_LT(residual_ratio(w, h, false, f, s.data.data()), 0.15);
}

TEST(EnhancerRelaxation, RefusalsAndAllocationFailures) {
    MethodSettings st = light(false);
    std::vector<float> data(400, 2.0f);
    const std::vector<float> before = data;
    // L = 0 is refused with -2.
    EXPECT_EQ(calc_tm2old(0, 0, 400, 0, 0, st.slot, lvtest::dims(10, 10), lvtest::optim(1), nullptr,
                          nullptr, data.data()),
              -2);
    EXPECT_EQ(calc_tm2old(0, 0, 400, 0, 4, st.slot, lvtest::dims(10, 10), lvtest::optim(1), nullptr,
                          nullptr, data.data()),
              -2);  // level 1 would be smaller than 2 x 2
    EXPECT_EQ(calc_tm2old(0, 0, 100, 0, 1, st.slot, lvtest::dims(10, 10), lvtest::optim(1), nullptr,
                          nullptr, data.data()),
              -2);  // no room for the coarser right-hand sides
    // The refusals must leave the block exactly as it was.
    EXPECT_EQ(data, before);
    // Allocation failures k = 1 and 2 each return -4 and must also leave the block unchanged.
    for (int k = 1; k <= 2; ++k) {
        ScopedWorkAllocFailure fail(k);
        EXPECT_EQ(calc_tm2old(0, 0, 400, 0, 1, st.slot, lvtest::dims(10, 10), lvtest::optim(1),
                              nullptr, nullptr, data.data()),
                  -4);
    }
    EXPECT_EQ(data, before);
}

namespace {

// Not thread_local; only single-threaded tests use it.
std::vector<float> g_reports;
void record(int32_t*, float fraction) {
    g_reports.push_back(fraction);
}

}  // namespace

TEST(EnhancerRelaxation, ProgressTable) {
    // Run mode 0 runs four cycles, and modes 1 and 100 run one. Each cycle reports 10 fractions.
    for (int runMode : {0, 1, 100}) {
        SCOPED_TRACE(runMode);
        const int w = 64, h = 48, L = 3;
        EnhancerRelaxLevels lv;
        enhancer_relax_levels(w, h, L, &lv);
        std::vector<float> data(size_t(lv.length) * 2, 0.0f);
        MethodSettings st = light(false);
        g_reports.clear();
        // Nonzero run modes pass lv.length*4 as the fourth argument; the block holds 2 x lv.length
        // floats so that this fits.
        ASSERT_EQ(calc_tm2old(0, 0, lv.length, runMode ? lv.length * 4 : 0, L, st.slot,
                              lvtest::dims(w, h), lvtest::optim(1, runMode), nullptr, record,
                              data.data()),
                  h);
        const int cycles = runMode ? 1 : 4;
        // Run mode 0 gives a step of 0.4 / 40 = 0.01, so reports go from 0.40 to 0.79. One cycle
        // gives steps of 0.04, from 0.40 to 0.76. The last report is always 0.8 - step.
        const float step = 0.4f / float(10 * cycles);
        ASSERT_EQ(g_reports.size(), size_t(10 * cycles));
        float init = 0.4f;
        size_t i = 0;
        for (int c = 0; c < cycles; ++c) {
            for (int k = 0; k < 6; ++k)
                EXPECT_EQ(g_reports[i++], init + float(k) * step);
            init += 6.0f * step;
            for (int k = 0; k < 4; ++k)
                EXPECT_EQ(g_reports[i++], init + float(k) * step);
            init += 4.0f * step;
        }
        EXPECT_NEAR(g_reports.back(), 0.8f - step, 1e-5);
    }
}

TEST(EnhancerRelaxation, AreaTapsOfARoundedPyramid) {
    // 1000 x 700 with L = 4: 496 x 344 coarse pixels, three taps a side from x0 <= n - 3.
    for (auto [n, m] : {std::pair{1000, 496}, std::pair{700, 344}, std::pair{1013, 496}}) {
        for (int X = 0; X < m; ++X) {
            EnhancerAreaTaps t;
            // Every coarse column must get exactly three taps that start inside [0, n - 3].
            enhancer_area_taps(X, n, m, false, &t);
            ASSERT_EQ(t.count, 3);
            ASSERT_GE(t.first, 0);
            ASSERT_LE(t.first, n - 3) << n << " " << X;
            const float sum = t.weight[0] + t.weight[1] + t.weight[2];
            ASSERT_NEAR(sum, 1.0f, 2e-3f) << n << " " << X;  // each coarse pixel averages
        }
    }
    EnhancerAreaTaps t;
    // Here 1000 / 496 is about 2.016 fine pixels per coarse pixel. The weights are 0.496, 0.496
    // and 0.016 x 0.496 (about 0.008), which sum to 1.
    enhancer_area_taps(0, 1000, 496, false, &t);
    EXPECT_EQ(t.first, 0);
    EXPECT_FLOAT_EQ(t.weight[0], 496.0f / 1000.0f);
    EXPECT_FLOAT_EQ(t.weight[2], (1000.0f / 496.0f - 2.0f) * 496.0f / 1000.0f);
    // The last coarse column starts at n - 3, the last place its three taps fit.
    enhancer_area_taps(495, 1013, 496, false, &t);
    EXPECT_EQ(t.first, 1010);
    // A side that 2^L divides: the 2 x 2 average.
    enhancer_area_taps(7, 1024, 512, true, &t);
    EXPECT_EQ(t.first, 14);
    EXPECT_EQ(t.count, 2);
    EXPECT_EQ(t.weight[0], 0.5f);
    EXPECT_EQ(t.weight[1], 0.5f);
}
