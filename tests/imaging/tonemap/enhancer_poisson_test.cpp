/*
 * Checks the enhancer's Poisson solve. tm20 runs conjugate gradients on L x = b and returns its
 * iteration count; calc_tm2new2 runs that solve level by level over a right-hand-side pyramid and
 * hands back exp of the solution. Each problem is manufactured as f = L(u*) from a known smooth
 * field, and residual_ratio measures ||f - L x|| / ||f|| with apply_L as the reference operator.
 * Further cases pin the settings tables for the iteration limit and tolerance, the progress
 * fractions, the exact bytes of each kernel across thread counts and thread-start failures,
 * allocation failures, and the enlargement of a coarse grid into a fine one.
 */
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "imaging/core/test_hooks.h"
#include "imaging/tonemap/enhancer.h"
#include "imaging/tonemap/tonemap.h"
#include "tests/support/records.h"

namespace {

// The manufactured solution u*, stored row-major as w x h floats.
std::vector<float> smooth_field(int w, int h) {
    std::vector<float> u(size_t(w) * h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            u[size_t(y) * w + x] =
                float(0.5 * std::sin(x * 0.21) + 0.3 * std::cos(y * 0.17) + 0.01 * x);
    return u;
}

// f = L(u) computed on one thread, so the result also serves as the reference that the threaded
// and fused kernels must match byte for byte.
std::vector<float> apply_L(int w, int h, bool wrap, const std::vector<float>& u) {
    std::vector<float> f(u.size());
    tm20m(1, w, h, wrap, u.data(), f.data());
    return f;
}

// Accumulated in double, so the residual ratio is not limited by float rounding of the sum.
double norm(const std::vector<float>& v) {
    double s = 0;
    for (float x : v)
        s += double(x) * x;
    return std::sqrt(s);
}

// Relative residual ||f - L x|| / ||f||. An all-zero f would divide zero by zero, so callers
// always pass an f built from a nonzero field.
double residual_ratio(int w, int h, bool wrap, const std::vector<float>& f,
                      const std::vector<float>& x) {
    std::vector<float> lx = apply_L(w, h, wrap, x);
    for (size_t i = 0; i < lx.size(); ++i)
        lx[i] = f[i] - lx[i];
    return norm(lx) / norm(f);
}

// The settings every test starts from. Tests then change single slots: 15 for wrap, 17 for the
// iteration limit, 18 for the tolerance.
MethodSettings slider_settings() {
    return lvtest::enhancer_settings(1.0f);
}

// The right-hand-side pyramid of u* for the solver's layout (halving while both sides >= 4):
// each level is L of u* sampled at every second pixel of the finer level.
std::vector<float> rhs_pyramid(int w, int h, int n, bool wrap) {
    // Levels are appended finest first, so level 0 fills the first w*h floats. That is where the
    // tests read f and, after the solve, the solution.
    std::vector<float> out;
    std::vector<float> u = smooth_field(w, h);
    int cw = w, ch = h;
    for (int i = 0; i < n; ++i) {
        std::vector<float> f = apply_L(cw, ch, wrap, u);
        out.insert(out.end(), f.begin(), f.end());
        int nw = cw, nh = ch;
        // enhancer_halve with 4 gives the next level's size in the solver's layout. A side that
        // cannot halve keeps its size, which is the case LevelsOfTheSameSizeStillSolve covers.
        enhancer_halve(4, &nw, &nh);
        std::vector<float> v(size_t(nw) * nh);
        // The min clamps the sample into the finer grid when a level keeps its size. For example,
        // a 20 x 3 level followed by another 20 x 3 level reads rows 0, 2 and 2, because min(4, 2)
        // = 2.
        for (int y = 0; y < nh; ++y)
            for (int x = 0; x < nw; ++x)
                v[size_t(y) * nw + x] =
                    u[size_t(std::min(2 * y, ch - 1)) * cw + std::min(2 * x, cw - 1)];
        u.swap(v);
        cw = nw;
        ch = nh;
    }
    return out;
}

}  // namespace

// Runs both boundary modes with a limit of 1000 and a tolerance of 1e-10.
TEST(EnhancerPoisson, ConjugateGradientsSolveManufacturedProblem) {
    for (bool wrap : {false, true}) {
        SCOPED_TRACE(wrap);
        const int w = 33, h = 21;
        const std::vector<float> f = apply_L(w, h, wrap, smooth_field(w, h));
        std::vector<float> b = f, x(f.size(), 0.0f);
        const int k = tm20(w, h, 1000, wrap, 1, 0, 1e-10f, nullptr, nullptr, nullptr, nullptr,
                           nullptr, nullptr, 0, b.data(), x.data());
        EXPECT_GT(k, 0);
        EXPECT_LT(k, 1000);  // reached the tolerance within the limit
        // The iteration bounds only show that the solver stopped. This line checks that x actually
        // solves the problem.
        EXPECT_LT(residual_ratio(w, h, wrap, f, x), 1e-4);
    }
}

// A zero right-hand side must return 0 iterations and leave x untouched at zero.
TEST(EnhancerPoisson, ZeroRightHandSideStopsAtOnce) {
    std::vector<float> b(12 * 9, 0.0f), x(12 * 9, 0.0f);
    EXPECT_EQ(tm20(12, 9, 50, 1, 1, 0, 1e-5f, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                   0, b.data(), x.data()),
              0);
    for (float v : x)
        EXPECT_EQ(v, 0.0f);

    // The same zero case through calc_tm2new2 with three levels (64x40 + 32x20 + 16x10 floats). A
    // zero solution comes back as exp(0) = 1 on the finest level.
    MethodSettings s = slider_settings();
    std::vector<float> data(64 * 40 + 32 * 20 + 16 * 10, 0.0f);
    ASSERT_EQ(calc_tm2new2(3, s.slot, nullptr, data.data(), lvtest::dims(64, 40), lvtest::optim(1)),
              1);
    for (int i = 0; i < 64 * 40; ++i)
        ASSERT_EQ(data[size_t(i)], 1.0f);
}

// With zero levels there is nothing to solve, and the data is only exponentiated in place. Exact
// equality against float(exp) pins the rounding as well.
TEST(EnhancerPoisson, NoLevelsGivesExpOfTheData) {
    MethodSettings s = slider_settings();
    std::vector<float> data = {0.0f, 1.0f, -1.0f, 2.0f, 0.5f, 3.0f};
    ASSERT_EQ(calc_tm2new2(0, s.slot, nullptr, data.data(), lvtest::dims(3, 2), lvtest::optim(1)),
              1);
    EXPECT_EQ(data[1], float(std::exp(1.0)));
    EXPECT_EQ(data[2], float(std::exp(-1.0)));
}

TEST(EnhancerPoisson, IterationLimitAndToleranceTables) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct {
        float slot17;
        int n;
    } limits[] = {{-10, 16}, {0, 50}, {10, 150}, {100, 1500}, {nan, 50}, {-1000, 0}};
    // Seen through the iteration count on a problem that does not converge early.
    const int w = 40, h = 30;
    // f = L(u*) with wrap off, shared by every row of both tables.
    const std::vector<float> f = apply_L(w, h, false, smooth_field(w, h));
    for (const auto& c : limits) {
        MethodSettings s = slider_settings();
        s[17] = c.slot17;
        const int n = enhancer_cg_limit(s.slot);
        EXPECT_EQ(n, c.n) << c.slot17;
        // Only limits up to 200 are run. With tolerance 0 the count must equal the limit exactly;
        // for example, slot 17 = 10 gives 150 iterations.
        if (n > 200) continue;
        std::vector<float> b = f, x(f.size(), 0.0f);
        EXPECT_EQ(tm20(w, h, n, 0, 1, 0, 0.0f, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                       0, b.data(), x.data()),
                  n);
    }
    struct {
        float slot18;
        float tol;
    } tols[] = {{-3, 0.000001f}, {-2, 0.0003f},   {-1, 0.0001f},  {0, 0.00001f},
                {1, 0.000001f},  {2, 0.0000001f}, {3, 0.000001f}, {nan, 0.00001f}};
    int previous = 0;
    for (const auto& c : tols) {
        MethodSettings s = slider_settings();
        s[18] = c.slot18;
        EXPECT_EQ(enhancer_cg_tolerance(s.slot), c.tol) << c.slot18;
        // Slot values -3, 3 and NaN only check the table. From -2 to 2 the tolerances shrink from
        // 3e-4 to 1e-7, so the iteration count may grow but never fall.
        if (c.slot18 < -2 || c.slot18 > 2 || std::isnan(c.slot18)) continue;
        // Tighter tolerances take more iterations.
        std::vector<float> b = f, x(f.size(), 0.0f);
        const int k = tm20(w, h, 1500, 0, 1, 0, c.tol, nullptr, nullptr, nullptr, nullptr, nullptr,
                           nullptr, 0, b.data(), x.data());
        EXPECT_GE(k, previous) << c.slot18;
        previous = k;
    }
    // Only these four values of the level factor are pinned. The factor is 1 at 1600 x 1601 and
    // about 9.41 at 1601 x 1601.
    EXPECT_NEAR(enhancer_cg_level_factor(2000, 1300), 20.0 * std::log(1.65), 1e-4);
    EXPECT_EQ(enhancer_cg_level_factor(1600, 1600), 1.0f);
    EXPECT_EQ(enhancer_cg_level_factor(1600, 1601), 1.0f);
    EXPECT_NEAR(enhancer_cg_level_factor(1601, 1601), 9.41, 0.01);
}

