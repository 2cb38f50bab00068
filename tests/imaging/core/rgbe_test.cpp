/*
 * Checks RGBE storage, where each pixel is three 8-bit mantissas sharing one exponent byte. Each
 * row is laid out as a plane of red bytes, then green, blue and exponent planes. rgbe_encode packs
 * floats, while rgbe2float and pix32to96 decode through the table exp_lut builds, and pix96to32
 * stores at 256 times the decoded scale. convert_to_rgbe linearises 8- or 16-bit photos through a
 * table. It replaces clipped white and dark pixels with grey at the brightest and dimmest
 * luminance of the others, and it is compared pixel by pixel with rgbe_encode. Further tests cover
 * float input, luminance statistics, normalisation, 16-to-8-bit narrowing and display conversion.
 */
#include "imaging/core/core.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

namespace {

// Decoded stored value of pixel x of a one-row or multi-row image.
struct Decoded {
    float r, g, b;
};
Decoded decode(const std::vector<uint8_t>& img, int width, int x, int y = 0) {
    ExpLut lut;
    exp_lut(lut, -8);
    const long w = width;
    float v[3];
    // Row y starts 4 w bytes per row into the image. Within a row, the green, blue and exponent
    // planes start w, 2 w and 3 w bytes after red.
    rgbe2float(img.data() + size_t(y) * 4 * size_t(w), lut, w, 2 * w, 3 * w, x, v);
    return {v[0], v[1], v[2]};
}

// The dispatcher's linearising table: t[i] = (i / (n - 1))^2.2 x (n - 1).
std::vector<float> gamma_table(int n) {
    // t[0] stays 0 from the vector's zero fill and t[n - 1] is n - 1, so both ends of the range
    // map to themselves.
    std::vector<float> t(static_cast<size_t>(n));
    for (int i = 1; i < n; ++i)
        t[size_t(i)] = float(std::pow(i / double(n - 1), 2.2) * (n - 1));
    return t;
}

}  // namespace

