/*
 * Tests lv_combi_intensive, the intensive fusion method, on photos built in memory. Identical
 * photos must come back unchanged at every input and output depth and channel order. Uniform
 * photos must fuse to an exposure-weighted mean. The cache must be reused only for 8-bit output.
 * Extreme settings must still give a finished image, and bad arguments or refused allocations must
 * return -2 or -4. The helpers stack photos into the byte buffer the method takes and read samples
 * back at either depth, and each test copies defaults() and changes single slots: 0 strength, 1
 * saturation, 2 radius, 19 reuse.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "imaging/core/colour.h"
#include "imaging/core/test_hooks.h"
#include "imaging/fusion/fusion.h"
#include "tests/support/records.h"

namespace {

MethodSettings defaults() {
    return lvtest::method_defaults(kMethodFusionIntensive);  // radius 70, strength 0
}

/// count photos of w x h x 3 samples, a brightness ramp with texture, each a stop apart; 16-bit
/// photos as the byte buffer the method takes.
std::vector<uint8_t> bracket(int w, int h, int count, int bits) {
    // Samples in one photo: each pixel has three.
    const size_t n = size_t(w) * h * 3;
    std::vector<uint16_t> v(n * size_t(count));
    for (int k = 0; k < count; ++k)
        for (size_t i = 0; i < n; ++i) {
            // A horizontal ramp from 0 to just under 1 across each row, plus a 0 to 0.3 texture
            // from i % 7, scaled by 0.6, so values run from 0 to about 0.78.
            const double scene =
                (double(i % (size_t(w) * 3)) / (w * 3) + 0.05 * double(i % 7)) * 0.6;
            // Photo k is scaled by 2^(k-1): photo 0 is halved, photo 1 unchanged, photo 2 doubled
            // and clipped at 1.
            const double exposed = std::min(1.0, scene * std::pow(2.0, k - 1));
            v[size_t(k) * n + i] = uint16_t(exposed * (bits == 8 ? 255 : 65535));
        }
    // 16-bit words are copied in native byte order, two bytes per sample.
    std::vector<uint8_t> b(v.size() * size_t(bits / 8));
    for (size_t i = 0; i < v.size(); ++i)
        if (bits == 8)
            b[i] = uint8_t(v[i]);
        else
            std::memcpy(&b[2 * i], &v[i], 2);
    return b;
}

/// The same photo `count` times.
std::vector<uint8_t> repeated(const std::vector<uint8_t>& photo, int count) {
    std::vector<uint8_t> all;
    for (int k = 0; k < count; ++k)
        all.insert(all.end(), photo.begin(), photo.end());
    return all;
}

// Reads sample i at the given depth, fetching a 16-bit word through memcpy so an odd address in
// the byte buffer is fine.
unsigned sample(const std::vector<uint8_t>& img, int bits, size_t i) {
    if (bits == 8) return img[i];
    uint16_t v;
    std::memcpy(&v, &img[2 * i], 2);
    return v;
}

TEST(CombiningMethods, IntensiveEqualPhotosFuseToThePhoto) {
    const int w = 21, h = 13;
    struct Case {
        int bpsIn, bpsOut, bgr, count;
    } cases[] = {{8, 8, 0, 3},  {8, 16, 0, 2}, {16, 16, 0, 3},
                 {16, 8, 0, 1}, {8, 8, 1, 5},  {16, 16, 1, 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.bpsIn << " to " << c.bpsOut << " bgr " << c.bgr);
        const std::vector<uint8_t> one = bracket(w, h, 1, c.bpsIn);
        const std::vector<uint8_t> photos = repeated(one, c.count);
        // Sized for 16-bit output in every case, so each case fits.
        std::vector<uint8_t> out(size_t(w) * h * 3 * 2, 0);
        const MethodSettings s = defaults();
        // A return of h means every row was finished.
        ASSERT_EQ(
            lv_combi_intensive(2, &s, nullptr, c.count, nullptr, photos.data(),
                               lvtest::dims(w, h, 3, c.bpsIn, c.bpsOut, 0, c.bgr), out.data()),
            h);
        for (size_t p = 0; p < size_t(w) * h; ++p)
            for (size_t ch = 0; ch < 3; ++ch) {
                unsigned want = sample(one, c.bpsIn, p * 3 + ch);
                // A change of depth is a shift of 8 bits: 200 becomes 51200 at 16 bits, and 51200
                // becomes 200 at 8 bits.
                if (c.bpsIn == 8 && c.bpsOut == 16) want <<= 8;
                if (c.bpsIn == 16 && c.bpsOut == 8) want >>= 8;
                // With the bgr flag the first and last samples of each output pixel trade places.
                const size_t at = p * 3 + (c.bgr ? 2 - ch : ch);
                ASSERT_EQ(sample(out, c.bpsOut, at), want) << p << " " << ch;
            }
    }
}

TEST(CombiningMethods, IntensiveWeighsTheWellExposedPhoto) {
    // Uniform photos 20, 128 and 240: each map is its value smoothed to value + 1, so photo k
    // weighs exp(-((v_k + 1) / 255 - 0.5)^2 x 10).
    const int w = 8, h = 6, n = w * h * 3;
    const int values[3] = {20, 128, 240};
    std::vector<uint8_t> photos;
    for (int v : values)
        photos.insert(photos.end(), size_t(n), uint8_t(v));
    double sum = 0, weights = 0;
    for (int v : values) {
        // Worked numbers: 128 gives q ≈ 0.006 and a weight ≈ 1.0, 20 gives ≈ 0.175 and 240 gives ≈
        // 0.138, so the mean is about 164.6 / 1.313 ≈ 125.4.
        const double q = (v + 1) / 255.0 - 0.5, wt = std::exp(-q * q * 10.0);
        sum += v * wt, weights += wt;
    }
    const double mean = sum / weights;
    std::vector<uint8_t> out(n, 0);
    const MethodSettings s = defaults();
    ASSERT_EQ(lv_combi_intensive(1, &s, nullptr, 3, nullptr, photos.data(),
                                 lvtest::dims(w, h, 3, 8, 8), out.data()),
              h);
    EXPECT_NEAR(out[0], mean, 1.0);
    // Uniform photos must give a uniform output.
    EXPECT_EQ(out, std::vector<uint8_t>(n, out[0]));
    // A steep curve (strength 100) leaves only the mid-tone photo.
    MethodSettings steep = defaults();
    steep[0] = 100.0f;
    ASSERT_EQ(lv_combi_intensive(1, &steep, nullptr, 3, nullptr, photos.data(),
                                 lvtest::dims(w, h, 3, 8, 8), out.data()),
              h);
    EXPECT_NEAR(out[0], 128, 1);
    EXPECT_EQ(out, std::vector<uint8_t>(n, out[0]));
}

TEST(CombiningMethods, IntensiveReusesItsCacheOnlyWithEightBitOutput) {
    const int w = 24, h = 16, count = 3;
    const std::vector<uint8_t> photos = bracket(w, h, count, 8);
    const std::vector<uint8_t> black(photos.size(), 0);
    const size_t outBytes = size_t(w) * h * 3;
    // count x w x h bytes holds the 8-bit result for three photos; the 0x33 fill shows whether the
    // call wrote it.
    std::vector<uint8_t> cache(size_t(count) * w * h, 0x33);
    MethodSettings s = defaults();

    // A first call keeps its 8-bit result in the cache.
    std::vector<uint8_t> first(outBytes, 0);
    ASSERT_EQ(lv_combi_intensive(2, &s, nullptr, count, cache.data(), photos.data(),
                                 lvtest::dims(w, h, 3, 8, 8), first.data()),
              h);
    EXPECT_TRUE(std::equal(first.begin(), first.end(), cache.begin()));
    const std::vector<uint8_t> kept = cache;

    // Reuse: height - 1, the cached result (then the colour settings), the cache left alone,
    // the photos not read.
    s[19] = 1.0f;
    s[1] = 40.0f;  // the method's saturation
    std::vector<uint8_t> reused(outBytes, 0);
    // Black photos: had they been read, the result would differ from the cached one; h - 1 signals
    // reuse.
    EXPECT_EQ(lv_combi_intensive(2, &s, nullptr, count, cache.data(), black.data(),
                                 lvtest::dims(w, h, 3, 8, 8), reused.data()),
              h - 1);
    EXPECT_EQ(cache, kept);
    std::vector<uint8_t> adjusted = first;
    // The cached image after the colour settings is what reuse must return.
    ASSERT_GE(lv_adjust_colors(2, 0, kMethodFusionIntensive, &s, nullptr, adjusted.data(),
                               lvtest::dims(w, h, 3, 8, 8)),
              0);
    // Shows that saturation 40 changes the image, so the next check is not trivially true.
    EXPECT_NE(adjusted, first);
    EXPECT_EQ(reused, adjusted);

    // Without a cache the method computes (nothing cached to copy from).
    std::vector<uint8_t> fresh(outBytes, 0);
    // Reuse is still asked for, but with no cache the photos are fused.
    EXPECT_EQ(lv_combi_intensive(2, &s, nullptr, count, nullptr, photos.data(),
                                 lvtest::dims(w, h, 3, 8, 8), fresh.data()),
              h);
    EXPECT_EQ(fresh, adjusted);

    // 16-bit output computes too and never leaves its result in the cache: the cache holds the
    // brightness maps (photo 0's: its smoothed brightness).
    s[1] = 0.0f;
    std::vector<uint16_t> out16(outBytes, 0);
    EXPECT_EQ(lv_combi_intensive(2, &s, nullptr, count, cache.data(), photos.data(),
                                 lvtest::dims(w, h, 3, 8, 16), out16.data()),
              h);
    for (size_t i = 0; i < outBytes; ++i)
        ASSERT_EQ(out16[i] >> 8, first[i]) << i;
    std::vector<uint8_t> bright(size_t(w) * h), smoothed(size_t(w) * h);
    for (size_t p = 0; p < bright.size(); ++p)
        bright[p] =
            uint8_t((54 * photos[3 * p] + 183 * photos[3 * p + 1] + 19 * photos[3 * p + 2]) >> 8);
    std::vector<float> rangeWeights(151);
    // Range weights exp(-3 (i/150)^2) for i from 0 to 150: 1 at 0, falling to exp(-3) ≈ 0.05 at
    // 150.
    for (int i = 0; i <= 150; ++i)
        rangeWeights[size_t(i)] = float(std::exp(-3.0 * (i / 150.0) * (i / 150.0)));
    // Radius 70 is the default radius; the cache's first w x h bytes must equal photo 0's smoothed
    // brightness.
    ASSERT_GT(lv_smoothing(1, 70, 150, w, h, rangeWeights.data(), bright.data(), smoothed.data()),
              0);
    EXPECT_TRUE(std::equal(smoothed.begin(), smoothed.end(), cache.begin()));
}

TEST(CombiningMethods, IntensiveAnySettingGivesAFinishedImage) {
    const int w = 30, h = 20, count = 3;
    const std::vector<uint8_t> photos = bracket(w, h, count, 8);
    const float nan = std::numeric_limits<float>::quiet_NaN(),
                inf = std::numeric_limits<float>::infinity();
    MethodSettings base = defaults();
    std::vector<uint8_t> plain(size_t(w) * h * 3);
    // The reference result with default settings, used by the NaN strength case.
    ASSERT_EQ(lv_combi_intensive(1, &base, nullptr, count, nullptr, photos.data(),
                                 lvtest::dims(w, h, 3, 8, 8), plain.data()),
              h);
    struct Case {
        float strength, radius, reuse;
    } cases[] = {{nan, 70, 0},   {inf, 70, 0}, {-inf, 70, 0}, {1e30f, 70, 0}, {-1e30f, 70, 0},
                 {-400, 70, 0},  {0, nan, 0},  {0, inf, 0},   {0, -inf, 0},   {0, 1e30f, 0},
                 {0, -1e30f, 0}, {0, 70, nan}, {0, 70, inf}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.strength << " " << c.radius << " " << c.reuse);
        MethodSettings s = defaults();
        s[0] = c.strength, s[2] = c.radius, s[19] = c.reuse;
        std::vector<uint8_t> out(size_t(w) * h * 3, 0);
        // A zeroed cache each time, so every case must return h: a non-finite reuse value is not
        // taken as reuse.
        std::vector<uint8_t> cache(size_t(count) * w * h, 0);
        // Eight threads.
        EXPECT_EQ(lv_combi_intensive(8, &s, nullptr, count, cache.data(), photos.data(),
                                     lvtest::dims(w, h, 3, 8, 8), out.data()),
                  h);
        if (std::isnan(c.strength)) {
            EXPECT_EQ(out, plain) << "a NaN strength counts as 0";
        }
        if (c.strength == -inf || c.strength == -1e30f) {
            // every weight at its ceiling: the plain mean, within a step
            for (size_t i = 0; i < out.size(); ++i) {
                const int mean =
                    (photos[i] + photos[out.size() + i] + photos[2 * out.size() + i]) / 3;
                // Integer mean of the three photos at the same sample, allowed to differ by 1.
                ASSERT_LE(std::abs(out[i] - mean), 1) << i;
            }
        }
    }
}

TEST(CombiningMethods, IntensiveBadArgumentsAndNoMemory) {
    const int w = 12, h = 9, count = 3;
    const std::vector<uint8_t> photos = bracket(w, h, count, 16);
    const MethodSettings s = defaults();
    // The fill of 9 shows any write by a refused call.
    std::vector<uint8_t> out(size_t(w) * h * 3 * 2, 9);
    const std::vector<uint8_t> before = out;
    struct Bad {
        int count, w, h, spp, bpsIn, rowOut;
    } bad[] = {{0, w, h, 3, 16, 0},      {-2, w, h, 3, 16, 0},           {count, 0, h, 3, 16, 0},
               {count, w, -1, 3, 16, 0}, {count, w, h, 0, 16, 0},        {count, w, h, 3, 12, 0},
               {count, w, h, 3, 32, 0},  {count, w, h, 3, 16, w * 3 - 1}};
    for (const Bad& b : bad)
        EXPECT_EQ(
            lv_combi_intensive(1, &s, nullptr, b.count, nullptr, photos.data(),
                               lvtest::dims(b.w, b.h, b.spp, b.bpsIn, 16, b.rowOut), out.data()),
            -2)
            << b.count << " " << b.w << " " << b.h << " " << b.spp << " " << b.bpsIn << " "
            << b.rowOut;
    const DimParams d = lvtest::dims(w, h, 3, 16, 16);
    EXPECT_EQ(lv_combi_intensive(1, nullptr, nullptr, count, nullptr, photos.data(), d, out.data()),
              -2);
    EXPECT_EQ(lv_combi_intensive(1, &s, nullptr, count, nullptr, nullptr, d, out.data()), -2);
    EXPECT_EQ(lv_combi_intensive(1, &s, nullptr, count, nullptr, photos.data(), d, nullptr), -2);
    // No refused call may have touched out.
    EXPECT_EQ(out, before);

    // Every allocation refused in turn (the maps, the smoothing's tiles, the colour adjustment's
    // tables): -4 with everything released, until the call needs no more.
    MethodSettings coloured = s;
    // A saturation makes the colour adjustment run, so its tables are allocated too.
    coloured[1] = 30.0f;
    std::vector<uint8_t> want(out.size(), 0);
    ASSERT_EQ(
        lv_combi_intensive(4, &coloured, nullptr, count, nullptr, photos.data(), d, want.data()),
        h);
    int k = 1;
    // ScopedWorkAllocFailure(k) refuses the k-th work allocation; k grows until the call needs no
    // more than k - 1, and that run must match want.
    for (;; ++k) {
        ScopedWorkAllocFailure fail(k);
        const int r =
            lv_combi_intensive(4, &coloured, nullptr, count, nullptr, photos.data(), d, out.data());
        if (r == kErrNoMemory) continue;
        EXPECT_EQ(r, h);
        EXPECT_EQ(out, want);
        break;
    }
    // At least two allocations fail before one call succeeds.
    EXPECT_GE(k, 3) << "the maps and the smoothing's buffers are work memory";
}

}  // namespace
