// The settings record: method names, factory defaults and the small queries the
// tone mappers, fusion and the adjustment window ask of a record. Each method
// owns slots 0 to 18; slot 12 and the three eight-colour lists (21-28, 31-38,
// 41-48, each with an unused ninth slot that still counts as colour) are common.
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <iterator>
#include <limits>
#include <span>

#include "imaging/core/core.h"
#include "imaging/core/core_internal.h"

namespace {

// The Tone Balancer's white clip: the float with this bit pattern (0.60359085),
// which the clip conversion of the XMP packet maps to 4.000.
constexpr float kToneBalancerWhiteClip = std::bit_cast<float>(std::uint32_t{0x3F1A84EE});

// Neutral saturation of the Tone Balancer.
constexpr float kToneBalancerNeutralSaturation = 5.0f / 3.0f;

}  // namespace

namespace lv_core_internal {

bool color_slots(int method, ColorSlots* c) {
    switch (method) {
        case 1:
            *c = {2, 8, 12};
            return true;
        case 2:
            *c = {13, 0, 12};
            return true;
        case 3:
        case 4:
            *c = {13, 8, 12};
            return true;
        case 10:
        case 15:
            *c = {3, 6, 12};
            return true;
        case 11:
            *c = {1, 6, 12};
            return true;
        case 12:
        case 13:
        case 14:
            *c = {13, 6, 12};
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
    float* p = out->slot;
    switch (method) {
        case 1:
            p[1] = 70;
            p[3] = 0.25f;
            p[5] = 1;
            p[7] = 2;
            p[16] = 1;
            break;
        case 3:
            p[0] = 50;
            p[2] = 20;
            p[3] = 0.6f;
            p[4] = 0.25f;
            break;
        case 4:
            p[0] = 50;
            p[3] = kToneBalancerWhiteClip;
            p[4] = 0;
            break;
        case 10:
            p[8] = 2;
            break;
        case 11:
            p[2] = 70;
            break;
        case 12:
        case 15:
            p[8] = 2;
            p[9] = 1;
            break;
        default:
            break;
    }
    return 0;
}

namespace {

// The range each method's operator accepts in the slots its tags set, one table a
// method keyed by slot, beside the defaults above (every default lies inside its
// row). Most settings share the sliders' -10..10 scale, whose ends are where the
// shared colour work ends: -10 is grey and 10 double saturation, a colour list
// runs its curve from 0 to 1, and the temperature from 9100 K to 3900 K. Clips
// are percentages of pixels. A comment gives what the operator makes of each end.
constexpr float kFloatMax = std::numeric_limits<float>::max();

constexpr SettingRange kRanges1[] = {
    {0, -10, 10},   // tone compression: attenuation exponent 0.01 to 0.13
    {1, 0, 100},    // strength: the global curve's share falls to its least at 100
    {2, -10, 100},  // saturation: grey at -10; above 10 the older 0..100 scale, full at 100
    {3, 0, 10},     // white clip: the final stage clips no more above 10
    {4, 0, 10},     // black clip: likewise
    {5, 0, 4},      // Light-mode smoothing level, Very High to Very Low
    {6, -10, 10},   // detail contrast: gradient threshold 0.1 x 2^-4 to 0.1 x 2^1.8
    {7, 0, 30},     // micro-smoothing: a negative noise offset leaves the power undefined;
                    // at 30 it is 2.6 times a level's mean gradient, every factor near flat
    {8, -10, 10},   // brightness: gamma 2^1 to 2^-1.5; the stage ignores it just past either end
    {9, 0, 100},    // highlight smoothing: its blend weight reaches 1 at 100
    {10, 0, 200},   // shadow smoothing: its blend weight (half as steep) reaches 1 at 200
    {11, 0, 100},   // shadow clipping: share of the way from the darkest tone to the key
    {12, -10, 10},  // colour temperature
    {13, -10, 10},  // highlight saturation: from grey to full saturation
    {14, -10, 10},  // shadow saturation: likewise
    {15, 0, 1},     // 360-degree panorama flag
    {16, 0, 1},     // smoothing mode: 0 Light (slot 5), 1 Slider (slot 17)
    {17, -10, 10},  // smoothing slider: 16 to 150 solver iterations a level; beyond, the
                    // count grows threefold every 10
};
constexpr SettingRange kRanges2[] = {
    {0, -10, 10},   // brightness: intensity factor e^9 to e^-3
    {1, -10, 10},   // compression: contrast exponent 0.01 to 0.9
    {2, -10, 10},   // contrast: light adaptation 0 to 1; past 1 its global term turns negative
    {3, 0, 10},     // white clip: with the black clip the output keeps half its span
    {4, 0, 10},     // black clip
    {12, -10, 10},  // colour temperature
    {13, -10, 10},  // saturation: factor 0 (grey) to 2
};
constexpr SettingRange kRanges3[] = {
    {0, 0, 100},    // strength: slope 0.9 to 0 outside the zone band
    {1, -10, 10},   // tone compression: half band 1.92 to 0.42 log units (0 at 18.4)
    {2, 0, 100},    // lighting effect: band and slope growth from the finest level
    {3, 0, 100},    // white clip, % of pixels above the white point
    {4, 0, 100},    // black clip, % of pixels below the black point
    {8, -10, 10},   // brightness: output gamma about the measured dynamic range
    {9, -10, 10},   // luminance: boost factor 0 to 2
    {12, -10, 10},  // colour temperature
    {13, -10, 10},  // saturation: colour-ratio exponent 0 (grey) to 1
    {15, 0, 1},     // 360-degree panorama flag
};
constexpr SettingRange kRanges4[] = {
    {0, -100, 100},  // strength: global contrast 0 to 73 %
    {1, -10, 10},    // lighting: base-layer range sigma 0.52 to 0.2 (0 at 26.7)
    {2, 0, 100},     // boost: local detail adaptation, none at 0 or below
    {3, 0, 100},     // white clip (x 0.05: % of pixels above the white point)
    {4, 0, 100},     // black clip, % of pixels below the black point
    {5, -10, 10},    // microcontrast: base-layer scale 190 to 30 (none left at 21.4)
    {8, -10, 10},    // brightness
    {12, -10, 10},   // colour temperature
    {13, -10, 10},   // saturation: colour factor 0 to 2 (neutral at 5/3)
    {15, 0, 1},      // 360-degree panorama flag
};
constexpr SettingRange kRanges10[] = {
    {0, -10, 10},   // strength: weight-table exponent 2^-0.5 to 2^2.5 (past about 12
                    // the table overflows single precision)
    {1, -10, 10},   // exposure balance: brightest photo's factor 1/32 to 32
    {2, -10, 10},   // shadows contrast: exposure-curve power up to 11
    {3, -10, 10},   // saturation
    {4, 0, 10},     // white clip: levels stretch of 0 to 15 %
    {5, 0, 10},     // black clip: likewise
    {6, -10, 10},   // brightness
    {7, 0, 1},      // 360-degree panorama flag
    {8, 0, 10},     // sharpness: finest-level detail gain 0 to 2.8, growing with its square
    {12, -10, 10},  // colour temperature
};
constexpr SettingRange kRanges11[] = {
    {0, -10, 10},   // strength: curve steepness 2 to 18 (0 at -12.5)
    {1, -10, 10},   // saturation
    {2, 0, 1000},   // radius in pixels: a wider window covers any preview whole, and its
                    // tile buffers grow with its square
    {6, -10, 10},   // brightness
    {12, -10, 10},  // colour temperature
};
constexpr SettingRange kRanges13[] = {
    {6, -10, 10},   // brightness
    {12, -10, 10},  // colour temperature
    {13, -10, 10},  // saturation
};
constexpr SettingRange kRanges15[] = {
    {0, -10, 10},   // depth of highlights: guide gamma 0.7 to 2.2
    {1, -10, 10},   // highlights: local pass curves end at 10
    {2, -10, 10},   // shadows: the blend's exposure balance -8 to 4
    {3, -10, 10},   // saturation
    {6, -10, 10},   // brightness
    {7, 0, 1},      // 360-degree panorama flag
    {8, 0, 10},     // local contrast: as the Natural method's sharpness
    {12, -10, 10},  // colour temperature
};

// Every id: the three eight-colour lists (each value one knot of a curve from 0 at
// -10 to 1 at 10), the blending opacity in percent and the exposure whose photo
// is blended, for which every finite value names a photo.
constexpr auto kCommonRanges = [] {
    std::array<SettingRange, 26> rows{};
    size_t n = 0;
    for (int first : {21, 31, 41})
        for (int i = 0; i < 8; ++i)
            rows[n++] = {first + i, -10, 10};
    rows[n++] = {51, 0, 100};
    rows[n++] = {52, -kFloatMax, kFloatMax};
    return rows;
}();

std::span<const SettingRange> method_ranges(int method) {
    switch (method) {
        case 1:
            return kRanges1;
        case 2:
            return kRanges2;
        case 3:
            return kRanges3;
        case 4:
            return kRanges4;
        case 10:
            return kRanges10;
        case 11:
            return kRanges11;
        case 13:
        case 14:
            return kRanges13;
        case 15:
            return kRanges15;
        default:
            return {};
    }
}

const SettingRange* find_range(std::span<const SettingRange> rows, int slot) {
    for (const SettingRange& r : rows)
        if (r.slot == slot) return &r;
    return nullptr;
}

}  // namespace

const SettingRange* method_slot_range(int method, int slot) {
    if (const SettingRange* r = find_range(method_ranges(method), slot)) return r;
    return find_range(kCommonRanges, slot);
}

int has_same_hdr_settings(int method, const MethodSettings* a, const MethodSettings* b) {
    static constexpr int k1[] = {0, 3, 4, 5, 6, 7, 16, 15, 17};
    static constexpr int k2[] = {1, 2, 3, 4};
    static constexpr int k3[] = {0, 1, 2, 3, 4, 15};
    static constexpr int k4[] = {0, 1, 2, 3, 4, 5, 15};
    static constexpr int k10[] = {0, 1, 2, 7, 8};
    static constexpr int k11[] = {0, 2};
    const int* slots = nullptr;
    size_t n = 0;
    switch (method) {
        case 1:
            slots = k1, n = std::size(k1);
            break;
        case 2:
            slots = k2, n = std::size(k2);
            break;
        case 3:
            slots = k3, n = std::size(k3);
            break;
        case 4:
            slots = k4, n = std::size(k4);
            break;
        case 10:
        case 15:
            slots = k10, n = std::size(k10);
            break;
        case 11:
            slots = k11, n = std::size(k11);
            break;
        default:
            return -1;
    }
    for (size_t i = 0; i < n; ++i)
        if (a->slot[slots[i]] != b->slot[slots[i]]) return 0;
    return 1;
}

int has_color_param(int method, const MethodSettings* s) {
    const float* p = s->slot;
    ColorSlots c;
    if (color_slots(method, &c)) {
        // The Tone Balancer's saturation is neutral at 5/3, not at 0.
        const bool saturation =
            method == 4 ? p[c.saturation] != kToneBalancerNeutralSaturation : p[c.saturation] != 0;
        if (saturation || p[c.brightness] != 0 || p[c.temperature] != 0) return 1;
    }
    for (int first : {21, 31, 41})
        for (int i = first; i < first + 9; ++i)
            if (p[i] != 0) return 2;
    return 0;
}

int index_is_color_param(int method, int slot) {
    if (slot >= 21 && slot <= 49) return 1;
    ColorSlots c;
    if (!color_slots(method, &c)) return 0;
    return slot == c.saturation || slot == c.brightness || slot == c.temperature ? 1 : 0;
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