// Compares the result by memcmp, so every bit of the float must match the one-thread sum, not just
// its value. The fixed seed keeps the inputs the same on every run.
TEST(EnhancerPoisson, DotProductIsTheSameForEveryThreadCount) {
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> d(-1.0f, 1.0f);
    // The lengths include 3 and 7, which are shorter than most of the thread counts tried, and
    // lengths with odd tails.
    for (int64_t n : {int64_t(3), int64_t(7), int64_t(29), int64_t(3 * 4096 + 5), int64_t(20001)}) {
        std::vector<float> a(static_cast<size_t>(n)), p(static_cast<size_t>(n));
        for (auto& v : a)
            v = d(rng);
        for (auto& v : p)
            v = d(rng) * 1000.0f;
        float one;
        tm20d(1, n, a.data(), p.data(), &one);
        for (int t : {2, 8, 32}) {
            float r;
            tm20d(t, n, a.data(), p.data(), &r);
            EXPECT_EQ(std::memcmp(&r, &one, 4), 0) << n << " " << t;
        }
        {
            // Thread 2 fails to start; the 8-thread dot product must still give the one-thread
            // bits.
            ScopedThreadStartFailure fail(2);
            float r;
            tm20d(8, n, a.data(), p.data(), &r);
            EXPECT_EQ(std::memcmp(&r, &one, 4), 0) << n;
        }
    }
}

