// The small records the operator tests build over and over: a geometry (DimParams), a run
// (OptimParams) and a method's factory settings.
#pragma once

#include "imaging/core/operator_frame.h"
#include "imaging/core/settings.h"

namespace lvtest {

/// A w x h geometry of `spp` samples a pixel, rows without padding (the output rows `rowOut`
/// samples long when it is given), channels in input order unless `bgr` is set.
inline DimParams dims(int w, int h, int spp = 3, int bpsIn = 8, int bpsOut = 8, int rowOut = 0,
                      int bgr = 0) {
    return make_dim_params(w, h, spp, bpsIn, bpsOut, w * spp, rowOut ? rowOut : w * spp, bgr);
}

/// A run on `threads` threads, in memory, in run mode `runMode`.
inline OptimParams optim(int threads, int runMode = 0) {
    OptimParams o;
    init_optim_param(&o);
    o.nbProc = threads;
    o.runMode = runMode;
    return o;
}

/// The factory settings of a method.
inline MethodSettings method_defaults(int method) {
    MethodSettings s{};
    def_param(method, &s);
    return s;
}

/// The Details Enhancer's factory settings in smoothing mode `mode` (slot 16: 0 "Light",
/// 1 "Slider").
inline MethodSettings enhancer_settings(float mode) {
    MethodSettings s = method_defaults(kMethodDetailsEnhancer);
    s[16] = mode;
    return s;
}

}  // namespace lvtest
