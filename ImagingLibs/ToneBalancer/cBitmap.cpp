// The bitmap base classes: geometry, and for the low-dynamic-range bitmaps the owned colour
// space. A replacement colour space is made before the current one is released, so a failure
// to make it leaves the bitmap as it was.
#include "ImagingLibs/ToneBalancer/cBitmap.h"

#include "ImagingLibs/ToneBalancer/cException.h"

namespace TmEngine {

cBitmap::cBitmap() = default;

cBitmap::~cBitmap() = default;

int cBitmap::GetStride() const {
    return fStride;
}

void cBitmap::SwapWidthHeight() {
    TM_THROW(cInvalidOperationException, "SwapWidthHeight() is not implemented for this class.");
}

cBitmapLDR::cBitmapLDR() = default;

cBitmapLDR::~cBitmapLDR() {
    delete fColorSpace;
}

void cBitmapLDR::AssignColorSpace(const cColorSpace* pColorSpace) {
    if (!pColorSpace) TM_THROW(cArgumentNullException, "Argument pColorSpace cannot be null.");
    cColorSpace* copy = pColorSpace->Clone();
    delete fColorSpace;
    fColorSpace = copy;
}

void cBitmapLDR::AssignColorSpace(eColorSpaceID pID) {
    cColorSpace* space = cColorSpace::FromID(pID);
    delete fColorSpace;
    fColorSpace = space;
}

void cBitmapLDR::GetWhiteBalance(float* pX, float* pY) const {
    const cVector2 white = fColorSpace->GetWhiteBalance();
    *pX = white.x;
    *pY = white.y;
}

}  // namespace TmEngine
