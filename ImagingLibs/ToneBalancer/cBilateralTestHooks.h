// Test hook of the bilateral filter: one box pass of FastGaussianBlur on its own.
#pragma once

namespace TmEngine::testhooks {

/// One box pass of FastGaussianBlur at pSigma along rows (pHorizontal) or columns, from
/// pInput into pOutput (distinct arrays of width x height floats).
void GaussianBoxPass(const float* pInput, float* pOutput, int pWidth, int pHeight, float pSigma,
                     bool pHorizontal);

}  // namespace TmEngine::testhooks
