// The settings record: the slot tables of every method, and the method names,
// factory defaults and small queries the tone mappers, fusion and the adjustment
// window ask of a record, all read from those tables. Each method owns slots 0 to
// 18; slot 12, the three eight-colour lists (21-28, 31-38, 41-48, each with an
// unused ninth slot that still counts as colour) and the run slots are common.
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <iterator>
#include <limits>
#include <span>
#include <utility>

#include "imaging/core/core.h"
#include "imaging/core/core_internal.h"

namespace {

// The Tone Balancer's white clip: the float with this bit pattern (0.60359085),
// which the clip conversion of the XMP packet maps to 4.000.
constexpr float kToneBalancerWhiteClip = std::bit_cast<float>(std::uint32_t{0x3F1A84EE});

// Neutral saturation of the Tone Balancer.
constexpr float kToneBalancerNeutralSaturation = 5.0f / 3.0f;

}  // namespace

namespace {

// The tables. Most settings share the sliders' -10..10 scale, whose ends are where
// the shared colour work ends: -10 is grey and 10 double saturation, a colour list
// runs its curve from 0 to 1, and the temperature from 9100 K to 3900 K. Clips are
// percentages of pixels. A comment gives what the operator makes of each end.
using enum SlotFormat;
using enum SlotUse;
using enum SlotOrigin;
constexpr float kAny = slot_detail::kAny;

constexpr MethodSlot kSlots1[] = {
    // strength: the global curve's share falls to its least at 100
    {de_slot::kStrength, "Strength", kOneDecimal, 70, kOther, kTag, 0, 100},
    // tone compression: attenuation exponent 0.01 to 0.13
    {de_slot::kToneCompression, "ToneCompression", kOneDecimal, 0, kCore, kTag, -10, 10},
    // detail contrast: gradient threshold 0.1 x 2^-4 to 0.1 x 2^1.8
    {de_slot::kDetailContrast, "DetailContrast", kOneDecimal, 0, kCore, kTag, -10, 10},
    // white and black clips: the final stage clips no more above 10
    {de_slot::kWhiteClip, "WhiteClip", kSixDecimals, 0.25f, kCore, kTag, 0, 10},
    {de_slot::kBlackClip, "BlackClip", kSixDecimals, 0, kCore, kTag, 0, 10},
    {de_slot::kSmoothingMode, "SmoothingMode", kSmoothingMode, 1, kCore, kTag, 0, 1},
    // smoothing slider: 16 to 150 solver iterations a level; beyond, the count grows
    // threefold every 10
    {de_slot::kSmoothing, "Smoothing", kSmoothing, 0, kCore, kTag, -10, 10},
    // micro-smoothing: a negative noise offset leaves the power undefined; at 30 it is
    // 2.6 times a level's mean gradient, every factor near flat
    {de_slot::kMicrosmoothing, "Microsmoothing", kOneDecimal, 2, kCore, kTag, 0, 30},
    // highlight smoothing: its blend weight reaches 1 at 100
    {de_slot::kHighlightsSmoothing, "HighlightsSmoothing", kOneDecimal, 0, kOther, kTag, 0, 100},
    // shadow smoothing: its blend weight (half as steep) reaches 1 at 200
    {de_slot::kShadowsSmoothing, "ShadowsSmoothing", kOneDecimal, 0, kOther, kTag, 0, 200},
    // shadow clipping: share of the way from the darkest tone to the key
    {de_slot::kShadowsClipping, "ShadowsClipping", kOneDecimal, 0, kOther, kTag, 0, 100},
    // highlight and shadow saturation: from grey to full saturation
    {de_slot::kSaturationHighlights, "SaturationHighlights", kOneDecimal, 0, kOther, kTag, -10, 10},
    {de_slot::kSaturationShadows, "SaturationShadows", kOneDecimal, 0, kOther, kTag, -10, 10},
    {de_slot::kPano360, "IsPano360", kYesNo, 0, kCore, kTag, 0, 1},
    // saturation: grey at -10; above 10 the older 0..100 scale, full at 100
    {de_slot::kSaturation, "Saturation", kOneDecimal, 0, kColor, kTag, -10, 100},
    {de_slot::kTemperature, "ColorTemperature", kOneDecimal, 0, kColor, kTag, -10, 10},
    // brightness: gamma 2^1 to 2^-1.5; the stage ignores it just past either end
    {de_slot::kBrightness, "Brightness", kOneDecimal, 0, kColor, kTag, -10, 10},
    // Light-mode smoothing level, Very High to Very Low (the Smoothing tag's word)
    {de_slot::kSmoothingLevel, nullptr, kNone, 1, kCore, kSharedTag, 0, 4},
    // solver precision: tolerance 3e-4 to 1e-7 from -2 to 2; above 0 the coarsest
    // levels also get one more target
    {de_slot::kSolverPrecision, nullptr, kNone, 0, kOther, kUntagged, -2, 2},
};
constexpr MethodSlot kSlots2[] = {
    // compression: contrast exponent 0.01 to 0.9
    {tc_slot::kCompression, "Compression", kOneDecimal, 0, kCore, kTag, -10, 10},
    // contrast: light adaptation 0 to 1; past 1 its global term turns negative
    {tc_slot::kContrast, "Contrast", kOneDecimal, 0, kCore, kTag, -10, 10},
    // white and black clips: with both at 10 the output keeps half its span
    {tc_slot::kWhiteClip, "WhiteClip", kSixDecimals, 0, kCore, kTag, 0, 10},
    {tc_slot::kBlackClip, "BlackClip", kSixDecimals, 0, kCore, kTag, 0, 10},
    // saturation: factor 0 (grey) to 2
    {tc_slot::kSaturation, "Saturation", kOneDecimal, 0, kColor, kTag, -10, 10},
    {tc_slot::kTemperature, "ColorTemperature", kOneDecimal, 0, kColor, kTag, -10, 10},
    // brightness: intensity factor e^9 to e^-3
    {tc_slot::kBrightness, "Brightness", kOneDecimal, 0, kColor, kTag, -10, 10},
};
constexpr MethodSlot kSlots3[] = {
    // strength: slope 0.9 to 0 outside the zone band
    {co_slot::kStrength, "Strength", kOneDecimal, 50, kCore, kTag, 0, 100},
    // tone compression: half band 1.92 to 0.42 log units (0 at 18.4)
    {co_slot::kToneCompression, "ToneCompression", kOneDecimal, 0, kCore, kTag, -10, 10},
    // lighting effect: band and slope growth from the finest level
    {co_slot::kLightingEffect, "LightingEffect", kOneDecimal, 20, kCore, kTag, 0, 100},
    // white and black clips, % of pixels beyond the white and black points
    {co_slot::kWhiteClip, "WhiteClip", kClip, 0.6f, kCore, kTag, 0, 100},
    {co_slot::kBlackClip, "BlackClip", kClip, 0.25f, kCore, kTag, 0, 100},
    // luminance: boost factor 0 to 2
    {co_slot::kLuminance, "Luminance", kOneDecimal, 0, kOther, kTag, -10, 10},
    {co_slot::kPano360, "IsPano360", kYesNo, 0, kCore, kTag, 0, 1},
    // saturation: colour-ratio exponent 0 (grey) to 1
    {co_slot::kSaturation, "Saturation", kOneDecimal, 0, kColor, kTag, -10, 10},
    {co_slot::kTemperature, "ColorTemperature", kOneDecimal, 0, kColor, kTag, -10, 10},
    // brightness: output gamma about the measured dynamic range
    {co_slot::kBrightness, "Brightness", kOneDecimal, 0, kColor, kTag, -10, 10},
    // What the first pass measures, for the later passes and a reuse render.
    {co_slot::kZoneSlope, nullptr, kNone, 0, kOther, kRunTime, -kAny, kAny},
    {co_slot::kZoneCurve, nullptr, kNone, 0, kOther, kRunTime, -kAny, kAny},
    {co_slot::kZoneMode, nullptr, kNone, 0, kOther, kRunTime, -1, 4},
    {co_slot::kDynamicRange, nullptr, kNone, 0, kOther, kRunTime, -kAny, kAny},
    // the dynamic range the zone statistics measured (2.5 to 12 for the float pyramid, 8.5
    // for the fixed-point one), added to the brightness before the output gamma
    {co_slot::kOneLevelRange, nullptr, kNone, 0, kOther, kRunTime, 0, 12},
    // Given by the preview and the preset pictures: the level count of the full-size
    // rendering that the reduced picture stands for (0: the picture is the full size).
    {co_slot::kFullSizeLevels, nullptr, kNone, 0, kOther, kRunTime, 0, co_slot::kMaxFullSizeLevels},
};
constexpr MethodSlot kSlots4[] = {
    // strength: global contrast 0 to 73 %
    {tb_slot::kStrength, "Strength", kOneDecimal, 50, kCore, kTag, -100, 100},
    // lighting: base-layer range sigma 0.52 to 0.2 (0 at 26.7)
    {tb_slot::kLighting, "Lighting", kOneDecimal, 0, kCore, kTag, -10, 10},
    // boost: local detail adaptation, none at 0 or below
    {tb_slot::kBoost, "Boost", kOneDecimal, 0, kCore, kTag, 0, 100},
    // microcontrast: base-layer scale 190 to 30 (none left at 21.4)
    {tb_slot::kMicrocontrast, "Microcontrast", kOneDecimal, 0, kCore, kTag, -10, 10},
    // white clip (x 0.05: % of pixels above the white point); the default is the
    // float the clip conversion writes as 4.000
    {tb_slot::kWhiteClip, "WhiteClip", kClip, kToneBalancerWhiteClip, kCore, kTag, 0, 100},
    // black clip, % of pixels below the black point
    {tb_slot::kBlackClip, "BlackClip", kClip, 0, kCore, kTag, 0, 100},
    {tb_slot::kPano360, "IsPano360", kYesNo, 0, kCore, kTag, 0, 1},
    // saturation: colour factor 0 to 2 (neutral at 5/3)
    {tb_slot::kSaturation, "Saturation", kOneDecimal, 0, kColor, kTag, -10, 10},
    {tb_slot::kTemperature, "ColorTemperature", kOneDecimal, 0, kColor, kTag, -10, 10},
    {tb_slot::kBrightness, "Brightness", kOneDecimal, 0, kColor, kTag, -10, 10},
    // the levels the first pass measured; the second maps between them
    {tb_slot::kBlackPoint, nullptr, kNone, 0, kOther, kRunTime, -kAny, kAny},
    {tb_slot::kWhitePoint, nullptr, kNone, 0, kOther, kRunTime, -kAny, kAny},
    // no tag or control sets these: the colour work's factor (x 0.1) and the
    // renderer's first extra flag (set only by exactly 1)
    {tb_slot::kColorFactor, nullptr, kNone, 0, kOther, kUntagged, -kAny, kAny},
    {tb_slot::kExtraFlag, nullptr, kNone, 0, kOther, kUntagged, 0, 1},
};
constexpr MethodSlot kSlots10[] = {
    // strength: weight-table exponent 2^-0.5 to 2^2.5 (past about 12 the table
    // overflows single precision)
    {fn_slot::kStrength, "Strength", kOneDecimal, 0, kCore, kTag, -10, 10},
    // exposure balance: brightest photo's factor 1/32 to 32
    {fn_slot::kExposureBalance, "ExposureBalance", kOneDecimal, 0, kCore, kTag, -10, 10},
    // shadows contrast: exposure-curve power up to 11
    {fn_slot::kShadowsContrast, "ShadowsContrast", kOneDecimal, 0, kCore, kTag, -10, 10},
    // white and black clips: levels stretch of 0 to 15 %
    {fn_slot::kWhiteClip, "WhiteClip", kSixDecimals, 0, kOther, kTag, 0, 10},
    {fn_slot::kBlackClip, "BlackClip", kSixDecimals, 0, kOther, kTag, 0, 10},
    {fn_slot::kPano360, "IsPano360", kYesNo, 0, kCore, kTag, 0, 1},
    // sharpness: finest-level detail gain 0 to 2.8, growing with its square
    {fn_slot::kSharpness, "Sharpness", kOneDecimal, 2, kCore, kTag, 0, 10},
    {fn_slot::kSaturation, "Saturation", kOneDecimal, 0, kColor, kTag, -10, 10},
    {fn_slot::kTemperature, "ColorTemperature", kOneDecimal, 0, kColor, kTag, -10, 10},
    {fn_slot::kBrightness, "Brightness", kOneDecimal, 0, kColor, kTag, -10, 10},
};
constexpr MethodSlot kSlots11[] = {
    // strength: curve steepness 2 to 18 (0 at -12.5)
    {fx_slot::kStrength, "Strength", kOneDecimal, 0, kCore, kTag, -10, 10},
    // radius in pixels: a wider window covers any preview whole, and its tile
    // buffers grow with its square
    {fx_slot::kRadius, "Radius", kOneDecimal, 70, kCore, kTag, 0, 1000},
    {fx_slot::kSaturation, "Saturation", kOneDecimal, 0, kColor, kTag, -10, 10},
    {fx_slot::kTemperature, "ColorTemperature", kOneDecimal, 0, kColor, kTag, -10, 10},
    {fx_slot::kBrightness, "Brightness", kOneDecimal, 0, kColor, kTag, -10, 10},
};
// Auto combining writes no tag of its own: it runs the Interior blend with these.
constexpr MethodSlot kSlots12[] = {
    {ac_slot::kLocalContrast, nullptr, kNone, 2, kOther, kUntagged, 0, 10},
    {ac_slot::kInterior, nullptr, kNone, 1, kOther, kUntagged, 0, 1},
    {ac_slot::kSaturation, nullptr, kNone, 0, kColor, kUntagged, -10, 10},
    {ac_slot::kTemperature, nullptr, kNone, 0, kColor, kUntagged, -10, 10},
    {ac_slot::kBrightness, nullptr, kNone, 0, kColor, kUntagged, -10, 10},
};
constexpr MethodSlot kSlots13[] = {
    {f2_slot::kSaturation, "Saturation", kOneDecimal, 0, kColor, kTag, -10, 10},
    {f2_slot::kTemperature, "ColorTemperature", kOneDecimal, 0, kColor, kTag, -10, 10},
    {f2_slot::kBrightness, "Brightness", kOneDecimal, 0, kColor, kTag, -10, 10},
    // the two photos combined, by index; an index past the last photo is held to it
    {f2_slot::kFirstPhoto, nullptr, kNone, 0, kOther, kUntagged, 0, kAny},
    {f2_slot::kSecondPhoto, nullptr, kNone, 0, kOther, kUntagged, 0, kAny},
};
constexpr MethodSlot kSlots15[] = {
    // highlights: local pass curves end at 10
    {fi_slot::kHighlights, "Highlights", kOneDecimal, 0, kCore, kTag, -10, 10},
    // shadows: the blend's exposure balance -8 to 4
    {fi_slot::kShadows, "Shadows", kOneDecimal, 0, kCore, kTag, -10, 10},
    // local contrast: as the Natural method's sharpness
    {fi_slot::kLocalContrast, "LocalContrast", kOneDecimal, 2, kCore, kTag, 0, 10},
    // depth of highlights: guide gamma 0.7 to 2.2
    {fi_slot::kDepthHighlights, "DepthHighlights", kOneDecimal, 0, kCore, kTag, -10, 10},
    {fi_slot::kPano360, "IsPano360", kYesNo, 0, kCore, kTag, 0, 1},
    {fi_slot::kSaturation, "Saturation", kOneDecimal, 0, kColor, kTag, -10, 10},
    {fi_slot::kTemperature, "ColorTemperature", kOneDecimal, 0, kColor, kTag, -10, 10},
    {fi_slot::kBrightness, "Brightness", kOneDecimal, 0, kColor, kTag, -10, 10},
    // the Interior regime, set again by the dispatcher before each run
    {fi_slot::kInterior, nullptr, kNone, 1, kOther, kRunTime, 0, 1},
    // the local pass: the driver sets the statistics gate (5.625) and the guide (1,
    // the photo: 0, the blend, is the only other image there)
    {fi_slot::kLocalStatistics, nullptr, kNone, 0, kOther, kRunTime, 0, kAny},
    {fi_slot::kGuideImage, nullptr, kNone, 0, kOther, kRunTime, 0, 1},
    // weight variants no control sets: tone-dependent weights above 70, ghost-mask
    // weights at exactly 1, the second pair of tone curves above 0
    {fi_slot::kToneWeights, nullptr, kNone, 0, kOther, kUntagged, 0, kAny},
    {fi_slot::kGhostWeights, nullptr, kNone, 0, kOther, kUntagged, 0, 1},
    {fi_slot::kSecondCurves, nullptr, kNone, 0, kOther, kUntagged, 0, 1},
};

// Every id: the three eight-colour lists (each value one knot of a curve from 0 at
// -10 to 1 at 10), the blending opacity in percent and the exposure whose photo is
// blended (every finite value names a photo), then the slots the dispatcher and the
// adjustment window set for a run.
constexpr auto kCommonSlots = [] {
    std::array<MethodSlot, 30> rows{};
    size_t n = 0;
    constexpr std::pair<int, const char*> kLists[] = {
        {common_slot::kSaturationColors, "SaturationIndividualColors"},
        {common_slot::kTemperatureColors, "TemperatureIndividualColors"},
        {common_slot::kBrightnessColors, "BrightnessIndividualColors"},
    };
    for (const auto& [first, tag] : kLists)
        for (int i = 0; i < common_slot::kColorListLength; ++i)
            rows[n++] = {first + i, tag, kListItem, 0, kColor, kTag, -10, 10};
    rows[n++] = {
        common_slot::kBlendingOpacity, "BlendingOpacity", kOneDecimal, 0, kOther, kTag, 0, 100};
    rows[n++] = {
        common_slot::kBlendWithEV, "BlendWithEV", kOneDecimal, 0, kOther, kTag, -kAny, kAny};
    rows[n++] = {common_slot::kCacheMode, nullptr, kNone, 0, kOther, kRunTime, 0, 2};
    rows[n++] = {common_slot::kAdjustmentBlocks, nullptr, kNone, 0, kOther, kUntagged, 0, kAny};
    rows[n++] = {common_slot::kFirstColumn, nullptr, kNone, 0, kOther, kUntagged, 0, kAny};
    rows[n++] = {common_slot::kLastColumn, nullptr, kNone, 0, kOther, kUntagged, 0, kAny};
    return rows;
}();

const MethodSlot* find_row(std::span<const MethodSlot> rows, int slot) {
    for (const MethodSlot& r : rows)
        if (r.slot == slot) return &r;
    return nullptr;
}

}  // namespace

