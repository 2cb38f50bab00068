// Whole-bitmap operations of the engine: the colour transform of a float bitmap by a 3x3
// matrix, the conversions between the integer bitmaps and the float bitmap, and the 8/16-bit
// depth conversion. A class of static members only; it keeps no state.
//
// Every two-bitmap operation checks, in order: first bitmap not null, second not null, equal
// widths, equal heights; the table-taking conversions then check their table. Nothing is
// written before every check has passed, only the first fWidth pixels of each of the fHeight
// rows are touched (never the padding), and each bitmap's rows are located by its own fStride.
//
// Matrix products are single precision: row k = (M[k][0] a + M[k][1] b) + M[k][2] c.
// Encoding a float through a 65536-entry table reads entry 0 below 0 or for NaN, 65535 above
// 1, else the value x 65535 cut toward zero.
//
// Threads: every conversion runs in row bands under the caller's ThreadScope budget; the
// result does not depend on the thread count. The rectangle copies, fills and channel
// operations run on the caller's thread alone.
#pragma once

#include <cstdint>

#include "ImagingLibs/ToneBalancer/cBitmap.h"

namespace TmEngine {

class cImageUtils {
  public:
    cImageUtils() = delete;

    /// Every pixel p of pXYZ32 becomes pMatrix x p. Checks only the bitmap.
    static void TransformInPlace(cBitmapXYZ32* pXYZ32, cMatrix33 pMatrix);
    /// The same through the size checks of the two-bitmap form.
    static void ColorTransform(cBitmapXYZ32* pXYZ32, cMatrix33 pMatrix);
    /// Every destination pixel becomes pMatrix x the source pixel (the two may be one bitmap).
    static void ColorTransform(const cBitmapXYZ32* pSrcXYZ32, cBitmapXYZ32* pDstXYZ32,
                               cMatrix33 pMatrix);

    // Plain scaling, channel order kept: s x float(1/255) or s x float(1/65535) to float; float
    // to integer 0 below 0 (or NaN), the maximum above 1, else v x 255 (65535) cut toward zero.
    static void BGR8ToBGR32(const cBitmapBGR8* pSrcBGR8, cBitmapXYZ32* pDstBGR32);
    static void BGR16ToBGR32(const cBitmapBGR16* pSrcBGR16, cBitmapXYZ32* pDstBGR32);
    static void BGR32ToBGR8(const cBitmapXYZ32* pSrcBGR32, cBitmapBGR8* pDstBGR8);
    static void BGR32ToBGR16(const cBitmapXYZ32* pSrcBGR32, cBitmapBGR16* pDstBGR16);

    // Linearising: each sample decoded by the source's colour space (or each float encoded by
    // the destination's), channel order kept; the table is built and released per call.
    static void BGR8ToBGR32Linear(const cBitmapBGR8* pSrcBGR8, cBitmapXYZ32* pDstBGR32);
    static void BGR16ToBGR32Linear(const cBitmapBGR16* pSrcBGR16, cBitmapXYZ32* pDstBGR32);
    static void BGR32LinearToBGR8(const cBitmapXYZ32* pSrcBGR32, cBitmapBGR8* pDstBGR8);
    static void BGR32LinearToBGR16(const cBitmapXYZ32* pSrcBGR32, cBitmapBGR16* pDstBGR16);

    // Allocating forms: a new bitmap of the source's size, owned by the caller (destroyed
    // again when the conversion throws).
    static cBitmapXYZ32* BGR8ToBGR32(const cBitmapBGR8* pSrcBGR8);
    static cBitmapXYZ32* BGR16ToBGR32(const cBitmapBGR16* pSrcBGR16);
    static cBitmapBGR8* BGR32ToBGR8(const cBitmapXYZ32* pSrcBGR32, eColorSpaceID pColorSpaceID);
    static cBitmapBGR16* BGR32ToBGR16(const cBitmapXYZ32* pSrcBGR32, eColorSpaceID pColorSpaceID);
    static cBitmapXYZ32* BGR8ToBGR32Linear(const cBitmapBGR8* pSrcBGR8);
    static cBitmapXYZ32* BGR16ToBGR32Linear(const cBitmapBGR16* pSrcBGR16);
    static cBitmapBGR8* BGR32LinearToBGR8(const cBitmapXYZ32* pSrcBGR32,
                                          eColorSpaceID pColorSpaceID);
    static cBitmapBGR16* BGR32LinearToBGR16(const cBitmapXYZ32* pSrcBGR32,
                                            eColorSpaceID pColorSpaceID);

    // With the caller's table and matrix. To float: decode B, G, R through the table, then
    // channel k = row k of the matrix times (R, G, B). From float: row k of the matrix times
    // (c0, c1, c2), encoded through the table; rows 0, 1, 2 are stored as R, G, B.
    static void BGR8ToFloat3(cBitmapBGR8* pFromBGR8, cBitmapXYZ32* pToXYZ32,
                             cTransferLUT_I8F32* pTransferLUT, cMatrix33 pMatrix);
    static void BGR16ToFloat3(cBitmapBGR16* pFromBGR16, cBitmapXYZ32* pToXYZ32,
                              cTransferLUT_I16F32* pTransferLUT, cMatrix33 pMatrix);
    static void Float3ToBGR8(cBitmapXYZ32* pFromXYZ32, cBitmapBGR8* pToBGR8,
                             cTransferLUT_F32I8* pTransfer, cMatrix33 pMatrix);
    static void Float3ToBGR16(cBitmapXYZ32* pFromXYZ32, cBitmapBGR16* pToBGR16,
                              cTransferLUT_F32I16* pTransfer, cMatrix33 pMatrix);

