// The float luma bitmap: storage only, one float a pixel.
#include "ImagingLibs/ToneBalancer/cBitmap.h"
#include "ImagingLibs/ToneBalancer/cException.h"
#include "ImagingLibs/ToneBalancer/cMemUtils.h"

namespace TmEngine {

// The checks come first, then an allocation that throws on failure, and only then the sizes, so a
// rejected or failed bitmap stores nothing.
cBitmapY32::cBitmapY32(int pWidth, int pHeight) {
    if (pWidth < 1) TM_THROW(cArgumentException, "Argument pWidth must be greater than zero.");
    if (pHeight < 1) TM_THROW(cArgumentException, "Argument pHeight must be greater than zero.");
    fY32 = AllocBitmapData(pWidth, pHeight, fStride);
    fWidth = pWidth;
    fHeight = pHeight;
}

cBitmapY32::~cBitmapY32() {
    if (fY32) cMemUtils::BitmapFree(fY32);
}

float* cBitmapY32::AllocBitmapData(int pWidth, int pHeight, int& pStride) {
    if (pWidth < 1) TM_THROW(cArgumentException, "Argument pWidth must be greater than zero.");
    if (pHeight < 1) TM_THROW(cArgumentException, "Argument pHeight must be greater than zero.");
    // One 4-byte float a pixel. BitmapAlloc sets pStride, which every later row lookup must use in
    // place of 4 x width.
    void* block = cMemUtils::BitmapAlloc(pWidth, pHeight, 4, pStride);
    if (!block) TM_THROW(cOutOfMemoryException, "Cannot alloc bitmap array.");
    return static_cast<float*>(block);
}

void cBitmapY32::FreeBitmapData(float* pY32) {
    // Null is refused with an exception rather than ignored, so callers free only blocks they
    // really hold.
    if (!pY32) TM_THROW(cArgumentNullException, "Argument 'pY32' cannot be null.");
    cMemUtils::BitmapFree(pY32);
}

}  // namespace TmEngine