std::span<const MethodSlot> method_slots(int method) {
    switch (method) {
        case kMethodDetailsEnhancer:
            return kSlots1;
        case kMethodToneCompressor:
            return kSlots2;
        case kMethodContrastOptimizer:
            return kSlots3;
        case kMethodToneBalancer:
            return kSlots4;
        case kMethodFusionNatural:
            return kSlots10;
        case kMethodFusionIntensive:
            return kSlots11;
        case kMethodAutoCombining:
            return kSlots12;
        case kMethodFusionTwoImages:
        case kMethodAverage:
            return kSlots13;
        case kMethodFusionInterior:
            return kSlots15;
        default:
            return {};
    }
}

std::span<const MethodSlot> common_slots() {
    return kCommonSlots;
}

const MethodSlot* find_method_slot(int method, int slot) {
    if (const MethodSlot* r = find_row(method_slots(method), slot)) return r;
    return find_row(kCommonSlots, slot);
}

namespace lv_core_internal {

bool color_slots(int method, ColorSlots* c) {
    switch (method) {
        case kMethodDetailsEnhancer:
            *c = {de_slot::kSaturation, de_slot::kBrightness, de_slot::kTemperature};
            return true;
        case kMethodToneCompressor:
            *c = {tc_slot::kSaturation, tc_slot::kBrightness, tc_slot::kTemperature};
            return true;
        case kMethodContrastOptimizer:
            *c = {co_slot::kSaturation, co_slot::kBrightness, co_slot::kTemperature};
            return true;
        case kMethodToneBalancer:
            *c = {tb_slot::kSaturation, tb_slot::kBrightness, tb_slot::kTemperature};
            return true;
        case kMethodFusionNatural:
            *c = {fn_slot::kSaturation, fn_slot::kBrightness, fn_slot::kTemperature};
            return true;
        case kMethodFusionInterior:
            *c = {fi_slot::kSaturation, fi_slot::kBrightness, fi_slot::kTemperature};
            return true;
        case kMethodFusionIntensive:
            *c = {fx_slot::kSaturation, fx_slot::kBrightness, fx_slot::kTemperature};
            return true;
        case kMethodAutoCombining:
            *c = {ac_slot::kSaturation, ac_slot::kBrightness, ac_slot::kTemperature};
            return true;
        case kMethodFusionTwoImages:
        case kMethodAverage:
            *c = {f2_slot::kSaturation, f2_slot::kBrightness, f2_slot::kTemperature};
            return true;
        default:
            return false;
    }
}

}  // namespace lv_core_internal

