/*
 * Checks downsample_decimate, which shrinks an image by picking single source pixels rather than
 * averaging them. It covers 1-bit masks, 16-bit and 8-bit samples, and the count of output rows it
 * returns.
 */
#include "imaging/core/core.h"

#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

namespace {

// Reads bit i of a packed mask, taking the most significant bit of each byte first.
bool bit(const std::vector<uint8_t>& m, int i) {
    return m[size_t(i >> 3)] & (0x80 >> (i & 7));
}

TEST(ResamplingDecimate, MaskBitsAreTakenFromEverySecondPixelAndOnlySet) {
    std::vector<uint8_t> src((10 * 10 >> 3) + 1, 0);
    // Sets every source bit whose index is a multiple of 3.
    for (int i = 0; i < 100; ++i)
        if ((i * 7) % 3 == 0) src[size_t(i >> 3)] |= uint8_t(0x80 >> (i & 7));
    std::vector<uint8_t> dst((5 * 5 >> 3) + 1, 0);
    dst[3] = 0x01;  // bit 31, past the 25 output bits, and already set
    dst[0] = 0x40;  // output pixel 1, already set
    ASSERT_EQ(downsample_decimate(10, 10, 5, 5, 0, 0, 1, 0, 0, 0, src.data(), dst.data()), 5);
    // Output pixel (k, i) takes source pixel (2k, 2i); output bit 1 stays set because existing
    // bits are never cleared.
    for (int i = 0; i < 5; ++i)
        for (int k = 0; k < 5; ++k)
            EXPECT_EQ(bit(dst, i * 5 + k), bit(src, 2 * i * 10 + 2 * k) || i * 5 + k == 1)
                << k << "," << i;
    EXPECT_TRUE(bit(dst, 31));
}

TEST(ResamplingDecimate, SixteenBitSourceGivesItsHighBytes) {
    // 6 x 4 RGB, rows padded to 20 samples; sample value 256 x (x + 10y) + 7s.
    std::vector<uint16_t> src(20 * 4, 0);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 6; ++x)
            for (int s = 0; s < 3; ++s)
                src[size_t(y * 20 + 3 * x + s)] = uint16_t(256 * (x + 10 * y + 50 * s) + 7);
    std::vector<uint8_t> dst(3 * 2 * 3, 0);
    // Rows are 20 samples apart with 18 in use. For example, output column 1, row 1, channel 2
    // reads source x 2, y 2, value 256 x 122 + 7, and gives 122.
    ASSERT_EQ(downsample_decimate(6, 4, 3, 2, 3, 3, 16, 0, 20, 0, src.data(), dst.data()), 2);
    for (int i = 0; i < 2; ++i)
        for (int k = 0; k < 3; ++k)
            for (int s = 0; s < 3; ++s)
                EXPECT_EQ(dst[size_t((i * 3 + k) * 3 + s)], uint8_t(2 * k + 10 * 2 * i + 50 * s));
}

TEST(ResamplingDecimate, EightBitGreyToRgbAndOtherTypes) {
    const std::vector<uint8_t> src = {1, 2, 3, 4, 5, 6, 7, 8, 9};  // 3 x 3 grey
    std::vector<uint8_t> dst(2 * 2 * 3, 0);
    ASSERT_EQ(downsample_decimate(3, 3, 2, 2, 1, 3, 8, 0, 0, 0, src.data(), dst.data()), 2);
    // sx = 1.5: columns 0 and 1; rows 0 and 1; the grey sample fills all three channels.
    EXPECT_EQ(dst, (std::vector<uint8_t>{1, 1, 1, 2, 2, 2, 4, 4, 4, 5, 5, 5}));
    // A 32-bit depth is refused with -1, and zero output rows gives 0.
    EXPECT_EQ(downsample_decimate(3, 3, 2, 2, 1, 3, 32, 0, 0, 0, src.data(), dst.data()), -1);
    EXPECT_EQ(downsample_decimate(3, 3, 2, 0, 1, 3, 8, 0, 0, 0, src.data(), dst.data()), 0);
}

}  // namespace