TEST(RgbeEncoding, EncodesAndDecodesThePartsExamples) {
    struct Case {
        const char* name;
        float r, g, b;
        RgbePixel expected;
    };
    // At 1 the mantissa is 128 with exponent 129, so 0.5 and 0.25 become 64 and 32 on the same
    // exponent, while 255 fits a mantissa directly at exponent 136. Negative and NaN channels
    // store 0 without disturbing the others. In the subnormal case, 174 x 2^-135 is about 4e-39.
    const Case cases[] = {
        {"(1, 0.5, 0.25)", 1.0f, 0.5f, 0.25f, {128, 64, 32, 129}},
        {"(255, 255, 255)", 255.0f, 255.0f, 255.0f, {255, 255, 255, 136}},
        {"negative channel stores 0", 1.0f, -0.5f, 0.25f, {128, 0, 32, 129}},
        {"NaN channel stores 0", 1.0f, NAN, 0.25f, {128, 0, 32, 129}},
        {"all negative is black", -1.0f, -2.0f, -3.0f, {0, 0, 0, 0}},
        {"zero is black", 0.0f, 0.0f, 0.0f, {0, 0, 0, 0}},
        {"infinite is clipped", INFINITY, 1.0f, 1.0f, {255, 255, 255, 255}},
        {"below the smallest exponent", 1e-44f, 0.0f, 0.0f, {0, 0, 0, 0}},
        {"subnormal that still has an exponent", 4e-39f, 0.0f, 0.0f, {174, 0, 0, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const RgbePixel p = rgbe_encode(c.r, c.g, c.b);
        EXPECT_EQ(p.r, c.expected.r);
        EXPECT_EQ(p.g, c.expected.g);
        EXPECT_EQ(p.b, c.expected.b);
        EXPECT_EQ(p.e, c.expected.e);
    }
    // Exact round trip through the readers' table.
    std::vector<uint8_t> img(4);
    rgbe_store(img.data(), 1, 0, rgbe_encode(1.0f, 0.5f, 0.25f));
    const Decoded d = decode(img, 1, 0);
    EXPECT_EQ(d.r, 1.0f);
    EXPECT_EQ(d.g, 0.5f);
    EXPECT_EQ(d.b, 0.25f);
}

// The loop covers forty decades in steps of 1.37. The largest mantissa stays at least 128, so one
// step is at most 1/128 of the value, which is the tolerance used.
TEST(RgbeEncoding, LargestMantissaStaysIn128To255) {
    for (float m = 1e-20f; m < 1e20f; m *= 1.37f) {
        const RgbePixel p = rgbe_encode(m, m * 0.3f, 0.0f);
        ASSERT_GE(p.r, 128) << m;
        // Decoding is within one step of the mantissa.
        const float back = p.r * std::ldexp(1.0f, p.e - 136);
        ASSERT_NEAR(back, m, m / 128) << m;
    }
}

// The call returns 256 for bias -8. At the entries checked, bias -8 gives 2^(e - 136) and bias 0
// gives 2^(e - 128).
TEST(RgbeEncoding, ExpLutBiases) {
    ExpLut lut;
    EXPECT_EQ(exp_lut(lut, -8), 256);
    EXPECT_EQ(lut[136], 1.0f);
    EXPECT_EQ(lut[128], 1.0f / 256);
    EXPECT_EQ(lut[0], std::ldexp(1.0f, -136));
    exp_lut(lut, 0);
    EXPECT_EQ(lut[128], 1.0f);
    EXPECT_EQ(lut[255], std::ldexp(1.0f, 127));
}

TEST(RgbePix96to32, StoresUnitsOf256AndClipsTheEnds) {
    struct Case {
        const char* name;
        float r, g, b;
        uint8_t bytes[4];
        int result;
    };
    // The result matches the stored exponent byte in every case except the clipped one, which
    // returns 0.
    const Case cases[] = {
        {"256 is the value 1", 256.0f, 0.0f, 0.0f, {128, 0, 0, 129}, 129},
        {"zeros", 0.0f, 0.0f, 0.0f, {0, 0, 0, 0}, 0},
        {"1e9 clips", 1e9f, 0.0f, 0.0f, {255, 255, 255, 255}, 0},
        {"negative channel", 256.0f, -10.0f, 64.0f, {128, 0, 32, 129}, 129},
        {"NaN is black", NAN, NAN, NAN, {0, 0, 0, 0}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Two pixels a plane; write pixel 1 and check pixel 0 stays untouched.
        std::vector<uint8_t> scan(8, 77);
        EXPECT_EQ(pix96to32(c.r, c.g, c.b, 2, 4, 6, 1, scan.data()), c.result);
        EXPECT_EQ(scan, (std::vector<uint8_t>{77, c.bytes[0], 77, c.bytes[1], 77, c.bytes[2], 77,
                                              c.bytes[3]}));
    }
    // Storing 256, 128 and 64 and reading back through the bias -8 table gives 1, 0.5 and 0.25.
    ExpLut lut;
    exp_lut(lut, -8);
    std::vector<uint8_t> scan(4);
    pix96to32(256.0f, 128.0f, 64.0f, 1, 2, 3, 0, scan.data());
    float v[3];
    pix32to96(scan.data(), lut, 1, 2, 3, 0, v);
    EXPECT_EQ(v[0], 1.0f);
    EXPECT_EQ(v[1], 0.5f);
    EXPECT_EQ(v[2], 0.25f);
}

namespace {

// A photo of four pixels: clipped white, a dark pixel and two proper ones.
template <typename Sample>
std::vector<Sample> four_pixels(int scale) {
    // Scaling by 257 keeps each 16-bit sample's high byte equal to the 8-bit value (x x 257 = x x
    // 256 + x for x below 256). Both depths therefore fall into the same clip classes: 255
    // saturated, 4 dark, the other two proper.
    return {Sample(255 * scale), Sample(255 * scale), Sample(255 * scale),  // saturated
            Sample(4 * scale),   Sample(4 * scale),   Sample(4 * scale),    // dark
            Sample(100 * scale), Sample(150 * scale), Sample(200 * scale),
            Sample(50 * scale),  Sample(60 * scale),  Sample(20 * scale)};
}

// Applies weights 0.3, 0.6 and 0.1 to linearised values, the same weights the fbuf2rgbe test uses.
float luminance(const std::vector<float>& t, int r, int g, int b) {
    return float(0.3 * t[size_t(r)] + 0.6 * t[size_t(g)] + 0.1 * t[size_t(b)]);
}

}  // namespace

TEST(RgbeConvertToRgbe, ClippedPixelsBecomeGreyAtTheExtremeLuminances) {
    struct Case {
        const char* name;
        int bits;
        int scale;  // 1 for 8 bits, 257 maps 255 to 65535
    };
    for (const Case& c : {Case{"8 bits", 8, 1}, Case{"16 bits", 16, 257}}) {
        SCOPED_TRACE(c.name);
        const std::vector<float> t = gamma_table(c.bits == 8 ? 256 : 65536);
        std::vector<uint8_t> out(4 * 4, 99);
        int r;
        if (c.bits == 8) {
            const auto src = four_pixels<uint8_t>(1);
            r = convert_to_rgbe(8, 4, 1, 3, 12, 0, t.data(), src.data(), out.data());
        } else {
            const auto src = four_pixels<uint16_t>(257);
            r = convert_to_rgbe(16, 4, 1, 3, 12, 0, t.data(), src.data(), out.data());
        }
        // The result is the number of rows converted.
        EXPECT_EQ(r, 1);
        const int s = c.scale;
        const float l2 = luminance(t, 100 * s, 150 * s, 200 * s);
        const float l3 = luminance(t, 50 * s, 60 * s, 20 * s);
        const float lmax = std::max(l2, l3), lmin = std::min(l2, l3);
        const Decoded white = decode(out, 4, 0), dark = decode(out, 4, 1);
        EXPECT_EQ(white.r, white.g);
        EXPECT_EQ(white.g, white.b);
        EXPECT_NEAR(white.r, lmax, lmax / 128);
        EXPECT_EQ(dark.r, dark.g);
        EXPECT_EQ(dark.g, dark.b);
        EXPECT_NEAR(dark.r, lmin, lmin / 128);
        const Decoded p = decode(out, 4, 2);
        // The shared exponent follows the largest channel, blue, so red is allowed one step of
        // blue's mantissa rather than of its own.
        EXPECT_NEAR(p.b, t[size_t(200 * s)], t[size_t(200 * s)] / 128);
        EXPECT_NEAR(p.r, t[size_t(100 * s)], t[size_t(200 * s)] / 128);
    }
}

TEST(RgbeConvertToRgbe, SixteenBitWhiteIsClippedByTheEightBitRule) {
    const std::vector<float> t = gamma_table(65536);
    // 65535 and 65024 (high byte 254) are clipped; 64767 (high byte 252) is not.
    const std::vector<uint16_t> src{65535, 65535, 65535, 65024, 65024, 65024,
                                    64767, 64767, 64767, 30000, 30000, 30000};
    std::vector<uint8_t> out(16);
    // Under the luma rule of MatchesThePerPixelRule, whose weights 54, 183 and 19 sum to 256, a
    // grey pixel's luma is 256 times its high byte. So 255 and 254 reach 65024 and count as
    // clipped, while 252 gives 64512. Pixel c is then the brightest proper pixel, and both clipped
    // pixels take its encoding.
    convert_to_rgbe(16, 4, 1, 3, 12, 0, t.data(), src.data(), out.data());
    const Decoded a = decode(out, 4, 0), b = decode(out, 4, 1), c = decode(out, 4, 2);
    EXPECT_EQ(a.r, b.r) << "both clipped: same fill";
    EXPECT_EQ(a.r, c.r) << "the fill is the brightest proper pixel";
}

TEST(RgbeConvertToRgbe, ChannelOrderSamplesAndRowPaddingGiveTheSameImage) {
    const std::vector<float> t = gamma_table(256);
    const int w = 3, h = 2;
    // The reference includes a saturated and a dark pixel, so the fill path runs too. rowLength
    // counts samples: 9 for three pixels of three.
    const std::vector<uint8_t> rgb{10, 200, 30, 255, 255, 255, 90,  80, 70,  // row 0
                                   2,  3,   1,  40,  50,  60,  250, 20, 120};
    std::vector<uint8_t> ref(size_t(w) * h * 4);
    ASSERT_EQ(convert_to_rgbe(8, w, h, 3, 9, 0, t.data(), rgb.data(), ref.data()), h);

    struct Case {
        const char* name;
        int spp, rowLength, bgr;
    };
    const Case cases[] = {
        {"blue first", 3, 9, 1},
        {"padded rows", 3, 11, 0},
        {"four samples: blue last, third ignored, padded", 4, 14, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Unused samples and row padding are 0xEE, so reading any of them would change the output.
        std::vector<uint8_t> src(size_t(c.rowLength) * h, 0xEE);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const uint8_t* p = &rgb[size_t(y * 9 + x * 3)];
                uint8_t* q = &src[size_t(y * c.rowLength + x * c.spp)];
                q[0] = c.bgr ? p[2] : p[0];
                // With four samples, green lands at index 1 and blue at index 3, leaving index 2
                // at 0xEE. With three, (3 - 1) / 2 = 1 puts green in the middle.
                q[(c.spp - 1) / 2] = p[1];
                q[c.spp - 1] = c.bgr ? p[0] : p[2];
            }
        std::vector<uint8_t> out(ref.size(), 1);
        ASSERT_EQ(
            convert_to_rgbe(8, w, h, c.spp, c.rowLength, c.bgr, t.data(), src.data(), out.data()),
            h);
        EXPECT_EQ(out, ref);
    }

    // One sample a pixel is grey: the same as three equal samples.
    const std::vector<uint8_t> grey{10, 255, 90, 0xEE, 2, 40, 250, 0xEE};
    std::vector<uint8_t> grey3;
    // Indices 3 and 7 are the padding byte of each four-byte grey row.
    for (size_t i : {0, 1, 2, 4, 5, 6})
        grey3.insert(grey3.end(), 3, grey[i]);
    std::vector<uint8_t> g1(ref.size()), g3(ref.size());
    convert_to_rgbe(8, w, h, 1, 4, 0, t.data(), grey.data(), g1.data());
    convert_to_rgbe(8, w, h, 3, 9, 0, t.data(), grey3.data(), g3.data());
    EXPECT_EQ(g1, g3);
}

// A photo with no pixel between the clip limits (all white or all black) has no measured
// maximum to divide by: its values stay finite.
TEST(RgbeConvertToRgbe, AllWhiteAndAllBlackPhotosStayFinite) {
    // With no proper pixel, bright pixels are expected at the table's full-scale entry and dark
    // ones at t[5] for 8 bits or t[1280] for 16 bits, both a grey whose high byte is 5.
    for (int bits : {8, 16}) {
        SCOPED_TRACE(bits);
        const std::vector<float> t = gamma_table(bits == 8 ? 256 : 65536);
        const int full = bits == 8 ? 255 : 65535;
        for (int sample : {full, 0}) {
            SCOPED_TRACE(sample);
            std::vector<uint16_t> s16(4 * 2 * 3, uint16_t(sample));
            // s8 is read only at 8 bits, where every sample fits in a byte.
            std::vector<uint8_t> s8(s16.begin(), s16.end());
            std::vector<uint8_t> out(4 * 2 * 4);
            const void* src = bits == 8 ? static_cast<const void*>(s8.data()) : s16.data();
            ASSERT_EQ(convert_to_rgbe(bits, 4, 2, 3, 12, 0, t.data(), src, out.data()), 2);
            for (int y = 0; y < 2; ++y)
                for (int x = 0; x < 4; ++x) {
                    const Decoded d = decode(out, 4, x, y);
                    ASSERT_TRUE(std::isfinite(d.r));
                    ASSERT_EQ(d.r, d.g);
                    ASSERT_EQ(d.g, d.b);
                    if (sample == full)
                        ASSERT_NEAR(d.r, t[size_t(full)], t[size_t(full)] / 128) << "bright";
                    else
                        ASSERT_NEAR(d.r, t[size_t(bits == 8 ? 5 : 1280)],
                                    t[size_t(bits == 8 ? 5 : 1280)] / 128)
                            << "dark";
                }
        }
    }
}

TEST(RgbeConvertToRgbe, RejectsInvalidGeometryWithoutWriting) {
    const std::vector<float> t = gamma_table(256);
    const std::vector<uint8_t> src(64, 100);
    std::vector<uint8_t> out(64, 7);
    // Height 0, bit depth 12, and a row of 5 samples (too short for two pixels of three) each
    // return 0.
    EXPECT_EQ(convert_to_rgbe(8, 2, 0, 3, 6, 0, t.data(), src.data(), out.data()), 0);
    EXPECT_EQ(convert_to_rgbe(12, 2, 2, 3, 6, 0, t.data(), src.data(), out.data()), 0);
    EXPECT_EQ(convert_to_rgbe(8, 2, 2, 3, 5, 0, t.data(), src.data(), out.data()), 0);
    EXPECT_EQ(out, std::vector<uint8_t>(64, 7));
}

// The two pixels give an 8-byte planar output in which out[1] and out[7] are pixel 1's red and
// exponent bytes. The mean divides by both pixels, black included. With no rows the call returns 0
// and gives 2.56e10 and 0 for the extremes, and mean keeps -3, so it is not written.
TEST(RgbeFbuf2rgbe, EncodesFloatsAndReportsLuminanceTimes256) {
    // Two RGBA pixels: alpha is ignored.
    const std::vector<float> src{1.0f, 0.5f, 0.25f, 9.0f, 0.0f, 0.0f, 0.0f, 9.0f};
    std::vector<uint8_t> out(8);
    float lmin, lmax, mean;
    ASSERT_EQ(fbuf2rgbe(2, 1, 4, &lmin, &lmax, &mean, src.data(), out.data()), 1);
    const Decoded d = decode(out, 2, 0);
    EXPECT_EQ(d.r, 1.0f);
    EXPECT_EQ(d.g, 0.5f);
    EXPECT_EQ(d.b, 0.25f);
    EXPECT_EQ(out[1], 0);
    EXPECT_EQ(out[7], 0);
    const float l = float(0.3 * 1.0 + 0.6 * 0.5 + 0.1 * 0.25);
    EXPECT_FLOAT_EQ(lmin, l * 256);
    EXPECT_FLOAT_EQ(lmax, l * 256);
    EXPECT_FLOAT_EQ(mean, l * 256 / 2);

    mean = -3;
    EXPECT_EQ(fbuf2rgbe(2, 0, 4, &lmin, &lmax, &mean, src.data(), out.data()), 0);
    EXPECT_FLOAT_EQ(lmin, 2.56e10f);
    EXPECT_EQ(lmax, 0.0f);
    EXPECT_EQ(mean, -3.0f);
}

namespace {

// A one-row image of grey pixels with the given mantissa and exponent each.
std::vector<uint8_t> grey_row(const std::vector<std::pair<int, int>>& pixels) {
    // Puts the grey mantissa in each of the three colour planes and the exponent in the last
    // plane.
    const size_t w = pixels.size();
    std::vector<uint8_t> img(4 * w);
    for (size_t i = 0; i < w; ++i) {
        img[i] = img[w + i] = img[2 * w + i] = uint8_t(pixels[i].first);
        img[3 * w + i] = uint8_t(pixels[i].second);
    }
    return img;
}

}  // namespace

TEST(RgbeHdrMinMax, ExponentsOutside51To199CountOnlyTowardTheMean) {
    // Grey 128 has luma (256 x 128) >> 8 = 128; with E the luminance is 128 x 2^(E - 128).
    // E 60 lies in range but its luminance is below 1e-7: not a minimum either.
    const auto img = grey_row({{128, 50}, {128, 60}, {128, 110}, {128, 130}, {128, 200}, {0, 0}});
    float lmin, lmax, mean;
    // The black sixth pixel is left out entirely: the other five are summed and divided by 5. With
    // no rows the results are 1e11, 0 and 0.
    hdrMinMax(6, 1, img.data(), &lmin, &lmax, &mean);
    const auto l = [](int e) { return std::ldexp(128.0, e - 128); };
    EXPECT_FLOAT_EQ(lmin, float(l(110)));
    EXPECT_FLOAT_EQ(lmax, float(l(130)));
    EXPECT_FLOAT_EQ(mean, float((l(50) + l(60) + l(110) + l(130) + l(200)) / 5));

    hdrMinMax(5, 0, img.data(), &lmin, &lmax, &mean);
    EXPECT_EQ(lmin, 1e11f);
    EXPECT_EQ(lmax, 0.0f);
    EXPECT_EQ(mean, 0.0f);
}

TEST(RgbeHdr2cgbuf, NormalisesBetweenMinAndMaxOrRefusesAFlatImage) {
    const auto flat = grey_row({{128, 130}, {128, 130}});
    std::vector<float> out(8, 5.0f);
    // Two equal luminances leave no range, so the call returns -1 and out keeps its 5s.
    EXPECT_EQ(hdr2cgbuf(2, 1, flat.data(), out.data()), -1);
    EXPECT_EQ(out, std::vector<float>(8, 5.0f));

    const auto img = grey_row({{128, 130}, {128, 129}, {0, 0}});
    out.assign(12, 5.0f);
    // Each pixel gets four floats, of which the fourth is left alone. The brighter pixel maps to
    // 1, and both the dimmer pixel and the black one map to 0.
    ASSERT_EQ(hdr2cgbuf(3, 1, img.data(), out.data()), 1);
    EXPECT_EQ(out, (std::vector<float>{1, 1, 1, 5, 0, 0, 0, 5, 0, 0, 0, 5}));
}

// With an odd row length, reading the high byte of ceil(rowBytes / 2) samples a row would
// read past the buffer; the exact-size vector lets ASan catch it.
TEST(RgbeFrom16to8, OddRowLengthStaysInsideTheBuffer) {
    const int height = 3, rowBytes = 5;
    std::vector<uint8_t> buf(size_t(height * rowBytes));
    for (size_t i = 0; i < buf.size(); ++i)
        buf[i] = uint8_t(i);
    // With 5-byte rows the results are bytes 1, 3, ..., 13 of the whole buffer, the second of each
    // pair.
    EXPECT_EQ(from16to8(0, height, 1, rowBytes, buf.data()), height);
    for (size_t k = 0; k < buf.size() / 2; ++k)
        EXPECT_EQ(buf[k], 2 * k + 1);

    // Each sample is stored low byte first, so 0x1234 appears as 34 12 and the kept byte is 0x12.
    std::vector<uint8_t> even{0x34, 0x12, 0x78, 0x56, 0xbc, 0x9a, 0xf0, 0xde};
    EXPECT_EQ(from16to8(2, 2, 1, 4, even.data()), 2);
    EXPECT_EQ(std::vector<uint8_t>(even.begin(), even.begin() + 4),
              (std::vector<uint8_t>{0x12, 0x56, 0x9a, 0xde}));
    EXPECT_EQ(from16to8(2, 0, 1, 4, even.data()), 0);
}

TEST(RgbeConvertHdrToLdr8, GammaRgbAndGrey) {
    // Stored values 1, 0.25 (as 128 x 2^-9) and black.
    const std::vector<uint8_t> img{128, 128, 0, 128, 128, 0, 128, 128, 0, 129, 127, 0};
    std::vector<uint8_t> rgb(9, 9);
    // At scale 1 the first pixel's value of 1 gives 256, which is held to 255; black stays 0.
    ASSERT_EQ(convert_hdr_to_ldr8(3, 1, 3, img.data(), rgb.data(), 1.0f), 1);
    const auto level = [](double v) {
        return uint8_t(std::min(255.0, 256.0 * std::pow(v, 0.45f)));
    };
    EXPECT_EQ(
        rgb, (std::vector<uint8_t>{255, 255, 255, level(0.25), level(0.25), level(0.25), 0, 0, 0}));

    std::vector<uint8_t> grey(3, 9);
    // One sample a pixel writes one grey byte each. Scale 0.25 brings the value 1 down to
    // level(0.25).
    ASSERT_EQ(convert_hdr_to_ldr8(3, 1, 1, img.data(), grey.data(), 0.25f), 1);
    EXPECT_EQ(grey[0], level(0.25));
    EXPECT_EQ(grey[2], 0);
    // Zero samples a pixel is refused with 0.
    EXPECT_EQ(convert_hdr_to_ldr8(3, 1, 0, img.data(), grey.data(), 1.0f), 0);
}

// The whole-image conversion (chunked and vectorised) against the encoding rule
// applied pixel by pixel, over a table with awkward entries: zero, negative, NaN,
// infinite, subnormal and very large values, and rows that cross chunk borders.
TEST(RgbeConvertToRgbe, MatchesThePerPixelRule) {
    // 601 columns by 3 rows gives rows long enough to cross the converter's chunk borders.
    const int w = 601, h = 3;
    std::vector<float> t(65536);
    uint32_t state = 7;
    // Fixed multiply-add recurrences keep the table and the samples the same on every run.
    auto next = [&] { return state = state * 1664525u + 1013904223u; };
    for (size_t i = 0; i < t.size(); ++i)
        t[i] = float(next() >> 8) / 4096.0f;
    const float odd[] = {0.0f, -3.0f, NAN, INFINITY, 1e-40f, 3e38f, 1e-37f, 5e-39f, 2e38f};
    // Every 97th entry takes the next awkward value in turn.
    for (size_t k = 0; k < t.size(); k += 97)
        t[k] = odd[(k / 97) % 9];
    std::vector<uint16_t> src(size_t(w) * h * 3);
    for (uint16_t& s : src)
        s = uint16_t(next() >> 16);

    std::vector<uint8_t> out(size_t(w) * h * 4);
    ASSERT_EQ(convert_to_rgbe(16, w, h, 3, w * 3, 0, t.data(), src.data(), out.data()), h);

    std::vector<RgbePixel> ref(size_t(w) * h);
    std::vector<int> cls(ref.size());
    float lmin = 1e11f, lmax = 0.0f;
    for (size_t i = 0; i < ref.size(); ++i) {
        const uint16_t* p = &src[3 * i];
        // The luma of the high bytes sets the class: below 1280 is dark, 65024 or more is clipped.
        const int luma = 54 * (p[0] >> 8) + 183 * (p[1] >> 8) + 19 * (p[2] >> 8);
        cls[i] = luma < 1280 ? 1 : luma >= 65024 ? 2 : 0;
        if (cls[i]) continue;
        const float r = t[p[0]], g = t[p[1]], b = t[p[2]];
        const float l = float(0.3 * r + 0.6 * g + 0.1 * b);
        // Only a positive luminance can set the minimum.
        if (l > 0 && l < lmin) lmin = l;
        if (l > lmax) lmax = l;
        ref[i] = rgbe_encode(r, g, b);
    }
    // An infinite maximum gives an all-zero fill instead of an encoding.
    const RgbePixel bright = std::isfinite(lmax) ? rgbe_encode(lmax, lmax, lmax) : RgbePixel{};
    const RgbePixel dim = rgbe_encode(lmin, lmin, lmin);
    int mismatches = 0;
    for (size_t i = 0; i < ref.size(); ++i) {
        // The second pass goes by the exponent byte: clipped marks and encoded
        // extremes alike.
        RgbePixel want = ref[i];
        if (cls[i] == 2 || (cls[i] == 0 && ref[i].e == 255))
            want = bright;
        else if (cls[i] == 1 || (cls[i] == 0 && ref[i].e == 0))
            want = dim;
        const size_t y = i / w, x = i % w;
        const uint8_t* scan = &out[y * 4 * w];
        const RgbePixel got{scan[x], scan[w + x], scan[2 * w + x], scan[3 * w + x]};
        if (got.r != want.r || got.g != want.g || got.b != want.b || got.e != want.e) {
            // Only the first four mismatches are reported in detail, while the count covers them
            // all.
            if (++mismatches < 5)
                ADD_FAILURE() << "pixel " << i << ": got " << int(got.r) << "," << int(got.g) << ","
                              << int(got.b) << "," << int(got.e) << " want " << int(want.r) << ","
                              << int(want.g) << "," << int(want.b) << "," << int(want.e);
        }
    }
    EXPECT_EQ(mismatches, 0);
}
