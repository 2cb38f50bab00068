// Reads the colour settings of a record: the method's global saturation (the
// Tone Balancer's scale is neutral at 5/3 and is moved to 0 here), brightness
// and colour temperature, and the three eight-colour lists. Records come from
// preset files and photos, so every value is made safe here for all users: a
// non-finite value counts as 0, the temperature and the lists are held to
// their control range of -10 to 10 (beyond it the temperature falls to 0 K and
// below, and a hue shift passes a whole sector).
#include <cmath>

#include "imaging/core/core.h"
#include "imaging/core/core_internal.h"

using lv_core_internal::finite_or_zero;

namespace {

float control_range(float v) {
    v = finite_or_zero(v);
    return v < -10 ? -10.0f : (v > 10 ? 10.0f : v);
}

}  // namespace

int get_color_param(int method, const MethodSettings* s, float* saturation, float* temperature,
                    float* brightness, int* saturationList, int* hueList, int* brightnessList) {
    lv_core_internal::ColorSlots slots;
    // Ids without a table of their own read the colour slots where the combining methods keep them.
    if (!lv_core_internal::color_slots(method, &slots))
        slots = {f2_slot::kSaturation, f2_slot::kBrightness, f2_slot::kTemperature};

    float sat = finite_or_zero((*s)[slots.saturation]);
    if (method == kMethodToneBalancer) sat = sat > 0 ? sat * 1.2f - 2 : sat * 0.8f - 2;
    *saturation = sat * 0.1f;
    *brightness = finite_or_zero((*s)[slots.brightness]);
    *temperature = control_range((*s)[slots.temperature]);

    for (int i = 0; i < kColorListLength; ++i) {
        const int saturation = common_slot::kSaturationColors + i;
        const int temperature = common_slot::kTemperatureColors + i;
        const int brightness = common_slot::kBrightnessColors + i;
        saturationList[i] = static_cast<int>(control_range((*s)[saturation]));
        hueList[i] = static_cast<int>(control_range((*s)[temperature]));
        brightnessList[i] = static_cast<int>(control_range((*s)[brightness]));
    }
    return 9;
}