// An odd width with wrap on and 300 rows. For each k from 1 to 3, thread k fails to start, and the
// 4-thread L must still equal the one-thread bytes.
TEST(EnhancerPoisson, KernelsGiveOneThreadBytesWhenAThreadFailsToStart) {
    const int w = 37, h = 300;  // odd width, wrap on
    std::vector<float> u = smooth_field(w, h);
    const std::vector<float> one = apply_L(w, h, true, u);
    for (int k = 1; k <= 3; ++k) {
        ScopedThreadStartFailure fail(k);
        std::vector<float> out(u.size());
        tm20m(4, w, h, 1, u.data(), out.data());
        EXPECT_EQ(out, one) << k;
    }
    // a is a ramp and p falls as 1/(i+1), so the values span very different sizes. tm20a on 8
    // threads, with thread 3 failing, must reproduce the one-thread output.
    std::vector<float> a(20000), p(20000), ref(20000);
    for (size_t i = 0; i < a.size(); ++i) {
        a[i] = float(i) * 0.001f;
        p[i] = 1.0f / float(i + 1);
    }
    tm20a(1, 20000, a.data(), p.data(), ref.data(), 0.37f);
    ScopedThreadStartFailure fail(3);
    std::vector<float> out(20000);
    tm20a(8, 20000, a.data(), p.data(), out.data(), 0.37f);
    EXPECT_EQ(out, ref);
}

