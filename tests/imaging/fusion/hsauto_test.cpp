#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "imaging/core/test_hooks.h"
#include "imaging/fusion/fusion.h"

namespace {

/// Photos of 16-bit samples as the byte buffer the method takes.
std::vector<uint8_t> bytes16(const std::vector<uint16_t>& v) {
    std::vector<uint8_t> b(v.size() * 2);
    std::memcpy(b.data(), v.data(), b.size());
    return b;
}

/// The soft light of the automatic method, in closed form.
unsigned soft8(unsigned s, unsigned u) {
    const unsigned a = (255 - s) * ((u * s) >> 8);
    const unsigned b = s * (255 - (((255 - s) * (255 - u)) >> 8));
    return a + b > 65535 ? 255 : (a + b) >> 8;
}

unsigned soft16(uint64_t s, uint64_t u) {
    const uint64_t a = (65535 - s) * ((u * s) >> 16);
    const uint64_t b = s * (255 - (((255 - u) * (65535 - s)) >> 16));
    return a + b > 16777215 ? 65535 : unsigned((a + b) >> 8);
}

/// Textured 8-bit photos of three samples.
std::vector<uint8_t> textured(int w, int h, int count) {
    std::vector<uint8_t> p(size_t(count) * w * h * 3);
    for (size_t i = 0; i < p.size(); ++i)
        p[i] = uint8_t((i * 7919 + i / 5 * 31) % 256);
    return p;
}

/// What the method should leave for 8-bit photos of three samples into 8 bits, written the
/// long way: the means, the inverted map, its two window passes (only indexes 1.. are counted;
/// an empty window keeps the value) and the soft light.
struct Expected {
    std::vector<uint8_t> out, map, across;
};

Expected reference(const std::vector<uint8_t>& photos, int count, int w, int h) {
    const size_t n = size_t(w) * h;
    Expected e;
    e.out.resize(n * 3);
    e.map.resize(n);
    e.across.resize(n);
    for (size_t i = 0; i < n * 3; ++i) {
        unsigned sum = 0;
        for (int k = 0; k < count; ++k)
            sum += photos[k * n * 3 + i];
        e.out[i] = uint8_t(sum / count);
    }
    for (size_t p = 0; p < n; ++p)
        e.map[p] = uint8_t(
            255 - ((19 * e.out[3 * p] + 183 * e.out[3 * p + 1] + 54 * e.out[3 * p + 2]) >> 8));
    const int r = 4 * count + 2;
    auto mean = [](int lo, int hi, int size, uint8_t keep, auto at) {
        unsigned sum = 0, cnt = 0;
        for (int i = lo; i <= hi; ++i)
            if (i >= 1 && i < size) sum += at(i), ++cnt;
        return cnt ? uint8_t(sum / cnt) : keep;
    };
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            e.across[y * w + x] = mean(x - r, x + r - 1, w, e.map[y * w + x],
                                       [&](int i) { return e.map[y * w + i]; });
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            e.map[y * w + x] = mean(y - r, y + r, h, e.across[y * w + x],
                                    [&](int i) { return e.across[i * w + x]; });
    for (size_t i = 0; i < n * 3; ++i)
        e.out[i] = uint8_t(soft8(e.out[i], e.map[i / 3]));
    return e;
}

TEST(CombiningMethods, AutoOneSamplePerPixelEndsAfterMeanAndMap) {
    // Two 3x2 photos of one sample: the mean at the output depth and 255 - the mean's
    // brightness in the cache, no blur and no soft light.
    const int w = 3, h = 2;
    struct Case {
        int bitsIn, bitsOut;
        uint16_t a, b, mean, map;
    } cases[] = {
        {8, 8, 10, 13, 11, 244},
        {8, 16, 10, 13, 23 * 256 / 2, 255 - ((256 * 2944) >> 16)},  // the fraction is kept
        {16, 16, 1000, 3001, 2000, 255 - ((256 * 2000) >> 16)},
        {16, 8, 51200, 51455, 200, 55},  // 16-bit photos into 8 bits: the high byte of the mean
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.bitsIn << " to " << c.bitsOut);
        std::vector<uint16_t> samples(size_t(w) * h, c.a);
        samples.resize(2 * w * h, c.b);
        std::vector<uint8_t> photos = bytes16(samples);
        if (c.bitsIn == 8) photos.assign(samples.begin(), samples.end());
        std::vector<uint8_t> cache(2 * w * h, 0xEE);
        std::vector<uint8_t> out(w * h * 2 + 4, 0xAA);
        ASSERT_EQ(
            hsauto(2, w, h, w, 0, c.bitsIn, c.bitsOut, 1, cache.data(), photos.data(), out.data()),
            h);
        for (int p = 0; p < w * h; ++p) {
            uint16_t v = out[p];
            if (c.bitsOut == 16) std::memcpy(&v, &out[2 * p], 2);
            EXPECT_EQ(v, c.mean) << p;
            EXPECT_EQ(cache[p], c.map) << p;
            EXPECT_EQ(cache[w * h + p], 0xEE) << p;
        }
        for (size_t i = size_t(w) * h * c.bitsOut / 8; i < out.size(); ++i)
            EXPECT_EQ(out[i], 0xAA) << i;
    }
}

