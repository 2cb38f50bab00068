/*
 * Tests how photo statistics become a brightness ranking and relative exposures. `mediane_images`
 * and `average_images` reduce each photo of a stacked bracket to one integer statistic. `guess_ev`
 * then sorts the photos by that statistic and writes exposures, either from a fixed stop step or
 * estimated from the statistics. It overwrites the statistics array with the ranking, so every
 * second call needs fresh statistics. `checked_exposure` guards the results against zero, negative
 * and non-finite values.
 */
#include <cmath>
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "imaging/merge/merge.h"
#include "imaging/merge/merge_internal.h"
#include "tests/support/bracket.h"

namespace {

// One-row grey photos of 100 pixels: `runs` lists (code, pixels) pairs.
std::vector<uint8_t> grey_row(std::vector<std::pair<uint8_t, int>> runs) {
    std::vector<uint8_t> px;
    for (auto [code, n] : runs)
        for (int i = 0; i < n; ++i)
            px.insert(px.end(), {code, code, code});
    return px;
}

}  // namespace

TEST(HdrMergeExposures, FixedStepsGoFromBrightestToDarkest) {
    // Sorted by statistic, brightest first, the indices are 1, 3, 0, 4, 2. Rank 5 / 2 = 2 (index
    // 0) is the reference at 1.0. Each rank away from it moves one stop, so index 1, two ranks
    // brighter, gets 2^2 = 4.
    std::vector<int> stats = {30000, 60000, 100, 45000, 9000};
    std::vector<float> ev(5);
    ASSERT_EQ(guess_ev(0, 5, stats.data(), ev.data(), 1.0f), 5);
    EXPECT_EQ(ev, (std::vector<float>{1.0f, 4.0f, 0.25f, 2.0f, 0.5f}));
    EXPECT_EQ(stats, (std::vector<int>{1, 3, 0, 4, 2})) << "statistics become the ranking";
}

TEST(HdrMergeExposures, EstimateUsesTheSlopeAtTheMeanBrightness) {
    // T(32000) = 2.3: 2.3 x log2(40000 / 24000) = 1.695 stops.
    std::vector<int> stats = {24000, 40000};
    std::vector<float> ev(2);
    // A step of 0 asks for estimated exposures. The darker photo (index 0) is rank 1 = 2 / 2, the
    // reference.
    ASSERT_EQ(guess_ev(0, 2, stats.data(), ev.data(), 0.0f), 2);
    EXPECT_FLOAT_EQ(ev[0], 1.0f);
    EXPECT_NEAR(ev[1], std::exp2(2.3 * std::log2(40000.0 / 24000.0)), 1e-4);
    EXPECT_NEAR(ev[1], 3.24f, 0.005f);

    // The first call replaced `stats` with the ranking {1, 0}, so the statistics are given again.
    std::vector<int> again = {24000, 40000};
    std::vector<float> stops(2);
    // A first argument of 1 writes stops (log2 of the exposure) in rank order. The brightest rank
    // comes first, and the reference rank reads 0.
    guess_ev(1, 2, again.data(), stops.data(), 0.0f);
    EXPECT_NEAR(stops[0], std::log2(ev[1]), 1e-5) << "log output in rank order";
    EXPECT_EQ(stops[1], 0.0f);
}

