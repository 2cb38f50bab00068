/*
 * Checks float conversion and the exchange between float TIFFs and RGBE images. floatToHalf is
 * compared with the compiler's _Float16 rounding on fixed cases and two million random values, and
 * the byte-order float reader is checked with its exponent bias. fp2rgbe is checked turning float
 * TIFFs into RGBE rows with luminance statistics, including its failures on short or malformed
 * input. rgbe2fp is checked writing floats or normalised halves, and replaceOutliersWithMinMax is
 * checked too. Expected RGBE rows are built with the same rgbe_store and rgbe_encode helpers, so
 * the comparisons are exact byte for byte.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <vector>

#include "imaging/core/core.h"
#include "imaging/fileio/fileio.h"
#include "tests/support/file_builders.h"
#include "tests/support/float_tiff.h"

using lvtest::BuiltFile;
using lvtest::Bytes;
using lvtest::Endian;

namespace {

// memcpy reinterprets the bits without breaking aliasing rules.
float from_bits(uint32_t b) {
    float f;
    std::memcpy(&f, &b, sizeof f);
    return f;
}

uint16_t reference_half(float f) {  // the compiler's conversion, round to nearest even
    // _Float16 is a compiler extension type; its conversion is the reference rounding.
    const _Float16 h = static_cast<_Float16>(f);
    uint16_t b;
    std::memcpy(&b, &h, sizeof b);
    return b;
}

}  // namespace

TEST(FloatExchange, FloatToHalfMatchesTheCompilersConversion) {
    struct Case {
        float value;
        uint16_t half;
    } cases[] = {
        {1.0f, 0x3C00},
        {65504.0f, 0x7BFF},
        {65520.0f, 0x7C00},
        {-0.0f, 0x8000},
        {0.0f, 0x0000},
        {std::ldexp(1.0f, -24), 0x0001},
        {std::ldexp(1.0f, -25), 0x0000},      // half of the smallest: ties to even 0
        {std::ldexp(3.0f, -25), 0x0002},      // 1.5 x smallest: ties to even 2
        {std::ldexp(1.0f, -26) * 5, 0x0001},  // 1.25 x smallest rounds down
        {-std::numeric_limits<float>::infinity(), 0xFC00},
        {1e30f, 0x7C00},
        {from_bits(0x7FC12345), 0x7FC1},  // NaN: the float's top 16 bits
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(floatToHalf(c.value), c.half);
    }
    std::mt19937 rng(20261214);
    std::uniform_real_distribution<float> inRange(-70000.0f, 70000.0f);
    int mismatches = 0;
    for (int i = 0; i < 2000000; ++i) {
        // Half the draws any bit pattern, half inside the half's range (subnormals included).
        float f = (i & 1) ? from_bits(rng()) : inRange(rng) * std::ldexp(1.0f, -int(rng() % 40));
        // NaNs are skipped; their bit pattern is checked only by the fixed case above.
        if (std::isnan(f)) continue;
        // Every mismatch is counted, but only the first four are reported.
        if (floatToHalf(f) != reference_half(f) && ++mismatches < 5)
            ADD_FAILURE() << std::hexfloat << f << ": " << floatToHalf(f) << " vs "
                          << reference_half(f);
    }
    EXPECT_EQ(mismatches, 0);
    // _eLut is indexed by the float's sign and 8 exponent bits. Exponents 112 and 143 are 127-15
    // and 127+16, the half's exponents 0 and 31, and hold 0.
    EXPECT_EQ(_eLut[0x7F], 0x3C00);  // 1.0: exponent 127
    EXPECT_EQ(_eLut[0x7F | 0x100], 0xBC00);
    EXPECT_EQ(_eLut[112], 0);
    EXPECT_EQ(_eLut[143], 0);
}

TEST(FloatExchange, ReadfloatDecodesWithExponentBias128InBothOrders) {
    // The reader takes the exponent bias as 128, so each result is half the IEEE value: the bytes
    // of IEEE 1.0 read as 0.5.
    const uint8_t mm[4] = {0x3F, 0x80, 0x00, 0x00};
    EXPECT_EQ(morder2float(mm), 0.5f);
    const uint8_t neg[4] = {0xC0, 0x40, 0x00, 0x00};  // -3.0 in IEEE
    EXPECT_EQ(morder2float(neg), -1.5f);
    const uint8_t zero[4] = {0, 0, 0, 0};
    EXPECT_EQ(morder2float(zero), 0.0f);
    BuiltFile f(Bytes{0x3F, 0x80, 0x00, 0x00, 0x00, 0x00, 0x80, 0x3F, 0x01}, ".bin");
    FILE* in = std::fopen(f.c_str(), "rb");
    ASSERT_NE(in, nullptr);
    // 0x4D4D reads big-endian and 0x4949 little-endian. The second read takes 00 00 80 3F, whose
    // little-endian value is the same 0.5 pattern.
    EXPECT_EQ(readfloat(0x4D4D, in), 0.5f);
    EXPECT_EQ(readfloat(0x4949, in), 0.5f);
    // With only one byte left, the read gives 0.
    EXPECT_EQ(readfloat(0x4949, in), 0.0f);  // one byte left
    std::fclose(in);
}

TEST(FloatExchange, FloatTiffBecomesAPlanarRgbeImageWithItsStatistics) {
    const uint32_t w = 3, h = 2;
    struct Case {
        const char* name;
        uint16_t spp;
        Endian order;
    } cases[] = {{"RGB II", 3, Endian::Little},
                 {"RGB MM", 3, Endian::Big},
                 {"RGBA II", 4, Endian::Little},
                 {"RGBA MM", 4, Endian::Big}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<float> values;
        std::vector<float> rgb;
        // RGBA files carry a fourth value of 99 that must not affect the result.
        for (uint32_t i = 0; i < w * h; ++i) {
            const float r = 0.25f * float(i + 1), g = 2.0f * float(i), b = 0.125f;
            const float px[4] = {r, g, b, 99.0f};
            values.insert(values.end(), px, px + c.spp);
            rgb.insert(rgb.end(), {r, g, b});
        }
        rgb[3 * 4] = rgb[3 * 4 + 1] = rgb[3 * 4 + 2] = 0.0f;  // a black pixel
        for (int k = 0; k < 3; ++k)
            values[4 * c.spp + size_t(k)] = 0.0f;
        BuiltFile f(lvtest::build_float_tiff(w, h, c.spp, c.order, values), ".tif");
        ImageFileInfo info;
        ASSERT_GT(getTiffInfo(f.c_str(), &info), 0);
        // The rows use a planar layout of w R bytes, then G, then B, then the exponents. The 0xEE
        // fill exposes any byte left unwritten.
        std::vector<uint8_t> out(w * h * 4, 0xEE), expected(w * h * 4);
        float mn = 0, mx = 0, mean = 0;
        EXPECT_EQ(fp2rgbe(f.c_str(), &info, &mn, &mx, &mean, out.data()), 1);
        float emin = 1e11f, emax = 0;
        double sum = 0;
        for (uint32_t i = 0; i < w * h; ++i) {
            const float* p = &rgb[3 * i];
            rgbe_store(expected.data() + (i / w) * 4 * w, w, i % w,
                       rgbe_encode_floored(p[0], p[1], p[2]));
            // Luminance is 0.3R + 0.6G + 0.1B. The minimum ignores zero-luminance pixels such as
            // the black one, while the mean includes them, and all three statistics are scaled by
            // 256.
            const float l = float(0.3 * p[0] + 0.6 * p[1] + 0.1 * p[2]);
            if (l > 0 && l < emin) emin = l;
            if (l > emax) emax = l;
            sum += l;
        }
        EXPECT_EQ(out, expected);
        EXPECT_FLOAT_EQ(mn, emin * 256);
        EXPECT_FLOAT_EQ(mx, emax * 256);
        EXPECT_FLOAT_EQ(mean, float(sum * 256 / (w * h)));
    }
}

TEST(FloatExchange, ShortOrMalformedFloatTiffsWriteNothing) {
    const std::vector<float> values(4 * 3 * 2, 1.0f);
    const Bytes whole = lvtest::build_float_tiff(4, 2, 3, Endian::Little, values);
    BuiltFile good(whole, ".tif");
    ImageFileInfo info;
    ASSERT_GT(getTiffInfo(good.c_str(), &info), 0);
    // The IFD lies before the pixels in the builder's layout only when it says so; cut the
    // file just inside the pixel data either way.
    const size_t end = size_t(info.words[5]) + 4 * 3 * 2 * 4;
    ASSERT_LE(end, whole.size());
    Bytes cut(whole.begin(), whole.begin() + long(end - 1));
    BuiltFile truncated(cut, ".tif");
    std::vector<uint8_t> out(4 * 2 * 4, 0xEE);
    float mn = -1, mx = -1, mean = -1;
    // A short read gives -2 and leaves both the output and the statistics untouched.
    EXPECT_EQ(fp2rgbe(truncated.c_str(), &info, &mn, &mx, &mean, out.data()), -2);
    EXPECT_EQ(out, std::vector<uint8_t>(out.size(), 0xEE));
    EXPECT_EQ(mn, -1.0f);

    ImageFileInfo bad = info;
    // Samples per pixel of 0, 5 or -1 are rejected with -2.
    for (int spp : {0, 5, -1}) {
        bad.words[3] = spp;
        EXPECT_EQ(fp2rgbe(good.c_str(), &bad, &mn, &mx, &mean, out.data()), -2) << spp;
    }
    bad = info;
    bad.words[1] = 0;  // no rows: nothing read
    EXPECT_EQ(fp2rgbe(good.c_str(), &bad, &mn, &mx, &mean, out.data()), 1);
    // With no rows, nothing is read: 2.56e13 is the starting minimum of 1e11 times 256, and the
    // maximum stays 0.
    EXPECT_FLOAT_EQ(mn, 2.56e13f);
    EXPECT_EQ(mx, 0.0f);
    EXPECT_EQ(out, std::vector<uint8_t>(out.size(), 0xEE));
    Bytes noMark = whole;
    noMark[0] = noMark[1] = 'X';
    BuiltFile unmarked(noMark, ".tif");
    // Without a valid byte-order mark, 1 is returned but no pixel is written.
    EXPECT_EQ(fp2rgbe(unmarked.c_str(), &info, &mn, &mx, &mean, out.data()), 1);
    EXPECT_EQ(out, std::vector<uint8_t>(out.size(), 0xEE));
    EXPECT_EQ(fp2rgbe("/nonexistent.tif", &info, &mn, &mx, &mean, out.data()), -1);
}

TEST(FloatExchange, Rgbe2fpWritesFloatsOrNormalisedHalves) {
    // Each output row holds 3w values followed by two padding elements that must stay untouched.
    const int w = 4, h = 3, row = 3 * w + 2;  // rows padded by two elements
    std::vector<float> rgb;
    for (int i = 0; i < w * h; ++i)
        rgb.insert(rgb.end(), {0.5f * (i + 1), 0.25f * (i + 1), 2.0f * (i + 1)});
    std::vector<uint8_t> img(size_t(w) * h * 4);
    for (int i = 0; i < w * h; ++i)
        rgbe_store(img.data() + size_t(i / w) * 4 * w, w, size_t(i % w),
                   rgbe_encode(rgb[3 * size_t(i)], rgb[3 * size_t(i) + 1], rgb[3 * size_t(i) + 2]));
    img[3 * w + 1] = 0;  // pixel 1: exponent 0
    ExpLut lut;
    // exp_lut fills lut[e], the scale for exponent byte e; decoded applies it as the reference,
    // and an exponent of 0 gives 0.
    exp_lut(lut, -8);
    auto decoded = [&](int i, int c) {
        const size_t y = size_t(i / w), x = size_t(i % w);
        const uint8_t* scan = img.data() + y * 4 * w;
        return scan[3 * w + x] == 0 ? 0.0f : float(scan[size_t(c) * w + x]) * lut[scan[3 * w + x]];
    };

    std::vector<float> floats(size_t(row) * h, -7.0f);
    // Mode 0 writes the decoded floats and returns the number of rows, h.
    EXPECT_EQ(rgbe2fp(w, h, row, 0, 0, img.data(), floats.data()), h);
    for (int i = 0; i < w * h; ++i)
        for (int c = 0; c < 3; ++c)
            EXPECT_EQ(floats[size_t(i / w) * row + 3 * size_t(i % w) + size_t(c)], decoded(i, c))
                << i;
    EXPECT_EQ(floats[size_t(row) - 1], -7.0f);  // padding untouched

    LogLumStats stats{};
    ASSERT_EQ(logMinMaxMoy(w, h, lut, img.data(), &stats), h);
    // stats[0] and stats[4] are logarithms; their exponentials give the range used for
    // normalising.
    const float lo = std::exp(stats[0]), hi = std::exp(stats[4]);
    ASSERT_GT(hi, lo);
    std::vector<uint16_t> halves(size_t(row) * h, 0xBEEF);
    // Halves map each value v to (v - lo) * 1000 / (hi - lo), clamped at 0. Pixel 1, with its zero
    // exponent, gives 0.
    EXPECT_EQ(rgbe2fp(w, h, row, 1000, 1, img.data(), halves.data()), h);
    for (int i = 0; i < w * h; ++i)
        for (int c = 0; c < 3; ++c) {
            const float v = decoded(i, c);
            const float n = i == 1 ? 0.0f : std::max(0.0f, (v - lo) * (1000.0f / (hi - lo)));
            EXPECT_EQ(halves[size_t(i / w) * row + 3 * size_t(i % w) + size_t(c)], floatToHalf(n))
                << i;
        }
    // Zero rows give 0.
    EXPECT_EQ(rgbe2fp(w, 0, row, 0, 0, img.data(), floats.data()), 0);
}

TEST(FloatExchange, ReplaceOutliersFillsMarkedPixelsFromTheExtremes) {
    const int w = 3, h = 1;
    std::vector<uint8_t> img(size_t(w) * 4, 0);
    // An all-255 pixel marks a high outlier and an all-zero pixel a low one; the middle pixel is
    // ordinary.
    rgbe_store(img.data(), w, 0, RgbePixel{255, 255, 255, 255});
    rgbe_store(img.data(), w, 1, rgbe_encode(0.5f, 0.5f, 0.5f));
    rgbe_store(img.data(), w, 2, RgbePixel{0, 0, 0, 0});
    lvtest::TempPath path(".hdr");
    ASSERT_EQ(lv_io_rgbe_write(path.c_str(), w, h, nullptr, nullptr, img.data()), h);
    const float minima[2] = {0.02f, 0.01f}, maxima[2] = {30.0f, 40.0f};
    std::vector<uint8_t> out(img.size());
    // High outliers take the largest maximum (40) and low ones the smallest minimum (0.01);
    // ordinary pixels pass through unchanged.
    EXPECT_EQ(replaceOutliersWithMinMax(2, minima, maxima, path.c_str(), w, h, out.data()), h);
    std::vector<uint8_t> expected(img.size());
    rgbe_store(expected.data(), w, 0, rgbe_encode(40.0f, 40.0f, 40.0f));
    rgbe_store(expected.data(), w, 1, rgbe_encode(0.5f, 0.5f, 0.5f));
    rgbe_store(expected.data(), w, 2, rgbe_encode(0.01f, 0.01f, 0.01f));
    EXPECT_EQ(out, expected);
    testing::internal::CaptureStderr();
    // Asking for two rows from a one-row file gives -200; stderr is captured to keep its message
    // out of the test output.
    EXPECT_EQ(replaceOutliersWithMinMax(2, minima, maxima, path.c_str(), w, 2, out.data()), -200);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(replaceOutliersWithMinMax(2, minima, maxima, path.c_str(), w, 0, out.data()), 0);
}
