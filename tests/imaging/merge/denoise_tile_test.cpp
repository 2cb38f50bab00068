/*
 * Tests the per-level steps of the tile filter on planar float images of three channels. Level
 * holds four same-sized planes, A, E, Q and B, plus an NRTuning derived from the defaults after
 * nr_apply_estimate(1.0), and hands them to each step as an NRLevelJob. The tests show that vector
 * rows match per-pixel results bit for bit, that a lone outlier survives, and that splitting rows
 * over threads changes nothing. Further tests check that border rows copy the nearest computed
 * pixel, that upsampling follows the guide's edges, that a flat tile is a fixed point, the edge
 * measure, and a level with sharpening switched off.
 */
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "imaging/core/test_hooks.h"
#include "imaging/merge/merge.h"
#include "imaging/merge/merge_internal.h"

namespace {

// One level's four planar images (A, E, Q, B) of w x h.
struct Level {
    int w, h;
    std::vector<float> a, e, q, b;
    NRTuning t;
    // Every plane is zero-filled with 3·w·h floats, so each test sets only the planes it needs.
    Level(int w_, int h_) : w(w_), h(h_) {
        const size_t n = 3 * size_t(w) * size_t(h);
        a.assign(n, 0.0f);
        e.assign(n, 0.0f);
        q.assign(n, 0.0f);
        b.assign(n, 0.0f);
        NRParams p;
        nr_def(&p);
        nr_apply_estimate(1.0f, &p);
        calcParams(&p, &t);
    }
    NRPlanes planes(std::vector<float>& v) { return nr_planes(v.data(), w, h); }
    NRLevelJob job(int level) {
        return NRLevelJob{planes(a), planes(e), planes(q), planes(b), level, &t};
    }
    // Channel c starts at c·w·h floats, and row y at y·w within that channel.
    float& at(std::vector<float>& v, int c, int x, int y) {
        return v[size_t(c) * size_t(w) * size_t(h) + size_t(y) * size_t(w) + size_t(x)];
    }
};

// A fixed seed makes each plane repeatable, so copies fed to two paths start identical.
void fill_noise(std::vector<float>& v, float mean, float sigma, uint32_t seed) {
    std::mt19937 rng(seed);
    std::normal_distribution<float> noise(mean, sigma);
    for (float& x : v)
        x = noise(rng);
}

// Compares bit patterns, so NaNs and signed zeros must match exactly where == would not.
bool same_bits(float a, float b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

}  // namespace

TEST(Denoise2Filter, VectorRowsGiveTheOnePixelResultsBitForBit) {
    std::vector<int> widths{8};
    // 8 lanes are always tested, and 16 only when nr_widest_lanes reports them.
    if (nr_widest_lanes() == 16) widths.push_back(16);
    for (const int lanes : widths) {
        for (int level = 0; level < 4; ++level) {
            SCOPED_TRACE(testing::Message() << lanes << " lanes, level " << level);
            Level fast(45, 13), slow(45, 13);
            // Noise comparable to the level's bounds, so that every weight branch is taken.
            fill_noise(fast.a, 100.0f, 12.0f, 7 + uint32_t(level));
            slow.a = fast.a;
            // E is derived once from A and copied, so both paths read the same luminance. Q starts
            // as a copy of A in both.
            nr_luminance_planes(fast.planes(fast.a), fast.planes(fast.e));
            slow.e = fast.e;
            fast.q = fast.a;
            slow.q = slow.a;
            // 41 columns: full vectors and a one-pixel tail.
            const NRRect r{2, 43, 2, 11};
            noiseReduce_rows(fast.job(level), r, lanes);
            for (int y = r.top; y < r.bottom; ++y)
                for (int x = r.left; x < r.right; ++x)
                    noiseReduce_pixel(slow.job(level), x, y);
            // The filtered values in Q and the factors in B must both match to the bit, not just
            // within a tolerance.
            for (size_t i = 0; i < fast.q.size(); ++i) {
                ASSERT_TRUE(same_bits(fast.q[i], slow.q[i])) << "filtered sample " << i;
                ASSERT_TRUE(same_bits(fast.b[i], slow.b[i])) << "factor sample " << i;
            }
            // Sharpening runs on the filter's results and is judged by A.
            sharpen_rows(fast.job(level), r, lanes);
            for (int y = r.top; y < r.bottom; ++y)
                for (int x = r.left; x < r.right; ++x)
                    sharpen_pixel(slow.job(level), x, y);
            for (size_t i = 0; i < fast.a.size(); ++i)
                ASSERT_TRUE(same_bits(fast.a[i], slow.a[i])) << "sharpened sample " << i;
        }
    }
}

// The centre exceeds the flat 50 by 130 to 170 per channel. It gets factor 0 in B and keeps its
// exact value through filtering and sharpening.
TEST(Denoise2Filter, PixelFarFromAllItsNeighboursKeepsItsValue) {
    Level lv(9, 9);
    std::fill(lv.a.begin(), lv.a.end(), 50.0f);
    const float value[3] = {220.0f, 200.0f, 180.0f};
    for (int c = 0; c < 3; ++c)
        lv.at(lv.a, c, 4, 4) = value[c];
    ASSERT_EQ(noiseReduce_set(lv.job(0), NRRect{2, 7, 2, 7}, 1), 0);
    EXPECT_EQ(lv.at(lv.b, 0, 4, 4), 0.0f) << "blend factor a";
    for (int c = 0; c < 3; ++c) {
        EXPECT_EQ(lv.at(lv.q, c, 4, 4), value[c]) << "filter, channel " << c;
        EXPECT_EQ(lv.at(lv.a, c, 4, 4), value[c]) << "sharpening, channel " << c;
    }
}

// Four threads must give the same A as one. When the second thread start fails, the call returns
// kErrThreadStart.
TEST(Denoise2Filter, SplittingTheRowsOverThreadsChangesNothing) {
    Level one(40, 37), many(40, 37);
    fill_noise(one.a, 120.0f, 10.0f, 3);
    many.a = one.a;
    const NRRect r{2, 38, 2, 35};
    ASSERT_EQ(noiseReduce_set(one.job(1), r, 1), 0);
    ASSERT_EQ(noiseReduce_set(many.job(1), r, 4), 0);
    EXPECT_EQ(one.a, many.a);
    {
        ScopedThreadStartFailure failSecond(2);
        EXPECT_EQ(noiseReduce_set(many.job(1), r, 4), kErrThreadStart);
    }
}

TEST(Denoise2Filter, OuterRowsAndColumnsComeFromTheNearestComputedPixel) {
    // Planes start as NaN: any value not written from the current level shows.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    Level lv(11, 9);
    fill_noise(lv.a, 90.0f, 20.0f, 5);
    std::fill(lv.e.begin(), lv.e.end(), nan);
    nr_luminance_planes(lv.planes(lv.a), lv.planes(lv.e));
    for (int c = 0; c < 3; ++c) {
        for (int y = 0; y < lv.h; ++y) {
            for (int x = 0; x < lv.w; ++x) {
                // E is computed only for x in 2..w − 3 and y in 2..h − 3. Every value outside that
                // range equals the value of the nearest computed pixel, so no NaN fill remains.
                const int nx = std::clamp(x, 2, lv.w - 3), ny = std::clamp(y, 2, lv.h - 3);
                ASSERT_EQ(lv.at(lv.e, c, x, y), lv.at(lv.e, c, nx, ny)) << x << "," << y;
            }
        }
    }

    Level coarse(6, 5);
    fill_noise(coarse.a, 90.0f, 20.0f, 6);
    std::fill(lv.q.begin(), lv.q.end(), nan);
    std::vector<float> rows(6 * size_t(lv.w));
    // The 6 × 5 coarse plane is upsampled into Q with the fine A as its guide, using six fine rows
    // of scratch. Here the border is one pixel wide.
    similarityReconstruct(coarse.planes(coarse.a), lv.planes(lv.a), lv.planes(lv.q), lv.t,
                          rows.data());
    for (int c = 0; c < 3; ++c) {
        for (int y = 0; y < lv.h; ++y) {
            for (int x = 0; x < lv.w; ++x) {
                const int nx = std::clamp(x, 1, lv.w - 2), ny = std::clamp(y, 1, lv.h - 2);
                ASSERT_FALSE(std::isnan(lv.at(lv.q, c, x, y))) << x << "," << y;
                ASSERT_EQ(lv.at(lv.q, c, x, y), lv.at(lv.q, c, nx, ny)) << x << "," << y;
            }
        }
    }
}

TEST(Denoise2Filter, UpsamplingFollowsTheGuidesEdges) {
    // Coarse: a vertical edge 40 | 200. The guide has its edge between columns 4
    // and 5; the interpolated column 5 (odd) must take the bright side only.
    Level fine(12, 7), coarse(6, 4);
    for (int c = 0; c < 3; ++c) {
        for (int y = 0; y < fine.h; ++y)
            for (int x = 0; x < fine.w; ++x)
                fine.at(fine.a, c, x, y) = x <= 4 ? 40.0f : 200.0f;
        for (int y = 0; y < coarse.h; ++y)
            for (int x = 0; x < coarse.w; ++x)
                coarse.at(coarse.a, c, x, y) = x <= 2 ? 40.0f : 200.0f;
    }
    std::vector<float> rows(6 * size_t(fine.w));
    similarityReconstruct(coarse.planes(coarse.a), fine.planes(fine.a), fine.planes(fine.q), fine.t,
                          rows.data());
    for (int y = 0; y < fine.h; ++y) {
        // The far side keeps its floor weight of 0.01 on even rows.
        EXPECT_NEAR(fine.at(fine.q, 1, 3, y), 40.0f, 2.0f) << y;
        EXPECT_NEAR(fine.at(fine.q, 1, 5, y), 200.0f, 2.0f) << y;
    }
}

TEST(Denoise2Filter, FlatLevelIsAFixedPointOfTheTileFilter) {
    // Grey in, grey out: every level stays flat through filter, sharpening,
    // upsampling and rebuild.
    const int w = 40, h = 33;
    // A and B hold the full three-channel pyramid. Only level 0, the first 3·w·h floats of A, is
    // set to grey 77.
    const int64_t P = len_pyram(w, h, 3);
    std::vector<float> A(3 * size_t(P), 0.0f), B(3 * size_t(P)), Q(3 * size_t(w) * h),
        E(3 * size_t(w) * h);
    std::fill(A.begin(), A.begin() + 3 * w * h, 77.0f);
    NRParams p;
    nr_def(&p);
    NRTuning t;
    calcParams(&p, &t);
    // The rectangle leaves 8 pixels of pad on every side of the 40 × 33 tile: 8..32 across and
    // 8..25 down.
    denoise_tile(A.data(), B.data(), Q.data(), E.data(), w, h, NRRect{8, 32, 8, 25}, t);
    for (int i = 0; i < 3 * w * h; ++i)
        ASSERT_NEAR(A[size_t(i)], 77.0f, 1e-3) << i;
}

TEST(Denoise2Filter, EdgeMeasureSeesStepsAndNotFlatAreas) {
    Level lv(5, 5);
    std::fill(lv.a.begin(), lv.a.end(), 100.0f);
    // A flat 5 × 5 gives exactly 0. Once columns 3 and 4 turn to 160, the horizontal pair sees the
    // step, while the vertical pair (0, −1) still sees none.
    EXPECT_EQ(edgeSmoothInverseSimSum(lv.planes(lv.a), 2, 2, 0.0f), 0.0f);
    for (int c = 0; c < 3; ++c)
        for (int y = 0; y < 5; ++y)
            for (int x = 3; x < 5; ++x)
                lv.at(lv.a, c, x, y) = 160.0f;
    // Left and right ring pixels differ by 180 (3 channels x 60).
    EXPECT_GT(edgeSmoothCompareOpposingPoints(lv.planes(lv.a), 2, 2, -1, 0, 0.0f), 0.0f);
    EXPECT_EQ(edgeSmoothCompareOpposingPoints(lv.planes(lv.a), 2, 2, 0, -1, 0.0f), 0.0f);
    EXPECT_GT(edgeSmoothInverseSimSum(lv.planes(lv.a), 2, 2, 0.0f), 0.0f);
}

TEST(Denoise2Filter, LevelWithoutLuminanceSharpeningKeepsTheFilteredValues) {
    Level lv(30, 20);
    fill_noise(lv.a, 80.0f, 10.0f, 11);
    const std::vector<float> before = lv.a;
    // With level 1's luminance sharpening and chroma sharpening both at 0, A must match Q to
    // within 1e-3 after the pass.
    lv.t.levelSharpAmount[1] = 0.0f;
    lv.t.chromaSharpeningAmount = 0.0f;
    const NRRect r{2, 28, 2, 18};
    ASSERT_EQ(noiseReduce_set(lv.job(1), r, 1), 0);
    double change = 0;
    for (int c = 0; c < 3; ++c) {
        for (int y = r.top; y < r.bottom; ++y) {
            for (int x = r.left; x < r.right; ++x) {
                ASSERT_NEAR(lv.at(lv.a, c, x, y), lv.at(lv.q, c, x, y), 1e-3);
                // 600 is 30·20, the floats in one channel of the input copy.
                change += std::fabs(lv.at(lv.a, c, x, y) -
                                    before[size_t(c) * 600 + size_t(y) * 30 + size_t(x)]);
            }
        }
    }
    EXPECT_GT(change, 1.0) << "the filter's work reaches the level";
}
