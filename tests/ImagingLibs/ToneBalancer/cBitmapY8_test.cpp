// The grey bitmaps: the fixed-point luma of 8- and 16-bit sources, the half-size reduction,
// the grey write-out, the float bitmap's layout, and the 16-bit stride that must cover the
// 6 bytes a pixel the conversion reads.
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "ImagingLibs/ToneBalancer/ToneBalancer.h"
#include "tests/ImagingLibs/ToneBalancer/tm_test_blocks.h"

using namespace TmEngine;
using tmtest::ExpectThrow;

namespace {

// Rows are fStride bytes apart, so x and y address the byte at y * fStride + x.
std::uint8_t Y8At(const cBitmapY8& b, int x, int y) {
    return b.GetY8()[std::size_t(y) * std::size_t(b.fStride) + std::size_t(x)];
}

}  // namespace

TEST(cBitmapY8, LumaOfWhiteAndRedIn8And16Bits) {
    // The bytes are in B, G, R order, so the second pixel {0, 0, 255} is pure red. The stride is 3
    // bytes × 2 pixels.
    const std::uint8_t bgr8[] = {255, 255, 255, 0, 0, 255};
    std::unique_ptr<cBitmapY8> y8(cBitmapY8::FromBGR8(bgr8, 2, 1, 6));
    // White in 8 bits gives 254 while white in 16 bits gives 255; red gives 76 at both depths.
    EXPECT_EQ(Y8At(*y8, 0, 0), 254);
    EXPECT_EQ(Y8At(*y8, 1, 0), 76);

    const std::uint16_t bgr16[] = {65535, 65535, 65535, 0, 0, 65535};
    // The stride is given in bytes: 2 bytes × 3 channels × 2 pixels = 12.
    std::unique_ptr<cBitmapY8> y16(cBitmapY8::FromBGR16(bgr16, 2, 1, 12));
    EXPECT_EQ(Y8At(*y16, 0, 0), 255);
    EXPECT_EQ(Y8At(*y16, 1, 0), 76);
}

TEST(cBitmapY8, FromBitmapLDROf16BitsEqualsFromBGR16OfItsArray) {
    cBitmapBGR16 src(3, 2, eColorSpace_sRGB);
    for (int y = 0; y < 2; ++y)
        for (int i = 0; i < 9; ++i)
            src.GetImageData()[std::size_t(y) * src.fStride / 2 + i] =
                std::uint16_t(7919 * (i + 9 * y) + 123);
    // FromBitmapLDR on a 16-bit bitmap must match FromBGR16 on the same array and stride, pixel by
    // pixel.
    std::unique_ptr<cBitmapY8> a(cBitmapY8::FromBitmapLDR(&src));
    std::unique_ptr<cBitmapY8> b(cBitmapY8::FromBGR16(src.GetImageData(), 3, 2, src.fStride));
    ASSERT_TRUE(a && b);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x)
            EXPECT_EQ(Y8At(*a, x, y), Y8At(*b, x, y));

    cBitmapBGR8 src8(1, 1, eColorSpace_sRGB);
    src8.GetBGR8()[0] = 0;
    src8.GetBGR8()[1] = 0;
    src8.GetBGR8()[2] = 255;
    // The 8-bit path through FromBitmapLDR gives the same red luma as FromBGR8.
    std::unique_ptr<cBitmapY8> c(cBitmapY8::FromBitmapLDR(&src8));
    EXPECT_EQ(Y8At(*c, 0, 0), 76);
}

