// Conversions of single colours: CIE XYZ, xyY and chromaticities; linear RGB of a colour space
// to and from XYZ and the D50 profile connection space; RGB and hue-saturation-brightness
// (hue in degrees); and sRGB, ProPhoto RGB and the PCS through fixed single-precision matrices
// and curves. A class of static members only; it keeps no state and never owns a space.
//
// Degenerate input gives zeros, never infinities: a chromaticity with y = 0 gives the XYZ
// (0, 0, 0), an XYZ with X + Y + Z = 0 the chromaticity (0, 0). The ProPhoto power curves
// mirror negative values (-f(-c)), so an out-of-gamut channel keeps its sign instead of
// becoming NaN. Operations that take a space throw cArgumentNullException for a null one.
#pragma once

#include "ImagingLibs/ToneBalancer/cColorSpace.h"
#include "ImagingLibs/ToneBalancer/cMatrix.h"

namespace TmEngine {

class cColorUtils {
  public:
    cColorUtils() = delete;

    /// Luminance first: X = Y x / y, Z = Y (1 - x - y) / y.
    static void xyYToXYZ(float pLum, float px, float py, float& pX, float& pY, float& pZ);
    /// X = x / y, Y = 1, Z = (1 - x - y) / y.
    static void xyToXYZ(float px, float py, float& pX, float& pY, float& pZ);
    static cVector3 xyToXYZ(cVector2 pxy);
    /// Each of X, Y, Z divided by X + Y + Z.
    static void XYZToxyz(float pX, float pY, float pZ, float& px, float& py, float& pz);
    /// x, y as XYZToxyz, the luminance unchanged.
    static void XYZToxyY(float pX, float pY, float pZ, float& px, float& py, float& pLum);
    static void XYZToxy(float pX, float pY, float pZ, float& px, float& py);
    static cVector2 XYZToxy(cVector3 pXYZ);

    /// xyY through the space's XYZ-to-RGB matrix, each channel clamped to 0..1. Returns false
    /// when any channel lay outside 0..1.
    static bool xyYToRGBLinear(const cColorSpace* pSpace, float pLum, float px, float py, float& pR,
                               float& pG, float& pB);
    /// The chromaticity's colour with its largest channel 1: negative channels become 0 (and
    /// make the result false), then all three are divided by the largest unless it is 0.
    static bool xyToRGBLinear(const cColorSpace* pSpace, float px, float py, float& pR, float& pG,
                              float& pB);
    static void RGBLinearToXYZ(const cColorSpace* pSpace, float pR, float pG, float pB, float& pX,
                               float& pY, float& pZ);
    static void RGBLinearToxy(const cColorSpace* pSpace, float pR, float pG, float pB, float& px,
                              float& py);
    static void RGBLinearToPCS(const cColorSpace* pSpace, float pR, float pG, float pB, float& pX,
                               float& pY, float& pZ);
    /// CIE 1976 u', v' to x, y, then xyToRGBLinear.
    static bool UprimeVprimeToRGBLinear(const cColorSpace* pSpace, float pU, float pV, float& pR,
                                        float& pG, float& pB);
    /// Source RGB to PCS to destination RGB, each channel clamped to 0..1. Returns false when
    /// any channel lay outside 0..1.
    static bool RGBLinearToRGBLinear(const cColorSpace* pSrcSpace, const cColorSpace* pDstSpace,
                                     float pR, float pG, float pB, float& pOutR, float& pOutG,
                                     float& pOutB);

    /// Hue 0..360 (0 for a grey), saturation and brightness 0..1, of R, G, B clamped to 0..1.
    static void RGBToHSB(float pR, float pG, float pB, float& pH, float& pS, float& pV);
    static cVector3 RGBToHSB(cVector3 pRGB);
    /// Any hue (wrapped into 0..360); saturation and brightness clamped to 0..1.
    static void HSBToRGB(float pH, float pS, float pV, float& pR, float& pG, float& pB);
    static cVector3 HSBToRGB(cVector3 pHSB);

    static void sRGBToLinear(float& pC0, float& pC1, float& pC2);
    static void sRGBFromLinear(float& pC0, float& pC1, float& pC2);
    static void ProPhotoToLinear(float& pC0, float& pC1, float& pC2);
    static void ProPhotoFromLinear(float& pC0, float& pC1, float& pC2);
    /// Decode, fixed matrix, encode (no clamp).
    static void sRGBToProPhoto(float pR, float pG, float pB, float& pOutR, float& pOutG,
                               float& pOutB);
    /// Decode, fixed matrix, each channel clamped to 0..1, encode.
    static void ProPhotoTosRGB(float pR, float pG, float pB, float& pOutR, float& pOutG,
                               float& pOutB);
    static void sRGBToPCS(float pR, float pG, float pB, float& pX, float& pY, float& pZ);
    static cVector3 sRGBToPCS(cVector3 pRGB);
    /// Fixed matrix, encode (no clamp; negative values take the linear segment).
    static void sRGBFromPCS(float pX, float pY, float pZ, float& pR, float& pG, float& pB);
    static cVector3 sRGBFromPCS(cVector3 pXYZ);
    static void ProPhotoToPCS(float pR, float pG, float pB, float& pX, float& pY, float& pZ);
    static cVector3 ProPhotoToPCS(cVector3 pRGB);
    static void ProPhotoFromPCS(float pX, float pY, float pZ, float& pR, float& pG, float& pB);
    static cVector3 ProPhotoFromPCS(cVector3 pXYZ);

    // The fixed matrices (row order, applied to a column).
    static const cMatrix33 ksRGBToPCS;
    static const cMatrix33 kPCSTosRGB;
    static const cMatrix33 kProPhotoToPCS;
    static const cMatrix33 kPCSToProPhoto;
    static const cMatrix33 ksRGBToProPhoto;
    static const cMatrix33 kProPhotoTosRGB;
};

}  // namespace TmEngine
