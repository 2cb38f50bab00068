// The 8-bit luma bitmap: its storage, the fixed-point luma of the 8- and 16-bit B, G, R
// buffers, the grey write-out and the half-size reduction. The 16-bit conversion reads
// 6 x width bytes a row and so refuses a stride below that; strides are compared in 64 bits.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "ImagingLibs/ToneBalancer/cBitmap.h"
#include "ImagingLibs/ToneBalancer/cException.h"
#include "ImagingLibs/ToneBalancer/cMemUtils.h"

namespace TmEngine {

namespace {

// The three weights sum to 65535. An 8-bit pixel's weighted sum therefore stays below 2^24, and a
// 16-bit one peaks at 65535 x 65535 = 4294836225, still inside 32 bits.
constexpr std::uint32_t kWeightB = 7471;
constexpr std::uint32_t kWeightG = 38469;
constexpr std::uint32_t kWeightR = 19595;

// The arguments come in the pixel's byte order, B then G then R, and so does the weight order.
inline std::uint32_t WeightedSum(std::uint32_t pB, std::uint32_t pG, std::uint32_t pR) {
    return kWeightB * pB + kWeightG * pG + kWeightR * pR;
}

}  // namespace

cBitmapY8::cBitmapY8(int pWidth, int pHeight) {
    if (pWidth < 1) TM_THROW(cArgumentException, "Argument pWidth must be greater than zero.");
    if (pHeight < 1) TM_THROW(cArgumentException, "Argument pHeight must be greater than zero.");
    fY8 = AllocBitmapData(pWidth, pHeight, fStride);
    fWidth = pWidth;
    fHeight = pHeight;
}

cBitmapY8::~cBitmapY8() {
    if (fY8) cMemUtils::BitmapFree(fY8);
}

// One byte a pixel. A null block becomes an exception, so constructors never store a null fY8.
std::uint8_t* cBitmapY8::AllocBitmapData(int pWidth, int pHeight, int& pStride) {
    if (pWidth < 1) TM_THROW(cArgumentException, "Argument pWidth must be greater than zero.");
    if (pHeight < 1) TM_THROW(cArgumentException, "Argument pHeight must be greater than zero.");
    void* block = cMemUtils::BitmapAlloc(pWidth, pHeight, 1, pStride);
    if (!block) TM_THROW(cOutOfMemoryException, "Out of memory while allocating bitmap array.");
    return static_cast<std::uint8_t*>(block);
}

void cBitmapY8::FreeBitmapData(std::uint8_t* pY8) {
    if (!pY8) TM_THROW(cArgumentNullException, "Argument 'pY8' cannot be null.");
    cMemUtils::BitmapFree(pY8);
}

cBitmapY8* cBitmapY8::FromBitmapLDR(const cBitmapLDR* pSrcLDR) {
    if (!pSrcLDR) TM_THROW(cArgumentNullException, "Argument pSrcLDR cannot be null.");
    // Only 8 and 16 bits a channel are converted. Any other depth returns null without throwing,
    // so callers must check the result.
    switch (pSrcLDR->GetBitsPerChannel()) {
        case 8:
            return FromBGR8(static_cast<const std::uint8_t*>(pSrcLDR->GetBitmapArray()),
                            pSrcLDR->fWidth, pSrcLDR->fHeight, pSrcLDR->fStride);
        case 16:
            return FromBGR16(static_cast<const std::uint16_t*>(pSrcLDR->GetBitmapArray()),
                             pSrcLDR->fWidth, pSrcLDR->fHeight, pSrcLDR->fStride);
        default:
            return nullptr;
    }
}

cBitmapY8* cBitmapY8::FromBGR8(const std::uint8_t* pSrcBGR8, int pSrcWidth, int pSrcHeight,
                               int pSrcStride) {
    if (!pSrcBGR8) TM_THROW(cArgumentNullException, "Argument pSrcBGR8 cannot be null.");
    if (pSrcWidth < 1)
        TM_THROW(cArgumentException, "Argument pSrcWidth must be greater than zero.");
    if (pSrcHeight < 1)
        TM_THROW(cArgumentException, "Argument pSrcHeight must be greater than zero.");
    // Both operands are widened to 64 bits, so a huge width cannot wrap 3 x width past the check.
    if (std::int64_t(pSrcStride) < 3 * std::int64_t(pSrcWidth))
        TM_THROW(cArgumentException,
                 "Argument pSrcStride must be greater than or equal to 3*pSrcWidth.");
    // The unique_ptr deletes the bitmap if anything below throws. release() then hands ownership
    // to the caller, who must delete it.
    auto result = std::make_unique<cBitmapY8>(pSrcWidth, pSrcHeight);
    for (int y = 0; y < pSrcHeight; ++y) {
        const std::uint8_t* src = pSrcBGR8 + std::size_t(y) * std::size_t(pSrcStride);
        std::uint8_t* dst = result->fY8 + std::size_t(y) * std::size_t(result->fStride);
        // The right shift by 16 removes the weights' scale. For B=0, G=255, R=0 the sum is 38469 x
        // 255 = 9809595, and 9809595 >> 16 = 149.
        for (int x = 0; x < pSrcWidth; ++x, src += 3)
            dst[x] = std::uint8_t(WeightedSum(src[0], src[1], src[2]) >> 16);
    }
    return result.release();
}

cBitmapY8* cBitmapY8::FromBGR16(const std::uint16_t* pSrcBGR16, int pSrcWidth, int pSrcHeight,
                                int pSrcStride) {
    if (!pSrcBGR16) TM_THROW(cArgumentNullException, "Argument pSrcBGR16 cannot be null.");
    if (pSrcWidth < 1)
        TM_THROW(cArgumentException, "Argument pSrcWidth must be greater than zero.");
    if (pSrcHeight < 1)
        TM_THROW(cArgumentException, "Argument pSrcHeight must be greater than zero.");
    // A row is read for 6 x width bytes: a shorter stride would run the last row past the
    // caller's buffer.
    if (std::int64_t(pSrcStride) < 6 * std::int64_t(pSrcWidth))
        TM_THROW(cArgumentException,
                 "Argument pSrcStride must be greater than or equal to 2*3*pSrcWidth.");
    auto result = std::make_unique<cBitmapY8>(pSrcWidth, pSrcHeight);
    // The stride is counted in bytes, so each row start is computed on a byte pointer and cast
    // back. Stepping the uint16_t pointer by the stride would move twice as far.
    const auto* base = reinterpret_cast<const std::uint8_t*>(pSrcBGR16);
    for (int y = 0; y < pSrcHeight; ++y) {
        const auto* src =
            reinterpret_cast<const std::uint16_t*>(base + std::size_t(y) * std::size_t(pSrcStride));
        std::uint8_t* dst = result->fY8 + std::size_t(y) * std::size_t(result->fStride);
        // The shift is 24: 16 bits for the weights plus 8 to bring a 16-bit channel down to 8. For
        // G=65535 alone, 38469 x 65535 = 2521065915, and that >> 24 = 150.
        for (int x = 0; x < pSrcWidth; ++x, src += 3)
            dst[x] = std::uint8_t(WeightedSum(src[0], src[1], src[2]) >> 24);
    }
    return result.release();
}

void cBitmapY8::CopyToBGR8(std::uint8_t* pDstBGR8, int pDstWidth, int pDstHeight,
                           int pDstStride) const {
    if (!pDstBGR8) TM_THROW(cArgumentNullException, "Argument pDstBGR8 cannot be null.");
    if (pDstWidth != fWidth)
        TM_THROW(cArgumentException, "Argument pDstWidth must be equal to this->fWidth.");
    if (pDstHeight != fHeight)
        TM_THROW(cArgumentException, "Argument pDstHeight must be equal to this->fHeight.");
    if (std::int64_t(pDstStride) < 3 * std::int64_t(pDstWidth))
        TM_THROW(cArgumentException,
                 "Argument pDstStride must be greater than or equal to 3*pDstWidth.");
    // Each grey value is written into all three channels. Bytes past 3 x width in each destination
    // row are left untouched.
    for (int y = 0; y < fHeight; ++y) {
        const std::uint8_t* src = fY8 + std::size_t(y) * std::size_t(fStride);
        std::uint8_t* dst = pDstBGR8 + std::size_t(y) * std::size_t(pDstStride);
        for (int x = 0; x < fWidth; ++x, dst += 3)
            dst[0] = dst[1] = dst[2] = src[x];
    }
}

cBitmapY8* cBitmapY8::Halve() const {
    // Integer halving drops an odd last row and column: 5 x 3 becomes 2 x 1 and uses only the
    // first four columns and two rows. A width or height of 1 halves to 0, which the constructor
    // rejects with cArgumentException.
    auto result = std::make_unique<cBitmapY8>(fWidth / 2, fHeight / 2);
    for (int y = 0; y < result->fHeight; ++y) {
        const std::uint8_t* top = fY8 + std::size_t(2 * y) * std::size_t(fStride);
        const std::uint8_t* bottom = top + fStride;
        std::uint8_t* dst = result->fY8 + std::size_t(y) * std::size_t(result->fStride);
        for (int x = 0; x < result->fWidth; ++x) {
            // Four bytes sum to at most 1020 in unsigned arithmetic. The shift by 2 averages them
            // and rounds down.
            const unsigned sum =
                unsigned(top[2 * x]) + top[2 * x + 1] + bottom[2 * x] + bottom[2 * x + 1];
            dst[x] = std::uint8_t(sum >> 2);
        }
    }
    return result.release();
}

}  // namespace TmEngine