// A black photo has the statistic 0 (its 95 % bin), and a missing value can make
// the ranking repeat an index; both must still give finite, positive exposures.
TEST(HdrMergeExposures, ZeroStatisticsAndRepeatedRanksStayFinite) {
    struct Case {
        const char* name;
        std::vector<int> stats;
        std::vector<int> ranking;
    };
    const Case cases[] = {
        {"a black photo", {0, 9000, 30000}, {2, 1, 0}},
        {"two black photos", {0, 0, 30000}, {2, 0, 1}},
        {"absent statistics repeat and are filled", {-1000000, 5, -1000000}, {1, 0, 2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<int> stats = c.stats;
        std::vector<float> ev(stats.size());
        guess_ev(0, int(stats.size()), stats.data(), ev.data(), 0.0f);
        EXPECT_EQ(stats, c.ranking);
        for (float e : ev)
            EXPECT_TRUE(std::isfinite(e) && e > 0) << e;
        // Walking down the ranking, exposures never increase.
        for (size_t j = 1; j < stats.size(); ++j)
            EXPECT_GE(ev[size_t(stats[j - 1])], ev[size_t(stats[j])]);
    }
    std::vector<int> none;
    // With no photos, nothing is written (the output is null) and the count returned is 0.
    EXPECT_EQ(guess_ev(0, 0, none.data(), nullptr, 0.0f), 0);
}

TEST(HdrMergeExposures, CheckedExposureReplacesBrokenValues) {
    EXPECT_EQ(checked_exposure(2.5f), 2.5f);
    // Zero, negative, NaN and both infinities all become 1e-6.
    for (float bad : {0.0f, -1.0f, std::nanf(""), INFINITY, -INFINITY})
        EXPECT_EQ(checked_exposure(bad), 1e-6f) << bad;
}

TEST(HdrMergeExposures, MedianStatisticRanksNearWhitePhotosBrightestAndDarkOnesBy95Percent) {
    const std::vector<std::vector<uint8_t>> photos = {
        grey_row({{0, 40}, {254, 60}}),    // median 254, 17 % point 0
        grey_row({{252, 100}}),            // median 252
        grey_row({{2, 60}, {200, 40}}),    // median 2: the 95 % bin, 200
        grey_row({{100, 50}, {150, 50}}),  // the running count must exceed half
    };
    // The four photos lie back to back. Each row is 100 pixels x 3 samples = 300 bytes, the row
    // length passed below.
    std::vector<uint8_t> stack;
    for (const auto& p : photos)
        stack.insert(stack.end(), p.begin(), p.end());
    std::vector<int> stats(4);
    EXPECT_EQ(mediane_images(4, 100, 1, 300, 3, 8, stack.data(), stats.data()), 50);
    // Ordinary medians are scaled by 256 (252 becomes 64512). The near-white photo gets 0x10000,
    // above any scaled code. The dark photo falls back to its unscaled 95 % bin, 200, below every
    // scaled median. In the last photo exactly 50 of 100 pixels are 100, which does not exceed
    // half, so the median is 150.
    EXPECT_EQ(stats, (std::vector<int>{0x10000, 252 * 256, 200, 150 * 256}));
    std::vector<float> ev(4);
    guess_ev(0, 4, stats.data(), ev.data(), 0.0f);
    EXPECT_EQ(stats[0], 0) << "the near-white photo ranks brightest";
    EXPECT_EQ(stats[3], 2) << "the dark photo ranks darkest";
}

TEST(HdrMergeExposures, SyntheticBracketKeepsTheTrueOrder) {
    struct Case {
        const char* name;
        int bits;
    };
    for (const Case& c : {Case{"8 bits", 8}, Case{"16 bits", 16}}) {
        SCOPED_TRACE(c.name);
        lvtest::BracketOptions o;
        o.evs = {2, -4, 0, 4, -2};  // shuffled
        o.response = lvtest::CameraResponse::gamma22();
        o.bits = c.bits;
        // Padding makes `b.rowLength` longer than 160 x 3, so rows must be stepped by row length,
        // not by width.
        o.rowPadding = 5;
        const lvtest::Bracket b = lvtest::make_bracket(160, 120, o);
        std::vector<int> stats(5);
        if (c.bits == 8) {
            const std::vector<uint8_t> s = lvtest::stacked_photos8(b);
            mediane_images(5, 160, 120, b.rowLength, 3, 8, s.data(), stats.data());
        } else {
            const std::vector<uint16_t> s = lvtest::stacked_photos16(b);
            mediane_images(5, 160, 120, b.rowLength, 3, 16, s.data(), stats.data());
        }
        std::vector<float> ev(5);
        guess_ev(0, 5, stats.data(), ev.data(), 0.0f);
        // The ranking follows the EVs {2, -4, 0, 4, -2}: index 3 (EV 4) is brightest and index 1
        // (EV -4) darkest.
        EXPECT_EQ(stats, (std::vector<int>{3, 0, 2, 4, 1}));
        EXPECT_EQ(ev[2], 1.0f) << "the middle rank is the reference";
        // Exposures rise with EV: -4 < -2 < 0 < 2 < 4.
        EXPECT_LT(ev[1], ev[4]);
        EXPECT_LT(ev[4], ev[2]);
        EXPECT_LT(ev[2], ev[0]);
        EXPECT_LT(ev[0], ev[3]);
    }
}

TEST(HdrMergeExposures, MedianHistogramsDoNotDependOnThreads) {
    const lvtest::Bracket b = lvtest::make_bracket(700, 500, lvtest::BracketOptions{});
    const std::vector<uint8_t> s = lvtest::stacked_photos8(b);
    std::vector<int> one(3), eight(3);
    // A 1 x 8 thread count must give identical statistics, whatever split of rows the threads use.
    mediane_images_with_threads(1, 3, 700, 500, b.rowLength, 3, 8, s.data(), one.data());
    mediane_images_with_threads(8, 3, 700, 500, b.rowLength, 3, 8, s.data(), eight.data());
    EXPECT_EQ(one, eight);
}

TEST(HdrMergeExposures, AverageIsMeanLumaTimes256AndSkipsPaddingAndAlpha) {
    struct Case {
        const char* name;
        int width, height, spp, rowLength;
        uint8_t colour, other;  // colour samples, then alpha and padding
        int stat;
    };
    const Case cases[] = {
        {"grey 100", 8, 4, 3, 24, 100, 0, 25600},
        {"padded rows", 8, 4, 3, 30, 100, 255, 25600},
        {"alpha last", 8, 4, 4, 32, 100, 255, 25600},
        {"grey and alpha", 8, 4, 2, 16, 100, 255, 25600},
        // 9 M pixels: a single-precision sum would have stopped counting exactly.
        {"large photo", 3000, 3000, 3, 9000, 201, 0, 201 * 256},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // With 2 or 4 samples per pixel the last sample is alpha and is skipped. With 3 samples
        // every sample is colour.
        const int colours = c.spp == 2 || c.spp == 4 ? c.spp - 1 : c.spp;
        // The buffer starts filled with `other`, so padding bytes and alpha samples hold a value
        // that would move the mean if it were counted.
        std::vector<uint8_t> photo(size_t(c.rowLength) * size_t(c.height), c.other);
        for (int y = 0; y < c.height; ++y)
            for (int x = 0; x < c.width; ++x)
                for (int k = 0; k < colours; ++k)
                    photo[size_t(y) * size_t(c.rowLength) + size_t(x * c.spp + k)] = c.colour;
        int stat = -1;
        EXPECT_EQ(average_images(1, c.width, c.height, c.rowLength, c.spp, 8, photo.data(), &stat),
                  c.height);
        // A uniform colour c gives c x 256: 100 gives 25600.
        EXPECT_EQ(stat, c.stat);
    }
    int stat = -1;
    // Only the high byte counts: 0x64 is 100 in all three samples, so the low bytes 0x00, 0xFF and
    // 0x80 leave the statistic at 25600.
    const uint16_t px16[3] = {0x6400, 0x64FF, 0x6480};  // high bytes 100
    EXPECT_EQ(average_images(1, 1, 1, 3, 3, 16, px16, &stat), 1);
    EXPECT_EQ(stat, 25600);
    EXPECT_EQ(average_images(0, 7, 1, 3, 3, 8, px16, &stat), 7);
}
