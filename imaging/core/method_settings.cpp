// The settings record: method names, factory defaults and the small queries the
// tone mappers, fusion and the adjustment window ask of a record. Each method
// owns slots 0 to 18; slot 12 and the three eight-colour lists (21-28, 31-38,
// 41-48, each with an unused ninth slot that still counts as colour) are common.
#include <bit>
#include <cmath>
#include <cstdint>
#include <iterator>
#include <limits>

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
