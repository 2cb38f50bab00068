/*
 * Tests the Bitmap buffer. It checks how samples per pixel, bits per sample and alpha set the row
 * and pixel sizes, and which bad shapes or failed allocations give a null bitmap. It also checks
 * that copies share one pixel buffer that outlives the bitmap it was copied from.
 */
#include "platform/bitmap.h"

#include <gtest/gtest.h>

#include "imaging/core/core.h"
#include "imaging/core/test_hooks.h"

namespace {

using platform::Bitmap;

TEST(Bitmap, LayoutFollowsSamplesAndBits) {
    struct Case {
        int spp, bits;
        bool alpha, first;
        size_t rowBytes;
        int bitsPerPixel;
    };
    // The width is 7, so row bytes are 7 × samples × bits / 8 with no padding: 3 samples of 16
    // bits give 7 × 6 = 42, and 4 samples of 8 bits give 28.
    const Case cases[] = {{1, 8, false, false, 7, 8},
                          {3, 16, false, false, 42, 48},
                          {4, 8, true, false, 28, 32},
                          {2, 16, true, true, 28, 32},
                          {3, 8, false, true, 21, 24}};
    for (const Case& c : cases) {
        // The trace label packs the case into one number, e.g. 316 for 3 samples of 16 bits.
        SCOPED_TRACE(c.spp * 100 + c.bits);
        const Bitmap b = Bitmap::allocate(7, 5, c.spp, c.bits, c.alpha, c.first);
        ASSERT_FALSE(b.isNull());
        EXPECT_EQ(b.bytesPerRow(), c.rowBytes);
        EXPECT_EQ(b.byteCount(), c.rowBytes * 5);
        EXPECT_EQ(b.bitsPerPixel(), c.bitsPerPixel);
        EXPECT_EQ(b.hasAlpha(), c.alpha);
        // Alpha first means nothing without alpha.
        EXPECT_EQ(b.alphaFirst(), c.alpha && c.first);
        EXPECT_EQ(b.row(3), b.pixels() + 3 * c.rowBytes);
        EXPECT_EQ(b.area(), 35);
    }
}

TEST(Bitmap, RefusesBadShapesAndMissingMemory) {
    EXPECT_TRUE(Bitmap().isNull());
    EXPECT_TRUE(Bitmap::allocate(0, 5, 3, 8).isNull());
    EXPECT_TRUE(Bitmap::allocate(5, -1, 3, 8).isNull());
    // Five samples a pixel and 12 bits a sample are refused, as are a width of 0 and a negative
    // height.
    EXPECT_TRUE(Bitmap::allocate(5, 5, 5, 8).isNull());
    EXPECT_TRUE(Bitmap::allocate(5, 5, 3, 12).isNull());
    // While fail is alive the allocation below is made to fail, so even a valid shape comes back
    // null.
    ScopedWorkAllocFailure fail(1);
    EXPECT_TRUE(Bitmap::allocate(5, 5, 3, 8).isNull());
}

TEST(Bitmap, CopiesShareThePixelsAndKeepThemAlive) {
    Bitmap copy;
    {
        Bitmap b = Bitmap::allocate(4, 4, 1, 8);
        ASSERT_FALSE(b.isNull());
        b.bits()[5] = 42;
        b.setIccProfile("icc");
        // Assignment shares the buffer rather than copying it, so the pointers match and the byte
        // and the ICC profile survive b going out of scope.
        copy = b;
        EXPECT_EQ(copy.pixels(), b.pixels());
    }
    EXPECT_EQ(copy.pixels()[5], 42);
    EXPECT_EQ(copy.iccProfile(), QByteArray("icc"));
}

}  // namespace
