// The Tone Balancer renderer: a PCS float image (X, Y, Z) into an 8- or 16-bit B, G, R bitmap.
// Luminance and colour are separated (YHMV); the log10 luminance is split into a bilateral
// base and a detail layer, each compressed through its own 65536-entry table, and their
// product is the new luminance. Black and white points come from a clipped histogram or from
// the caller. The final pass applies the exposure or the points, the contrast curve, the hue
// curves, the colour matrix and the output space's transfer curve.
//
// Four passes (preparation, phase 1, phase 2, final rendering), each with a pending flag, so
// that only what a change concerns runs again. Misuse is reported by throwing a pointer to a
// new exception of the cException family, which the catcher deletes. Threads: every per-pixel
// pass runs in row bands under the caller's ThreadScope; the bytes never depend on the count.
#pragma once

#include <cstdint>
#include <memory>

#include "ImagingLibs/ToneBalancer/cBitmap.h"
#include "ImagingLibs/ToneBalancer/cHermiteSpline.h"
#include "ImagingLibs/ToneBalancer/cMatrix.h"
#include "ImagingLibs/ToneBalancer/cYHMVColorSpace.h"

namespace TmEngine {

/// The renderer's settings, as SetToneMappingParams takes them (for tests and the entry).
struct sTmParams {
    float pGlobalContrast = 0;
    float pDetailBoost = 0;
    bool pContrastFollowsGlobal = true;
    float pContrast = 0;
    bool pAutoExposure = true;
    float pExposure = 0;
    float pBaseScale = 100;
    float pRangeScale = 100;
    float pPostBlur = 100;
    bool pWrapAround = false;
    bool pExtraFlag1 = false;
    bool pExtraFlag2 = false;
    float pWhiteClip = 0;
    float pBlackClip = 0;
    int pRequestType = 0;
    float pBlack = 0;
    float pWhite = 0;
};

class cTmRenderer {
  public:
    /// Builds the curves and the YHMV colour space (about 1 MiB of tables); always on the heap.
    cTmRenderer();
    virtual ~cTmRenderer();
    cTmRenderer(const cTmRenderer&) = delete;
    cTmRenderer& operator=(const cTmRenderer&) = delete;

    /// Borrows the image; marks the output table invalid and every pass pending.
    void SetInput(cBitmapXYZ32* pInput);
    /// Borrows the bitmap; marks the output table invalid and the final rendering pending.
    void SetOutput(cBitmapLDR* pOutput);
    /// Stores the settings, resets the points in use to 0 and 1, marks every pass pending
    /// (request type 9: all but the final rendering).
    void SetToneMappingParams(float pGlobalContrast, float pDetailBoost,
                              bool pContrastFollowsGlobal, float pContrast, bool pAutoExposure,
                              float pExposure, float pBaseScale, float pRangeScale, float pPostBlur,
                              bool pWrapAround, bool pExtraFlag1, bool pExtraFlag2,
                              float pWhiteClip, float pBlackClip, int pRequestType, float pBlack,
                              float pWhite);
    void SetToneMappingParams(const sTmParams& p);
    /// Replaces each hue curve that differs by a copy (final rendering pending).
    void SetHueCurves(const cHermiteSpline* pHHCurve, const cHermiteSpline* pHSCurve,
                      const cHermiteSpline* pHLCurve);
    void Render();
    /// Runs the pending passes; a pass that sets *pAborted stays pending and Render returns.
    void Render(bool* pCancel, bool* pAborted);
    /// The requested points: after a complete phase 2, the points in use.
    void GetRequestedStats(float* pBlack, float* pWhite) const;

    void AllRenderingNeeded();
    void ToneMapPhase1Needed();
    void ToneMapPhase2Needed();
    void FinalRenderingNeeded();
    void OutputColorSpaceChanged();

