/*
 * Tests the histogram helpers in core.h on small fixed inputs. The cases cover how a percentile
 * bin is picked from a running sum, how values are clamped into log bins and added to existing
 * counts, how RGBA pixels fill four 256-entry counter blocks, and how a display maximum is chosen
 * from the luma counts.
 */
#include "imaging/core/core.h"

#include <cmath>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

namespace {

TEST(ImageOpsHistogram, PercentileReturnsFirstBinWhoseRunningSumExceedsTheLimit) {
    const int bins[3] = {10, 40, 50};
    // The limit is 0.5 x 100 = 50. The running sums are 10, 50 and 100, and the first one above 50
    // is at bin 2.
    EXPECT_EQ(percentile(100, 3, bins, 0.5f), 2) << "50 does not exceed 50; 100 does";
    EXPECT_EQ(percentile(100, 3, bins, 0.49f), 1);
    EXPECT_EQ(percentile(100, 3, bins, 0.0f), 0);
    EXPECT_EQ(percentile(100, 3, bins, 1.0f), 3) << "never exceeded: bins";
    // With zero bins there is nothing to sum, so the result is 0.
    EXPECT_EQ(percentile(100, 0, bins, 0.5f), 0);
    EXPECT_EQ(percentile(100, 3, bins, -1.0f), 0) << "a negative limit counts as 0";
    EXPECT_EQ(percentile(100, 3, bins, std::numeric_limits<float>::quiet_NaN()), 0);
}

TEST(ImageOpsHistogram, LogHistoClampsToTheEndBinsAndAddsToTheCounters) {
    const float values[] = {
        -5.0f, 0.0f, 0.49f, 0.5f, 1.0f, 7.0f, std::numeric_limits<float>::quiet_NaN()};
    // The counters start at 1 to show that log_histo adds to them rather than overwriting them.
    std::vector<int> histogram = {1, 1, 1};
    ASSERT_EQ(log_histo(7, 3, values, histogram.data(), 0.0f, 1.0f), 1);
    // Scale 2: -5 -> bin 0, 0 -> 0, 0.49 -> 0, 0.5 -> 1, hi -> last, 7 -> last, NaN -> 0.
    EXPECT_EQ(histogram, (std::vector<int>{1 + 4, 1 + 1, 1 + 2}));
}

TEST(ImageOpsHistogram, LogHistoRejectsAnEmptyRangeUntouched) {
    const float values[] = {0.5f};
    std::vector<int> histogram = {3, 3};
    // An empty range, a reversed range and zero bins all return -1, and the counters keep their
    // 3s.
    EXPECT_EQ(log_histo(1, 2, values, histogram.data(), 1.0f, 1.0f), -1);
    EXPECT_EQ(log_histo(1, 2, values, histogram.data(), 2.0f, 1.0f), -1);
    EXPECT_EQ(log_histo(1, 0, values, histogram.data(), 0.0f, 1.0f), -1);
    EXPECT_EQ(histogram, (std::vector<int>{3, 3}));
}

TEST(ImageOpsHistogram, Histo4PreviewCountsLumaAndThreeChannels) {
    // Two RGBA pixels: channels first, middle (index 1) and last (index 3).
    const uint8_t pixels[] = {10, 20, 30, 40, 255, 255, 0, 255};
    // There are four blocks of 256: luma at 0, then the first, middle and last channel at 256, 512
    // and 768.
    std::vector<int> h(1024, 0);
    h[256 + 10] = 5;  // not cleared first
    EXPECT_EQ(histo4preview(2, 1, 4, pixels, h.data()), 2);
    // The luma weights 54, 183 and 19 sum to 256, so (540 + 3660 + 760) >> 8 = 19.
    EXPECT_EQ(h[(54 * 10 + 183 * 20 + 19 * 40) >> 8], 1);
    EXPECT_EQ(h[255], 1) << "white luma is 255 at most";
    EXPECT_EQ(h[256 + 10], 6);
    EXPECT_EQ(h[512 + 20], 1);
    EXPECT_EQ(h[768 + 40], 1);
    // The white pixel's channels 0, 1 and 3 each add one count at value 255.
    EXPECT_EQ(h[256 + 255] + h[512 + 255] + h[768 + 255], 3);
}

TEST(ImageOpsHistogram, HistoMax4DisplayTakesTheLargestCountBelowFivePercent) {
    std::vector<int> h(1024, 0);
    h[3] = 40;
    h[9] = 49;
    h[10] = 50;   // not below 1000 x 0.05
    h[300] = 45;  // outside the luma counters
    // The limit is 1000 x 0.05 = 50, and only luma counts strictly below it compete, so 49 beats
    // 40.
    EXPECT_EQ(histo_max4display(1000, h.data()), 49);
    std::vector<int> ones(1024, 1);
    EXPECT_EQ(histo_max4display(1000, ones.data()), 1) << "counts of 1 never qualify";
}

}  // namespace
