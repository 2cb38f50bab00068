/*
 * Checks lv_downsample against a plain scalar reference for 8-bit, 16-bit and float samples, then
 * pins exact bytes for small and edge cases. Type 32 reads planar RGBE scanlines, and types 32 and
 * 323 write planar RGBE. rgbe_image and rgbe_at build and read those scanlines. Each successful
 * call returns the number of computed output rows, and the last row is copied rather than
 * computed. Rejected types and failed work allocations must leave the destination untouched.
 */
#include "imaging/core/core.h"
#include "imaging/core/test_hooks.h"

#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

namespace {

// The reduction written out plainly, as the oracle of the faster kernels: source
// position (k rx, i ry), weights gy gx, -(gy fx), -(gx fy), fx fy, sum in that
// order, truncation, then the last column and row copied. Sizes in the contract
// only (output at least 2 wide, below twice the input).
template <typename T>
std::vector<T> reference(int inW, int inH, int outW, int outH, int spp, const std::vector<T>& src) {
    // Zero-filled, so samples outside chans stay 0 in both the reference and its copied rows.
    std::vector<T> dst(size_t(outW) * outH * spp, T(0));
    // Ratios are taken in float; for example, 64 / 40 and 48 / 30 both give 1.6.
    const float rx = float(inW) / float(outW), ry = float(inH) / float(outH);
    // Only the first, middle and last sample are computed: with spp 3 these are 0, 1 and 2, and
    // with spp 1 all three are channel 0.
    const int chans[3] = {0, (spp - 1) / 2, spp - 1};
    auto at = [&](int x, int y, int c) { return float(src[size_t((y * inW + x) * spp + c)]); };
    for (int i = 0; i < outH - 1; ++i) {
        const float y = float(i) * ry;
        const int y0 = int(y);
        // gy is fy - 1, so gy gx equals (1 - fy)(1 - fx) and the four weights sum to 1; the exact
        // float expressions matter because results are compared byte for byte.
        const float fy = y - float(y0), gy = y - float(y0 + 1);
        for (int k = 0; k < outW - 1; ++k) {
            const float x = float(k) * rx;
            const int x0 = int(x);
            const float fx = x - float(x0), gx = x - float(x0 + 1);
            // Example with rx 1.6 at k = 1, i = 0: x0 1, fx 0.6, gx -0.4, fy 0 and gy -1, giving
            // w00 0.4, w10 0.6 and w01 = w11 = 0.
            const float w00 = gy * gx, w10 = -(gy * fx), w01 = -(gx * fy), w11 = fx * fy;
            for (int c : chans) {
                const float v =
                    ((at(x0, y0, c) * w00 + at(x0 + 1, y0, c) * w10) + at(x0, y0 + 1, c) * w01) +
                    at(x0 + 1, y0 + 1, c) * w11;
                // Float keeps v as is, while the integer types truncate through int, so 127.9
                // becomes 127.
                if constexpr (std::is_same_v<T, float>)
                    dst[size_t((i * outW + k) * spp + c)] = v;
                else
                    dst[size_t((i * outW + k) * spp + c)] = T(int(v));
            }
        }
        // The last column copies its left neighbour, so no read reaches column x0 + 1 when x0 is
        // the last input column.
        for (int c : chans)
            dst[size_t((i * outW + outW - 1) * spp + c)] =
                dst[size_t((i * outW + outW - 2) * spp + c)];
    }
    // The last row is copied whole from the row above, including samples not in chans.
    for (size_t s = 0; s < size_t(outW) * spp; ++s)
        dst[size_t(outH - 1) * outW * spp + s] = dst[size_t(outH - 2) * outW * spp + s];
    return dst;
}

// Deterministic fill from a linear congruential step modulo 2^32: floats take the top 24 bits
// times scale, and integer types take the top 8 or 16 bits.
template <typename T>
std::vector<T> noise(size_t n, uint32_t seed, float scale = 1.0f) {
    std::vector<T> v(n);
    for (auto& x : v) {
        seed = seed * 1664525u + 1013904223u;
        if constexpr (std::is_same_v<T, float>)
            x = float(seed >> 8) * scale;
        else
            x = T(seed >> (32 - 8 * sizeof(T)));
    }
    return v;
}

template <typename T>
int type_of() {
    // Maps the sample type to the type code lv_downsample takes, with 3232 for float.
    return std::is_same_v<T, uint8_t> ? 8 : std::is_same_v<T, uint16_t> ? 16 : 3232;
}

template <typename T>
void check_against_reference(int inW, int inH, int outW, int outH, int spp) {
    SCOPED_TRACE(testing::Message() << inW << "x" << inH << " -> " << outW << "x" << outH << " spp "
                                    << spp << " type " << type_of<T>());
    // The seed varies with outW, so each size sees different data; scale 1e-6 keeps floats below
    // about 16.8 (2^24 x 1e-6).
    const std::vector<T> src = noise<T>(size_t(inW) * inH * spp, 7u + uint32_t(outW), 1e-6f);
    std::vector<T> dst(size_t(outW) * outH * spp, T(77));  // whatever it held before
    // Row strides of inW * spp and outW * spp describe tightly packed rows.
    ASSERT_EQ(lv_downsample(inW, inH, inW * spp, outW, outH, outW * spp, spp, type_of<T>(),
                            src.data(), dst.data()),
              outH - 1);
    const std::vector<T> want = reference(inW, inH, outW, outH, spp, src);
    ASSERT_EQ(dst.size(), want.size());
    // memcmp demands bit-identical floats, not just close ones.
    EXPECT_TRUE(std::memcmp(dst.data(), want.data(), dst.size() * sizeof(T)) == 0);
}

TEST(ResamplingDownsample, GivesTheBytesOfThePlainFormula) {
    struct Size {
        int w, h;
    };
    // 64 x 48 RGB into sizes that exercise the vector path, its tail and equal size.
    const Size outs[] = {{40, 30}, {17, 13}, {64, 48}, {33, 2}, {2, 47}, {9, 40}};
    for (Size o : outs)
        check_against_reference<uint8_t>(64, 48, o.w, o.h, 3);
    // A larger reduction, 750 x 500 to 228 x 152.
    check_against_reference<uint8_t>(6000 / 8, 4000 / 8, 1824 / 8, 1216 / 8, 3);
    check_against_reference<uint8_t>(64, 48, 40, 30, 1);  // one sample written three times
    check_against_reference<uint16_t>(64, 48, 40, 30, 3);
    check_against_reference<uint16_t>(64, 48, 33, 20, 1);
    check_against_reference<float>(64, 48, 40, 30, 3);
}

// With rx = ry = 2, only output (0, 0) is computed; it sits at x = y = 0 with fx = fy = 0, so it
// is source pixel 0 exactly, and the other three pixels are copies.
TEST(ResamplingDownsample, FourByFourToTwoByTwoSamplesTheOriginAndCopiesEdges) {
    std::vector<uint8_t> src(4 * 4 * 3);
    for (size_t i = 0; i < src.size(); ++i)
        src[i] = uint8_t(10 + 5 * i);
    std::vector<uint8_t> dst(2 * 2 * 3, 0);
    ASSERT_EQ(lv_downsample(4, 4, 12, 2, 2, 6, 3, 8, src.data(), dst.data()), 1);
    for (int p = 0; p < 4; ++p)
        for (int c = 0; c < 3; ++c)
            EXPECT_EQ(dst[size_t(3 * p + c)], src[size_t(c)]) << "pixel " << p;
}

TEST(ResamplingDownsample, SixteenBitOutputIsSixteenBitWhateverTheDestinationHeld) {
    std::vector<uint16_t> src(8 * 6, 0);
    for (size_t i = 0; i < src.size(); ++i)
        src[i] = uint16_t(60000 + i);
    std::vector<uint16_t> dst(4 * 3, 0xFFFF);
    // Reduces 8 x 6 to 4 x 3 with one sample per pixel and type 16; two rows are computed.
    ASSERT_EQ(lv_downsample(8, 6, 8, 4, 3, 4, 1, 16, src.data(), dst.data()), 2);
    // Output (0, 0) lies exactly on source pixel 0.
    EXPECT_EQ(dst[0], 60000);
    EXPECT_EQ(dst[1], uint16_t(60002)) << "x = 2 exactly";
    // The 0xFFFF fill would also pass this bound, so the two exact checks above are the ones that
    // prove writing.
    for (uint16_t v : dst)
        EXPECT_GE(v, 60000);
}

// A PlanarRgbeImage of w x h from per-pixel (R, G, B, E).
std::vector<uint8_t> rgbe_image(int w, int h, const std::vector<std::array<uint8_t, 4>>& px) {
    // Each scanline holds four planes of w bytes, R then G, B, E; px is in row-major pixel order.
    std::vector<uint8_t> img(size_t(4) * w * h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int p = 0; p < 4; ++p)
                img[size_t(y * 4 * w + p * w + x)] = px[size_t(y * w + x)][size_t(p)];
    return img;
}

// Reads back the four plane bytes of pixel (x, y) from that layout.
std::array<uint8_t, 4> rgbe_at(const std::vector<uint8_t>& img, int w, int x, int y) {
    const size_t row = size_t(y) * 4 * w;
    return {img[row + x], img[row + w + x], img[row + 2 * w + x], img[row + 3 * w + x]};
}

TEST(ResamplingDownsample, HdrNeighboursWithZeroExponentAreBlack) {
    // 4 x 4 to 3 x 3: output (1, 1) sits at (4/3, 4/3) and mixes pixels (1..2, 1..2).
    // Pixels with E = 0 carry mantissas 200 that must not count.
    std::vector<std::array<uint8_t, 4>> px(16, {200, 200, 200, 0});
    px[1 * 4 + 1] = {128, 64, 32, 129};  // (1.0, 0.5, 0.25)
    const std::vector<uint8_t> src = rgbe_image(4, 4, px);
    std::vector<uint8_t> dst(4 * 3 * 3, 0x55);
    // Strides of 0 are passed for the planar RGBE source and destination.
    ASSERT_EQ(lv_downsample(4, 4, 0, 3, 3, 0, 3, 32, src.data(), dst.data()), 2);
    // Weight of (1, 1): gy gx with x = y = 1.3333334: (1/3 - 1)^2 = 0.4444...
    const float w = (float(4.0f / 3.0f) - 2.0f) * (float(4.0f / 3.0f) - 2.0f);
    const std::array<uint8_t, 4> got = rgbe_at(dst, 3, 1, 1);
    // 0.444 x (1, 0.5, 0.25): largest 0.444 = 0.889 x 2^-1 -> E = 127, red 227.
    EXPECT_EQ(got[3], 127);
    // With E = 127 the stored mantissa is the value times 512, so red 1.0 x w gives int(w x 512),
    // which is 227.
    EXPECT_EQ(got[0], uint8_t(int(w * 256.0f * 2.0f)));
    EXPECT_EQ(got[1], uint8_t(int(w * 0.5f * 512.0f)));
    EXPECT_EQ(got[2], uint8_t(int(w * 0.25f * 512.0f)));
    // Output (0, 0) is pixel (0, 0), whose E is 0: four zero bytes.
    EXPECT_EQ(rgbe_at(dst, 3, 0, 0), (std::array<uint8_t, 4>{0, 0, 0, 0}));
    EXPECT_EQ(rgbe_at(dst, 3, 1, 2), got) << "last row copies the row before";
    EXPECT_EQ(rgbe_at(dst, 3, 2, 1), got) << "last column copies the column before";
}

TEST(ResamplingDownsample, HdrImageGivesTheBytesOfItsDecodedFloats) {
    // Type 32 decodes mantissa x 2^(E - 136) and then works as type 323 on floats.
    const int inW = 37, inH = 29, outW = 20, outH = 15;
    std::vector<std::array<uint8_t, 4>> px(size_t(inW) * inH);
    uint32_t seed = 99;
    for (auto& p : px) {
        for (auto& b : p) {
            seed = seed * 1664525u + 1013904223u;
            b = uint8_t(seed >> 24);
        }
        if (p[3] % 9 == 0) p[3] = 0;  // some black pixels with stray mantissas
    }
    const std::vector<uint8_t> hdr = rgbe_image(inW, inH, px);
    std::vector<float> floats;
    // Mirrors the decode: E = 0 gives 0 whatever the mantissa; otherwise the value is mantissa x
    // 2^(E - 136).
    for (const auto& p : px)
        for (int c = 0; c < 3; ++c)
            floats.push_back(p[3] == 0 ? 0.0f
                                       : float(std::ldexp(double(p[size_t(c)]), p[3] - 136)));
    // a is filled with 1 and b with 2, so any byte left unwritten in either makes them differ.
    std::vector<uint8_t> a(size_t(4) * outW * outH, 1), b(a.size(), 2);
    ASSERT_EQ(lv_downsample(inW, inH, 0, outW, outH, 0, 3, 32, hdr.data(), a.data()), outH - 1);
    // The float source is packed at 3 * inW per row, while the output is planar RGBE with stride
    // 0.
    ASSERT_EQ(lv_downsample(inW, inH, 3 * inW, outW, outH, 0, 3, 323, floats.data(), b.data()),
              outH - 1);
    EXPECT_EQ(a, b);
}

TEST(ResamplingDownsample, HdrResultsAtMost1eMinus32AreStoredAsZeros) {
    // Type 32: mantissa 1 at E = 1 is 2^-135.
    const std::vector<uint8_t> tiny =
        rgbe_image(4, 4, std::vector<std::array<uint8_t, 4>>(16, {1, 1, 1, 1}));
    // The 0x55 fill shows that the zeros were written.
    std::vector<uint8_t> out(4 * 2 * 2, 0x55);
    ASSERT_EQ(lv_downsample(4, 4, 0, 2, 2, 0, 3, 32, tiny.data(), out.data()), 1);
    EXPECT_EQ(out, std::vector<uint8_t>(out.size(), 0));

    // Type 323: floats straight from the caller.
    std::vector<float> src(4 * 4 * 3, 1e-33f);
    std::vector<uint8_t> dst(4 * 2 * 2, 0x55);
    ASSERT_EQ(lv_downsample(4, 4, 12, 2, 2, 0, 3, 323, src.data(), dst.data()), 1);
    EXPECT_EQ(dst, std::vector<uint8_t>(dst.size(), 0));
}

TEST(ResamplingDownsample, NegativeAndHugeFloatsEncodeClamped) {
    struct Case {
        const char* name;
        float r, g, b;
        std::array<uint8_t, 4> want;
    };
    const Case cases[] = {
        {"negative red gives mantissa 0", -1.0f, 0.5f, 0.25f, {0, 128, 64, 128}},
        {"all negative is black", -1.0f, -2.0f, -3.0f, {0, 0, 0, 0}},
        {"1.0 is 128 at E 129", 1.0f, 0.5f, 0.25f, {128, 64, 32, 129}},
        {"exponent above 255 is clamped", 3e38f, 0.0f, 0.0f, {225, 0, 0, 255}},
        {"a NaN channel gives mantissa 0", 1.0f, NAN, 0.25f, {128, 0, 32, 129}},
    };
    // Each case is a constant 4 x 4 image, so the computed (0, 0) and the copied (1, 1) must both
    // encode it; in the first case, the largest positive channel (0.5) sets E 128.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<float> src;
        for (int i = 0; i < 16; ++i)
            src.insert(src.end(), {c.r, c.g, c.b});
        std::vector<uint8_t> dst(4 * 2 * 2, 0x55);
        ASSERT_EQ(lv_downsample(4, 4, 12, 2, 2, 0, 3, 323, src.data(), dst.data()), 1);
        EXPECT_EQ(rgbe_at(dst, 2, 0, 0), c.want);
        EXPECT_EQ(rgbe_at(dst, 2, 1, 1), c.want);
    }
}