TEST(CombiningMethods, AutoSoftLightOfUniformImage) {
    // Uniform photos: the map is one value everywhere, so every sample is the closed form of
    // its mean and u = 255 - brightness.
    const int w = 7, h = 5, count = 2;
    struct Case {
        int bitsIn, bitsOut;
        uint16_t photo1[3], photo2[3];
    } cases[] = {
        {8, 8, {200, 120, 40}, {100, 61, 30}},
        {8, 8, {10, 20, 30}, {0, 0, 1}},
        {16, 16, {50000, 30000, 9000}, {20000, 10001, 3000}},
        {16, 16, {65535, 65535, 65535}, {65535, 65535, 65535}},
        {8, 16, {255, 128, 3}, {254, 127, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.bitsIn << " to " << c.bitsOut << " " << c.photo1[0]);
        std::vector<uint16_t> samples;
        for (const uint16_t* px : {c.photo1, c.photo2})
            for (int p = 0; p < w * h; ++p)
                samples.insert(samples.end(), px, px + 3);
        std::vector<uint8_t> photos = bytes16(samples);
        if (c.bitsIn == 8) photos.assign(samples.begin(), samples.end());
        unsigned mean[3];
        for (int s = 0; s < 3; ++s) {
            const unsigned sum = c.photo1[s] + c.photo2[s];
            mean[s] = c.bitsIn == c.bitsOut ? sum / count : sum * 256 / count;
        }
        const unsigned u =
            255 - ((19 * mean[0] + 183 * mean[1] + 54 * mean[2]) >> (c.bitsOut == 8 ? 8 : 16));
        std::vector<uint16_t> out(w * h * 3);
        ASSERT_EQ(hsauto(count, w, h, w * 3, 0, c.bitsIn, c.bitsOut, 3, nullptr, photos.data(),
                         out.data()),
                  h);
        for (int i = 0; i < w * h * 3; ++i) {
            const unsigned want = c.bitsOut == 8 ? soft8(mean[i % 3], u) : soft16(mean[i % 3], u);
            const unsigned got =
                c.bitsOut == 8 ? reinterpret_cast<uint8_t*>(out.data())[i] : out[i];
            ASSERT_EQ(got, want) << i;
        }
    }
}

TEST(CombiningMethods, AutoLightsFirstMiddleAndLastSamplesOnce) {
    // Two samples a pixel: the middle sample is the first, lit once. Four: samples 0, 1 and 3
    // are written, sample 2 keeps the caller's value.
    const int w = 6, h = 4;
    for (int spp : {2, 4}) {
        SCOPED_TRACE(spp);
        const uint8_t px[4] = {90, 150, 33, 200};
        std::vector<uint8_t> photo;
        for (int p = 0; p < w * h; ++p)
            photo.insert(photo.end(), px, px + spp);
        const unsigned first = px[0], mid = px[(spp - 1) / 2], last = px[spp - 1];
        const unsigned u = 255 - ((19 * first + 183 * mid + 54 * last) >> 8);
        std::vector<uint8_t> out(w * h * spp, 7);
        ASSERT_EQ(hsauto(1, w, h, w * spp, 0, 8, 8, spp, nullptr, photo.data(), out.data()), h);
        for (int p = 0; p < w * h; ++p) {
            const uint8_t* o = &out[p * spp];
            ASSERT_EQ(o[0], soft8(first, u)) << p;
            ASSERT_EQ(o[spp - 1], soft8(last, u)) << p;
            if (spp == 4) {
                ASSERT_EQ(o[1], soft8(mid, u)) << p;
                ASSERT_EQ(o[2], 7) << p;
            }
        }
    }
}

TEST(CombiningMethods, AutoMapsIntoGivenCacheMatchReference) {
    // Textured photos: the cache holds the blurred map, then the horizontal pass; the output
    // is the soft light with the blurred map. The 1-pixel images leave windows empty (a pixel
    // whose window counts nothing keeps its value, rather than a division by zero).
    struct Case {
        const char* name;
        int w, h, count;
    } cases[] = {{"23x17, 3 photos", 23, 17, 3},
                 {"40x9, 1 photo", 40, 9, 1},
                 {"1x50", 1, 50, 2},
                 {"50x1", 50, 1, 2},
                 {"1x1", 1, 1, 4}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const size_t n = size_t(c.w) * c.h;
        const std::vector<uint8_t> photos = textured(c.w, c.h, c.count);
        const Expected e = reference(photos, c.count, c.w, c.h);
        for (int swap : {0, 1}) {
            SCOPED_TRACE(swap);
            std::vector<uint8_t> cache(2 * n + 8, 0xEE), out(n * 3, 0);
            ASSERT_EQ(hsauto(c.count, c.w, c.h, c.w * 3, swap, 8, 8, 3, cache.data(), photos.data(),
                             out.data()),
                      c.h);
            EXPECT_EQ(std::vector<uint8_t>(cache.begin(), cache.begin() + n), e.map);
            EXPECT_EQ(std::vector<uint8_t>(cache.begin() + n, cache.begin() + 2 * n), e.across);
            EXPECT_TRUE(std::all_of(cache.begin() + 2 * n, cache.end(),
                                    [](uint8_t v) { return v == 0xEE; }));
            for (size_t p = 0; p < n; ++p) {
                ASSERT_EQ(out[3 * p + (swap ? 2 : 0)], e.out[3 * p]) << p;
                ASSERT_EQ(out[3 * p + 1], e.out[3 * p + 1]) << p;
                ASSERT_EQ(out[3 * p + (swap ? 0 : 2)], e.out[3 * p + 2]) << p;
            }
        }
    }
}

TEST(CombiningMethods, AutoSixteenBitPhotosIntoEightBitOutputStayEightBits) {
    // 16-bit photos v << 8 into an 8-bit output give exactly what the 8-bit photos v give, and
    // nothing is written past the 8-bit rows.
    const int w = 12, h = 9, count = 3;
    const std::vector<uint8_t> photos8 = textured(w, h, count);
    std::vector<uint16_t> wide(photos8.size());
    for (size_t i = 0; i < wide.size(); ++i)
        wide[i] = uint16_t(photos8[i] << 8);
    const std::vector<uint8_t> photos16 = bytes16(wide);
    std::vector<uint8_t> want(w * h * 3), out(w * h * 3 * 2, 0x5A), cache8(2 * w * h),
        cache16(2 * w * h);
    ASSERT_EQ(hsauto(count, w, h, w * 3, 0, 8, 8, 3, cache8.data(), photos8.data(), want.data()),
              h);
    ASSERT_EQ(hsauto(count, w, h, w * 3, 0, 16, 8, 3, cache16.data(), photos16.data(), out.data()),
              h);
    EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + w * h * 3), want);
    EXPECT_TRUE(
        std::all_of(out.begin() + w * h * 3, out.end(), [](uint8_t v) { return v == 0x5A; }));
    EXPECT_EQ(cache16, cache8);
}

