// The Tone Balancer renderer: preparation, the two tone-mapping phases and the final
// rendering through the YHMV colour space.
//
// Sums whose rounding depends on their order (phase 1's base and detail sums) run serially in
// raster order; everything else runs in row bands whose results (maps, minima and maxima,
// integer histograms) do not depend on the split. Values from presets are never trusted:
// sigmas, grid sizes, table exponents and every float-to-integer conversion are held to
// ranges that keep the arithmetic defined, and slider values stay inside those ranges.
#include "ImagingLibs/ToneBalancer/cTmRenderer.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

#include "ImagingLibs/ToneBalancer/EngineThreads.h"
#include "ImagingLibs/ToneBalancer/cBilateral.h"
#include "ImagingLibs/ToneBalancer/cColorSpace.h"
#include "ImagingLibs/ToneBalancer/cException.h"
#include "ImagingLibs/ToneBalancer/cMemUtils.h"
#include "ImagingLibs/ToneBalancer/cRenderer_internal.h"

namespace TmEngine {

namespace {

using detail::kTableSize;
using detail::TableIndex;
constexpr int kYHMVPlanes = 7;
/// 2^-128, the smallest luminance kept (a denormal float).
const float kLumFloor = std::ldexp(1.0f, -128);
/// Largest exponent a table entry may reach: a product of two entries stays finite.
constexpr double kMaxTableExponent = 18.0;
/// Smallest: entries below it are 0 as floats anyway.
constexpr double kMinTableExponent = -50.0;
/// The largest spread of log10 luminance that counts as a flat scene: luminances within about
/// 1 % of each other (ln spread 0.01, as the other tone-mapping methods take it).
constexpr double kFlatLog10Spread = 0.01 / 2.302585092994046;
/// The linear level a flat scene is exposed to: a mid grey.
constexpr double kFlatGrey = 0.18;
/// Extra memory the bilateral grids may take beyond one float a pixel.
constexpr double kGridSlackBytes = 32.0 * 1024 * 1024;

float* AllocPlane(int pWidth, int pHeight) {
    void* p = cMemUtils::AllocBlock(std::uint64_t(pWidth) * std::uint64_t(pHeight) * sizeof(float));
    if (!p) throw std::bad_alloc();
    return static_cast<float*>(p);
}

inline float ReadY(const std::uint16_t* pPixel) {
    float y;
    std::memcpy(&y, pPixel, sizeof y);
    return y;
}
inline void WriteY(std::uint16_t* pPixel, float pY) {
    std::memcpy(pPixel, &pY, sizeof pY);
}

/// 10^(x k), the exponent held so that every entry and the product of two is finite.
inline float TableEntry(double pExponent) {
    if (!(pExponent == pExponent)) pExponent = 0.0;
    pExponent = std::clamp(pExponent, kMinTableExponent, kMaxTableExponent);
    return float(std::pow(10.0, pExponent));
}

/// The shadow floor: at the default Strength (50, global exponent 0.4) and above, the middle
/// of the darkest tenth (the 5th percentile of the pixels above the darkest bin) is not let
/// fall below 2.5 % of the way from black to white, about 15 of 255 after the contrast and
/// output curves.
constexpr double kShadowShare = 0.05;
constexpr double kShadowFloor = 0.025;
constexpr double kDefaultExponent = 0.4;

/// The black point in use with the shadow floor. The clip points alone set a night room by
/// its lamp: its darkest tenth, 14 stops and more below the bulb, lands under 1 % of white,
/// where the contrast curve's toe (flat at 0) crushes it to 0 to 2 of 255. When the middle of
/// that tenth would fall below the floor, the black point steps down below the image's
/// minimum until it lands there; the white point, and so the lamp, stays. The step is taken
/// from the black clip's point, so that the clip still darkens the shadows. A weaker
/// compression (global exponent g above 0.4, Strength below 50) lowers the floor as it lowers
/// the shadows, to 2.5 %^(g / 0.4), so that the Strength slider still reaches the plain
/// rendering at -100. Pictures whose shadows sit higher (a room by a window) keep their
/// points. The darkest bin is left out so that a black border does not count as shadow.
float ShadowFloorBlack(const std::uint32_t* pHistogram, float pU, float pMin, float pMax,
                       float pBlack, float pWhite, double pG) {
    if (!(pMax > pMin) || !(pWhite > pBlack)) return pBlack;
    double above = 0.0;
    for (int i = 1; i < kTableSize; ++i)
        above += double(pHistogram[std::size_t(i)]);
    if (!(above > 0.0)) return pBlack;
    const double target = kShadowShare * above;
    double count = 0.0;
    int qi = 1;
    while (qi < kTableSize - 1) {
        count += double(pHistogram[std::size_t(qi)]);
        ++qi;
        if (count >= target) break;
    }
    const double middle = double(qi) / double(pU) + double(pMin);
    const double level = std::pow(kShadowFloor, std::max(pG, kDefaultExponent) / kDefaultExponent);
    // (middle - black) / (white - black) = level
    const double floorBlack = (middle - level * double(pWhite)) / (1.0 - level);
    if (!(floorBlack < double(pMin))) return pBlack;
    return float(double(pBlack) - (double(pMin) - floorBlack));
}

struct sExtremes {
    float fMin = 1e30f;
    float fMax = -1e30f;
};

}  // namespace

// ---------------------------------------------------------------------------------------------
// Construction

cTmRenderer::cTmRenderer() {
    try {
        {
            cColorSpace_ProPhotoRGB proPhoto;
            fProPhotoFromPCS = proPhoto.GetFromPCSTransform();
            fProPhotoToPCS = proPhoto.GetToPCSTransform();
        }
        fOutputTable.reset(new std::uint16_t[kTableSize]());
        fContrastTable.reset(new float[kTableSize]());
        fBaseTable.reset(new float[kTableSize]());
        fDetailTable.reset(new float[kTableSize]());
        fYHMV = new cYHMVColorSpace();
        fContrastCurve = CreateContrastCurve();
        fHH = CreateNeutralHueCurve();
        fHS = CreateNeutralHueCurve();
        fHL = CreateNeutralHueCurve();
    } catch (...) {
        delete fYHMV;
        delete fContrastCurve;
        delete fHH;
        delete fHS;
        delete fHL;
        throw;
    }
}

cTmRenderer::~cTmRenderer() {
    delete fYHMV;
    ReleaseImages();
    delete fContrastCurve;
    delete fHH;
    delete fHS;
    delete fHL;
}

void cTmRenderer::ReleaseImages() {
    cMemUtils::FreeBlock(fLogLum);
    cMemUtils::FreeBlock(fDetail);
    cMemUtils::FreeBlock(fBase);
    delete fYHMVImage;
    fLogLum = fDetail = fBase = nullptr;
    fYHMVImage = nullptr;
}

// ---------------------------------------------------------------------------------------------
// Settings and state

void cTmRenderer::SetInput(cBitmapXYZ32* pInput) {
    if (!pInput) TM_THROW_NEW(cArgumentNullException, "Argument pInput is null.");
    fInput = pInput;
    fOutputTableValid = false;
    AllRenderingNeeded();
}

void cTmRenderer::SetOutput(cBitmapLDR* pOutput) {
    if (!pOutput) TM_THROW_NEW(cArgumentNullException, "Argument pOutput is null.");
    fOutput = pOutput;
    fOutputTableValid = false;
    FinalRenderingNeeded();
}

void cTmRenderer::SetToneMappingParams(float pGlobalContrast, float pDetailBoost,
                                       bool pContrastFollowsGlobal, float pContrast,
                                       bool pAutoExposure, float pExposure, float pBaseScale,
                                       float pRangeScale, float pPostBlur, bool pWrapAround,
                                       bool pExtraFlag1, bool pExtraFlag2, float pWhiteClip,
                                       float pBlackClip, int pRequestType, float pBlack,
                                       float pWhite) {
    sTmParams p;
    p.pGlobalContrast = pGlobalContrast;
    p.pDetailBoost = pDetailBoost;
    p.pContrastFollowsGlobal = pContrastFollowsGlobal;
    p.pContrast = pContrast;
    p.pAutoExposure = pAutoExposure;
    p.pExposure = pExposure;
    p.pBaseScale = pBaseScale;
    p.pRangeScale = pRangeScale;
    p.pPostBlur = pPostBlur;
    p.pWrapAround = pWrapAround;
    p.pExtraFlag1 = pExtraFlag1;
    p.pExtraFlag2 = pExtraFlag2;
    p.pWhiteClip = pWhiteClip;
    p.pBlackClip = pBlackClip;
    p.pRequestType = pRequestType;
    p.pBlack = pBlack;
    p.pWhite = pWhite;
    SetToneMappingParams(p);
}

void cTmRenderer::SetToneMappingParams(const sTmParams& p) {
    fP = p;
    fRequestedBlack = p.pBlack;
    fRequestedWhite = p.pWhite;
    fWhitePoint = 1.0f;
    fBlackPoint = 0.0f;
    fPointsSetByPhase2 = false;
    AllRenderingNeeded();
    if (p.pRequestType == 9) fFinalPending = false;
}

void cTmRenderer::SetHueCurves(const cHermiteSpline* pHHCurve, const cHermiteSpline* pHSCurve,
                               const cHermiteSpline* pHLCurve) {
    if (!pHHCurve) TM_THROW_NEW(cArgumentNullException, "Argument pHHCurve is null.");
    if (!pHSCurve) TM_THROW_NEW(cArgumentNullException, "Argument pHSCurve is null.");
    if (!pHLCurve) TM_THROW_NEW(cArgumentNullException, "Argument pHLCurve is null.");
    if (detail::ReplaceCurve(fHH, pHHCurve)) FinalRenderingNeeded();
    if (detail::ReplaceCurve(fHS, pHSCurve)) FinalRenderingNeeded();
    if (detail::ReplaceCurve(fHL, pHLCurve)) FinalRenderingNeeded();
}

void cTmRenderer::GetRequestedStats(float* pBlack, float* pWhite) const {
    *pBlack = fRequestedBlack;
    *pWhite = fRequestedWhite;
}

void cTmRenderer::AllRenderingNeeded() {
    fPreparationPending = fPhase1Pending = fPhase2Pending = fFinalPending = true;
}
void cTmRenderer::ToneMapPhase1Needed() {
    fPhase1Pending = fPhase2Pending = fFinalPending = true;
}
void cTmRenderer::ToneMapPhase2Needed() {
    fPhase2Pending = fFinalPending = true;
}
void cTmRenderer::FinalRenderingNeeded() {
    fFinalPending = true;
}
void cTmRenderer::OutputColorSpaceChanged() {
    fOutputTableValid = false;
    fFinalPending = true;
}

float cTmRenderer::GlobalExponent(float pGlobalContrast) {
    const float c = float(double(pGlobalContrast) * 0.01);
    return c > 0.0f ? float(1.0 - double(c)) : float(1.0 - 3.0 * double(c));
}

float cTmRenderer::SpatialSigma(float pBaseScale, int pWidth, int pHeight) {
    float k = pBaseScale < 100.0f ? (pBaseScale - 10.0f) * 0.16666667f + 10.0f
                                  : (pBaseScale - 100.0f) * 0.75f + 25.0f;
    // At least 0.1 % of the longer side: a Microcontrast far beyond the slider would give a
    // sigma of 0 or below.
    if (!(k >= 1.0f)) k = 1.0f;
    return float(std::max(pWidth, pHeight)) * 0.001f * k;
}

float cTmRenderer::RangeSigma(float pRangeScale) {
    float s = pRangeScale * 0.002f + 0.2f;
    if (!(s >= 0.002f)) s = 0.002f;
    return s;
}

float cTmRenderer::GetToneMappedY(int pX, int pY) const {
    return ReadY(fYHMVImage->GetScanline(pY) + std::size_t(pX) * kYHMVPlanes);
}

// ---------------------------------------------------------------------------------------------
// Render

void cTmRenderer::Render() {
    bool cancel = false;
    bool aborted = false;
    Render(&cancel, &aborted);
}

void cTmRenderer::Render(bool* pCancel, bool* pAborted) {
    if (!fInput) TM_THROW_NEW(cInvalidOperationException, "Input image is not set.");
    if (!fOutput) TM_THROW_NEW(cInvalidOperationException, "Output image is not set.");
    if (fInput->fWidth != fOutput->fWidth)
        TM_THROW_NEW(cInvalidOperationException,
                     "The input and output images do not have the same width.");
    if (fInput->fHeight != fOutput->fHeight)
        TM_THROW_NEW(cInvalidOperationException,
                     "The input and output images do not have the same height.");
    if (fPreparationPending) {
        PrepareForRendering(pCancel, pAborted);
        if (*pAborted) return;
        fPreparationPending = false;
    }
    if (fPhase1Pending) {
        ToneMappingPhase1(pCancel, pAborted);
        if (*pAborted) return;
        fPhase1Pending = false;
    }
    if (fPhase2Pending) {
        ToneMappingPhase2(pCancel, pAborted);
        if (*pAborted) return;
        fPhase2Pending = false;
    }
    if (fFinalPending) {
        FinalRendering(pCancel, pAborted);
        if (*pAborted) return;
        fFinalPending = false;
    }
}

// ---------------------------------------------------------------------------------------------
// Preparation: YHMV and the log10 luminance

void cTmRenderer::PrepareForRendering(bool* pCancel, bool* pAborted) {
    if (*pCancel) {
        *pAborted = true;
        return;
    }
    ReleaseImages();
    const int width = fInput->fWidth;
    const int height = fInput->fHeight;
    try {
        fYHMVImage = new cBitmapU16T(width, height, kYHMVPlanes);
        fLogLum = AllocPlane(width, height);
        fDetail = AllocPlane(width, height);
        fBase = AllocPlane(width, height);
    } catch (...) {
        ReleaseImages();
        throw;
    }
    fYHMV->XYZToYHMV(pCancel, pAborted, fInput, fYHMVImage);
    if (*pCancel) {
        *pAborted = true;
        return;
    }

    const auto* base = reinterpret_cast<const std::uint8_t*>(fInput->GetImageData());
    const std::size_t stride = std::size_t(fInput->fStride);
    // Extremes a row, combined afterwards: the same minimum and maximum for any split.
    std::vector<sExtremes> rowExtremes(static_cast<std::size_t>(height));
    RunRowBands(height, width, [&](int pFirst, int pCount) {
        for (int y = pFirst; y < pFirst + pCount; ++y) {
            const float* src = reinterpret_cast<const float*>(base + std::size_t(y) * stride);
            float* out = fLogLum + std::size_t(y) * std::size_t(width);
            sExtremes e;
            for (int x = 0; x < width; ++x) {
                float v = src[3 * x + 1];
                if (!(v >= kLumFloor)) v = kLumFloor;  // NaN too
                if (v > FLT_MAX) v = FLT_MAX;
                if (!(v >= e.fMin)) e.fMin = v;
                if (v > e.fMax) e.fMax = v;
                out[x] = float(std::log10(double(v)));
            }
            rowExtremes[std::size_t(y)] = e;
        }
    });
    fLumMin = 1e30f;
    fLumMax = -1e30f;
    for (const sExtremes& e : rowExtremes) {
        if (!(e.fMin >= fLumMin)) fLumMin = e.fMin;
        if (e.fMax > fLumMax) fLumMax = e.fMax;
    }
    fLogLumMax = float(std::log10(double(fLumMax)));
    fLogLumMin = float(std::log10(double(fLumMin)));
}

// ---------------------------------------------------------------------------------------------
// Phase 1: base and detail layers

void cTmRenderer::ToneMappingPhase1(bool* pCancel, bool* pAborted) {
    const int width = fInput->fWidth;
    const int height = fInput->fHeight;
    float spatial = SpatialSigma(fP.pBaseScale, width, height);
    float range = RangeSigma(fP.pRangeScale);
    // Bound the grids: both together at most the log-luminance plane plus 32 MiB; a request
    // beyond that (sigmas far below the sliders' reach) is widened until it fits.
    // The grid's value cells start at a multiple of the range sigma at or below the darkest
    // pixel, not at the darkest pixel itself: cells then fall on the same luminances whatever
    // the image's extremes, so a preview (whose reduction lifts the darkest pixels) and the
    // full-size picture, or two crops of one scene, get the same base layer. Anchored on the
    // minimum, half a cell of phase moved a room's rendering by 5 levels.
    auto gridMinimum = [&](float sigma) {
        return float(std::floor(double(fLogLumMin) / double(sigma)) * double(sigma));
    };
    const double budget = double(width) * double(height) * 4.0 + kGridSlackBytes;
    for (int i = 0; i < 200; ++i) {
        const double nX = std::floor(double(width - 1) / spatial + 0.5) + 7.0;
        const double nY = std::floor(double(height - 1) / spatial + 0.5) + 7.0;
        const double nR = std::floor(double(fLogLumMax - gridMinimum(range)) / range + 0.5) + 7.0;
        if (nX * nY * nR * 16.0 <= budget) break;
        spatial *= 1.25f;
        range *= 1.25f;
    }
    float postBlur = fP.pPostBlur * 0.01f;
    if (!(postBlur >= 0.0f) || postBlur > 1e6f) postBlur = 0.0f;
    cBilateral::Filter_Fast(pCancel, pAborted, fLogLum, fBase, width, height, spatial, range,
                            gridMinimum(range), fLogLumMax, postBlur, fP.pWrapAround);
    if (*pAborted) return;

    fBaseMax = fDetailMax = -1e30f;
    fBaseMin = fDetailMin = 1e30f;
    fBaseMean = fDetailMean = 0.0;
    if (height > 0 && *pCancel) {
        *pAborted = true;
        return;
    }
    struct sRow {
        sExtremes b, d;
    };
    std::vector<sRow> rows(static_cast<std::size_t>(height));
    RunRowBands(height, width, [&](int pFirst, int pCount) {
        for (int y = pFirst; y < pFirst + pCount; ++y) {
            const std::size_t at = std::size_t(y) * std::size_t(width);
            sRow r;
            for (int x = 0; x < width; ++x) {
                const float b = fBase[at + x];
                const float d = fLogLum[at + x] - b;
                fDetail[at + x] = d;
                if (b > r.b.fMax) r.b.fMax = b;
                if (!(b >= r.b.fMin)) r.b.fMin = b;
                if (d > r.d.fMax) r.d.fMax = d;
                if (!(d >= r.d.fMin)) r.d.fMin = d;
            }
            rows[std::size_t(y)] = r;
        }
    });
    for (const sRow& r : rows) {
        if (r.b.fMax > fBaseMax) fBaseMax = r.b.fMax;
        if (!(r.b.fMin >= fBaseMin)) fBaseMin = r.b.fMin;
        if (r.d.fMax > fDetailMax) fDetailMax = r.d.fMax;
        if (!(r.d.fMin >= fDetailMin)) fDetailMin = r.d.fMin;
    }
    // The two sums stay serial, in raster order: their rounding depends on the order and the
    // base mean feeds phase 2's tables.
    double baseSum = 0.0, detailSum = 0.0;
    const std::size_t n = std::size_t(width) * std::size_t(height);
    for (std::size_t i = 0; i < n; ++i) {
        baseSum += double(fBase[i]);
        detailSum += std::fabs(double(fDetail[i]));
    }
    fBaseMean = baseSum / (double(width) * double(height));
    fDetailMean = detailSum / (double(width) * double(height));
    if (fDiagnostics)
        std::fprintf(stderr,
                     "ToneMappingPhase1 %d x %d  - min/ave/max  Detail: %1.2f  %1.2f  %1.2f  -  "
                     "Base: %1.2f  %1.2f  %1.2f (vs orig: %1.2f) ->  DR: %1.2f (orig: %1.2f)\n",
                     width, height, fDetailMin, fDetailMean, fDetailMax, fBaseMin, fBaseMean,
                     fBaseMax, fLogLumMax, fBaseMax - fBaseMin, fLogLumMax - fLogLumMin);
}

// ---------------------------------------------------------------------------------------------
// Phase 2: tables, tone-mapped luminance, black and white points

/// What the steps of phase 2 hand on: the global exponent, the tables' largest entries and
/// the tone-mapped luminance's range.
struct cTmRenderer::sPhase2 {
    float fExponent = 0;  ///< g in single precision
    double fG = 0;        ///< g
    float fBaseOutMax = 0, fDetailOutMax = 0;
    float fMin = 0, fMax = 0;  ///< of the tone-mapped luminance
};

void cTmRenderer::ToneMappingPhase2(bool* pCancel, bool* pAborted) {
    fPointsSetByPhase2 = false;
    sPhase2 s;
    s.fExponent = GlobalExponent(fP.pGlobalContrast);
    s.fG = double(s.fExponent);
    BuildToneTables(s);
    if (*pCancel) {
        *pAborted = true;
        return;
    }
    if (FlatScene(fBaseMax - fBaseMin, fDetailMax - fDetailMin))
        return;  // flat: linear, points 0 and 1
    SetExposureScale(s);
    ToneMapLuminance(s, pCancel);
    if (*pCancel) {
        *pAborted = true;
        return;
    }
    if (fDiagnostics)
        std::fprintf(stderr,
                     "GlobalContrast Log10: %1.2f -> GlobalOutMax: %1.2f (vs orig: %1.2f  "
                     "exposure: %1.2f)  - DetailOutMax:  %1.2f (vs DetailAverage: %1.2f)\n",
                     s.fG, s.fBaseOutMax, fLumMax, 1.0 / fExposureScale, s.fDetailOutMax,
                     std::pow(10.0, fDetailMean));
    if (fP.pRequestType == 1 && fP.pWhite > 0.0f) {
        fBlackPoint = fP.pBlack;
        fWhitePoint = fP.pWhite;
        fPointsSetByPhase2 = true;
        if (fDiagnostics)
            std::fprintf(stderr,
                         "requestType 1 - using  Black: %1.2f   White: %1.2f ->  Scaling:  %1.2f\n",
                         fBlackPoint, fWhitePoint, 1.0 / (fWhitePoint - fBlackPoint));
        return;
    }
    MeasurePoints(s);
}

// The base and detail tables: 10^(x k) over each range, with the local adaptation of the
// detail boost (k from the value's ratio to the mean); their largest entries go to s.
void cTmRenderer::BuildToneTables(sPhase2& s) {
    const double g = s.fG;
    const bool boost = fP.pDetailBoost > 0.0f;
    // A base mean of exactly 0 (or not finite) would make every ratio infinite and flatten
    // the whole base: no local adaptation then. Likewise for the detail at a mean of 0.
    const bool baseAdapt = boost && fBaseMean != 0.0 && std::isfinite(fBaseMean);
    const bool detailAdapt = boost && fDetailMean != 0.0 && std::isfinite(fDetailMean);
    const double basePower = -(0.05 * double(fP.pDetailBoost) + 0.05);
    const double detailPower = -0.02 * double(fP.pDetailBoost) - 0.01;
    const float baseRange = fBaseMax - fBaseMin;
    const float detailRange = fDetailMax - fDetailMin;
    std::vector<float> tableMax(std::size_t(kTableSize / 256) * 2, 0.0f);
    RunRowBands(kTableSize / 256, 256 * 64, [&](int pFirst, int pCount) {
        for (int row = pFirst; row < pFirst + pCount; ++row) {
            float bMax = 0.0f, dMax = 0.0f;
            for (int i = row * 256; i < row * 256 + 256; ++i) {
                const float t = float(double(i) * (1.0 / 65535.0));
                const float xb = fBaseMin + baseRange * t;
                double k = g;
                if (baseAdapt) {
                    const double r = std::fabs(double(xb) / fBaseMean);
                    if (r > 0.0) k = g * std::pow(r, basePower);
                }
                const float eb = TableEntry(double(xb) * k);
                fBaseTable[std::size_t(i)] = eb;
                if (eb > bMax) bMax = eb;
                const float xd = fDetailMin + detailRange * t;
                double kd = 1.0;
                if (detailAdapt) {
                    const double r = std::fabs(double(xd) / fDetailMean);
                    if (r > 0.0) kd = std::pow(r, detailPower);
                }
                const float ed = TableEntry(double(xd) * kd);
                fDetailTable[std::size_t(i)] = ed;
                if (ed > dMax) dMax = ed;
            }
            tableMax[std::size_t(row) * 2] = bMax;
            tableMax[std::size_t(row) * 2 + 1] = dMax;
        }
    });
    float baseOutMax = 0.0f, detailOutMax = 0.0f;
    for (std::size_t r = 0; r < tableMax.size(); r += 2) {
        baseOutMax = std::max(baseOutMax, tableMax[r]);
        detailOutMax = std::max(detailOutMax, tableMax[r + 1]);
    }
    s.fBaseOutMax = baseOutMax;
    s.fDetailOutMax = detailOutMax;
}

// Exposure scale.
void cTmRenderer::SetExposureScale(const sPhase2& s) {
    const float gf = s.fExponent;
    const double g = s.fG;
    const double K = 0.217637640824031;
    const float a = float(K / std::pow(K, g));
    const float b = float(1.0 / std::pow(double(fLumMax), g));
    const double gg = gf >= 1.0f ? 1.0 : g;
    const double q = gg < 0.5 ? 4.0 : 0.5;
    const float w = float(std::pow(std::cos(gg * M_PI - M_PI / 2.0), q));
    const float sc = float(double(b) * double(w) + double(a) * (1.0 - double(w)));
    const float m = std::clamp(float(2.0 * (1.0 - g)), 0.0f, 1.0f);
    fExposureScale = float(double(sc) * (1.0 - 0.21541590210324923 * double(m)));
}

// Tone-mapped luminance into the Y plane; the running minimum and maximum are updated
// independently. Rows left by a cancel count for neither.
void cTmRenderer::ToneMapLuminance(sPhase2& s, bool* pCancel) {
    const int width = fInput->fWidth;
    const int height = fInput->fHeight;
    const float baseRange = fBaseMax - fBaseMin;
    const float detailRange = fDetailMax - fDetailMin;
    const float baseOutMax = s.fBaseOutMax, detailOutMax = s.fDetailOutMax;
    std::vector<sExtremes> rowExtremes(static_cast<std::size_t>(height));
    std::vector<char> rowDone(static_cast<std::size_t>(height), 0);
    RunRowBands(height, width, [&](int pFirst, int pCount) {
        for (int y = pFirst; y < pFirst + pCount; ++y) {
            if (*pCancel) continue;
            std::uint16_t* row = fYHMVImage->GetScanline(y);
            const std::size_t at = std::size_t(y) * std::size_t(width);
            sExtremes e{baseOutMax * detailOutMax, 0.0f};
            for (int x = 0; x < width; ++x) {
                const int ib = TableIndex((fBase[at + x] - fBaseMin) * 65535.0f / baseRange);
                const int id = TableIndex((fDetail[at + x] - fDetailMin) * 65535.0f / detailRange);
                const float v = fBaseTable[std::size_t(ib)] * fDetailTable[std::size_t(id)];
                if (v > e.fMax) e.fMax = v;
                if (v < e.fMin) e.fMin = v;
                WriteY(row + std::size_t(x) * kYHMVPlanes, v);
            }
            rowExtremes[std::size_t(y)] = e;
            rowDone[std::size_t(y)] = 1;
        }
    });
    float vMax = 0.0f, vMin = baseOutMax * detailOutMax;
    for (int y = 0; y < height; ++y) {
        if (!rowDone[std::size_t(y)]) continue;
        vMax = std::max(vMax, rowExtremes[std::size_t(y)].fMax);
        vMin = std::min(vMin, rowExtremes[std::size_t(y)].fMin);
    }
    s.fMin = vMin;
    s.fMax = vMax;
}

// The black and white points from the clip shares of a histogram of the tone-mapped
// luminance, the black point then held by the shadow floor. Without memory for the histogram
// the points stay as they were.
void cTmRenderer::MeasurePoints(const sPhase2& s) {
    const int width = fInput->fWidth;
    const int height = fInput->fHeight;
    const float vMin = s.fMin, vMax = s.fMax;
    // Histogram of v, a histogram a band summed in integers.
    const float u = vMax > vMin ? 65535.0f / (vMax - vMin) : 1.0f;
    std::vector<std::uint32_t> histogram;
    try {
        histogram.assign(std::size_t(kTableSize), 0);
    } catch (const std::bad_alloc&) {
        return;
    }
    {
        // Each band fills its own histogram, kept at its first row; sums are exact integers.
        std::vector<std::unique_ptr<std::vector<std::uint32_t>>> owned(
            static_cast<std::size_t>(height));
        RunRowBands(height, width, [&](int pFirst, int pCount) {
            auto h = std::make_unique<std::vector<std::uint32_t>>(std::size_t(kTableSize), 0u);
            for (int y = pFirst; y < pFirst + pCount; ++y) {
                const std::uint16_t* row = fYHMVImage->GetScanline(y);
                for (int x = 0; x < width; ++x) {
                    const float v = ReadY(row + std::size_t(x) * kYHMVPlanes);
                    ++(*h)[std::size_t(TableIndex((v - vMin) * u))];
                }
            }
            owned[std::size_t(pFirst)] = std::move(h);
        });
        for (auto& h : owned)
            if (h)
                for (int i = 0; i < kTableSize; ++i)
                    histogram[std::size_t(i)] += (*h)[std::size_t(i)];
    }
    const double total = double(width) * double(height);
    const float nb = float(double(fP.pBlackClip) * 0.01 * double(width) * double(height));
    int bi = 0;
    if (nb > 0.0f) {
        double count = 0.0;
        while (bi < 65535) {
            count += double(histogram[std::size_t(bi)]);
            ++bi;
            if (count >= double(nb)) break;
        }
    }
    fBlackPoint = float(bi) / u + vMin;
    const float nw = float(double(width) * (1.0 - double(fP.pWhiteClip) * 0.01) * double(height));
    double remaining = total;
    int wi = 65535;
    if (remaining > double(nw)) {
        for (int k = 65535; k >= 1; --k) {
            remaining -= double(histogram[std::size_t(k)]);
            if (!(remaining > double(nw)) || k == 1) {
                wi = k - 1;
                break;
            }
        }
    }
    fWhitePoint = float(wi) / u + vMin;
    fBlackPoint = ShadowFloorBlack(histogram.data(), u, vMin, vMax, fBlackPoint, fWhitePoint, s.fG);
    fRequestedBlack = fBlackPoint;
    fRequestedWhite = fWhitePoint;
    fPointsSetByPhase2 = true;
    if (fDiagnostics)
        std::fprintf(stderr,
                     "Tone Mapped Y Min/Max: [%1.2f  %1.2f] (vs orig [%1.2f  %1.2f]) ave: %1.2f  "
                     "-> scaling: %1.2f (vs exposure: %1.2f)\n",
                     vMin, vMax, fLumMin, fLumMax, 0.0, 1.0 / (vMax - vMin), fExposureScale);
}

// A scene without a base or detail range, or whose luminances lie within about 1 % of each
// other (a spread that the tables and points would only stretch into noise), renders linear
// without points. So that it shows the same mid grey whatever its absolute scale, the
// exposure puts its level at kFlatGrey. A single pixel, and an image without light, keep the
// plain exposure.
bool cTmRenderer::FlatScene(float pBaseRange, float pDetailRange) {
    const bool flat = double(fLogLumMax) - double(fLogLumMin) < kFlatLog10Spread;
    if (flat && fLumMax > kLumFloor && (fInput->fWidth > 1 || fInput->fHeight > 1)) {
        const double level = std::pow(10.0, 0.5 * (double(fLogLumMin) + double(fLogLumMax)));
        fExposureScale = float(kFlatGrey / level);
    }
    return flat || !(pBaseRange > 0.0f) || !(pDetailRange > 0.0f);
}

// ---------------------------------------------------------------------------------------------
// Final rendering

void cTmRenderer::PreprocessCurvesAndTransforms(cMatrix33& pMatrix, std::uint16_t*& pOutputTable,
                                                float*& pContrastTable, const float*& pHSTable,
                                                const float*& pHLTable,
                                                const std::uint16_t*& pHHTable, float& pExposure) {
    detail::PrepareOutputTransform(*fOutput, fProPhotoToPCS, pMatrix, fOutputTable.get(),
                                   fOutputTableValid);
    pOutputTable = fOutputTable.get();

    float t = float((100.0 + double(fP.pContrast)) * 0.005);
    if (fP.pContrastFollowsGlobal && fP.pGlobalContrast >= 0.0f) {
        t = float(double(t) + double(fP.pGlobalContrast) * 0.0035);
        if (t > 1.0f) t = 1.0f;
    }
    if (fDiagnostics)
        std::fprintf(stderr,
                     "PreprocessCurvesAndTransforms - Contrast global: %1.2f tm: %1.2f -> %1.2f  "
                     "(prev: %1.2f)\n",
                     fP.pGlobalContrast, fP.pContrast, t, fPreviousContrastKey);
    if (t != fPreviousContrastKey) {
        fContrastCurve->InterpolateControlPoints(t);
        fPreviousContrastKey = t;
        const std::uint16_t* curve16 = fContrastCurve->GetLUT16i();
        for (int i = 0; i < kTableSize; ++i)
            fContrastTable[std::size_t(i)] = float(double(curve16[i]) * (1.0 / 65535.0));
        ++fContrastTableBuilds;
    }
    pContrastTable = fContrastTable.get();
    pHSTable = fHS->GetLUT16f();
    pHLTable = fHL->GetLUT16f();
    pHHTable = fHH->GetLUT16i();
    pExposure = float(std::pow(2.0, double(fP.pExposure)) *
                      (fP.pAutoExposure ? double(fExposureScale) : 1.0));
}

void cTmRenderer::FinalRendering(bool* pCancel, bool* pAborted) {
    cMatrix33 matrix;
    std::uint16_t* outputTable = nullptr;
    float* contrastTable = nullptr;
    const float* hsTable = nullptr;
    const float* hlTable = nullptr;
    const std::uint16_t* hhTable = nullptr;
    float exposure = 1.0f;
    PreprocessCurvesAndTransforms(matrix, outputTable, contrastTable, hsTable, hlTable, hhTable,
                                  exposure);
    fYHMV->UpdateHMVToRGBLUT(hsTable, hhTable);
    if (*pCancel) {
        *pAborted = true;
        return;
    }
    const bool usePoints = fPointsSetByPhase2 && fWhitePoint > fBlackPoint;
    fYHMV->YHMVToRGB(fYHMVImage, fOutput, outputTable, exposure, fBlackPoint, fWhitePoint,
                     usePoints, matrix, contrastTable, hlTable);
}

}  // namespace TmEngine
