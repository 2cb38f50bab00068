/*
 * Checks the noise-reduction parameter code: nr_apply_estimate and calcParams turn a noise
 * estimate into settings and tuning, auto_profile measures the estimate from an interleaved RGB
 * photo using caller-supplied scratch memory, recalcDeviations scores one block, and two index
 * sorts order values. Every test starts from the nr_def defaults through defaults(). Estimates
 * that fail must return a negative code and leave every parameter word as nr_def set it.
 */
#include <cmath>
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "imaging/merge/merge.h"
#include "imaging/merge/merge_internal.h"
#include "tests/imaging/merge/noisy_photo.h"

using lvtest_merge::noisy_photo;

namespace {

// Returns a fresh copy of the nr_def defaults, so each case starts from the same words and a
// failed estimate can be compared word by word against it.
NRParams defaults() {
    NRParams p;
    nr_def(&p);
    return p;
}

// 48 bytes per whole 32 x 32 block plus 1280: for 320 x 256 that is 10 * 8 * 48 + 1280 = 5120
// bytes.
std::vector<uint8_t> scratch_for(int w, int h) {
    return std::vector<uint8_t>(size_t(w / 32) * size_t(h / 32) * 48 + 1280);
}

}  // namespace

TEST(Denoise2Estimate, EstimateSetsSettingsAndTuning) {
    struct Case {
        const char* name;
        float m;
        float scaleIn;  // incoming p[0]
        float r, p7, p18;
    };
    const Case cases[] = {
        {"m 1.0", 1.0f, 46.4801f, 20.0f, -0.128571f, 85.0f},
        {"m 6/7 stays at the floor", 6.0f / 7.0f, 46.4801f, 15.0f, -0.114286f, 75.0f},
        {"m 0.1 stays at the floor", 0.1f, 46.4801f, 15.0f, -0.114286f, 75.0f},
        {"incoming 1.2 multiplies r by 2^0.4", 1.0f, 1.2f, 20.0f * std::pow(2.0f, 0.4f),
         -(20.0f * std::pow(2.0f, 0.4f) + 25.0f) / 350.0f,
         2.0f * 20.0f * std::pow(2.0f, 0.4f) + 45.0f},
        {"large m: chroma amount and range limited", 10.0f, 46.4801f, 335.0f, -0.5f, 155.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        NRParams p = defaults();
        p[0] = c.scaleIn;
        // The return value is the new p[0] truncated to int. The expected p[7] is -(r + 25) / 350
        // and p[18] is 2r + 45, so r = 20 gives -0.128571 and 85; at r = 335 both are capped at
        // -0.5 and 155.
        EXPECT_EQ(nr_apply_estimate(c.m, &p), int(c.r));
        EXPECT_NEAR(p[0], c.r, 1e-4);
        EXPECT_NEAR(p[7], c.p7, 1e-6);
        EXPECT_FLOAT_EQ(p[17], 100.0f);
        EXPECT_NEAR(p[18], c.p18, 1e-4);
    }

    // From the settings of the m = 1 estimate (r = 20), calcParams yields a rolloff of 30 and
    // level noise of 30 and 15.
    NRParams p = defaults();
    nr_apply_estimate(1.0f, &p);
    NRTuning t;
    calcParams(&p, &t);
    EXPECT_FLOAT_EQ(t.NRsimilarityRolloff, 30.0f);
    EXPECT_FLOAT_EQ(t.levelNoiseLevel[0], 30.0f);
    EXPECT_FLOAT_EQ(t.levelNoiseLevel[1], 15.0f);
    EXPECT_NEAR(t.chromaMix, 1.128571f, 1e-6);
    EXPECT_FLOAT_EQ(t.highlightNRhighThreshold, 185.0f);
}

TEST(Denoise2Estimate, DefaultTuningMixesSeventyPercentUpToTheLowThreshold) {
    const NRParams p = defaults();
    NRTuning t;
    calcParams(&p, &t);
    EXPECT_FLOAT_EQ(t.lumaMix, 0.7f);
    EXPECT_FLOAT_EQ(t.highlightNRlowThreshold, 100.0f);
    EXPECT_NEAR(t.highlightNRhighThreshold, 237.96f, 1e-4);
    EXPECT_NEAR(t.chromaMix, 1.204229f, 1e-6);
    EXPECT_FLOAT_EQ(t.highnoiseLevelReduce, 0.8f);
    // The highlight factor falls from 1 at the low to 0 at the high threshold.
    EXPECT_NEAR(100.0f * t.highlightNRslope + t.highlightNRintercept, 1.0f, 1e-5);
    EXPECT_NEAR(237.96f * t.highlightNRslope + t.highlightNRintercept, 0.0f, 1e-5);
}

TEST(Denoise2Estimate, EstimateGrowsWithTheNoise) {
    const int w = 320, h = 256;
    int previous = 0;
    // Rising sigma must never lower the estimate, which stays at or above the floor of 15 and
    // matches p[0].
    for (const float sigma : {3.0f, 8.0f, 16.0f}) {
        SCOPED_TRACE(sigma);
        const std::vector<uint8_t> img = noisy_photo(w, h, sigma);
        std::vector<uint8_t> scratch = scratch_for(w, h);
        NRParams p = defaults();
        const int r = auto_profile(w, h, w * 3, &p, scratch.data(), img.data());
        ASSERT_GE(r, 15);
        EXPECT_EQ(r, int(p[0]));
        EXPECT_GE(r, previous);
        previous = r;
    }
    EXPECT_GT(previous, 15) << "strong noise lifts the estimate above the floor";
}

TEST(Denoise2Estimate, IncomingScaleMultipliesThePhotosEstimate) {
    const int w = 320, h = 256;
    const std::vector<uint8_t> img = noisy_photo(w, h, 16.0f);
    std::vector<uint8_t> scratch = scratch_for(w, h);
    NRParams plain = defaults();
    NRParams scaled = defaults();
    // An incoming p[0] of 1.2 scales the measured estimate by 2^0.4, as in the nr_apply_estimate
    // case.
    scaled[0] = 1.2f;
    ASSERT_GT(auto_profile(w, h, w * 3, &plain, scratch.data(), img.data()), 0);
    ASSERT_GT(auto_profile(w, h, w * 3, &scaled, scratch.data(), img.data()), 0);
    EXPECT_NEAR(scaled[0] / plain[0], std::pow(2.0f, 0.4f), 1e-5);
}

TEST(Denoise2Estimate, PhotosWithoutUsableBlocksFail) {
    struct Case {
        const char* name;
        int w, h;
        int value;  // every sample; -1: a 127/129 checkerboard
        int expected;
    };
    const Case cases[] = {
        {"smaller than a block", 31, 64, 100, -2},
        {"uniform grey: no activity, no brightness", 128, 96, 128, -2},
        {"black: too dark", 128, 96, 2, -2},
        {"one brightness: no darker group", 128, 96, -1, -3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> img(size_t(c.w) * size_t(c.h) * 3);
        for (int y = 0; y < c.h; ++y)
            for (int x = 0; x < c.w * 3; ++x)
                img[size_t(y) * size_t(c.w) * 3 + size_t(x)] =
                    uint8_t(c.value >= 0 ? c.value : ((x / 3 + y) % 2 ? 131 : 128));
        std::vector<uint8_t> scratch(2048 + img.size());
        NRParams p = defaults();
        // Each case fails with -2 or -3, and the loop below checks that no parameter word was
        // touched.
        EXPECT_EQ(auto_profile(c.w, c.h, c.w * 3, &p, scratch.data(), img.data()), c.expected);
        for (int i = 0; i < kNRParamCount; ++i)
            EXPECT_EQ(p[i], defaults()[i]) << "word " << i;
    }
}

TEST(Denoise2Estimate, DeviationCountsOnlyUnclippedPairs) {
    const int s = 32;
    const int row = 40 * 3;
    std::vector<uint8_t> block(size_t(s) * row);
    struct Case {
        const char* name;
        int (*value)(int x, int y);
        float expected;
    };
    // Expected values are the mean difference of counted pairs times 6 * 31 * 31; -1 means no pair
    // counted, and a sample of 1 is treated as clipped like 255.
    const Case cases[] = {
        // Horizontal pairs differ by 1, vertical ones by 0: mean 0.5.
        {"ramp along the row", [](int x, int) { return 100 + x; }, 0.5f * 6 * 31 * 31},
        // Columns 7, 15 and 23 clipped: only the vertical pairs of other columns
        // count, and those differ by 2.
        {"clipped columns left out",
         [](int x, int y) { return (x + 1) % 8 == 0 ? 255 : 100 + 2 * y; }, 2.0f * 6 * 31 * 31},
        {"everything clipped: no deviation", [](int, int) { return 1; }, -1.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (int y = 0; y < s; ++y)
            for (int x = 0; x < 40; ++x)
                for (int k = 0; k < 3; ++k)
                    block[size_t(y) * row + size_t(x) * 3 + size_t(k)] = uint8_t(c.value(x, y));
        EXPECT_FLOAT_EQ(recalcDeviations(row, s, block.data()), c.expected);
    }
}

TEST(Denoise2Estimate, SortsKeepEqualValuesInPositionOrder) {
    const int ints[] = {5, 3, 5, 1, 3, 5};
    const float floats[] = {2.0f, 2.0f, -1.0f, 2.0f, 0.5f, -1.0f};
    int order[6];
    IntIndex ip[6];
    FloatIndex fp[6];
    // Both sorts are stable: ints put index 3 (value 1) first, then the 3s at 1 and 4, then the 5s
    // at 0, 2 and 5; floats put the -1s at 2 and 5, then 0.5 at 4, then the 2s at 0, 1 and 3.
    ASSERT_EQ(iclassement2(ints, 6, order, ip), 6);
    EXPECT_EQ(std::vector<int>(order, order + 6), (std::vector<int>{3, 1, 4, 0, 2, 5}));
    ASSERT_EQ(fClassementCroissant2(floats, 6, order, fp), 6);
    EXPECT_EQ(std::vector<int>(order, order + 6), (std::vector<int>{2, 5, 4, 0, 1, 3}));
    // A count of zero or below orders nothing and returns 0.
    EXPECT_EQ(iclassement2(ints, 0, order, ip), 0);
    EXPECT_EQ(fClassementCroissant2(floats, -3, order, fp), 0);
}
