/*
 * Checks co_acquistion, which writes one natural-log luminance value per pixel from a source
 * described by lvtest::dims. Planar RGBE rows go through the table built by exp_lut, while 8- and
 * 16-bit integer samples with a null table go through a 2.2 power curve, and pixels of zero
 * luminance are skipped. A refused format and a failed work allocation must write nothing, and no
 * thread count, even with a thread that fails to start, may change a single output bit.
 */
#include <cmath>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "imaging/core/test_hooks.h"
#include "imaging/tonemap/contrast_optimizer.h"
#include "imaging/tonemap/tonemap.h"
#include "tests/support/records.h"
#include "tests/support/rgbe_images.h"

namespace {

// Every destination starts at this value, so a pixel the function skips stays visibly untouched.
constexpr float kSentinel = -123.0f;

TEST(CoPyramidAcquisition, RgbePixelsGiveTheNaturalLogOfTheirLuminance) {
    struct Px {
        uint8_t r, g, b, e;
    } px[] = {
        {10, 20, 30, 0}, {0, 0, 0, 136}, {128, 64, 200, 136}, {255, 255, 255, 200}, {1, 0, 0, 1}};
    const int w = 5;
    // The row is planar: w red bytes, then w green, w blue and w exponent bytes, so pixel 2 reads
    // bytes 2, 7, 12 and 17.
    std::vector<uint8_t> src(4 * w);
    for (int x = 0; x < w; ++x) {
        src[x] = px[x].r;
        src[w + x] = px[x].g;
        src[2 * w + x] = px[x].b;
        src[3 * w + x] = px[x].e;
    }
    float table[256];
    exp_lut(table, -8);
    std::vector<float> dst(w, kSentinel);
    EXPECT_EQ(co_acquistion(table, src.data(), dst.data(), lvtest::dims(w, 1, 3, 32)), 1);
    for (int x = 0; x < w; ++x) {
        SCOPED_TRACE(x);
        const double y = 0.2126 * px[x].r + 0.7152 * px[x].g + 0.0722 * px[x].b;
        if (y == 0) {
            EXPECT_EQ(dst[x], kSentinel);  // black keeps what was there
        } else {
            // Exponent 136 adds nothing: pixel 2 gives ln(87.43) = 4.471, pixel 3 gives ln(255) +
            // 64 ln 2 = 49.90 and pixel 4 gives ln(0.2126) - 135 ln 2 = -95.12.
            EXPECT_NEAR(dst[x], std::log(y) + (px[x].e - 136) * std::log(2.0), 1e-4);
        }
    }
}

TEST(CoPyramidAcquisition, IntegerSamplesGoThroughTheGammaTable) {
    // 4 samples a pixel: red at 0, green at 1, blue at 3 (swapped with the order flag)
    for (int bits : {8, 16})
        for (int bgr : {0, 1}) {
            SCOPED_TRACE(::testing::Message() << bits << " bits, order " << bgr);
            const double n = bits == 8 ? 255.0 : 65535.0;
            // Pixel 1 has zero in samples 0, 1 and 3 and a non-zero sample 2, which must not
            // count.
            const uint32_t s[2][4] = {{uint32_t(n / 5), uint32_t(n / 2), 7, uint32_t(n)},
                                      {0, 0, 123, 0}};
            std::vector<uint8_t> bytes(2 * 4 * size_t(bits / 8));
            for (int p = 0; p < 2; ++p)
                for (int i = 0; i < 4; ++i) {
                    if (bits == 8)
                        bytes[size_t(p * 4 + i)] = uint8_t(s[p][i]);
                    else
                        reinterpret_cast<uint16_t*>(bytes.data())[p * 4 + i] = uint16_t(s[p][i]);
                }
            std::vector<float> dst(2, kSentinel);
            EXPECT_EQ(co_acquistion(nullptr, bytes.data(), dst.data(),
                                    lvtest::dims(2, 1, 4, bits, 8, 0, bgr)),
                      1);
            // Expected linear value on the sample's own scale, for example 8-bit 127 gives
            // (127/255)^2.2 x 255 = 55.0.
            auto lin = [n](double v) { return std::pow(v / n, 2.2) * n; };
            // With the order flag set, red is read from sample 3 and blue from sample 0.
            const double r = lin(bgr ? s[0][3] : s[0][0]), b = lin(bgr ? s[0][0] : s[0][3]);
            EXPECT_NEAR(dst[0], std::log(0.2126 * r + 0.7152 * lin(s[0][1]) + 0.0722 * b), 1e-5);
            EXPECT_EQ(dst[1], kSentinel);  // red, green and blue 0: sample 2 is not read
        }
}

TEST(CoPyramidAcquisition, FailuresWriteNothing) {
    std::vector<uint8_t> src(64 * 4, 100);
    std::vector<float> dst(64, kSentinel);
    // Three 12-bit samples are refused with 0.
    EXPECT_EQ(co_acquistion(nullptr, src.data(), dst.data(), lvtest::dims(8, 8, 3, 12)), 0);
    EXPECT_EQ(dst, std::vector<float>(64, kSentinel));
    {
        ScopedWorkAllocFailure fail(1);
        // The first work allocation fails, so this call returns kErrNoMemory and leaves the
        // destination as it was.
        EXPECT_EQ(co_acquistion(nullptr, src.data(), dst.data(), lvtest::dims(8, 8, 1, 16)),
                  kErrNoMemory);
    }
    EXPECT_EQ(dst, std::vector<float>(64, kSentinel));
}

TEST(CoPyramidAcquisition, RowBandsGiveTheSingleThreadBytes) {
    const int w = 640, h = 480;
    const std::vector<uint8_t> src = lvtest::make_scene_rgbe(w, h);
    float table[256];
    exp_lut(table, -8);
    std::vector<float> one(size_t(w) * h, 0.0f), eight(one.size(), 0.0f),
        fallback(one.size(), 0.0f);
    co_acquistion(table, src.data(), one.data(), lvtest::dims(w, h, 3, 32), 1);
    co_acquistion(table, src.data(), eight.data(), lvtest::dims(w, h, 3, 32), 8);
    EXPECT_EQ(std::memcmp(one.data(), eight.data(), one.size() * 4), 0);
    // With a thread start failing, the whole image must still come out with the one-thread bits.
    ScopedThreadStartFailure fail(2);
    co_acquistion(table, src.data(), fallback.data(), lvtest::dims(w, h, 3, 32), 8);
    EXPECT_EQ(std::memcmp(one.data(), fallback.data(), one.size() * 4), 0);
}

}  // namespace
