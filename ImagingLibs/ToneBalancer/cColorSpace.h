// RGB colour spaces: primaries and white point as chromaticities, the transfer curves that
// decode stored values into linear light and encode them back, and the matrices to CIE XYZ
// relative to the space's own white and to the profile connection space (PCS: XYZ relative
// to D50, reached by the linear Bradford adaptation).
#pragma once

#include <cstdint>

#include "ImagingLibs/ToneBalancer/cMatrix.h"
#include "ImagingLibs/ToneBalancer/cTransfer.h"

namespace TmEngine {

enum eColorSpaceID {
    eColorSpace_sRGB = 0,
    eColorSpace_AdobeRGB98 = 1,
    eColorSpace_ProPhotoRGB = 2,
};

/// The D50 white of the PCS, as the float chromaticity (0.34567, 0.3585) gives it.
inline constexpr double kD50X = 0.9642120249418419;
inline constexpr double kD50Y = 1.0;
inline constexpr double kD50Z = 0.8251882243169657;

class cColorSpace {
  public:
    virtual ~cColorSpace();
    /// A new space on the heap, owned by the caller.
    virtual cColorSpace* Clone() const = 0;
    /// The white point's chromaticity.
    virtual cVector2 GetWhiteBalance() const;
    virtual bool IsRawColorSpace() const;
    virtual const char* GetName() const = 0;

    // Matrix builders from the chromaticities (x, y) of the primaries and the white. The float
    // forms compute in double precision and round the nine results at the end. They throw
    // cArgumentException for a white with y = 0 and for primaries that do not span the space.
    /// Linear RGB to XYZ relative to the given white (white RGB gives Y = 1).
    static cMatrix33 RGBToXYZTransform(float pRx, float pRy, float pGx, float pGy, float pBx,
                                       float pBy, float pWx, float pWy);
    static cMatrixD33 RGBToXYZTransform(double pRx, double pRy, double pGx, double pGy, double pBx,
                                        double pBy, double pWx, double pWy);
    /// The inverse of RGBToXYZTransform.
    static cMatrix33 XYZToRGBTransform(float pRx, float pRy, float pGx, float pGy, float pBx,
                                       float pBy, float pWx, float pWy);
    static cMatrixD33 XYZToRGBTransform(double pRx, double pRy, double pGx, double pGy, double pBx,
                                        double pBy, double pWx, double pWy);
    /// Linear RGB to D50 XYZ (no adaptation when the white is the D50 chromaticity itself).
    static cMatrix33 RGBToPCSTransform(float pRx, float pRy, float pGx, float pGy, float pBx,
                                       float pBy, float pWx, float pWy);
    static cMatrixD33 RGBToPCSTransform(double pRx, double pRy, double pGx, double pGy, double pBx,
                                        double pBy, double pWx, double pWy);
    /// The inverse of RGBToPCSTransform.
    static cMatrix33 PCSToRGBTransform(float pRx, float pRy, float pGx, float pGy, float pBx,
                                       float pBy, float pWx, float pWy);
    static cMatrixD33 PCSToRGBTransform(double pRx, double pRy, double pGx, double pGy, double pBx,
                                        double pBy, double pWx, double pWy);

    cMatrix33 GetToXYZTransform() const { return fToXYZ; }
    cMatrix33 GetFromXYZTransform() const { return fFromXYZ; }
    cMatrix33 GetToPCSTransform() const { return fToPCS; }
    cMatrix33 GetFromPCSTransform() const { return fFromPCS; }
    /// The space's own curves (it keeps ownership); null in a default-constructed space.
    cTransfer* GetToLinearTransfer() const { return fToLinear; }
    cTransfer* GetFromLinearTransfer() const { return fFromLinear; }
    cVector2 GetRPrimary() const { return fRPrimary; }
    cVector2 GetGPrimary() const { return fGPrimary; }
    cVector2 GetBPrimary() const { return fBPrimary; }
    cVector2 GetWhitePoint() const { return fWhitePoint; }

    /// True for eColorSpace_sRGB, eColorSpace_AdobeRGB98 and eColorSpace_ProPhotoRGB.
    static bool IsColorSpaceIDValid(eColorSpaceID pID);
    /// A new standard space, owned by the caller. Throws cArgumentException for another value.
    static cColorSpace* FromID(eColorSpaceID pID);

