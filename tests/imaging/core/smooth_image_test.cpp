/*
 * Tests smooth_image, which is called with a window radius, a value range, the width, height,
 * channel count and byte stride of the source, and source and destination buffers. On success it
 * returns the height. A radius whose window does not fit returns -5 and leaves the destination
 * alone. Colour input is first turned into a grey work buffer, so failing that allocation gives
 * kErrNoMemory.
 */
#include "imaging/core/core.h"
#include "imaging/core/test_hooks.h"

#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

namespace {

// Range 0 still returns the row count, 9, but writes no destination byte.
TEST(ImageOpsSmooth, RangeZeroLeavesTheDestination) {
    std::vector<uint8_t> src(12 * 9);
    for (size_t i = 0; i < src.size(); ++i)
        src[i] = uint8_t(i * 7);
    std::vector<uint8_t> dst(src.size(), 42);
    EXPECT_EQ(smooth_image(2, 0, 12, 9, 1, 12, src.data(), dst.data()), 9);
    EXPECT_EQ(dst, std::vector<uint8_t>(src.size(), 42));
}

// The radius is rejected when twice its value reaches the height (3 with 6 rows) or the width (5
// with 10 columns), and also when it is negative.
TEST(ImageOpsSmooth, TooLargeAWindowIsRejectedUntouched) {
    std::vector<uint8_t> src(10 * 6, 1), dst(10 * 6, 42);
    EXPECT_EQ(smooth_image(3, 10, 10, 6, 1, 10, src.data(), dst.data()), -5) << "2 x 3 >= 6 rows";
    EXPECT_EQ(smooth_image(5, 10, 10, 20, 1, 10, src.data(), dst.data()), -5) << "2 x 5 >= 10";
    EXPECT_EQ(smooth_image(-1, 10, 10, 6, 1, 10, src.data(), dst.data()), -5);
    EXPECT_EQ(dst, std::vector<uint8_t>(10 * 6, 42));
}

TEST(ImageOpsSmooth, MeansWithinTheRangeAndKeepsEdges) {
    // Left half 10, right half 200, with a pixel of 14 in the left half.
    const int w = 10, h = 7;
    std::vector<uint8_t> src(size_t(w) * h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            src[size_t(y * w + x)] = x < 5 ? 10 : 200;
    src[size_t(3 * w + 2)] = 14;
    std::vector<uint8_t> dst(src.size(), 0);
    ASSERT_EQ(smooth_image(1, 20, w, h, 1, w, src.data(), dst.data()), h);
    // Pixel (2, 3) averages its 3 x 3 window of eight 10s and one 14: 94 / 9 truncates to 10.
    EXPECT_EQ(dst[size_t(3 * w + 2)], uint8_t((8 * 10 + 14) / 9)) << "mean of its 3 x 3 window";
    // At column 4 the neighbouring 200s differ by 190, beyond range 20, so only the 10s are
    // averaged.
    EXPECT_EQ(dst[size_t(3 * w + 4)], 10) << "the 200s across the edge are out of range";
    EXPECT_EQ(dst[size_t(3 * w + 5)], 200);
    EXPECT_EQ(dst[0], 10) << "corner window clipped to the image";
}

TEST(ImageOpsSmooth, ColourInputIsMadeGreyFirst) {
    // One colour (100, 200, 50): grey = 0.2 x 100 + 0.65 x 200 + 0.15 x 50 = 157.5 -> 157.
    const int w = 6, h = 5, stride = 20;
    // The stride of 20 exceeds 6 x 3 = 18 bytes, so the zero padding at the end of each row must
    // not be read as pixels.
    std::vector<uint8_t> src(size_t(stride) * h, 0);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            src[size_t(y * stride + 3 * x)] = 100;
            src[size_t(y * stride + 3 * x + 1)] = 200;
            src[size_t(y * stride + 3 * x + 2)] = 50;
        }
    std::vector<uint8_t> dst(size_t(w) * h, 0);
    ASSERT_EQ(smooth_image(2, 5, w, h, 3, stride, src.data(), dst.data()), h);
    EXPECT_EQ(dst, std::vector<uint8_t>(size_t(w) * h, 157));
    {
        // The first work allocation in the call is the grey buffer.
        ScopedWorkAllocFailure failGrey(1);
        EXPECT_EQ(smooth_image(2, 5, w, h, 3, stride, src.data(), dst.data()), kErrNoMemory);
    }
}

}  // namespace