// Uses 700 rows with wrap on. Only the first w*h floats are compared, because the finest level
// holds the solution. The per-level iteration counts must match too.
TEST(EnhancerPoisson, WholeSolveIsTheSameOnOneAndEightThreads) {
    const int w = 70, h = 700, n = 4;
    MethodSettings s = slider_settings();
    const std::vector<float> pyramid = rhs_pyramid(w, h, n, true);
    s[15] = 1.0f;
    std::vector<float> one = pyramid, eight = pyramid;
    EnhancerSolveStats it1, it8;
    ASSERT_EQ(
        calc_tm2new2(n, s.slot, nullptr, one.data(), lvtest::dims(w, h), lvtest::optim(1), &it1),
        1);
    ASSERT_EQ(
        calc_tm2new2(n, s.slot, nullptr, eight.data(), lvtest::dims(w, h), lvtest::optim(8), &it8),
        1);
    EXPECT_EQ(std::memcmp(one.data(), eight.data(), size_t(w) * h * 4), 0);
    EXPECT_EQ(std::memcmp(it1.iterations, it8.iterations, sizeof it1.iterations), 0);
}

TEST(EnhancerPoisson, CoarseToFineSolveMeetsTheManufacturedSolution) {
    for (bool wrap : {false, true}) {
        SCOPED_TRACE(wrap);
        const int w = 96, h = 64, n = 4;
        MethodSettings s = slider_settings();
        s[15] = wrap ? 1.0f : 0.0f;
        s[17] = 10.0f;  // 150 iterations
        s[18] = 2.0f;
        std::vector<float> data = rhs_pyramid(w, h, n, wrap);
        // Level 0 of the pyramid, copied before the solve overwrites the block.
        const std::vector<float> f(data.begin(), data.begin() + w * h);
        EnhancerSolveStats its;
        ASSERT_EQ(calc_tm2new2(n, s.slot, nullptr, data.data(), lvtest::dims(w, h),
                               lvtest::optim(1), &its),
                  1);
        std::vector<float> u(size_t(w) * h);
        // Takes the log to undo the exp that calc_tm2new2 applies to its output.
        for (size_t i = 0; i < u.size(); ++i)
            u[i] = float(std::log(double(data[i])));
        EXPECT_LT(residual_ratio(w, h, wrap, f, u), 2e-3);
        // Every level staying under the 150-iteration limit means each one stopped on the 1e-7
        // tolerance that slot 18 = 2 selects.
        for (int i = 0; i < n; ++i)
            EXPECT_LT(its.iterations[i], 150) << i;
    }
}

namespace {

// Declared thread_local, so each thread's callback appends only to its own list.
// TwoSolvesOnTwoThreadsReportOnlyTheirOwnFractions depends on this.
thread_local std::vector<float> g_reports;
void record(int32_t*, float fraction) {
    g_reports.push_back(fraction);
}

// Uses tolerance 0, so the solve always runs to `limit` and the number of reports depends on the
// limit alone.
std::vector<float> tm20_reports(int limit, int w = 30, int h = 20) {
    g_reports.clear();
    const std::vector<float> f = apply_L(w, h, false, smooth_field(w, h));
    std::vector<float> b = f, x(f.size(), 0.0f);
    tm20(w, h, limit, 0, 1, 0, 0.0f, record, nullptr, nullptr, nullptr, nullptr, nullptr, 0,
         b.data(), x.data());
    return g_reports;
}

}  // namespace

