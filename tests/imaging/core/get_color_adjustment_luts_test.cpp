/*
 * Tests the colour adjustment tables. getColorAdjustmentCurve turns an eight-entry list into a
 * closed curve around the hue circle. getColorAdjustmentLUTs reads a method's settings into
 * per-hue RGB colours, a brightness table and three scalar values. Tables fills every output with
 * sentinels, calls the table builder once, and reads each colour entry's hue back through
 * rgb2hsv_norm. The tests check heights at the knots, wrap-around, hue shifts, the saturation cap,
 * table sizes from 2 to 40, the Tone Balancer saturation offset, and kErrNoMemory after each
 * failed work allocation.
 */
#include "imaging/core/core.h"
#include "imaging/core/test_hooks.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

namespace {

constexpr int kN = kColorTableSize;

// List positions of the eight colours.
constexpr int kRed = 0, kGreen = 3, kBlue = 5;

// Entry of the tables that stands for a hue (0 to 1).
int entry_of(double hue) {
    // Rounds hue x (kN - 1) to the nearest entry, so hue 0 is the first entry and hue 1 the last.
    return static_cast<int>(std::lround(hue * (kN - 1)));
}

struct Tables {
    // The -100 sentinels show which entries a call leaves untouched. Brightness keeps them when
    // the settings hold no brightness list.
    std::vector<float> colors = std::vector<float>(3 * size_t(kN), -100.0f);
    std::vector<float> brightness = std::vector<float>(size_t(kN), -100.0f);
    float saturation = -1, temperature = -1, brightnessValue = -1;
    int result = -100;

    Tables(int method, const MethodSettings& s) {
        // Result 0 with an untouched brightness table and result 1 with a filled one tell the two
        // cases apart in these tests.
        result = getColorAdjustmentLUTs(method, &s, kN, kColorListLength, &saturation, &temperature,
                                        &brightnessValue, colors.data(), brightness.data());
    }
    const float* color(int i) const { return colors.data() + 3 * size_t(i); }
    float hue(int i) const {
        float hsv[3];
        // hsv[0] is the hue on a 0..1 scale, which the tests compare with fractions of the circle.
        rgb2hsv_norm(color(i), hsv);
        return hsv[0];
    }
};

}  // namespace

TEST(ColourAdjustTables, CurveStartsAtTheRedHeightAndWrapsAround) {
    struct Case {
        int red;
        float height;
    };
    // List values from -10 to 10 map to heights from 0 to 1, so -10 gives 0, 0 gives 0.5 and 10
    // gives 1.
    for (const Case c : {Case{-10, 0.0f}, Case{0, 0.5f}, Case{10, 1.0f}}) {
        SCOPED_TRACE(c.red);
        const int values[kColorListLength] = {c.red, 3, -4, 7, 0, -9, 2, 5};
        std::vector<float> curve(kN);
        EXPECT_EQ(getColorAdjustmentCurve(values, kN, curve.data()), 1);
        EXPECT_FLOAT_EQ(curve[0], c.height);
        // The last entry equals the first, which closes the curve at red.
        EXPECT_EQ(curve[kN - 1], curve[0]);
    }
}

TEST(ColourAdjustTables, CurveWritesEveryEntryWithinTheListsHeights) {
    const int values[kColorListLength] = {10, -10, 4, 0, -6, 10, -2, 8};
    // Steps by 1 up to 1100 and then by 97 up to 10000, covering small sizes fully and large ones
    // sparsely.
    for (int n = 2; n <= 10000; n += n < 1100 ? 1 : 97) {
        SCOPED_TRACE(n);
        std::vector<float> curve(size_t(n), std::numeric_limits<float>::quiet_NaN());
        getColorAdjustmentCurve(values, n, curve.data());
        for (int i = 0; i < n; ++i) {
            const float v = curve[size_t(i)];
            // From 17 entries on, every value must lie in 0..1. Smaller tables only have to be
            // finite.
            if (n >= 17)
                ASSERT_TRUE(v >= 0 && v <= 1) << "entry " << i;
            else
                ASSERT_TRUE(std::isfinite(v)) << "entry " << i;
        }
    }
    // At the knots the curve passes through the list's heights.
    std::vector<float> curve(kN);
    getColorAdjustmentCurve(values, kN, curve.data());
    // Position 1 (hue 1/12) holds -10, giving height 0. Blue at position 5 holds 10, giving 1.
    // Aqua at position 4 holds -6, giving (−6 + 10) / 20 = 0.2.
    EXPECT_NEAR(curve[size_t(entry_of(1.0 / 12))], 0.0, 0.01) << "orange";
    EXPECT_NEAR(curve[size_t(entry_of(2.0 / 3))], 1.0, 0.01) << "blue";
    EXPECT_NEAR(curve[size_t(entry_of(0.5))], 0.2, 0.01) << "aqua";
}

TEST(ColourAdjustTables, NeutralSettingsGiveTheHueCircle) {
    MethodSettings s{};
    const Tables t(kMethodDetailsEnhancer, s);
    EXPECT_EQ(t.result, 0);
    EXPECT_EQ(t.brightness[0], -100.0f) << "no brightness list: table untouched";
    for (int i = 0; i < kN; i += 97) {
        SCOPED_TRACE(i);
        // With all settings at zero, each entry's hue equals its position on the circle. Every
        // 97th entry is checked.
        EXPECT_NEAR(t.hue(i), double(i) / (kN - 1), 1e-5);
    }
    for (int i : {0, kN - 1}) {
        EXPECT_FLOAT_EQ(t.color(i)[0], 1);
        EXPECT_FLOAT_EQ(t.color(i)[1], 0);
        EXPECT_FLOAT_EQ(t.color(i)[2], 0);
    }
}

