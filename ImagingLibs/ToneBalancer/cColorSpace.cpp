// Colour spaces. The matrices are computed in double precision from the float chromaticities:
// RGB to XYZ scales the columns of the primaries' matrix so that RGB white gives the white with
// Y = 1; RGB to PCS adapts that to D50 with the linear Bradford transform. A space whose white
// is the D50 chromaticity itself (ProPhoto RGB) keeps its RGB-to-XYZ matrix.
//
// Each standard space builds its ICC profile once, from its own data (see cColorSpace.h).
#include "ImagingLibs/ToneBalancer/cColorSpace.h"

#include <cmath>
#include <cstring>
#include <vector>

#include "ImagingLibs/ToneBalancer/cException.h"

namespace TmEngine {

namespace {

// A double-precision 3-vector, used so that every matrix step here stays in double.
struct sVectorD3 {
    double v[3];
};

// Multiplies a row-major matrix (element i, j at m[3i + j]) by the column vector x.
sVectorD3 Apply(const cMatrixD33& a, const sVectorD3& x) {
    sVectorD3 r;
    for (int i = 0; i < 3; ++i)
        r.v[i] = a.m[3 * i] * x.v[0] + a.m[3 * i + 1] * x.v[1] + a.m[3 * i + 2] * x.v[2];
    return r;
}

cMatrixD33 Diagonal(double a, double b, double c) {
    cMatrixD33 d;
    d.m[0] = a;
    d.m[4] = b;
    d.m[8] = c;
    return d;
}

// Linear Bradford cone response matrix.
cMatrixD33 Bradford() {
    cMatrixD33 b;
    const double values[9] = {0.8951, 0.2664, -0.1614, -0.7502, 1.7135,
                              0.0367, 0.0389, -0.0685, 1.0296};
    for (int i = 0; i < 9; ++i)
        b.m[i] = values[i];
    return b;
}

cMatrixD33 BradfordInverse() {
    cMatrixD33 inverse;
    Bradford().GetInverse(inverse);  // never singular
    return inverse;
}

// The D50 white as XYZ, the target of every Bradford adaptation below.
constexpr sVectorD3 kD50 = {{kD50X, kD50Y, kD50Z}};

// The chromaticity of an XYZ colour.
cVector2 Chromaticity(const sVectorD3& pXYZ) {
    // Divides by X + Y + Z and returns (x, y) narrowed to float.
    const double sum = pXYZ.v[0] + pXYZ.v[1] + pXYZ.v[2];
    return {float(pXYZ.v[0] / sum), float(pXYZ.v[1] / sum)};
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Matrix builders

cMatrixD33 cColorSpace::RGBToXYZTransform(double pRx, double pRy, double pGx, double pGy,
                                          double pBx, double pBy, double pWx, double pWy) {
    // NaN compares unequal to zero, so isnan is tested separately; the white's X and Z are divided
    // by pWy.
    if (pWy == 0.0 || std::isnan(pWy)) TM_THROW(cArgumentException, "Argument pWy cannot be zero.");
    // Column j holds primary j's (x, y, 1 - x - y), which is its XYZ up to an unknown scale.
    cMatrixD33 p;
    p.m[0] = pRx, p.m[1] = pGx, p.m[2] = pBx;
    p.m[3] = pRy, p.m[4] = pGy, p.m[5] = pBy;
    p.m[6] = 1.0 - pRx - pRy, p.m[7] = 1.0 - pGx - pGy, p.m[8] = 1.0 - pBx - pBy;
    // Primaries on one line leave P singular; rounding makes its determinant tiny rather
    // than exactly zero, and no real set of primaries comes near (sRGB's is about 0.2).
    const double det = p.m[0] * (p.m[4] * p.m[8] - p.m[5] * p.m[7]) -
                       p.m[1] * (p.m[3] * p.m[8] - p.m[5] * p.m[6]) +
                       p.m[2] * (p.m[3] * p.m[7] - p.m[4] * p.m[6]);
    cMatrixD33 pInverse;
    // Written as !(fabs(det) > 1e-12), the test is also true for a NaN determinant, so NaN
    // chromaticities are refused as well.
    if (!(std::fabs(det) > 1e-12) || !p.GetInverse(pInverse))
        TM_THROW(cArgumentException,
                 "Arguments pRx to pBy must give three primaries that do not lie on one line.");
    // The white's XYZ with Y = 1. For (0.31271, 0.32902) this gives about (0.95043, 1, 1.08890).
    const sVectorD3 white = {{pWx / pWy, 1.0, (1.0 - pWx - pWy) / pWy}};
    // s = P^-1 W. Scaling column j by s_j makes the matrix map RGB (1, 1, 1) to W, since P·s = W.
    const sVectorD3 s = Apply(pInverse, white);
    cMatrixD33 result;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            result(i, j) = p(i, j) * s.v[j];
    return result;
}

// The float overload computes in double and rounds to float only once, at the end.
cMatrix33 cColorSpace::RGBToXYZTransform(float pRx, float pRy, float pGx, float pGy, float pBx,
                                         float pBy, float pWx, float pWy) {
    return RGBToXYZTransform(double(pRx), double(pRy), double(pGx), double(pGy), double(pBx),
                             double(pBy), double(pWx), double(pWy))
        .ToFloat();
}

cMatrixD33 cColorSpace::XYZToRGBTransform(double pRx, double pRy, double pGx, double pGy,
                                          double pBx, double pBy, double pWx, double pWy) {
    const cMatrixD33 forward = RGBToXYZTransform(pRx, pRy, pGx, pGy, pBx, pBy, pWx, pWy);
    cMatrixD33 inverse;
    forward.GetInverse(inverse);  // the scaled columns of an invertible matrix
    return inverse;
}

cMatrix33 cColorSpace::XYZToRGBTransform(float pRx, float pRy, float pGx, float pGy, float pBx,
                                         float pBy, float pWx, float pWy) {
    return XYZToRGBTransform(double(pRx), double(pRy), double(pGx), double(pGy), double(pBx),
                             double(pBy), double(pWx), double(pWy))
        .ToFloat();
}

cMatrixD33 cColorSpace::RGBToPCSTransform(double pRx, double pRy, double pGx, double pGy,
                                          double pBx, double pBy, double pWx, double pWy) {
    const cMatrixD33 toXYZ = RGBToXYZTransform(pRx, pRy, pGx, pGy, pBx, pBy, pWx, pWy);
    // Compared exactly with the float constants widened to double. Only a white passed in as those
    // floats, as ProPhoto's is, skips adaptation and returns the RGB-to-XYZ matrix unchanged.
    if (pWx == double(0.34567f) && pWy == double(0.3585f)) return toXYZ;
    const sVectorD3 white = {{pWx / pWy, 1.0, (1.0 - pWx - pWy) / pWy}};
    const cMatrixD33 b = Bradford();
    const sVectorD3 d = Apply(b, kD50);
    const sVectorD3 s = Apply(b, white);
    // Both whites are taken into Bradford cone space, scaled there by D50's response over the
    // source white's, and brought back. A colour with the source white's XYZ maps to D50.
    const cMatrixD33 adapt =
        BradfordInverse() * Diagonal(d.v[0] / s.v[0], d.v[1] / s.v[1], d.v[2] / s.v[2]) * b;
    return adapt * toXYZ;
}

cMatrix33 cColorSpace::RGBToPCSTransform(float pRx, float pRy, float pGx, float pGy, float pBx,
                                         float pBy, float pWx, float pWy) {
    return RGBToPCSTransform(double(pRx), double(pRy), double(pGx), double(pGy), double(pBx),
                             double(pBy), double(pWx), double(pWy))
        .ToFloat();
}

cMatrixD33 cColorSpace::PCSToRGBTransform(double pRx, double pRy, double pGx, double pGy,
                                          double pBx, double pBy, double pWx, double pWy) {
    const cMatrixD33 forward = RGBToPCSTransform(pRx, pRy, pGx, pGy, pBx, pBy, pWx, pWy);
    cMatrixD33 inverse;
    // Inverted in double before any rounding, which gives a closer inverse than inverting the
    // float matrix.
    forward.GetInverse(inverse);
    return inverse;
}

cMatrix33 cColorSpace::PCSToRGBTransform(float pRx, float pRy, float pGx, float pGy, float pBx,
                                         float pBy, float pWx, float pWy) {
    return PCSToRGBTransform(double(pRx), double(pRy), double(pGx), double(pGy), double(pBx),
                             double(pBy), double(pWx), double(pWy))
        .ToFloat();
}

// ---------------------------------------------------------------------------------------------
// The base class

cColorSpace::cColorSpace() = default;

// All four matrices are computed in double and narrowed at the end. fFromPCS is inverted from the
// double toPCS rather than rebuilt from the chromaticities.
cColorSpace::cColorSpace(const cVector2& pRPrimary, const cVector2& pGPrimary,
                         const cVector2& pBPrimary, const cVector2& pWhitePoint)
    : fRPrimary(pRPrimary), fGPrimary(pGPrimary), fBPrimary(pBPrimary), fWhitePoint(pWhitePoint) {
    const double rx = pRPrimary.x, ry = pRPrimary.y, gx = pGPrimary.x, gy = pGPrimary.y;
    const double bx = pBPrimary.x, by = pBPrimary.y, wx = pWhitePoint.x, wy = pWhitePoint.y;
    fToXYZ = RGBToXYZTransform(rx, ry, gx, gy, bx, by, wx, wy).ToFloat();
    fFromXYZ = XYZToRGBTransform(rx, ry, gx, gy, bx, by, wx, wy).ToFloat();
    const cMatrixD33 toPCS = RGBToPCSTransform(rx, ry, gx, gy, bx, by, wx, wy);
    fToPCS = toPCS.ToFloat();
    cMatrixD33 fromPCS;
    toPCS.GetInverse(fromPCS);
    fFromPCS = fromPCS.ToFloat();
}

cColorSpace::~cColorSpace() {
    // The base class owns both transfers, which the derived constructors assign, so derived
    // destructors need not free them.
    delete fToLinear;
    delete fFromLinear;
}

cVector2 cColorSpace::GetWhiteBalance() const {
    return fWhitePoint;
}

bool cColorSpace::IsRawColorSpace() const {
    return false;
}

bool cColorSpace::IsColorSpaceIDValid(eColorSpaceID pID) {
    // The unsigned cast turns a negative ID into a large value, so only 0, 1 and 2 pass.
    return unsigned(pID) < 3;
}

// Returns a new space that the caller owns; an ID outside the switch falls through to the throw.
cColorSpace* cColorSpace::FromID(eColorSpaceID pID) {
    switch (pID) {
        case eColorSpace_sRGB:
            return new cColorSpace_sRGB();
        case eColorSpace_AdobeRGB98:
            return new cColorSpace_AdobeRGB98();
        case eColorSpace_ProPhotoRGB:
            return new cColorSpace_ProPhotoRGB();
    }
    TM_THROW(cArgumentException, "Argument pID refers to an unknown color space.");
}

// ---------------------------------------------------------------------------------------------
// ICC profiles of the standard spaces

namespace {

// Appends bytes big-endian, as ICC profiles store every number. PutU32At patches values written
// earlier.
class cProfileWriter {
  public:
    void U8(std::uint8_t v) { fBytes.push_back(v); }
    void U16(std::uint32_t v) {
        U8(std::uint8_t(v >> 8));
        U8(std::uint8_t(v));
    }
    void U32(std::uint32_t v) {
        U16(v >> 16);
        U16(v & 0xFFFF);
    }
    void Sig(const char* s) {
        for (int i = 0; i < 4; ++i)
            U8(std::uint8_t(s[i]));
    }
    // Multiplies by 65536, rounds and keeps two's complement through int32_t: 1.0 becomes
    // 0x00010000 and -0.5 becomes 0xFFFF8000.
    void S15Fixed16(double v) { U32(std::uint32_t(std::int32_t(std::lround(v * 65536.0)))); }
    void Zeros(std::size_t n) { fBytes.insert(fBytes.end(), n, 0); }
    // Pads the size to a multiple of 4: a size of 10 gets two zero bytes, a size of 12 none.
    void Align4() { Zeros((4 - fBytes.size() % 4) % 4); }
    // Overwrites four already written bytes, most significant first; at + 3 must lie inside
    // fBytes.
    void PutU32At(std::size_t at, std::uint32_t v) {
        for (int i = 0; i < 4; ++i)
            fBytes[at + std::size_t(i)] = std::uint8_t(v >> (24 - 8 * i));
    }
    std::size_t Size() const { return fBytes.size(); }
    std::vector<std::uint8_t> fBytes;
};

struct sTag {
    const char* fSig;
    std::size_t fOffset;
    std::size_t fSize;
};

// One tone curve: count entries of 16 bits (a single entry is a u8Fixed8 gamma).
std::vector<std::uint8_t> BuildProfile(const cColorSpace& pSpace,
                                       const std::vector<std::uint16_t>& pCurve) {
    const char* const kCopyright =
        "Copyright Lumivex. Built by the Tone Balancer engine from the colour space's own data.";
    // The header's first field is the profile size, written as 0 here and patched after the last
    // tag.
    cProfileWriter w;
    // Header
    w.U32(0);  // size, written at the end
    w.U32(0);  // preferred CMM
    w.U32(0x02100000);
    w.Sig("mntr");
    w.Sig("RGB ");
    w.Sig("XYZ ");
    for (std::uint32_t v : {2026u, 1u, 1u, 0u, 0u, 0u})
        w.U16(v);
    w.Sig("acsp");
    w.Zeros(4 + 4 + 4 + 4 + 8);  // platform, flags, maker, model, attributes
    w.U32(0);                    // perceptual intent
    for (std::uint32_t v : {0xF6D6u, 0x10000u, 0xD32Du})
        w.U32(v);     // D50 as ICC writes it
    w.Zeros(4 + 44);  // creator, reserved

    // The tag order is fixed: the indices passed to begin and end, and the copies at 7 and 8,
    // depend on it.
    const char* const kSigs[] = {"desc", "cprt", "wtpt", "rXYZ", "gXYZ",
                                 "bXYZ", "rTRC", "gTRC", "bTRC"};
    constexpr int kTagCount = 9;
    w.U32(kTagCount);
    // Remembers where the tag table starts and reserves 12 bytes a tag (signature, offset, size),
    // filled in once every tag's position is known.
    const std::size_t table = w.Size();
    w.Zeros(12 * kTagCount);
    sTag tags[kTagCount];

    // Each tag starts on a 4-byte boundary, and its size is measured when end(k) runs.
    auto begin = [&](int k) {
        w.Align4();
        tags[k] = {kSigs[k], w.Size(), 0};
    };
    auto end = [&](int k) { tags[k].fSize = w.Size() - tags[k].fOffset; };

    const char* name = pSpace.GetName();
    begin(0);
    w.Sig("desc");
    w.U32(0);
    // The ASCII count includes the terminating zero written after the name.
    w.U32(std::uint32_t(std::strlen(name) + 1));
    for (const char* c = name; *c; ++c)
        w.U8(std::uint8_t(*c));
    w.U8(0);
    w.Zeros(4 + 4 + 2 + 1 + 67);  // no Unicode or ScriptCode description
    end(0);

    begin(1);
    w.Sig("text");
    w.U32(0);
    for (const char* c = kCopyright; *c; ++c)
        w.U8(std::uint8_t(*c));
    w.U8(0);
    end(1);

    const cVector2 white = pSpace.GetWhitePoint();
    begin(2);
    w.Sig("XYZ ");
    w.U32(0);
    // The white point is written as XYZ with Y = 1, from its chromaticity.
    w.S15Fixed16(double(white.x) / double(white.y));
    w.S15Fixed16(1.0);
    w.S15Fixed16((1.0 - double(white.x) - double(white.y)) / double(white.y));
    end(2);

    const cMatrix33 toPCS = pSpace.GetToPCSTransform();
    // Column c of the to-PCS matrix is the D50 XYZ of primary c at full strength, one tag per
    // primary.
    for (int c = 0; c < 3; ++c) {
        begin(3 + c);
        w.Sig("XYZ ");
        w.U32(0);
        for (int row = 0; row < 3; ++row)
            w.S15Fixed16(double(toPCS(row, c)));
        end(3 + c);
    }

    begin(6);
    w.Sig("curv");
    w.U32(0);
    w.U32(std::uint32_t(pCurve.size()));
    for (std::uint16_t v : pCurve)
        w.U16(v);
    end(6);
    // The three TRC entries share one curve's bytes, with the same offset and size, so the curve
    // is stored once.
    tags[7] = {kSigs[7], tags[6].fOffset, tags[6].fSize};
    tags[8] = {kSigs[8], tags[6].fOffset, tags[6].fSize};
    // Keeps the total size a multiple of 4 after the last tag.
    w.Align4();

    for (int k = 0; k < kTagCount; ++k) {
        const std::size_t at = table + 12 * std::size_t(k);
        std::uint32_t sig = 0;
        for (int i = 0; i < 4; ++i)
            sig = (sig << 8) | std::uint8_t(tags[k].fSig[i]);
        w.PutU32At(at, sig);
        w.PutU32At(at + 4, std::uint32_t(tags[k].fOffset));
        w.PutU32At(at + 8, std::uint32_t(tags[k].fSize));
    }
    w.PutU32At(0, std::uint32_t(w.Size()));
    return std::move(w.fBytes);
}

// Hands out a pointer into a static vector that lives until the program ends; the caller must not
// free it.
void HandOut(const std::vector<std::uint8_t>& pProfile, const std::uint8_t*& pData,
             std::uint32_t& pSize) {
    pData = pProfile.data();
    pSize = std::uint32_t(pProfile.size());
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// sRGB IEC61966-2.1

cColorSpace_sRGB::cColorSpace_sRGB()
    : cColorSpace({0.64f, 0.33f}, {0.3f, 0.6f}, {0.15f, 0.06f}, {0.31271f, 0.32902f}) {
    fToLinear = new cTransfer_sRGBToLinear();
    fFromLinear = new cTransferLinearTo_sRGB();
}

cColorSpace_sRGB::~cColorSpace_sRGB() = default;

cColorSpace* cColorSpace_sRGB::Clone() const {
    return new cColorSpace_sRGB();
}

const char* cColorSpace_sRGB::GetName() const {
    return "sRGB IEC61966-2.1";
}

void cColorSpace_sRGB::GetICCProfile(const std::uint8_t*& pProfile, std::uint32_t& pSize) const {
    // The function-local static is built once, on the first call, with initialisation guarded by
    // the language. It uses a fresh space rather than *this.
    static const std::vector<std::uint8_t> profile = [] {
        cColorSpace_sRGB space;
        std::vector<std::uint16_t> curve(1024);
        for (int i = 0; i < 1024; ++i) {
            const float v = space.GetToLinearTransfer()->Function(float(i) / 1023.0f);
            // Samples the to-linear transfer at 1024 even steps (i = 1023 gives input 1.0), clamps
            // the result at 1 and scales it to 0..65535.
            curve[std::size_t(i)] = std::uint16_t(std::lround(std::fmin(1.0f, v) * 65535.0f));
        }
        return BuildProfile(space, curve);
    }();
    HandOut(profile, pProfile, pSize);
}

// ---------------------------------------------------------------------------------------------
// Adobe RGB (1998)

cColorSpace_AdobeRGB98::cColorSpace_AdobeRGB98()
    : cColorSpace({0.64f, 0.33f}, {0.21f, 0.71f}, {0.15f, 0.06f}, {0.31271f, 0.32902f}) {
    // The two gammas are reciprocals, 1/2.2 and 2.2.
    fToLinear = new cTransferGamma(0.45454544f);
    fFromLinear = new cTransferGamma(2.2f);
}

cColorSpace_AdobeRGB98::~cColorSpace_AdobeRGB98() = default;

cColorSpace* cColorSpace_AdobeRGB98::Clone() const {
    return new cColorSpace_AdobeRGB98();
}

const char* cColorSpace_AdobeRGB98::GetName() const {
    return "Adobe RGB (1998)";
}

void cColorSpace_AdobeRGB98::GetICCProfile(const std::uint8_t*& pProfile,
                                           std::uint32_t& pSize) const {
    static const std::vector<std::uint8_t> profile =
        BuildProfile(cColorSpace_AdobeRGB98(), {0x0233});  // 563/256
    HandOut(profile, pProfile, pSize);
}

// ---------------------------------------------------------------------------------------------
// ProPhoto RGB

cColorSpace_ProPhotoRGB::cColorSpace_ProPhotoRGB()
    : cColorSpace({0.7347f, 0.2653f}, {0.1596f, 0.8404f}, {0.0366f, 0.0001f}, {0.34567f, 0.3585f}) {
    // The two gammas are reciprocals, 1/1.8 and 1.8.
    fToLinear = new cTransferGamma(0.5555556f);
    fFromLinear = new cTransferGamma(1.8f);
}

cColorSpace_ProPhotoRGB::~cColorSpace_ProPhotoRGB() = default;

cColorSpace* cColorSpace_ProPhotoRGB::Clone() const {
    return new cColorSpace_ProPhotoRGB();
}

const char* cColorSpace_ProPhotoRGB::GetName() const {
    return "ProPhoto RGB";
}

void cColorSpace_ProPhotoRGB::GetICCProfile(const std::uint8_t*& pProfile,
                                            std::uint32_t& pSize) const {
    static const std::vector<std::uint8_t> profile =
        BuildProfile(cColorSpace_ProPhotoRGB(), {0x01CD});  // 461/256
    HandOut(profile, pProfile, pSize);
}

// ---------------------------------------------------------------------------------------------
// Generic RGB

// The chromaticities behind an RGB-to-D50 matrix: its columns adapted from D50 to the white.
cColorSpace_GenericRGB::sChromaticities cColorSpace_GenericRGB::ChromaticitiesOf(
    const cMatrix33& pToPCS, const cVector3& pWhite) {
    const sVectorD3 white = {{pWhite.x, pWhite.y, pWhite.z}};
    const cMatrixD33 b = Bradford();
    const sVectorD3 s = Apply(b, white);
    const sVectorD3 d = Apply(b, kD50);
    // This is the reverse of RGBToPCSTransform's adaptation: scaling by s/d takes D50 back to the
    // given white, so each column returns to the space's own primaries.
    const cMatrixD33 adapt =
        BradfordInverse() * Diagonal(s.v[0] / d.v[0], s.v[1] / d.v[1], s.v[2] / d.v[2]) * b;
    cVector2 primaries[3];
    for (int c = 0; c < 3; ++c) {
        const sVectorD3 column = {{pToPCS(0, c), pToPCS(1, c), pToPCS(2, c)}};
        primaries[c] = Chromaticity(Apply(adapt, column));
    }
    return {primaries[0], primaries[1], primaries[2], Chromaticity(white)};
}

cColorSpace_GenericRGB::cColorSpace_GenericRGB() = default;

// The base constructor recomputes every matrix from these chromaticities.
cColorSpace_GenericRGB::cColorSpace_GenericRGB(const sChromaticities& pC)
    : cColorSpace(pC.fR, pC.fG, pC.fB, pC.fW) {}

cColorSpace_GenericRGB::cColorSpace_GenericRGB(const cMatrix33& pToPCS, const cVector3& pWhitePoint,
                                               const std::uint16_t* pToLinearTable,
                                               int pToLinearTableSize,
                                               const std::uint16_t* pFromLinearTable,
                                               int pFromLinearTableSize)
    : cColorSpace_GenericRGB(ChromaticitiesOf(pToPCS, pWhitePoint)) {
    // The destructor of the constructed space releases the first curve if the second fails.
    fToLinear = new cTransfer_Table(pToLinearTable, pToLinearTableSize);
    fFromLinear = new cTransfer_Table(pFromLinearTable, pFromLinearTableSize);
}

cColorSpace_GenericRGB::cColorSpace_GenericRGB(const cVector2& pRPrimary, const cVector2& pGPrimary,
                                               const cVector2& pBPrimary,
                                               const cVector2& pWhitePoint, float pGamma)
    : cColorSpace(pRPrimary, pGPrimary, pBPrimary, pWhitePoint) {
    // Sets the to-linear gamma to 1/pGamma and the from-linear gamma to pGamma.
    fToLinear = new cTransferGamma(1.0f / pGamma);
    fFromLinear = new cTransferGamma(pGamma);
}

cColorSpace_GenericRGB::~cColorSpace_GenericRGB() = default;

cColorSpace* cColorSpace_GenericRGB::Clone() const {
    // Fields are copied rather than recomputed from chromaticities, so the copy keeps the exact
    // float matrices. If a transfer clone throws, deleting copy frees any clone already made
    // through the base destructor.
    auto* copy = new cColorSpace_GenericRGB();
    try {
        copy->fRPrimary = fRPrimary;
        copy->fGPrimary = fGPrimary;
        copy->fBPrimary = fBPrimary;
        copy->fWhitePoint = fWhitePoint;
        copy->fToXYZ = fToXYZ;
        copy->fFromXYZ = fFromXYZ;
        copy->fToPCS = fToPCS;
        copy->fFromPCS = fFromPCS;
        if (fToLinear) copy->fToLinear = fToLinear->Clone();
        if (fFromLinear) copy->fFromLinear = fFromLinear->Clone();
    } catch (...) {
        delete copy;
        throw;
    }
    return copy;
}

const char* cColorSpace_GenericRGB::GetName() const {
    return "Generic RGB";
}

}  // namespace TmEngine
