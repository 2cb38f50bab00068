/*
 * Checks the colour conversions against fixed values and round trips. The HSL and HSV cases cover
 * greys, black, white, pure colours and the wrap of hue at 1. The round trips run an 11-step RGB
 * grid through HSL, HSV and Lab. Further tests cover the HSL variants with a caller's range, the
 * clamp of the luma conversion, Lab of reference colours in both of its input modes, and the
 * RGB/XYZ matrix pairs. Outputs go to caller arrays, and each checked call is expected to return
 * 1.
 */
#include "imaging/core/color_convert.h"

#include <array>

#include <gtest/gtest.h>

namespace {

using Triple = std::array<float, 3>;

// The tolerance is absolute and applied to each component on its own, so a failure names the
// component.
void expect_near(const Triple& got, const Triple& want, float tolerance) {
    for (int i = 0; i < 3; ++i)
        EXPECT_NEAR(got[size_t(i)], want[size_t(i)], tolerance) << "component " << i;
}

}  // namespace

TEST(ColourConversions, EdgeValuesOfHslAndHsv) {
    using Fn = int (*)(const float*, float*);
    struct Case {
        const char* name;
        Fn fn;
        Triple in, want;
    };
    // For pure red, rgb2hsl_norm is expected to give a saturation just under 1, namely 1 / (1 +
    // 0.00001f), while d_frgb2hsl gives exactly 1.
    const float kNearOne = static_cast<float>(1.0 / (1.0 + double(0.00001f)));
    const Case cases[] = {
        {"grey to HSL", rgb2hsl_norm, {0.25f, 0.25f, 0.25f}, {0, 0, 0.25f}},
        {"white to HSL", rgb2hsl_norm, {1, 1, 1}, {0, 0, 1}},
        {"black to HSL", d_frgb2hsl, {0, 0, 0}, {0, 0, 0}},
        {"grey to HSV", rgb2hsv_norm, {0.7f, 0.7f, 0.7f}, {0, 0, 0.7f}},
        {"black to HSV", rgb2hsv_norm, {0, 0, 0}, {0, 0, 0}},
        {"red, exact HSL", d_frgb2hsl, {1, 0, 0}, {0, 1, 0.5f}},
        {"red, HSL with the light-side term", rgb2hsl_norm, {1, 0, 0}, {0, kNearOne, 0.5f}},
        {"red to HSV", rgb2hsv_norm, {1, 0, 0}, {0, 1, 1}},
        {"magenta side wraps to 11/12, HSL", d_frgb2hsl, {1, 0, 0.5f}, {11.0f / 12, 1, 0.5f}},
        {"magenta side wraps to 11/12, HSV", rgb2hsv_norm, {1, 0, 0.5f}, {11.0f / 12, 1, 1}},
        {"green", rgb2hsv_norm, {0, 0.5f, 0}, {1.0f / 3, 1, 0.5f}},
        {"blue", d_frgb2hsl, {0, 0, 0.5f}, {2.0f / 3, 1, 0.25f}},
        {"grey of any hue from HSL", hsl2rgb_norm, {0.4f, 0, 0.3f}, {0.3f, 0.3f, 0.3f}},
        {"grey of any hue from HSV", hsv2rgb_norm, {0.8f, 0, 0.6f}, {0.6f, 0.6f, 0.6f}},
        {"hue 1 is red, HSV", hsv2rgb_norm, {1, 1, 1}, {1, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Prefilled with -7 so a component the conversion leaves unwritten fails the comparison.
        Triple out{-7, -7, -7};
        EXPECT_EQ(c.fn(c.in.data(), out.data()), 1);
        expect_near(out, c.want, 1e-6f);
    }
    Triple s{};
    rgb2hsl_norm(Triple{1, 0, 0}.data(), s.data());
    EXPECT_LT(s[1], 1.0f) << "the light-side term keeps pure colours below 1";
}

// Hue 0 goes through hsl2rgb_norm and hue 1 through d_fhsl2rgb, so the test also requires the two
// functions to agree on the same colour.
TEST(ColourConversions, HueOneGivesTheColourOfHueZero) {
    for (const Triple sl : {Triple{0, 1, 0.5f}, Triple{0, 0.6f, 0.3f}, Triple{0, 0.4f, 0.8f}}) {
        Triple at0{}, at1{};
        Triple hsl = sl;
        hsl2rgb_norm(hsl.data(), at0.data());
        hsl[0] = 1;
        d_fhsl2rgb(hsl.data(), at1.data());
        expect_near(at1, at0, 1e-6f);
    }
}

// All 1331 grid colours are checked. d_frgb2hsl and HSV must come back within 1e-6, while
// rgb2hsl_norm and Lab are allowed 2e-5.
TEST(ColourConversions, GridRoundTripsThroughHslHsvAndLab) {
    for (int r = 0; r <= 10; ++r)
        for (int g = 0; g <= 10; ++g)
            for (int b = 0; b <= 10; ++b) {
                SCOPED_TRACE(testing::Message() << r << "," << g << "," << b);
                const Triple rgb{r / 10.0f, g / 10.0f, b / 10.0f};
                Triple t{}, back{};
                d_frgb2hsl(rgb.data(), t.data());
                hsl2rgb_norm(t.data(), back.data());
                expect_near(back, rgb, 1e-6f);
                // The light-side term shifts S by up to 1e-4 of the spread.
                rgb2hsl_norm(rgb.data(), t.data());
                hsl2rgb_norm(t.data(), back.data());
                expect_near(back, rgb, 2e-5f);
                rgb2hsv_norm(rgb.data(), t.data());
                hsv2rgb_norm(t.data(), back.data());
                expect_near(back, rgb, 1e-6f);
                // Mode 1 reads RGB straight from the second argument, with no table and zero
                // indices.
                rgb2Lab(1, rgb.data(), nullptr, 0, 0, 0, t.data());
                Lab2rgb(1, t.data(), back.data(), 0, nullptr, nullptr);
                expect_near(back, rgb, 2e-5f);
            }
}

// rgb2hsl with scale 255 must equal rgb2hsl_norm of the same colour divided by 255 exactly
// (tolerance 0), and hsl2rgb must map it back to 200, 100, 50 within 2e-3.
TEST(ColourConversions, ScaledHslWorksInTheCallersRange) {
    const Triple rgb{200, 100, 50};
    Triple hsl{-7, -7, -7}, norm{}, back{};
    rgb2hsl(rgb.data(), hsl.data(), 0.5f);
    EXPECT_EQ(hsl, (Triple{-7, -7, -7})) << "a scale below 1 writes nothing";
    rgb2hsl(rgb.data(), hsl.data(), 255);
    const Triple scaled{200 / 255.0f, 100 / 255.0f, 50 / 255.0f};
    rgb2hsl_norm(scaled.data(), norm.data());
    expect_near(hsl, norm, 0);
    hsl2rgb(hsl.data(), back.data(), 255);
    expect_near(back, rgb, 2e-3f);
}

TEST(ColourConversions, LumaSpaceClampsOnlyBelowZero) {
    Triple rgb{};
    EXPECT_EQ(ybr2rgb(Triple{0.1f, 0, -1}.data(), rgb.data()), 1);
    EXPECT_EQ(rgb[0], 0.0f) << "R = 0.1 - 1.402 is clamped";
    // G is 0.1 - 0.71414 x (-1) = 0.81414; B takes no share of the chroma input here, so it stays
    // at Y.
    EXPECT_NEAR(rgb[1], 0.1 + 0.71414, 1e-6);
    EXPECT_NEAR(rgb[2], 0.1, 1e-6);
    // Y = 2 gives 2, 2, 2, so values above 1 pass through unclamped.
    ybr2rgb(Triple{2, 0, 0}.data(), rgb.data());
    expect_near(rgb, Triple{2, 2, 2}, 0);

    const Triple in{0.8f, 0.3f, 0.1f};
    Triple ybr{};
    rgb2ybr(in.data(), ybr.data());
    ybr2rgb(ybr.data(), rgb.data());
    expect_near(rgb, in, 2e-4f);
}

TEST(ColourConversions, LabOfWhiteBlackAndRed) {
    struct Case {
        const char* name;
        Triple rgb, lab;
        float tolerance;
    };
    // Red's Lab values need a tolerance of 0.01, since they are given to two decimals.
    const Case cases[] = {
        {"white is the D65 white", {1, 1, 1}, {100, 0, 0}, 1e-3f},
        {"black takes the linear branch", {0, 0, 0}, {0, 0, 0}, 1e-5f},
        {"red", {1, 0, 0}, {61.43f, 89.56f, 75.15f}, 0.01f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Triple lab{};
        rgb2Lab(1, c.rgb.data(), nullptr, 0, 0, 0, lab.data());
        expect_near(lab, c.lab, c.tolerance);
        // Mode 0 reads the same values through a linearising table.
        const float table[3] = {c.rgb[0], c.rgb[1], c.rgb[2]};
        Triple viaTable{};
        // Mode 0 is given the table and indices 0, 1, 2, and must match mode 1's result exactly.
        rgb2Lab(0, nullptr, table, 0, 1, 2, viaTable.data());
        expect_near(viaTable, lab, 0);
    }
}

TEST(ColourConversions, LabToTableEntriesRoundsAndLimits) {
    // An identity table, so every result is read as the index it picked in 0..255.
    float table[256];
    for (int i = 0; i < 256; ++i)
        table[i] = float(i);
    Triple lab{}, out{};
    rgb2Lab(1, Triple{0.5f, 0.5f, 0.5f}.data(), nullptr, 0, 0, 0, lab.data());
    // 0.5 x 255 = 127.5 must come out as 128.
    Lab2rgb(0, lab.data(), nullptr, 255, table, out.data());
    EXPECT_EQ(out, (Triple{128, 128, 128})) << "linear 0.5 is entry 128 of 0..255";

    // Out-of-gamut components land on the table's ends: this blue is linear
    // (-0.41, 0.26, 1.93).
    Lab2rgb(0, Triple{50, 0, -128}.data(), nullptr, 255, table, out.data());
    EXPECT_EQ(out[0], 0.0f);
    EXPECT_EQ(out[1], 65.0f);
    EXPECT_EQ(out[2], 255.0f);
}

// For spaces 0 to 2, the from matrix times the to matrix must be the identity within 1e-5, with
// the sums taken in double.
TEST(ColourConversions, MatrixPairsAreInverses) {
    for (int space = 0; space < 3; ++space) {
        SCOPED_TRACE(space);
        float to[9], from[9];
        EXPECT_EQ(getRGB_to_from_XYZ(space, to, from), 1);
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j) {
                double sum = 0;
                for (int k = 0; k < 3; ++k)
                    sum += double(from[3 * i + k]) * to[3 * k + j];
                EXPECT_NEAR(sum, i == j ? 1.0 : 0.0, 1e-5) << i << "," << j;
            }
    }
    // Space 3 must still return 1 yet leave both arrays at their -3 fill.
    float to[9], from[9];
    for (int i = 0; i < 9; ++i)
        to[i] = from[i] = -3;
    EXPECT_EQ(getRGB_to_from_XYZ(3, to, from), 1);
    for (int i = 0; i < 9; ++i) {
        EXPECT_EQ(to[i], -3.0f);
        EXPECT_EQ(from[i], -3.0f);
    }
}