TEST(CombiningMethods, AutoWithoutCacheLeavesPhotosAlone) {
    const int w = 16, h = 10, count = 4;
    const std::vector<uint8_t> given = textured(w, h, count);
    std::vector<uint8_t> photos = given, cache(2 * w * h), withCache(w * h * 3), out(w * h * 3, 0);
    ASSERT_EQ(hsauto(count, w, h, w * 3, 0, 8, 8, 3, cache.data(), photos.data(), withCache.data()),
              h);
    ASSERT_EQ(hsauto(count, w, h, w * 3, 0, 8, 8, 3, nullptr, photos.data(), out.data()), h);
    EXPECT_EQ(photos, given);
    EXPECT_EQ(out, withCache);
    // The maps' own memory cannot be had: -4 and nothing written; a cache needs none.
    std::fill(out.begin(), out.end(), uint8_t(7));
    {
        ScopedWorkAllocFailure noMemory(1);
        EXPECT_EQ(hsauto(count, w, h, w * 3, 0, 8, 8, 3, nullptr, photos.data(), out.data()), -4);
    }
    EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](uint8_t v) { return v == 7; }));
    ScopedWorkAllocFailure noMemory(1);
    EXPECT_EQ(hsauto(count, w, h, w * 3, 0, 8, 8, 3, cache.data(), photos.data(), out.data()), h);
    EXPECT_EQ(out, withCache);
}

