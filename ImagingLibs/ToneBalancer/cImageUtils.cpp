// Whole-bitmap conversions and the colour transform. Each operation checks its arguments in
// a fixed order (first bitmap, second bitmap, widths, heights, then a table) before anything
// is written, then runs one pass of a row kernel (cImageUtils_internal.h) in row bands. The
// linearising conversions build their lookup table for the call and release it on every
// path; the allocating forms destroy their new bitmap when the conversion throws. The
// rectangle copies, fills and channel operations, which have no caller with a speed goal, are
// single passes on the caller's thread.
//
// Every exception of the image utilities is raised in this file, so that each records it.
#include "ImagingLibs/ToneBalancer/cImageUtils.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <type_traits>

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
    // Float3ToBGR16 is the only caller of this wrapper. Float3ToBGR8 calls detail::FromFloat3Row
    // directly, so only the 16-bit encode path gets the clone selection set on this function.
    detail::FromFloat3Row(pSrc, pDst, pCount, pTable, pRows);
}

// Only BGR16ToFloat3 reaches this wrapper. BGR8ToFloat3 calls detail::ToFloat3Row itself and so
// runs outside these clones.
[[gnu::target_clones("avx2", "default"), gnu::optimize("fp-contract=off")]] void BGR16ToFloat3Row(
    const std::uint16_t* pSrc, float* pDst, int pCount, const float* pTable,
    const detail::sRows& pRows) {
    detail::ToFloat3Row(pSrc, pDst, pCount, pTable, pRows);
}

// TransformInPlace and the same-bitmap branch of ColorTransform share this wrapper. The two-bitmap
// branch of ColorTransform calls detail::TransformRow directly instead.
[[gnu::target_clones("avx2", "default"), gnu::optimize("fp-contract=off")]] void
TransformPixelsInPlace(float* pPixels, int pCount, const detail::sRows& pRows) {
    // One pointer serves as both the source and the destination of the row.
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
    // A single bitmap has no size to compare against, so the null check is its only argument
    // check.
    if (!pXYZ32) TM_THROW(cArgumentNullException, "Argument pXYZ32 cannot be null.");
    // The matrix rows are built once, before the pass. Every row call receives them by const
    // reference through the lambda's by-reference capture.
    const detail::sRows rows(pMatrix);
    // ForEachRow is given the height and then the width. The lambda handles exactly the row y it
    // is passed.
    ForEachRow(pXYZ32->fHeight, pXYZ32->fWidth, [&](int y) {
        // RowAt locates row y from the image data and the bitmap's own stride.
        TransformPixelsInPlace(RowAt<float>(pXYZ32->GetImageData(), pXYZ32->fStride, y),
                               pXYZ32->fWidth, rows);
    });
}

// The argument is checked under its own name first, so a null names pXYZ32 rather than pSrcXYZ32.
// The same bitmap is then passed as both source and destination.
void cImageUtils::ColorTransform(cBitmapXYZ32* pXYZ32, cMatrix33 pMatrix) {
    if (!pXYZ32) TM_THROW(cArgumentNullException, "Argument pXYZ32 cannot be null.");
    // The two pointers are equal, so the called form takes its in-place branch.
    ColorTransform(pXYZ32, pXYZ32, pMatrix);
}

// Source and destination may be one bitmap or two bitmaps of equal size. Their strides are read
// separately, so they may differ.
void cImageUtils::ColorTransform(const cBitmapXYZ32* pSrcXYZ32, cBitmapXYZ32* pDstXYZ32,
                                 cMatrix33 pMatrix) {
    // The checks run in this order: source null, destination null, width, height. Nothing is
    // written before all four pass.
    TM_CHECK_PAIR(pSrcXYZ32, pDstXYZ32, "Argument pSrcXYZ32 cannot be null.",
                  "Argument pDstXYZ32 cannot be null.",
                  "Argument pSrcXYZ32->fWidth must be equal to pDstXYZ32->fWidth.",
                  "Argument pSrcXYZ32->fHeight must be equal to pDstXYZ32->fHeight.");
    const detail::sRows rows(pMatrix);
    const int width = pSrcXYZ32->fWidth;
    // When one bitmap is given twice, its rows go through the cloned in-place kernel rather than
    // the separate-source kernel.
    if (pSrcXYZ32 == pDstXYZ32) {
        ForEachRow(pDstXYZ32->fHeight, width, [&](int y) {
            TransformPixelsInPlace(RowAt<float>(pDstXYZ32->GetImageData(), pDstXYZ32->fStride, y),
                                   width, rows);
        });
        // Without this return, the second pass below would run over rows already transformed and
        // apply the matrix twice.
        return;
    }
    // For distinct bitmaps, each row y is read at the source's stride and written at the
    // destination's stride.
    ForEachRow(pDstXYZ32->fHeight, width, [&](int y) {
        detail::TransformRow(RowAt<const float>(pSrcXYZ32->GetImageData(), pSrcXYZ32->fStride, y),
                             RowAt<float>(pDstXYZ32->GetImageData(), pDstXYZ32->fStride, y), width,
                             rows);
    });
}

// ---------------------------------------------------------------------------------------------
// Plain scaling