TEST(ColourAdjustTables, HueShiftMovesGreensBySixthAndRedsByTwelfth) {
    MethodSettings s{};
    // Slots 31 onward hold the hue list. At 10 the test expects green to move by 1/6 and red by
    // 1/12.
    s[31 + kGreen] = 10;
    s[31 + kRed] = 10;
    const Tables t(kMethodDetailsEnhancer, s);
    EXPECT_NEAR(t.hue(entry_of(1.0 / 3)), 1.0 / 3 + 1.0 / 6, 1e-3) << "green to aqua";
    // Blue's hue list value is 0, so its hue stays put.
    EXPECT_NEAR(t.hue(0), 1.0 / 12, 1e-3) << "red to orange";
    EXPECT_NEAR(t.hue(entry_of(2.0 / 3)), 2.0 / 3, 1e-3) << "blue stays";
}

TEST(ColourAdjustTables, EveryColourEntryIsWrittenForAnyTableSize) {
    MethodSettings s{};
    // The alternating -10 and 10 values give the largest swings between knots. Slot 21 puts 10
    // into the first saturation entry.
    for (int i = 0; i < kColorListLength; ++i)
        s[31 + i] = i % 2 ? 10.0f : -10.0f;
    s[21] = 10;
    for (int n = 2; n <= 40; ++n) {
        SCOPED_TRACE(n);
        std::vector<float> colors(3 * size_t(n), std::numeric_limits<float>::quiet_NaN());
        std::vector<float> brightness(size_t(n), 0.0f);
        float sat, temp, bright;
        // The colours start as NaN, so any entry the call skips fails the isfinite check.
        getColorAdjustmentLUTs(kMethodDetailsEnhancer, &s, n, kColorListLength, &sat, &temp,
                               &bright, colors.data(), brightness.data());
        for (float v : colors)
            ASSERT_TRUE(std::isfinite(v));
    }
}

TEST(ColourAdjustTables, SaturationBoostIsCappedAtThree) {
    MethodSettings s{};
    s[2] = 10;            // Details Enhancer saturation: 10 x 0.1 = 1
    s[21 + kRed] = 10;    // e = 2 x 1 x (1 + 1) = 4, capped at 3
    s[21 + kBlue] = -10;  // e = 0: grey
    const Tables t(kMethodDetailsEnhancer, s);
    EXPECT_FLOAT_EQ(t.saturation, 1);
    // l = 3 gives V = 2 and l = 2: HSV (0, 2, 2) = (2, -2, -2).
    EXPECT_FLOAT_EQ(t.color(0)[0], 2);
    EXPECT_FLOAT_EQ(t.color(0)[1], -2);
    EXPECT_FLOAT_EQ(t.color(0)[2], -2);
    // The knot's height is 0 up to the resampling: a grey of value 1.
    const float* blue = t.color(entry_of(2.0 / 3));
    EXPECT_NEAR(blue[0], 1, 1e-3);
    EXPECT_NEAR(blue[1], 1, 1e-3);
    EXPECT_FLOAT_EQ(blue[2], 1);
}

TEST(ColourAdjustTables, BrightnessListFillsItsTable) {
    MethodSettings s{};
    s[41 + kGreen] = -10;
    const Tables t(kMethodFusionNatural, s);
    // A non-empty brightness list gives result 1 and fills the table. Green at -10 reaches height
    // 0, and red at 0 gives 0.5.
    EXPECT_EQ(t.result, 1);
    EXPECT_NEAR(t.brightness[size_t(entry_of(1.0 / 3))], 0.0, 0.01);
    EXPECT_FLOAT_EQ(t.brightness[0], 0.5f);
}

TEST(ColourAdjustTables, ToneBalancerSaturationIsNeutralAtFiveThirds) {
    MethodSettings s{};
    // For Tone Balancer the saturation comes from slot 13, where 5/3 reads as 0 and 0 reads as
    // -0.2.
    s[13] = 5.0f / 3.0f;
    Tables t(kMethodToneBalancer, s);
    EXPECT_EQ(t.saturation, 0.0f);
    s[13] = 0;
    // Assigning a new Tables resets every sentinel before the second call.
    t = Tables(kMethodToneBalancer, s);
    EXPECT_FLOAT_EQ(t.saturation, -0.2f);
}

TEST(ColourAdjustTables, MemoryFailureGivesMinusFour) {
    MethodSettings s{};
    s[21] = 3;
    s[31] = -4;
    s[41] = 5;
    // Fails the k-th work allocation for k = 1, 2 and so on, until a call gets through with result
    // 1. Every earlier call must return kErrNoMemory, and the test stops at 20.
    for (int k = 1;; ++k) {
        SCOPED_TRACE(k);
        Tables* t;
        {
            ScopedWorkAllocFailure fail(k);
            // The hook's scope closes before the delete, so only the table call runs under it.
            t = new Tables(kMethodDetailsEnhancer, s);
        }
        const int r = t->result;
        delete t;
        if (r == 1) break;
        EXPECT_EQ(r, kErrNoMemory);
        ASSERT_LT(k, 20);
    }
    const int values[kColorListLength] = {1, 2, 3, 4, 5, 6, 7, 8};
    std::vector<float> curve(kN, -1.0f);
    ScopedWorkAllocFailure fail(1);
    EXPECT_EQ(getColorAdjustmentCurve(values, kN, curve.data()), kErrNoMemory);
    // After a failed allocation the curve call leaves its output untouched.
    EXPECT_EQ(curve[0], -1.0f);
}
