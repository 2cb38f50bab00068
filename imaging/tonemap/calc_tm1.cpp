// Stage 1 of the Details Enhancer: the multi-level form in the "Slider" smoothing mode, the
// first form in "Light". The mode is read by the one helper that the plan and stage 2 use, so
// a preset value other than 0 and 1 cannot run the stages in different forms.
#include "imaging/tonemap/enhancer.h"

int calc_tm1(int kind, float* settings, int levels, LogLumStats* stats, const float* table,
             const float* curve, DimParams dim, OptimParams optim, ProgressCallback callback,
             uint8_t* source, float* work) {
    if (enhancer_slider_mode(settings))
        return calc_tm1new(kind, settings, levels, stats, table, curve, dim, optim, callback,
                           source, work);
    return calc_tm1old(kind, settings, stats, table, curve, callback, dim, optim, source, work);
}
