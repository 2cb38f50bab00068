/*
 * Tests the cMemUtils helpers: bitmap and tiled allocation with their stride and tile geometry,
 * the argument checks and their exact messages, copying bounded to a block, guard bytes and the
 * plain allocator. ScopedCountingBlocks resets the shared gLog and installs CountingAlloc and
 * CountingFree through SetBlockFunctions. A test can then count the blocks taken and returned,
 * track the bytes still live and make one chosen allocation fail. Its destructor passes a null
 * pair to put the default back. ExpectThrow runs a call and requires an exception of the given
 * class carrying the exact message.
 */
#include "ImagingLibs/ToneBalancer/ToneBalancer.h"

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

using namespace TmEngine;

namespace {

// A block pair that counts what it hands out and can refuse the k-th allocation.
struct BlockLog {
    // Requests made so far, including a refused one, so failAt is compared against this after the
    // increment.
    int allocs = 0;
    int frees = 0;
    int failAt = 0;  // 0: never
    // Bytes handed out minus bytes returned; it ends at 0 only when each free reports the size its
    // allocation asked for.
    std::size_t liveBytes = 0;
};
// One log shared by the counting pair and every test; ScopedCountingBlocks resets it, so a test
// that reads it must hold a guard.
BlockLog gLog;

void* CountingAlloc(std::size_t bytes) {
    // The count is bumped before the comparison, so failAt 3 refuses the third call; a refused
    // call adds no live bytes, and failAt 0 never matches because the count is at least 1 here.
    if (++gLog.allocs == gLog.failAt) return nullptr;
    gLog.liveBytes += bytes;
    return std::malloc(bytes);
}

void CountingFree(void* block, std::size_t bytes) {
    ++gLog.frees;
    gLog.liveBytes -= bytes;
    std::free(block);
}

// Installs the counting pair for one test and restores the default after it.
class ScopedCountingBlocks {
  public:
    explicit ScopedCountingBlocks(int failAt = 0) {
        // Reset first so counts left by an earlier test do not carry into this one.
        gLog = BlockLog{};
        gLog.failAt = failAt;
        cMemUtils::SetBlockFunctions(CountingAlloc, CountingFree);
    }
    ~ScopedCountingBlocks() { cMemUtils::SetBlockFunctions(nullptr, nullptr); }
};

template <typename E>
void ExpectThrow(const std::function<void()>& call, const char* message) {
    try {
        call();
        ADD_FAILURE() << "nothing thrown, expected " << message;
    } catch (const E& e) {
        EXPECT_STREQ(e.what(), message);
    } catch (const cException& e) {
        // Reached for any cException that is not an E; an exception outside cException is not
        // caught here and fails the test through gtest.
        ADD_FAILURE() << "wrong class " << e.GetType() << ": " << e.what();
    }
}

}  // namespace

TEST(cMemUtils, BitmapStridesAndBlocks) {
    ScopedCountingBlocks blocks;
    int stride = -1;
    // Width 5 is padded to 8 pixels, giving 8 x 3 = 24 bytes per row; the same rule gives 96 for 8
    // x 12 and 144 for 9 pixels padded to 12, times 12.
    void* block = cMemUtils::BitmapAlloc(5, 5, 3, stride);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(stride, 24);
    EXPECT_EQ(gLog.allocs, 1);
    std::memset(block, 0x5A, 192);  // the whole block, 24 x 8 bytes, is ours (ASan)
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(block) % 16, 0u);
    cMemUtils::BitmapFree(block);
    EXPECT_EQ(gLog.frees, 1);
    EXPECT_EQ(gLog.liveBytes, 0u);
    // A null block must be accepted without throwing.
    cMemUtils::BitmapFree(nullptr);

    EXPECT_EQ(cMemUtils::GetBitmapStride(8, 12), 96);
    EXPECT_EQ(cMemUtils::GetBitmapStride(9, 12), 144);
}