TEST(CombiningMethods, AutoBadArgumentsWriteNothing) {
    const int w = 4, h = 3;
    std::vector<uint8_t> photos(2 * w * h * 3 * 2, 100), out(w * h * 3 * 2, 9), cache(2 * w * h, 9);
    struct Bad {
        const char* name;
        int count, w, h, rowOut, bitsIn, bitsOut, spp;
        bool photos, out;
    } bad[] = {
        {"no photos", 0, w, h, w * 3, 8, 8, 3, true, true},
        {"negative count", -1, w, h, w * 3, 8, 8, 3, true, true},
        {"width 0", 2, 0, h, w * 3, 8, 8, 3, true, true},
        {"negative height", 2, w, -3, w * 3, 8, 8, 3, true, true},
        {"spp 0", 2, w, h, w * 3, 8, 8, 0, true, true},
        {"input bits 12", 2, w, h, w * 3, 12, 8, 3, true, true},
        {"input bits 32", 2, w, h, w * 3, 32, 8, 3, true, true},
        {"short output rows", 2, w, h, w * 3 - 1, 8, 8, 3, true, true},
        {"null photos", 2, w, h, w * 3, 8, 8, 3, false, true},
        {"null output", 2, w, h, w * 3, 8, 8, 3, true, false},
    };
    for (const Bad& b : bad) {
        SCOPED_TRACE(b.name);
        EXPECT_EQ(hsauto(b.count, b.w, b.h, b.rowOut, 0, b.bitsIn, b.bitsOut, b.spp, cache.data(),
                         b.photos ? photos.data() : nullptr, b.out ? out.data() : nullptr),
                  -2);
    }
    // output bits other than 8 and 16: the height, nothing written
    EXPECT_EQ(hsauto(2, w, h, w * 3, 0, 8, 12, 3, cache.data(), photos.data(), out.data()), h);
    EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](uint8_t v) { return v == 9; }));
    EXPECT_TRUE(std::all_of(cache.begin(), cache.end(), [](uint8_t v) { return v == 9; }));
}

}  // namespace
