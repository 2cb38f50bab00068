// Rectangle copies and fills: the order of the checks (sizes, source corners, destination
// corners, with corner sums that must not wrap), the sample-by-sample order that an
// overlapping copy inside one bitmap exposes, rows located by each bitmap's own stride, the
// generic copy's depth check, and fills that keep the padding.
#include <climits>
#include <cstdint>
#include <cstring>
#include <functional>
#include <vector>

#include <gtest/gtest.h>

#include "ImagingLibs/ToneBalancer/ToneBalancer.h"
#include "tests/ImagingLibs/ToneBalancer/tm_test_blocks.h"

using namespace TmEngine;
using tmtest::ExpectThrow;

namespace {

// Any byte still equal to this pattern after a call was not written by that call.
constexpr std::uint8_t kCanary = 0xA5;

std::size_t PaddedBytes(const cBitmap& b) {
    // The height is rounded up to a multiple of four rows (3 gives 4), and this is the extent that
    // the tests memset and scan.
    return std::size_t(b.fStride) * std::size_t((b.fHeight + 3) & ~3);
}

std::uint8_t* Px8(cBitmapBGR8& b, int x, int y) {
    return b.GetBGR8() + std::size_t(y) * b.fStride + 3 * std::size_t(x);
}

std::uint16_t* Px16(cBitmapBGR16& b, int x, int y) {
    return reinterpret_cast<std::uint16_t*>(reinterpret_cast<std::uint8_t*>(b.GetImageData()) +
                                            std::size_t(y) * b.fStride) +
           3 * std::size_t(x);
}

}  // namespace

// src (4x3) is filled with 1 and dst (2x2) with the canary. Each case gives sizes and corners for
// Copy, and every case must be refused with the listed message.
TEST(cImageUtilsCopy, ChecksInOrderAndWriteNothing) {
    cBitmapBGR8 src(4, 3, eColorSpace_sRGB);
    cBitmapBGR8 dst(2, 2, eColorSpace_sRGB);
    std::memset(src.GetBGR8(), 1, PaddedBytes(src));
    std::memset(dst.GetBGR8(), kCanary, PaddedBytes(dst));
    const char* kSrcTL = "Top/Left corner of source rectangle is out of range.";
    const char* kSrcBR = "Bottom/Right corner of source rectangle is out of range.";
    const char* kDstTL = "Top/Left corner of destination rectangle is out of range.";
    const char* kDstBR = "Bottom/Right corner of destination rectangle is out of range.";
    struct Case {
        int sl, st, dl, dt, w, h;
        const char* message;
    };
    // A corner equal to the width or height is already out of range. With left 3 and width 2 the
    // right edge is 5, which exceeds width 4 and gives the bottom/right error.
    const Case cases[] = {
        // Sizes come before any corner, even when the corners are out of range too.
        {-1, -1, -1, -1, 0, 1, "Argument pWidth must be greater than zero."},
        {-1, -1, -1, -1, 1, 0, "Argument pHeight must be greater than zero."},
        {4, 0, 0, 0, 1, 1, kSrcTL},
        {0, -1, 0, 0, 1, 1, kSrcTL},
        {0, 3, 0, 0, 1, 1, kSrcTL},
        {3, 0, 0, 0, 2, 1, kSrcBR},
        {0, 2, 0, 0, 1, 2, kSrcBR},
        // A left of 1 and a width of INT_MAX: the 32-bit sum would wrap negative and pass.
        {1, 0, 0, 0, INT_MAX, 1, kSrcBR},
        {1, 0, 1, 0, INT_MAX, 1, kSrcBR},
        {0, 1, 0, 0, 1, INT_MAX, kSrcBR},
        // The destination is tested only once the source has passed.
        {0, 0, 0, -1, 1, 1, kDstTL},
        {0, 0, 2, 0, 1, 1, kDstTL},
        {0, 0, 1, 0, 2, 1, kDstBR},
        {0, 0, 0, 1, 1, 2, kDstBR},
        {0, 0, 1, 1, 1, INT_MAX - 1, kSrcBR},
    };
    // SCOPED_TRACE labels each failure with the case's six numbers.
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.sl << "," << c.st << "," << c.dl << "," << c.dt << ","
                                        << c.w << "," << c.h);
        ExpectThrow<cArgumentException>(
            [&] { cImageUtils::Copy(&src, &dst, c.sl, c.st, c.dl, c.dt, c.w, c.h); }, c.message);
    }
    // The sizes here are zero, yet a null message is expected, so null checks come before size
    // checks. With both pointers null, the source is tested first.
    ExpectThrow<cArgumentNullException>(
        [&] {
            cImageUtils::Copy(static_cast<const cBitmapBGR8*>(nullptr), nullptr, 0, 0, 0, 0, 0, 0);
        },
        "Argument pSrcBGR cannot be null.");
    ExpectThrow<cArgumentNullException>(
        [&] { cImageUtils::Copy(&src, static_cast<cBitmapBGR8*>(nullptr), 0, 0, 0, 0, 0, 0); },
        "Argument pDstBGR cannot be null.");
    // The Y8 overload has the same null order under its own argument names.
    cBitmapY8 y8(2, 2);
    ExpectThrow<cArgumentNullException>(
        [&] { cImageUtils::Copy(static_cast<const cBitmapY8*>(nullptr), &y8, 0, 0, 0, 0, 1, 1); },
        "Argument pSrcY8 cannot be null.");
    ExpectThrow<cArgumentNullException>(
        [&] { cImageUtils::Copy(&y8, static_cast<cBitmapY8*>(nullptr), 0, 0, 0, 0, 1, 1); },
        "Argument pDstY8 cannot be null.");
    // The whole padded destination is scanned so that a partial write by any refused call is
    // caught.
    for (std::size_t i = 0; i < PaddedBytes(dst); ++i)
        ASSERT_EQ(dst.GetBGR8()[i], kCanary);

    // The last column and row may be reached exactly.
    cImageUtils::Copy(&src, &dst, 3, 2, 1, 1, 1, 1);
    EXPECT_EQ(Px8(dst, 1, 1)[0], 1);
    EXPECT_EQ(Px8(dst, 0, 1)[0], kCanary);
}

