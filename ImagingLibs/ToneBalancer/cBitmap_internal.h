// Storage helpers the bitmap classes share: making the pixels together with the colour space,
// and the strided row copy from a caller's buffer. The argument checks stay in each class's
// own methods, so that an exception still names the method the caller called.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "ImagingLibs/ToneBalancer/cBitmap.h"
#include "ImagingLibs/ToneBalancer/cImageUtils_internal.h"

namespace TmEngine::detail {

/// The pixels of a pWidth x pHeight Bitmap whose sizes were checked, with its colour space made
/// by pMake; nothing stays allocated when making the space throws.
template <typename Bitmap, typename Pixel, typename Make>
void CreateStorage(int pWidth, int pHeight, Pixel*& pPixels, int& pStride, cColorSpace*& pSpace,
                   Make&& pMake) {
    Pixel* pixels = Bitmap::AllocBitmapData(pWidth, pHeight, pStride);
    try {
        pSpace = pMake();
    } catch (...) {
        Bitmap::FreeBitmapData(pixels);
        throw;
    }
    pPixels = pixels;
}

/// Copies pHeight rows of pRowBytes bytes from pSrc (rows pSrcStride bytes apart) into pDst
/// (rows pDstStride bytes apart); when the strides agree, as one block of pHeight strides.
inline void CopyRows(void* pDst, int pDstStride, const void* pSrc, int pSrcStride, int pHeight,
                     std::size_t pRowBytes) {
    if (pSrcStride == pDstStride) {
        std::memcpy(pDst, pSrc, std::size_t(pHeight) * std::size_t(pDstStride));
        return;
    }
    for (int y = 0; y < pHeight; ++y)
        std::memcpy(RowAt<std::uint8_t>(pDst, pDstStride, y),
                    RowAt<const std::uint8_t>(pSrc, pSrcStride, y), pRowBytes);
}

}  // namespace TmEngine::detail
