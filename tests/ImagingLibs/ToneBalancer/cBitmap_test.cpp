// The engine's bitmaps: geometry and tile layouts, construction failures and what they leave
// allocated, the colour space each LDR bitmap owns, and the copies from and to caller buffers.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "ImagingLibs/ToneBalancer/ToneBalancer.h"
#include "tests/ImagingLibs/ToneBalancer/tm_test_blocks.h"

using namespace TmEngine;
using tmtest::ExpectThrow;
using tmtest::gBlocks;
using tmtest::ScopedCountingBlocks;
using tmtest::ScopedReservedBlocks;

namespace {

std::size_t PaddedBytes(const cBitmap& b) {
    // The height is rounded up to a multiple of 4 with (h + 3) & ~3, so 3 rows become 4 and 5
    // become 8. The result is the size of the padded block in bytes.
    return std::size_t(b.fStride) * std::size_t((b.fHeight + 3) & ~3);
}

const std::uint8_t* BytesOf(const void* p) {
    return static_cast<const std::uint8_t*>(p);
}

}  // namespace

TEST(cBitmap, SingleBlockGeometry) {
    struct Case {
        const char* name;
        std::function<cBitmap*()> make;
        int stride;
        std::size_t bytes;
        void* (*array)(cBitmap*);
    };
    // For 5×3 the strides are 24, 48 and 96 bytes, and the padded blocks are 24 × 4 = 96, 48 × 4 =
    // 192 and 96 × 4 = 384 bytes.
    const Case cases[] = {
        {"BGR8 5x3", [] { return new cBitmapBGR8(5, 3, eColorSpace_sRGB); }, 24, 96,
         [](cBitmap* b) -> void* { return static_cast<cBitmapBGR8*>(b)->GetBGR8(); }},
        {"BGR16 5x3", [] { return new cBitmapBGR16(5, 3, eColorSpace_sRGB); }, 48, 192,
         [](cBitmap* b) -> void* { return static_cast<cBitmapBGR16*>(b)->GetImageData(); }},
        {"XYZ32 5x3", [] { return new cBitmapXYZ32(5, 3); }, 96, 384,
         [](cBitmap* b) -> void* { return static_cast<cBitmapXYZ32*>(b)->GetImageData(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<cBitmap> b(c.make());
        EXPECT_EQ(b->GetWidth(), 5);
        EXPECT_EQ(b->GetHeight(), 3);
        EXPECT_EQ(b->GetStride(), c.stride);
        EXPECT_EQ(PaddedBytes(*b), c.bytes);
        // Filling the whole padded block would show up under a sanitizer if any of it lay outside
        // the allocation.
        std::memset(c.array(b.get()), 0x5A, c.bytes);  // the whole padded block is ours (ASan)
    }
    cBitmapBGR8 bgr8(5, 3, eColorSpace_sRGB);
    EXPECT_EQ(bgr8.GetBitsPerChannel(), 8);
    // For both LDR classes the generic array accessor returns the same pointer as the typed one.
    EXPECT_EQ(bgr8.GetBitmapArray(), bgr8.GetBGR8());
    cBitmapBGR16 bgr16(5, 3, eColorSpace_sRGB);
    EXPECT_EQ(bgr16.GetBitsPerChannel(), 16);
    EXPECT_EQ(bgr16.GetBitmapArray(), bgr16.GetImageData());
}

TEST(cBitmap, TiledGeometry) {
    ScopedReservedBlocks reserved;
    {
        // The stride is 6000 pixels × 7 planes × 2 bytes = 84,000. Tiles of 124 rows give 4000 /
        // 124 ≈ 32.3, so 33 tiles, the last holding rows 3968 to 3999.
        cBitmapU16T b(6000, 4000, 7);
        EXPECT_EQ(b.fStride, 84000);
        EXPECT_EQ(b.GetPlaneCount(), 7);
        EXPECT_EQ(b.GetTileHeight(), 124);
        EXPECT_EQ(b.GetTileCount(), 33);
        const auto row = [&](int y) { return BytesOf(b.GetScanline(y)); };
        // Rows 0..123 are one block; row 124 starts the second tile, another block.
        EXPECT_EQ(row(123) - row(0), 123 * 84000);
        EXPECT_EQ(row(125) - row(124), 84000);
        // Row 124 lies outside the first tile's 124 × 84,000 bytes, which shows it sits in a
        // separate block.
        EXPECT_TRUE(row(124) < row(0) || row(124) >= row(0) + 124 * 84000);
        // The last padded row exists (the last tile holds 32 rows: 3968..3999).
        EXPECT_EQ(row(3999) - row(3968), 31 * 84000);
        // The last row of the image and the last row of the first tile must both be writable in
        // full.
        std::memset(b.GetScanline(3999), 1, 84000);
        std::memset(b.GetScanline(123), 1, 84000);
    }
    {
        cBitmapU16T b(1, 1, 1);
        // One 2-byte sample is padded to an 8-byte stride, and the single tile holds four padded
        // rows.
        EXPECT_EQ(b.fStride, 8);
        EXPECT_EQ(b.GetTileCount(), 1);
        std::memset(b.GetScanline(3), 1, 8);  // four padded rows in the one tile
    }
    {
        cBitmapXYZ32T b(6000, 5);
        // The stride is 6000 pixels × 12 bytes = 72,000. Five rows fit in one tile of 145.
        EXPECT_EQ(b.fStride, 72000);
        EXPECT_EQ(b.GetTileHeight(), 145);
        EXPECT_EQ(b.GetTileCount(), 1);
        EXPECT_EQ(BytesOf(b.GetScanline(7)) - BytesOf(b.GetScanline(0)), 7 * 72000);
    }
    struct Case {
        const char* name;
        std::function<void()> make;
        bool fits;
    };
    // Each pair is the widest row that still fits in a tile and one pixel more, which is refused.
    const Case cases[] = {
        {"U16T 748980 x 7 planes", [] { cBitmapU16T(748980, 1, 7); }, true},
        {"U16T 748981 x 7 planes", [] { cBitmapU16T(748981, 1, 7); }, false},
        {"XYZ32T 873812", [] { cBitmapXYZ32T(873812, 2); }, true},
        {"XYZ32T 873813", [] { cBitmapXYZ32T(873813, 2); }, false},
        {"U16T huge plane count", [] { cBitmapU16T(1, 1, std::numeric_limits<int>::max()); },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.fits)
            EXPECT_NO_THROW(c.make());
        else
            ExpectThrow<cInvalidOperationException>(c.make,
                                                    "Scanline width exceeds max tile size.");
    }
}

TEST(cBitmap, SizeChecksComeFirstAndAllocateNothing) {
    struct Case {
        const char* name;
        std::function<void()> make;
        const char* message;
    };
    // Where a case has several bad arguments, the message shows which check wins. A width of 0 is
    // reported before an unknown colour space or a plane count of 0.
    const Case cases[] = {
        {"BGR8 width 0", [] { cBitmapBGR8(0, 3, eColorSpace_sRGB); },
         "Argument pWidth must be greater than zero."},
        {"BGR8 height -1", [] { cBitmapBGR8(3, -1, eColorSpace_sRGB); },
         "Argument pHeight must be greater than zero."},
        {"BGR16 width 0, unknown space", [] { cBitmapBGR16(0, 3, eColorSpaceID(3)); },
         "Argument pWidth must be greater than zero."},
        {"XYZ32 height 0", [] { cBitmapXYZ32(3, 0); },
         "Argument pHeight must be greater than zero."},
        {"XYZ32T width 0", [] { cBitmapXYZ32T(0, 0); },
         "Argument pWidth must be greater than zero."},
        {"U16T width 0, no planes", [] { cBitmapU16T(0, 1, 0); },
         "Argument pWidth must be greater than zero."},
        {"U16T height 0, no planes", [] { cBitmapU16T(1, 0, 0); },
         "Argument pHeight must be greater than zero."},
        {"U16T no planes", [] { cBitmapU16T(6000, 4000, 0); },
         "Argument pPlane must be greater than zero."},
        {"BGR8 from data, height 0",
         [] {
             std::uint8_t d[12] = {};
             cBitmapBGR8(4, 0, 12, d, eColorSpace_sRGB);
         },
         "Argument pFromHeight must be greater than zero."},
        {"BGR8 from data, short stride",
         [] {
             std::uint8_t d[12] = {};
             cBitmapBGR8(4, 1, 11, d, eColorSpace_sRGB);
         },
         "Argument pFromStride must be greater than or equal to 3*pFromWidth."},
        {"BGR16 data, short stride",
         [] {
             std::uint8_t d[24] = {};
             delete cBitmapBGR16::FromBGR16Data(4, 1, 12, d, eColorSpace_sRGB);
         },
         "Argument pFromStride must be greater than or equal to 2*3*pFromWidth."},
        {"BGR16 data, height 0",
         [] {
             std::uint8_t d[24] = {};
             delete cBitmapBGR16::FromBGR16Data(4, 0, 24, d, eColorSpace_sRGB);
         },
         "Argument pFromHeight must be greater than zero."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case counts its own allocations, and none may happen before the argument check
        // throws.
        ScopedCountingBlocks blocks;
        ExpectThrow<cArgumentException>(c.make, c.message);
        EXPECT_EQ(gBlocks.allocs, 0);
    }
    ScopedCountingBlocks blocks;
    ExpectThrow<cArgumentNullException>([] { cBitmapBGR8(4, 1, 12, nullptr, eColorSpace_sRGB); },
                                        "Argument pFromBGR8 cannot be null.");
    ExpectThrow<cArgumentNullException>(
        [] { delete cBitmapBGR16::FromBGR16Data(4, 1, 24, nullptr, eColorSpace_sRGB); },
        "Argument pFromBGR16 cannot be null.");
    ExpectThrow<cArgumentNullException>(
        [] { cBitmapBGR16(4, 1, static_cast<const cColorSpace*>(nullptr)); },
        "Argument pReferentColorSpace cannot be null.");
    ExpectThrow<cArgumentNullException>(
        [] { cBitmapXYZ32(static_cast<const cBitmapXYZ32*>(nullptr)); },
        "Argument pFrom cannot be null.");
    // The null checks also throw before any allocation.
    EXPECT_EQ(gBlocks.allocs, 0);
}

TEST(cBitmap, FailuresAfterAllocationLeaveNothing) {
    {
        // The pixels come first; the unknown space is found after and they are released.
        ScopedCountingBlocks blocks;
        // The colour space is resolved only after the pixel array is allocated, so each of these
        // three calls allocates once and frees once.
        ExpectThrow<cArgumentException>([] { cBitmapBGR8(4, 4, eColorSpaceID(3)); },
                                        "Argument pID refers to an unknown color space.");
        ExpectThrow<cArgumentException>([] { cBitmapBGR16(4, 4, eColorSpaceID(3)); },
                                        "Argument pID refers to an unknown color space.");
        std::uint8_t d[48] = {};
        ExpectThrow<cArgumentException>([&] { cBitmapBGR8(4, 4, 12, d, eColorSpaceID(3)); },
                                        "Argument pID refers to an unknown color space.");
        EXPECT_EQ(gBlocks.allocs, 3);
        EXPECT_EQ(gBlocks.frees, 3);
        EXPECT_EQ(gBlocks.liveBytes, 0u);
    }
    struct Case {
        const char* name;
        int failAt;
        std::function<void()> make;
        const char* message;
    };
    // failAt picks which allocation fails. For "XYZ32 copy" the first allocation is the source and
    // the second is the copy's array.
    const Case cases[] = {
        {"BGR8", 1, [] { cBitmapBGR8(4, 4, eColorSpace_sRGB); },
         "Out of memory while allocating bitmap array."},
        {"BGR16", 1, [] { cBitmapBGR16(4, 4, eColorSpace_AdobeRGB98); },
         "Out of memory while allocating bitmap array."},
        {"BGR16 from data", 1,
         [] {
             std::uint8_t d[96] = {};
             delete cBitmapBGR16::FromBGR16Data(4, 4, 24, d, eColorSpace_sRGB);
         },
         "Out of memory while allocating bitmap array."},
        {"XYZ32", 1, [] { cBitmapXYZ32(4, 4); }, "Cannot alloc bitmap array."},
        {"XYZ32 copy", 2,
         [] {
             cBitmapXYZ32 src(4, 4);
             cBitmapXYZ32 copy(&src);
         },
         "Cannot alloc bitmap array."},
        {"U16T third tile", 3, [] { cBitmapU16T(6000, 300, 7); }, "Cannot alloc bitmap tiles."},
        {"XYZ32T second tile", 2, [] { cBitmapXYZ32T(6000, 300); }, "Cannot alloc bitmap tiles."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScopedCountingBlocks blocks(c.failAt);
        ExpectThrow<cOutOfMemoryException>(c.make, c.message);
        // No live bytes means every block allocated before the failure was released.
        EXPECT_EQ(gBlocks.liveBytes, 0u);
    }
}

TEST(cBitmap, OwnsItsColorSpace) {
    cBitmapBGR8 b(4, 2, eColorSpace_sRGB);
    cColorSpace* before = b.GetColorSpace();
    ExpectThrow<cArgumentException>([&] { b.AssignColorSpace(eColorSpaceID(3)); },
                                    "Argument pID refers to an unknown color space.");
    // A refused assignment keeps the same colour-space object.
    EXPECT_EQ(b.GetColorSpace(), before);
    ExpectThrow<cArgumentNullException>(
        [&] { b.AssignColorSpace(static_cast<const cColorSpace*>(nullptr)); },
        "Argument pColorSpace cannot be null.");
    EXPECT_EQ(b.GetColorSpace(), before);

    float x = 0, y = 0;
    b.GetWhiteBalance(&x, &y);
    // These are the sRGB (D65) white point chromaticities.
    EXPECT_NEAR(x, 0.3127f, 1e-4f);
    EXPECT_NEAR(y, 0.3290f, 1e-4f);

    auto* mine = new cColorSpace_ProPhotoRGB();
    b.AssignColorSpace(mine);
    // Assigning from a pointer stores a clone, never the caller's object.
    EXPECT_NE(b.GetColorSpace(), mine);
    delete mine;  // the bitmap's clone lives on (ASan would see a use after free)
    EXPECT_STREQ(b.GetColorSpace()->GetName(), cColorSpace_ProPhotoRGB().GetName());
    b.GetWhiteBalance(&x, &y);
    // The clone carries ProPhoto RGB's D50 white point.
    EXPECT_NEAR(x, 0.3457f, 1e-4f);
    cBitmapXYZ32 xyz(4, 2);
    std::memset(b.GetBGR8(), 0x80, PaddedBytes(b));
    // ToXYZ32 goes through the stored clone after the caller's object has been deleted.
    b.ToXYZ32(&xyz);

    b.AssignColorSpace(eColorSpace_AdobeRGB98);
    EXPECT_STREQ(b.GetColorSpace()->GetName(), cColorSpace_AdobeRGB98().GetName());
    // Constructing from another bitmap's colour space also makes a clone, a separate object of the
    // same kind.
    cBitmapBGR16 c(2, 2, b.GetColorSpace());
    EXPECT_NE(c.GetColorSpace(), b.GetColorSpace());
    EXPECT_STREQ(c.GetColorSpace()->GetName(), b.GetColorSpace()->GetName());
}

TEST(cBitmap, SwapWidthHeightAlwaysRaises) {
    std::unique_ptr<cBitmap> bitmaps[] = {std::make_unique<cBitmapBGR8>(5, 3, eColorSpace_sRGB),
                                          std::make_unique<cBitmapBGR16>(5, 3, eColorSpace_sRGB),
                                          std::make_unique<cBitmapXYZ32>(5, 3),
                                          std::make_unique<cBitmapXYZ32T>(5, 3),
                                          std::make_unique<cBitmapU16T>(5, 3, 2)};
    // Every class, tiled or not, reaches the cBitmap implementation named in the exception's
    // signature and file, and its width and height stay as they were.
    for (auto& b : bitmaps) {
        try {
            b->SwapWidthHeight();
            ADD_FAILURE() << "nothing thrown";
        } catch (const cInvalidOperationException& e) {
            EXPECT_STREQ(e.what(), "SwapWidthHeight() is not implemented for this class.");
            EXPECT_STREQ(e.GetFuncSig(), "virtual void TmEngine::cBitmap::SwapWidthHeight()");
            EXPECT_STREQ(e.GetFile(), "ImagingLibs/ToneBalancer/cBitmap.cpp");
        }
        EXPECT_EQ(b->GetWidth(), 5);
        EXPECT_EQ(b->GetHeight(), 3);
    }
}

TEST(cBitmap, CopyFromBGR8CopiesPaddingOnlyWithEqualStrides) {
    cBitmapBGR8 b(5, 3, eColorSpace_sRGB);  // stride 24: 9 padding bytes a row
    std::vector<std::uint8_t> src(3 * 24);
    for (std::size_t i = 0; i < src.size(); ++i)
        src[i] = std::uint8_t(i * 7 + 1);
    std::memset(b.GetBGR8(), 0xEE, PaddedBytes(b));
    // The source stride of 24 equals the bitmap's, so the whole block is copied, padding included,
    // as the 72-byte comparison checks.
    b.CopyFromBGR8(5, 3, 24, src.data());
    EXPECT_EQ(std::memcmp(b.GetBGR8(), src.data(), src.size()), 0);

    std::vector<std::uint8_t> wide(3 * 32);
    for (std::size_t i = 0; i < wide.size(); ++i)
        wide[i] = std::uint8_t(i * 5 + 3);
    std::memset(b.GetBGR8(), 0xEE, PaddedBytes(b));
    // With a source stride of 32 only 5 × 3 = 15 bytes a row are copied, so bytes 15 to 23 of each
    // row keep 0xEE.
    b.CopyFromBGR8(5, 3, 32, wide.data());
    for (int y = 0; y < 3; ++y) {
        const std::uint8_t* row = b.GetBGR8() + y * 24;
        EXPECT_EQ(std::memcmp(row, &wide[std::size_t(y) * 32], 15), 0) << y;
        for (int i = 15; i < 24; ++i)
            EXPECT_EQ(row[i], 0xEE) << y << "," << i;
    }

    // Construction from data is the same copy; the result is independent of the buffer.
    cBitmapBGR8 fromData(5, 3, 32, wide.data(), eColorSpace_AdobeRGB98);
    std::vector<std::uint8_t> out(3 * 15, 0);
    // The destination stride of 15 is exactly 3 × width, with no padding.
    fromData.CopyToBGR8(out.data(), 5, 3, 15);
    for (int y = 0; y < 3; ++y)
        EXPECT_EQ(std::memcmp(&out[std::size_t(y) * 15], &wide[std::size_t(y) * 32], 15), 0);

    struct Case {
        const char* name;
        int w, h, stride;
        bool null;
        const char* message;
    };
    // Each case passes a null buffer yet expects cArgumentException, so the size checks come
    // before the null check in CopyFromBGR8.
    const Case cases[] = {
        {"width", 4, 3, 32, true, "Argument pFromWidth must be equal to this->fWidth."},
        {"height", 5, 2, 32, true, "Argument pFromHeight must be equal to this->fHeight."},
        {"stride", 5, 3, 14, true,
         "Argument pFromStride must be greater than or equal to 3*this->fWidth."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ExpectThrow<cArgumentException>(
            [&] { b.CopyFromBGR8(c.w, c.h, c.stride, c.null ? nullptr : wide.data()); }, c.message);
    }
    // Once the sizes are valid, the null buffer is what gets reported.
    ExpectThrow<cArgumentNullException>([&] { b.CopyFromBGR8(5, 3, 15, nullptr); },
                                        "Argument pFromBGR8 cannot be null.");
}

TEST(cBitmap, CopyToBGR8ChecksBeforeWriting) {
    cBitmapBGR8 b(4, 2, eColorSpace_sRGB);
    std::memset(b.GetBGR8(), 0x11, PaddedBytes(b));
    std::vector<std::uint8_t> out(64, 0xCD);
    const std::vector<std::uint8_t> untouched = out;
    // A stride of 11 is below 3 × 4 = 12.
    ExpectThrow<cArgumentException>(
        [&] { b.CopyToBGR8(out.data(), 4, 2, 11); },
        "Argument pDstStride must be greater than or equal to 3*pDstWidth.");
    ExpectThrow<cArgumentException>([&] { b.CopyToBGR8(out.data(), 4, 3, 12); },
                                    "Argument pDstHeight must be equal to this->fHeight.");
    ExpectThrow<cArgumentException>([&] { b.CopyToBGR8(out.data(), 3, 2, 12); },
                                    "Argument pDstWidth must be equal to this->fWidth.");
    // CopyToBGR8 checks for null first, reporting it even though the width and height are also
    // wrong.
    ExpectThrow<cArgumentNullException>([&] { b.CopyToBGR8(nullptr, 3, 3, 0); },
                                        "Argument pDstBGR8 cannot be null.");
    // None of the refused calls wrote any byte of the buffer.
    EXPECT_EQ(out, untouched);
    // A stride of 20 copies 12 bytes a row, leaving bytes 12 to 19 of each row at 0xCD.
    b.CopyToBGR8(out.data(), 4, 2, 20);
    for (int i = 0; i < 12; ++i) {
        EXPECT_EQ(out[std::size_t(i)], 0x11);
        EXPECT_EQ(out[std::size_t(20 + i)], 0x11);
    }
    EXPECT_EQ(out[12], 0xCD);  // the buffer's own padding is left alone
    EXPECT_EQ(out[32], 0xCD);
}

TEST(cBitmap, BGR16Copies) {
    // Little-endian R, G, B words 0x0102, 0x0304, 0x0506: each word's bytes exchanged, and
    // red and blue exchanged.
    cBitmapBGR16 b(1, 1, eColorSpace_sRGB);
    const std::uint16_t rgb[3] = {0x0102, 0x0304, 0x0506};
    b.CopyFromLittleEndianRGB16(1, 1, 6, rgb);
    // Blue 0x0506 arrives first with its bytes exchanged (0x0605), then green 0x0403, then red
    // 0x0201.
    EXPECT_EQ(b.GetImageData()[0], 0x0605);
    EXPECT_EQ(b.GetImageData()[1], 0x0403);
    EXPECT_EQ(b.GetImageData()[2], 0x0201);
    // A stride of 5 is below 2 × 3 × 1 = 6.
    ExpectThrow<cArgumentException>([&] { b.CopyFromLittleEndianRGB16(1, 1, 5, rgb); },
                                    "Argument pFromStride must be greater than or equal to "
                                    "2*3*this->fWidth.");
    ExpectThrow<cArgumentNullException>([&] { b.CopyFromLittleEndianRGB16(1, 1, 6, nullptr); },
                                        "Argument pFromLERGB16 cannot be null.");

    // Two rows at an odd stride: the words need not be aligned.
    std::vector<std::uint8_t> le(2 * 13, 0);
    const std::uint8_t px[2][6] = {{0x10, 0x20, 0x30, 0x40, 0x50, 0x60},
                                   {0xA1, 0xB2, 0xC3, 0xD4, 0xE5, 0xF6}};
    std::memcpy(&le[0], px[0], 6);
    std::memcpy(&le[13], px[1], 6);
    std::vector<std::uint8_t> aligned(4 * 26, 0);
    // Copying to offset 1 makes the source pointer odd, so its 16-bit words are misaligned.
    std::memcpy(aligned.data() + 1, le.data(), le.size());
    cBitmapBGR16 two(1, 2, eColorSpace_sRGB);
    two.CopyFromLittleEndianRGB16(1, 2, 13,
                                  reinterpret_cast<const std::uint16_t*>(aligned.data() + 1));
    // word(a, b) puts a in the high byte, which gives each expected byte-exchanged value.
    const auto word = [](std::uint8_t a, std::uint8_t b) { return std::uint16_t(a << 8 | b); };
    // fStride is in bytes, so row 1 starts fStride / 2 words in.
    const std::uint16_t* row1 = two.GetImageData() + two.fStride / 2;
    EXPECT_EQ(two.GetImageData()[0], word(px[0][4], px[0][5]));
    EXPECT_EQ(row1[0], word(px[1][4], px[1][5]));
    // Row 1's red bytes 0 and 1 end up in the third word.
    EXPECT_EQ(row1[2], word(px[1][0], px[1][1]));

    // FromBGR16Data: equal strides copy the whole block, a wider one only 6 x width a row.
    std::vector<std::uint16_t> data(2 * 24);
    for (std::size_t i = 0; i < data.size(); ++i)
        data[i] = std::uint16_t(1000 * i + 7);
    // A 5-pixel row is 30 bytes padded to a 48-byte stride, equal to the source stride, so all 96
    // bytes are copied.
    std::unique_ptr<cBitmapBGR16> d(cBitmapBGR16::FromBGR16Data(
        5, 2, 48, reinterpret_cast<const std::uint8_t*>(data.data()), eColorSpace_ProPhotoRGB));
    EXPECT_EQ(std::memcmp(d->GetImageData(), data.data(), 96), 0);
    std::memset(d->GetImageData(), 0xEE, PaddedBytes(*d));
    // A source stride of 50 copies only 30 bytes a row. Byte 30 keeps 0xEE, and row 1 is read from
    // byte 50 and written at byte 48.
    d->CopyFromBGR16(5, 2, 50, reinterpret_cast<const std::uint8_t*>(data.data()));
    EXPECT_EQ(std::memcmp(d->GetImageData(), data.data(), 30), 0);
    EXPECT_EQ(BytesOf(d->GetImageData())[30], 0xEE);
    EXPECT_EQ(std::memcmp(BytesOf(d->GetImageData()) + 48, BytesOf(data.data()) + 50, 30), 0);
}

TEST(cBitmap, XYZ32CopiesAndTiles) {
    cBitmapXYZ32 src(5, 3);
    for (int y = 0; y < 3; ++y)
        for (int i = 0; i < 15; ++i)
            src.GetImageData()[y * 24 + i] = float(y * 100 + i) + 0.25f;
    cBitmapXYZ32 copy(&src);
    EXPECT_NE(copy.GetImageData(), src.GetImageData());
    // The copy has its own array with the same contents, padding included, over 3 × 96 bytes.
    EXPECT_EQ(std::memcmp(copy.GetImageData(), src.GetImageData(), 3 * 96), 0);

    cBitmapXYZ32T tiled(&src);
    EXPECT_EQ(tiled.GetWidth(), 5);
    for (int y = 0; y < 3; ++y)
        EXPECT_EQ(std::memcmp(tiled.GetScanline(y), src.GetImageData() + y * 24, 60), 0);

    std::vector<float> wide(3 * 20, -1.0f);
    wide[20] = 42.0f;
    std::memset(copy.GetImageData(), 0, PaddedBytes(copy));
    // A stride of 80 bytes is 20 floats, so wide[20] is row 1's first value and lands at copy[24].
    copy.CopyFromXYZ32(5, 3, 80, wide.data());
    EXPECT_EQ(copy.GetImageData()[24], 42.0f);
    EXPECT_EQ(copy.GetImageData()[15], 0.0f);  // padding not written
    // A stride of 59 is below 12 × 5 = 60 bytes.
    ExpectThrow<cArgumentException>([&] { copy.CopyFromXYZ32(5, 3, 59, wide.data()); },
                                    "Argument pFromStride must be greater than or equal to "
                                    "12*this->fWidth.");
    // The tiled copy checks the height before the null pointer.
    ExpectThrow<cArgumentException>([&] { tiled.CopyFromXYZ32(5, 4, 80, nullptr); },
                                    "Argument pFromHeight must be equal to this->fHeight.");
    ExpectThrow<cArgumentNullException>([&] { tiled.CopyFromXYZ32(5, 3, 80, nullptr); },
                                        "Argument pFromXYZ32 cannot be null.");
}

TEST(cBitmap, BGRFloatToBGR8DataTruncatesAndClamps) {
    cBitmapXYZ32 b(2, 2);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float row0[6] = {-0.5f, 0.5f, 2.0f, 0.999f, 1.0f, nan};
    const float row1[6] = {0.0f, 1.0f / 255.0f, 0.25f, -0.0f, 1.5f, 0.75f};
    std::memcpy(b.GetImageData(), row0, sizeof row0);
    std::memcpy(b.GetImageData() + b.fStride / 4, row1, sizeof row1);
    std::vector<std::uint8_t> out(2 * 9, 0xCD);
    b.BGRFloatToBGR8Data(2, 2, 9, out.data());
    // Values are scaled by 255 and truncated, then clamped. For example 0.5 gives 127.5, stored as
    // 127; 0.999 gives 254; 0.25 gives 63; 0.75 gives 191. Values below 0 and NaN give 0, values
    // above 1 give 255, and each row's last three bytes keep 0xCD.
    const std::uint8_t expect[18] = {0, 127, 255, 254, 255, 0,   0xCD, 0xCD, 0xCD,
                                     0, 1,   63,  0,   255, 191, 0xCD, 0xCD, 0xCD};
    for (int i = 0; i < 18; ++i)
        EXPECT_EQ(out[std::size_t(i)], expect[i]) << i;
    // The null check comes after the size checks.
    ExpectThrow<cArgumentException>([&] { b.BGRFloatToBGR8Data(2, 3, 6, nullptr); },
                                    "Argument pToHeight must be equal to  this->fHeight.");
    ExpectThrow<cArgumentException>([&] { b.BGRFloatToBGR8Data(1, 2, 6, nullptr); },
                                    "Argument pToWidth must be equal to  this->fWidth.");
    ExpectThrow<cArgumentNullException>([&] { b.BGRFloatToBGR8Data(2, 2, 6, nullptr); },
                                        "Argument pToBGR8 cannot be null.");
}

// A stride below 3 x width made the last row run past a buffer of height x stride bytes.
TEST(cBitmap, BGRFloatToBGR8DataRefusesShortStride) {
    // A stride of 11 is below 3 × 4 = 12.
    cBitmapXYZ32 b(4, 2);
    std::memset(b.GetImageData(), 0, PaddedBytes(b));
    std::vector<std::uint8_t> out(2 * 11, 0xCD);
    ExpectThrow<cArgumentException>(
        [&] { b.BGRFloatToBGR8Data(4, 2, 11, out.data()); },
        "Argument pToStride must be greater than or equal to 3*pToWidth.");
    // The short stride is refused before any byte is written.
    EXPECT_EQ(out, std::vector<std::uint8_t>(22, 0xCD));
}
