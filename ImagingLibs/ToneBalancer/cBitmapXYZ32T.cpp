// The float bitmap in tiles: three floats a pixel, rows kept in tiles of at most 10 MiB from
// cMemUtils, reached one row at a time through GetScanline.
#include <cstring>

#include "ImagingLibs/ToneBalancer/cBitmap.h"
#include "ImagingLibs/ToneBalancer/cException.h"
#include "ImagingLibs/ToneBalancer/cImageUtils_internal.h"
#include "ImagingLibs/ToneBalancer/cMemUtils.h"

namespace TmEngine {

// Tile allocation reports failure with a null pointer rather than throwing, so the null check
// turns it into cOutOfMemoryException before any size is stored.
cBitmapXYZ32T::cBitmapXYZ32T(int pWidth, int pHeight) {
    if (pWidth < 1) TM_THROW(cArgumentException, "Argument pWidth must be greater than zero.");
    if (pHeight < 1) TM_THROW(cArgumentException, "Argument pHeight must be greater than zero.");
    // TiledBitmapAlloc fills fStride, fTileCount and fTileHeight. The destructor and the failure
    // path hand these back to TiledBitmapFree, so they must not change afterwards.
    fTiles = cMemUtils::TiledBitmapAlloc(pWidth, pHeight, 12, fStride, fTileCount, fTileHeight);
    if (!fTiles) TM_THROW(cOutOfMemoryException, "Cannot alloc bitmap tiles.");
    fWidth = pWidth;
    fHeight = pHeight;
}

cBitmapXYZ32T::cBitmapXYZ32T(const cBitmapXYZ32* pFrom) {
    if (!pFrom) TM_THROW(cArgumentNullException, "Argument pFrom cannot be null.");
    fTiles = cMemUtils::TiledBitmapAlloc(pFrom->fWidth, pFrom->fHeight, 12, fStride, fTileCount,
                                         fTileHeight);
    if (!fTiles) TM_THROW(cOutOfMemoryException, "Cannot alloc bitmap tiles.");
    fWidth = pFrom->fWidth;
    fHeight = pFrom->fHeight;
    // The destructor does not run for a partly built object, so the tiles are freed here before
    // rethrowing.
    try {
        CopyFromXYZ32(pFrom->fWidth, pFrom->fHeight, pFrom->fStride, pFrom->GetImageData());
    } catch (...) {
        cMemUtils::TiledBitmapFree(fTiles, fTileCount, fTileHeight);
        fTiles = nullptr;
        throw;
    }
}

cBitmapXYZ32T::~cBitmapXYZ32T() {
    if (fTiles) cMemUtils::TiledBitmapFree(fTiles, fTileCount, fTileHeight);
}

void cBitmapXYZ32T::CopyFromXYZ32(int pFromWidth, int pFromHeight, int pFromStride,
                                  const float* pFromXYZ32) {
    if (pFromWidth != fWidth)
        TM_THROW(cArgumentException, "Argument pFromWidth must be equal to this->fWidth.");
    if (pFromHeight != fHeight)
        TM_THROW(cArgumentException, "Argument pFromHeight must be equal to this->fHeight.");
    if (std::int64_t(pFromStride) < 12 * std::int64_t(fWidth))
        TM_THROW(cArgumentException,
                 "Argument pFromStride must be greater than or equal to 12*this->fWidth.");
    if (!pFromXYZ32) TM_THROW(cArgumentNullException, "Argument pFromXYZ32 cannot be null.");
    // Rows lie in separate tiles, so no single block copy is possible. Each row is found through
    // GetScanline and filled with 12 x width bytes, and the source's padding is skipped.
    for (int y = 0; y < fHeight; ++y)
        std::memcpy(GetScanline(y), detail::RowAt<const std::uint8_t>(pFromXYZ32, pFromStride, y),
                    12 * std::size_t(fWidth));
}

}  // namespace TmEngine