using lv_core_internal::color_slots;
using lv_core_internal::ColorSlots;

namespace {

// Rounds x to an int, half down, clamping in floating point first so that no
// input makes the conversion undefined.
int round_half_down_clamped(double x) {
    if (!std::isfinite(x)) return 0;
    constexpr double kMax = std::numeric_limits<int>::max();
    constexpr double kMin = std::numeric_limits<int>::min();
    if (x >= kMax) return std::numeric_limits<int>::max();
    if (x <= kMin) return std::numeric_limits<int>::min();
    const double whole = std::trunc(x);
    int r = static_cast<int>(whole);
    if (x - whole > 0.5 && r < std::numeric_limits<int>::max()) ++r;
    return r;
}

}  // namespace

const char* method_name(int method) {
    switch (method) {
        case 1:
            return "Details Enhancer";
        case 2:
            return "Tone Compressor";
        case 3:
            return "Contrast Optimizer";
        case 4:
            return "Tone Balancer";
        case 10:
            return "Fusion/Natural";
        case 11:
            return "Fusion/Intensive";
        case 13:
            return "Fusion/2 images";
        case 14:
            return "Average";
        case 15:
            return "Fusion/Interior";
        default:
            return nullptr;
    }
}

int def_param(int method, MethodSettings* out) {
    *out = MethodSettings{};
    for (const MethodSlot& r : method_slots(method))
        out->slot[r.slot] = r.def;
    return 0;
}