    // Read-only views for tests and diagnostics.
    bool IsPreparationPending() const { return fPreparationPending; }
    bool IsPhase1Pending() const { return fPhase1Pending; }
    bool IsPhase2Pending() const { return fPhase2Pending; }
    bool IsFinalPending() const { return fFinalPending; }
    float GetContrastKey() const { return fPreviousContrastKey; }
    int GetContrastTableBuilds() const { return fContrastTableBuilds; }
    float GetExposureScale() const { return fExposureScale; }
    float GetBlackInUse() const { return fBlackPoint; }
    float GetWhiteInUse() const { return fWhitePoint; }
    double GetBaseMean() const { return fBaseMean; }
    /// Phase 2's g for a pGlobalContrast.
    static float GlobalExponent(float pGlobalContrast);
    /// Phase 1's sigmas for the settings and image size (before any widening for the grid).
    static float SpatialSigma(float pBaseScale, int pWidth, int pHeight);
    static float RangeSigma(float pRangeScale);
    /// The base table's first and last entry (phase 2), for tests.
    const float* GetBaseTable() const { return fBaseTable.get(); }
    const float* GetDetailTable() const { return fDetailTable.get(); }
    /// The tone-mapped luminance of pixel (x, y) after phase 2.
    float GetToneMappedY(int pX, int pY) const;

    /// Fills the tables of the final pass (the tables stay owned by the renderer and curves).
    void PreprocessCurvesAndTransforms(cMatrix33& pMatrix, std::uint16_t*& pOutputTable,
                                       float*& pContrastTable, const float*& pHSTable,
                                       const float*& pHLTable, const std::uint16_t*& pHHTable,
                                       float& pExposure);

  private:
    void PrepareForRendering(bool* pCancel, bool* pAborted);
    void ToneMappingPhase1(bool* pCancel, bool* pAborted);
    void ToneMappingPhase2(bool* pCancel, bool* pAborted);
    // Phase 2's steps, in order.
    struct sPhase2;
    void BuildToneTables(sPhase2& s);
    void SetExposureScale(const sPhase2& s);
    void ToneMapLuminance(sPhase2& s, bool* pCancel);
    void MeasurePoints(const sPhase2& s);
    void FinalRendering(bool* pCancel, bool* pAborted);
    void ReleaseImages();
    /// Phase 2's test for a scene without a range to map; a flat one gets its exposure.
    bool FlatScene(float pBaseRange, float pDetailRange);

    cBitmapXYZ32* fInput = nullptr;
    cBitmapLDR* fOutput = nullptr;
    cYHMVColorSpace* fYHMV = nullptr;
    cBitmapU16T* fYHMVImage = nullptr;
    float* fLogLum = nullptr;
    float* fBase = nullptr;
    float* fDetail = nullptr;
    cContrastCurve* fContrastCurve = nullptr;
    cHermiteSpline* fHH = nullptr;
    cHermiteSpline* fHS = nullptr;
    cHermiteSpline* fHL = nullptr;
    std::unique_ptr<std::uint16_t[]> fOutputTable;
    bool fOutputTableValid = false;
    std::unique_ptr<float[]> fContrastTable;
    float fExposureScale = 1;
    sTmParams fP;
    bool fPreparationPending = true;
    bool fPhase1Pending = true;
    bool fPhase2Pending = true;
    bool fFinalPending = true;
    float fPreviousContrastKey = -1000;
    int fContrastTableBuilds = 0;
    float fLumMin = 0, fLumMax = 0;
    float fLogLumMin = 0, fLogLumMax = 0;
    float fWhitePoint = 1, fBlackPoint = 0;
    float fRequestedWhite = 0, fRequestedBlack = 0;
    bool fPointsSetByPhase2 = false;
    float fBaseMax = 0, fBaseMin = 0, fDetailMax = 0, fDetailMin = 0;
    double fBaseMean = 0, fDetailMean = 0;
    std::unique_ptr<float[]> fBaseTable;
    std::unique_ptr<float[]> fDetailTable;
    cMatrix33 fProPhotoToPCS;
    cMatrix33 fProPhotoFromPCS;
    int fDiagnostics = 0;
};

}  // namespace TmEngine
