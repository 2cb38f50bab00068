#include <cmath>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "imaging/core/test_hooks.h"
#include "imaging/tonemap/contrast_optimizer.h"
#include "imaging/tonemap/tonemap.h"

namespace {

// A plain per-pixel form of the reduction rules for levels of at least two rows and (without
// wrap) two columns: which neighbours exist decides between the interior, one-border and
// corner weights.
std::vector<double> reference_down(const std::vector<float>& v, int w, int h, bool wrap) {
    const int w2 = (w + 1) / 2, h2 = (h + 1) / 2;
    std::vector<double> out(size_t(w2) * h2);
    auto at = [&](int x, int y) { return double(v[size_t(y) * w + x]); };
    for (int y = 0; y < h2; ++y)
        for (int x = 0; x < w2; ++x) {
            const int cx = 2 * x, cy = 2 * y;
            std::vector<int> rows, cols;
            if (cy > 0) rows.push_back(cy - 1);
            if (cy + 1 < h) rows.push_back(cy + 1);
            if (cx > 0)
                cols.push_back(cx - 1);
            else if (wrap)
                cols.push_back(w - 1);
            if (cx + 1 < w)
                cols.push_back(cx + 1);
            else if (wrap)
                cols.push_back(0);
            double sides = 0, corners = 0;
            for (int r : rows)
                sides += at(cx, r);
            for (int c : cols)
                sides += at(c, cy);
            for (int r : rows)
                for (int c : cols)
                    corners += at(c, r);
            double wc, ws, wd;
            if (rows.size() == 2 && cols.size() == 2)
                wc = 0.25, ws = 0.125, wd = 0.0625;
            else if (rows.size() + cols.size() == 3)
                wc = 0.333, ws = 0.1667, wd = 1.0 / 12.0;
            else
                wc = 0.444, ws = 0.222, wd = 0.111;
            out[size_t(y) * w2 + x] = wc * at(cx, cy) + ws * sides + wd * corners;
        }
    return out;
}

std::vector<float> down(const std::vector<float>& v, int w, int h, bool wrap, int threads = 1) {
    const int w2 = (w + 1) / 2, h2 = (h + 1) / 2;
    std::vector<float> buf(v);
    buf.resize(v.size() + size_t(w2) * h2, -777.0f);
    EXPECT_EQ(co_down(w, h, w2, h2, wrap, 0, int64_t(v.size()), threads, buf.data()), h2);
    return std::vector<float>(buf.begin() + int64_t(v.size()), buf.end());
}

std::vector<float> numbered(int w, int h) {
    std::vector<float> v(size_t(w) * h);
    for (size_t i = 0; i < v.size(); ++i)
        v[i] = float(1 + i) + 0.25f * float(i % 3);
    return v;
}

TEST(CoPyramidLevels, LevelCountTruncatesTheSinglePrecisionLogarithm) {
    const struct {
        int side, n;
    } cases[] = {{2, 1}, {3, 1}, {4, 2}, {5, 2}, {64, 6}, {589, 9}, {4000, 11}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.side);
        EXPECT_EQ(co_level_count(c.side, c.side + 7), c.n);
        EXPECT_EQ(co_level_count(c.side + 7, c.side), c.n);
    }
    EXPECT_EQ(co_level_count(1, 1), 0);
    EXPECT_EQ(co_level_count(0, 5), 0);
}

TEST(CoPyramidLevels, PyramidOfEveryLevelFitsTheBufferLength) {
    // levels 0 .. n + 1 (the residual) must fit pyram_len2 for every shape, narrow ones too
    for (int w : {1, 2, 3, 4, 5, 7, 8, 16, 63, 64, 65, 100, 589, 1000})
        for (int h : {1, 2, 3, 5, 8, 64, 213, 1000}) {
            const int n = co_level_count(w, h);
            EXPECT_LE(co_level_layout(w, h, n + 2, nullptr, nullptr, nullptr), pyram_len2(w, h))
                << w << " x " << h;
        }
}