TEST(ResamplingDownsample, WidthsAndHeightsOfOneStayInside) {
    struct Case {
        const char* name;
        int inW, inH, outW, outH, result;
    };
    const Case cases[] = {
        {"output width 1 is computed, not copied from column -1", 5, 4, 1, 2, 1},
        {"input and output width 1", 1, 6, 1, 3, 2},
        {"input height 1 into two rows", 6, 1, 3, 2, 1},
        {"input of 1 x 1", 1, 1, 2, 2, 1},
        {"output height 1 computes nothing", 5, 4, 3, 1, 0},
        {"output height 0", 5, 4, 3, 0, 0},
        {"output width 0", 5, 4, 0, 3, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Exact sizes, so that the sanitizer sees any read or write outside.
        std::vector<uint8_t> src(size_t(c.inW) * c.inH * 3);
        for (size_t i = 0; i < src.size(); ++i)
            src[i] = uint8_t(40 + 3 * i);
        // The max with 1 keeps a real buffer for zero-sized outputs, which must keep their 0xEE
        // fill.
        std::vector<uint8_t> dst(size_t(std::max(c.outW, 1)) * std::max(c.outH, 1) * 3, 0xEE);
        EXPECT_EQ(lv_downsample(c.inW, c.inH, c.inW * 3, c.outW, c.outH, c.outW * 3, 3, 8,
                                src.data(), dst.data()),
                  c.result);
        if (c.result == 0) {
            EXPECT_EQ(dst, std::vector<uint8_t>(dst.size(), 0xEE));
            continue;
        }
        // Column 0 of row 0 samples input (0, 0) exactly.
        for (int ch = 0; ch < 3; ++ch)
            EXPECT_EQ(dst[size_t(ch)], src[size_t(ch)]);
        // The 0xEE fill catches any sample left unwritten, copied rows and columns included.
        for (uint8_t v : dst)
            EXPECT_NE(v, 0xEE) << "every output sample is written";
    }
    // Width 1 in the float and HDR paths.
    std::vector<float> fsrc(1 * 4 * 3, 2.0f);
    std::vector<float> fdst(1 * 2 * 3, 0.0f);
    // Type 3232 on float: a constant column of 2.0 stays 2.0.
    EXPECT_EQ(lv_downsample(1, 4, 3, 1, 2, 3, 3, 3232, fsrc.data(), fdst.data()), 1);
    EXPECT_EQ(fdst, std::vector<float>(6, 2.0f));
    std::vector<uint8_t> hsrc =
        rgbe_image(1, 4, std::vector<std::array<uint8_t, 4>>(4, {128, 64, 32, 129}));
    std::vector<uint8_t> hdst(4 * 2, 0);
    EXPECT_EQ(lv_downsample(1, 4, 0, 1, 2, 0, 3, 32, hsrc.data(), hdst.data()), 1);
    // Output row 1 is the copied last row, so it carries the input pixel unchanged.
    EXPECT_EQ(rgbe_at(hdst, 1, 0, 1), (std::array<uint8_t, 4>{128, 64, 32, 129}));
}

// 64 bytes are enough for a 4 x 4 planar RGBE source.
TEST(ResamplingDownsample, UnknownTypeAndMissingTableWriteNothing) {
    std::vector<uint8_t> src(4 * 4 * 4, 100);
    std::vector<uint8_t> dst(2 * 2 * 4, 0xEE);
    // Type codes 0 and 24 are not accepted and return 0.
    EXPECT_EQ(lv_downsample(4, 4, 12, 2, 2, 6, 3, 0, src.data(), dst.data()), 0);
    EXPECT_EQ(lv_downsample(4, 4, 12, 2, 2, 6, 3, 24, src.data(), dst.data()), 0);
    // With the hook set to 1 and then 2, the type-32 call must return kErrNoMemory.
    for (int k = 1; k <= 2; ++k) {
        ScopedWorkAllocFailure fail(k);
        EXPECT_EQ(lv_downsample(4, 4, 0, 2, 2, 0, 3, 32, src.data(), dst.data()), kErrNoMemory);
    }
    // None of the failed calls may have written to dst.
    EXPECT_EQ(dst, std::vector<uint8_t>(dst.size(), 0xEE));
}

}  // namespace
