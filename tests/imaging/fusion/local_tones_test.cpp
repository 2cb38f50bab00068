/*
 * Checks the tone helpers of local fusion one at a time on hand-built inputs: percentile points
 * and the dark factor D from 256-bin blend and photo histograms, the highlight dimming table and
 * its subtraction from photo bytes, the lift tables applied to blend bytes, the blend and photo
 * tone curves, per-pixel weights and weights from a ghost mask. Settings include zero, NaN,
 * infinities and huge magnitudes, and outputs are checked for finiteness, range and exact worked
 * values, without a full fusion run.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "imaging/fusion/fusion_internal.h"

using namespace lv_fusion_internal;

namespace {

// A histogram of `pixels` pixels, all in bin `bin` except `low` pixels in bin 0.
std::vector<int64_t> histogram(int bin, int64_t pixels, int64_t low = 0) {
    std::vector<int64_t> h(256, 0);
    h[0] += low;
    // When bin is 0 both additions land in the same bin, so all pixels end up in bin 0.
    h[size_t(bin)] += pixels - low;
    return h;
}

TEST(LocalFusionTones, DarkFactorFromTheBlendsTwoPercentPoint) {
    struct Case {
        int p2;
        float D;
    } cases[] = {{24, 1.0f}, {25, 1.0f}, {30, 0.5f}, {34, 0.1f}, {35, 0.0f}, {200, 0.0f}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.p2);
        // 1 % of the pixels in bin 0, the rest at p2: the 2 % point is p2.
        const auto blend = histogram(c.p2, 10000, 100);
        // The photo histogram stays fixed, so p2 and D vary only with the blend.
        const auto photo = histogram(50, 10000);
        const LocalTones t = local_tones_from_histograms(blend.data(), photo.data(), 10000);
        EXPECT_EQ(t.p2, c.p2);
        EXPECT_NEAR(t.D, c.D, 1e-6);
    }
}

TEST(LocalFusionTones, PointsAreWhereTheRunningCountReachesTheThreshold) {
    // 100 pixels: thresholds 2, 98 and 95 pixels.
    std::vector<int64_t> blend(256, 0), photo(256, 0);
    blend[10] = 2;    // reaches 2 at bin 10
    blend[100] = 96;  // 98 at bin 100
    blend[200] = 2;
    photo[150] = 95;  // 95 at bin 150
    photo[250] = 5;
    const LocalTones t = local_tones_from_histograms(blend.data(), photo.data(), 100);
    // A point is the bin where the running count reaches the threshold, so equality counts:
    // exactly 2 pixels at bin 10 make p2 10.
    EXPECT_EQ(t.p2, 10);
    EXPECT_EQ(t.h98, 100);
    EXPECT_EQ(t.p95, 150);
}

TEST(LocalFusionTones, DimmingOnlyForBrighterPhotoHighlightsAndNegativeSlot1) {
    struct Case {
        const char* name;
        float s1;
        int h98, p95;
        bool dims;
    } cases[] = {
        {"photo brighter, slot 1 below 0", -2, 150, 200, true},
        {"photo not brighter", -2, 200, 200, false},
        {"slot 1 zero", 0, 150, 200, false},
        {"slot 1 above 0", 3, 150, 200, false},
        {"slot 1 NaN", std::nanf(""), 150, 200, false},
        {"slot 1 -inf", -INFINITY, 150, 200, true},
        {"slot 1 -1e30", -1e30f, 150, 200, true},
        {"h98 of 20 (nearly black blend)", -2, 20, 200, false},
        {"h98 of 0", -2, 0, 200, false},
        {"h98 of 21", -2, 21, 200, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LocalTones t;
        t.h98 = c.h98;
        t.p95 = c.p95;
        float H[256];
        ASSERT_EQ(local_dim_table(c.s1, t, H), c.dims);
        if (!c.dims) continue;
        for (int l = 0; l < 256; ++l)
            ASSERT_TRUE(std::isfinite(H[l])) << l;
        // For finite slot 1 values the table starts at 0, while for -inf and -1e30 the expected
        // table is flat, with H[0] equal to H[255].
        EXPECT_EQ(H[0], c.s1 == -INFINITY || c.s1 < -1e29f ? H[255] : 0.0f);
        // At full luma H = p95 / (h98 - 20) x (p95 - h98 + 20).
        const float top = float(c.p95) / float(c.h98 - 20) * float(c.p95 - c.h98 + 20);
        // For h98 150 and p95 200 this is 200 / 130 x 70, about 107.7, with a tolerance relative
        // to that value.
        EXPECT_NEAR(H[255], top, top * 1e-5);
    }
}

TEST(LocalFusionTones, DimmingSubtractsFromThePhotoNotBelowZero) {
    const LocalChannels ch = local_channels(3, 0);
    uint8_t photo[6] = {250, 250, 250, 10, 10, 10};
    float H[256];
    for (int l = 0; l < 256; ++l)
        H[l] = l > 100 ? 30.7f : 50.0f;
    // Six bytes are two pixels of three channels; the first is bright and takes H of 30.7, the
    // second is dark and takes 50.
    local_dim_photo(1, ch, 2, 1, H, photo);
    // 250 - 30.7 gives 219, and 10 - 50 stops at 0 instead of wrapping.
    const uint8_t expect[6] = {219, 219, 219, 0, 0, 0};
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(photo[i], expect[i]) << i;
}

TEST(LocalFusionTones, LiftStaysFiniteAndRaisesOnlyBrightPixels) {
    // Extreme h98 values (0 and 20) and unbounded slot 1 values must still give finite,
    // non-negative additions that do not fall from luma 0 to 255.
    for (int h98 : {0, 1, 20, 140, 255}) {
        for (float s1 : {1.0f, 5.0f, INFINITY, 1e30f}) {
            SCOPED_TRACE(testing::Message() << "h98 " << h98 << " s1 " << s1);
            float lin[256], enc[256], add[256];
            local_lift_tables(s1, h98, lin, enc, add);
            for (int q = 0; q < 256; ++q)
                ASSERT_TRUE(std::isfinite(add[q]) && add[q] >= 0.0f) << q;
            EXPECT_LE(add[0], add[255]);
        }
    }
    // A mid-grey and a near-white pixel, slot 1 = 5, h98 = 140: the light one gains more.
    float lin[256], enc[256], add[256];
    local_lift_tables(5, 140, lin, enc, add);
    uint8_t blend[6] = {60, 60, 60, 220, 220, 220};
    local_lift_blend(1, local_channels(3, 0), 2, 1, lin, enc, add, blend);
    // The mid-grey pixel moves by at most 2 while the near-white one passes 225, and its channels
    // stay equal, so grey stays grey.
    EXPECT_LE(std::abs(blend[0] - 60), 2);
    EXPECT_GT(blend[3], 225);
    EXPECT_EQ(blend[3], blend[5]);
}

TEST(LocalFusionTones, CurvesAreFiniteBellsForAnySettings) {
    const float values[] = {0,   -3,       3,         1,     10,     -10,
                            NAN, INFINITY, -INFINITY, 1e30f, -1e30f, 3.3333333f};
    for (float s1 : values) {
        for (float s17 : {0.0f, 1.0f, NAN}) {
            float bc[256], pc[256];
            local_tone_curves(s1, s17, bc, pc);
            for (int i = 0; i < 256; ++i) {
                ASSERT_FALSE(bc[i] < 0.0f) << s1 << " " << i;
                ASSERT_FALSE(pc[i] < 0.0f) << s1 << " " << i;
            }
        }
    }
    float bc[256], pc[256];
    // With both settings at 0 the checked values fit exp(-k ((i - 128) / 128)^2), with k 2 for the
    // blend curve and 3 for the photo curve, peaking at 1 at index 128.
    local_tone_curves(0, 0, bc, pc);
    EXPECT_FLOAT_EQ(bc[128], 1.0f);
    EXPECT_FLOAT_EQ(bc[0], float(std::exp(-2.0)));
    EXPECT_FLOAT_EQ(pc[0], float(std::exp(-3.0)));
    EXPECT_FLOAT_EQ(pc[255], float(std::exp(-3.0 * (127.0 / 128) * (127.0 / 128))));
}

TEST(LocalFusionTones, WeightsAreTheNormalisedCurveSumsUpToSlot14Of70) {
    struct Case {
        float K, J;
        uint16_t bw, pw;
    } cases[] = {
        {0.5f, 0.5f, 16383, 16383},
        {0.3f, 0.1f, uint16_t(0.75f * 32767.0f), uint16_t(0.25f * 32767.0f)},
        {0.0f, 0.0f, 0, 0},
        {1.0f, 0.0f, 32767, 0},
    };
    // Slot 14 at or below 70, negative or NaN leaves the weights at their normalised values
    // whatever D is.
    for (float s14 : {0.0f, 70.0f, -5.0f, NAN}) {
        for (float D : {0.0f, 1.0f}) {
            for (const Case& c : cases) {
                SCOPED_TRACE(testing::Message() << "s14 " << s14 << " D " << D << " K " << c.K);
                uint16_t bw, pw;
                local_pixel_weights(c.K, c.J, s14, D, &bw, &pw);
                EXPECT_EQ(bw, c.bw);
                EXPECT_EQ(pw, c.pw);
            }
        }
    }
}

TEST(LocalFusionTones, Slot14Above70ChangesWeightsOnlyWhereTheBlendIsDark) {
    const float K = 0.96f, J = 0.04f;
    uint16_t bw0, pw0, bw, pw;
    local_pixel_weights(K, J, 0, 0, &bw0, &pw0);
    for (float s14 : {71.0f, 500.0f, 20000.0f, INFINITY}) {
        SCOPED_TRACE(s14);
        local_pixel_weights(K, J, s14, 0, &bw, &pw);
        EXPECT_EQ(bw, bw0);
        EXPECT_EQ(pw, pw0);
        // Only with D at 1 does slot 14 above 70 lower the photo weight.
        local_pixel_weights(K, J, s14, 1, &bw, &pw);
        EXPECT_NE(pw, pw0);
        EXPECT_LT(pw, pw0);
    }
}

TEST(LocalFusionTones, GhostWeightsFollowTheSmoothedMask) {
    const int w = 64, h = 64;
    std::vector<uint8_t> mask(size_t(w * h / 8 + 1), 0);
    // A marked square from (16, 16) to (48, 48).
    for (int y = 16; y < 48; ++y)
        for (int x = 16; x < 48; ++x) {
            const int i = y * w + x;
            // The mask has one bit a pixel, taken from the high bit of each byte downward.
            mask[size_t(i >> 3)] |= uint8_t(0x80 >> (i & 7));
        }
    std::vector<uint16_t> bw(size_t(w * h)), pw(size_t(w * h));
    ASSERT_EQ(local_ghost_weights(w, h, mask.data(), bw.data(), pw.data()), 1);
    // Inside, more than 10 pixels from the square's edge: the blend alone.
    for (int y = 27; y < 37; ++y)
        for (int x = 27; x < 37; ++x) {
            ASSERT_EQ(bw[size_t(y * w + x)], 32640) << x << "," << y;
            ASSERT_EQ(pw[size_t(y * w + x)], 0) << x << "," << y;
        }
    // Far outside: the photo alone.
    for (int x = 0; x < w; ++x) {
        // Row 2 lies 14 rows above the marked square, outside the reach of the smoothing.
        EXPECT_EQ(bw[size_t(2 * w + x)], 0);
        EXPECT_EQ(pw[size_t(2 * w + x)], 32640);
    }
    // Every pixel's weights add up to full scale.
    for (size_t i = 0; i < bw.size(); ++i)
        ASSERT_EQ(bw[i] + pw[i], 32640) << i;
}

}  // namespace
