// The 16-bit B, G, R bitmap: construction with its colour space, copies from a caller's buffer
// (host order, or little-endian R, G, B words whose bytes are exchanged), and its conversions
// to and from the float and 8-bit bitmaps, whose pixel loops are the image utilities'. A
// constructor that fails after the pixels were allocated releases them before the exception
// goes on. Strides are compared in 64 bits.
#include <cstring>
#include <memory>

#include "ImagingLibs/ToneBalancer/cBitmap.h"
#include "ImagingLibs/ToneBalancer/cBitmap_internal.h"
#include "ImagingLibs/ToneBalancer/cException.h"
#include "ImagingLibs/ToneBalancer/cImageUtils.h"
#include "ImagingLibs/ToneBalancer/cImageUtils_internal.h"
#include "ImagingLibs/ToneBalancer/cMemUtils.h"

namespace TmEngine {

namespace {

// Exchanges the two bytes of a word, so 0x1234 becomes 0x3412. The shifts work on the word
// promoted to int, and the cast keeps the low 16 bits.
std::uint16_t SwapBytes(std::uint16_t pWord) {
    return std::uint16_t((pWord >> 8) | (pWord << 8));
}

}  // namespace

// Sizes are checked before anything is allocated, so a bad size leaves nothing to release. The
// storage helper is given the pixel, stride and colour-space fields and a lambda that builds the
// space from the identifier. The width and height are written only after the storage exists.
cBitmapBGR16::cBitmapBGR16(int pWidth, int pHeight, eColorSpaceID pColorSpaceID) {
    if (pWidth < 1) TM_THROW(cArgumentException, "Argument pWidth must be greater than zero.");
    if (pHeight < 1) TM_THROW(cArgumentException, "Argument pHeight must be greater than zero.");
    detail::CreateStorage<cBitmapBGR16>(pWidth, pHeight, fBGR16, fStride, fColorSpace,
                                        [&] { return cColorSpace::FromID(pColorSpaceID); });
    fWidth = pWidth;
    fHeight = pHeight;
}

// The null check comes before the storage helper runs, so a missing colour space allocates
// nothing. The bitmap gets its own clone, and the caller's object stays the caller's.
cBitmapBGR16::cBitmapBGR16(int pWidth, int pHeight, const cColorSpace* pReferentColorSpace) {
    if (pWidth < 1) TM_THROW(cArgumentException, "Argument pWidth must be greater than zero.");
    if (pHeight < 1) TM_THROW(cArgumentException, "Argument pHeight must be greater than zero.");
    if (!pReferentColorSpace)
        TM_THROW(cArgumentNullException, "Argument pReferentColorSpace cannot be null.");
    detail::CreateStorage<cBitmapBGR16>(pWidth, pHeight, fBGR16, fStride, fColorSpace,
                                        [&] { return pReferentColorSpace->Clone(); });
    fWidth = pWidth;
    fHeight = pHeight;
}

// Only the pixels are released here; the colour space is deleted by the cBitmapLDR destructor.
// fBGR16 starts null, so the check covers a bitmap that never got its pixels.
cBitmapBGR16::~cBitmapBGR16() {
    if (fBGR16) cMemUtils::BitmapFree(fBGR16);
}

// Every argument is checked before the bitmap is made, in the order width, height, stride, then
// pointer. The unique_ptr deletes the new bitmap if the copy throws. Only a fully filled bitmap is
// released to the caller, who then owns it.
cBitmapBGR16* cBitmapBGR16::FromBGR16Data(int pFromWidth, int pFromHeight, int pFromStride,
                                          const std::uint8_t* pFromBGR16,
                                          eColorSpaceID pColorSpaceID) {
    if (pFromWidth < 1)
        TM_THROW(cArgumentException, "Argument pFromWidth must be greater than zero.");
    if (pFromHeight < 1)
        TM_THROW(cArgumentException, "Argument pFromHeight must be greater than zero.");
    // Compared in 64 bits because 6 x width can exceed int. A width of 400,000,000 needs
    // 2,400,000,000 bytes, which is above 2,147,483,647.
    if (std::int64_t(pFromStride) < 6 * std::int64_t(pFromWidth))
        TM_THROW(cArgumentException,
                 "Argument pFromStride must be greater than or equal to 2*3*pFromWidth.");
    if (!pFromBGR16) TM_THROW(cArgumentNullException, "Argument pFromBGR16 cannot be null.");
    std::unique_ptr<cBitmapBGR16> bitmap(new cBitmapBGR16(pFromWidth, pFromHeight, pColorSpaceID));
    bitmap->CopyFromBGR16(pFromWidth, pFromHeight, pFromStride, pFromBGR16);
    return bitmap.release();
}

// Asks cMemUtils for 6 bytes a pixel, and it writes the padded stride back through pStride. A
// width of 5 rounds up to 8 pixels, giving 48 bytes a row. A null block becomes
// cOutOfMemoryException.
std::uint16_t* cBitmapBGR16::AllocBitmapData(int pWidth, int pHeight, int& pStride) {
    if (pWidth < 1) TM_THROW(cArgumentException, "Argument pWidth must be greater than zero.");
    if (pHeight < 1) TM_THROW(cArgumentException, "Argument pHeight must be greater than zero.");
    void* block = cMemUtils::BitmapAlloc(pWidth, pHeight, 6, pStride);
    if (!block) TM_THROW(cOutOfMemoryException, "Out of memory while allocating bitmap array.");
    return static_cast<std::uint16_t*>(block);
}

// Unlike the destructor, which skips a null pointer, this throws for one.
void cBitmapBGR16::FreeBitmapData(std::uint16_t* pBGR16) {
    if (!pBGR16) TM_THROW(cArgumentNullException, "Argument 'pBGR16' cannot be null.");
    cMemUtils::BitmapFree(pBGR16);
}

// This is 6 x the padded width, for example 48 bytes for a width of 5.
int cBitmapBGR16::GetStride() const {
    return fStride;
}

// The checks run in the order width, height, stride, then pointer, and nothing is copied until all
// pass. Each row copies 6 x fWidth bytes, so padding beyond that in the source is never read. The
// buffer is typed as bytes so that an odd stride is allowed.
void cBitmapBGR16::CopyFromBGR16(int pFromWidth, int pFromHeight, int pFromStride,
                                 const std::uint8_t* pFromBGR16) {
    if (pFromWidth != fWidth)
        TM_THROW(cArgumentException, "Argument pFromWidth must be equal to this->fWidth.");
    if (pFromHeight != fHeight)
        TM_THROW(cArgumentException, "Argument pFromHeight must be equal to this->fHeight.");
    if (std::int64_t(pFromStride) < 6 * std::int64_t(fWidth))
        TM_THROW(cArgumentException,
                 "Argument pFromStride must be greater than or equal to 2*3*this->fWidth.");
    if (!pFromBGR16) TM_THROW(cArgumentNullException, "Argument pFromBGR16 cannot be null.");
    detail::CopyRows(fBGR16, fStride, pFromBGR16, pFromStride, fHeight, 6 * std::size_t(fWidth));
}

void cBitmapBGR16::CopyFromLittleEndianRGB16(int pFromWidth, int pFromHeight, int pFromStride,
                                             const std::uint16_t* pFromLERGB16) {
    if (pFromWidth != fWidth)
        TM_THROW(cArgumentException, "Argument pFromWidth must be equal to this->fWidth.");
    if (pFromHeight != fHeight)
        TM_THROW(cArgumentException, "Argument pFromHeight must be equal to this->fHeight.");
    if (std::int64_t(pFromStride) < 6 * std::int64_t(fWidth))
        TM_THROW(cArgumentException,
                 "Argument pFromStride must be greater than or equal to 2*3*this->fWidth.");
    if (!pFromLERGB16) TM_THROW(cArgumentNullException, "Argument pFromLERGB16 cannot be null.");
    // Source rows are found by byte offset (y x pFromStride) and destination rows by fStride.
    for (int y = 0; y < fHeight; ++y) {
        // Words are read bytewise: a caller's stride need not keep them aligned.
        const auto* src = detail::RowAt<const std::uint8_t>(pFromLERGB16, pFromStride, y);
        std::uint16_t* dst = detail::RowAt<std::uint16_t>(fBGR16, fStride, y);
        for (int x = 0; x < fWidth; ++x) {
            std::uint16_t rgb[3];
            // memcpy copies six bytes into aligned words, so a source pixel may sit at any
            // address.
            std::memcpy(rgb, src + 6 * std::size_t(x), sizeof rgb);
            // Every word has its bytes exchanged, and the word order is reversed. Source words R,
            // G, B at positions 0, 1, 2 land as B, G, R.
            dst[3 * x] = SwapBytes(rgb[2]);
            dst[3 * x + 1] = SwapBytes(rgb[1]);
            dst[3 * x + 2] = SwapBytes(rgb[0]);
        }
    }
}

// A decoding table is built from the colour space's to-linear curve on every call. The unique_ptr
// frees it even if the conversion throws. The to-PCS matrix then maps each linear pixel.
void cBitmapBGR16::ToXYZ32(cBitmapXYZ32* pToXYZ32) {
    if (!pToXYZ32) TM_THROW(cArgumentNullException, "Argument pToXYZ32 cannot be null.");
    if (pToXYZ32->fWidth != fWidth)
        TM_THROW(cArgumentException, "Argument pToXYZ32->fWidth must be equal to this->fWidth.");
    if (pToXYZ32->fHeight != fHeight)
        TM_THROW(cArgumentException, "Argument pToXYZ32->fHeight must be equal to this->fHeight.");
    const std::unique_ptr<cTransferLUT_I16F32> table(
        new cTransferLUT_I16F32(fColorSpace->GetToLinearTransfer()));
    cImageUtils::BGR16ToFloat3(this, pToXYZ32, table.get(), fColorSpace->GetToPCSTransform());
}

// The mirror of ToXYZ32. It builds an encoding table from the from-linear curve and passes the
// from-PCS matrix, so the utility applies the matrix and then the table.
void cBitmapBGR16::FromXYZ32(cBitmapXYZ32* pFromXYZ32) {
    if (!pFromXYZ32) TM_THROW(cArgumentNullException, "Argument pFromXYZ32 cannot be null.");
    if (pFromXYZ32->fWidth != fWidth)
        TM_THROW(cArgumentException, "Argument pFromXYZ32->fWidth must be equal to this->fWidth.");
    if (pFromXYZ32->fHeight != fHeight)
        TM_THROW(cArgumentException,
                 "Argument pFromXYZ32->fHeight must be equal to this->fHeight.");
    const std::unique_ptr<cTransferLUT_F32I16> table(
        new cTransferLUT_F32I16(fColorSpace->GetFromLinearTransfer()));
    cImageUtils::Float3ToBGR16(pFromXYZ32, this, table.get(), fColorSpace->GetFromPCSTransform());
}

// The caller keeps ownership of pCustomTransferLUT, and the bitmap's own colour space is not
// consulted.
void cBitmapBGR16::FromXYZ32(cBitmapXYZ32* pFromXYZ32, cTransferLUT_F32I16* pCustomTransferLUT,
                             cMatrix33 pMatrix) {
    if (!pFromXYZ32) TM_THROW(cArgumentNullException, "Argument pFromXYZ32 cannot be null.");
    if (pFromXYZ32->fWidth != fWidth)
        TM_THROW(cArgumentException, "Argument pFromXYZ32->fWidth must be equal to this->fWidth.");
    if (pFromXYZ32->fHeight != fHeight)
        TM_THROW(cArgumentException,
                 "Argument pFromXYZ32->fHeight must be equal to this->fHeight.");
    if (!pCustomTransferLUT)
        TM_THROW(cArgumentNullException, "Argument pCustomTransferLUT cannot be null.");
    cImageUtils::Float3ToBGR16(pFromXYZ32, this, pCustomTransferLUT, pMatrix);
}

// This forwards to the image utilities with no argument checks of its own.
void cBitmapBGR16::ToBGR32Linear(cBitmapXYZ32* pDstBGR32) {
    cImageUtils::BGR16ToBGR32Linear(this, pDstBGR32);
}

// Both bitmaps must have equal sizes. The Convert overload is chosen by the argument types, and
// each sample is cut to 8 bits: 65535 / 257 = 255 and 256 / 257 = 0.
void cBitmapBGR16::ToBGR8(cBitmapBGR8* pToBGR8) {
    if (!pToBGR8) TM_THROW(cArgumentNullException, "Argument pToBGR8 cannot be null.");
    if (pToBGR8->fWidth != fWidth)
        TM_THROW(cArgumentException, "Argument pToBGR8->fWidth must be equal to this->fWidth.");
    if (pToBGR8->fHeight != fHeight)
        TM_THROW(cArgumentException, "Argument pToBGR8->fHeight must be equal to this->fHeight.");
    cImageUtils::Convert(this, pToBGR8);
}

// Each 8-bit sample is scaled by 257, so 255 becomes 65535 and 1 becomes 257, filling the full
// 16-bit range.
void cBitmapBGR16::FromBGR8(cBitmapBGR8* pFromBGR8) {
    if (!pFromBGR8) TM_THROW(cArgumentNullException, "Argument pFromBGR8 cannot be null.");
    if (pFromBGR8->fWidth != fWidth)
        TM_THROW(cArgumentException, "Argument pFromBGR8->fWidth must be equal to this->fWidth.");
    if (pFromBGR8->fHeight != fHeight)
        TM_THROW(cArgumentException, "Argument pFromBGR8->fHeight must be equal to this->fHeight.");
    cImageUtils::Convert(pFromBGR8, this);
}

// GetBitsPerChannel tells callers of cBitmapLDR that each sample is 16 bits.
int cBitmapBGR16::GetBitsPerChannel() const {
    return 16;
}

void* cBitmapBGR16::GetBitmapArray() const {
    return fBGR16;
}

// Returns the same pointer as GetBitmapArray, typed as words.
std::uint16_t* cBitmapBGR16::GetImageData() const {
    return fBGR16;
}

}  // namespace TmEngine
