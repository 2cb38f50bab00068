// The YHMV colour space: a colour as its luminance Y plus the hue, minimum and maximum of its
// luminance-normalised linear ProPhoto RGB, so that the renderers can change luminance, hue or
// saturation without disturbing the rest. RGB is rebuilt from hue, minimum and maximum through
// a hue table of 65536 fully saturated colours, which the renderers rewrite with their hue and
// saturation curves before each final rendering.
//
// Pixels live in cBitmapU16T rows: YHMV 7 words (Y as a float in words 0-1, hue in word 2,
// minimum in 3-4, maximum in 5-6), HMV 5 words (hue, minimum in 1-2, maximum in 3-4); each
// float is spread over two words in the machine's byte order. A hue is the angle in degrees
// times 65535/360, truncated.
#pragma once

#include <cstdint>
#include <memory>

#include "ImagingLibs/ToneBalancer/cBitmap.h"

namespace TmEngine {

class cYHMVColorSpace {
  public:
    /// Fills the hue table (768 KiB).
    cYHMVColorSpace();
    ~cYHMVColorSpace();
    cYHMVColorSpace(const cYHMVColorSpace&) = delete;
    cYHMVColorSpace& operator=(const cYHMVColorSpace&) = delete;

    /// Entry h: the fully saturated colour of hue h, components in [0, 1]; 65535 is red.
    void ComputeHMVToRGBLUT();
    /// The hue table: 65536 entries of red, green, blue.
    const float* GetHMVToRGBLUT() const { return fHMVToRGB.get(); }

    /// A PCS image to YHMV pixels (the output of the input's size, 7 planes). Y at or below 0
    /// is stored as 1e-6 with a neutral colour. The flags are accepted and not used.
    /// Threads: rows in bands under the caller's budget.
    void XYZToYHMV(bool* pCancel, bool* pAborted, const cBitmapXYZ32* pInput,
                   cBitmapU16T* pOutput) const;
    /// An 8- or 16-bit bitmap to HMV pixels (5 planes), through its space's curve and matrix
    /// into linear ProPhoto RGB, negative components set to 0. The flags are not used.
    void RGBToHMV(bool* pCancel, bool* pAborted, const cBitmapLDR* pInput,
                  cBitmapU16T* pOutput) const;
    /// Rewrites the hue table: entry i takes the hue i shifted by pHueShiftCurve[i] - 32767
    /// steps and the saturation 2 x pSaturationCurve[i] (1 rebuilds the construction table,
    /// 0 gives white, above 1 pushes the smallest component below 0). Both tables hold 65536
    /// entries.
    void UpdateHMVToRGBLUT(const float* pSaturationCurve, const std::uint16_t* pHueShiftCurve);

    /// YHMV pixels into the output bitmap (8 bits when its GetBitsPerChannel is 8, else 16),
    /// row by row with rqYHMVToRGB_RowSimple. pUsePoints selects the luminance: true maps
    /// pBlack..pWhite to 0..1 (scale 1 / (white - black) when white is above black, else 1),
    /// false multiplies Y by pExposure. pOutputTable: 65536 encoded values; pContrastTable:
    /// 65536 floats; the lightness curve is not used. Threads: rows in bands.
    void YHMVToRGB(const cBitmapU16T* pInput, cBitmapLDR* pOutput,
                   const std::uint16_t* pOutputTable, float pExposure, float pBlack, float pWhite,
                   bool pUsePoints, cMatrix33 pMatrix, const float* pContrastTable,
                   const float* pLightnessCurve) const;
    /// One row of pWidth pixels: luminance (as YHMVToRGB says; the points when pUsePoints,
    /// floored at 0), hue table, contrast table, matrix, output table; written B, G, R (8 bits:
    /// the table value's high byte).
    void rqYHMVToRGB_RowSimple(const std::uint16_t* pSrc, void* pDst, int pWidth, int pBits,
                               const std::uint16_t* pOutputTable, float pExposure, float pScale,
                               float pBlack, bool pUsePoints, cMatrix33 pMatrix,
                               const float* pContrastTable) const;
    /// As the simple kernel with the luminance ((lightness[hue] - 0.5) x 2 x (1 - min / max)
    /// + 1) x exposure x Y and no points.
    void YHMVToRGB_RowRef(const std::uint16_t* pSrc, void* pDst, int pWidth, int pBits,
                          const std::uint16_t* pOutputTable, float pExposure, cMatrix33 pMatrix,
                          const float* pContrastTable, const float* pLightnessCurve) const;
    /// YHMVToRGB_RowRef four pixels a step, quantising through the float's bits (value x 65536
    /// held to 0..65535): it does not give the simple kernel's results.
    void YHMVToRGB_RowSSE(const std::uint16_t* pSrc, void* pDst, int pWidth, int pBits,
                          const std::uint16_t* pOutputTable, float pExposure, cMatrix33 pMatrix,
                          const float* pContrastTable, const float* pLightnessCurve) const;

    /// HMV pixels into the output bitmap, row by row with HMVToRGB_RowSSE.
    void HMVToRGB(const cBitmapU16T* pInput, cBitmapLDR* pOutput, const std::uint16_t* pOutputTable,
                  cMatrix33 pMatrix, const float* pLightnessCurve) const;
    /// One HMV row, four pixels a step: components scaled by the lightness curve and clamped
    /// to [0, 1], the matrix, quantisation through the float's bits, the output table.
    void HMVToRGB_RowSSE(const std::uint16_t* pSrc, void* pDst, int pWidth, int pBits,
                         const std::uint16_t* pOutputTable, cMatrix33 pMatrix,
                         const float* pLightnessCurve) const;
    /// The same one pixel at a time, quantising as the simple kernel (x 65535).
    void HMVToRGB_RowRef(const std::uint16_t* pSrc, void* pDst, int pWidth, int pBits,
                         const std::uint16_t* pOutputTable, cMatrix33 pMatrix,
                         const float* pLightnessCurve) const;

    /// One colour to its hue (0 to 1: degrees / 360), minimum and maximum.
    static void RGBToHMV(float pR, float pG, float pB, float& pHue, float& pMin, float& pMax);
    /// The reverse for a hue of 0 to 1 (1 is red again); a negative hue writes nothing.
    static void HMVToRGB(float pHue, float pMin, float pMax, float& pR, float& pG, float& pB);

  private:
    std::unique_ptr<float[]> fHMVToRGB;  // 65536 x (red, green, blue)
};

}  // namespace TmEngine
