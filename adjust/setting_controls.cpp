// The control tables of the step-2 window. Slider spans lie inside the ranges the settings
// tables give each slot (where the operator's formulas hold): one-decimal settings span -10 to
// 10, the strengths and the two 0..100 effects 0 to 100, and the fusion methods' sharpness
// 0 to 10. Sliders run over scaled integers, so one decimal needs ten steps a unit.
#include "adjust/setting_controls.h"

#include <algorithm>
#include <cmath>

#include <QLocale>

#include "imaging/core/core.h"
#include "platform/bundle.h"

namespace adjust {

namespace {

using enum SettingControlKind;
using enum SettingTextFormat;

// Rows of the Details Enhancer, returned in this order rather than by slot. Saturation here is a
// whole-unit slider over -10..10, while the checkbox and level-button rows have no text field, no
// format and an empty span.
constexpr SettingControlRow kRows1[] = {
    {1, 0, kSlider, "sldEnhancerLuminosity", "txtEnhancerLuminosity", "Tone Compression",
     "Luminosity", kOneDecimal, -10, 10},
    {1, 1, kSlider, "sldEnhancerStrength", "txtEnhancerStrength", "Strength", "Strength", kInteger,
     0, 100},
    {1, 2, kSlider, "sldEnhancerSaturation", "txtEnhancerSaturation", "Saturation", "Saturation",
     kInteger, -10, 10},
    {1, 6, kSlider, "sldEnhancerMC", "txtEnhancerMC", "Microcontrast", "Microcontrast", kOneDecimal,
     -10, 10},
    {1, 8, kSlider, "sldEnhancerBrightness", "txtEnhancerBrightness", "Brightness", "Brightness",
     kOneDecimal, -10, 10},
    {1, 16, kCheckBox, "chkSmoothingLightMode", nullptr, nullptr, "LightingEffectsMode", kNone, 0,
     0},
    {1, 5, kLevelButtons, "btnSmoothingH", nullptr, nullptr, nullptr, kNone, 0, 0},
    {1, 17, kSlider, "sldEnhancerSmoothing", "txtEnhancerSmoothing", "Lighting", "LightingSlider",
     kOneDecimal, -10, 10},
};
// Tone Compressor rows: every control is a one-decimal slider over -10..10, so each slider runs
// from -100 to 100.
constexpr SettingControlRow kRows2[] = {
    {2, 0, kSlider, "sldCompressorBrightness", "txtCompressorBrightness", "Brightness",
     "Brightness2", kOneDecimal, -10, 10},
    {2, 1, kSlider, "sldCompressorCompression", "txtCompressorCompression", "Compression",
     "Compression", kOneDecimal, -10, 10},
    {2, 2, kSlider, "sldCompressorContrast", "txtCompressorContrast", "Contrast", "Contrast",
     kOneDecimal, -10, 10},
    {2, 12, kSlider, "sldCompressorTemperature", "txtCompressorTemperature", "Color Temperature",
     "ColorTemperature", kOneDecimal, -10, 10},
    {2, 13, kSlider, "sldCompressorSaturation", "txtCompressorSaturation", "Saturation",
     "Saturation", kOneDecimal, -10, 10},
};
// Contrast Optimizer rows: the strength and the lighting effect are whole-unit sliders over
// 0..100, and the other three are one-decimal.
constexpr SettingControlRow kRows3[] = {
    {3, 0, kSlider, "sldTM3Param0", "txtTM3Param0", "Strength", "Strength3", kInteger, 0, 100},
    {3, 1, kSlider, "sldTM3Param1", "txtTM3Param1", "Tone Compression", "ToneCompression",
     kOneDecimal, -10, 10},
    {3, 2, kSlider, "sldTM3Param2", "txtTM3Param2", "Lighting Effect", "LightingEffect", kInteger,
     0, 100},
    {3, 8, kSlider, "sldTM3Gamma", "txtTM3Gamma", "Brightness", "Brightness", kOneDecimal, -10, 10},
    {3, 13, kSlider, "sldTM3Saturation", "txtTM3Saturation", "Saturation", "Saturation",
     kOneDecimal, -10, 10},
};
// Tone Balancer rows; the key "Brightness Boost" is kept with its space, as written.
constexpr SettingControlRow kRows4[] = {
    {4, 0, kSlider, "sldTM4Param0", "txtTM4Param0", "Strength", "Strength4", kInteger, 0, 100},
    {4, 1, kSlider, "sldTM4Param1", "txtTM4Param1", "Lighting", "Lighting", kOneDecimal, -10, 10},
    {4, 2, kSlider, "sldTM4Param2", "txtTM4Param2", "Brightness Boost", "Brightness Boost",
     kInteger, 0, 100},
    {4, 8, kSlider, "sldTM4Brightness", "txtTM4Brightness", "Brightness", "Brightness", kOneDecimal,
     -10, 10},
    {4, 13, kSlider, "sldTM4Saturation", "txtTM4Saturation", "Saturation", "Saturation",
     kOneDecimal, -10, 10},
};
// Fusion/Natural rows: sharpness alone starts at 0, and it shares its key with the local contrast
// of the Fusion/Interior table.
constexpr SettingControlRow kRows10[] = {
    {10, 0, kSlider, "sldAdjustAccentuation", "txtAdjustAccentuation", "Accentuation",
     "AdjustAccentuation", kOneDecimal, -10, 10},
    {10, 1, kSlider, "sldAdjustBlending", "txtAdjustBlending", "Exposure Balance",
     "ExposureBalance", kOneDecimal, -10, 10},
    {10, 3, kSlider, "sldAdjustSaturation", "txtAdjustSaturation", "Saturation", "Saturation",
     kOneDecimal, -10, 10},
    {10, 6, kSlider, "sldAdjustMidtone", "txtAdjustMidtone", "Brightness", "Brightness",
     kOneDecimal, -10, 10},
    {10, 8, kSlider, "sldAdjustSharpness", "txtAdjustSharpness", "Sharpness", "FusionLocalContrast",
     kOneDecimal, 0, 10},
};
// Fusion/Interior rows, which start at slot 1: slot 0 of this method has no control.
constexpr SettingControlRow kRows15[] = {
    {15, 1, kSlider, "sldRealisticHL", "txtRealisticHL", "Highlights", "RealisticHL", kOneDecimal,
     -10, 10},
    {15, 2, kSlider, "sldRealisticSH", "txtRealisticSH", "Shadows", "RealisticSH", kOneDecimal, -10,
     10},
    {15, 3, kSlider, "sldRealisticSaturation", "txtRealisticSaturation", "Saturation", "Saturation",
     kOneDecimal, -10, 10},
    {15, 6, kSlider, "sldRealisticMidtones", "txtRealisticMidtones", "Brightness", "Brightness",
     kOneDecimal, -10, 10},
    {15, 8, kSlider, "sldRealisticSharpness", "txtRealisticSharpness", "Local Contrast",
     "FusionLocalContrast", kOneDecimal, 0, 10},
};

}  // namespace

// Any method without a table, or an unknown one, gives an empty span, so callers build no controls
// for it.
std::span<const SettingControlRow> setting_control_rows(int method) {
    switch (method) {
        case kMethodDetailsEnhancer:
            return kRows1;
        case kMethodToneCompressor:
            return kRows2;
        case kMethodContrastOptimizer:
            return kRows3;
        case kMethodToneBalancer:
            return kRows4;
        case kMethodFusionNatural:
            return kRows10;
        case kMethodFusionInterior:
            return kRows15;
        default:
            return {};
    }
}

// A linear scan of the method's rows, returning the first row whose slot matches. It returns null
// both for an unknown method and for a slot without a control.
const SettingControlRow* find_setting_control(int method, int slot) {
    for (const SettingControlRow& row : setting_control_rows(method))
        if (row.slot == slot) return &row;
    return nullptr;
}

// A slot outside the record gives 0 without reading the defaults. Otherwise the method's defaults
// are built afresh on each call and the one slot is read from them.
float setting_default_value(int method, int slot) {
    if (slot < 0 || slot >= kMethodSettingsSlots) return 0.0f;
    MethodSettings defaults{};
    def_param(method, &defaults);
    return defaults[slot];
}

// Slider positions are the value times this scale, so a one-decimal span of -10..10 becomes
// positions -100..100.
int slider_scale(SettingTextFormat format) {
    return format == kOneDecimal ? 10 : 1;
}

// A NaN or infinite stored value shows the method's default on a slider and 0 on a checkbox or
// level buttons.
float shown_value_for(const SettingControlRow& row, float value) {
    if (std::isfinite(value)) return value;
    return row.kind == kSlider ? setting_default_value(row.method, row.slot) : 0.0f;
}

int slider_position_for(const SettingControlRow& row, float value) {
    // A stored value beyond the span (a preset made for another range) puts the slider at its
    // end; the record keeps the value. The span is at most a few hundred steps: the product
    // stays far inside int.
    const float shown = std::clamp(shown_value_for(row, value), row.sliderMin, row.sliderMax);
    // Worked example: 12 on a -10..10 one-decimal slider clamps to 10 and gives position 100,
    // while -0.26 gives -2.6, which lround takes to -3.
    return static_cast<int>(std::lround(shown * slider_scale(row.format)));
}

// A NaN or infinite value gives an empty text, not a number.
QString format_setting_value(float value, SettingTextFormat format) {
    if (!std::isfinite(value)) return QString();
    const int decimals = format == kOneDecimal ? 1 : 0;
    // A value that rounds to zero is written as the zero format, without a sign.
    const double rounded = std::round(double(value) * (decimals ? 10 : 1)) / (decimals ? 10 : 1);
    // For example, -0.04 in one-decimal format rounds to -0.0, which compares equal to 0.0, so "0"
    // is shown rather than "-0.0".
    if (rounded == 0.0) return QStringLiteral("0");
    // The user's locale sets the decimal separator, so the same value can read 2.5 or 2,5.
    return QLocale().toString(rounded, 'f', decimals);
}

// Details Enhancer is the fallback, so any method not matched below, unknown codes included, is
// named Details Enhancer.
QString step2_method_name(int method) {
    const char* name = "Details Enhancer";
    switch (method) {
        case kMethodToneCompressor:
            name = "Tone Compressor";
            break;
        case kMethodContrastOptimizer:
            name = "Contrast Optimizer";
            break;
        case kMethodToneBalancer:
            name = "Tone Balancer";
            break;
        case kMethodFusionNatural:
            name = "Fusion/Natural";
            break;
        case kMethodFusionInterior:
            name = "Fusion/Interior";
            break;
        default:
            break;
    }
    // The English name serves as the key for the translation lookup.
    return platform::localizedString(QString::fromLatin1(name));
}

}  // namespace adjust
