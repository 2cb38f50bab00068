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

// 0 K must not give NaN, nor a white with y = 0 leave the output unwritten: both give D65.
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

// The white shift the tone mappers share: D65 leaves a grey grey, a warm white pulls it
// towards red, and no channel leaves below 0.
TEST(ColourAdjustTemperature, WhiteShiftMovesGreyOnlyOffD65) {
    float gx = 0, gz = 0;
    white_shift_gains(0, &gx, &gz);  // the D65 fallback
    EXPECT_NEAR(gx, 1.0f, 1e-6f);
    EXPECT_NEAR(gz, 1.0f, 1e-6f);
    const float grey[3] = {0.5f, 0.5f, 0.5f};
    float out[3];
    shift_white(gx, gz, 0.5f, grey, out);
    for (float v : out)
        EXPECT_NEAR(v, 0.5f, 2e-3f);

    white_shift_gains(6500 - 260 * 10, &gx, &gz);  // 3900 K
    shift_white(gx, gz, 0.5f, grey, out);
    EXPECT_GT(out[0], 0.55f);
    EXPECT_LT(out[2], 0.45f);

    const float blue[3] = {0.0f, 0.0f, 1.0f};
    shift_white(gx, gz, 1.0f, blue, out);  // a luminance far above the colour's own
    for (float v : out)
        EXPECT_GE(v, 0.0f);
    EXPECT_EQ(out[0], 0.0f);  // red: negative before the clamp
}
