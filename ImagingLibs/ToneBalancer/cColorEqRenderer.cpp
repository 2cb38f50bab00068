// The colour equaliser's passes. The output transfer table and the hue-curve copies come from
// the renderer's own helpers, so both end their pixels through identical tables.
#include "ImagingLibs/ToneBalancer/cColorEqRenderer.h"

#include "ImagingLibs/ToneBalancer/cColorSpace.h"
#include "ImagingLibs/ToneBalancer/cException.h"
#include "ImagingLibs/ToneBalancer/cRenderer_internal.h"

namespace TmEngine {

namespace {

using detail::kTableSize;
// The number of 16-bit planes a pixel in the prepared image that PrepareForRendering allocates.
constexpr int kHMVPlanes = 5;

}  // namespace

cColorEqRenderer::cColorEqRenderer() {
    try {
        {
            // The ProPhoto space is made only to read its two PCS matrices. The inner scope
            // destroys it at once.
            cColorSpace_ProPhotoRGB proPhoto;
            fProPhotoFromPCS = proPhoto.GetFromPCSTransform();
            fProPhotoToPCS = proPhoto.GetToPCSTransform();
        }
        // The table starts zeroed and fOutputTableValid starts false, so PrepareOutputTransform
        // builds it before its first use.
        fOutputTable.reset(new std::uint16_t[kTableSize]());
        fYHMV = new cYHMVColorSpace();
        fHH = CreateNeutralHueCurve();
        fHS = CreateNeutralHueCurve();
        fHL = CreateNeutralHueCurve();
    } catch (...) {
        delete fYHMV;
        delete fHH;
        delete fHS;
        delete fHL;
        throw;
    }
}

cColorEqRenderer::~cColorEqRenderer() {
    delete fYHMV;
    delete fHMVImage;
    delete fHH;
    delete fHS;
    delete fHL;
}

// A new input makes the prepared image stale, so both passes become pending and the output table
// is rebuilt.
void cColorEqRenderer::SetInput(cBitmapLDR* pInput) {
    if (!pInput) TM_THROW_NEW(cArgumentNullException, "Argument pInput is null.");
    fInput = pInput;
    fOutputTableValid = false;
    AllRenderingNeeded();
}

// Only the final pass reads the output, so the prepared image is kept.
void cColorEqRenderer::SetOutput(cBitmapLDR* pOutput) {
    if (!pOutput) TM_THROW_NEW(cArgumentNullException, "Argument pOutput is null.");
    fOutput = pOutput;
    fOutputTableValid = false;
    FinalRenderingNeeded();
}

void cColorEqRenderer::SetHueCurves(const cHermiteSpline* pHHCurve, const cHermiteSpline* pHSCurve,
                                    const cHermiteSpline* pHLCurve) {
    // All three curves are checked before any is replaced, so one null argument leaves every curve
    // as it was.
    if (!pHHCurve) TM_THROW_NEW(cArgumentNullException, "Argument pHHCurve is null.");
    if (!pHSCurve) TM_THROW_NEW(cArgumentNullException, "Argument pHSCurve is null.");
    if (!pHLCurve) TM_THROW_NEW(cArgumentNullException, "Argument pHLCurve is null.");
    if (detail::ReplaceCurve(fHH, pHHCurve)) FinalRenderingNeeded();
    if (detail::ReplaceCurve(fHS, pHSCurve)) FinalRenderingNeeded();
    if (detail::ReplaceCurve(fHL, pHLCurve)) FinalRenderingNeeded();
}

void cColorEqRenderer::AllRenderingNeeded() {
    fPreparationPending = fFinalPending = true;
}
void cColorEqRenderer::FinalRenderingNeeded() {
    fFinalPending = true;
}
// The transfer table depends on the output's colour space, so it is marked for rebuilding along
// with the final pass.
void cColorEqRenderer::OutputColorSpaceChanged() {
    fOutputTableValid = false;
    fFinalPending = true;
}

// Uses local flags that are never set, so both pending passes run to completion.
void cColorEqRenderer::Render() {
    bool cancel = false;
    bool aborted = false;
    Render(&cancel, &aborted);
}

void cColorEqRenderer::Render(bool* pCancel, bool* pAborted) {
    if (!fInput) TM_THROW_NEW(cInvalidOperationException, "Input image is not set.");
    if (!fOutput) TM_THROW_NEW(cInvalidOperationException, "Output image is not set.");
    // Sizes are checked before either pass, so a mismatch changes no flag and no image.
    if (fInput->fWidth != fOutput->fWidth)
        TM_THROW_NEW(cInvalidOperationException,
                     "The input and output images do not have the same width.");
    if (fInput->fHeight != fOutput->fHeight)
        TM_THROW_NEW(cInvalidOperationException,
                     "The input and output images do not have the same height.");
    if (fPreparationPending) {
        PrepareForRendering(pCancel, pAborted);
        if (*pAborted) return;
        // A flag is cleared only after its pass completes. An aborted pass stays pending and
        // reruns on the next Render.
        fPreparationPending = false;
    }
    if (fFinalPending) {
        FinalRendering(pCancel, pAborted);
        if (*pAborted) return;
        fFinalPending = false;
    }
}

void cColorEqRenderer::PrepareForRendering(bool* pCancel, bool* pAborted) {
    if (*pCancel) {
        *pAborted = true;
        return;
    }
    // The old image is deleted and the pointer nulled before allocating. If the new cBitmapU16T
    // throws, no dangling pointer remains, and FinalRendering refuses to run without an image.
    delete fHMVImage;
    fHMVImage = nullptr;
    fHMVImage = new cBitmapU16T(fInput->fWidth, fInput->fHeight, kHMVPlanes);
    fYHMV->RGBToHMV(pCancel, pAborted, fInput, fHMVImage);
    // A cancel seen after the conversion also counts as an abort, so the pass stays pending even
    // though RGBToHMV returned.
    if (*pCancel) *pAborted = true;
}

void cColorEqRenderer::PreprocessCurvesAndTransforms(cMatrix33& pMatrix,
                                                     std::uint16_t*& pOutputTable,
                                                     const float*& pHSTable, const float*& pHLTable,
                                                     const std::uint16_t*& pHHTable) {
    // Fills pMatrix and rebuilds fOutputTable only while fOutputTableValid is false. The flag is
    // passed by reference, so it can be set once the table is built.
    detail::PrepareOutputTransform(*fOutput, fProPhotoToPCS, pMatrix, fOutputTable.get(),
                                   fOutputTableValid);
    pOutputTable = fOutputTable.get();
    pHSTable = fHS->GetLUT16f();
    pHLTable = fHL->GetLUT16f();
    pHHTable = fHH->GetLUT16i();
}

void cColorEqRenderer::FinalRendering(bool* pCancel, bool* pAborted) {
    // Called directly (not through Render's checks) it must still never write past the
    // output: there must be a prepared image of the output's size.
    if (!fHMVImage || !fOutput)
        TM_THROW_NEW(cInvalidOperationException, "The input image is not prepared.");
    if (fHMVImage->fWidth != fOutput->fWidth)
        TM_THROW_NEW(cInvalidOperationException,
                     "The input and output images do not have the same width.");
    if (fHMVImage->fHeight != fOutput->fHeight)
        TM_THROW_NEW(cInvalidOperationException,
                     "The input and output images do not have the same height.");
    cMatrix33 matrix;
    std::uint16_t* outputTable = nullptr;
    const float* hsTable = nullptr;
    const float* hlTable = nullptr;
    const std::uint16_t* hhTable = nullptr;
    PreprocessCurvesAndTransforms(matrix, outputTable, hsTable, hlTable, hhTable);
    // The hue table is updated from the current HS and HH tables before the cancel check, so a
    // cancelled pass still leaves it current.
    fYHMV->UpdateHMVToRGBLUT(hsTable, hhTable);
    if (*pCancel) {
        *pAborted = true;
        return;
    }
    // HL is applied during the conversion itself, through hlTable, together with the output matrix
    // and transfer table.
    fYHMV->HMVToRGB(fHMVImage, fOutput, outputTable, matrix, hlTable);
}

}  // namespace TmEngine
