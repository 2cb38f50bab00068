/*
 * Tests getIndexClosestEv, which picks the photo whose exposure is nearest a target, and lv_blend,
 * which mixes the chosen photo into an image at a given opacity. blend_settings builds the
 * settings record read by lv_blend: opacity in percent and target exposure. lvtest::dims describes
 * width, height, channels, photo bit depth and image bit depth, with optional extra arguments. The
 * expected pixels are recomputed with the same 16-bit fixed-point weights: trunc(65535 x opacity)
 * times the value, shifted right by 16.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "imaging/core/core.h"
#include "imaging/core/test_hooks.h"
#include "tests/support/records.h"

namespace {

// Slot 51 holds the opacity in percent (50 means 0.5), and slot 52 holds the exposure used to
// choose the photo.
MethodSettings blend_settings(float opacity, float ev) {
    MethodSettings s{};
    s[51] = opacity;
    s[52] = ev;
    return s;
}

// Values lie in 0 to top through the modulo; a fixed seed gives the same data in every run.
template <typename T>
std::vector<T> noise(size_t n, int top, uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<T> v(n);
    for (T& x : v)
        x = T(rng() % uint32_t(top + 1));
    return v;
}

}  // namespace

// Ties are broken away from zero: target 1 sits between 0 and 2 and takes 2, target -1 takes -2.
// No list, one photo or a NaN target all give index 0.
TEST(SourceBlend, ClosestExposure) {
    const float evs[] = {-2, 0, 2};
    struct Case {
        const char* name;
        int count;
        const float* list;
        float target;
        int index;
    } cases[] = {
        {"tie above 0 takes the higher", 3, evs, 1, 2},
        {"tie below 0 takes the lower", 3, evs, -1, 0},
        {"exact match", 3, evs, 0, 1},
        {"nearest", 3, evs, 1.5f, 2},
        {"no list", 3, nullptr, 1, 0},
        {"one photo", 1, evs, 2, 0},
        {"NaN target", 3, evs, std::numeric_limits<float>::quiet_NaN(), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(getIndexClosestEv(c.count, c.list, c.target), c.index);
    }
    // An exact match stops the scan: the equal exposure after it is not looked at.
    const float repeated[] = {1, 3, 3};
    EXPECT_EQ(getIndexClosestEv(3, repeated, 3), 1);
    const float zeroTie[] = {-1, 1};
    // A tie at target 0 takes the lower exposure, index 0.
    EXPECT_EQ(getIndexClosestEv(2, zeroTie, 0), 0);
}

TEST(SourceBlend, OpacityAndDepths) {
    const int w = 2, h = 1;
    // Slot 51 = 0 (or not finite): nothing to do.
    std::vector<uint8_t> photo = {255, 255, 255, 0, 0, 0};
    std::vector<uint8_t> image = {0, 0, 0, 255, 255, 255};
    const std::vector<uint8_t> before = image;
    // Zero, negative and NaN opacities all return 1 and leave the image as it was.
    for (float o : {0.0f, -5.0f, std::numeric_limits<float>::quiet_NaN()}) {
        const MethodSettings s = blend_settings(o, 0);
        EXPECT_EQ(lv_blend(1, 1, &s, nullptr, nullptr, photo.data(), lvtest::dims(w, h, 3, 8, 8),
                           image.data()),
                  1);
        EXPECT_EQ(image, before);
    }
    // 100 acts as 0.99: 1 % of the image remains.
    const MethodSettings full = blend_settings(100, 0);
    EXPECT_EQ(lv_blend(1, 1, &full, nullptr, nullptr, photo.data(), lvtest::dims(w, h, 3, 8, 8),
                       image.data()),
              1);
    // At 0.99 the photo weight is trunc(65535 x 0.99) and the image keeps the rest of 65535; the
    // image's 255 still gives a nonzero result.
    const int64_t wp = int64_t(65535 * 0.99f), wi = int64_t(65535 * (1.0 - double(0.99f)));
    EXPECT_EQ(image[0], (wp * 255) >> 16);
    EXPECT_EQ(image[3], (wi * 255) >> 16);
    EXPECT_GT(image[3], 0);
    // A huge opacity is capped like 100, so it yields the same pixels.
    const MethodSettings huge = blend_settings(1e30f, 0);
    std::vector<uint8_t> again = before;
    lv_blend(1, 1, &huge, nullptr, nullptr, photo.data(), lvtest::dims(w, h, 3, 8, 8),
             again.data());
    EXPECT_EQ(again, image);

    // An 8-bit photo at 0.5 into a 16-bit image: 255 contributes trunc(65535 x 0.5) x 255 >> 8.
    std::vector<uint16_t> wide = {0, 0, 0, 0, 0, 0};
    const MethodSettings half = blend_settings(50, 0);
    lv_blend(1, 1, &half, nullptr, nullptr, photo.data(), lvtest::dims(w, h, 3, 8, 16),
             wide.data());
    // The 0.5 weight is 32767, and 32767 x 255 >> 8 = 32639, the 8-bit 255 scaled up to 16 bits.
    EXPECT_EQ(wide[0], 32639);
    EXPECT_EQ(wide[3], 0);
    // A 16-bit photo into an 8-bit image.
    std::vector<uint16_t> photo16 = {65535, 65535, 65535, 0, 0, 0};
    std::vector<uint8_t> narrow = {0, 0, 0, 200, 200, 200};
    lv_blend(1, 1, &half, nullptr, nullptr, photo16.data(), lvtest::dims(w, h, 3, 16, 8),
             narrow.data());
    EXPECT_EQ(narrow[0], (int64_t(255 * 0.5f) * 65535) >> 16);
    EXPECT_EQ(narrow[3], (int64_t(65535 * 0.5) * 200) >> 16);
}

TEST(SourceBlend, PicksThePhotoAndPairsRedWithRed) {
    const int w = 1, h = 1;
    // Photo 0 dark, photo 1 (EV 2) red.
    const std::vector<uint8_t> photos = {0, 0, 0, 200, 10, 20};
    const float evs[] = {0, 2};
    // Target 1.9 is nearest EV 2, so photo 1, the red one, is mixed at half strength.
    const MethodSettings s = blend_settings(50, 1.9f);
    std::vector<uint8_t> rgb = {0, 0, 0};
    lv_blend(1, 2, &s, evs, nullptr, photos.data(), lvtest::dims(w, h, 3, 8, 8, 0, 0), rgb.data());
    std::vector<uint8_t> bgr = {0, 0, 0};
    lv_blend(1, 2, &s, evs, nullptr, photos.data(), lvtest::dims(w, h, 3, 8, 8, 0, 1), bgr.data());
    EXPECT_GT(rgb[0], rgb[2]);
    // With the last dims argument set, the image stores red last, yet its red still comes from the
    // photo's red.
    EXPECT_EQ(bgr[2], rgb[0]);  // the image's red channel is its last one
    EXPECT_EQ(bgr[0], rgb[2]);
    EXPECT_EQ(bgr[1], rgb[1]);
}

TEST(SourceBlend, MapLabelsMixTheirOwnRecord) {
    const int w = 3, h = 1;
    const std::vector<uint8_t> photos = {100, 100, 100, 100, 100, 100, 100, 100, 100,   // EV -2
                                         250, 250, 250, 250, 250, 250, 250, 250, 250};  // EV 2
    const float evs[] = {-2, 2};
    MethodSettings s[2] = {blend_settings(50, -2), blend_settings(50, 2)};
    // A finite slot 55 in the first record makes lv_blend read the map, two bytes per pixel.
    s[0][55] = 1;
    // Pixel 0: no label; pixel 1: label 0 at full weight; pixel 2: label 0 at weight 127 + 1.
    const std::vector<uint8_t> map = {0, 255, 255, 0, 127, 0};
    std::vector<uint8_t> image(9, 0);
    EXPECT_EQ(lv_blend(1, 2, s, evs, map.data(), photos.data(), lvtest::dims(w, h, 3, 8, 8),
                       image.data()),
              1);
    const int64_t wp = int64_t(65535 * 0.5f);
    const int64_t base = (wp * 100) >> 16, region = (wp * 250) >> 16;
    EXPECT_EQ(image[0], base);
    EXPECT_EQ(image[3], region);
    // Pixel 0 takes the first record's EV -2 photo (100). Pixel 1 takes the second record's EV 2
    // photo (250). Pixel 2 weighs each half, 128 / 256.
    EXPECT_EQ(image[6], (base * 128 + region * 128) >> 8);
    // Without slot 55 the map is not used.
    s[0][55] = std::numeric_limits<float>::quiet_NaN();
    std::vector<uint8_t> plain(9, 0);
    lv_blend(1, 2, s, evs, map.data(), photos.data(), lvtest::dims(w, h, 3, 8, 8), plain.data());
    EXPECT_EQ(plain, std::vector<uint8_t>(9, uint8_t(base)));
}

TEST(SourceBlend, ThreadsAndFailures) {
    const int w = 9, h = 40;
    const auto photos = noise<uint16_t>(size_t(w) * h * 3 * 3, 65535, 1);
    const auto image = noise<uint8_t>(size_t(w) * h * 3, 255, 2);
    const float evs[] = {-1, 0, 1};
    const MethodSettings s = blend_settings(37, 0.8f);
    auto one = image, eight = image;
    // One thread returns h, a single band of all rows.
    EXPECT_EQ(
        lv_blend(1, 3, &s, evs, nullptr, photos.data(), lvtest::dims(w, h, 3, 16, 8), one.data()),
        h);
    // Eight bands over 40 rows return the last band's row count: 40 - 7 x 5 = 5.
    EXPECT_EQ(
        lv_blend(8, 3, &s, evs, nullptr, photos.data(), lvtest::dims(w, h, 3, 16, 8), eight.data()),
        h - 7 * (h / 8));
    // Eight threads must give byte-identical output to one thread.
    EXPECT_EQ(one, eight);
    EXPECT_NE(one, image);

    auto untouched = image;
    {
        // A failed work allocation returns -4 before any pixel of the image is written.
        ScopedWorkAllocFailure fail(1);
        EXPECT_EQ(lv_blend(8, 3, &s, evs, nullptr, photos.data(), lvtest::dims(w, h, 3, 16, 8),
                           untouched.data()),
                  -4);
    }
    EXPECT_EQ(untouched, image);
    {
        ScopedThreadStartFailure fail(2);
        EXPECT_EQ(lv_blend(4, 3, &s, evs, nullptr, photos.data(), lvtest::dims(w, h, 3, 16, 8),
                           untouched.data()),
                  -2);
    }
    // A 12-bit photo depth returns -2 as well, without any hook.
    EXPECT_EQ(lv_blend(1, 3, &s, evs, nullptr, photos.data(), lvtest::dims(w, h, 3, 12, 8),
                       untouched.data()),
              -2);
}
