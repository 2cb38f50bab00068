// The float bitmap in one block: three floats a pixel. Besides its storage it offers a copy
// from a caller's buffer, its colour transform (the image utilities' loop) and a write-out of
// B, G, R floats as bytes. That write-out checks the caller's stride as the copies do: a
// stride below 3 x width would make the last row run past a buffer of height x stride bytes.
#include <cstring>

#include "ImagingLibs/ToneBalancer/cBitmap.h"
#include "ImagingLibs/ToneBalancer/cBitmap_internal.h"
#include "ImagingLibs/ToneBalancer/cException.h"
#include "ImagingLibs/ToneBalancer/cImageUtils.h"
#include "ImagingLibs/ToneBalancer/cImageUtils_internal.h"
#include "ImagingLibs/ToneBalancer/cMemUtils.h"

namespace TmEngine {

cBitmapXYZ32::cBitmapXYZ32(int pWidth, int pHeight) {
    if (pWidth < 1) TM_THROW(cArgumentException, "Argument pWidth must be greater than zero.");
    if (pHeight < 1) TM_THROW(cArgumentException, "Argument pHeight must be greater than zero.");
    // AllocBitmapData throws instead of returning null, so the width and height are stored only
    // once a block exists; fStride receives the row pitch that cMemUtils chose.
    fXYZ32 = AllocBitmapData(pWidth, pHeight, fStride);
    fWidth = pWidth;
    fHeight = pHeight;
}

// The copy gets its own stride from BitmapAlloc, which need not equal pFrom's, so the pixels go
// through CopyFromXYZ32 and not one memcpy of the source block.
cBitmapXYZ32::cBitmapXYZ32(const cBitmapXYZ32* pFrom) {
    if (!pFrom) TM_THROW(cArgumentNullException, "Argument pFrom cannot be null.");
    fXYZ32 = AllocBitmapData(pFrom->fWidth, pFrom->fHeight, fStride);
    fWidth = pFrom->fWidth;
    fHeight = pFrom->fHeight;
    // A throwing constructor never runs the destructor, so the block is freed here and the pointer
    // cleared before the exception goes on.
    try {
        CopyFromXYZ32(pFrom->fWidth, pFrom->fHeight, pFrom->fStride, pFrom->fXYZ32);
    } catch (...) {
        FreeBitmapData(fXYZ32);
        fXYZ32 = nullptr;
        throw;
    }
}

cBitmapXYZ32::~cBitmapXYZ32() {
    if (fXYZ32) cMemUtils::BitmapFree(fXYZ32);
}

// Asks for 12 bytes a pixel, three 4-byte floats. A null block becomes cOutOfMemoryException, so a
// caller never receives a null pointer.
float* cBitmapXYZ32::AllocBitmapData(int pWidth, int pHeight, int& pStride) {
    if (pWidth < 1) TM_THROW(cArgumentException, "Argument pWidth must be greater than zero.");
    if (pHeight < 1) TM_THROW(cArgumentException, "Argument pHeight must be greater than zero.");
    void* block = cMemUtils::BitmapAlloc(pWidth, pHeight, 12, pStride);
    if (!block) TM_THROW(cOutOfMemoryException, "Cannot alloc bitmap array.");
    return static_cast<float*>(block);
}

void cBitmapXYZ32::FreeBitmapData(float* pXYZ32) {
    if (!pXYZ32) TM_THROW(cArgumentNullException, "Argument 'pXYZ32' cannot be null.");
    cMemUtils::BitmapFree(pXYZ32);
}

void cBitmapXYZ32::CopyFromXYZ32(int pFromWidth, int pFromHeight, int pFromStride,
                                 const float* pFromXYZ32) {
    if (pFromWidth != fWidth)
        TM_THROW(cArgumentException, "Argument pFromWidth must be equal to this->fWidth.");
    if (pFromHeight != fHeight)
        TM_THROW(cArgumentException, "Argument pFromHeight must be equal to this->fHeight.");
    // Formed in 64 bits: at width 200,000,000, 12 x width is 2.4e9, which would overflow int and
    // could let a short stride pass the check.
    if (std::int64_t(pFromStride) < 12 * std::int64_t(fWidth))
        TM_THROW(cArgumentException,
                 "Argument pFromStride must be greater than or equal to 12*this->fWidth.");
    if (!pFromXYZ32) TM_THROW(cArgumentNullException, "Argument pFromXYZ32 cannot be null.");
    // Each row copies 12 x width bytes. When both strides agree, CopyRows copies height x stride
    // bytes as one block; otherwise it copies row by row and skips each side's padding.
    detail::CopyRows(fXYZ32, fStride, pFromXYZ32, pFromStride, fHeight, 12 * std::size_t(fWidth));
}

void cBitmapXYZ32::Transform(cMatrix33 pMatrix) {
    cImageUtils::TransformInPlace(this, pMatrix);
}

void cBitmapXYZ32::BGRFloatToBGR8Data(int pToWidth, int pToHeight, int pToStride,
                                      std::uint8_t* pToBGR8) const {
    if (pToWidth != fWidth)
        TM_THROW(cArgumentException, "Argument pToWidth must be equal to  this->fWidth.");
    if (pToHeight != fHeight)
        TM_THROW(cArgumentException, "Argument pToHeight must be equal to  this->fHeight.");
    if (!pToBGR8) TM_THROW(cArgumentNullException, "Argument pToBGR8 cannot be null.");
    // A width of 100 needs at least 300 bytes a row, because each pixel is written as three bytes.
    if (std::int64_t(pToStride) < 3 * std::int64_t(pToWidth))
        TM_THROW(cArgumentException,
                 "Argument pToStride must be greater than or equal to 3*pToWidth.");
    // Each row is found on its own: float row y at this bitmap's stride and byte row y at the
    // caller's stride. The scale passed is 255.
    detail::ForEachRow(fHeight, fWidth, [&](int y) {
        detail::ScaleFromFloatRow(detail::RowAt<const float>(fXYZ32, fStride, y),
                                  detail::RowAt<std::uint8_t>(pToBGR8, pToStride, y), fWidth,
                                  255.0f);
    });
}

}  // namespace TmEngine