void cImageUtils::BGR8ToBGR32(const cBitmapBGR8* pSrcBGR8, cBitmapXYZ32* pDstBGR32) {
    // The messages name the destination first, but the checks still test the source before the
    // destination.
    TM_CHECK_PAIR(pSrcBGR8, pDstBGR32, "Argument pSrcBGR8 cannot be null.",
                  "Argument pDstBGR32 cannot be null.",
                  "Argument pDstBGR32->fWidth must be equal to pSrcBGR8->fWidth.",
                  "Argument pDstBGR32->fHeight must be equal to pSrcBGR8->fHeight.");
    // Once the checks pass, the source width equals the destination's, so either one serves for
    // both rows.
    const int width = pSrcBGR8->fWidth;
    ForEachRow(pSrcBGR8->fHeight, width, [&](int y) {
        // Each sample is scaled by detail::kInv255, the counterpart of the 255.0f used by
        // BGR32ToBGR8. No transfer is applied, so the source's colour space is never read.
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
    // This is the same pass as the 8-bit form, with 16-bit source rows.
    const int width = pSrcBGR16->fWidth;
    ForEachRow(pSrcBGR16->fHeight, width, [&](int y) {
        // The factor is detail::kInv65535, matching the 65535.0f of BGR32ToBGR16.
        detail::ScaleToFloatRow(
            RowAt<const std::uint16_t>(pSrcBGR16->GetImageData(), pSrcBGR16->fStride, y),
            RowAt<float>(pDstBGR32->GetImageData(), pDstBGR32->fStride, y), width,
            detail::kInv65535);
    });
}

// This is plain scaling. The destination's colour space is never consulted; only its samples are
// written.
void cImageUtils::BGR32ToBGR8(const cBitmapXYZ32* pSrcBGR32, cBitmapBGR8* pDstBGR8) {
    TM_CHECK_PAIR(pSrcBGR32, pDstBGR8, "Argument pSrcBGR32 cannot be null.",
                  "Argument pDstBGR8 cannot be null.",
                  "Argument pSrcBGR32->fWidth must be equal to pDstBGR8->fWidth.",
                  "Argument pSrcBGR32->fHeight must be equal to pDstBGR8->fHeight.");
    const int width = pSrcBGR32->fWidth;
    ForEachRow(pSrcBGR32->fHeight, width, [&](int y) {
        // Each float is scaled by 255.0f before the kernel converts it, so 1.0 gives 255.0 and 0.5
        // gives 127.5. How fractions and values outside 0..1 land is left to
        // detail::ScaleFromFloatRow.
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
        // The factor is 65535.0f, so 0.5 gives 32767.5 before the kernel converts it to 16 bits.
        detail::ScaleFromFloatRow(
            RowAt<const float>(pSrcBGR32->GetImageData(), pSrcBGR32->fStride, y),
            RowAt<std::uint16_t>(pDstBGR16->GetImageData(), pDstBGR16->fStride, y), width,
            65535.0f);
    });
}

// ---------------------------------------------------------------------------------------------
// Linearising conversions: one table for the call, released also when a step throws.

void cImageUtils::BGR8ToBGR32Linear(const cBitmapBGR8* pSrcBGR8, cBitmapXYZ32* pDstBGR32) {
    // The argument checks run before the table is built, so a rejected call allocates nothing.
    TM_CHECK_PAIR(pSrcBGR8, pDstBGR32, "Argument pSrcBGR8 cannot be null.",
                  "Argument pDstBGR32 cannot be null.",
                  "Argument pDstBGR32->fWidth must be equal to pSrcBGR8->fWidth.",
                  "Argument pDstBGR32->fHeight must be equal to pSrcBGR8->fHeight.");
    // The table is built from the source bitmap's to-linear transfer. unique_ptr releases it
    // whether the row pass returns or throws.
    const std::unique_ptr<cTransferLUT_I8F32> table(
        new cTransferLUT_I8F32(pSrcBGR8->GetColorSpace()->GetToLinearTransfer()));
    const int width = pSrcBGR8->fWidth;
    ForEachRow(pSrcBGR8->fHeight, width, [&](int y) {
        // DecodeRow reads each 8-bit sample through table->fCache into the float row.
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
    // The 16-bit form builds its table from the same source transfer, using cTransferLUT_I16F32.
    const std::unique_ptr<cTransferLUT_I16F32> table(
        new cTransferLUT_I16F32(pSrcBGR16->GetColorSpace()->GetToLinearTransfer()));
    const int width = pSrcBGR16->fWidth;
    ForEachRow(pSrcBGR16->fHeight, width, [&](int y) {
        detail::DecodeRow(
            RowAt<const std::uint16_t>(pSrcBGR16->GetImageData(), pSrcBGR16->fStride, y),
            RowAt<float>(pDstBGR32->GetImageData(), pDstBGR32->fStride, y), width, table->fCache);
    });
}

// Encoding takes its curve from the destination bitmap, so the destination's colour space decides
// the output, not the source's.
void cImageUtils::BGR32LinearToBGR8(const cBitmapXYZ32* pSrcBGR32, cBitmapBGR8* pDstBGR8) {
    TM_CHECK_PAIR(pSrcBGR32, pDstBGR8, "Argument pSrcBGR32 cannot be null.",
                  "Argument pDstBGR8 cannot be null.",
                  "Argument pSrcBGR32->fWidth must be equal to pDstBGR8->fWidth.",
                  "Argument pSrcBGR32->fHeight must be equal to pDstBGR8->fHeight.");
    // This is the from-linear table of the destination's colour space; unique_ptr releases it on
    // every path.
    const std::unique_ptr<cTransferLUT_F32I8> table(
        new cTransferLUT_F32I8(pDstBGR8->GetColorSpace()->GetFromLinearTransfer()));
    const int width = pSrcBGR32->fWidth;
    ForEachRow(pSrcBGR32->fHeight, width, [&](int y) {
        // EncodeRow maps each float through table->fCache to a byte.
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
    // This matches the 8-bit encode, but with a 16-bit table built from the destination's
    // transfer.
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
    // The source is checked here because its size is read to build the new bitmap before the
    // conversion runs its own checks.
    if (!pSrcBGR8) TM_THROW(cArgumentNullException, "Argument pSrcBGR8 cannot be null.");
    // The new bitmap takes the source's width and height, so the pair checks in the called form
    // pass. unique_ptr deletes the bitmap if the conversion throws.
    std::unique_ptr<cBitmapXYZ32> dst(new cBitmapXYZ32(pSrcBGR8->fWidth, pSrcBGR8->fHeight));
    BGR8ToBGR32(pSrcBGR8, dst.get());
    // Ownership passes to the caller only after the conversion has succeeded.
    return dst.release();
}

cBitmapXYZ32* cImageUtils::BGR16ToBGR32(const cBitmapBGR16* pSrcBGR16) {
    if (!pSrcBGR16) TM_THROW(cArgumentNullException, "Argument pSrcBGR16 cannot be null.");
    std::unique_ptr<cBitmapXYZ32> dst(new cBitmapXYZ32(pSrcBGR16->fWidth, pSrcBGR16->fHeight));
    BGR16ToBGR32(pSrcBGR16, dst.get());
    return dst.release();
}

// Here pColorSpaceID only labels the new bitmap; plain scaling never reads it.
cBitmapBGR8* cImageUtils::BGR32ToBGR8(const cBitmapXYZ32* pSrcBGR32, eColorSpaceID pColorSpaceID) {
    if (!pSrcBGR32) TM_THROW(cArgumentNullException, "Argument pSrcBGR32 cannot be null.");
    std::unique_ptr<cBitmapBGR8> dst(
        new cBitmapBGR8(pSrcBGR32->fWidth, pSrcBGR32->fHeight, pColorSpaceID));
    BGR32ToBGR8(pSrcBGR32, dst.get());
    return dst.release();
}

// As in the 8-bit form, the colour-space id is stored in the result but takes no part in the
// scaling.
cBitmapBGR16* cImageUtils::BGR32ToBGR16(const cBitmapXYZ32* pSrcBGR32,
                                        eColorSpaceID pColorSpaceID) {
    if (!pSrcBGR32) TM_THROW(cArgumentNullException, "Argument pSrcBGR32 cannot be null.");
    std::unique_ptr<cBitmapBGR16> dst(
        new cBitmapBGR16(pSrcBGR32->fWidth, pSrcBGR32->fHeight, pColorSpaceID));
    BGR32ToBGR16(pSrcBGR32, dst.get());
    return dst.release();
}

// The table inside the called form comes from the source's colour space, so no id is needed for
// the new float bitmap.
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

// Here pColorSpaceID matters. The new bitmap is built with it, and BGR32LinearToBGR8 takes its
// encode transfer from the destination's colour space.
cBitmapBGR8* cImageUtils::BGR32LinearToBGR8(const cBitmapXYZ32* pSrcBGR32,
                                            eColorSpaceID pColorSpaceID) {
    if (!pSrcBGR32) TM_THROW(cArgumentNullException, "Argument pSrcBGR32 cannot be null.");
    std::unique_ptr<cBitmapBGR8> dst(
        new cBitmapBGR8(pSrcBGR32->fWidth, pSrcBGR32->fHeight, pColorSpaceID));
    BGR32LinearToBGR8(pSrcBGR32, dst.get());
    return dst.release();
}

// As the 8-bit form: the id given here selects the transfer the 16-bit encode uses.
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
    // Unlike the linearising forms, the table and matrix come from the caller and are neither
    // built nor released here.
    TM_CHECK_PAIR(pFromBGR8, pToXYZ32, "Argument pFromBGR8 cannot be null.",
                  "Argument pToXYZ32 cannot be null.",
                  "Argument pFromBGR8->fWidth must be equal to pToXYZ32->fWidth.",
                  "Argument pFromBGR8->fHeight must be equal to pToXYZ32->fHeight.");
    // The table is checked after the two bitmaps, so a call with every argument null names
    // pFromBGR8.
    if (!pTransferLUT) TM_THROW(cArgumentNullException, "Argument pTransferLUT cannot be null.");
    const detail::sRows rows(pMatrix);
    const int width = pFromBGR8->fWidth;
    ForEachRow(pFromBGR8->fHeight, width, [&](int y) {
        // ToFloat3Row receives the caller's table and the matrix rows for each row. This 8-bit
        // form runs it without the cloned wrapper.
        detail::ToFloat3Row(RowAt<const std::uint8_t>(pFromBGR8->GetBGR8(), pFromBGR8->fStride, y),
                            RowAt<float>(pToXYZ32->GetImageData(), pToXYZ32->fStride, y), width,
                            pTransferLUT->fCache, rows);
    });
}

// This is the 16-bit counterpart of BGR8ToFloat3, with the same check order and a caller-owned
// table.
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
        // The 16-bit decode goes through the cloned wrapper declared at the top of the file.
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
    // pTransfer is checked last, after the bitmap pair.
    if (!pTransfer) TM_THROW(cArgumentNullException, "Argument pTransfer cannot be null.");
    const detail::sRows rows(pMatrix);
    const int width = pFromXYZ32->fWidth;
    ForEachRow(pFromXYZ32->fHeight, width, [&](int y) {
        // FromFloat3Row is called directly here; only the 16-bit form uses the cloned wrapper.
        detail::FromFloat3Row(
            RowAt<const float>(pFromXYZ32->GetImageData(), pFromXYZ32->fStride, y),
            RowAt<std::uint8_t>(pToBGR8->GetBGR8(), pToBGR8->fStride, y), width, pTransfer->fCache,
            rows);
    });
}

// The caller's encode table and matrix are borrowed for the call, as in the 8-bit form.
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
        // This is the 16-bit encode row, with the clone chosen at run time.
        Float3ToBGR16Row(RowAt<const float>(pFromXYZ32->GetImageData(), pFromXYZ32->fStride, y),
                         RowAt<std::uint16_t>(pToBGR16->GetImageData(), pToBGR16->fStride, y),
                         width, pTransfer->fCache, rows);
    });
}

// ---------------------------------------------------------------------------------------------
// Depth conversion

void cImageUtils::Convert(cBitmapBGR16* pFromBGR16, cBitmapBGR8* pToBGR8) {
    // This is a depth conversion alone: no colour space, table or matrix takes part.
    TM_CHECK_PAIR(pFromBGR16, pToBGR8, "Argument pFromBGR16 cannot be null.",
                  "Argument pToBGR8 cannot be null.",
                  "Argument pFromBGR16->fWidth must be equal to pToBGR8->fWidth.",
                  "Argument pFromBGR16->fHeight must be equal to pToBGR8->fHeight.");
    const int width = pFromBGR16->fWidth;
    ForEachRow(pFromBGR16->fHeight, width, [&](int y) {
        // Convert16To8Row sets each byte from the matching 16-bit sample.
        detail::Convert16To8Row(
            RowAt<const std::uint16_t>(pFromBGR16->GetImageData(), pFromBGR16->fStride, y),
            RowAt<std::uint8_t>(pToBGR8->GetBGR8(), pToBGR8->fStride, y), width);
    });
}

// The reverse direction uses the same check order, with the 8-bit bitmap first.
void cImageUtils::Convert(cBitmapBGR8* pFromBGR8, cBitmapBGR16* pToBGR16) {
    TM_CHECK_PAIR(pFromBGR8, pToBGR16, "Argument pFromBGR8 cannot be null.",
                  "Argument pToBGR16 cannot be null.",
                  "Argument pFromBGR8->fWidth must be equal to pToBGR16->fWidth.",
                  "Argument pFromBGR8->fHeight must be equal to pToBGR16->fHeight.");
    const int width = pFromBGR8->fWidth;
    ForEachRow(pFromBGR8->fHeight, width, [&](int y) {
        // Convert8To16Row widens each byte to a 16-bit sample.
        detail::Convert8To16Row(
            RowAt<const std::uint8_t>(pFromBGR8->GetBGR8(), pFromBGR8->fStride, y),
            RowAt<std::uint16_t>(pToBGR16->GetImageData(), pToBGR16->fStride, y), width);
    });
}

// ---------------------------------------------------------------------------------------------
// Rectangle copies and fills (single pass on the caller's thread)

namespace {

// Copies pCount samples one after another from the left. When the two runs overlap inside one
// bitmap this order is part of the result (a destination to the right of its source repeats
// what it has just written), so only runs that do not overlap go as one block.
template <typename T>
void CopyRun(const T* pSrc, T* pDst, std::size_t pCount) {
    // The overlap test is done on byte addresses, so it holds for any T.
    const auto* s = reinterpret_cast<const std::uint8_t*>(pSrc);
    const auto* d = reinterpret_cast<const std::uint8_t*>(pDst);
    const std::size_t bytes = pCount * sizeof(T);
    // Runs that only touch count as disjoint. For example, 3 uint16 samples are 6 bytes; a source
    // at byte 100 and a destination at byte 106 give s + bytes = 106 <= d, so memcpy copies them.
    if (d + bytes <= s || s + bytes <= d) {
        std::memcpy(pDst, pSrc, bytes);
        return;
    }
    // Overlapping runs are copied forward one sample at a time. Take a destination one sample
    // right of a source holding a, b, c: dst[0] = a overwrites b, then dst[1] reads that a, and
    // dst[2] does the same. The four positions end as a, a, a, a.
    for (std::size_t i = 0; i < pCount; ++i)
        pDst[i] = pSrc[i];
}

// CopyRect copies a pWidth × pHeight rectangle in which each pixel is pSamples samples of T: 3 for
// the BGR bitmaps, 1 for Y8.
template <typename T>
void CopyRect(const void* pSrcBase, int pSrcStride, void* pDstBase, int pDstStride, int pSrcLeft,
              int pSrcTop, int pDstLeft, int pDstTop, int pWidth, int pHeight, int pSamples) {
    // This is the number of samples in a row, formed in size_t so that width × samples cannot
    // overflow int.
    const std::size_t count = std::size_t(pWidth) * std::size_t(pSamples);
    // Rows go from the top. Within one bitmap, a destination that overlaps below its source
    // therefore reads rows this loop has already written.
    for (int r = 0; r < pHeight; ++r) {
        // The left offset is added in samples after RowAt has found the row. For example, left 2
        // with 3 samples starts 6 samples in.
        const T* src = RowAt<const T>(pSrcBase, pSrcStride, pSrcTop + r) +
                       std::size_t(pSrcLeft) * std::size_t(pSamples);
        T* dst = RowAt<T>(pDstBase, pDstStride, pDstTop + r) +
                 std::size_t(pDstLeft) * std::size_t(pSamples);
        // Each row is one run, so CopyRun's overlap rule applies row by row.
        CopyRun(src, dst, count);
    }
}

// FillPixels writes pS0, pS1, pS2 to the three samples of every pixel in memory order; the BGR
// callers pass blue first.
template <typename T>
void FillPixels(void* pBase, int pStride, int pWidth, int pHeight, T pS0, T pS1, T pS2) {
    for (int y = 0; y < pHeight; ++y) {
        T* row = RowAt<T>(pBase, pStride, y);
        // Each pixel is 3 samples, so the pointer steps by 3.
        for (int x = 0; x < pWidth; ++x, row += 3) {
            row[0] = pS0;
            row[1] = pS1;
            row[2] = pS2;
        }
    }
}

}  // namespace

// The checks of a rectangle copy, in their fixed order; the corner sums are formed in 64 bits
// (a left of 1 and a width of INT_MAX must not wrap to a negative sum that passes).
#define TM_CHECK_RECT(pSrc, pDst, pNullSrc, pNullDst)                                             \
    do {                                                                                          \
        if (!(pSrc)) TM_THROW(cArgumentNullException, pNullSrc);                                  \
        if (!(pDst)) TM_THROW(cArgumentNullException, pNullDst);                                  \
        if (pWidth < 1)                                                                           \
            TM_THROW(cArgumentException, "Argument pWidth must be greater than zero.");           \
        if (pHeight < 1)                                                                          \
            TM_THROW(cArgumentException, "Argument pHeight must be greater than zero.");          \
        if (pSrcLeft < 0 || pSrcTop < 0 || pSrcLeft >= (pSrc)->fWidth ||                          \
            pSrcTop >= (pSrc)->fHeight)                                                           \
            TM_THROW(cArgumentException, "Top/Left corner of source rectangle is out of range."); \
        if (std::int64_t(pSrcLeft) + pWidth > (pSrc)->fWidth ||                                   \
            std::int64_t(pSrcTop) + pHeight > (pSrc)->fHeight)                                    \
            TM_THROW(cArgumentException,                                                          \
                     "Bottom/Right corner of source rectangle is out of range.");                 \
        if (pDstLeft < 0 || pDstTop < 0 || pDstLeft >= (pDst)->fWidth ||                          \
            pDstTop >= (pDst)->fHeight)                                                           \
            TM_THROW(cArgumentException,                                                          \
                     "Top/Left corner of destination rectangle is out of range.");                \
        if (std::int64_t(pDstLeft) + pWidth > (pDst)->fWidth ||                                   \
            std::int64_t(pDstTop) + pHeight > (pDst)->fHeight)                                    \
            TM_THROW(cArgumentException,                                                          \
                     "Bottom/Right corner of destination rectangle is out of range.");            \
    } while (0)

void cImageUtils::Copy(const cBitmapBGR8* pSrcBGR, cBitmapBGR8* pDstBGR, int pSrcLeft, int pSrcTop,
                       int pDstLeft, int pDstTop, int pWidth, int pHeight) {
    // TM_CHECK_RECT reads pWidth, pHeight, pSrcLeft, pSrcTop, pDstLeft and pDstTop by name. It
    // therefore works only inside functions whose parameters carry exactly these names.
    TM_CHECK_RECT(pSrcBGR, pDstBGR, "Argument pSrcBGR cannot be null.",
                  "Argument pDstBGR cannot be null.");
    // Each pixel is three 8-bit samples.
    CopyRect<std::uint8_t>(pSrcBGR->GetBGR8(), pSrcBGR->fStride, pDstBGR->GetBGR8(),
                           pDstBGR->fStride, pSrcLeft, pSrcTop, pDstLeft, pDstTop, pWidth, pHeight,
                           3);
}

void cImageUtils::Copy(const cBitmapBGR16* pSrcBGR, cBitmapBGR16* pDstBGR, int pSrcLeft,
                       int pSrcTop, int pDstLeft, int pDstTop, int pWidth, int pHeight) {
    TM_CHECK_RECT(pSrcBGR, pDstBGR, "Argument pSrcBGR cannot be null.",
                  "Argument pDstBGR cannot be null.");
    // Each pixel is three 16-bit samples.
    CopyRect<std::uint16_t>(pSrcBGR->GetImageData(), pSrcBGR->fStride, pDstBGR->GetImageData(),
                            pDstBGR->fStride, pSrcLeft, pSrcTop, pDstLeft, pDstTop, pWidth, pHeight,
                            3);
}

void cImageUtils::Copy(const cBitmapY8* pSrcY8, cBitmapY8* pDstY8, int pSrcLeft, int pSrcTop,
                       int pDstLeft, int pDstTop, int pWidth, int pHeight) {
    TM_CHECK_RECT(pSrcY8, pDstY8, "Argument pSrcY8 cannot be null.",
                  "Argument pDstY8 cannot be null.");
    // Each pixel is one sample.
    CopyRect<std::uint8_t>(pSrcY8->GetY8(), pSrcY8->fStride, pDstY8->GetY8(), pDstY8->fStride,
                           pSrcLeft, pSrcTop, pDstLeft, pDstTop, pWidth, pHeight, 1);
}

// This form dispatches on depth to the 8- or 16-bit copy, which then runs the rectangle checks.
// Only the null and depth checks happen here.
void cImageUtils::Copy(const cBitmapLDR* pSrcBGR, cBitmapLDR* pDstBGR, int pSrcLeft, int pSrcTop,
                       int pDstLeft, int pDstTop, int pWidth, int pHeight) {
    if (!pSrcBGR) TM_THROW(cArgumentNullException, "Argument pSrcBGR cannot be null.");
    if (!pDstBGR) TM_THROW(cArgumentNullException, "Argument pDstBGR cannot be null.");
    // A depth mismatch is rejected before any rectangle check. Any depth other than 8 takes the
    // 16-bit branch.
    if (pDstBGR->GetBitsPerChannel() != pSrcBGR->GetBitsPerChannel())
        TM_THROW(cArgumentException, "Argument pSrcBGR and pDstBGR must have the same bit depth.");
    // The depth decides the class: only cBitmapBGR8 reports 8 bits, only cBitmapBGR16 16.
    if (pSrcBGR->GetBitsPerChannel() == 8)
        Copy(static_cast<const cBitmapBGR8*>(pSrcBGR), static_cast<cBitmapBGR8*>(pDstBGR), pSrcLeft,
             pSrcTop, pDstLeft, pDstTop, pWidth, pHeight);
    else
        Copy(static_cast<const cBitmapBGR16*>(pSrcBGR), static_cast<cBitmapBGR16*>(pDstBGR),
             pSrcLeft, pSrcTop, pDstLeft, pDstTop, pWidth, pHeight);
}

#undef TM_CHECK_RECT

// The parameters are red, green, blue, but the samples are written blue, green, red in memory.
void cImageUtils::Fill(cBitmapBGR8* pBGR, std::uint8_t pRed, std::uint8_t pGreen,
                       std::uint8_t pBlue) {
    if (!pBGR) TM_THROW(cArgumentNullException, "Argument pBGR cannot be null.");
    FillPixels<std::uint8_t>(pBGR->GetBGR8(), pBGR->fStride, pBGR->fWidth, pBGR->fHeight, pBlue,
                             pGreen, pRed);
}

// For grey, the same value goes to all three samples.
void cImageUtils::Fill(cBitmapBGR8* pBGR, std::uint8_t pValue) {
    Fill(pBGR, pValue, pValue, pValue);
}

void cImageUtils::Fill(cBitmapBGR16* pBGR, std::uint16_t pRed, std::uint16_t pGreen,
                       std::uint16_t pBlue) {
    if (!pBGR) TM_THROW(cArgumentNullException, "Argument pBGR cannot be null.");
    // As in the 8-bit form, blue is passed first so that it lands in the first sample.
    FillPixels<std::uint16_t>(pBGR->GetImageData(), pBGR->fStride, pBGR->fWidth, pBGR->fHeight,
                              pBlue, pGreen, pRed);
}

void cImageUtils::Fill(cBitmapBGR16* pBGR, std::uint16_t pValue) {
    Fill(pBGR, pValue, pValue, pValue);
}

// Float samples are written in the given order, with no reordering.
void cImageUtils::Fill(cBitmapXYZ32* pXYZ32, float pC0, float pC1, float pC2) {
    if (!pXYZ32) TM_THROW(cArgumentNullException, "Argument pXYZ32 cannot be null.");
    FillPixels<float>(pXYZ32->GetImageData(), pXYZ32->fStride, pXYZ32->fWidth, pXYZ32->fHeight, pC0,
                      pC1, pC2);
}

void cImageUtils::Fill(cBitmapXYZ32* pXYZ32, float pValue) {
    Fill(pXYZ32, pValue, pValue, pValue);
}

// ---------------------------------------------------------------------------------------------
// Channel operations, statistics, arithmetic and differences (single pass on the caller's
// thread, rows from the top, pixels from the left)

namespace {

// This is the largest finite float, the same value as FLT_MAX; Normalize seeds its bounds with it.
constexpr float kFloatMax = 3.4028235e38f;

// DiffSums adds |a − b| for each of the three samples across all pixels, one double per channel.
// Channel k is the k-th sample in memory, so blue comes first for BGR bitmaps.
template <typename T>
void DiffSums(const void* pBase1, int pStride1, const void* pBase2, int pStride2, int pWidth,
              int pHeight, double& pDiff0, double& pDiff1, double& pDiff2) {
    double sums[3] = {0.0, 0.0, 0.0};
    for (int y = 0; y < pHeight; ++y) {
        const T* a = RowAt<const T>(pBase1, pStride1, y);
        const T* b = RowAt<const T>(pBase2, pStride2, y);
        for (int x = 0; x < pWidth; ++x)
            for (int k = 0; k < 3; ++k) {
                const std::size_t i = 3 * std::size_t(x) + std::size_t(k);
                // Floats take fabs of their difference and then widen to double. Integers subtract
                // as int so unsigned samples cannot wrap: 10 − 250 gives −240 and adds 240.
                if constexpr (std::is_floating_point_v<T>) {
                    sums[k] += double(std::fabs(a[i] - b[i]));
                } else {
                    const int d = int(a[i]) - int(b[i]);
                    sums[k] += double(d < 0 ? -d : d);
                }
            }
    }
    // The outputs are written once, after the whole pass.
    pDiff0 = sums[0];
    pDiff1 = sums[1];
    pDiff2 = sums[2];
}

// MaxSampleDiff returns the largest absolute difference over every sample of every channel, or 0
// when the bitmaps match. For example, samples 3 and 200 give 197.
template <typename T>
int MaxSampleDiff(const void* pBase1, int pStride1, const void* pBase2, int pStride2, int pWidth,
                  int pHeight) {
    int largest = 0;
    for (int y = 0; y < pHeight; ++y) {
        const T* a = RowAt<const T>(pBase1, pStride1, y);
        const T* b = RowAt<const T>(pBase2, pStride2, y);
        // Each row has 3 × width samples, and the channels are taken together.
        for (std::size_t i = 0; i < 3 * std::size_t(pWidth); ++i) {
            const int d = int(a[i]) - int(b[i]);
            const int m = d < 0 ? -d : d;
            if (m > largest) largest = m;
        }
    }
    return largest;
}

}  // namespace

// Channel indices run 0..2. An index out of range raises cInvalidOperationException, not
// cArgumentException.
#define TM_CHECK_CHANNEL(pChannel)                                                        \
    do {                                                                                  \
        if ((pChannel) < 0)                                                               \
            TM_THROW(cInvalidOperationException, "pChannel cannot be less than zero.");   \
        if ((pChannel) > 2)                                                               \
            TM_THROW(cInvalidOperationException, "pChannel cannot be greater than two."); \
    } while (0)

// These are the pair checks under the names pSrc1 and pSrc2.
#define TM_CHECK_SRC12(pSrc1, pSrc2)                                        \
    TM_CHECK_PAIR(pSrc1, pSrc2, "Argument pSrc1 cannot be null.",           \
                  "Argument pSrc2 cannot be null.",                         \
                  "Argument pSrc1->fWidth must be equal to pSrc2->fWidth.", \
                  "Argument pSrc1->fHeight must be equal to pSrc2->fHeight.")

// ExtractChannel writes width × height floats, row after row with no padding, so pDest needs room
// for that many. With width 4 and channel 1, pixel (2, 1) goes to pDest[1 × 4 + 2 = 6] from sample
// 3 × 2 + 1 = 7 of row 1.
void cImageUtils::ExtractChannel(const cBitmapXYZ32* pSrcXYZ32, float* pDest, int pChannel) {
    if (!pSrcXYZ32) TM_THROW(cArgumentNullException, "Argument pSrcXYZ32 cannot be null.");
    if (!pDest) TM_THROW(cArgumentNullException, "Argument pDest cannot be null.");
    TM_CHECK_CHANNEL(pChannel);
    const int width = pSrcXYZ32->fWidth;
    for (int y = 0; y < pSrcXYZ32->fHeight; ++y) {
        const float* row = RowAt<const float>(pSrcXYZ32->GetImageData(), pSrcXYZ32->fStride, y);
        float* out = pDest + std::size_t(y) * std::size_t(width);
        for (int x = 0; x < width; ++x)
            out[x] = row[3 * std::size_t(x) + std::size_t(pChannel)];
    }
}

// ReplaceChannel is the inverse of ExtractChannel. It reads width × height packed floats into one
// channel and leaves the other two samples untouched. The destination is checked before the
// source.
void cImageUtils::ReplaceChannel(const float* pSrc, cBitmapXYZ32* pDstXYZ32, int pChannel) {
    if (!pDstXYZ32) TM_THROW(cArgumentNullException, "Argument pDstXYZ32 cannot be null.");
    if (!pSrc) TM_THROW(cArgumentNullException, "Argument pSrc cannot be null.");
    TM_CHECK_CHANNEL(pChannel);
    const int width = pDstXYZ32->fWidth;
    for (int y = 0; y < pDstXYZ32->fHeight; ++y) {
        float* row = RowAt<float>(pDstXYZ32->GetImageData(), pDstXYZ32->fStride, y);
        const float* in = pSrc + std::size_t(y) * std::size_t(width);
        for (int x = 0; x < width; ++x)
            row[3 * std::size_t(x) + std::size_t(pChannel)] = in[x];
    }
}

void cImageUtils::GetMinMax(const cBitmapXYZ32* pSrcXYZ32, int pChannel, float& pMin, float& pMax) {
    if (!pSrcXYZ32) TM_THROW(cArgumentNullException, "Argument pSrcXYZ32 cannot be null.");
    TM_CHECK_CHANNEL(pChannel);
    // Both bounds start from the channel's sample in the first pixel of row 0. A NaN sample never
    // passes either comparison, so it is skipped; if the first sample itself is NaN, both results
    // stay NaN.
    float lo = pSrcXYZ32->GetImageData()[pChannel];
    float hi = lo;
    for (int y = 0; y < pSrcXYZ32->fHeight; ++y) {
        const float* row = RowAt<const float>(pSrcXYZ32->GetImageData(), pSrcXYZ32->fStride, y);
        for (int x = 0; x < pSrcXYZ32->fWidth; ++x) {
            const float v = row[3 * std::size_t(x) + std::size_t(pChannel)];
            if (v < lo) lo = v;
            if (v > hi) hi = v;
        }
    }
    pMin = lo;
    pMax = hi;
}

// GetMax runs its own checks first. GetMinMax repeats them and overwrites both zeros.
float cImageUtils::GetMax(const cBitmapXYZ32* pSrcXYZ32, int pChannel) {
    if (!pSrcXYZ32) TM_THROW(cArgumentNullException, "Argument pSrcXYZ32 cannot be null.");
    TM_CHECK_CHANNEL(pChannel);
    float lo = 0.0f;
    float hi = 0.0f;
    GetMinMax(pSrcXYZ32, pChannel, lo, hi);
    return hi;
}

// GetMin is the same as GetMax, returning the lower bound instead.
float cImageUtils::GetMin(const cBitmapXYZ32* pSrcXYZ32, int pChannel) {
    if (!pSrcXYZ32) TM_THROW(cArgumentNullException, "Argument pSrcXYZ32 cannot be null.");
    TM_CHECK_CHANNEL(pChannel);
    float lo = 0.0f;
    float hi = 0.0f;
    GetMinMax(pSrcXYZ32, pChannel, lo, hi);
    return lo;
}

void cImageUtils::ClampLow(cBitmapXYZ32* pSrcXYZ32, int pChannel, float pBound) {
    if (!pSrcXYZ32) TM_THROW(cArgumentNullException, "Argument pSrcXYZ32 cannot be null.");
    TM_CHECK_CHANNEL(pChannel);
    for (int y = 0; y < pSrcXYZ32->fHeight; ++y) {
        float* row = RowAt<float>(pSrcXYZ32->GetImageData(), pSrcXYZ32->fStride, y);
        for (int x = 0; x < pSrcXYZ32->fWidth; ++x) {
            float& v = row[3 * std::size_t(x) + std::size_t(pChannel)];
            if (pBound > v) v = pBound;
        }
    }
}

// Normalize maps each channel linearly so that its minimum becomes 0 and its maximum 1. With
// pPerChannel false, one minimum and maximum are found over all three channels and shared. For
// example, values 2..6 give (v − 2) / 4, so 4 becomes 0.5.
void cImageUtils::Normalize(cBitmapXYZ32* pXYZ32, bool pPerChannel) {
    if (!pXYZ32) TM_THROW(cArgumentNullException, "Argument pXYZ32 cannot be null.");
    // The bounds are seeded at the extremes so that the first sample replaces both.
    float lo[3] = {kFloatMax, kFloatMax, kFloatMax};
    float hi[3] = {-kFloatMax, -kFloatMax, -kFloatMax};
    const int width = pXYZ32->fWidth;
    for (int y = 0; y < pXYZ32->fHeight; ++y) {
        const float* row = RowAt<const float>(pXYZ32->GetImageData(), pXYZ32->fStride, y);
        for (int x = 0; x < width; ++x)
            for (int k = 0; k < 3; ++k) {
                const float v = row[3 * std::size_t(x) + std::size_t(k)];
                // When the bounds are shared, every channel collects into slot 0.
                const int r = pPerChannel ? k : 0;
                if (v < lo[r]) lo[r] = v;
                if (v > hi[r]) hi[r] = v;
            }
    }
    // The shared bounds are copied to slots 1 and 2 so that the mapping below can index by k in
    // either mode.
    if (!pPerChannel) {
        lo[1] = lo[2] = lo[0];
        hi[1] = hi[2] = hi[0];
    }
    float offset[3];
    float divisor[3];
    for (int k = 0; k < 3; ++k) {
        const float range = hi[k] - lo[k];
        // A flat channel would divide by zero, so every value becomes 0.5 instead. For example,
        // all 3 gives offset 2.5 and divisor 1, and (3 − 2.5) / 1 = 0.5.
        if (range != 0.0f) {
            offset[k] = lo[k];
            divisor[k] = range;
        } else {
            offset[k] = lo[k] - 0.5f;
            divisor[k] = 1.0f;
        }
    }
    for (int y = 0; y < pXYZ32->fHeight; ++y) {
        float* row = RowAt<float>(pXYZ32->GetImageData(), pXYZ32->fStride, y);
        for (int x = 0; x < width; ++x)
            for (int k = 0; k < 3; ++k) {
                float& v = row[3 * std::size_t(x) + std::size_t(k)];
                v = (v - offset[k]) / divisor[k];
            }
    }
}

// Mean sums each channel in double, then divides by width × height. For example, channel 0 values
// 1 and 2 over two pixels give 1.5.
void cImageUtils::Mean(const cBitmapXYZ32* pSrc, float& pMean0, float& pMean1, float& pMean2) {
    if (!pSrc) TM_THROW(cArgumentNullException, "Argument pSrc cannot be null.");
    double sums[3] = {0.0, 0.0, 0.0};
    for (int y = 0; y < pSrc->fHeight; ++y) {
        const float* row = RowAt<const float>(pSrc->GetImageData(), pSrc->fStride, y);
        for (int x = 0; x < pSrc->fWidth; ++x)
            for (int k = 0; k < 3; ++k)
                sums[k] += double(row[3 * std::size_t(x) + std::size_t(k)]);
    }
    // The count is formed in double, so a large width × height cannot overflow int.
    const double count = double(pSrc->fWidth) * double(pSrc->fHeight);
    pMean0 = float(sums[0] / count);
    pMean1 = float(sums[1] / count);
    pMean2 = float(sums[2] / count);
}

// Sub makes pSrc1 become pSrc1 − pSrc2, sample by sample, in place; pSrc2 is only read.
void cImageUtils::Sub(cBitmapXYZ32* pSrc1, const cBitmapXYZ32* pSrc2) {
    TM_CHECK_SRC12(pSrc1, pSrc2);
    const std::size_t count = 3 * std::size_t(pSrc1->fWidth);
    for (int y = 0; y < pSrc1->fHeight; ++y) {
        float* a = RowAt<float>(pSrc1->GetImageData(), pSrc1->fStride, y);
        const float* b = RowAt<const float>(pSrc2->GetImageData(), pSrc2->fStride, y);
        for (std::size_t i = 0; i < count; ++i)
            a[i] = a[i] - b[i];
    }
}

// This Mul scales every sample in place. A factor of 1 returns at once, and so does NaN, the only
// value for which pFactor != pFactor holds, leaving the bitmap unchanged.
void cImageUtils::Mul(cBitmapXYZ32* pXYZ32, const float pFactor) {
    if (!pXYZ32) TM_THROW(cArgumentNullException, "Argument pXYZ32 cannot be null.");
    if (pFactor == 1.0f || pFactor != pFactor) return;
    const std::size_t count = 3 * std::size_t(pXYZ32->fWidth);
    for (int y = 0; y < pXYZ32->fHeight; ++y) {
        float* row = RowAt<float>(pXYZ32->GetImageData(), pXYZ32->fStride, y);
        for (std::size_t i = 0; i < count; ++i)
            row[i] = row[i] * pFactor;
    }
}

// This Mul writes pSrc × pFactor into pDst. Unlike the in-place form it has no early return, so a
// factor of 1 copies and a NaN factor turns every sample NaN.
void cImageUtils::Mul(const cBitmapXYZ32* pSrc, cBitmapXYZ32* pDst, const float pFactor) {
    TM_CHECK_PAIR(pSrc, pDst, "Argument pSrc cannot be null.", "Argument pDst cannot be null.",
                  "Argument pSrc->fWidth must be equal to pDst->fWidth.",
                  "Argument pSrc->fHeight must be equal to pDst->fHeight.");
    const std::size_t count = 3 * std::size_t(pSrc->fWidth);
    for (int y = 0; y < pSrc->fHeight; ++y) {
        const float* in = RowAt<const float>(pSrc->GetImageData(), pSrc->fStride, y);
        float* out = RowAt<float>(pDst->GetImageData(), pDst->fStride, y);
        for (std::size_t i = 0; i < count; ++i)
            out[i] = in[i] * pFactor;
    }
}

// This Mul takes the sample-by-sample product. It checks the three nulls in order, then pSrc1
// against pDst, then pSrc2 against pDst.
void cImageUtils::Mul(const cBitmapXYZ32* pSrc1, const cBitmapXYZ32* pSrc2, cBitmapXYZ32* pDst) {
    if (!pSrc1) TM_THROW(cArgumentNullException, "Argument pSrc1 cannot be null.");
    if (!pSrc2) TM_THROW(cArgumentNullException, "Argument pSrc2 cannot be null.");
    if (!pDst) TM_THROW(cArgumentNullException, "Argument pDst cannot be null.");
    if (pSrc1->fWidth != pDst->fWidth)
        TM_THROW(cArgumentException, "Argument pSrc1->fWidth must be equal to pDst->fWidth.");
    if (pSrc1->fHeight != pDst->fHeight)
        TM_THROW(cArgumentException, "Argument pSrc1->fHeight must be equal to pDst->fHeight.");
    if (pSrc2->fWidth != pDst->fWidth)
        TM_THROW(cArgumentException, "Argument pSrc2->fWidth must be equal to pDst->fWidth.");
    if (pSrc2->fHeight != pDst->fHeight)
        TM_THROW(cArgumentException, "Argument pSrc2->fHeight must be equal to pDst->fHeight.");
    const std::size_t count = 3 * std::size_t(pDst->fWidth);
    for (int y = 0; y < pDst->fHeight; ++y) {
        const float* a = RowAt<const float>(pSrc1->GetImageData(), pSrc1->fStride, y);
        const float* b = RowAt<const float>(pSrc2->GetImageData(), pSrc2->fStride, y);
        float* out = RowAt<float>(pDst->GetImageData(), pDst->fStride, y);
        for (std::size_t i = 0; i < count; ++i)
            out[i] = a[i] * b[i];
    }
}

// Diff returns per-channel sums of absolute differences, in the order of the samples in memory.
void cImageUtils::Diff(const cBitmapXYZ32* pSrc1, const cBitmapXYZ32* pSrc2, double& pDiff0,
                       double& pDiff1, double& pDiff2) {
    TM_CHECK_SRC12(pSrc1, pSrc2);
    DiffSums<float>(pSrc1->GetImageData(), pSrc1->fStride, pSrc2->GetImageData(), pSrc2->fStride,
                    pSrc1->fWidth, pSrc1->fHeight, pDiff0, pDiff1, pDiff2);
}

// Channel 0 is the blue sample of these bitmaps.
void cImageUtils::Diff(const cBitmapBGR8* pSrc1, const cBitmapBGR8* pSrc2, double& pDiff0,
                       double& pDiff1, double& pDiff2) {
    TM_CHECK_SRC12(pSrc1, pSrc2);
    DiffSums<std::uint8_t>(pSrc1->GetBGR8(), pSrc1->fStride, pSrc2->GetBGR8(), pSrc2->fStride,
                           pSrc1->fWidth, pSrc1->fHeight, pDiff0, pDiff1, pDiff2);
}

void cImageUtils::Diff(const cBitmapBGR16* pSrc1, const cBitmapBGR16* pSrc2, double& pDiff0,
                       double& pDiff1, double& pDiff2) {
    TM_CHECK_SRC12(pSrc1, pSrc2);
    DiffSums<std::uint16_t>(pSrc1->GetImageData(), pSrc1->fStride, pSrc2->GetImageData(),
                            pSrc2->fStride, pSrc1->fWidth, pSrc1->fHeight, pDiff0, pDiff1, pDiff2);
}

// This overload totals the three channels, added as (d0 + d1) + d2; the called form does the
// checks.
double cImageUtils::Diff(const cBitmapXYZ32* pSrc1, const cBitmapXYZ32* pSrc2) {
    double d0 = 0.0, d1 = 0.0, d2 = 0.0;
    Diff(pSrc1, pSrc2, d0, d1, d2);
    return (d0 + d1) + d2;
}

// The byte form totals the same way; each channel sum is exact while it stays below 2^53.
double cImageUtils::Diff(const cBitmapBGR8* pSrc1, const cBitmapBGR8* pSrc2) {
    double d0 = 0.0, d1 = 0.0, d2 = 0.0;
    Diff(pSrc1, pSrc2, d0, d1, d2);
    return (d0 + d1) + d2;
}

double cImageUtils::Diff(const cBitmapBGR16* pSrc1, const cBitmapBGR16* pSrc2) {
    double d0 = 0.0, d1 = 0.0, d2 = 0.0;
    Diff(pSrc1, pSrc2, d0, d1, d2);
    return (d0 + d1) + d2;
}

// MaxDiff returns the largest single-sample difference, at most 255 for bytes and 65535 for 16-bit
// samples.
int cImageUtils::MaxDiff(const cBitmapBGR8* pSrc1, const cBitmapBGR8* pSrc2) {
    TM_CHECK_SRC12(pSrc1, pSrc2);
    return MaxSampleDiff<std::uint8_t>(pSrc1->GetBGR8(), pSrc1->fStride, pSrc2->GetBGR8(),
                                       pSrc2->fStride, pSrc1->fWidth, pSrc1->fHeight);
}

int cImageUtils::MaxDiff(const cBitmapBGR16* pSrc1, const cBitmapBGR16* pSrc2) {
    TM_CHECK_SRC12(pSrc1, pSrc2);
    return MaxSampleDiff<std::uint16_t>(pSrc1->GetImageData(), pSrc1->fStride,
                                        pSrc2->GetImageData(), pSrc2->fStride, pSrc1->fWidth,
                                        pSrc1->fHeight);
}

#undef TM_CHECK_SRC12
#undef TM_CHECK_CHANNEL

#undef TM_CHECK_PAIR

}  // namespace TmEngine
