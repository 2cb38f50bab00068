// Single-colour conversions. Products go through cMatrix33's column rule (the first two
// products added first); powers are taken in double precision and rounded to float.
#include "ImagingLibs/ToneBalancer/cColorUtils.h"

#include <cmath>

#include "ImagingLibs/ToneBalancer/cException.h"

namespace TmEngine {

// Used only by sRGBToPCS, after the channels are decoded to linear light; kPCSTosRGB below is its
// partner in sRGBFromPCS.
const cMatrix33 cColorUtils::ksRGBToPCS{{0.4360219f, 0.3851089f, 0.1430812f,   //
                                         0.2224752f, 0.7169066f, 0.06061822f,  //
                                         0.01392813f, 0.09710152f, 0.7141586f}};
const cMatrix33 cColorUtils::kPCSTosRGB{{3.134312f, -1.617233f, -0.4906858f,  //
                                         -0.9787438f, 1.916114f, 0.0334498f,  //
                                         0.07194818f, -0.2289864f, 1.405271f}};
// Used only by ProPhotoToPCS and, as kPCSToProPhoto, by ProPhotoFromPCS.
const cMatrix33 cColorUtils::kProPhotoToPCS{{0.7976673f, 0.1351922f, 0.03135253f,   //
                                             0.2880374f, 0.7118769f, 8.566264e-5f,  //
                                             -3.23565e-8f, 1.26223e-8f, 0.8251882f}};
const cMatrix33 cColorUtils::kPCSToProPhoto{{1.345956f, -0.25561f, -0.05111226f,   //
                                             -0.5445967f, 1.508161f, 0.02053506f,  //
                                             6.11067e-8f, -3.3092e-8f, 1.211845f}};
// Goes straight from linear sRGB to linear ProPhoto with one product, so sRGBToProPhoto never
// passes through the PCS.
const cMatrix33 cColorUtils::ksRGBToProPhoto{{0.5292875f, 0.33012807f, 0.14058411f,    //
                                              0.09835835f, 0.87347555f, 0.028165776f,  //
                                              0.016878754f, 0.11767199f, 0.86544955f}};
const cMatrix33 cColorUtils::kProPhotoTosRGB{{2.0343146f, -0.72753626f, -0.30677804f,   //
                                              -0.22879943f, 1.2317188f, -0.002919575f,  //
                                              -0.008565982f, -0.15328328f, 1.1618491f}};

namespace {

// Widens the base, takes the power in double and rounds once to float. Callers that pass a float
// exponent, such as 1.8f, get that float's exact value rather than the nearest double.
inline float Pow(float pBase, double pExponent) {
    return float(std::pow(double(pBase), pExponent));
}

// Decoding example: c = 0.5 gives (0.555 × 0.94786733)^2.4 ≈ 0.214, while c = 0.04 gives 0.04 ×
// 0.07739938 ≈ 0.0031. Negative values and NaN fail the comparison and take the linear branch, so
// a negative keeps its sign.
inline float sRGBDecode(float c) {
    return c > 0.04045f ? Pow((c + 0.055f) * 0.94786733f, 2.4) : c * 0.07739938f;
}

// Undoes sRGBDecode: 0.214 gives 1.055 × 0.214^0.41666666 − 0.055 ≈ 0.500. Input at or below the
// threshold, negatives included, is scaled linearly. Input above 1 is not clamped and encodes
// above 1.
inline float sRGBEncode(float c) {
    return c > 0.0031308f ? 1.055f * Pow(c, double(0.41666666f)) - 0.055f : c * 12.92f;
}

// The power curves have no linear segment; a negative value is mirrored so that it keeps its
// sign instead of turning into NaN.
inline float MirroredPow(float c, double pExponent) {
    // Example: c = −0.5 with exponent 1.8 gives −(0.5^1.8) ≈ −0.287.
    return c < 0.0f ? -Pow(-c, pExponent) : Pow(c, pExponent);
}

inline float ProPhotoDecode(float c) {
    return MirroredPow(c, double(1.8f));
}
inline float ProPhotoEncode(float c) {
    return MirroredPow(c, double(0.5555556f));
}

inline float Clamp01(float c) {
    // The negated test sends NaN to 0 as well as negatives. Without it, NaN would pass the next
    // comparison unchanged.
    if (!(c >= 0.0f)) return 0.0f;  // NaN too
    return c > 1.0f ? 1.0f : c;
}

// False for NaN, so a NaN channel makes a conversion report that it left the range.
inline bool Inside01(float c) {
    return c >= 0.0f && c <= 1.0f;
}

// Unpacks the product into three floats so that the scalar API can write straight into its
// reference outputs.
inline void Apply(const cMatrix33& pM, float a, float b, float c, float& o0, float& o1, float& o2) {
    const cVector3 r = pM * cVector3{a, b, c};
    o0 = r.x;
    o1 = r.y;
    o2 = r.z;
}

}  // namespace

// The message quotes the argument's name, e.g. "Argument pSrcSpace cannot be null.".
#define TM_CHECK_SPACE(pSpace) \
    if (!(pSpace)) TM_THROW(cArgumentNullException, "Argument " #pSpace " cannot be null.")

// ---------------------------------------------------------------------------------------------
// XYZ, xyY and chromaticities

void cColorUtils::xyYToXYZ(float pLum, float px, float py, float& pX, float& pY, float& pZ) {
    // A chromaticity with y = 0 has no XYZ, so it maps to black instead of dividing by zero.
    if (py == 0.0f) {
        pX = pY = pZ = 0.0f;
        return;
    }
    // Example: Y = 1 at (0.3127, 0.329) gives X ≈ 0.9505 and Z ≈ (1 − 0.6417) / 0.329 ≈ 1.089.
    pX = pLum * px / py;
    pY = pLum;
    pZ = pLum * (1.0f - px - py) / py;
}

void cColorUtils::xyToXYZ(float px, float py, float& pX, float& pY, float& pZ) {
    if (py == 0.0f) {
        pX = pY = pZ = 0.0f;
        return;
    }
    pX = px / py;
    pY = 1.0f;
    pZ = (1.0f - px - py) / py;
}

cVector3 cColorUtils::xyToXYZ(cVector2 pxy) {
    cVector3 r;
    xyToXYZ(pxy.x, pxy.y, r.x, r.y, r.z);
    return r;
}

void cColorUtils::XYZToxyz(float pX, float pY, float pZ, float& px, float& py, float& pz) {
    const float s = pX + pY + pZ;
    // A zero sum also occurs when nonzero components cancel; every such input gives (0, 0, 0).
    if (s == 0.0f) {
        px = py = pz = 0.0f;
        return;
    }
    px = pX / s;
    py = pY / s;
    pz = pZ / s;
}

void cColorUtils::XYZToxyY(float pX, float pY, float pZ, float& px, float& py, float& pLum) {
    XYZToxy(pX, pY, pZ, px, py);
    // Luminance is Y as given, even when the sum is zero and x and y fall back to 0.
    pLum = pY;
}

void cColorUtils::XYZToxy(float pX, float pY, float pZ, float& px, float& py) {
    const float s = pX + pY + pZ;
    if (s == 0.0f) {
        px = py = 0.0f;
        return;
    }
    px = pX / s;
    py = pY / s;
}

cVector2 cColorUtils::XYZToxy(cVector3 pXYZ) {
    cVector2 r;
    XYZToxy(pXYZ.x, pXYZ.y, pXYZ.z, r.x, r.y);
    return r;
}

// ---------------------------------------------------------------------------------------------
// Linear RGB of a colour space

bool cColorUtils::xyYToRGBLinear(const cColorSpace* pSpace, float pLum, float px, float py,
                                 float& pR, float& pG, float& pB) {
    TM_CHECK_SPACE(pSpace);
    float X, Y, Z, r, g, b;
    xyYToXYZ(pLum, px, py, X, Y, Z);
    // Uses the matrix relative to the space's own white, not the PCS one, so the XYZ must share
    // that white.
    Apply(pSpace->GetFromXYZTransform(), X, Y, Z, r, g, b);
    // The flag is taken before clamping: false when any channel was below 0, above 1 or NaN. The
    // outputs are always the clamped values.
    const bool inside = Inside01(r) && Inside01(g) && Inside01(b);
    pR = Clamp01(r);
    pG = Clamp01(g);
    pB = Clamp01(b);
    return inside;
}

bool cColorUtils::xyToRGBLinear(const cColorSpace* pSpace, float px, float py, float& pR, float& pG,
                                float& pB) {
    TM_CHECK_SPACE(pSpace);
    float X, Y, Z;
    float c[3];
    xyToXYZ(px, py, X, Y, Z);
    Apply(pSpace->GetFromXYZTransform(), X, Y, Z, c[0], c[1], c[2]);
    bool inside = true;
    // Negative channels are cut to 0 and reported, and then the colour is scaled so that its
    // largest channel is 1. The flag therefore never reflects values above 1. Example: (2, 1,
    // −0.5) becomes (2, 1, 0) with the flag false, then (1, 0.5, 0).
    for (float& v : c)
        if (v < 0.0f) {
            v = 0.0f;
            inside = false;
        }
    float largest = c[0];
    if (c[1] > largest) largest = c[1];
    if (c[2] > largest) largest = c[2];
    // An all-zero result, such as from y = 0, is left at zero instead of being divided by zero.
    if (largest != 0.0f)
        for (float& v : c)
            v = v / largest;
    pR = c[0];
    pG = c[1];
    pB = c[2];
    return inside;
}

void cColorUtils::RGBLinearToXYZ(const cColorSpace* pSpace, float pR, float pG, float pB, float& pX,
                                 float& pY, float& pZ) {
    TM_CHECK_SPACE(pSpace);
    Apply(pSpace->GetToXYZTransform(), pR, pG, pB, pX, pY, pZ);
}

void cColorUtils::RGBLinearToxy(const cColorSpace* pSpace, float pR, float pG, float pB, float& px,
                                float& py) {
    TM_CHECK_SPACE(pSpace);
    float X, Y, Z;
    // Checks the space again inside RGBLinearToXYZ. The XYZ is relative to the space's own white.
    RGBLinearToXYZ(pSpace, pR, pG, pB, X, Y, Z);
    XYZToxy(X, Y, Z, px, py);
}

void cColorUtils::RGBLinearToPCS(const cColorSpace* pSpace, float pR, float pG, float pB, float& pX,
                                 float& pY, float& pZ) {
    TM_CHECK_SPACE(pSpace);
    Apply(pSpace->GetToPCSTransform(), pR, pG, pB, pX, pY, pZ);
}

bool cColorUtils::UprimeVprimeToRGBLinear(const cColorSpace* pSpace, float pU, float pV, float& pR,
                                          float& pG, float& pB) {
    TM_CHECK_SPACE(pSpace);
    // CIE 1976 u′v′ to xy. Example: (0.1978, 0.4683) gives d ≈ 5.694, x ≈ 0.3126 and y ≈ 0.3290. A
    // zero denominator yields x = y = 0, which xyToRGBLinear turns into black with the flag true.
    const float d = 6.0f * pU - 16.0f * pV + 12.0f;
    const float x = d == 0.0f ? 0.0f : 9.0f * pU / d;
    const float y = d == 0.0f ? 0.0f : 4.0f * pV / d;
    return xyToRGBLinear(pSpace, x, y, pR, pG, pB);
}

bool cColorUtils::RGBLinearToRGBLinear(const cColorSpace* pSrcSpace, const cColorSpace* pDstSpace,
                                       float pR, float pG, float pB, float& pOutR, float& pOutG,
                                       float& pOutB) {
    TM_CHECK_SPACE(pSrcSpace);
    TM_CHECK_SPACE(pDstSpace);
    float X, Y, Z, r, g, b;
    // Passing through the D50 PCS brings in each space's white adaptation, so two spaces with
    // different whites still convert consistently.
    Apply(pSrcSpace->GetToPCSTransform(), pR, pG, pB, X, Y, Z);
    Apply(pDstSpace->GetFromPCSTransform(), X, Y, Z, r, g, b);
    const bool inside = Inside01(r) && Inside01(g) && Inside01(b);
    pOutR = Clamp01(r);
    pOutG = Clamp01(g);
    pOutB = Clamp01(b);
    return inside;
}

#undef TM_CHECK_SPACE

// ---------------------------------------------------------------------------------------------
// Hue, saturation, brightness

void cColorUtils::RGBToHSB(float pR, float pG, float pB, float& pH, float& pS, float& pV) {
    // Inputs are clamped first, so NaN counts as 0 and the brightness stays within [0, 1].
    const float r = Clamp01(pR);
    const float g = Clamp01(pG);
    const float b = Clamp01(pB);
    float M = r;
    if (g > M) M = g;
    if (b > M) M = b;
    float m = r;
    if (g < m) m = g;
    if (b < m) m = b;
    float h = 0.0f;
    if (M != m) {
        const float d = M - m;
        // Ties go to the earlier branch, red before green. Example: (1, 0.5, 0) gives M = 1, m =
        // 0, a hue of 60 × 0.5 = 30, S = 1 and V = 1.
        if (r == M) {
            h = 60.0f * (g - b) / d;
            // Keeps the red branch's hue in [0, 360) instead of letting it go negative.
            if (g < b) h = h + 360.0f;
        } else if (g == M) {
            h = 60.0f * (b - r) / d + 120.0f;
        } else {
            h = 60.0f * (r - g) / d + 240.0f;
        }
    }
    pH = h;
    // Black has no saturation, and the hue stays 0 for every grey.
    pS = M != 0.0f ? 1.0f - m / M : 0.0f;
    pV = M;
}

cVector3 cColorUtils::RGBToHSB(cVector3 pRGB) {
    cVector3 r;
    RGBToHSB(pRGB.x, pRGB.y, pRGB.z, r.x, r.y, r.z);
    return r;
}

void cColorUtils::HSBToRGB(float pH, float pS, float pV, float& pR, float& pG, float& pB) {
    // Wraps any finite hue into [0, 360]. Example: −30 gives floor(−0.083) = −1 and so 330.
    // Rounding can land exactly on 360, which gives sector 6.
    const float h = pH - 360.0f * std::floor(pH * 0.0027777778f);
    const float s = Clamp01(pS);
    const float v = Clamp01(pV);
    // Example: h = 330 gives sector 5.5, so f = 0.5. With s = v = 1 this makes p = 0 and q = 0.5,
    // and case 5 yields (1, 0, 0.5).
    const float sector = h * 0.016666668f;
    float r = 0.0f, g = 0.0f, b = 0.0f;
    // A hue that is not a number (or infinite) has no sector: black.
    if (std::isfinite(sector)) {
        const float fi = std::floor(sector);
        const float f = sector - fi;
        const float p = v * (1.0f - s);
        const float q = v * (1.0f - s * f);
        const float t = v * (1.0f - s * (1.0f - f));
        // The modulo sends sector 6, from a wrapped hue of 360, to case 0, which is the same
        // colour as hue 0.
        switch (int(fi) % 6) {
            case 0:
                r = v, g = t, b = p;
                break;
            case 1:
                r = q, g = v, b = p;
                break;
            case 2:
                r = p, g = v, b = t;
                break;
            case 3:
                r = p, g = q, b = v;
                break;
            case 4:
                r = t, g = p, b = v;
                break;
            case 5:
                r = v, g = p, b = q;
                break;
            default:
                break;
        }
    }
    pR = Clamp01(r);
    pG = Clamp01(g);
    pB = Clamp01(b);
}

cVector3 cColorUtils::HSBToRGB(cVector3 pHSB) {
    cVector3 r;
    HSBToRGB(pHSB.x, pHSB.y, pHSB.z, r.x, r.y, r.z);
    return r;
}

// ---------------------------------------------------------------------------------------------
// Fixed sRGB and ProPhoto conversions

void cColorUtils::sRGBToLinear(float& pC0, float& pC1, float& pC2) {
    pC0 = sRGBDecode(pC0);
    pC1 = sRGBDecode(pC1);
    pC2 = sRGBDecode(pC2);
}

void cColorUtils::sRGBFromLinear(float& pC0, float& pC1, float& pC2) {
    pC0 = sRGBEncode(pC0);
    pC1 = sRGBEncode(pC1);
    pC2 = sRGBEncode(pC2);
}

void cColorUtils::ProPhotoToLinear(float& pC0, float& pC1, float& pC2) {
    pC0 = ProPhotoDecode(pC0);
    pC1 = ProPhotoDecode(pC1);
    pC2 = ProPhotoDecode(pC2);
}

void cColorUtils::ProPhotoFromLinear(float& pC0, float& pC1, float& pC2) {
    pC0 = ProPhotoEncode(pC0);
    pC1 = ProPhotoEncode(pC1);
    pC2 = ProPhotoEncode(pC2);
}

void cColorUtils::sRGBToProPhoto(float pR, float pG, float pB, float& pOutR, float& pOutG,
                                 float& pOutB) {
    // The parameters are by-value copies decoded in place. The ProPhoto result is not clamped;
    // negatives survive through MirroredPow.
    sRGBToLinear(pR, pG, pB);
    Apply(ksRGBToProPhoto, pR, pG, pB, pOutR, pOutG, pOutB);
    ProPhotoFromLinear(pOutR, pOutG, pOutB);
}

void cColorUtils::ProPhotoTosRGB(float pR, float pG, float pB, float& pOutR, float& pOutG,
                                 float& pOutB) {
    ProPhotoToLinear(pR, pG, pB);
    float r, g, b;
    Apply(kProPhotoTosRGB, pR, pG, pB, r, g, b);
    // Clamping before encoding keeps sRGBEncode within [0, 1], since 0 encodes to 0 and 1 encodes
    // to 1.055 − 0.055 = 1.
    pOutR = Clamp01(r);
    pOutG = Clamp01(g);
    pOutB = Clamp01(b);
    sRGBFromLinear(pOutR, pOutG, pOutB);
}

void cColorUtils::sRGBToPCS(float pR, float pG, float pB, float& pX, float& pY, float& pZ) {
    // Decodes the by-value copies and leaves the caller's inputs untouched.
    sRGBToLinear(pR, pG, pB);
    Apply(ksRGBToPCS, pR, pG, pB, pX, pY, pZ);
}

cVector3 cColorUtils::sRGBToPCS(cVector3 pRGB) {
    cVector3 r;
    sRGBToPCS(pRGB.x, pRGB.y, pRGB.z, r.x, r.y, r.z);
    return r;
}

void cColorUtils::sRGBFromPCS(float pX, float pY, float pZ, float& pR, float& pG, float& pB) {
    // No clamping in this direction. Out-of-gamut XYZ can give channels below 0, which go through
    // the linear segment, or above 1.
    Apply(kPCSTosRGB, pX, pY, pZ, pR, pG, pB);
    sRGBFromLinear(pR, pG, pB);
}

cVector3 cColorUtils::sRGBFromPCS(cVector3 pXYZ) {
    cVector3 r;
    sRGBFromPCS(pXYZ.x, pXYZ.y, pXYZ.z, r.x, r.y, r.z);
    return r;
}

void cColorUtils::ProPhotoToPCS(float pR, float pG, float pB, float& pX, float& pY, float& pZ) {
    // Negative ProPhoto inputs decode with their sign kept rather than becoming NaN.
    ProPhotoToLinear(pR, pG, pB);
    Apply(kProPhotoToPCS, pR, pG, pB, pX, pY, pZ);
}

cVector3 cColorUtils::ProPhotoToPCS(cVector3 pRGB) {
    cVector3 r;
    ProPhotoToPCS(pRGB.x, pRGB.y, pRGB.z, r.x, r.y, r.z);
    return r;
}

void cColorUtils::ProPhotoFromPCS(float pX, float pY, float pZ, float& pR, float& pG, float& pB) {
    Apply(kPCSToProPhoto, pX, pY, pZ, pR, pG, pB);
    // Encoding mirrors negatives, so out-of-gamut results stay finite and keep their sign.
    ProPhotoFromLinear(pR, pG, pB);
}

cVector3 cColorUtils::ProPhotoFromPCS(cVector3 pXYZ) {
    cVector3 r;
    ProPhotoFromPCS(pXYZ.x, pXYZ.y, pXYZ.z, r.x, r.y, r.z);
    return r;
}

}  // namespace TmEngine
