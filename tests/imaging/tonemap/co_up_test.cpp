/*
 * Tests for co_up, which enlarges a coarse level to the fine size, and for co_diff, which writes
 * fine minus that enlargement. Fine pixels over a coarse sample copy it, and those between samples
 * average their neighbours. With wrap, the right and bottom borders average with the first column
 * or row; without wrap, they repeat the last one. co_diff's mode selects float output (32), one
 * float at an index (-1) or limited int16 (16); any other mode writes nothing. Further checks
 * cover a horizontal roll and a full Laplacian rebuild of level 0.
 */
#include <cmath>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "imaging/tonemap/contrast_optimizer.h"
#include "imaging/tonemap/tonemap.h"

namespace {

// The values form a 2 x 2 row-major grid: 1, 3 on the first row and 5, 9 on the second.
std::vector<float> coarse_2x2() {
    return {1, 3, 5, 9};
}

TEST(CoPyramidUp, RightBorderAveragesWithTheFirstColumnOnlyWithWrap) {
    const std::vector<float> c = coarse_2x2();
    std::vector<float> plain(16), wrapped(16);
    co_up(4, 4, 2, 2, 0, c.data(), plain.data());
    co_up(4, 4, 2, 2, 1, c.data(), wrapped.data());
    // row 0: c, (c + R) / 2; column 3 sits over coarse column 1, the last
    EXPECT_EQ(plain[0], 1.0f);
    EXPECT_EQ(plain[1], 2.0f);
    EXPECT_EQ(plain[3], 3.0f);
    // Without wrap, column 3 repeats coarse column 1 and gives 3. With wrap, it averages 3 with
    // the first column's 1.
    EXPECT_EQ(wrapped[3], 2.0f);  // (3 + 1) / 2
    // row 3 sits over the last coarse row: B is the pixel itself, D is R
    EXPECT_EQ(plain[3 * 4 + 3], 9.0f);
    // With wrap, the bottom-right pixel averages the four values 9, 5 (wrapped right), 9 (bottom
    // repeats) and 5.
    EXPECT_EQ(wrapped[3 * 4 + 3], 7.0f);  // ((9 + 5) + 9 + 5) / 4
    // row 1, column 1: (((1 + 3) + 5) + 9) / 4
    EXPECT_EQ(plain[1 * 4 + 1], 4.5f);
    EXPECT_EQ(plain[1 * 4 + 0], 3.0f);  // (1 + 5) / 2
    // an odd width: column 4 of 5 sits over coarse column 2 of 3, the last
    const std::vector<float> c3 = {1, 2, 4};
    std::vector<float> row(5);
    // Width 5 over 3 coarse columns puts column 4 directly over coarse column 2. It takes 4
    // unaveraged even with wrap, while column 3 averages 2 and 4 into 3.
    co_up(5, 1, 3, 1, 1, c3.data(), row.data());
    EXPECT_EQ(row[4], 4.0f);
    EXPECT_EQ(row[3], 3.0f);
}

TEST(CoPyramidUp, DiffModes) {
    const std::vector<float> c = coarse_2x2();
    std::vector<float> fine(16, 10.0f);
    std::vector<float> up(16), d32(16);
    co_up(4, 4, 2, 2, 1, c.data(), up.data());
    // Mode 32 returns 4, and each output equals the fine value minus co_up's output with the same
    // wrap.
    EXPECT_EQ(co_diff(4, 4, 2, 2, 32, 1, 1.0f, 0, c.data(), fine.data(), d32.data()), 4);
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(d32[i], 10.0f - up[i]);
    // mode -1: one float at the index, nothing after it
    float one[2] = {-1.0f, -2.0f};
    // Mode -1 returns 1 and writes only one[0], with pixel 7's float difference. one[1] keeps its
    // -2.
    EXPECT_EQ(co_diff(4, 4, 2, 2, -1, 1, 1.0f, 7, c.data(), fine.data(), one), 1);
    EXPECT_EQ(one[0], d32[7]);
    EXPECT_EQ(one[1], -2.0f);
    // another mode writes nothing
    std::vector<float> untouched(16, 42.0f);
    // An unknown mode returns 0, and the buffer keeps every 42.
    EXPECT_EQ(co_diff(4, 4, 2, 2, 8, 1, 1.0f, 0, c.data(), fine.data(), untouched.data()), 0);
    EXPECT_EQ(untouched, std::vector<float>(16, 42.0f));
}

TEST(CoPyramidUp, Diff16LimitsBeforeTruncating) {
    const float scale = 3.0f;
    // A 1 x 1 coarse level of 0 makes the detail equal the fine value. Each output is that value
    // times 3.
    const std::vector<float> coarse = {0.0f};
    struct Case {
        float detail;
        int16_t want;
    } cases[] = {{40000.0f, 32767}, {-40000.0f, -32767}, {1.9f, 5},         {-1.9f, -5}, {0.2f, 0},
                 {1e30f, 32767},    {-1e30f, -32767},    {INFINITY, 32767}, {NAN, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.detail);
        const float fine = c.detail;
        int16_t out = 99;
        co_diff(1, 1, 1, 1, 16, 0, scale, 0, coarse.data(), &fine, &out);
        EXPECT_EQ(out, c.want);
    }
    // a non-finite scale: infinite details limit, 0 x inf gives 0
    const float zero = 0.0f;
    int16_t out = 99;
    // 0 * infinity is NaN in IEEE arithmetic, and it maps to 0 like the NaN case above.
    co_diff(1, 1, 1, 1, 16, 0, INFINITY, 0, coarse.data(), &zero, &out);
    EXPECT_EQ(out, 0);
}

TEST(CoPyramidUp, WrapCommutesWithARoll) {
    const int w2 = 4, h2 = 3, w = 8, h = 6;
    std::vector<float> c(size_t(w2) * h2), cr(c.size());
    for (size_t i = 0; i < c.size(); ++i)
        c[i] = float(i * i % 7) + 0.5f;
    for (int y = 0; y < h2; ++y)
        for (int x = 0; x < w2; ++x)
            cr[size_t(y) * w2 + (x + 1) % w2] = c[size_t(y) * w2 + x];
    std::vector<float> fine(size_t(w) * h), fr(fine.size());
    for (size_t i = 0; i < fine.size(); ++i)
        fine[i] = float(i % 5);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            fr[size_t(y) * w + (x + 2) % w] = fine[size_t(y) * w + x];
    std::vector<float> a(fine.size()), b(fine.size());
    // With wrap on, both diffs must agree up to the same two-column roll.
    co_diff(w, h, w2, h2, 32, 1, 1.0f, 0, c.data(), fine.data(), a.data());
    co_diff(w, h, w2, h2, 32, 1, 1.0f, 0, cr.data(), fr.data(), b.data());
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            EXPECT_EQ(b[size_t(y) * w + (x + 2) % w], a[size_t(y) * w + x]);
}

TEST(CoPyramidUp, LaplacianRoundTripRebuildsLevelZero) {
    for (bool wrap : {false, true}) {
        const int w = 37, h = 23;
        const int n = co_level_count(w, h);
        std::vector<int64_t> off(size_t(n) + 2);
        std::vector<int> ws(size_t(n) + 2), hs(size_t(n) + 2);
        std::vector<float> pyr(size_t(pyram_len2(w, h)));
        // The layout is given n + 2 entries because the loops read off, ws and hs at n + 1, the
        // top level.
        co_level_layout(w, h, n + 2, off.data(), ws.data(), hs.data());
        for (int i = 0; i < w * h; ++i)
            pyr[size_t(i)] = std::log(1.0f + float((i * 37) % 101));
        const std::vector<float> level0(pyr.begin(), pyr.begin() + w * h);
        // co_down fills each level k + 1 from level k at the offsets the layout gave.
        for (int k = 0; k <= n; ++k)
            co_down(ws[k], hs[k], ws[k + 1], hs[k + 1], wrap, off[k], off[k + 1], 1, pyr.data());
        std::vector<float> lap(pyr.size());
        for (int k = 0; k <= n; ++k)
            co_diff(ws[k], hs[k], ws[k + 1], hs[k + 1], 32, wrap, 1.0f, 0, pyr.data() + off[k + 1],
                    pyr.data() + off[k], lap.data() + off[k]);
        // The top level has no coarser level to subtract, so it is copied unchanged into the
        // Laplacian. The rebuild starts from it.
        std::copy(pyr.begin() + off[n + 1], pyr.begin() + off[n + 1] + ws[n + 1] * hs[n + 1],
                  lap.begin() + off[n + 1]);
        std::vector<float> up(size_t(w) * h);
        // The rebuild goes from the top down. co_up reads lap at off[k + 1], which already holds
        // the rebuilt level k + 1 before level k's detail is added to it.
        for (int k = n; k >= 0; --k) {
            co_up(ws[k], hs[k], ws[k + 1], hs[k + 1], wrap, lap.data() + off[k + 1], up.data());
            for (int64_t i = 0; i < int64_t(ws[k]) * hs[k]; ++i)
                lap[size_t(off[k] + i)] += up[size_t(i)];
        }
        for (int i = 0; i < w * h; ++i)
            EXPECT_NEAR(lap[size_t(i)], level0[size_t(i)], 2e-6f) << i;
    }
}

}  // namespace
