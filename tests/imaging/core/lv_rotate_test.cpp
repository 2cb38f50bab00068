/*
 * Checks lv_rotate on a 3 x 2 image, comparing each output pixel with kCases, which lists source
 * pixel numbers for each angle. The check covers interleaved 8-bit and 16-bit samples and planar
 * RGBE scanlines. Each accepted call returns 3, the output height, which equals the input width.
 * Rejected arguments return 0 and write nothing.
 */
#include "imaging/core/core.h"

#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

namespace {

// The 3 x 2 image of pixel numbers 0 1 2 / 3 4 5 and the 2 x 3 results, in pixel
// numbers, row by row.
struct Case {
    int angle;
    std::vector<int> pixels;
};
// Each list is read row by row over the 2-wide, 3-high output; for 90, output row 0 is source
// pixels 3 then 0.
const Case kCases[] = {
    {90, {3, 0, 4, 1, 5, 2}},
    {270, {2, 5, 1, 4, 0, 3}},
    {-90, {0, 3, 1, 4, 2, 5}},
    {45, {0, 0, 1, 1, 2, 2}},  // another angle repeats source pixel (i, 0)
};

// Samples of pixel p: 10p, 10p + 1, 10p + 2 (spp 3).
template <typename T>
void check_interleaved() {
    std::vector<T> src(3 * 2 * 3);
    for (int p = 0; p < 6; ++p)
        for (int s = 0; s < 3; ++s)
            src[size_t(3 * p + s)] = T(10 * p + s + (sizeof(T) == 2 ? 1000 : 0));
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.angle);
        std::vector<T> dst(src.size(), T(0));
        // The arguments are angle, width 3, height 2, samples per pixel, and bits per sample.
        ASSERT_EQ(lv_rotate(c.angle, 3, 2, 3, int(8 * sizeof(T)), src.data(), dst.data()), 3);
        for (int q = 0; q < 6; ++q)
            for (int s = 0; s < 3; ++s)
                EXPECT_EQ(dst[size_t(3 * q + s)], src[size_t(3 * c.pixels[size_t(q)] + s)]);
    }
}

TEST(ImageOpsRotate, QuarterTurnsOf8BitPixels) {
    check_interleaved<uint8_t>();
}

TEST(ImageOpsRotate, QuarterTurnsOf16BitPixels) {
    check_interleaved<uint16_t>();
}

TEST(ImageOpsRotate, QuarterTurnsMoveAllFourPlanesOfHdrPixels) {
    // Scanline y: R plane, G plane, B plane, E plane of width 3.
    std::vector<uint8_t> src(3 * 2 * 4);
    for (int y = 0; y < 2; ++y)
        for (int plane = 0; plane < 4; ++plane)
            for (int x = 0; x < 3; ++x)
                src[size_t(y * 12 + plane * 3 + x)] = uint8_t(50 * plane + 3 * y + x);
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.angle);
        std::vector<uint8_t> dst(src.size(), 0);
        ASSERT_EQ(lv_rotate(c.angle, 3, 2, 4, 32, src.data(), dst.data()), 3);
        // Output: 3 rows of width 2.
        for (int row = 0; row < 3; ++row)
            for (int plane = 0; plane < 4; ++plane)
                for (int j = 0; j < 2; ++j)
                    EXPECT_EQ(dst[size_t(row * 8 + plane * 2 + j)],
                              uint8_t(50 * plane + c.pixels[size_t(row * 2 + j)]));
    }
}

TEST(ImageOpsRotate, OneSampleAndRejectedArgumentsWriteNothingElse) {
    const uint8_t grey[6] = {0, 1, 2, 3, 4, 5};
    uint8_t out[6] = {};
    // One sample per pixel gives the same order as the 90 row of kCases.
    ASSERT_EQ(lv_rotate(90, 3, 2, 1, 8, grey, out), 3);
    EXPECT_EQ(std::vector<uint8_t>(out, out + 6), (std::vector<uint8_t>{3, 0, 4, 1, 5, 2}));
    uint8_t untouched[6] = {9, 9, 9, 9, 9, 9};
    // Width 0 and a 12-bit sample size are both rejected with 0.
    EXPECT_EQ(lv_rotate(90, 0, 2, 1, 8, grey, untouched), 0);
    EXPECT_EQ(lv_rotate(90, 3, 2, 1, 12, grey, untouched), 0);
    EXPECT_EQ(std::vector<uint8_t>(untouched, untouched + 6), std::vector<uint8_t>(6, 9));
}

}  // namespace
