/*
 * Checks extract_basepreview, which shrinks an image by taking every step-th pixel in each
 * direction and packing the results into the output. The synthetic 20 x 20, three-sample image
 * stores each pixel's number in the high byte of its 16-bit samples, so every output sample can be
 * traced back to its source position. The first test runs output sizes 10, 5 and 20 at 16 bits,
 * plus size 7, which does not divide the side and must be refused without writing. The second test
 * covers the flag that keeps only the high byte, the four-plane 32-bit layout, the 1-bit layout,
 * and refused or unsupported depths.
 */
#include "imaging/core/core.h"

#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

namespace {

// 20 x 20, spp 3, rows padded to 64 samples: sample s of (x, y) = 20y + x + s... as
// 16-bit values 256 x (x + 20y) + s so that the high byte is the pixel number.
constexpr int kSide = 20, kSpp = 3, kRow = 64;

std::vector<uint16_t> make_image() {
    std::vector<uint16_t> img(size_t(kRow) * kSide, 0);
    // A row length of 64 is more than the 60 samples a row uses, so four zero samples of padding
    // end each row, and a wrong stride would read them.
    for (int y = 0; y < kSide; ++y)
        for (int x = 0; x < kSide; ++x)
            for (int s = 0; s < kSpp; ++s)
                img[size_t(y * kRow + x * kSpp + s)] = uint16_t(256 * ((x + 20 * y) % 256) + s);
    return img;
}

TEST(ImageOpsBasePreview, TakesEveryStepthPixelOfThePyramidLevel) {
    struct Case {
        int out, result, step;
    };
    // The step is the side divided by the output size. Because 20 / 7 is not whole, that case
    // expects -5, and its step of 0 is never used.
    const Case cases[] = {{10, 10, 2}, {5, 5, 4}, {20, 20, 1}, {7, -5, 0}};
    const std::vector<uint16_t> src = make_image();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.out);
        // The 0xFFFF fill shows whether a refused call wrote anything.
        std::vector<uint16_t> dst(size_t(c.out) * c.out * kSpp, 0xFFFF);
        ASSERT_EQ(extract_basepreview(16, kSide, kSide, kSpp, kRow, c.out, c.out, 0, src.data(),
                                      nullptr, dst.data()),
                  c.result);
        if (c.result < 0) {
            EXPECT_EQ(dst, std::vector<uint16_t>(dst.size(), 0xFFFF));
            continue;
        }
        // Output pixel (j, i) must equal source pixel (j x step, i x step), read with the padded
        // row stride of 64.
        for (int i = 0; i < c.out; ++i)
            for (int j = 0; j < c.out; ++j)
                for (int s = 0; s < kSpp; ++s)
                    EXPECT_EQ(dst[size_t((i * c.out + j) * kSpp + s)],
                              src[size_t(i * c.step * kRow + j * c.step * kSpp + s)]);
    }
}

TEST(ImageOpsBasePreview, HighByteOnlyGivesEightBitsAndOtherLayoutsFollow) {
    const std::vector<uint16_t> src = make_image();
    std::vector<uint8_t> dst(10 * 10 * kSpp);
    ASSERT_EQ(extract_basepreview(16, kSide, kSide, kSpp, kRow, 10, 10, 1, src.data(), nullptr,
                                  dst.data()),
              10);
    // Output (4, 3) comes from source (8, 6), whose high byte is 128, and flag 1 keeps only that
    // byte.
    EXPECT_EQ(dst[size_t((3 * 10 + 4) * kSpp)], uint8_t((8 + 20 * 6) % 256));

    // Bits 32: four planes, every second pixel.
    std::vector<uint8_t> hdr(size_t(4) * kSide * kSide);
    for (size_t i = 0; i < hdr.size(); ++i)
        hdr[i] = uint8_t(i % 253);
    std::vector<uint8_t> out(4 * 10 * 10);
    // In the 32-bit layout each row holds four 20-byte planes, the row length is passed as 0, and
    // the output rows hold four 10-byte planes.
    ASSERT_EQ(
        extract_basepreview(32, kSide, kSide, 4, 0, 10, 10, 0, hdr.data(), nullptr, out.data()),
        10);
    // Output row 3, plane 2, column 4 comes from source row 6, plane 2, column 8, which is byte 6
    // x 80 + 2 x 20 + 8.
    EXPECT_EQ(out[size_t(3 * 40 + 2 * 10 + 4)], hdr[size_t(6 * 80 + 2 * 20 + 8)]);

    // Bits 1: bit (2j, 2i) of the source.
    std::vector<uint8_t> mask(50, 0);
    const int set = 6 * kSide + 8;  // pixel (8, 6)
    // Bits are packed most significant bit first across the whole image, so pixel 128 is bit 0x80
    // of byte 16.
    mask[size_t(set >> 3)] |= uint8_t(0x80 >> (set & 7));
    // Thirteen bytes hold the 100 output bits. The 0xFF fill checks that clear bits are really
    // written as 0.
    std::vector<uint8_t> bits(13, 0xFF);
    ASSERT_EQ(
        extract_basepreview(1, kSide, kSide, 1, 0, 10, 10, 0, mask.data(), nullptr, bits.data()),
        10);
    // Only output bit 34, pixel (4, 3), may be set, because it mirrors source pixel (8, 6).
    for (int i = 0; i < 100; ++i)
        EXPECT_EQ(bool(bits[size_t(i >> 3)] & (0x80 >> (i & 7))), i == 3 * 10 + 4) << i;

    // A source only 4 pixels wide is refused with -1.
    EXPECT_EQ(extract_basepreview(8, 4, kSide, 1, kSide, 4, 4, 0, src.data(), nullptr, dst.data()),
              -1);
    // A depth of 12 is not handled and returns 0 rather than a size.
    EXPECT_EQ(
        extract_basepreview(12, kSide, kSide, 1, kSide, 10, 10, 0, src.data(), nullptr, dst.data()),
        0);
}

}  // namespace
