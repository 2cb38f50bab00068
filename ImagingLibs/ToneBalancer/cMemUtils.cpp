// Memory utilities. Single-block bitmaps pad rows to a multiple of 4 pixels and the row count
// to a multiple of 4; tiled bitmaps cut their rows into tiles of at most 10 MiB, the last tile
// holding the rest of the padded height. Sizes are formed in 64 bits: a padded row that does
// not fit the engine's 32-bit strides is refused rather than wrapped into a short block.
//
// Pixel blocks go through one replaceable pair of functions (the host installs huge-page,
// reusable blocks; tests install counting or failing ones). Each block carries a small header
// before its pixels with its byte count and the release function it came from.
#include "ImagingLibs/ToneBalancer/cMemUtils.h"

#include <atomic>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "ImagingLibs/ToneBalancer/cException.h"

namespace TmEngine {

namespace {

void* DefaultBlockAlloc(std::size_t pBytes) {
    return std::malloc(pBytes);
}

void DefaultBlockFree(void* pBlock, std::size_t) {
    std::free(pBlock);
}

std::atomic<BlockAllocFunction> gBlockAlloc{DefaultBlockAlloc};
std::atomic<BlockFreeFunction> gBlockFree{DefaultBlockFree};

// 64 bytes keep the pixels on a cache line (and a 2 MiB block's pixels on one too).
struct BlockHeader {
    std::size_t fBytes;  // the whole block, header included
    BlockFreeFunction fFree;
};
constexpr std::size_t kHeaderBytes = 64;
static_assert(sizeof(BlockHeader) <= kHeaderBytes);

BlockHeader* HeaderOf(void* pBlock) {
    return reinterpret_cast<BlockHeader*>(static_cast<unsigned char*>(pBlock) - kHeaderBytes);
}

std::int64_t RoundUp4(std::int64_t pValue) {
    return (pValue + 3) & ~std::int64_t(3);
}

constexpr std::uint32_t kGuardPattern = 0xFAEF15BC;

unsigned char GuardByte(const void* pByte) {
    const auto address = reinterpret_cast<std::uintptr_t>(pByte);
    return static_cast<unsigned char>(kGuardPattern >> (8 * (address % 4)));
}

}  // namespace

void* cMemUtils::Malloc(std::uint64_t pByteCount) {
    return std::malloc(pByteCount);
}

void* cMemUtils::Calloc(std::uint64_t pCount, std::uint64_t pSize) {
    return std::calloc(pCount, pSize);
}

void cMemUtils::Free(void* pBlock) {
    std::free(pBlock);
}

void cMemUtils::SetBlockFunctions(BlockAllocFunction pAlloc, BlockFreeFunction pFree) {
    if (!pAlloc || !pFree) {
        pAlloc = DefaultBlockAlloc;
        pFree = DefaultBlockFree;
    }
    gBlockFree.store(pFree);
    gBlockAlloc.store(pAlloc);
}

void* cMemUtils::AllocBlock(std::uint64_t pByteCount) {
    if (pByteCount > SIZE_MAX - kHeaderBytes) return nullptr;
    const std::size_t bytes = std::size_t(pByteCount) + kHeaderBytes;
    const BlockAllocFunction alloc = gBlockAlloc.load();
    const BlockFreeFunction release = gBlockFree.load();
    void* raw = alloc(bytes);
    if (!raw) return nullptr;
    void* block = static_cast<unsigned char*>(raw) + kHeaderBytes;
    BlockHeader* header = HeaderOf(block);
    header->fBytes = bytes;
    header->fFree = release;
    return block;
}

void cMemUtils::FreeBlock(void* pBlock) {
    if (!pBlock) return;
    const BlockHeader header = *HeaderOf(pBlock);
    header.fFree(HeaderOf(pBlock), header.fBytes);
}

void cMemUtils::SafeMemCopy(void* pDst, const void* pSrc, std::uint32_t pByteCount,
                            const void* pBlockStart, std::uint32_t pBlockLength) {
    if (!pBlockStart) TM_THROW(cArgumentNullException, "Argument 'pBlockStart' cannot be null.");
    if (!pSrc) TM_THROW(cArgumentNullException, "Argument 'pSrc' cannot be null.");
    if (pByteCount == 0)
        TM_THROW(cArgumentException, "Argument 'pByteCount' must be greater than zero.");
    if (pBlockLength == 0)
        TM_THROW(cArgumentException, "Argument 'pBlockLength' must be greater than zero.");
    const auto dst = reinterpret_cast<std::uintptr_t>(pDst);
    const auto start = reinterpret_cast<std::uintptr_t>(pBlockStart);
    if (dst < start)
        TM_THROW(cArgumentException, "Argument 'pDst' cannot be less than 'pBlockStart'.");
    // Offsets from the block's start, so that no sum can wrap around the address space.
    const std::uint64_t offset = dst - start;
    if (offset >= pBlockLength)
        TM_THROW(
            cArgumentException,
            "Argument 'pDst' cannot be greater than or equal to 'pBlockStart + pBlockLength'.");
    if (offset + pByteCount > pBlockLength)
        TM_THROW(cArgumentException, "Cannot copy outside of memory block.");
    std::memmove(pDst, pSrc, pByteCount);
}

void* cMemUtils::BitmapAlloc(int pWidth, int pHeight, int pPixelByteSize, int& pStride) {
    const std::int64_t stride = std::int64_t(pPixelByteSize) * RoundUp4(pWidth);
    if (stride > INT_MAX || stride < INT_MIN) return nullptr;
    pStride = int(stride);
    const std::int64_t bytes = stride * RoundUp4(pHeight);
    if (bytes < 0) return nullptr;
    return AllocBlock(std::uint64_t(bytes));
}

int cMemUtils::GetBitmapStride(int pWidth, int pPixelByteSize) {
    const std::int64_t stride = std::int64_t(pPixelByteSize) * RoundUp4(pWidth);
    if (stride > INT_MAX || stride < INT_MIN) return -1;
    return int(stride);
}

void cMemUtils::BitmapFree(void* pBlock) {
    FreeBlock(pBlock);
}

void** cMemUtils::TiledBitmapAlloc(int pWidth, int pHeight, int pPixelByteSize, int& pStride,
                                   int& pTileCount, int& pTileHeight) {
    if (pWidth < 1) TM_THROW(cArgumentException, "Argument 'pWidth' cannot be less or equal to 0.");
    if (pHeight < 1)
        TM_THROW(cArgumentException, "Argument 'pHeight' cannot be less or equal to 0.");
    if (pPixelByteSize < 1)
        TM_THROW(cArgumentException, "Argument 'pPixelByteSize' cannot be less or equal to 0.");
    const std::int64_t stride = std::int64_t(pPixelByteSize) * RoundUp4(pWidth);
    if (stride > kMaxTileBytes)
        TM_THROW(cInvalidOperationException, "Scanline width exceeds max tile size.");

    const std::int64_t rowsPerTile = kMaxTileBytes / stride;
    const std::int64_t paddedHeight = RoundUp4(pHeight);
    std::int64_t tileCount = paddedHeight / rowsPerTile;
    if (tileCount * rowsPerTile < paddedHeight) ++tileCount;
    if (tileCount > INT_MAX) return nullptr;

    void** tiles = static_cast<void**>(Calloc(std::uint64_t(tileCount), sizeof(void*)));
    if (!tiles) return nullptr;
    for (std::int64_t t = 0; t < tileCount; ++t) {
        const std::int64_t rows =
            t < tileCount - 1 ? rowsPerTile : paddedHeight - (tileCount - 1) * rowsPerTile;
        tiles[t] = AllocBlock(std::uint64_t(rows * stride));
        if (!tiles[t]) {
            for (std::int64_t k = 0; k < t; ++k)
                FreeBlock(tiles[k]);
            Free(tiles);
            return nullptr;
        }
    }
    pStride = int(stride);
    pTileCount = int(tileCount);
    pTileHeight = int(rowsPerTile);
    return tiles;
}

void cMemUtils::TiledBitmapFree(void** pTiles, int pTileCount, int pTileHeight) {
    if (!pTiles) TM_THROW(cArgumentException, "Argument 'pTiles' cannot be null.");
    if (pTileCount < 1)
        TM_THROW(cArgumentException, "Argument 'pTileCount' cannot be less or equal to 0.");
    if (pTileHeight < 1)
        TM_THROW(cArgumentException, "Argument 'pTileHeight' cannot be less or equal to 0.");
    bool sawNull = false;
    for (int t = 0; t < pTileCount; ++t) {
        if (pTiles[t]) {
            FreeBlock(pTiles[t]);
            pTiles[t] = nullptr;
        } else {
            sawNull = true;
        }
    }
    Free(pTiles);
    if (sawNull)
        TM_THROW(cInvalidOperationException, "Tiles array contains one or several null tiles.");
}

void cMemUtils::MarkBounds(void*, std::uint64_t) {}

void cMemUtils::CheckBounds(void*) {}

void cMemUtils::MarkByte(void* pByte) {
    *static_cast<unsigned char*>(pByte) = GuardByte(pByte);
}

void cMemUtils::CheckByte(const void* pByte) {
    // An overwritten guard byte means memory is already corrupt: stop before it spreads.
    if (*static_cast<const unsigned char*>(pByte) != GuardByte(pByte)) std::abort();
}

}  // namespace TmEngine
