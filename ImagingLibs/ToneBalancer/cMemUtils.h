// The engine's memory door: the row and tile layout of every bitmap, the allocation of pixel
// blocks, a copy checked against its block and guard bytes for finding overruns.
#pragma once

#include <cstddef>
#include <cstdint>

namespace TmEngine {

/// Allocates a pixel block of `bytes` bytes (uninitialised), or returns null.
using BlockAllocFunction = void* (*)(std::size_t bytes);
/// Releases a block of the matching BlockAllocFunction, given its byte count.
using BlockFreeFunction = void (*)(void* block, std::size_t bytes);

/// Static operations only; the class has no state of its own beyond the block functions.
class cMemUtils {
  public:
    /// Bytes of one tile at most: a padded row longer than this cannot be tiled.
    static constexpr int kMaxTileBytes = 0xA00000;

    /// The system allocator's block, or null.
    static void* Malloc(std::uint64_t pByteCount);
    /// A zero-filled block of pCount x pSize bytes, or null.
    static void* Calloc(std::uint64_t pCount, std::uint64_t pSize);
    /// Releases a block of Malloc or Calloc; null is allowed.
    static void Free(void* pBlock);

    /// Installs the pair through which every pixel block (single-block bitmaps, tiles, planes)
    /// is obtained and released; null for either restores std::malloc/std::free. The host calls
    /// it once, before its first engine call. Blocks remember the release function they were
    /// obtained with, so blocks made before a change are still released correctly.
    static void SetBlockFunctions(BlockAllocFunction pAlloc, BlockFreeFunction pFree);
    /// A pixel block of pByteCount bytes through the installed pair (uninitialised, aligned to
    /// 64 bytes when the pair's blocks are), or null.
    static void* AllocBlock(std::uint64_t pByteCount);
    /// Releases a block of AllocBlock; null is allowed.
    static void FreeBlock(void* pBlock);

    /// Copies pByteCount bytes after proving that the destination range lies inside the block
    /// [pBlockStart, pBlockStart + pBlockLength). Throws cArgumentNullException (null block,
    /// null source), cArgumentException (zero count or length, destination outside the block,
    /// "Cannot copy outside of memory block.").
    static void SafeMemCopy(void* pDst, const void* pSrc, std::uint32_t pByteCount,
                            const void* pBlockStart, std::uint32_t pBlockLength);

    /// Writes the stride (pPixelByteSize x the width rounded up to 4 pixels) and returns a pixel
    /// block of stride x (height rounded up to 4 rows) bytes. Returns null, the stride left
    /// unwritten, when the stride does not fit 31 bits; null when memory runs out.
    static void* BitmapAlloc(int pWidth, int pHeight, int pPixelByteSize, int& pStride);
    /// The stride BitmapAlloc would give; -1 when it does not fit 31 bits.
    static int GetBitmapStride(int pWidth, int pPixelByteSize);
    /// Releases a block of BitmapAlloc; null is allowed.
    static void BitmapFree(void* pBlock);

    /// Allocates the rows of a pWidth x pHeight bitmap as tiles of at most kMaxTileBytes: a
    /// zero-filled array of tile pointers, every tile but the last of pTileHeight rows. Writes
    /// the stride, tile count and tile height and returns the array; returns null with the out
    /// arguments unwritten, and nothing left allocated, when memory runs out. Throws
    /// cArgumentException for a size below 1, cInvalidOperationException
    /// "Scanline width exceeds max tile size." for a row over the tile limit.
    static void** TiledBitmapAlloc(int pWidth, int pHeight, int pPixelByteSize, int& pStride,
                                   int& pTileCount, int& pTileHeight);
    /// Releases every tile and the array; raises cInvalidOperationException afterwards when an
    /// entry was null. Throws cArgumentException for a null array or a count or height below 1.
    static void TiledBitmapFree(void** pTiles, int pTileCount, int pTileHeight);

    /// Hooks for guard bytes around a block; they do nothing.
    static void MarkBounds(void* pBlockStart, std::uint64_t pLength);
    static void CheckBounds(void* pBlockStart);
    /// Writes the guard byte expected at that address (0xFAEF15BC laid out little-endian).
    static void MarkByte(void* pByte);
    /// Returns when the byte holds the guard byte of its address; ends the process otherwise.
    static void CheckByte(const void* pByte);
};

}  // namespace TmEngine