const SettingRange* method_slot_range(int method, int slot) {
    // Only the slots a packet sets have a range here: the reader holds them to it.
    const MethodSlot* r = find_method_slot(method, slot);
    if (!r || (r->origin != SlotOrigin::kTag && r->origin != SlotOrigin::kSharedTag))
        return nullptr;
    return r;
}

int has_same_hdr_settings(int method, const MethodSettings* a, const MethodSettings* b) {
    bool listed = false;
    for (const MethodSlot& r : method_slots(method)) {
        if (r.use != SlotUse::kCore) continue;
        listed = true;
        if (a->slot[r.slot] != b->slot[r.slot]) return 0;
    }
    return listed ? 1 : -1;
}

int has_color_param(int method, const MethodSettings* s) {
    const float* p = s->slot;
    ColorSlots c;
    if (color_slots(method, &c)) {
        // The Tone Balancer's saturation is neutral at 5/3, not at 0.
        const bool saturation = method == kMethodToneBalancer
                                    ? p[c.saturation] != kToneBalancerNeutralSaturation
                                    : p[c.saturation] != 0;
        if (saturation || p[c.brightness] != 0 || p[c.temperature] != 0) return 1;
    }
    // Each list with its unused ninth slot.
    for (int first : {common_slot::kSaturationColors, common_slot::kTemperatureColors,
                      common_slot::kBrightnessColors})
        for (int i = first; i <= first + common_slot::kColorListLength; ++i)
            if (p[i] != 0) return 2;
    return 0;
}

int index_is_color_param(int method, int slot) {
    if (slot >= common_slot::kFirstColorSlot && slot <= common_slot::kLastColorSlot) return 1;
    const MethodSlot* r = find_row(method_slots(method), slot);
    return r && r->use == SlotUse::kColor ? 1 : 0;
}

int method_has_settings(int method) {
    return method >= 12 && method <= 14 ? 0 : 1;
}

int slider2param(int slider, double exponent) {
    return round_half_down_clamped(200000.0 * std::pow(slider * 0.01, exponent));
}

int paramf2slider(float value, double exponent) {
    return round_half_down_clamped(100.0 * std::pow(value * 0.1, exponent));
}