TEST(cBitmapY8, HalveAveragesTopLeftBlocksAndDropsOddEdges) {
    cBitmapY8 src(5, 3);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 5; ++x)
            src.GetY8()[y * src.fStride + x] = std::uint8_t(10 * y + x);
    // A 5×3 source halves to 2×1. The odd fifth column and third row are dropped.
    std::unique_ptr<cBitmapY8> half(src.Halve());
    ASSERT_EQ(half->fWidth, 2);
    ASSERT_EQ(half->fHeight, 1);
    // Each output is the truncated mean of a 2×2 block: (0 + 1 + 10 + 11) = 22, and 22 >> 2 = 5.
    EXPECT_EQ(Y8At(*half, 0, 0), (0 + 1 + 10 + 11) >> 2);
    EXPECT_EQ(Y8At(*half, 1, 0), (2 + 3 + 12 + 13) >> 2);

    cBitmapY8 thin(1, 8);
    // Halving a width of 1 gives width 0, so the half-size bitmap's constructor throws. The delete
    // only matters if a bitmap were returned.
    ExpectThrow<cArgumentException>([&] { delete thin.Halve(); },
                                    "Argument pWidth must be greater than zero.");
}

TEST(cBitmapY8, CopyToBGR8WritesGreyAndChecksInOrder) {
    cBitmapY8 src(2, 2);
    const std::uint8_t values[] = {1, 2, 3, 4};
    for (int i = 0; i < 4; ++i)
        src.GetY8()[(i / 2) * src.fStride + i % 2] = values[i];
    // A stride of 7 leaves one trailing byte a row that CopyToBGR8 must not touch.
    std::vector<std::uint8_t> out(2 * 7, 0xEE);
    src.CopyToBGR8(out.data(), 2, 2, 7);
    const std::vector<std::uint8_t> expected = {1, 1, 1, 2, 2, 2, 0xEE, 3, 3, 3, 4, 4, 4, 0xEE};
    EXPECT_EQ(out, expected);

    // The null check comes first: it is reported even though 9 × 9 and stride 0 are also wrong.
    ExpectThrow<cArgumentNullException>([&] { src.CopyToBGR8(nullptr, 9, 9, 0); },
                                        "Argument pDstBGR8 cannot be null.");
    ExpectThrow<cArgumentException>([&] { src.CopyToBGR8(out.data(), 3, 9, 0); },
                                    "Argument pDstWidth must be equal to this->fWidth.");
    ExpectThrow<cArgumentException>([&] { src.CopyToBGR8(out.data(), 2, 3, 0); },
                                    "Argument pDstHeight must be equal to this->fHeight.");
    // A stride of 5 is below 3 × 2 = 6.
    ExpectThrow<cArgumentException>(
        [&] { src.CopyToBGR8(out.data(), 2, 2, 5); },
        "Argument pDstStride must be greater than or equal to 3*pDstWidth.");
}

TEST(cBitmapY8, ConversionChecksInOrder) {
    const std::uint8_t b8[12] = {};
    const std::uint16_t b16[12] = {};
    struct Case {
        std::function<void()> call;
        bool null;
        const char* message;
    };
    // Each case passes every check before the one it names, so the table also fixes the order:
    // null, width, height, then stride.
    const Case cases[] = {
        {[&] { cBitmapY8::FromBGR8(nullptr, 0, 0, 0); }, true, "Argument pSrcBGR8 cannot be null."},
        {[&] { cBitmapY8::FromBGR8(b8, 0, 0, 0); }, false,
         "Argument pSrcWidth must be greater than zero."},
        {[&] { cBitmapY8::FromBGR8(b8, 1, 0, 0); }, false,
         "Argument pSrcHeight must be greater than zero."},
        {[&] { cBitmapY8::FromBGR8(b8, 2, 1, 5); }, false,
         "Argument pSrcStride must be greater than or equal to 3*pSrcWidth."},
        {[&] { cBitmapY8::FromBGR16(nullptr, 0, 0, 0); }, true,
         "Argument pSrcBGR16 cannot be null."},
        {[&] { cBitmapY8::FromBGR16(b16, 0, 1, 6); }, false,
         "Argument pSrcWidth must be greater than zero."},
        {[&] { cBitmapY8::FromBGR16(b16, 1, 0, 6); }, false,
         "Argument pSrcHeight must be greater than zero."},
        // The 16-bit rows are 6 bytes a pixel: a stride of 3..6 x width - 1 would read the last
        // row past a buffer of height x stride bytes.
        {[&] { cBitmapY8::FromBGR16(b16, 2, 2, 6); }, false,
         "Argument pSrcStride must be greater than or equal to 2*3*pSrcWidth."},
        {[&] { cBitmapY8::FromBGR16(b16, 2, 2, 11); }, false,
         "Argument pSrcStride must be greater than or equal to 2*3*pSrcWidth."},
        {[&] { cBitmapY8::FromBitmapLDR(nullptr); }, true, "Argument pSrcLDR cannot be null."},
    };
    // Null pointers expect cArgumentNullException and all other cases cArgumentException, each
    // with its exact message.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        if (c.null)
            ExpectThrow<cArgumentNullException>(c.call, c.message);
        else
            ExpectThrow<cArgumentException>(c.call, c.message);
    }
    // Exactly 6 x width passes and reads only the buffer (the sanitizer watches the heap copy).
    std::vector<std::uint16_t> exact(2 * 6, 65535);
    // A stride of 12 is exactly 6 × 2 bytes, and the 24-byte vector holds exactly two such rows,
    // so reading past the last row would leave the heap block.
    std::unique_ptr<cBitmapY8> ok(cBitmapY8::FromBGR16(exact.data(), 2, 2, 12));
    EXPECT_EQ(Y8At(*ok, 1, 1), 255);
}