TEST(cMemUtils, StridesThatDoNotFit31BitsAreRefused) {
    ScopedCountingBlocks blocks;
    // 536,870,912 pixels of 4 bytes make 2^31 bytes, one more than a 32-bit stride holds.
    int stride = 7;
    // A refused stride returns null without calling the allocator and leaves the stride argument
    // as it was.
    EXPECT_EQ(cMemUtils::BitmapAlloc(536870912, 1, 4, stride), nullptr);
    EXPECT_EQ(stride, 7);
    EXPECT_EQ(cMemUtils::BitmapAlloc(INT_MAX, 1, 12, stride), nullptr);
    EXPECT_EQ(gLog.allocs, 0);
    EXPECT_EQ(cMemUtils::GetBitmapStride(536870912, 4), -1);
    EXPECT_EQ(cMemUtils::GetBitmapStride(INT_MAX, 1), -1);  // rounds up past 2^31 - 1
    // 536,870,908 is already a multiple of 4, so 4 bytes each give 2,147,483,632, which still
    // fits.
    EXPECT_EQ(cMemUtils::GetBitmapStride(536870908, 4), 2147483632);

    int count = 7, height = 7;
    // The tiled allocator throws rather than returning null when the stride is too wide, and does
    // so before any allocation.
    ExpectThrow<cInvalidOperationException>(
        [&] { cMemUtils::TiledBitmapAlloc(INT_MAX, 1, 12, stride, count, height); },
        "Scanline width exceeds max tile size.");
    EXPECT_EQ(gLog.allocs, 0);
}

