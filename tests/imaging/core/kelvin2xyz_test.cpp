#include "imaging/core/core.h"

#include <climits>
#include <cmath>

#include <gtest/gtest.h>

TEST(ColourAdjustTemperature, DaylightWhitesAlongTheLocus) {
    float d65[3];
    kelvin2XYZ(6504, d65);
    EXPECT_NEAR(d65[0], 0.9505, 2e-3);
    EXPECT_EQ(d65[1], 1.0f);
    EXPECT_NEAR(d65[2], 1.089, 5e-3);

    // Warmer whites have less blue (Z) against red (X), cooler ones more.
    float warm[3], cool[3];
    kelvin2XYZ(3900, warm);
    kelvin2XYZ(9100, cool);
    EXPECT_LT(warm[2] / warm[0], 0.8 * d65[2] / d65[0]);
    EXPECT_GT(cool[2] / cool[0], 1.2 * d65[2] / d65[0]);
}

// 0 K used to give NaN, and a white with y = 0 left the output unwritten.
TEST(ColourAdjustTemperature, NoUsableWhiteGivesD65) {
    for (int kelvin : {0, -1, -6500, INT_MIN}) {
        SCOPED_TRACE(kelvin);
        float xyz[3] = {-7, -7, -7};
        kelvin2XYZ(kelvin, xyz);
        EXPECT_EQ(xyz[0], 0.950456f);
        EXPECT_EQ(xyz[1], 1.0f);
        EXPECT_EQ(xyz[2], 1.088754f);
    }
    for (int kelvin : {1, 5, 100, 1000000, INT_MAX}) {
        SCOPED_TRACE(kelvin);
        float xyz[3] = {-7, -7, -7};
        kelvin2XYZ(kelvin, xyz);
        for (float v : xyz)
            EXPECT_TRUE(std::isfinite(v));
        EXPECT_EQ(xyz[1], 1.0f);
    }
}