TEST(cBitmapY8, StorageAndReleaseChecks) {
    cBitmapY8 b(5, 3);
    // Five one-byte pixels are padded to a stride of 8.
    EXPECT_EQ(b.fStride, 8);
    ExpectThrow<cArgumentException>([] { cBitmapY8(0, 1); },
                                    "Argument pWidth must be greater than zero.");
    ExpectThrow<cArgumentNullException>([] { cBitmapY8::FreeBitmapData(nullptr); },
                                        "Argument 'pY8' cannot be null.");
    // The counting allocator refuses the first allocation, which is the pixel array, so the
    // constructor throws cOutOfMemoryException.
    tmtest::ScopedCountingBlocks refuse(1);
    ExpectThrow<cOutOfMemoryException>([] { cBitmapY8(2, 2); },
                                       "Out of memory while allocating bitmap array.");
}

TEST(cBitmapY32, StrideAndArraySizeAndChecks) {
    tmtest::ScopedCountingBlocks blocks;
    std::size_t oneByOne = 0;  // 16 bytes x 4 rows, plus the block's own overhead
    {
        // The live bytes of a 1×1 bitmap give the baseline: the array plus the allocator's
        // per-block overhead.
        cBitmapY32 b(1, 1);
        oneByOne = tmtest::gBlocks.liveBytes;
    }
    {
        cBitmapY32 b(5, 3);
        EXPECT_EQ(b.fStride, 32);
        // A 5×3 bitmap takes a 32-byte stride × 4 padded rows = 128 bytes, against 16 × 4 = 64 for
        // 1×1. The overhead cancels in the difference.
        EXPECT_EQ(tmtest::gBlocks.liveBytes - oneByOne, 128u - 64u);
    }
    // Both bitmaps have been destroyed, so nothing is left allocated.
    EXPECT_EQ(tmtest::gBlocks.liveBytes, 0u);
    ExpectThrow<cArgumentException>([] { cBitmapY32(1, 0); },
                                    "Argument pHeight must be greater than zero.");
    ExpectThrow<cArgumentNullException>([] { cBitmapY32::FreeBitmapData(nullptr); },
                                        "Argument 'pY32' cannot be null.");
    // Setting failAt to one past the current count makes the very next allocation fail.
    tmtest::gBlocks.failAt = tmtest::gBlocks.allocs + 1;
    ExpectThrow<cOutOfMemoryException>([] { cBitmapY32(2, 2); }, "Cannot alloc bitmap array.");
}