TEST(CoPyramidDown, TinyLevelsMatchTheWeightRules) {
    const struct { int w, h; } sizes[] = {{3, 3}, {4, 4}, {5, 3}, {2, 2}, {6, 5}};
    for (const auto& s : sizes)
        for (bool wrap : {false, true}) {
            SCOPED_TRACE(::testing::Message() << s.w << "x" << s.h << " wrap " << wrap);
            const std::vector<float> v = numbered(s.w, s.h);
            const std::vector<float> got = down(v, s.w, s.h, wrap);
            const std::vector<double> want = reference_down(v, s.w, s.h, wrap);
            ASSERT_EQ(got.size(), want.size());
            for (size_t i = 0; i < got.size(); ++i)
                EXPECT_NEAR(got[i], want[i], 1e-5 * std::fabs(want[i]));
        }
    // worked by hand: 1..9 in a 3 x 3 level, all four outputs are corners
    const std::vector<float> nine = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    const std::vector<float> got = down(nine, 3, 3, false);
    EXPECT_NEAR(got[0], 2.331f, 1e-5f);  // .444 x 1 + .222 x (2 + 4) + .111 x 5
    EXPECT_NEAR(got[1], 3.663f, 1e-5f);
    EXPECT_NEAR(got[2], 6.327f, 1e-5f);
    EXPECT_NEAR(got[3], 7.659f, 1e-5f);
    // with wrap the left column reads column 2: one-border weights on the top row
    EXPECT_NEAR(down(nine, 3, 3, true)[0], 0.333 + 0.1667 * (4 + 3 + 2) + (6 + 5) / 12.0, 1e-5);
}

TEST(CoPyramidDown, OnePixelHighOrWideLevelsStayConstant) {
    const struct {
        int w, h;
    } sizes[] = {{1, 1}, {1, 2}, {2, 1}, {1, 7}, {9, 1}, {2, 2}, {1, 300}, {300, 1}};
    for (const auto& s : sizes)
        for (bool wrap : {false, true}) {
            SCOPED_TRACE(::testing::Message() << s.w << "x" << s.h << " wrap " << wrap);
            // the exact-size buffer lets ASan see any read outside the level
            const std::vector<float> v(size_t(s.w) * s.h, 3.5f);
            for (float x : down(v, s.w, s.h, wrap))
                EXPECT_NEAR(x, 3.5f, 3.5f * 1e-3f);
        }
    // a one-row level reads its own row for the missing ones: 0.333 c + 0.1667 (l + r + c) + (l +
    // r) / 12
    const std::vector<float> row = {2, 4, 8};
    EXPECT_NEAR(down(row, 3, 1, false)[0], 0.444 * 2 + 0.222 * (4 + 2) + 0.111 * 4, 1e-5);
    EXPECT_NEAR(down(row, 3, 1, true)[0], 0.333 * 2 + 0.1667 * ((2 + 8) + 4) + (8 + 4) / 12.0,
                1e-5);
}

TEST(CoPyramidDown, WrapCommutesWithARollOfTwoColumns) {
    const int w = 10, h = 7;
    const std::vector<float> v = numbered(w, h);
    std::vector<float> rolled(v.size());
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            rolled[size_t(y) * w + (x + 2) % w] = v[size_t(y) * w + x];
    const std::vector<float> a = down(v, w, h, true), b = down(rolled, w, h, true);
    const int w2 = w / 2;
    for (int y = 0; y < (h + 1) / 2; ++y)
        for (int x = 0; x < w2; ++x)
            EXPECT_EQ(b[size_t(y) * w2 + (x + 1) % w2], a[size_t(y) * w2 + x]) << x << "," << y;
}

TEST(CoPyramidDown, BandsGiveTheSingleThreadBytes) {
    const int w = 64,
              h = 1601;  // 801 output rows: 8 bands of 100, the last row on the bottom border
    std::vector<float> v(size_t(w) * h);
    for (size_t i = 0; i < v.size(); ++i)
        v[i] = std::sin(float(i) * 0.37f) * 5.0f + float(i % 17);
    for (bool wrap : {false, true}) {
        const std::vector<float> one = down(v, w, h, wrap, 1);
        EXPECT_EQ(down(v, w, h, wrap, 8), one);
        {
            ScopedThreadStartFailure fail(3);  // the third band cannot start: all on the caller
            EXPECT_EQ(down(v, w, h, wrap, 8), one);
        }
    }
    // an even height: the last band's last row is interior
    std::vector<float> even(v.begin(), v.end() - w);
    EXPECT_EQ(down(even, w, h - 1, false, 8), down(even, w, h - 1, false, 1));
}

}  // namespace
