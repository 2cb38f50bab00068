/*
 * Tests the exposure-weight pass fusion1 and its helpers photo_factors, exposure_curve and
 * stats_order_photos. Photos are interleaved three-sample images, stacked one after another in a
 * single buffer. fusion1 fills one 16-bit weight plane per photo, each plane w*h entries, and
 * reports the darkest photo through a pointer. The tests check how weights are split between tied
 * and mid-grey photos, how a mask bit hands a pixel to the reference photo, that each pixel's
 * weights add to about 65536, and that thread counts, thread start failures and 16-bit input give
 * the same or near weights.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "imaging/core/test_hooks.h"
#include "imaging/fusion/fusion_internal.h"

using namespace lv_fusion_internal;

namespace {

// count photos of w x h, each pixel grey at the photo's value.
std::vector<uint8_t> grey_photos(int w, int h, const std::vector<uint8_t>& values) {
    // Each photo adds w*h*3 bytes of its value, so photo k starts at byte k*w*h*3.
    std::vector<uint8_t> p;
    for (uint8_t v : values)
        p.insert(p.end(), size_t(w) * size_t(h) * 3, v);
    return p;
}

// Runs fusion1 with 3 samples, 8 bits in and 16 bits out, and checks the rows the last band
// handled. With one thread that is all h rows. Otherwise it is h minus (h / threads) * (threads -
// 1): for 667 rows on 2 threads, 667 - 333 = 334.
std::vector<uint16_t> weights_of(const std::vector<uint8_t>& photos, int count, int w, int h,
                                 const MethodSettings& s, const int32_t* list = nullptr,
                                 const uint8_t* mask = nullptr, int threads = 1,
                                 int32_t* darkest = nullptr) {
    std::vector<uint16_t> weights(size_t(count) * size_t(w) * size_t(h));
    // Starts at -1, so a call that never writes the darkest index leaves -1 visible.
    int32_t dark = -1;
    EXPECT_EQ(fusion1(threads, &s, count, w, h, 3, 8, 16, 0, photos.data(), list, mask, &dark,
                      weights.data()),
              h - (threads < 2 ? 0 : (h / threads) * (threads - 1)));
    if (darkest) *darkest = dark;
    return weights;
}

}  // namespace

TEST(ExposureWeights, BlackEverywhereSharesEqually) {
    MethodSettings s{};
    s[2] = 1;  // the saturation-shaped curves are 0 at black
    const auto w = weights_of(grey_photos(4, 4, {0, 0, 0}), 3, 4, 4, s);
    // Three tied black photos split the weight as 65535 / 3 = 21845 each.
    for (uint16_t v : w)
        EXPECT_EQ(v, 21845);
}

TEST(ExposureWeights, MidGreyPhotoTakesTheWholeWeight) {
    struct Case {
        const char* name;
        std::vector<uint8_t> values;
        int grey;
        float s2;
    };
    // Each case names the photo at 128, which must take all 65535 at its pixel; the others get 0.
    // The last case repeats this with s[2] = 1.
    const Case cases[] = {{"grey first", {128, 0, 255}, 0, 0},
                          {"grey middle", {0, 128, 255}, 1, 0},
                          {"grey last", {255, 0, 128}, 2, 0},
                          {"shaped curves", {0, 128, 0}, 1, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MethodSettings s{};
        s[2] = c.s2;
        const auto w = weights_of(grey_photos(2, 2, c.values), 3, 2, 2, s);
        for (int l = 0; l < 3; ++l)
            EXPECT_EQ(w[size_t(l) * 4], l == c.grey ? 65535 : 0);
    }
}

TEST(ExposureWeights, GhostBitGivesTheReferencePhotoEverything) {
    // 1001 x 667 on two threads: band 1 starts at row 333, pixel 333 333, whose bit lies
    // mid-byte; the reference photo must take it whatever the exposures.
    const int w = 1001, h = 667;
    const auto photos = grey_photos(w, h, {128, 20, 240});
    // One bit per pixel, highest bit first. Pixel 333333 lands in byte 41666 at 0x80 >> 5 = 0x04.
    std::vector<uint8_t> mask(size_t(w) * h / 8 + 1, 0);
    for (size_t k : {size_t(0), size_t(333333), size_t(w) * h - 1})
        mask[k >> 3] |= uint8_t(0x80u >> (k & 7));
    // Entry 0 names photo 1 (value 20) as the reference, even though photo 0 is the mid-grey one.
    const int32_t list[3] = {1, -1, -1};
    MethodSettings s{};
    for (int threads : {1, 2}) {
        SCOPED_TRACE(threads);
        const auto wt = weights_of(photos, 3, w, h, s, list, mask.data(), threads);
        const size_t plane = size_t(w) * h;
        for (size_t k : {size_t(0), size_t(333333), plane - 1}) {
            EXPECT_EQ(wt[k], 0);
            EXPECT_EQ(wt[plane + k], 65535);
            EXPECT_EQ(wt[2 * plane + k], 0);
        }
        EXPECT_EQ(wt[333332], 65535);  // mid-grey photo 0 outside the moving area
    }
}

TEST(ExposureWeights, IgnoresListsWithoutMaskOrOutOfRange) {
    const auto photos = grey_photos(8, 2, {128, 20, 240});
    const std::vector<uint8_t> mask(3, 0xFF);
    MethodSettings s{};
    const auto plain = weights_of(photos, 3, 8, 2, s);
    // A list whose first entry is -1 or past the photo count, or any list without a mask, must
    // leave the weights as if no list were given.
    const int32_t noRef[3] = {-1, 2, 2};
    const int32_t outOfRange[3] = {7, -5, 3};
    const int32_t withRef[3] = {2, -1, -1};
    EXPECT_EQ(weights_of(photos, 3, 8, 2, s, withRef, nullptr), plain);
    EXPECT_EQ(weights_of(photos, 3, 8, 2, s, noRef, mask.data()), plain);
    EXPECT_EQ(weights_of(photos, 3, 8, 2, s, outOfRange, mask.data()), plain);
    // Index 2 * 16 is pixel 0 of photo 2's plane (8 x 2 = 16 pixels); under a full mask, that
    // photo takes the whole weight.
    EXPECT_EQ(weights_of(photos, 3, 8, 2, s, withRef, mask.data())[2 * 16], 65535);
}

TEST(ExposureWeights, RandomPixelsSumTo65536WithinThePhotoCount) {
    std::mt19937 rng(7);
    for (int count : {2, 3, 5}) {
        for (float s0 : {0.0f, -10.0f, 8.0f}) {
            SCOPED_TRACE(testing::Message() << count << " photos, s0 " << s0);
            std::vector<uint8_t> photos(size_t(count) * 32 * 32 * 3);
            for (auto& v : photos)
                v = uint8_t(rng());
            MethodSettings s{};
            s[0] = s0;
            s[1] = 3;
            const auto w = weights_of(photos, count, 32, 32, s);
            for (size_t k = 0; k < 32 * 32; ++k) {
                int sum = 0;
                for (int l = 0; l < count; ++l)
                    sum += w[size_t(l) * 1024 + k];
                // The tolerance is one code per photo, so the sum may drift from 65536 by up to
                // the photo count.
                EXPECT_NEAR(sum, 65536, count);
            }
        }
    }
}

TEST(ExposureWeights, PhotoFactorsFollowTheBrightnessOrder) {
    struct Case {
        const char* name;
        float s1;
        std::vector<int32_t> order;
        std::vector<float> factors;
    };
    // Each factor is expected at the photo's index, following the given order. 2.8284271 is 2^1.5.
    // An |s1| below 1 is expected to give all zeros, and -60 is expected to stop the smallest
    // factor at 0.1.
    const Case cases[] = {{"3, two photos", 3, {1, 0}, {1.0f, 2.8284271f}},
                          {"-4, three photos", -4, {2, 0, 1}, {1.0f, 4.0f, 0.25f}},
                          {"0.9: none", 0.9f, {0, 1, 2}, {0, 0, 0}},
                          {"-0.9: none", -0.9f, {0, 1, 2}, {0, 0, 0}},
                          {"-60: at least 0.1", -60, {0, 1}, {0.1f, 1.0f}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<float> f(c.order.size());
        photo_factors(int(c.order.size()), c.s1, c.order.data(), f.data());
        for (size_t i = 0; i < f.size(); ++i)
            EXPECT_NEAR(f[i], c.factors[i], 1e-6);
    }
}

TEST(ExposureWeights, ShapedCurveAtLowSaturation) {
    std::vector<float> c(256);
    // Arguments are 8 bits, shaped curve 1 and saturation 0.01. The shaped curve is 0 at black, 1
    // at mid-grey, and exactly 0 from 211 up.
    exposure_curve(8, 1.0f, 0.01f, c.data());
    EXPECT_EQ(c[0], 0.0f);
    EXPECT_FLOAT_EQ(c[128], 1.0f);
    EXPECT_FLOAT_EQ(c[64], 0.75f);                                // L = 2: 1 - 0.5^2
    EXPECT_NEAR(c[192], 1 - 0.25 / (0.640625 * 0.640625), 1e-6);  // u = 2, J = 1 / 0.640625^2
    EXPECT_LT(c[210], 1e-6f);                                     // 0.8203125 N
    for (int v = 211; v < 256; ++v)
        EXPECT_EQ(c[size_t(v)], 0.0f) << v;
    std::vector<float> g(256);
    // With the first argument 0, the curve at black is expected to be exp(-3.125) even at
    // saturation 0.5.
    exposure_curve(8, 0.0f, 0.5f, g.data());  // the Gaussian whatever the saturation
    EXPECT_FLOAT_EQ(g[128], 1.0f);
    EXPECT_NEAR(g[0], std::exp(-3.125), 1e-6);
}

TEST(ExposureWeights, BrightnessOrderRules) {
    // Six 10 x 10 photos; luma equals the grey value.
    const int w = 10, h = 10, n = w * h;
    std::vector<std::vector<uint8_t>> lumas = {
        std::vector<uint8_t>(n, 100),  // 0: median 100
        std::vector<uint8_t>(n, 2),    // 1: dark: 95 % bin 2
        std::vector<uint8_t>(n, 253),  // 2: very bright: 17 % bin 253
        std::vector<uint8_t>(n, 100),  // 3: ties with 0, after it
        std::vector<uint8_t>(n, 0),    // 4: 60 % at 0, 40 % at 4: 95 % bin 4
        std::vector<uint8_t>(n, 255),  // 5: 20 % at 100, 80 % at 255: 17 % bin 100
    };
    // Pixels 60..99 become 4, so photo 4 holds 60 zeros and 40 fours.
    for (int k = 60; k < n; ++k)
        lumas[4][size_t(k)] = 4;
    for (int k = 0; k < 20; ++k)
        lumas[5][size_t(k)] = 100;
    std::vector<uint8_t> photos;
    for (const auto& l : lumas)
        for (uint8_t v : l)
            photos.insert(photos.end(), 3, v);
    int64_t sat[6];
    int32_t stat[6], order[6];
    // Photos expected to be very bright get 65536 + their bin, so they sort first. Mid photos get
    // median * 256, e.g. 100 * 256 = 25600, and dark photos get the bin alone. The order falls by
    // stat and keeps index order on ties (0 before 3).
    stats_order_photos(1, 6, w, h, 3, 8, photos.data(), sat, stat, order);
    EXPECT_EQ(stat[0], 25600);
    EXPECT_EQ(stat[1], 2);
    EXPECT_EQ(stat[2], 65536 + 253);
    EXPECT_EQ(stat[4], 4);
    EXPECT_EQ(stat[5], 65536 + 100);
    EXPECT_EQ(std::vector<int32_t>(order, order + 6), (std::vector<int32_t>{2, 5, 0, 3, 4, 1}));
    EXPECT_EQ(sat[2], 100);
    EXPECT_EQ(sat[5], 80);
    EXPECT_EQ(sat[0], 0);
    MethodSettings s{};
    int32_t darkest = -1;
    weights_of(photos, 6, w, h, s, nullptr, nullptr, 1, &darkest);
    // Photo 1 has the lowest stat, 2, and ends the order, so it is reported as darkest.
    EXPECT_EQ(darkest, 1);
}

TEST(ExposureWeights, ThreadCountAndThreadFailureGiveTheSameBytes) {
    const int w = 1001, h = 667;
    std::mt19937 rng(3);
    std::vector<uint8_t> photos(size_t(3) * w * h * 3);
    for (size_t i = 0; i < photos.size(); ++i)
        photos[i] = uint8_t((i / 3 % size_t(w)) / 4 + (i / (size_t(w) * h * 3)) * 60 + rng() % 8);
    std::vector<uint8_t> mask(size_t(w) * h / 8 + 1);
    for (auto& m : mask)
        m = (rng() % 16 == 0) ? uint8_t(rng()) : 0;
    const int32_t list[3] = {0, -1, -1};
    MethodSettings s{};
    s[1] = -2;
    s[2] = 3;
    const auto one = weights_of(photos, 3, w, h, s, list, mask.data(), 1);
    for (int threads : {2, 8})
        EXPECT_EQ(weights_of(photos, 3, w, h, s, list, mask.data(), threads), one) << threads;
    for (int k : {1, 2, 5}) {
        ScopedThreadStartFailure fail(k);
        std::vector<uint16_t> wt(one.size());
        int32_t dark;
        // Under each start-failure setting, only a positive row count is required, not the band
        // size, but the bytes must match the single-thread run.
        EXPECT_GT(fusion1(8, &s, 3, w, h, 3, 8, 16, 0, photos.data(), list, mask.data(), &dark,
                          wt.data()),
                  0);
        EXPECT_EQ(wt, one) << k;
    }
}

TEST(ExposureWeights, SixteenBitPhotosWeighLikeTheirHighBytes) {
    // Grey photos at v x 257: the Gaussian curve of 16-bit samples matches that of the bytes
    // closely, so the weights agree within a few codes.
    const std::vector<uint8_t> values = {30, 128, 220};
    const auto p8 = grey_photos(4, 4, values);
    std::vector<uint16_t> p16(p8.size());
    for (size_t i = 0; i < p8.size(); ++i)
        p16[i] = uint16_t(p8[i] * 257);
    MethodSettings s{};
    const auto w8 = weights_of(p8, 3, 4, 4, s);
    std::vector<uint16_t> w16(w8.size());
    int32_t dark;
    // 16 bits in: one thread returns all 4 rows.
    EXPECT_EQ(
        fusion1(1, &s, 3, 4, 4, 3, 16, 16, 0, p16.data(), nullptr, nullptr, &dark, w16.data()), 4);
    for (size_t i = 0; i < w8.size(); ++i)
        EXPECT_NEAR(w16[i], w8[i], 64) << i;
    // Photo 0, at grey 30, is the darkest.
    EXPECT_EQ(dark, 0);
}
