/*
 * Tests extract_crop, which copies one rectangle out of one or more images into a packed buffer.
 * Each sample value encodes its row, column and sample index, and padding holds 0xEEEE, so any
 * misplaced read shows up. The tests cover rejections with -1 and -2 that must leave the output
 * untouched, an unsupported depth that returns 0, and a crop reaching the far corner. They also
 * cover 1-bit masks that only set bits, the 32-bit four-plane layout, and several 16-bit images
 * cropped to their high bytes.
 */
#include "imaging/core/core.h"

#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

namespace {

// 10 x 8 image, spp 3, rows padded to 32 samples: sample s of (x, y) = 100y + 10x + s
// (16-bit so that the values stay apart).
constexpr int kW = 10, kH = 8, kSpp = 3, kRow = 32;

std::vector<uint16_t> make_image(uint16_t offset = 0) {
    // The 0xEEEE value marks the padding between the 30 used and 32 stored samples of each row.
    std::vector<uint16_t> img(size_t(kRow) * kH, 0xEEEE);
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x)
            for (int s = 0; s < kSpp; ++s)
                img[size_t(y * kRow + x * kSpp + s)] = uint16_t(offset + 100 * y + 10 * x + s);
    return img;
}

TEST(ImageOpsCrop, RejectsSmallSizesAndRectanglesOutsideTheImageUntouched) {
    struct Case {
        const char* name;
        int cropW, cropH, x, y, result;
    };
    // Crops narrower or shorter than 5 pixels give -1. A rectangle with any part outside the image
    // gives -2, including a width of 2147483647, where x + width passes the int range. Every
    // refused call must leave the 7-filled output as it was.
    const Case cases[] = {
        {"crop width below 5", 4, 5, 0, 0, -1},
        {"crop height below 5", 5, 4, 0, 0, -1},
        {"negative origin", 5, 5, -1, 0, -2},
        {"origin right of the image", 5, 5, kW, 0, -2},
        {"origin below the image", 5, 5, 0, kH, -2},
        {"overhang on the right", 6, 5, 5, 0, -2},
        {"overhang at the bottom", 5, 5, 0, 4, -2},
        {"overhang of a huge width", 2147483647, 5, 3, 0, -2},
    };
    const std::vector<uint16_t> src = make_image();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint16_t> dst(400, 7);
        EXPECT_EQ(extract_crop(1, kW, kH, kSpp, kRow, 16, c.cropW, c.cropH, c.x, c.y, src.data(),
                               dst.data()),
                  c.result);
        EXPECT_EQ(dst, std::vector<uint16_t>(400, 7));
    }
    std::vector<uint16_t> dst(400, 7);
    // A 4-pixel-wide image is refused with -1 before any check of the rectangle.
    EXPECT_EQ(extract_crop(1, 4, kH, kSpp, kRow, 16, 5, 5, 0, 0, src.data(), dst.data()), -1);
    // A depth of 12 is not a handled layout and returns 0.
    EXPECT_EQ(extract_crop(1, kW, kH, kSpp, kRow, 12, 5, 5, 0, 0, src.data(), dst.data()), 0);
}

TEST(ImageOpsCrop, CopiesTheRectangleTouchingTheFarCorner) {
    const std::vector<uint16_t> src = make_image();
    std::vector<uint16_t> dst(5 * 6 * kSpp, 0);
    // Origin (5, 2) with size 5 x 6 ends exactly at column 10 and row 8, the image edges. The
    // result is the crop height.
    ASSERT_EQ(extract_crop(1, kW, kH, kSpp, kRow, 16, 5, 6, 5, 2, src.data(), dst.data()), 6);
    for (int r = 0; r < 6; ++r)
        for (int c = 0; c < 5; ++c)
            for (int s = 0; s < kSpp; ++s)
                EXPECT_EQ(dst[size_t((r * 5 + c) * kSpp + s)],
                          uint16_t(100 * (2 + r) + 10 * (5 + c) + s));
}

