// Whole-bitmap conversions and the colour transform. Each operation checks its arguments in
// a fixed order (first bitmap, second bitmap, widths, heights, then a table) before anything
// is written, then runs one pass of a row kernel (cImageUtils_internal.h) in row bands. The
// linearising conversions build their lookup table for the call and release it on every
// path; the allocating forms destroy their new bitmap when the conversion throws.
//
// Every exception of the image utilities is raised in this file, so that each records it.
#include "ImagingLibs/ToneBalancer/cImageUtils.h"

#include <memory>

#include "ImagingLibs/ToneBalancer/cException.h"
#include "ImagingLibs/ToneBalancer/cImageUtils_internal.h"

namespace TmEngine {

using detail::ForEachRow;
using detail::RowAt;

namespace {

// The hot rows of the engine's path get an AVX2 clone (gathers for the table reads, wider
// selects); both clones compute the same bytes, without fused multiply-add.
[[gnu::target_clones("avx2", "default"), gnu::optimize("fp-contract=off")]] void Float3ToBGR16Row(
    const float* pSrc, std::uint16_t* pDst, int pCount, const std::uint16_t* pTable,
    const detail::sRows& pRows) {
    detail::FromFloat3Row(pSrc, pDst, pCount, pTable, pRows);
}

[[gnu::target_clones("avx2", "default"), gnu::optimize("fp-contract=off")]] void BGR16ToFloat3Row(
    const std::uint16_t* pSrc, float* pDst, int pCount, const float* pTable,
    const detail::sRows& pRows) {
    detail::ToFloat3Row(pSrc, pDst, pCount, pTable, pRows);
}

[[gnu::target_clones("avx2", "default"), gnu::optimize("fp-contract=off")]] void
TransformPixelsInPlace(float* pPixels, int pCount, const detail::sRows& pRows) {
    detail::TransformRowInPlace(pPixels, pCount, pRows);
}

}  // namespace

// The checks of a two-bitmap operation, in their fixed order. Expanded inside each operation
// so that the exception names that operation.
#define TM_CHECK_PAIR(pA, pB, pNullA, pNullB, pWidthMessage, pHeightMessage)              \
    do {                                                                                  \
        if (!(pA)) TM_THROW(cArgumentNullException, pNullA);                              \
        if (!(pB)) TM_THROW(cArgumentNullException, pNullB);                              \
        if ((pA)->fWidth != (pB)->fWidth) TM_THROW(cArgumentException, pWidthMessage);    \
        if ((pA)->fHeight != (pB)->fHeight) TM_THROW(cArgumentException, pHeightMessage); \
    } while (0)

// ---------------------------------------------------------------------------------------------
// Colour transform

void cImageUtils::TransformInPlace(cBitmapXYZ32* pXYZ32, cMatrix33 pMatrix) {
    if (!pXYZ32) TM_THROW(cArgumentNullException, "Argument pXYZ32 cannot be null.");
    const detail::sRows rows(pMatrix);
    ForEachRow(pXYZ32->fHeight, pXYZ32->fWidth, [&](int y) {
        TransformPixelsInPlace(RowAt<float>(pXYZ32->GetImageData(), pXYZ32->fStride, y),
                               pXYZ32->fWidth, rows);
    });
}

void cImageUtils::ColorTransform(cBitmapXYZ32* pXYZ32, cMatrix33 pMatrix) {
    if (!pXYZ32) TM_THROW(cArgumentNullException, "Argument pXYZ32 cannot be null.");
    ColorTransform(pXYZ32, pXYZ32, pMatrix);
}

void cImageUtils::ColorTransform(const cBitmapXYZ32* pSrcXYZ32, cBitmapXYZ32* pDstXYZ32,
                                 cMatrix33 pMatrix) {
    TM_CHECK_PAIR(pSrcXYZ32, pDstXYZ32, "Argument pSrcXYZ32 cannot be null.",
                  "Argument pDstXYZ32 cannot be null.",
                  "Argument pSrcXYZ32->fWidth must be equal to pDstXYZ32->fWidth.",
                  "Argument pSrcXYZ32->fHeight must be equal to pDstXYZ32->fHeight.");
    const detail::sRows rows(pMatrix);
    const int width = pSrcXYZ32->fWidth;
    if (pSrcXYZ32 == pDstXYZ32) {
        ForEachRow(pDstXYZ32->fHeight, width, [&](int y) {
            TransformPixelsInPlace(RowAt<float>(pDstXYZ32->GetImageData(), pDstXYZ32->fStride, y),
                                   width, rows);
        });
        return;
    }
    ForEachRow(pDstXYZ32->fHeight, width, [&](int y) {
        detail::TransformRow(RowAt<const float>(pSrcXYZ32->GetImageData(), pSrcXYZ32->fStride, y),
                             RowAt<float>(pDstXYZ32->GetImageData(), pDstXYZ32->fStride, y), width,
                             rows);
    });
}

// ---------------------------------------------------------------------------------------------
// Plain scaling

void cImageUtils::BGR8ToBGR32(const cBitmapBGR8* pSrcBGR8, cBitmapXYZ32* pDstBGR32) {
    TM_CHECK_PAIR(pSrcBGR8, pDstBGR32, "Argument pSrcBGR8 cannot be null.",
                  "Argument pDstBGR32 cannot be null.",
                  "Argument pDstBGR32->fWidth must be equal to pSrcBGR8->fWidth.",
                  "Argument pDstBGR32->fHeight must be equal to pSrcBGR8->fHeight.");
    const int width = pSrcBGR8->fWidth;
    ForEachRow(pSrcBGR8->fHeight, width, [&](int y) {
        detail::ScaleToFloatRow(
            RowAt<const std::uint8_t>(pSrcBGR8->GetBGR8(), pSrcBGR8->fStride, y),
            RowAt<float>(pDstBGR32->GetImageData(), pDstBGR32->fStride, y), width, detail::kInv255);
    });
}

void cImageUtils::BGR16ToBGR32(const cBitmapBGR16* pSrcBGR16, cBitmapXYZ32* pDstBGR32) {
    TM_CHECK_PAIR(pSrcBGR16, pDstBGR32, "Argument pSrcBGR16 cannot be null.",
                  "Argument pDstBGR32 cannot be null.",
                  "Argument pDstBGR32->fWidth must be equal to pSrcBGR16->fWidth.",
                  "Argument pDstBGR32->fHeight must be equal to pSrcBGR16->fHeight.");
    const int width = pSrcBGR16->fWidth;
    ForEachRow(pSrcBGR16->fHeight, width, [&](int y) {
        detail::ScaleToFloatRow(
            RowAt<const std::uint16_t>(pSrcBGR16->GetImageData(), pSrcBGR16->fStride, y),
            RowAt<float>(pDstBGR32->GetImageData(), pDstBGR32->fStride, y), width,
            detail::kInv65535);
    });
}

void cImageUtils::BGR32ToBGR8(const cBitmapXYZ32* pSrcBGR32, cBitmapBGR8* pDstBGR8) {
    TM_CHECK_PAIR(pSrcBGR32, pDstBGR8, "Argument pSrcBGR32 cannot be null.",
                  "Argument pDstBGR8 cannot be null.",
                  "Argument pSrcBGR32->fWidth must be equal to pDstBGR8->fWidth.",
                  "Argument pSrcBGR32->fHeight must be equal to pDstBGR8->fHeight.");
    const int width = pSrcBGR32->fWidth;
    ForEachRow(pSrcBGR32->fHeight, width, [&](int y) {
        detail::ScaleFromFloatRow(
            RowAt<const float>(pSrcBGR32->GetImageData(), pSrcBGR32->fStride, y),
            RowAt<std::uint8_t>(pDstBGR8->GetBGR8(), pDstBGR8->fStride, y), width, 255.0f);
    });
}

void cImageUtils::BGR32ToBGR16(const cBitmapXYZ32* pSrcBGR32, cBitmapBGR16* pDstBGR16) {
    TM_CHECK_PAIR(pSrcBGR32, pDstBGR16, "Argument pSrcBGR32 cannot be null.",
                  "Argument pDstBGR16 cannot be null.",
                  "Argument pSrcBGR32->fWidth must be equal to pDstBGR16->fWidth.",
                  "Argument pSrcBGR32->fHeight must be equal to pDstBGR16->fHeight.");
    const int width = pSrcBGR32->fWidth;
    ForEachRow(pSrcBGR32->fHeight, width, [&](int y) {
        detail::ScaleFromFloatRow(
            RowAt<const float>(pSrcBGR32->GetImageData(), pSrcBGR32->fStride, y),
            RowAt<std::uint16_t>(pDstBGR16->GetImageData(), pDstBGR16->fStride, y), width,
            65535.0f);
    });
}

// ---------------------------------------------------------------------------------------------
// Linearising conversions: one table for the call, released also when a step throws.

void cImageUtils::BGR8ToBGR32Linear(const cBitmapBGR8* pSrcBGR8, cBitmapXYZ32* pDstBGR32) {
    TM_CHECK_PAIR(pSrcBGR8, pDstBGR32, "Argument pSrcBGR8 cannot be null.",
                  "Argument pDstBGR32 cannot be null.",
                  "Argument pDstBGR32->fWidth must be equal to pSrcBGR8->fWidth.",
                  "Argument pDstBGR32->fHeight must be equal to pSrcBGR8->fHeight.");
    const std::unique_ptr<cTransferLUT_I8F32> table(
        new cTransferLUT_I8F32(pSrcBGR8->GetColorSpace()->GetToLinearTransfer()));
    const int width = pSrcBGR8->fWidth;
    ForEachRow(pSrcBGR8->fHeight, width, [&](int y) {
        detail::DecodeRow(RowAt<const std::uint8_t>(pSrcBGR8->GetBGR8(), pSrcBGR8->fStride, y),
                          RowAt<float>(pDstBGR32->GetImageData(), pDstBGR32->fStride, y), width,
                          table->fCache);
    });
}

void cImageUtils::BGR16ToBGR32Linear(const cBitmapBGR16* pSrcBGR16, cBitmapXYZ32* pDstBGR32) {
    TM_CHECK_PAIR(pSrcBGR16, pDstBGR32, "Argument pSrcBGR16 cannot be null.",
                  "Argument pDstBGR32 cannot be null.",
                  "Argument pDstBGR32->fWidth must be equal to pSrcBGR16->fWidth.",
                  "Argument pDstBGR32->fHeight must be equal to pSrcBGR16->fHeight.");
    const std::unique_ptr<cTransferLUT_I16F32> table(
        new cTransferLUT_I16F32(pSrcBGR16->GetColorSpace()->GetToLinearTransfer()));
    const int width = pSrcBGR16->fWidth;
    ForEachRow(pSrcBGR16->fHeight, width, [&](int y) {
        detail::DecodeRow(
            RowAt<const std::uint16_t>(pSrcBGR16->GetImageData(), pSrcBGR16->fStride, y),
            RowAt<float>(pDstBGR32->GetImageData(), pDstBGR32->fStride, y), width, table->fCache);
    });
}

void cImageUtils::BGR32LinearToBGR8(const cBitmapXYZ32* pSrcBGR32, cBitmapBGR8* pDstBGR8) {
    TM_CHECK_PAIR(pSrcBGR32, pDstBGR8, "Argument pSrcBGR32 cannot be null.",
                  "Argument pDstBGR8 cannot be null.",
                  "Argument pSrcBGR32->fWidth must be equal to pDstBGR8->fWidth.",
                  "Argument pSrcBGR32->fHeight must be equal to pDstBGR8->fHeight.");
    const std::unique_ptr<cTransferLUT_F32I8> table(
        new cTransferLUT_F32I8(pDstBGR8->GetColorSpace()->GetFromLinearTransfer()));
    const int width = pSrcBGR32->fWidth;
    ForEachRow(pSrcBGR32->fHeight, width, [&](int y) {
        detail::EncodeRow(RowAt<const float>(pSrcBGR32->GetImageData(), pSrcBGR32->fStride, y),
                          RowAt<std::uint8_t>(pDstBGR8->GetBGR8(), pDstBGR8->fStride, y), width,
                          table->fCache);
    });
}

void cImageUtils::BGR32LinearToBGR16(const cBitmapXYZ32* pSrcBGR32, cBitmapBGR16* pDstBGR16) {
    TM_CHECK_PAIR(pSrcBGR32, pDstBGR16, "Argument pSrcBGR32 cannot be null.",
                  "Argument pDstBGR16 cannot be null.",
                  "Argument pSrcBGR32->fWidth must be equal to pDstBGR16->fWidth.",
                  "Argument pSrcBGR32->fHeight must be equal to pDstBGR16->fHeight.");
    const std::unique_ptr<cTransferLUT_F32I16> table(
        new cTransferLUT_F32I16(pDstBGR16->GetColorSpace()->GetFromLinearTransfer()));
    const int width = pSrcBGR32->fWidth;
    ForEachRow(pSrcBGR32->fHeight, width, [&](int y) {
        detail::EncodeRow(RowAt<const float>(pSrcBGR32->GetImageData(), pSrcBGR32->fStride, y),
                          RowAt<std::uint16_t>(pDstBGR16->GetImageData(), pDstBGR16->fStride, y),
                          width, table->fCache);
    });
}

// ---------------------------------------------------------------------------------------------
// Allocating forms

cBitmapXYZ32* cImageUtils::BGR8ToBGR32(const cBitmapBGR8* pSrcBGR8) {
    if (!pSrcBGR8) TM_THROW(cArgumentNullException, "Argument pSrcBGR8 cannot be null.");
    std::unique_ptr<cBitmapXYZ32> dst(new cBitmapXYZ32(pSrcBGR8->fWidth, pSrcBGR8->fHeight));
    BGR8ToBGR32(pSrcBGR8, dst.get());
    return dst.release();
}

cBitmapXYZ32* cImageUtils::BGR16ToBGR32(const cBitmapBGR16* pSrcBGR16) {
    if (!pSrcBGR16) TM_THROW(cArgumentNullException, "Argument pSrcBGR16 cannot be null.");
    std::unique_ptr<cBitmapXYZ32> dst(new cBitmapXYZ32(pSrcBGR16->fWidth, pSrcBGR16->fHeight));
    BGR16ToBGR32(pSrcBGR16, dst.get());
    return dst.release();
}

cBitmapBGR8* cImageUtils::BGR32ToBGR8(const cBitmapXYZ32* pSrcBGR32, eColorSpaceID pColorSpaceID) {
    if (!pSrcBGR32) TM_THROW(cArgumentNullException, "Argument pSrcBGR32 cannot be null.");
    std::unique_ptr<cBitmapBGR8> dst(
        new cBitmapBGR8(pSrcBGR32->fWidth, pSrcBGR32->fHeight, pColorSpaceID));
    BGR32ToBGR8(pSrcBGR32, dst.get());
    return dst.release();
}

cBitmapBGR16* cImageUtils::BGR32ToBGR16(const cBitmapXYZ32* pSrcBGR32,
                                        eColorSpaceID pColorSpaceID) {
    if (!pSrcBGR32) TM_THROW(cArgumentNullException, "Argument pSrcBGR32 cannot be null.");
    std::unique_ptr<cBitmapBGR16> dst(
        new cBitmapBGR16(pSrcBGR32->fWidth, pSrcBGR32->fHeight, pColorSpaceID));
    BGR32ToBGR16(pSrcBGR32, dst.get());
    return dst.release();
}

cBitmapXYZ32* cImageUtils::BGR8ToBGR32Linear(const cBitmapBGR8* pSrcBGR8) {
    if (!pSrcBGR8) TM_THROW(cArgumentNullException, "Argument pSrcBGR8 cannot be null.");
    std::unique_ptr<cBitmapXYZ32> dst(new cBitmapXYZ32(pSrcBGR8->fWidth, pSrcBGR8->fHeight));
    BGR8ToBGR32Linear(pSrcBGR8, dst.get());
    return dst.release();
}

cBitmapXYZ32* cImageUtils::BGR16ToBGR32Linear(const cBitmapBGR16* pSrcBGR16) {
    if (!pSrcBGR16) TM_THROW(cArgumentNullException, "Argument pSrcBGR16 cannot be null.");
    std::unique_ptr<cBitmapXYZ32> dst(new cBitmapXYZ32(pSrcBGR16->fWidth, pSrcBGR16->fHeight));
    BGR16ToBGR32Linear(pSrcBGR16, dst.get());
    return dst.release();
}

cBitmapBGR8* cImageUtils::BGR32LinearToBGR8(const cBitmapXYZ32* pSrcBGR32,
                                            eColorSpaceID pColorSpaceID) {
    if (!pSrcBGR32) TM_THROW(cArgumentNullException, "Argument pSrcBGR32 cannot be null.");
    std::unique_ptr<cBitmapBGR8> dst(
        new cBitmapBGR8(pSrcBGR32->fWidth, pSrcBGR32->fHeight, pColorSpaceID));
    BGR32LinearToBGR8(pSrcBGR32, dst.get());
    return dst.release();
}

cBitmapBGR16* cImageUtils::BGR32LinearToBGR16(const cBitmapXYZ32* pSrcBGR32,
                                              eColorSpaceID pColorSpaceID) {
    if (!pSrcBGR32) TM_THROW(cArgumentNullException, "Argument pSrcBGR32 cannot be null.");
    std::unique_ptr<cBitmapBGR16> dst(
        new cBitmapBGR16(pSrcBGR32->fWidth, pSrcBGR32->fHeight, pColorSpaceID));
    BGR32LinearToBGR16(pSrcBGR32, dst.get());
    return dst.release();
}

// ---------------------------------------------------------------------------------------------
// The caller's table and matrix

void cImageUtils::BGR8ToFloat3(cBitmapBGR8* pFromBGR8, cBitmapXYZ32* pToXYZ32,
                               cTransferLUT_I8F32* pTransferLUT, cMatrix33 pMatrix) {
    TM_CHECK_PAIR(pFromBGR8, pToXYZ32, "Argument pFromBGR8 cannot be null.",
                  "Argument pToXYZ32 cannot be null.",
                  "Argument pFromBGR8->fWidth must be equal to pToXYZ32->fWidth.",
                  "Argument pFromBGR8->fHeight must be equal to pToXYZ32->fHeight.");
    if (!pTransferLUT) TM_THROW(cArgumentNullException, "Argument pTransferLUT cannot be null.");
    const detail::sRows rows(pMatrix);
    const int width = pFromBGR8->fWidth;
    ForEachRow(pFromBGR8->fHeight, width, [&](int y) {
        detail::ToFloat3Row(RowAt<const std::uint8_t>(pFromBGR8->GetBGR8(), pFromBGR8->fStride, y),
                            RowAt<float>(pToXYZ32->GetImageData(), pToXYZ32->fStride, y), width,
                            pTransferLUT->fCache, rows);
    });
}

void cImageUtils::BGR16ToFloat3(cBitmapBGR16* pFromBGR16, cBitmapXYZ32* pToXYZ32,
                                cTransferLUT_I16F32* pTransferLUT, cMatrix33 pMatrix) {
    TM_CHECK_PAIR(pFromBGR16, pToXYZ32, "Argument pFromBGR16 cannot be null.",
                  "Argument pToXYZ32 cannot be null.",
                  "Argument pFromBGR16->fWidth must be equal to pToXYZ32->fWidth.",
                  "Argument pFromBGR16->fHeight must be equal to pToXYZ32->fHeight.");
    if (!pTransferLUT) TM_THROW(cArgumentNullException, "Argument pTransferLUT cannot be null.");
    const detail::sRows rows(pMatrix);
    const int width = pFromBGR16->fWidth;
    ForEachRow(pFromBGR16->fHeight, width, [&](int y) {
        BGR16ToFloat3Row(
            RowAt<const std::uint16_t>(pFromBGR16->GetImageData(), pFromBGR16->fStride, y),
            RowAt<float>(pToXYZ32->GetImageData(), pToXYZ32->fStride, y), width,
            pTransferLUT->fCache, rows);
    });
}

void cImageUtils::Float3ToBGR8(cBitmapXYZ32* pFromXYZ32, cBitmapBGR8* pToBGR8,
                               cTransferLUT_F32I8* pTransfer, cMatrix33 pMatrix) {
    TM_CHECK_PAIR(pFromXYZ32, pToBGR8, "Argument pFromXYZ32 cannot be null.",
                  "Argument pToBGR8 cannot be null.",
                  "Argument pFromXYZ32->fWidth must be equal to pToBGR8->fWidth.",
                  "Argument pFromXYZ32->fHeight must be equal to pToBGR8->fHeight.");
    if (!pTransfer) TM_THROW(cArgumentNullException, "Argument pTransfer cannot be null.");
    const detail::sRows rows(pMatrix);
    const int width = pFromXYZ32->fWidth;
    ForEachRow(pFromXYZ32->fHeight, width, [&](int y) {
        detail::FromFloat3Row(
            RowAt<const float>(pFromXYZ32->GetImageData(), pFromXYZ32->fStride, y),
            RowAt<std::uint8_t>(pToBGR8->GetBGR8(), pToBGR8->fStride, y), width, pTransfer->fCache,
            rows);
    });
}

void cImageUtils::Float3ToBGR16(cBitmapXYZ32* pFromXYZ32, cBitmapBGR16* pToBGR16,
                                cTransferLUT_F32I16* pTransfer, cMatrix33 pMatrix) {
    TM_CHECK_PAIR(pFromXYZ32, pToBGR16, "Argument pFromXYZ32 cannot be null.",
                  "Argument pToBGR16 cannot be null.",
                  "Argument pFromXYZ32->fWidth must be equal to pToBGR16->fWidth.",
                  "Argument pFromXYZ32->fHeight must be equal to pToBGR16->fHeight.");
    if (!pTransfer) TM_THROW(cArgumentNullException, "Argument pTransfer cannot be null.");
    const detail::sRows rows(pMatrix);
    const int width = pFromXYZ32->fWidth;
    ForEachRow(pFromXYZ32->fHeight, width, [&](int y) {
        Float3ToBGR16Row(RowAt<const float>(pFromXYZ32->GetImageData(), pFromXYZ32->fStride, y),
                         RowAt<std::uint16_t>(pToBGR16->GetImageData(), pToBGR16->fStride, y),
                         width, pTransfer->fCache, rows);
    });
}

// ---------------------------------------------------------------------------------------------
// Depth conversion

void cImageUtils::Convert(cBitmapBGR16* pFromBGR16, cBitmapBGR8* pToBGR8) {
    TM_CHECK_PAIR(pFromBGR16, pToBGR8, "Argument pFromBGR16 cannot be null.",
                  "Argument pToBGR8 cannot be null.",
                  "Argument pFromBGR16->fWidth must be equal to pToBGR8->fWidth.",
                  "Argument pFromBGR16->fHeight must be equal to pToBGR8->fHeight.");
    const int width = pFromBGR16->fWidth;
    ForEachRow(pFromBGR16->fHeight, width, [&](int y) {
        detail::Convert16To8Row(
            RowAt<const std::uint16_t>(pFromBGR16->GetImageData(), pFromBGR16->fStride, y),
            RowAt<std::uint8_t>(pToBGR8->GetBGR8(), pToBGR8->fStride, y), width);
    });
}

void cImageUtils::Convert(cBitmapBGR8* pFromBGR8, cBitmapBGR16* pToBGR16) {
    TM_CHECK_PAIR(pFromBGR8, pToBGR16, "Argument pFromBGR8 cannot be null.",
                  "Argument pToBGR16 cannot be null.",
                  "Argument pFromBGR8->fWidth must be equal to pToBGR16->fWidth.",
                  "Argument pFromBGR8->fHeight must be equal to pToBGR16->fHeight.");
    const int width = pFromBGR8->fWidth;
    ForEachRow(pFromBGR8->fHeight, width, [&](int y) {
        detail::Convert8To16Row(
            RowAt<const std::uint8_t>(pFromBGR8->GetBGR8(), pFromBGR8->fStride, y),
            RowAt<std::uint16_t>(pToBGR16->GetImageData(), pToBGR16->fStride, y), width);
    });
}

#undef TM_CHECK_PAIR

}  // namespace TmEngine
