// The 8-bit B, G, R bitmap: construction with its colour space, copies from and to a caller's
// buffer, and its conversions to and from the float bitmap, whose pixel loops are the image
// utilities'. A constructor that fails after the pixels were allocated releases them (and the
// colour space it made) before the exception goes on. Strides are compared in 64 bits.
#include <cstring>
#include <memory>

#include "ImagingLibs/ToneBalancer/cBitmap.h"
#include "ImagingLibs/ToneBalancer/cBitmap_internal.h"
#include "ImagingLibs/ToneBalancer/cException.h"
#include "ImagingLibs/ToneBalancer/cImageUtils.h"
#include "ImagingLibs/ToneBalancer/cImageUtils_internal.h"
#include "ImagingLibs/ToneBalancer/cMemUtils.h"

namespace TmEngine {

// Sizes are checked before anything is allocated. The storage helper sets the pixels, the stride
// and a colour space built from the identifier, and the geometry is written after that.
cBitmapBGR8::cBitmapBGR8(int pWidth, int pHeight, eColorSpaceID pColorSpaceID) {
    if (pWidth < 1) TM_THROW(cArgumentException, "Argument pWidth must be greater than zero.");
    if (pHeight < 1) TM_THROW(cArgumentException, "Argument pHeight must be greater than zero.");
    detail::CreateStorage<cBitmapBGR8>(pWidth, pHeight, fBGR8, fStride, fColorSpace,
                                       [&] { return cColorSpace::FromID(pColorSpaceID); });
    fWidth = pWidth;
    fHeight = pHeight;
}

// The null check runs before any allocation. The bitmap stores a clone, so the caller may destroy
// its own object afterwards.
cBitmapBGR8::cBitmapBGR8(int pWidth, int pHeight, const cColorSpace* pReferentColorSpace) {
    if (pWidth < 1) TM_THROW(cArgumentException, "Argument pWidth must be greater than zero.");
    if (pHeight < 1) TM_THROW(cArgumentException, "Argument pHeight must be greater than zero.");
    if (!pReferentColorSpace)
        TM_THROW(cArgumentNullException, "Argument pReferentColorSpace cannot be null.");
    detail::CreateStorage<cBitmapBGR8>(pWidth, pHeight, fBGR8, fStride, fColorSpace,
                                       [&] { return pReferentColorSpace->Clone(); });
    fWidth = pWidth;
    fHeight = pHeight;
}

// All arguments are checked before allocating, in the order width, height, stride, then pointer.
// The stride is compared in 64 bits: a width of 800,000,000 needs 2,400,000,000 bytes, which
// overflows int.
cBitmapBGR8::cBitmapBGR8(int pFromWidth, int pFromHeight, int pFromStride,
                         const std::uint8_t* pFromBGR8, eColorSpaceID pColorSpaceID) {
    if (pFromWidth < 1)
        TM_THROW(cArgumentException, "Argument pFromWidth must be greater than zero.");
    if (pFromHeight < 1)
        TM_THROW(cArgumentException, "Argument pFromHeight must be greater than zero.");
    if (std::int64_t(pFromStride) < 3 * std::int64_t(pFromWidth))
        TM_THROW(cArgumentException,
                 "Argument pFromStride must be greater than or equal to 3*pFromWidth.");
    if (!pFromBGR8) TM_THROW(cArgumentNullException, "Argument pFromBGR8 cannot be null.");
    detail::CreateStorage<cBitmapBGR8>(pFromWidth, pFromHeight, fBGR8, fStride, fColorSpace,
                                       [&] { return cColorSpace::FromID(pColorSpaceID); });
    fWidth = pFromWidth;
    fHeight = pFromHeight;
    // If the copy throws, this class's destructor will not run, so the pixels are freed here. The
    // cBitmapLDR destructor still runs and deletes fColorSpace. Nulling the pointer after the
    // delete here keeps that space from being deleted twice.
    try {
        CopyFromBGR8(pFromWidth, pFromHeight, pFromStride, pFromBGR8);
    } catch (...) {
        FreeBitmapData(fBGR8);
        fBGR8 = nullptr;
        delete fColorSpace;
        fColorSpace = nullptr;
        throw;
    }
}

// Only the pixels are released here; the colour space belongs to cBitmapLDR.
cBitmapBGR8::~cBitmapBGR8() {
    if (fBGR8) cMemUtils::BitmapFree(fBGR8);
}

// Asks cMemUtils for 3 bytes a pixel, and it writes the padded stride back through pStride. A
// width of 5 rounds up to 8, giving 24 bytes a row.
std::uint8_t* cBitmapBGR8::AllocBitmapData(int pWidth, int pHeight, int& pStride) {
    if (pWidth < 1) TM_THROW(cArgumentException, "Argument pWidth must be greater than zero.");
    if (pHeight < 1) TM_THROW(cArgumentException, "Argument pHeight must be greater than zero.");
    void* block = cMemUtils::BitmapAlloc(pWidth, pHeight, 3, pStride);
    if (!block) TM_THROW(cOutOfMemoryException, "Out of memory while allocating bitmap array.");
    return static_cast<std::uint8_t*>(block);
}

// This throws on null, whereas the destructor skips a null pointer.
void cBitmapBGR8::FreeBitmapData(std::uint8_t* pBGR8) {
    if (!pBGR8) TM_THROW(cArgumentNullException, "Argument 'pBGR8' cannot be null.");
    cMemUtils::BitmapFree(pBGR8);
}

// The source must match the bitmap's own size exactly. Each row copies 3 x fWidth bytes, so any
// source padding past that is ignored.
void cBitmapBGR8::CopyFromBGR8(int pFromWidth, int pFromHeight, int pFromStride,
                               const std::uint8_t* pFromBGR8) {
    if (pFromWidth != fWidth)
        TM_THROW(cArgumentException, "Argument pFromWidth must be equal to this->fWidth.");
    if (pFromHeight != fHeight)
        TM_THROW(cArgumentException, "Argument pFromHeight must be equal to this->fHeight.");
    if (std::int64_t(pFromStride) < 3 * std::int64_t(fWidth))
        TM_THROW(cArgumentException,
                 "Argument pFromStride must be greater than or equal to 3*this->fWidth.");
    if (!pFromBGR8) TM_THROW(cArgumentNullException, "Argument pFromBGR8 cannot be null.");
    detail::CopyRows(fBGR8, fStride, pFromBGR8, pFromStride, fHeight, 3 * std::size_t(fWidth));
}

// Unlike the copy in, the pointer is checked first here. Only 3 x fWidth bytes of each destination
// row are written, and the bytes beyond them are left as they were.
void cBitmapBGR8::CopyToBGR8(std::uint8_t* pDstBGR8, int pDstWidth, int pDstHeight,
                             int pDstStride) const {
    if (!pDstBGR8) TM_THROW(cArgumentNullException, "Argument pDstBGR8 cannot be null.");
    if (pDstWidth != fWidth)
        TM_THROW(cArgumentException, "Argument pDstWidth must be equal to this->fWidth.");
    if (pDstHeight != fHeight)
        TM_THROW(cArgumentException, "Argument pDstHeight must be equal to this->fHeight.");
    if (std::int64_t(pDstStride) < 3 * std::int64_t(pDstWidth))
        TM_THROW(cArgumentException,
                 "Argument pDstStride must be greater than or equal to 3*pDstWidth.");
    for (int y = 0; y < fHeight; ++y)
        std::memcpy(detail::RowAt<std::uint8_t>(pDstBGR8, pDstStride, y),
                    detail::RowAt<const std::uint8_t>(fBGR8, fStride, y), 3 * std::size_t(fWidth));
}

// A decoding table is built from the to-linear curve on every call and freed on return, even if
// the conversion throws. The work goes through the custom overload, which checks the arguments
// again.
void cBitmapBGR8::ToXYZ32(cBitmapXYZ32* pToXYZ32) {
    if (!pToXYZ32) TM_THROW(cArgumentNullException, "Argument pToXYZ32 cannot be null.");
    if (pToXYZ32->fWidth != fWidth)
        TM_THROW(cArgumentException, "Argument pToXYZ32->fWidth must be equal to this->fWidth.");
    if (pToXYZ32->fHeight != fHeight)
        TM_THROW(cArgumentException, "Argument pToXYZ32->fHeight must be equal to this->fHeight.");
    const std::unique_ptr<cTransferLUT_I8F32> table(
        new cTransferLUT_I8F32(fColorSpace->GetToLinearTransfer()));
    ToXYZ32(pToXYZ32, table.get(), fColorSpace->GetToPCSTransform());
}

// The caller owns pCustomTransferLUT. The matrix is applied to the decoded linear values.
void cBitmapBGR8::ToXYZ32(cBitmapXYZ32* pToXYZ32, cTransferLUT_I8F32* pCustomTransferLUT,
                          cMatrix33 pMatrix) {
    if (!pToXYZ32) TM_THROW(cArgumentNullException, "Argument pToXYZ32 cannot be null.");
    if (pToXYZ32->fWidth != fWidth)
        TM_THROW(cArgumentException, "Argument pToXYZ32->fWidth must be equal to this->fWidth.");
    if (pToXYZ32->fHeight != fHeight)
        TM_THROW(cArgumentException, "Argument pToXYZ32->fHeight must be equal to this->fHeight.");
    if (!pCustomTransferLUT)
        TM_THROW(cArgumentNullException, "Argument pCustomTransferLUT cannot be null.");
    cImageUtils::BGR8ToFloat3(this, pToXYZ32, pCustomTransferLUT, pMatrix);
}

// Builds an encoding table from the from-linear curve and passes the from-PCS matrix, so each
// pixel is mapped and then encoded into 8 bits.
void cBitmapBGR8::FromXYZ32(cBitmapXYZ32* pFromXYZ32) {
    if (!pFromXYZ32) TM_THROW(cArgumentNullException, "Argument pFromXYZ32 cannot be null.");
    if (pFromXYZ32->fWidth != fWidth)
        TM_THROW(cArgumentException, "Argument pFromXYZ32->fWidth must be equal to this->fWidth.");
    if (pFromXYZ32->fHeight != fHeight)
        TM_THROW(cArgumentException,
                 "Argument pFromXYZ32->fHeight must be equal to this->fHeight.");
    const std::unique_ptr<cTransferLUT_F32I8> table(
        new cTransferLUT_F32I8(fColorSpace->GetFromLinearTransfer()));
    cImageUtils::Float3ToBGR8(pFromXYZ32, this, table.get(), fColorSpace->GetFromPCSTransform());
}

// The bitmap's colour space is not used here; the caller's table and matrix decide the encoding.
void cBitmapBGR8::FromXYZ32(cBitmapXYZ32* pFromXYZ32, cTransferLUT_F32I8* pCustomTransferLUT,
                            cMatrix33 pMatrix) {
    if (!pFromXYZ32) TM_THROW(cArgumentNullException, "Argument pFromXYZ32 cannot be null.");
    if (pFromXYZ32->fWidth != fWidth)
        TM_THROW(cArgumentException, "Argument pFromXYZ32->fWidth must be equal to this->fWidth.");
    if (pFromXYZ32->fHeight != fHeight)
        TM_THROW(cArgumentException,
                 "Argument pFromXYZ32->fHeight must be equal to this->fHeight.");
    if (!pCustomTransferLUT)
        TM_THROW(cArgumentNullException, "Argument pCustomTransferLUT cannot be null.");
    cImageUtils::Float3ToBGR8(pFromXYZ32, this, pCustomTransferLUT, pMatrix);
}

// This forwards to the image utilities without any size or null checks of its own.
void cBitmapBGR8::ToBGR32Linear(cBitmapXYZ32* pDstBGR32) {
    cImageUtils::BGR8ToBGR32Linear(this, pDstBGR32);
}

int cBitmapBGR8::GetBitsPerChannel() const {
    return 8;
}

// Returns the pixel block typed as void for the generic cBitmapLDR interface.
void* cBitmapBGR8::GetBitmapArray() const {
    return fBGR8;
}

}  // namespace TmEngine
