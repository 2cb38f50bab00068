// The Details Enhancer's reading of its settings: the smoothing mode, decided once here for
// the plan and every stage (a preset may hold any value in slot 16, and four different tests
// of it would run stage 1 in one form and stage 2 in the other), and the stage-1 parameters.
#include <cmath>

#include "imaging/tonemap/enhancer.h"
#include "imaging/tonemap/tonemap_internal.h"

using lv_tonemap_internal::setting;
using lv_tonemap_internal::setting_int;

bool enhancer_slider_mode(const float* settings) {
    return setting(settings, de_slot::kSmoothingMode) != 0.0f;
}

EnhancerParams enhancer_params(const float* settings) {
    EnhancerParams p;
    const float t = setting(settings, de_slot::kToneCompression);
    p.e = double(float((double(t) + 10.0) * 0.6 + 1.0)) * 0.01;
    const double d = setting(settings, de_slot::kDetailContrast);
    p.a = std::pow(2.0, d > 2.0 ? (d - 2.0) * 0.125 + 0.8 : d * 0.4) * 0.1;
    const double g = setting(settings, de_slot::kMicrosmoothing);
    p.noise = float(g <= 11.0 ? g * 0.06666666666666667 : (g - 11.0) * 0.1 + 0.7333);
    p.wrap = setting_int(settings, de_slot::kPano360) != 0;
    return p;
}
