/*
 * Checks that camcurve fills a table of n floats and returns n. Kind 0 gives a 2.2 power curve
 * ending at 255, with entry 0 copied from entry 1. Kind 1 is linear, with entry 0 set to 1. An n
 * below two writes nothing and returns 0.
 */
#include <cmath>
#include <vector>

#include <gtest/gtest.h>

#include "imaging/merge/merge.h"

TEST(HdrMergeCamcurve, PowerCurveKeepsTheTopValueAndCopiesEntryOne) {
    std::vector<float> curve(256, -1.0f);
    ASSERT_EQ(camcurve(0, 256, curve.data()), 256);
    EXPECT_FLOAT_EQ(curve[255], 255.0f);
    EXPECT_EQ(curve[0], curve[1]);
    EXPECT_NEAR(curve[128], std::pow(128.0 / 255.0, 2.2) * 255.0, 1e-3);

    std::vector<float> linear(65536);
    ASSERT_EQ(camcurve(1, 65536, linear.data()), 65536);
    EXPECT_FLOAT_EQ(linear[1000], 1000.0f);
    EXPECT_EQ(linear[0], 1.0f);
}

TEST(HdrMergeCamcurve, FewerThanTwoEntriesWriteNothing) {
    float one[2] = {-7.0f, -7.0f};
    EXPECT_EQ(camcurve(0, 1, one), 0);
    EXPECT_EQ(camcurve(0, 0, one), 0);
    EXPECT_EQ(one[0], -7.0f);
    EXPECT_EQ(one[1], -7.0f);
}