TEST(EnhancerPoisson, ProgressTable) {
    EXPECT_EQ(tm20_reports(3), std::vector<float>{0.45f});
    EXPECT_EQ(tm20_reports(0), std::vector<float>{0.45f});
    const std::vector<float> r = tm20_reports(50);
    ASSERT_EQ(r.size(), 16u);  // 0.45 and floor(0.3 x 50) = 15 steps
    EXPECT_EQ(r[0], 0.45f);
    const float step = float(0.35 / 15.0);
    for (int k = 0; k < 15; ++k)
        EXPECT_EQ(r[size_t(k + 1)], 0.45f + float(k + 1) * step);
    EXPECT_NEAR(r.back(), 0.8f, 1e-5);
}

// The two threads solve 20 times each, with limits 50 and 20. That gives 16 and 7 reports (1 +
// floor(6)), and neither list may pick up the other thread's fractions.
TEST(EnhancerPoisson, TwoSolvesOnTwoThreadsReportOnlyTheirOwnFractions) {
    std::vector<float> a, b;
    std::thread t1([&] {
        for (int i = 0; i < 20; ++i)
            a = tm20_reports(50, 60, 40);
    });
    std::thread t2([&] {
        for (int i = 0; i < 20; ++i)
            b = tm20_reports(20, 60, 40);
    });
    t1.join();
    t2.join();
    EXPECT_EQ(a, tm20_reports(50, 60, 40));
    EXPECT_EQ(b, tm20_reports(20, 60, 40));
}

// Each of k = 1 to 4 set through ScopedWorkAllocFailure must make the whole solve return -4.
TEST(EnhancerPoisson, AllocationFailureGivesMinusFour) {
    const int w = 64, h = 40, n = 3;
    MethodSettings s = slider_settings();
    const std::vector<float> pyramid = rhs_pyramid(w, h, n, false);
    for (int k = 1; k <= 4; ++k) {
        std::vector<float> data = pyramid;
        ScopedWorkAllocFailure fail(k);
        EXPECT_EQ(
            calc_tm2new2(n, s.slot, nullptr, data.data(), lvtest::dims(w, h), lvtest::optim(1)), -4)
            << k;
    }
}

// A NaN at index 37 makes tm20 return 0 iterations without crashing. The contents of x are not
// checked.
TEST(EnhancerPoisson, NotANumberInTheFieldDoesNotCrash) {
    const int w = 20, h = 12;
    std::vector<float> b = apply_L(w, h, false, smooth_field(w, h)), x(b.size(), 0.0f);
    b[37] = std::numeric_limits<float>::quiet_NaN();
    const int k = tm20(w, h, 50, 0, 1, 0, 1e-5f, nullptr, nullptr, nullptr, nullptr, nullptr,
                       nullptr, 0, b.data(), x.data());
    EXPECT_EQ(k, 0);
}

// The coarse 5 x 5 grid holds 10y + x.
TEST(EnhancerPoisson, EnlargementOfTheSolution) {
    std::vector<float> coarse(25);
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 5; ++x)
            coarse[size_t(y * 5 + x)] = float(10 * y + x);
    struct Case {
        int F;
        bool wrap;
        int x, y;
        float expected;
    } cases[] = {
        {9, false, 1, 1, 5.5f},   {9, false, 8, 8, 44.0f},  {9, false, 7, 8, 43.5f},
        {9, false, 8, 7, 39.0f},  {10, false, 9, 0, 4.0f},  {10, false, 9, 1, 9.0f},
        {10, false, 9, 9, 44.0f}, {10, false, 3, 9, 41.5f}, {10, false, 8, 9, 44.0f},
        {10, true, 9, 0, 2.0f},   {10, true, 9, 1, 7.0f},   {10, true, 9, 8, 42.0f},
        {10, true, 9, 9, 44.0f},
    };
    // F = 9 is 2 x 5 - 1, so fine pixel (2i, 2j) takes coarse (i, j); for example, (8,8) gets 44.
    // Pixel (1,1) lies among coarse values 0, 1, 10 and 11 and gets 5.5. With F = 10 and no wrap,
    // column 9 repeats column 8 (values 4, 9, 44). With wrap, column 9 takes the mean of coarse
    // columns 4 and 0 (2, 7, 42), except at (9,9), which stays 44.
    for (const Case& c : cases) {
        // In place, as the solver does it: the coarse grid at the end of the block.
        std::vector<float> block(size_t(c.F * c.F));
        // The coarse grid goes into the last 25 floats, so the enlargement reads and writes one
        // overlapping block.
        std::copy(coarse.begin(), coarse.end(), block.end() - 25);
        enhancer_enlarge(c.F, c.F, c.wrap, block.data() + block.size() - 25, nullptr, block.data(),
                         1);
        EXPECT_EQ(block[size_t(c.y * c.F + c.x)], c.expected)
            << c.F << " " << c.wrap << " " << c.x << "," << c.y;
    }
}

