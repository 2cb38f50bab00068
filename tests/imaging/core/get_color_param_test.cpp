/*
 * Tests get_color_param, which reads a method's colour settings out of a MethodSettings record:
 * saturation, temperature, brightness and three eight-entry integer lists. Read makes the one call
 * and keeps every output along with the result. The tests check which slots each method reads and
 * that out-of-range or non-finite values come back inside the control range or as 0.
 */
#include "imaging/core/core.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

namespace {

struct Read {
    float saturation = -1, temperature = -1, brightness = -1;
    int sat[kColorListLength], hue[kColorListLength], bright[kColorListLength];
    int result;

    Read(int method, const MethodSettings& s) {
        result =
            get_color_param(method, &s, &saturation, &temperature, &brightness, sat, hue, bright);
    }
};

}  // namespace

TEST(ColourAdjustSettings, ReadsTheMethodsColourSlots) {
    struct Case {
        int method, saturationSlot, brightnessSlot;
    };
    // The saturation slot differs per method, and brightness comes from slot 0, 6 or 8. In every
    // case temperature is slot 12, and the lists start at 21, 31 and 41.
    const Case cases[] = {{1, 2, 8},  {2, 13, 0},  {3, 13, 8}, {10, 3, 6},
                          {11, 1, 6}, {14, 13, 6}, {15, 3, 6}, {7, 13, 6}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.method);
        MethodSettings s{};
        s[c.saturationSlot] = 4;
        s[c.brightnessSlot] = -3;
        s[12] = 2;
        s[23] = 5;
        s[34] = -6;
        s[48] = 7;
        const Read r(c.method, s);
        // Every method listed here returns 9.
        EXPECT_EQ(r.result, 9);
        // Saturation is scaled by 0.1, so 4 reads as 0.4.
        EXPECT_FLOAT_EQ(r.saturation, 0.4f);
        EXPECT_EQ(r.brightness, -3.0f);
        EXPECT_EQ(r.temperature, 2.0f);
        EXPECT_EQ(r.sat[2], 5);
        EXPECT_EQ(r.hue[3], -6);
        EXPECT_EQ(r.bright[7], 7);
    }
}

// Presets, photos and stored defaults can carry any float: the temperature and
// the lists are held to their control range and non-finite values count as 0.
TEST(ColourAdjustSettings, OutsideValuesAreMadeSafe) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        float value, temperature;
        int list;
    };
    // 30 and -1e30 are held to 10 and -10, and NaN and both infinities read as 0. 9.7 stays 9.7 as
    // the float temperature but becomes 9 in the integer lists.
    const Case cases[] = {{30, 10, 10}, {-1e30f, -10, -10}, {nan, 0, 0},
                          {inf, 0, 0},  {-inf, 0, 0},       {9.7f, 9.7f, 9}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        MethodSettings s{};
        s[12] = c.value;
        s[21] = c.value;
        s[31] = c.value;
        s[41] = c.value;
        s[2] = c.value;
        s[8] = c.value;
        const Read r(kMethodDetailsEnhancer, s);
        EXPECT_EQ(r.temperature, c.temperature);
        EXPECT_EQ(r.sat[0], c.list);
        EXPECT_EQ(r.hue[0], c.list);
        EXPECT_EQ(r.bright[0], c.list);
        EXPECT_TRUE(std::isfinite(r.saturation));
        EXPECT_TRUE(std::isfinite(r.brightness));
    }
}
