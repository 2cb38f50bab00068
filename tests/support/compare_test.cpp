/*
 * Checks the comparison helpers on small worked buffers, both the statistics and a PSNR against
 * its formula. It also checks that the real-data folder is either found or the test skipped
 * through LV_REQUIRE_TESTDATA.
 */
#include "tests/support/compare.h"
#include "tests/support/testdata.h"

#include <cmath>
#include <vector>

#include <gtest/gtest.h>

TEST(Compare, DiffStatsAndPsnr) {
    // The absolute differences are 0, 2, 0 and 4, so the maximum is 4 and the mean is 6 / 4 = 1.5.
    const std::vector<uint8_t> a{0, 10, 20, 30}, b{0, 12, 20, 26};
    const auto s = lvtest::diff_stats(std::span<const uint8_t>(a), std::span<const uint8_t>(b));
    EXPECT_EQ(s.maxAbs, 4);
    EXPECT_DOUBLE_EQ(s.meanAbs, 1.5);
    EXPECT_TRUE(std::isinf(lvtest::psnr(std::span<const uint8_t>(a), std::span<const uint8_t>(a))));
    // MSE = (4 + 16) / 4 = 5.
    EXPECT_NEAR(lvtest::psnr(std::span<const uint8_t>(a), std::span<const uint8_t>(b)),
                10 * std::log10(255.0 * 255.0 / 5.0), 1e-9);
}

TEST(Compare, ChannelRatio) {
    const std::vector<float> a{2, 1, 9, 4, 1, 9}, b{1, 1, 1, 2, 1, 1};
    // Channel 0 means (2 + 4) / 2 = 3 over (1 + 2) / 2 = 1.5, a ratio of 2. Channel 2 is 9 over 1.
    EXPECT_DOUBLE_EQ(lvtest::channel_ratio(a, b, 3, 0), 2.0);
    EXPECT_DOUBLE_EQ(lvtest::channel_ratio(a, b, 3, 2), 9.0);
}

TEST(Testdata, RealDataFolderIsFoundOrSkipped) {
    LV_REQUIRE_TESTDATA();
    EXPECT_TRUE(std::filesystem::exists(lvtest::testdata_file("README.md")));
}