TEST(EnhancerPoisson, LevelsOfTheSameSizeStillSolve) {
    // 40 x 6 halves to 20 x 3, then stays 20 x 3: the last enlargement reads the coarse grid
    // at the halved places of a grid of the same size.
    const int w = 40, h = 6, n = 3;
    // Three levels: 40 x 6, 20 x 3 and 20 x 3 again.
    std::vector<float> data = rhs_pyramid(w, h, n, false);
    const std::vector<float> f(data.begin(), data.begin() + w * h);
    MethodSettings s = slider_settings();
    // Slot 18 = 2 selects the tightest tolerance in the table, 1e-7.
    s[18] = 2.0f;
    ASSERT_EQ(calc_tm2new2(n, s.slot, nullptr, data.data(), lvtest::dims(w, h), lvtest::optim(1)),
              1);
    std::vector<float> u(size_t(w) * h);
    for (size_t i = 0; i < u.size(); ++i)
        u[i] = float(std::log(double(data[i])));
    EXPECT_LT(residual_ratio(w, h, false, f, u), 1e-3);
}

TEST(EnhancerPoisson, FusedKernelsGiveTheSeparateKernelsFloats) {
    const int w = 4099, h = 7;  // blocks start inside rows and at the row ends
    const int64_t n = int64_t(w) * h;
    std::vector<float> p = smooth_field(w, h);
    std::vector<float> q0(static_cast<size_t>(n)), q1(static_cast<size_t>(n));
    float pq0, pq1;
    // Runs the separate kernels on one thread to give the reference q0 and p·q0.
    tm20m(1, w, h, 1, p.data(), q0.data());
    tm20d(1, n, p.data(), q0.data(), &pq0);
    for (int t : {1, 3, 8}) {
        // The fused tm20md must reproduce both q and the dot product's bits on 1, 3 and 8 threads.
        tm20md(t, w, h, 1, p.data(), q1.data(), &pq1);
        EXPECT_EQ(q1, q0) << t;
        EXPECT_EQ(std::memcmp(&pq0, &pq1, 4), 0) << t;
    }
    std::vector<float> x0(size_t(n), 0.25f), r0 = p, x1 = x0, r1 = r0;
    float rr0, rr1;
    // In the reference, x0 receives tm20a with +0.37 and p, r0 receives tm20a with -0.37 and q0,
    // then rr0 = r0·r0. tm20ad does all three in one call on 8 threads while thread 2 fails to
    // start.
    tm20a(1, n, x0.data(), p.data(), x0.data(), 0.37f);
    tm20a(1, n, r0.data(), q0.data(), r0.data(), -0.37f);
    tm20d(1, n, r0.data(), r0.data(), &rr0);
    {
        ScopedThreadStartFailure fail(2);
        tm20ad(8, n, x1.data(), p.data(), r1.data(), q0.data(), 0.37f, &rr1);
    }
    EXPECT_EQ(x1, x0);
    EXPECT_EQ(r1, r0);
    EXPECT_EQ(std::memcmp(&rr0, &rr1, 4), 0);
}
