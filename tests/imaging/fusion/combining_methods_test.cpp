/*
 * Tests two combining methods. moyenne takes the per-sample average of several photos, and
 * lv_combi_2images mixes a bright photo with a dark one through a mask. The photos arrive as one
 * byte buffer holding every photo in turn, at 8 or 16 bits, described by a DimParams from
 * lvtest::dims. moyenne returns the count of rows written or -2 on bad arguments. The tests check
 * exact sample values, channel order and output row padding, and they check that sentinels beyond
 * the written pixels stay untouched. two_image_mix restates the mix for uniform photos so that
 * expected values can be computed.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "imaging/core/colour.h"
#include "imaging/fusion/fusion.h"
#include "tests/support/records.h"

namespace {

/// Photos of 16-bit samples as the byte buffer the methods take.
std::vector<uint8_t> bytes16(const std::vector<uint16_t>& v) {
    std::vector<uint8_t> b(v.size() * 2);
    std::memcpy(b.data(), v.data(), b.size());
    return b;
}

// Worked: (10+13)/2 = 11. Going from 8 to 16 bits shifts left by 8, so 255 becomes 65280, not
// 65535. Going from 16 to 8 bits keeps the high byte of the mean: (1000+3001)/2 = 2000, and 2000
// >> 8 = 7.
TEST(CombiningMethods, AverageConversionTable) {
    // Two 1x1 photos of one sample: the mean (integer division), converted and capped.
    struct Case {
        int bpsIn, bpsOut;
        uint16_t a, b, want;
    } cases[] = {
        {8, 8, 10, 13, 11},         {8, 8, 255, 255, 255},         {8, 16, 10, 13, 11 << 8},
        {8, 16, 255, 255, 65280},   {16, 8, 1000, 3001, 7},        {16, 8, 65535, 65535, 255},
        {16, 16, 1000, 3001, 2000}, {16, 16, 65535, 65535, 65535},
    };
    const MethodSettings s{};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.bpsIn << " to " << c.bpsOut << " " << c.a);
        std::vector<uint8_t> photos =
            c.bpsIn == 8 ? std::vector<uint8_t>{uint8_t(c.a), uint8_t(c.b)} : bytes16({c.a, c.b});
        // Both slots start at 0xAAAA: an 8-bit result must leave the second byte of out[0] and all
        // of out[1] as they were.
        uint16_t out[2] = {0xAAAA, 0xAAAA};
        ASSERT_EQ(moyenne(1, &s, nullptr, 2, photos.data(), out,
                          lvtest::dims(1, 1, 1, c.bpsIn, c.bpsOut)),
                  1);
        // An 8-bit output is the first byte of out, read as a byte.
        const unsigned got = c.bpsOut == 8 ? reinterpret_cast<uint8_t*>(out)[0] : out[0];
        EXPECT_EQ(got, c.want);
        // nothing past the pixel
        if (c.bpsOut == 8) {
            EXPECT_EQ(reinterpret_cast<uint8_t*>(out)[1], 0xAA);
        }
        EXPECT_EQ(out[1], 0xAAAA);
    }
}

TEST(CombiningMethods, AverageOnePhotoChannelOrderAndPaddedRows) {
    // 2x2 RGBA-like photo of 4 samples: first, middle (1) and last (3) are written, sample 2
    // is left alone; rows of the output are padded.
    const int w = 2, h = 2, spp = 4, row = 10;
    std::vector<uint8_t> photo(w * h * spp);
    for (size_t i = 0; i < photo.size(); ++i)
        photo[i] = uint8_t(10 * i + 1);
    const MethodSettings s{};
    for (int bgr : {0, 1}) {
        SCOPED_TRACE(bgr);
        std::vector<uint16_t> out(h * row, 7);
        // With one photo the average is the photo itself, so every written sample is its 8-bit
        // sample shifted left by 8, and the result is the row count, 2.
        ASSERT_EQ(moyenne(3, &s, nullptr, 1, photo.data(), out.data(),
                          lvtest::dims(w, h, spp, 8, 16, row, bgr)),
                  h);
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) {
                const uint8_t* p = &photo[(y * w + x) * spp];
                const uint16_t* o = &out[y * row + x * spp];
                // With bgr set, samples 0 and 3 trade places. Sample 1 stays in place, and sample
                // 2 keeps the 7 already there.
                EXPECT_EQ(o[bgr ? 3 : 0], p[0] << 8);
                EXPECT_EQ(o[1], p[1] << 8);
                EXPECT_EQ(o[bgr ? 0 : 3], p[3] << 8);
                EXPECT_EQ(o[2], 7);
            }
            // Samples 8 and 9 of each 10-sample output row are padding and stay 7.
            for (int i = w * spp; i < row; ++i)
                EXPECT_EQ(out[y * row + i], 7);
        }
    }
}

TEST(CombiningMethods, AverageBadArgumentsWriteNothing) {
    const MethodSettings s{};
    std::vector<uint8_t> photos(3 * 4 * 3 * 2, 100), out(4 * 3 * 3 * 2, 9);
    const std::vector<uint8_t> before = out;
    // output bits other than 8 and 16: the height, nothing written
    EXPECT_EQ(moyenne(1, &s, nullptr, 2, photos.data(), out.data(), lvtest::dims(4, 3, 3, 8, 12)),
              3);
    // Each of these gives -2: a count below 1, a width, height or spp of 0 or below, and input
    // depths of 12 or 32 bits.
    struct Bad {
        int count, w, h, spp, bpsIn;
    } bad[] = {{0, 4, 3, 3, 8}, {-1, 4, 3, 3, 8}, {2, 0, 3, 3, 8}, {2, 4, -3, 3, 8},
               {2, 4, 3, 0, 8}, {2, 4, 3, 3, 12}, {2, 4, 3, 3, 32}};
    for (const Bad& b : bad)
        EXPECT_EQ(moyenne(1, &s, nullptr, b.count, photos.data(), out.data(),
                          lvtest::dims(b.w, b.h, b.spp, b.bpsIn, 8)),
                  -2)
            << b.count << " " << b.w << " " << b.h << " " << b.spp << " " << b.bpsIn;
    // an output row shorter than a pixel row
    EXPECT_EQ(
        moyenne(1, &s, nullptr, 2, photos.data(), out.data(), lvtest::dims(4, 3, 3, 8, 8, 11)), -2);
    // After every refused call and after the 12-bit output, the buffer is exactly as before. The
    // refused calls include an 11-sample row, which is shorter than 4 pixels x 3 samples.
    EXPECT_EQ(out, before);
}

TEST(CombiningMethods, AverageAppliesColourSettingsOfMethod14) {
    const int w = 6, h = 5, count = 3;
    std::vector<uint8_t> photos(size_t(count) * w * h * 3);
    for (size_t i = 0; i < photos.size(); ++i)
        photos[i] = uint8_t((i * 37) % 251);
    MethodSettings plain{}, coloured{};
    coloured[13] = 40.0f;
    coloured[6] = 10.0f;
    const DimParams d = lvtest::dims(w, h, 3, 8, 8);
    std::vector<uint8_t> mean(w * h * 3), adjusted(w * h * 3);
    // Without colour settings, each output sample is the integer mean of the three photos at that
    // sample.
    ASSERT_EQ(moyenne(2, &plain, nullptr, count, photos.data(), mean.data(), d), h);
    for (size_t i = 0; i < mean.size(); ++i) {
        const size_t n = mean.size();
        EXPECT_EQ(mean[i], (photos[i] + photos[n + i] + photos[2 * n + i]) / 3) << i;
    }
    // With settings 13 and 6 set, the result has to equal the plain mean passed through
    // lv_adjust_colors for the average method, and that step has to change something.
    ASSERT_EQ(moyenne(2, &coloured, nullptr, count, photos.data(), adjusted.data(), d), h);
    std::vector<uint8_t> expected = mean;
    ASSERT_GE(lv_adjust_colors(2, 0, kMethodAverage, &coloured, nullptr, expected.data(), d), 0);
    EXPECT_NE(expected, mean);
    EXPECT_EQ(adjusted, expected);
}

/// Uniform 8-bit photos of 3 samples, one value each.
std::vector<uint8_t> uniform_photos(int w, int h, std::initializer_list<int> values) {
    // Each value becomes a whole w x h photo of 3 samples, appended after the previous one in the
    // order given.
    std::vector<uint8_t> p;
    for (int v : values)
        p.insert(p.end(), size_t(w) * h * 3, uint8_t(v));
    return p;
}

/// The mix of uniform photos: bright b, dark d (the mask of a uniform image is uniform).
int two_image_mix(int b, int d) {
    // The mask comes from the dark value's three-sample sum, 3 x d. It is centred so that a sum of
    // 204 gives 128, then clamped to 0..255.
    const int mask = std::clamp(128 + int(float(3 * d - 204) * 0.38333334f), 0, 255);
    // P is the dark photo's share, and the float result is truncated. For example, b 200 and d 68
    // give mask 128, P 0.5 and 100 + 34 = 134.
    const float P = float(mask) / 256.0f;
    return int(float(b) * (1.0f - P) + float(d) * P);
}

TEST(CombiningMethods, TwoImagesPicksItsPhotos) {
    // 8x8 photos 30, 90, 150: brightness 0, 2 and 3 on the sampling grid.
    const int w = 8, h = 8;
    const std::vector<uint8_t> photos = uniform_photos(w, h, {30, 90, 150});
    const int values[3] = {30, 90, 150};
    const float nan = std::numeric_limits<float>::quiet_NaN(),
                inf = std::numeric_limits<float>::infinity();
    struct Case {
        float s0, s1;
        int first, second;
    } cases[] = {{0, 1, 0, 1},     {2.7f, 1, 2, 1},   {3, 1, 0, 1},      {5, 2, 0, 2},
                 {1, 7, 1, 2},     {1, 1e30f, 1, 2},  {-3, -2, 0, 0},    {-0.5f, 1, 0, 1},
                 {nan, nan, 0, 0}, {inf, -inf, 0, 0}, {-inf, inf, 0, 0}, {-1e30f, 2, 0, 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.s0 << " " << c.s1);
        MethodSettings s{};
        // Settings 0 and 1 name the two photos by index. The table shows that 2.7 is taken as 2.
        // Negative indices, NaN, infinities and a first index at or past the count all fall back
        // to photo 0, while a finite second index past the count gives the last photo.
        s[0] = c.s0, s[1] = c.s1;
        std::vector<uint8_t> out(w * h * 3, 0);
        ASSERT_EQ(lv_combi_2images(1, &s, nullptr, 3, photos.data(), out.data(),
                                   lvtest::dims(w, h, 3, 8, 8)),
                  h);
        const int a = values[c.first], b = values[c.second];
        // The brighter of the two chosen values is mixed in as the bright photo, whatever order
        // the settings name them in.
        const int want = two_image_mix(std::max(a, b), std::min(a, b));
        for (uint8_t v : out)
            ASSERT_EQ(v, want);
    }
}

TEST(CombiningMethods, TwoImagesMaskTieAndEqualPhotos) {
    const int w = 8, h = 8;
    MethodSettings s{};
    s[0] = 1, s[1] = 0;
    std::vector<uint8_t> out(w * h * 3, 0);
    // 10 and 20 both measure 0: on the tie the first named photo (20) is the darker
    std::vector<uint8_t> photos = uniform_photos(w, h, {10, 20});
    ASSERT_EQ(
        lv_combi_2images(1, &s, nullptr, 2, photos.data(), out.data(), lvtest::dims(w, h, 3, 8, 8)),
        h);
    EXPECT_EQ(out[0], two_image_mix(10, 20));
    // The mix is not symmetric, so which of the two tied photos counts as darker shows in the
    // output.
    EXPECT_NE(two_image_mix(10, 20), two_image_mix(20, 10));
    // a dark photo summing to 204 gives the mask 128: an even mix
    photos = uniform_photos(w, h, {200, 68});
    ASSERT_EQ(
        lv_combi_2images(1, &s, nullptr, 2, photos.data(), out.data(), lvtest::dims(w, h, 3, 8, 8)),
        h);
    EXPECT_EQ(out[5], 134);
    // two equal photos mix to themselves, 8 and 16 bits, on a textured photo of one pixel row
    const int lw = 40;
    // The samples i x 1601 mod 65536 vary along the row, so a mix of equal photos that shifted or
    // rounded anything would show.
    std::vector<uint16_t> one(lw * 3);
    for (size_t i = 0; i < one.size(); ++i)
        one[i] = uint16_t(i * 1601 % 65536);
    std::vector<uint16_t> two = one;
    two.insert(two.end(), one.begin(), one.end());
    const std::vector<uint8_t> bytes = bytes16(two);
    std::vector<uint16_t> out16(lw * 3, 0);
    ASSERT_EQ(lv_combi_2images(1, &s, nullptr, 2, bytes.data(), out16.data(),
                               lvtest::dims(lw, 1, 3, 16, 16)),
              1);
    EXPECT_EQ(out16, one);
    std::vector<uint8_t> one8(1 * lw * 3), out8(lw * 3, 0);
    for (size_t i = 0; i < one8.size(); ++i)
        one8[i] = uint8_t(i * 37 % 256);
    std::vector<uint8_t> two8 = one8;
    two8.insert(two8.end(), one8.begin(), one8.end());
    // Here the 8-bit photo is 1 pixel wide and 40 rows high, so the result is 40 rows.
    ASSERT_EQ(
        lv_combi_2images(1, &s, nullptr, 2, two8.data(), out8.data(), lvtest::dims(1, lw, 3, 8, 8)),
        lw);
    EXPECT_EQ(out8, one8);
}

TEST(CombiningMethods, TwoImagesSixteenBitPhotosIntoEightBitsStayInTheOutput) {
    // 16-bit photos into an 8-bit output: 8-bit samples (the high byte), nothing past the rows
    const int w = 4, h = 3;
    std::vector<uint16_t> p(size_t(2) * w * h * 3, 0xA0FF);
    const std::vector<uint8_t> photos = bytes16(p);
    MethodSettings s{};
    std::vector<uint8_t> out(w * h * 3 + 16, 7);
    ASSERT_EQ(lv_combi_2images(1, &s, nullptr, 2, photos.data(), out.data(),
                               lvtest::dims(w, h, 3, 16, 8)),
              h);
    // The high byte is kept without rounding: 0xA0FF gives 0xA0, not 0xA1.
    for (int i = 0; i < w * h * 3; ++i)
        ASSERT_EQ(out[i], 0xA0) << i;
    // The 16 bytes after the output stay 7, so the 8-bit output was not written at 16-bit size.
    for (size_t i = w * h * 3; i < out.size(); ++i)
        EXPECT_EQ(out[i], 7) << i;
}

}  // namespace