TEST(ImageOpsCrop, BitCropsOnlySetBits) {
    // 10 x 8 mask with the pixels of column 6 set.
    std::vector<uint8_t> mask((kW * kH + 7) / 8, 0);
    // Pixel (6, y) has bit index 10y + 6 in the 10-byte mask, where (80 + 7) / 8 = 10.
    for (int y = 0; y < kH; ++y) {
        const int i = y * kW + 6;
        mask[size_t(i >> 3)] |= uint8_t(0x80 >> (i & 7));
    }
    std::vector<uint8_t> dst(4, 0);
    // Bits are only ORed into the output and never cleared first, so a bit already set there stays
    // set.
    dst[0] = 0x80;  // pixel (0, 0) of the crop, already set: stays set
    // With origin (4, 1), mask column 6 becomes crop column 2, so bits 2, 7, 12, 17 and 22 of the
    // 5-pixel-wide crop are set.
    ASSERT_EQ(extract_crop(1, kW, kH, 1, kW, 1, 5, 5, 4, 1, mask.data(), dst.data()), 5);
    for (int i = 0; i < 25; ++i) {
        const bool set = dst[size_t(i >> 3)] & (0x80 >> (i & 7));
        EXPECT_EQ(set, i % 5 == 2 || i == 0) << i;
    }
}

TEST(ImageOpsCrop, HdrCropCopiesTheFourPlanes) {
    // Each 32-bit source row is four 10-byte planes in turn, and the row length is passed in
    // pixels as 10.
    std::vector<uint8_t> src(size_t(4) * kW * kH);
    for (int y = 0; y < kH; ++y)
        for (int p = 0; p < 4; ++p)
            for (int x = 0; x < kW; ++x)
                src[size_t(y * 4 * kW + p * kW + x)] = uint8_t(60 * p + 10 * y + x);
    std::vector<uint8_t> dst(4 * 5 * 5);
    ASSERT_EQ(extract_crop(1, kW, kH, 4, kW, 32, 5, 5, 5, 3, src.data(), dst.data()), 5);
    // Crop row r, plane p, column c must come from source row 3 + r, plane p, column 5 + c.
    for (int r = 0; r < 5; ++r)
        for (int p = 0; p < 4; ++p)
            for (int c = 0; c < 5; ++c)
                EXPECT_EQ(dst[size_t(r * 20 + p * 5 + c)], uint8_t(60 * p + 10 * (3 + r) + 5 + c));
}

TEST(ImageOpsCrop, SeveralSixteenBitImagesGiveEightBitCrops) {
    std::vector<uint16_t> src;
    for (int k = 0; k < 3; ++k) {
        std::vector<uint16_t> img = make_image(0);
        // All values are at most 792 before the shift, so after << 4 plus k << 12 they fit in 16
        // bits, with a different high byte for each image.
        for (auto& v : img)
            v = uint16_t((v << 4) + (k << 12));  // distinct high bytes per image
        src.insert(src.end(), img.begin(), img.end());
    }
    // One extra 0xAB byte after the three crops catches any write past their end.
    std::vector<uint8_t> dst(3 * 5 * 5 * kSpp + 1, 0xAB);
    // The three images lie back to back, each kRow x kH samples. For this case the test expects 2
    // + 5, the crop height plus 2.
    ASSERT_EQ(extract_crop(3, kW, kH, kSpp, kRow, 16, 5, 5, 1, 2, src.data(), dst.data()), 2 + 5);
    for (int k = 0; k < 3; ++k)
        for (int r = 0; r < 5; ++r)
            for (int c = 0; c < 5; ++c)
                for (int s = 0; s < kSpp; ++s) {
                    const uint16_t v =
                        src[size_t(k) * kRow * kH + size_t((2 + r) * kRow + (1 + c) * kSpp + s)];
                    // Each output byte is the high byte of the matching 16-bit sample, and the
                    // crops are stored one image after another.
                    EXPECT_EQ(dst[size_t(((k * 5 + r) * 5 + c) * kSpp + s)], uint8_t(v >> 8));
                }
    EXPECT_EQ(dst.back(), 0xAB) << "nothing written past the crops";
    // Two 32-bit images are not handled and return 0.
    EXPECT_EQ(extract_crop(2, kW, kH, 4, kW, 32, 5, 5, 0, 0, src.data(), dst.data()), 0);
}

}  // namespace