    /// 16 to 8 bits: s / 257 cut toward zero.
    static void Convert(cBitmapBGR16* pFromBGR16, cBitmapBGR8* pToBGR8);
    /// 8 to 16 bits: s x 257.
    static void Convert(cBitmapBGR8* pFromBGR8, cBitmapBGR16* pToBGR16);
    // Rectangle copies. Checks in order: source, destination, width and height above 0, the
    // source's top-left corner inside the source, its bottom-right corner not past it, then the
    // same two for the destination (corner sums in 64 bits). Rows go from the top, samples
    // from the left one after another: inside one bitmap an overlapping copy reads samples it
    // has already written. Colour spaces play no part.
    static void Copy(const cBitmapBGR8* pSrcBGR, cBitmapBGR8* pDstBGR, int pSrcLeft, int pSrcTop,
                     int pDstLeft, int pDstTop, int pWidth, int pHeight);
    static void Copy(const cBitmapBGR16* pSrcBGR, cBitmapBGR16* pDstBGR, int pSrcLeft, int pSrcTop,
                     int pDstLeft, int pDstTop, int pWidth, int pHeight);
    static void Copy(const cBitmapY8* pSrcY8, cBitmapY8* pDstY8, int pSrcLeft, int pSrcTop,
                     int pDstLeft, int pDstTop, int pWidth, int pHeight);
    /// Checks both bitmaps and their equal depth, then the 8- or 16-bit copy.
    static void Copy(const cBitmapLDR* pSrcBGR, cBitmapLDR* pDstBGR, int pSrcLeft, int pSrcTop,
                     int pDstLeft, int pDstTop, int pWidth, int pHeight);

    // Fills of every pixel (never the padding). The integer fills take red, green, blue and
    // store them as B, G, R; the float fill stores channels 0, 1, 2 in the order given.
    static void Fill(cBitmapBGR8* pBGR, std::uint8_t pRed, std::uint8_t pGreen, std::uint8_t pBlue);
    static void Fill(cBitmapBGR8* pBGR, std::uint8_t pValue);
    static void Fill(cBitmapBGR16* pBGR, std::uint16_t pRed, std::uint16_t pGreen,
                     std::uint16_t pBlue);
    static void Fill(cBitmapBGR16* pBGR, std::uint16_t pValue);
    static void Fill(cBitmapXYZ32* pXYZ32, float pC0, float pC1, float pC2);
    static void Fill(cBitmapXYZ32* pXYZ32, float pValue);
    // Channel operations on the float bitmap. A channel array holds fWidth x fHeight floats
    // without padding (pixel (x, y) at y x fWidth + x); a channel index is 0, 1 or 2
    // (cInvalidOperationException otherwise, after the pointer checks).
    static void ExtractChannel(const cBitmapXYZ32* pSrcXYZ32, float* pDest, int pChannel);
    static void ReplaceChannel(const float* pSrc, cBitmapXYZ32* pDstXYZ32, int pChannel);
    static void GetMinMax(const cBitmapXYZ32* pSrcXYZ32, int pChannel, float& pMin, float& pMax);
    static float GetMax(const cBitmapXYZ32* pSrcXYZ32, int pChannel);
    static float GetMin(const cBitmapXYZ32* pSrcXYZ32, int pChannel);
    /// Every value of the channel below pBound becomes pBound.
    static void ClampLow(cBitmapXYZ32* pSrcXYZ32, int pChannel, float pBound);
    /// Rescales to 0..1, each channel by its own range or all by the common one; a range of 0
    /// maps to 0.5.
    static void Normalize(cBitmapXYZ32* pXYZ32, bool pPerChannel);
    /// The mean of channels 0, 1, 2, summed in double precision.
    static void Mean(const cBitmapXYZ32* pSrc, float& pMean0, float& pMean1, float& pMean2);
    /// pSrc1 -= pSrc2, sample by sample.
    static void Sub(cBitmapXYZ32* pSrc1, const cBitmapXYZ32* pSrc2);
    /// Every sample times pFactor; returns at once for a factor of 1 (or NaN).
    static void Mul(cBitmapXYZ32* pXYZ32, const float pFactor);
    /// pDst = pSrc x pFactor, for every factor.
    static void Mul(const cBitmapXYZ32* pSrc, cBitmapXYZ32* pDst, const float pFactor);
    /// pDst = pSrc1 x pSrc2, sample by sample.
    static void Mul(const cBitmapXYZ32* pSrc1, const cBitmapXYZ32* pSrc2, cBitmapXYZ32* pDst);

    // Differences: sums (double) of the absolute differences of sample 0, 1 and 2 in storage
    // order, their total ((s0 + s1) + s2), and the largest absolute sample difference.
    static void Diff(const cBitmapXYZ32* pSrc1, const cBitmapXYZ32* pSrc2, double& pDiff0,
                     double& pDiff1, double& pDiff2);
    static void Diff(const cBitmapBGR8* pSrc1, const cBitmapBGR8* pSrc2, double& pDiff0,
                     double& pDiff1, double& pDiff2);
    static void Diff(const cBitmapBGR16* pSrc1, const cBitmapBGR16* pSrc2, double& pDiff0,
                     double& pDiff1, double& pDiff2);
    static double Diff(const cBitmapXYZ32* pSrc1, const cBitmapXYZ32* pSrc2);
    static double Diff(const cBitmapBGR8* pSrc1, const cBitmapBGR8* pSrc2);
    static double Diff(const cBitmapBGR16* pSrc1, const cBitmapBGR16* pSrc2);
    static int MaxDiff(const cBitmapBGR8* pSrc1, const cBitmapBGR8* pSrc2);
    static int MaxDiff(const cBitmapBGR16* pSrc1, const cBitmapBGR16* pSrc2);
};

}  // namespace TmEngine
