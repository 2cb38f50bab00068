// The renderers' packed working image: a fixed number of 16-bit words a pixel, interleaved
// within the row, rows kept in tiles of at most 10 MiB from cMemUtils. The tile allocation
// checks the row length before it allocates anything and releases what it obtained when it
// fails, so a constructor that throws leaves nothing allocated.
#include "ImagingLibs/ToneBalancer/cBitmap.h"
#include "ImagingLibs/ToneBalancer/cException.h"
#include "ImagingLibs/ToneBalancer/cMemUtils.h"

namespace TmEngine {

cBitmapU16T::cBitmapU16T(int pWidth, int pHeight, int pPlane) {
    if (pWidth < 1) TM_THROW(cArgumentException, "Argument pWidth must be greater than zero.");
    if (pHeight < 1) TM_THROW(cArgumentException, "Argument pHeight must be greater than zero.");
    if (pPlane < 1) TM_THROW(cArgumentException, "Argument pPlane must be greater than zero.");
    fWidth = pWidth;
    fHeight = pHeight;
    fPlaneCount = pPlane;
    // 2 x pPlane bytes a pixel, formed in 64 bits: a plane count past half the int range is
    // refused as an over-long row, not wrapped.
    const std::int64_t pixelBytes = 2 * std::int64_t(pPlane);
    const int pixelBytesArg =
        pixelBytes > cMemUtils::kMaxTileBytes ? cMemUtils::kMaxTileBytes + 1 : int(pixelBytes);
    fTiles = cMemUtils::TiledBitmapAlloc(pWidth, pHeight, pixelBytesArg, fStride, fTileCount,
                                         fTileHeight);
    if (!fTiles) TM_THROW(cOutOfMemoryException, "Cannot alloc bitmap tiles.");
}

cBitmapU16T::~cBitmapU16T() {
    if (fTiles) cMemUtils::TiledBitmapFree(fTiles, fTileCount, fTileHeight);
}

}  // namespace TmEngine