// Copying (0,0) to (1,0) moves left to right and reads samples already overwritten. Pixel 1 takes
// pixel 0, then pixel 2 takes the new pixel 1, so every pixel ends up with column 0's values 100y
// + k.
TEST(cImageUtilsCopy, OverlappingCopyInsideOneBitmapRepeatsTheFirstPixel) {
    cBitmapBGR8 b(3, 2, eColorSpace_sRGB);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x)
            for (int k = 0; k < 3; ++k)
                Px8(b, x, y)[k] = std::uint8_t(100 * y + 10 * x + k);
    cImageUtils::Copy(&b, &b, 0, 0, 1, 0, 2, 2);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x)
            for (int k = 0; k < 3; ++k)
                EXPECT_EQ(Px8(b, x, y)[k], 100 * y + k) << x << "," << y << "," << k;

    // To the left the same order gives the plain shifted copy.
    cBitmapY8 g(4, 1);
    for (int x = 0; x < 4; ++x)
        g.GetY8()[x] = std::uint8_t(x + 1);
    // Reading from x+1 and writing to x stays ahead of the writes, giving 1,2,3,4 → 2,3,4,4.
    cImageUtils::Copy(&g, &g, 1, 0, 0, 0, 3, 1);
    EXPECT_EQ(std::vector<int>(g.GetY8(), g.GetY8() + 4), (std::vector<int>{2, 3, 4, 4}));
}

TEST(cImageUtilsCopy, SixteenBitRowsFollowEachBitmapsStride) {
    // The two bitmaps differ in width and colour space, and the copy still proceeds. It places
    // each row by its own bitmap's stride.
    cBitmapBGR16 src(3, 5, eColorSpace_sRGB);
    cBitmapBGR16 dst(6, 2, eColorSpace_ProPhotoRGB);
    std::memset(dst.GetImageData(), 0, PaddedBytes(dst));
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 3; ++x)
            for (int k = 0; k < 3; ++k)
                Px16(src, x, y)[k] = std::uint16_t(1000 * y + 100 * x + k);
    // Destination (4+c, r) receives source (1+c, 3+r). The check on the following lines verifies
    // this with the 1000y + 100x + k pattern.
    cImageUtils::Copy(&src, &dst, 1, 3, 4, 0, 2, 2);
    for (int r = 0; r < 2; ++r)
        for (int c = 0; c < 2; ++c)
            for (int k = 0; k < 3; ++k)
                EXPECT_EQ(Px16(dst, 4 + c, r)[k], 1000 * (3 + r) + 100 * (1 + c) + k);
    // Column 3, to the left of the rectangle, keeps its zero.
    EXPECT_EQ(Px16(dst, 3, 0)[2], 0);
}

