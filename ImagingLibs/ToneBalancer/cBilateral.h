// The edge-preserving smoothing of the Tone Balancer's base layer: a fast bilateral filter on a
// coarse grid (two spatial axes and the value axis), with an optional horizontal wrap for
// 360-degree panoramas and an optional Gaussian post-blur; the box-filter Gaussian that serves
// as that blur; and the exact bilateral filter, for comparison.
//
// Images are width x height floats, rows one after another without gaps. Threads: every pass
// runs in bands under the caller's ThreadScope budget and gives the same bytes for any count.
#pragma once

namespace TmEngine {

class cBilateral {
  public:
    cBilateral() = delete;

    /// Bilateral filter of pInput into pOutput (distinct arrays) on a grid of cells
    /// pSpatialSigma pixels wide and pRangeSigma value units deep, blurred by three [1 2 1]
    /// passes along each axis and sliced back trilinearly; then FastGaussianBlur with sigma
    /// max(width, height) x pPostBlur / 3000 (0: none). With pWrap, each row's samples are
    /// extended around its ends by three spatial sigmas before splatting.
    /// Preconditions (asserted in debug builds): width and height at least 1, finite positive
    /// sigmas, pMin <= pMax, every input value within [pMin, pMax]; a value outside is held to
    /// the grid, never read or written outside it.
    /// When *pCancel is set on entry, sets *pAborted and leaves the output untouched (the only
    /// cancel check). Throws std::bad_alloc when the grids cannot be allocated.
    static void Filter_Fast(bool* pCancel, bool* pAborted, const float* pInput, float* pOutput,
                            int pWidth, int pHeight, float pSpatialSigma, float pRangeSigma,
                            float pMin, float pMax, float pPostBlur, bool pWrap);

    /// Approximate Gaussian blur of standard deviation pSigma pixels: three box passes along
    /// each axis (weight 1 up to distance d - 1 and a fraction at d), border weights
    /// normalised so that borders are not darkened. pInput and pOutput may be the same array.
    /// A sigma not above 0 copies. Throws std::bad_alloc for its work image.
    static void FastGaussianBlur(const float* pInput, float* pOutput, int pWidth, int pHeight,
                                 float pSigma);

    /// The exact bilateral filter: each output pixel is the mean of the window of
    /// (int)(4 x pSpatialSigma + 0.5) + 1 samples a side (clipped at the borders), weighted by
    /// exp(-d^2 / (2 sigma_s^2)) x exp(-dv^2 / (2 sigma_r^2)). Cost grows with the window:
    /// for small images (tests). The cancel flag as Filter_Fast; pMin and pMax are not used.
    static void Filter_Ref(bool* pCancel, bool* pAborted, const float* pInput, float* pOutput,
                           int pWidth, int pHeight, float pSpatialSigma, float pRangeSigma,
                           float pMin, float pMax);
};

}  // namespace TmEngine