TEST(cMemUtils, TileGeometry) {
    struct Case {
        const char* name;
        int width, height, pixelBytes;
        int stride, tileHeight, tileCount, lastRows;
    };
    // Tile height is 0xA00000 divided by the stride, rounded down, and the height is padded to a
    // multiple of 4: for 1000 x 3001 x 14 the stride is 14000, 748 rows fit, 3001 pads to 3004,
    // and four full tiles leave 12 rows for a fifth. The one-tile case shows the tile height is
    // not capped by the image height.
    const Case cases[] = {
        {"1000 x 3001 x 14", 1000, 3001, 14, 14000, 748, 5, 12},
        {"6000 x 4000 x 14", 6000, 4000, 14, 84000, 124, 33, 32},
        {"stride at the limit", 0xA00000 / 4, 6, 4, 0xA00000, 1, 8, 1},
        {"one tile", 3, 1, 1, 4, 0xA00000 / 4, 1, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScopedCountingBlocks blocks;
        int stride = 0, count = 0, tileHeight = 0;
        void** tiles =
            cMemUtils::TiledBitmapAlloc(c.width, c.height, c.pixelBytes, stride, count, tileHeight);
        ASSERT_NE(tiles, nullptr);
        EXPECT_EQ(stride, c.stride);
        EXPECT_EQ(tileHeight, c.tileHeight);
        EXPECT_EQ(count, c.tileCount);
        // Each tile is one block from the counting pair; the pointer array itself is not counted.
        EXPECT_EQ(gLog.allocs, c.tileCount);
        // Every row of every tile is writable, and no more (ASan).
        for (int t = 0; t < count; ++t) {
            // Only the last tile may be short, holding what is left of the padded height.
            const int rows = t < count - 1 ? tileHeight : c.lastRows;
            auto* tile = static_cast<unsigned char*>(tiles[t]);
            tile[0] = 1;
            // Writing the last byte of the expected extent lets ASan catch a tile smaller than
            // rows times stride.
            tile[std::size_t(rows) * std::size_t(stride) - 1] = 1;
        }
        cMemUtils::TiledBitmapFree(tiles, count, tileHeight);
        EXPECT_EQ(gLog.frees, c.tileCount);
        EXPECT_EQ(gLog.liveBytes, 0u);
    }

    // Strides are whole padded pixels, so the shortest refused ones are 4 bytes over the limit.
    int stride = 0, count = 0, tileHeight = 0;
    // 0xA00000 + 1 pixels of one byte pad to 0xA00004; one pixel of 0xA00000 / 4 + 1 bytes pads to
    // 4 pixels and reaches the same 0xA00004.
    ExpectThrow<cInvalidOperationException>(
        [&] { cMemUtils::TiledBitmapAlloc(0xA00000 + 1, 1, 1, stride, count, tileHeight); },
        "Scanline width exceeds max tile size.");
    ExpectThrow<cInvalidOperationException>(
        [&] { cMemUtils::TiledBitmapAlloc(1, 1, 0xA00000 / 4 + 1, stride, count, tileHeight); },
        "Scanline width exceeds max tile size.");
}

TEST(cMemUtils, TiledAllocChecksInOrder) {
    int stride = 0, count = 0, height = 0;
    struct Case {
        int width, height, pixelBytes;
        const char* message;
    };
    // Each case makes the earlier arguments valid, so the message shows width is checked before
    // height and height before pixel size.
    const Case cases[] = {
        {0, 0, 0, "Argument 'pWidth' cannot be less or equal to 0."},
        {1, -1, 0, "Argument 'pHeight' cannot be less or equal to 0."},
        {1, 1, 0, "Argument 'pPixelByteSize' cannot be less or equal to 0."},
    };
    for (const Case& c : cases)
        ExpectThrow<cArgumentException>(
            [&] {
                cMemUtils::TiledBitmapAlloc(c.width, c.height, c.pixelBytes, stride, count, height);
            },
            c.message);
}

TEST(cMemUtils, TiledAllocThatRunsOutReleasesWhatItHad) {
    // Two tiles succeed and the third request comes back null.
    ScopedCountingBlocks blocks(3);  // the third tile fails
    int stride = -1, count = -1, height = -1;
    // On failure the call returns null, frees the two tiles it had and writes none of its outputs,
    // which stay -1.
    EXPECT_EQ(cMemUtils::TiledBitmapAlloc(1000, 3001, 14, stride, count, height), nullptr);
    EXPECT_EQ(gLog.allocs, 3);
    EXPECT_EQ(gLog.frees, 2);
    EXPECT_EQ(gLog.liveBytes, 0u);
    EXPECT_EQ(stride, -1);
    EXPECT_EQ(count, -1);
    EXPECT_EQ(height, -1);
}

TEST(cMemUtils, TiledFreeChecksAndReleasesEverything) {
    void* dummy[1] = {nullptr};
    ExpectThrow<cArgumentException>([] { cMemUtils::TiledBitmapFree(nullptr, 0, 0); },
                                    "Argument 'pTiles' cannot be null.");
    // Checks run in the order array, count, tile height; each case makes the argument before it
    // valid.
    ExpectThrow<cArgumentException>([&] { cMemUtils::TiledBitmapFree(dummy, 0, 0); },
                                    "Argument 'pTileCount' cannot be less or equal to 0.");
    ExpectThrow<cArgumentException>([&] { cMemUtils::TiledBitmapFree(dummy, 1, 0); },
                                    "Argument 'pTileHeight' cannot be less or equal to 0.");
    // A null tile is not the null-argument class either.
    try {
        // A null array with valid counts must not raise the null-argument class; a plain argument
        // exception, or no throw, passes.
        cMemUtils::TiledBitmapFree(nullptr, 1, 1);
    } catch (const cArgumentNullException&) {
        ADD_FAILURE() << "a null tile array raises the argument class";
    } catch (const cArgumentException&) {
    }

    ScopedCountingBlocks blocks;
    // The pointer array comes from Calloc, outside the counting pair, so only the two 64-byte
    // tiles are counted; slot 1 stays null.
    void** tiles = static_cast<void**>(cMemUtils::Calloc(3, sizeof(void*)));
    tiles[0] = cMemUtils::AllocBlock(64);
    tiles[2] = cMemUtils::AllocBlock(64);
    // Although it throws on the null tile, the call still releases the tiles around it.
    ExpectThrow<cInvalidOperationException>([&] { cMemUtils::TiledBitmapFree(tiles, 3, 1); },
                                            "Tiles array contains one or several null tiles.");
    EXPECT_EQ(gLog.frees, 2);  // the array went too: LeakSanitizer reports it otherwise
    EXPECT_EQ(gLog.liveBytes, 0u);
}

TEST(cMemUtils, SafeMemCopyStaysInsideItsBlock) {
    // The block starts one byte into its storage, so that a destination just before it is a
    // pointer the test may form.
    unsigned char storage[1 + 64] = {};
    unsigned char* const block = storage + 1;
    unsigned char src[17];
    for (int i = 0; i < 17; ++i)
        src[i] = static_cast<unsigned char>(i + 1);

    // 16 bytes at offset 48 end exactly on the block's last byte and are allowed; 17 are refused
    // below.
    cMemUtils::SafeMemCopy(block + 48, src, 16, block, 64);
    EXPECT_EQ(block[48], 1);
    EXPECT_EQ(block[63], 16);

    unsigned char before[64];
    std::memcpy(before, block, 64);
    struct Case {
        const char* name;
        void* dst;
        const void* src;
        std::uint32_t count;
        const void* start;
        std::uint32_t length;
        bool nullClass;
        const char* message;
    };
    // Cases run in check order, each fixing what the one above got wrong. The null checks throw
    // the null-argument class, the others the plain argument class.
    const Case cases[] = {
        {"null block first", nullptr, nullptr, 0, nullptr, 0, true,
         "Argument 'pBlockStart' cannot be null."},
        {"null source", nullptr, nullptr, 0, block, 0, true, "Argument 'pSrc' cannot be null."},
        {"zero count", nullptr, src, 0, block, 0, false,
         "Argument 'pByteCount' must be greater than zero."},
        {"zero length", nullptr, src, 1, block, 0, false,
         "Argument 'pBlockLength' must be greater than zero."},
        {"before the block", block - 1, src, 1, block, 64, false,
         "Argument 'pDst' cannot be less than 'pBlockStart'."},
        {"at the end", block + 64, src, 1, block, 64, false,
         "Argument 'pDst' cannot be greater than or equal to 'pBlockStart + pBlockLength'."},
        {"one byte too many", block + 48, src, 17, block, 64, false,
         "Cannot copy outside of memory block."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto call = [&] { cMemUtils::SafeMemCopy(c.dst, c.src, c.count, c.start, c.length); };
        if (c.nullClass)
            ExpectThrow<cArgumentNullException>(call, c.message);
        else
            ExpectThrow<cArgumentException>(call, c.message);
        // No refused call may write any byte of the block.
        EXPECT_EQ(std::memcmp(before, block, 64), 0);
    }
}

TEST(cMemUtils, GuardBytes) {
    // Aligned to 4 so each offset equals its address modulo 4.
    alignas(4) unsigned char bytes[8] = {};
    for (int i = 0; i < 4; ++i)
        cMemUtils::MarkByte(bytes + i);
    std::uint32_t value = 0;
    std::memcpy(&value, bytes, 4);
    EXPECT_EQ(value, 0xFAEF15BCu);  // little-endian by address
    EXPECT_EQ(bytes[0], 0xBC);
    EXPECT_EQ(bytes[3], 0xFA);
    for (int i = 0; i < 4; ++i)
        cMemUtils::CheckByte(bytes + i);
    // Offset 5 is 1 modulo 4, so it receives the same byte as offset 1.
    cMemUtils::MarkByte(bytes + 5);
    EXPECT_EQ(bytes[5], 0x15);
    cMemUtils::MarkBounds(bytes, 8);
    cMemUtils::CheckBounds(bytes);

    // One flipped bit is enough for CheckByte to end the process.
    bytes[2] ^= 1;
    EXPECT_DEATH(cMemUtils::CheckByte(bytes + 2), "");
}

TEST(cMemUtils, PlainAllocatorAndBlocksFromAnEarlierPair) {
    // 4 x 8 zeroed bytes, so index 31 is the last.
    void* plain = cMemUtils::Calloc(4, 8);
    ASSERT_NE(plain, nullptr);
    EXPECT_EQ(static_cast<unsigned char*>(plain)[31], 0);
    cMemUtils::Free(plain);
    cMemUtils::Free(cMemUtils::Malloc(16));
    cMemUtils::Free(nullptr);

    // A block made under the counting pair goes back to it after the default is restored.
    void* block = nullptr;
    {
        ScopedCountingBlocks blocks;
        block = cMemUtils::AllocBlock(100);
        // The default is restored before the free, yet the block still reaches CountingFree: a
        // block returns to the pair that made it.
        cMemUtils::SetBlockFunctions(nullptr, nullptr);
        cMemUtils::FreeBlock(block);
        EXPECT_EQ(gLog.frees, 1);
        EXPECT_EQ(gLog.liveBytes, 0u);
    }
}