  protected:
    /// No curves, no chromaticities, zero matrices.
    cColorSpace();
    /// Stores the chromaticities and computes the four matrices; leaves both curves null.
    cColorSpace(const cVector2& pRPrimary, const cVector2& pGPrimary, const cVector2& pBPrimary,
                const cVector2& pWhitePoint);
    cColorSpace(const cColorSpace&) = delete;
    cColorSpace& operator=(const cColorSpace&) = delete;

    cVector2 fRPrimary, fGPrimary, fBPrimary;
    cVector2 fWhitePoint;
    cTransfer* fToLinear = nullptr;    // owned
    cTransfer* fFromLinear = nullptr;  // owned
    cMatrix33 fToXYZ;
    cMatrix33 fFromXYZ;
    cMatrix33 fToPCS;
    cMatrix33 fFromPCS;
};

// The standard spaces hand out an ICC profile of their own (display class, version 2.1.0,
// RGB data, XYZ PCS), built once in memory from the space's data: description = GetName, a
// white point tag with Y = 1, the colorants = the columns of fToPCS, one tone curve shared by
// the three channels (1024 samples of the sRGB decoding curve; gamma 563/256 for Adobe RGB
// (1998) and 461/256 for ProPhoto RGB, as the published profiles give them). These profiles
// take only what their tags need, so they are smaller than the published files of these
// spaces (3144, 560 and 940 bytes). The bytes stay valid for the life of the process.

/// sRGB IEC61966-2.1: piecewise curves, D65 white.
class cColorSpace_sRGB : public cColorSpace {
  public:
    cColorSpace_sRGB();
    ~cColorSpace_sRGB() override;
    cColorSpace* Clone() const override;
    const char* GetName() const override;
    void GetICCProfile(const std::uint8_t*& pProfile, std::uint32_t& pSize) const;
};

/// Adobe RGB (1998): pure power curves of 2.2, D65 white.
class cColorSpace_AdobeRGB98 : public cColorSpace {
  public:
    cColorSpace_AdobeRGB98();
    ~cColorSpace_AdobeRGB98() override;
    cColorSpace* Clone() const override;
    const char* GetName() const override;
    void GetICCProfile(const std::uint8_t*& pProfile, std::uint32_t& pSize) const;
};

/// ProPhoto RGB: pure power curves of 1.8, D50 white (so fToPCS equals fToXYZ).
class cColorSpace_ProPhotoRGB : public cColorSpace {
  public:
    cColorSpace_ProPhotoRGB();
    ~cColorSpace_ProPhotoRGB() override;
    cColorSpace* Clone() const override;
    const char* GetName() const override;
    void GetICCProfile(const std::uint8_t*& pProfile, std::uint32_t& pSize) const;
};

/// A space given by the caller.
class cColorSpace_GenericRGB : public cColorSpace {
  public:
    /// Both curves null.
    cColorSpace_GenericRGB();
    /// From a linear-RGB-to-D50 matrix, the white as XYZ and two 16-bit tables (decoding and
    /// encoding). The chromaticities are those of the matrix's columns adapted from D50 to the
    /// white. Throws as cTransfer_Table does for a null table or a length below 2, and
    /// cArgumentException when the white or the primaries have no chromaticity.
    cColorSpace_GenericRGB(const cMatrix33& pToPCS, const cVector3& pWhitePoint,
                           const std::uint16_t* pToLinearTable, int pToLinearTableSize,
                           const std::uint16_t* pFromLinearTable, int pFromLinearTableSize);
    /// From the chromaticities and a gamma: decoding x^pGamma, encoding x^(1/pGamma).
    cColorSpace_GenericRGB(const cVector2& pRPrimary, const cVector2& pGPrimary,
                           const cVector2& pBPrimary, const cVector2& pWhitePoint, float pGamma);
    ~cColorSpace_GenericRGB() override;
    /// A copy of every chromaticity and matrix and a clone of each curve.
    cColorSpace* Clone() const override;
    const char* GetName() const override;

  private:
    struct sChromaticities {
        cVector2 fR, fG, fB, fW;
    };
    static sChromaticities ChromaticitiesOf(const cMatrix33& pToPCS, const cVector3& pWhite);
    explicit cColorSpace_GenericRGB(const sChromaticities& pC);
};

}  // namespace TmEngine
