// The colour equaliser: adjusts a finished 8- or 16-bit bitmap by hue. The hue-shift curve HH
// moves hues, HS scales saturation and HL lightness, each as a function of the pixel's own
// hue. The pixels go through hue, minimum and maximum of linear ProPhoto RGB (HMV, the YHMV
// colour space without luminance) and back through the output space's matrix and transfer
// table, built as the Tone Balancer renderer builds them.
//
// Two passes, each with a pending flag: preparation (the input into HMV) and the final
// rendering (curves, hue table, HMV into the output); a change of curves runs the final pass
// alone. Misuse is reported by throwing a pointer to a new exception of the cException family,
// which the catcher deletes. Runs on the caller's thread.
#pragma once

#include <cstdint>
#include <memory>

#include "ImagingLibs/ToneBalancer/cBitmap.h"
#include "ImagingLibs/ToneBalancer/cHermiteSpline.h"
#include "ImagingLibs/ToneBalancer/cMatrix.h"
#include "ImagingLibs/ToneBalancer/cYHMVColorSpace.h"

namespace TmEngine {

class cColorEqRenderer {
  public:
    /// Builds the neutral curves and the YHMV colour space; always on the heap.
    cColorEqRenderer();
    virtual ~cColorEqRenderer();
    cColorEqRenderer(const cColorEqRenderer&) = delete;
    cColorEqRenderer& operator=(const cColorEqRenderer&) = delete;

    /// Borrows the bitmap; marks the output table invalid and both passes pending.
    void SetInput(cBitmapLDR* pInput);
    /// Borrows the bitmap; marks the output table invalid and the final rendering pending.
    void SetOutput(cBitmapLDR* pOutput);
    /// Replaces each hue curve that differs by a copy (final rendering pending).
    void SetHueCurves(const cHermiteSpline* pHHCurve, const cHermiteSpline* pHSCurve,
                      const cHermiteSpline* pHLCurve);
    void Render();
    /// Checks input and output, then runs the pending passes; a pass that sets *pAborted
    /// stays pending and Render returns.
    void Render(bool* pCancel, bool* pAborted);

    /// The input into HMV (clears no flag).
    void PrepareForRendering(bool* pCancel, bool* pAborted);
    /// Curves, hue table and HMV into the output (clears no flag: Render does).
    void FinalRendering(bool* pCancel, bool* pAborted);
    /// The output matrix, transfer table (rebuilt while invalid), HS and HL float tables and
    /// HH 16-bit table; the tables stay owned by the renderer and its curves.
    void PreprocessCurvesAndTransforms(cMatrix33& pMatrix, std::uint16_t*& pOutputTable,
                                       const float*& pHSTable, const float*& pHLTable,
                                       const std::uint16_t*& pHHTable);

    void AllRenderingNeeded();
    void FinalRenderingNeeded();
    void OutputColorSpaceChanged();

    bool IsPreparationPending() const { return fPreparationPending; }
    bool IsFinalPending() const { return fFinalPending; }

  private:
    cBitmapLDR* fInput = nullptr;
    cBitmapLDR* fOutput = nullptr;
    cYHMVColorSpace* fYHMV = nullptr;
    cBitmapU16T* fHMVImage = nullptr;
    cHermiteSpline* fHH = nullptr;
    cHermiteSpline* fHS = nullptr;
    cHermiteSpline* fHL = nullptr;
    std::unique_ptr<std::uint16_t[]> fOutputTable;
    bool fOutputTableValid = false;
    bool fPreparationPending = true;
    bool fFinalPending = true;
    cMatrix33 fProPhotoToPCS;
    cMatrix33 fProPhotoFromPCS;  // kept with its pair; the pixels never need it
};

}  // namespace TmEngine