// The cBitmapLDR overload tests for null first, with the same messages as the BGR8 form. It then
// compares bit depths, and a matching pair reaches the size check, as the width-0 case shows.
TEST(cImageUtilsCopy, GenericCopyChecksDepthThenHandsOver) {
    cBitmapBGR8 b8(2, 2, eColorSpace_sRGB);
    cBitmapBGR16 b16(2, 2, eColorSpace_sRGB);
    cBitmapBGR16 c16(2, 2, eColorSpace_sRGB);
    ExpectThrow<cArgumentNullException>(
        [&] { cImageUtils::Copy(static_cast<const cBitmapLDR*>(nullptr), &b16, 0, 0, 0, 0, 1, 1); },
        "Argument pSrcBGR cannot be null.");
    ExpectThrow<cArgumentNullException>(
        [&] { cImageUtils::Copy(&b16, static_cast<cBitmapLDR*>(nullptr), 0, 0, 0, 0, 1, 1); },
        "Argument pDstBGR cannot be null.");
    ExpectThrow<cArgumentException>(
        [&] {
            cImageUtils::Copy(static_cast<const cBitmapLDR*>(&b8), static_cast<cBitmapLDR*>(&b16),
                              0, 0, 0, 0, 1, 1);
        },
        "Argument pSrcBGR and pDstBGR must have the same bit depth.");
    ExpectThrow<cArgumentException>(
        [&] {
            cImageUtils::Copy(static_cast<const cBitmapLDR*>(&b16), static_cast<cBitmapLDR*>(&c16),
                              0, 0, 0, 0, 0, 1);
        },
        "Argument pWidth must be greater than zero.");
    // b16 stores (9,8,7) because the third fill value comes first. After the one-pixel copy to
    // (1,1), the first sample of that pixel is 9.
    cImageUtils::Fill(&b16, std::uint16_t(7), std::uint16_t(8), std::uint16_t(9));
    cImageUtils::Fill(&c16, std::uint16_t(0));
    cImageUtils::Copy(static_cast<const cBitmapLDR*>(&b16), static_cast<cBitmapLDR*>(&c16), 0, 0, 1,
                      1, 1, 1);
    EXPECT_EQ(Px16(c16, 1, 1)[0], 9);
    EXPECT_EQ(Px16(c16, 0, 1)[0], 0);
}

TEST(cImageUtilsCopy, FillOrdersAndPadding) {
    cBitmapBGR8 b8(3, 2, eColorSpace_sRGB);
    cBitmapBGR16 b16(3, 2, eColorSpace_sRGB);
    cBitmapXYZ32 f(3, 2);
    std::memset(b8.GetBGR8(), kCanary, PaddedBytes(b8));
    std::memset(b16.GetImageData(), kCanary, PaddedBytes(b16));
    std::memset(f.GetImageData(), kCanary, PaddedBytes(f));
    // The 8-bit and 16-bit fills store their three values in reverse order. The float fill keeps
    // the argument order, as the expectations below show.
    cImageUtils::Fill(&b8, 10, 20, 30);
    cImageUtils::Fill(&b16, 1000, 2000, 3000);
    cImageUtils::Fill(&f, 10.0f, 20.0f, 30.0f);
    for (int y = 0; y < 2; ++y) {
        for (int x = 0; x < 3; ++x) {
            EXPECT_EQ(std::vector<int>(Px8(b8, x, y), Px8(b8, x, y) + 3),
                      (std::vector<int>{30, 20, 10}));
            EXPECT_EQ(std::vector<int>(Px16(b16, x, y), Px16(b16, x, y) + 3),
                      (std::vector<int>{3000, 2000, 1000}));
            const float* p =
                reinterpret_cast<const float*>(
                    reinterpret_cast<const std::uint8_t*>(f.GetImageData()) + y * f.fStride) +
                3 * x;
            EXPECT_EQ(std::vector<float>(p, p + 3), (std::vector<float>{10, 20, 30}));
        }
        // The fourth pixel of each row is padding.
        EXPECT_EQ(Px8(b8, 3, y)[0], kCanary);
        EXPECT_EQ(reinterpret_cast<std::uint8_t*>(Px16(b16, 3, y))[0], kCanary);
    }
    // The rows past the image height, up to the rounded-up row count, must also keep the canary.
    for (std::size_t i = 2 * std::size_t(b8.fStride); i < PaddedBytes(b8); ++i)
        ASSERT_EQ(b8.GetBGR8()[i], kCanary);
    cImageUtils::Fill(&b8, std::uint8_t(5));
    EXPECT_EQ(Px8(b8, 2, 1)[1], 5);
    cImageUtils::Fill(&f, 0.25f);
    // The single-value float fill sets all three samples, so the third float of the first pixel is
    // 0.25.
    EXPECT_EQ(f.GetImageData()[2], 0.25f);
    ExpectThrow<cArgumentNullException>(
        [] { cImageUtils::Fill(static_cast<cBitmapBGR8*>(nullptr), std::uint8_t(1)); },
        "Argument pBGR cannot be null.");
    ExpectThrow<cArgumentNullException>(
        [] { cImageUtils::Fill(static_cast<cBitmapBGR16*>(nullptr), std::uint16_t(1)); },
        "Argument pBGR cannot be null.");
    ExpectThrow<cArgumentNullException>(
        [] { cImageUtils::Fill(static_cast<cBitmapXYZ32*>(nullptr), 1.0f); },
        "Argument pXYZ32 cannot be null.");
}
