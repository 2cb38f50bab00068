/*
 * Checks adjustImageLevels, adjustImageExposure, enhanceRawConvertedImage and createFakeExposures
 * on seeded random RGB photos of 8 and 16 bits. Expected values come either from the same Lab
 * conversions, rgb2Lab and Lab2rgb, or from simple bounds. Further tests check that the thread
 * count never changes the output bytes, and that NaN, infinite or huge settings still yield a
 * finished image.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "imaging/core/core.h"
#include "tests/support/records.h"

namespace {

// Interleaved three-channel samples, uniform in 0..top from a fixed seed, so every run sees the
// same photo.
template <typename T>
std::vector<T> noise_photo(int width, int height, int top, uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<T> px(size_t(width) * height * 3);
    for (T& v : px)
        v = T(rng() % uint32_t(top + 1));
    return px;
}

// L of an 8-bit pixel taken as linear (gamma 1).
float lightness(const uint8_t* p) {
    // Samples are scaled by 256, the same scale the saturated red test feeds to rgb2Lab.
    const float rgb[3] = {p[0] / 256.0f, p[1] / 256.0f, p[2] / 256.0f};
    float lab[3];
    rgb2Lab(1, rgb, nullptr, 0, 0, 0, lab);
    return lab[0];
}

int g_calls = 0;
// Counts its calls and asks to stop at the first one, so the test can check what
// createFakeExposures writes before it stops.
void stop_at_once(int32_t* stop, float) {
    ++g_calls;
    *stop = 1;
}

}  // namespace

TEST(ExposureAdjust, LevelsIdentityBlackPointAndDepths) {
    const int w = 16, h = 4;
    const std::vector<uint8_t> in8 = noise_photo<uint8_t>(w, h, 255, 1);
    std::vector<uint8_t> out(in8.size(), 0);
    // Black 0 and white 100 with the defaults here copy the input unchanged; the return value is
    // the number of rows done.
    EXPECT_EQ(adjustImageLevels(1, w, h, 0, 0, 3 * w, 1, 0, 100, 1, 100, 3 * w, 8, 8, in8.data(),
                                out.data()),
              h);
    EXPECT_EQ(out, in8);

    EXPECT_EQ(adjustImageLevels(1, w, h, 0, 0, 3 * w, 1, 20, 100, 1, 100, 3 * w, 8, 8, in8.data(),
                                out.data()),
              h);
    // Black 20 means 20% of 255, that is 51. Samples below it become 0, 255 stays 255, and samples
    // above 51 stay above 0; exactly 51 is not checked.
    for (size_t i = 0; i < in8.size(); ++i) {
        if (in8[i] < 51) {
            EXPECT_EQ(out[i], 0) << int(in8[i]);
        } else if (in8[i] == 255) {
            EXPECT_EQ(out[i], 255);
        } else if (in8[i] > 51) {
            EXPECT_GT(out[i], 0);
        }
    }

    // 16-bit input into 8-bit output: the high bytes; 8-bit into 16-bit keeps the values.
    const std::vector<uint16_t> in16 = noise_photo<uint16_t>(w, h, 65535, 2);
    EXPECT_EQ(adjustImageLevels(1, w, h, 0, 0, 3 * w, 1, 0, 100, 1, 100, 3 * w, 16, 8, in16.data(),
                                out.data()),
              h);
    for (size_t i = 0; i < in16.size(); ++i)
        ASSERT_EQ(out[i], in16[i] >> 8);
    std::vector<uint16_t> wide(in8.size());
    adjustImageLevels(1, w, h, 0, 0, 3 * w, 1, 0, 100, 1, 100, 3 * w, 8, 16, in8.data(),
                      wide.data());
    for (size_t i = 0; i < in8.size(); ++i)
        ASSERT_EQ(wide[i], in8[i]);

    // Channel orders: blue-first input written red first swaps the outer samples.
    adjustImageLevels(1, w, h, 1, 0, 3 * w, 1, 0, 100, 1, 100, 3 * w, 8, 8, in8.data(), out.data());
    EXPECT_EQ(out[0], in8[2]);
    EXPECT_EQ(out[2], in8[0]);
}

TEST(ExposureAdjust, ExposureKeepsOrDoublesLightness) {
    const int w = 32, h = 2;
    std::vector<uint8_t> in = noise_photo<uint8_t>(w, h, 255, 3);
    std::vector<uint8_t> out(in.size());
    EXPECT_EQ(
        adjustImageExposure(1, w, h, 0, 0, 3 * w, 0.0f, 1.0f, 3 * w, 8, 8, in.data(), out.data()),
        h);
    for (size_t i = 0; i < in.size(); ++i) {
        // Lab and back, truncated: at most one step down (the round trip is not exact).
        EXPECT_LE(out[i], in[i]);
        EXPECT_GE(out[i] + 1, in[i]) << i;
    }
    // Greys: ev 1 doubles L, and a light grey ends at L 100 (white).
    const uint8_t greys[][3] = {{40, 40, 40}, {90, 90, 90}, {200, 200, 200}};
    for (const auto& g : greys) {
        uint8_t o[3];
        adjustImageExposure(1, 1, 1, 0, 0, 3, 1.0f, 1.0f, 3, 8, 8, g, o);
        const float L = lightness(g);
        const float expected = std::min(2 * L, 100.0f);
        // The 0.6 tolerance covers the truncation to whole samples.
        EXPECT_NEAR(lightness(o), expected, 0.6f) << int(g[0]);
        if (2 * L >= 100) {
            EXPECT_GE(o[0], 254);  // L 100 is white, within the truncated round trip
        }
    }
}

TEST(ExposureAdjust, SaturatedRedPassesHalfItsExcessToGreenAndBlue) {
    // A strong red lifted until the conversion gives a red above the maximum while green and
    // blue, with their halves, stay below it (so only the red step acts).
    const uint8_t red[3] = {250, 0, 0};
    int checked = 0;
    for (float ev : {0.1f, 0.2f, 0.3f, 0.5f, 0.8f}) {
        // Works out the expected result with the same conversions: L scaled by 2^ev and capped at
        // 100, then back to RGB in 0..255.
        const float rgb[3] = {250 / 256.0f, 0.0f, 0.0f};
        float lab[3], c[3];
        rgb2Lab(1, rgb, nullptr, 0, 0, 0, lab);
        lab[0] = std::min(lab[0] * std::exp2(ev), 100.0f);
        Lab2rgb(1, lab, c, 0, nullptr, nullptr);
        const float r = c[0] * 255, g = c[1] * 255, b = c[2] * 255;
        // Half of red's excess over 255 is what the routine adds to green and blue.
        const float half = (r - 255) * 0.5f;
        // Skips any ev whose red stays in range or whose green or blue would also pass the
        // maximum.
        if (!(r > 255.0f) || g + half >= 255.0f || b + half >= 255.0f) continue;
        SCOPED_TRACE(ev);
        uint8_t o[3];
        adjustImageExposure(1, 1, 1, 0, 0, 3, ev, 1.0f, 3, 8, 8, red, o);
        EXPECT_EQ(o[0], 255);
        EXPECT_EQ(o[1], int(std::max(0.0f, g + half)));
        EXPECT_EQ(o[2], int(std::max(0.0f, b + half)));
        ++checked;
    }
    // At least one ev must meet the conditions, otherwise the loop checked nothing.
    EXPECT_GT(checked, 0);
}

TEST(ExposureAdjust, EnhancementCurve) {
    const int w = 8, h = 3;
    std::vector<uint16_t> img = noise_photo<uint16_t>(w, h, 4095, 4);
    const std::vector<uint16_t> orig = img;
    // Strength 1: the curve is the identity, so the photo only passes Lab and back, rounded.
    EXPECT_EQ(enhanceRawConvertedImage(1, w, h, 12, img.data(), 0, 1.0f), 3 * w);
    for (size_t i = 0; i < img.size(); ++i)
        EXPECT_NEAR(img[i], orig[i], 1) << i;
    // Strength 2 lifts the light half.
    uint16_t grey[3] = {3000, 3000, 3000};
    enhanceRawConvertedImage(1, 1, 1, 12, grey, 0, 2.0f);
    // 3000 of 4095 lies in the light half, so strength 2 must raise it, but not past the 12-bit
    // top.
    EXPECT_GT(grey[0], 3200);
    EXPECT_LE(grey[0], 4095);
    // Bits outside 1..16 write nothing; 0 threads run on one.
    for (int bits : {0, 17, -3})
        EXPECT_EQ(enhanceRawConvertedImage(1, w, h, bits, img.data(), 0, 2), -2);
    std::vector<uint8_t> small = noise_photo<uint8_t>(w, h, 255, 5);
    // Zero threads with 8-bit data still processes every row.
    EXPECT_EQ(enhanceRawConvertedImage(0, w, h, 8, small.data(), 0, 1.5f), 3 * w);
}

TEST(ExposureAdjust, FakeExposures) {
    const int w = 12, h = 5;
    const std::vector<uint16_t> in = noise_photo<uint16_t>(w, h, 65535, 6);
    const size_t image = size_t(w) * h * 3;
    std::vector<uint8_t> out(4 * image, 0xAB);
    // 16-bit input and 8-bit output; the call returns 4, one per image, and the images are laid
    // out one after another in out.
    EXPECT_EQ(createFakeExposures(1, nullptr, in.data(), out.data(), lvtest::dims(w, h, 3, 16, 8)),
              4);
    for (int k = 0; k < 4; ++k) {
        const std::vector<uint8_t> img(out.begin() + long(k * image),
                                       out.begin() + long((k + 1) * image));
        EXPECT_NE(img, std::vector<uint8_t>(image, 0xAB)) << k;
    }
    // Image 1: output gamma 2 of the high bytes brightens; image 4 is brighter than image 3.
    long sum3 = 0, sum4 = 0;
    for (size_t i = 0; i < image; ++i) {
        // Image 1 never falls more than one step below the input's high byte.
        EXPECT_GE(out[i] + 1, in[i] >> 8);
        sum3 += out[2 * image + i];
        sum4 += out[3 * image + i];
    }
    EXPECT_GT(sum4, sum3);

    std::vector<uint16_t> wide(4 * image);
    // 8-bit input into 16-bit output, and a 12-bit input, are both refused with -2.
    EXPECT_EQ(
        createFakeExposures(1, nullptr, out.data(), wide.data(), lvtest::dims(w, h, 3, 8, 16)), -2);
    EXPECT_EQ(createFakeExposures(1, nullptr, in.data(), out.data(), lvtest::dims(w, h, 3, 12, 8)),
              -2);

    std::vector<uint8_t> stopped(4 * image, 0xAB);
    g_calls = 0;
    // Stopping returns -5 after one callback; image 1 matches the full run and the other three
    // keep their 0xAB fill.
    EXPECT_EQ(createFakeExposures(1, stop_at_once, in.data(), stopped.data(),
                                  lvtest::dims(w, h, 3, 16, 8)),
              -5);
    EXPECT_EQ(g_calls, 1);
    EXPECT_TRUE(std::equal(stopped.begin(), stopped.begin() + long(image), out.begin()));
    EXPECT_EQ(std::vector<uint8_t>(stopped.begin() + long(image), stopped.end()),
              std::vector<uint8_t>(3 * image, 0xAB));
}

TEST(ExposureAdjust, ThreadCountDoesNotChangeTheBytes) {
    // 37 rows do not split evenly over 8 threads, so an uneven piece is covered too.
    const int w = 20, h = 37;
    const std::vector<uint16_t> in = noise_photo<uint16_t>(w, h, 65535, 7);
    std::vector<uint8_t> one(4 * size_t(w) * h * 3), eight(one.size());
    ASSERT_EQ(createFakeExposures(1, nullptr, in.data(), one.data(), lvtest::dims(w, h, 3, 16, 8)),
              4);
    ASSERT_EQ(
        createFakeExposures(8, nullptr, in.data(), eight.data(), lvtest::dims(w, h, 3, 16, 8)), 4);
    EXPECT_EQ(one, eight);
    std::vector<uint16_t> a = in, b = in;
    enhanceRawConvertedImage(1, w, h, 16, a.data(), 0, 1.7f);
    enhanceRawConvertedImage(8, w, h, 16, b.data(), 0, 1.7f);
    EXPECT_EQ(a, b);
}

// Numbers from callers and settings: every conversion to an integer is held to its range.
TEST(ExposureAdjust, HostileNumbersGiveFinishedImages) {
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const int w = 6, h = 2;
    const std::vector<uint8_t> in = noise_photo<uint8_t>(w, h, 255, 8);
    std::vector<uint8_t> out(in.size());
    struct Case {
        const char* name;
        float ev, gamma;
    } exposures[] = {{"gamma 0", 0, 0},          {"NaN ev", nan, 2.2f},    {"ev 1e30", 1e30f, 2.2f},
                     {"ev -1e30", -1e30f, 2.2f}, {"NaN gamma", 0.5f, nan}, {"gamma -inf", 0, -inf}};
    // Each case must still report every row done.
    for (const Case& c : exposures) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(adjustImageExposure(1, w, h, 0, 0, 3 * w, c.ev, c.gamma, 3 * w, 8, 8, in.data(),
                                      out.data()),
                  h);
    }
    // Rows of the five float level arguments: zeros, all NaN, huge and inverted values, black and
    // white both at 50, and infinities.
    const float levels[][5] = {{0, 0, 100, 0, 100},
                               {nan, nan, nan, nan, nan},
                               {1, 1e30f, -1e30f, 1, 1e30f},
                               {2, 50, 50, 1, -1e30f},
                               {inf, -inf, inf, inf, inf}};
    for (const auto& l : levels) {
        EXPECT_EQ(adjustImageLevels(1, w, h, 0, 0, 3 * w, l[0], l[1], l[2], l[3], l[4], 3 * w, 8, 8,
                                    in.data(), out.data()),
                  h);
    }
    // Zero, NaN, huge, hugely negative and negative strengths must each still return a full row
    // count.
    for (float s : {0.0f, nan, 1e30f, -1e30f, -2.0f}) {
        std::vector<uint8_t> img = in;
        EXPECT_EQ(enhanceRawConvertedImage(2, w, h, 8, img.data(), 0, s), 3 * w) << s;
    }
}
