// Pieces the Tone Balancer renderer and the colour equaliser share: the float-to-table index
// rule, the output space's matrix and transfer table, and the hue-curve replacement. Both end
// their pixels through the same YHMV back end, so both must build its inputs the same way.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ImagingLibs/ToneBalancer/cBitmap.h"
#include "ImagingLibs/ToneBalancer/cColorSpace.h"
#include "ImagingLibs/ToneBalancer/cHermiteSpline.h"
#include "ImagingLibs/ToneBalancer/cMatrix.h"

namespace TmEngine::detail {

/// Entries of every 16-bit table (output transfer, contrast, base and detail).
inline constexpr int kTableSize = 65536;

/// A float index into 0..65535, cut toward zero; NaN and values below 0 give 0.
inline int TableIndex(float pValue) {
    if (!(pValue > 0.0f)) return 0;
    if (pValue >= 65535.0f) return 65535;
    return int(pValue);
}

/// The output side of the final pass: pMatrix becomes the output space's PCS-to-RGB matrix
/// after pProPhotoToPCS, and, while pTableValid is false, the kTableSize-entry pTable is
/// rebuilt (entry i: the output space's encoding of i / 65535, times 65535, cut toward zero
/// into 0..65535) and pTableValid set.
inline void PrepareOutputTransform(const cBitmapLDR& pOutput, const cMatrix33& pProPhotoToPCS,
                                   cMatrix33& pMatrix, std::uint16_t* pTable, bool& pTableValid) {
    cColorSpace* space = pOutput.GetColorSpace();
    pMatrix = space->GetFromPCSTransform() * pProPhotoToPCS;
    if (pTableValid) return;
    cTransfer* encode = space->GetFromLinearTransfer();
    for (int i = 0; i < kTableSize; ++i) {
        const float e = encode->Function(float(i) * 1.52590219e-05f) * 65535.0f;
        pTable[std::size_t(i)] = std::uint16_t(TableIndex(e));
    }
    pTableValid = true;
}

/// Replaces the held curve by a copy of pNew when they differ; true when it did. The held
/// curve stays as it was if the copy cannot be made.
inline bool ReplaceCurve(cHermiteSpline*& pHeld, const cHermiteSpline* pNew) {
    if (*pHeld == *pNew) return false;
    cHermiteSpline* copy = new cHermiteSpline(*pNew);
    delete pHeld;
    pHeld = copy;
    return true;
}

}  // namespace TmEngine::detail
