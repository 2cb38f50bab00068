// Reading the settings XMP packet. Not an XML parser: a tag finder that accepts
// the element form (<lvtm:Name>value</lvtm:Name>) and the attribute form
// (lvtm:Name='value'), the names that older packets used, and several tags for
// one slot, the first one present winning. Packets come from saved photos and
// from preset files anyone can drop into the folder, so the text is treated as
// hostile: it ends at its first NUL (the caller guarantees one at length - 1),
// every position is checked against that end, every value is held to the range
// its operator accepts (method_slot_range), and "nan" or "inf" is never stored.
// Entity declarations are text like any other: a reference such as &x; is not a
// number, so nothing is ever expanded. Numbers are read in the C locale.
#include <locale.h>
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string>
#include <string_view>

#include "imaging/core/core.h"
#include "imaging/core/core_internal.h"

using namespace lv_core_internal;

namespace {

constexpr size_t npos = std::string_view::npos;

enum class Kind { kNumber, kYesNo, kList, kSmoothing };
enum class Conversion { kNone, kColorSaturation, kGamma, kClip };

struct Lookup {
    int slot;
    const char* name;
    Kind kind = Kind::kNumber;
    Conversion conversion = Conversion::kNone;
};

// Lookups in the order tried. Several names for one slot: the first present wins
// (older names first where an older packet may carry both).
constexpr Lookup kRead1[] = {
    {de_slot::kToneCompression, "Luminosity"},
    {de_slot::kToneCompression, "ToneCompression"},
    {de_slot::kStrength, "Strength"},
    {de_slot::kSaturation, "ColorSaturation", Kind::kNumber, Conversion::kColorSaturation},
    {de_slot::kSaturation, "Saturation"},
    {de_slot::kWhiteClip, "WhiteClip"},
    {de_slot::kBlackClip, "BlackClip"},
    {de_slot::kSmoothingMode, "SmoothingMode", Kind::kSmoothing},
    {de_slot::kDetailContrast, "Microcontrast"},
    {de_slot::kDetailContrast, "DetailContrast"},
    {de_slot::kMicrosmoothing, "NoiseSmoothing"},
    {de_slot::kMicrosmoothing, "Microsmoothing"},
    {de_slot::kBrightness, "Gamma", Kind::kNumber, Conversion::kGamma},
    {de_slot::kBrightness, "Brightness"},
    {de_slot::kHighlightsSmoothing, "HighlightsSmoothing"},
    {de_slot::kShadowsSmoothing, "ShadowsSmoothing"},
    {de_slot::kShadowsClipping, "ShadowsClipping"},
    {de_slot::kSaturationHighlights, "SaturationHighlights"},
    {de_slot::kSaturationShadows, "SaturationShadows"},
    {de_slot::kPano360, "IsPano360", Kind::kYesNo},
    {de_slot::kTemperature, "ColorTemperature"},
};
constexpr Lookup kRead2[] = {
    {tc_slot::kCompression, "Compression"}, {tc_slot::kContrast, "Contrast"},
    {tc_slot::kWhiteClip, "WhiteClip"},     {tc_slot::kBlackClip, "BlackClip"},
    {tc_slot::kSaturation, "Saturation"},   {tc_slot::kTemperature, "ColorTemperature"},
    {tc_slot::kBrightness, "Brightness"},
};
constexpr Lookup kRead3[] = {
    {co_slot::kStrength, "Strength"},
    {co_slot::kToneCompression, "ToneCompression"},
    {co_slot::kLightingEffect, "LightingEffect"},
    {co_slot::kWhiteClip, "WhiteClip", Kind::kNumber, Conversion::kClip},
    {co_slot::kBlackClip, "BlackClip", Kind::kNumber, Conversion::kClip},
    {co_slot::kPano360, "IsPano360", Kind::kYesNo},
    {co_slot::kSaturation, "Saturation"},
    {co_slot::kTemperature, "ColorTemperature"},
    {co_slot::kBrightness, "Midtone"},
    {co_slot::kBrightness, "Brightness"},
    {co_slot::kLuminance, "Luminance"},
};
constexpr Lookup kRead4[] = {
    {tb_slot::kStrength, "Strength"},
    {tb_slot::kLighting, "Lighting"},
    {tb_slot::kBoost, "Boost"},
    {tb_slot::kWhiteClip, "WhiteClip", Kind::kNumber, Conversion::kClip},
    {tb_slot::kBlackClip, "BlackClip", Kind::kNumber, Conversion::kClip},
    {tb_slot::kMicrocontrast, "Microcontrast"},
    {tb_slot::kPano360, "IsPano360", Kind::kYesNo},
    {tb_slot::kSaturation, "Saturation"},
    {tb_slot::kTemperature, "ColorTemperature"},
    {tb_slot::kBrightness, "Brightness"},
};
constexpr Lookup kRead10[] = {
    {fn_slot::kStrength, "Accentuation"},
    {fn_slot::kStrength, "Strength"},
    {fn_slot::kExposureBalance, "BlendingPoint"},
    {fn_slot::kExposureBalance, "ExposureBalance"},
    {fn_slot::kShadowsContrast, "ShadowsContrast"},
    {fn_slot::kShadowsContrast, "Shadows"},
    {fn_slot::kWhiteClip, "WhiteClip"},
    {fn_slot::kBlackClip, "BlackClip"},
    {fn_slot::kPano360, "IsPano360", Kind::kYesNo},
    {fn_slot::kSharpness, "Sharpness"},
    {fn_slot::kSaturation, "Saturation"},
    {fn_slot::kTemperature, "ColorTemperature"},
    {fn_slot::kBrightness, "MidtonesAdjustment"},
    {fn_slot::kBrightness, "Brightness"},
};
constexpr Lookup kRead11[] = {
    {fx_slot::kStrength, "Strength"},     {fx_slot::kRadius, "Radius"},
    {fx_slot::kSaturation, "Saturation"}, {fx_slot::kTemperature, "ColorTemperature"},
    {fx_slot::kBrightness, "Brightness"},
};
constexpr Lookup kRead13[] = {
    {f2_slot::kSaturation, "Saturation"},
    {f2_slot::kTemperature, "ColorTemperature"},
    {f2_slot::kBrightness, "Brightness"},
};
constexpr Lookup kRead15[] = {
    {fi_slot::kDepthHighlights, "DepthHighlights"},
    {fi_slot::kHighlights, "Highlights"},
    {fi_slot::kShadows, "Shadows"},
    {fi_slot::kLocalContrast, "LocalContrast"},
    {fi_slot::kPano360, "IsPano360", Kind::kYesNo},
    {fi_slot::kSaturation, "Saturation"},
    {fi_slot::kTemperature, "ColorTemperature"},
    {fi_slot::kBrightness, "Brightness"},
};
constexpr Lookup kReadCommon[] = {
    {common_slot::kSaturationColors, "SaturationIndividualColors", Kind::kList},
    {common_slot::kTemperatureColors, "TemperatureIndividualColors", Kind::kList},
    {common_slot::kBrightnessColors, "BrightnessIndividualColors", Kind::kList},
    {common_slot::kBlendingOpacity, "BlendingOpacity"},
    {common_slot::kBlendWithEV, "BlendWithEV"},
};

std::span<const Lookup> method_lookups(int method) {
    switch (method) {
        case 1:
            return kRead1;
        case 2:
            return kRead2;
        case 3:
            return kRead3;
        case 4:
            return kRead4;
        case 10:
            return kRead10;
        case 11:
            return kRead11;
        case 13:
        case 14:
            return kRead13;
        case 15:
            return kRead15;
        default:
            return {};
    }
}

// Method names, current and older, compared by prefix in this order.
struct MethodName {
    const char* name;
    int id;
};
constexpr MethodName kMethodNames[] = {
    {"Contrast Enhancer", 1}, {"Smooth Adaptation", 2},   {"Details Enhancer", 1},
    {"Tone Compressor", 2},   {"Contrast Optimizer", 3},  {"Tone Balancer", 4},
    {"Fusion/Adjust", 10},    {"Fusion/Natural", 10},     {"Fusion/Intensive", 11},
    {"Fusion/Realistic", 15}, {"Fusion/Real-Estate", 15}, {"Fusion/Interior", 15},
    {"Average", 14},          {"Fusion/2 images", 13},
};

constexpr const char* kSmoothingWords[] = {"Very High", "High", "Medium", "Low", "Very Low"};

// The packet text up to its first NUL. Positions past the end read as the end,
// where a NUL stands, so the C conversions below never look beyond it.
class Text {
  public:
    Text(const char* data, size_t size) : view_(data, size) {}

    size_t size() const { return view_.size(); }
    std::string_view view() const { return view_; }
    char at(size_t i) const { return i < view_.size() ? view_[i] : '\0'; }
    const char* ptr(size_t i) const { return view_.data() + std::min(i, view_.size()); }
    size_t find(std::string_view pattern, size_t from) const {
        return find_from(view_, pattern, from);
    }
    bool starts_with_at(size_t i, std::string_view prefix) const {
        return i <= view_.size() && view_.substr(i).starts_with(prefix);
    }

  private:
    std::string_view view_;
};

locale_t c_locale() {
    static const locale_t loc = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
    return loc;
}

// A number as read: its single-precision value, and whether the text wrote a
// finite number. A finite decimal beyond float range reads as an infinity of its
// sign that is still finite, so that it is held to its slot's range like 1e30;
// "inf" and "nan" are not finite.
struct Number {
    float v = 0;
    bool finite = true;
};

// One "%f" conversion at p (leading blanks skipped). Returns false when no
// number is there; *next is the first character after it.
bool read_float(const char* p, Number* n, const char** next) {
    char* end = nullptr;
    errno = 0;
    const float f = c_locale() ? strtof_l(p, &end, c_locale()) : std::strtof(p, &end);
    if (end == p) return false;
    n->v = f;
    n->finite = std::isfinite(f) || (std::isinf(f) && errno == ERANGE);
    *next = end;
    return true;
}

// "%d.%d" at p.
bool reads_version(const char* p) {
    char* end = nullptr;
    std::strtol(p, &end, 10);
    if (end == p || *end != '.') return false;
    const char* minor = end + 1;
    std::strtol(minor, &end, 10);
    return end != minor;
}

// Where the tag values are, how they are written, and whose ranges hold them.
struct Region {
    const Text& text;
    size_t begin;    // the method tag (or where the method search stopped)
    bool attribute;  // lvtm:Name='value' rather than <lvtm:Name>value</...>
    int method;      // the method asked for
};

// Position of the value of tag `name`, or npos when the tag is not in the region.
size_t locate_value(const Region& r, std::string_view name) {
    char pattern[64] = "lvtm:";
    const size_t n = std::min(name.size(), sizeof pattern - 7);
    std::memcpy(pattern + 5, name.data(), n);
    pattern[5 + n] = r.attribute ? '=' : '>';
    const size_t at = r.text.find(std::string_view(pattern, 6 + n), r.begin);
    if (at == npos) return npos;
    return at + 6 + n + (r.attribute ? 1 : 0);
}

// What one tag lookup found: located says the tag is there (its slot then counts
// as found); count says how many values were read from it.
struct TagValue {
    bool located = false;
    int count = 0;
    Number v[8] = {};
};

// Looks one tag up: number ("%f", retried once one character later), yes/no
// ("Yes" exactly) or a list of eight comma-separated numbers (all or nothing).
TagValue searchForTag(const Region& r, std::string_view name, Kind kind) {
    TagValue out;
    const size_t at = locate_value(r, name);
    if (at == npos) return out;
    out.located = true;
    const char* p = r.text.ptr(at);
    const char* next = nullptr;
    switch (kind) {
        case Kind::kNumber:
            if (read_float(p, &out.v[0], &next) || (*p && read_float(p + 1, &out.v[0], &next)))
                out.count = 1;
            break;
        case Kind::kYesNo:
            out.v[0].v = std::strncmp(p, "Yes", 3) == 0 ? 1.0f : 0.0f;
            out.count = 1;
            break;
        case Kind::kList: {
            int i = 0;
            for (; i < 8; ++i) {
                if (i > 0) {
                    if (*p != ',') break;
                    ++p;
                }
                if (!read_float(p, &out.v[i], &next)) break;
                p = next;
            }
            if (i == 8) out.count = 8;
            break;
        }
        case Kind::kSmoothing:
            break;
    }
    return out;
}

// Stores a value held to the slot's range; the clamp works in double precision,
// so a value inside the range is stored exactly as its float. NaN leaves the
// slot as it is, and so does a value that no float holds when the slot has no
// range.
void store(const Region& r, float* p, int slot, double v) {
    if (std::isnan(v)) return;
    if (const SettingRange* range = method_slot_range(r.method, slot))
        v = std::clamp(v, static_cast<double>(range->min), static_cast<double>(range->max));
    if (std::isfinite(v) && std::fabs(v) <= 3.4028234663852886e38) p[slot] = static_cast<float>(v);
}

// Stores one number through its conversion. A number the text did not write
// finite leaves the slot as it is, as does a conversion without a value.
void store_converted(const Region& r, float* p, int slot, Number n, Conversion c) {
    if (!n.finite) return;
    const double v = n.v;
    switch (c) {
        case Conversion::kNone:
            store(r, p, slot, v);
            break;
        case Conversion::kColorSaturation:
            store(r, p, slot, v * 0.2 - 10.0);
            break;
        case Conversion::kGamma:
            // ln(g) has no value for g <= 0: the slot keeps its default.
            if (v > 0)
                store(r, p, slot,
                      std::log(v) * (v <= 1 ? -9.617966939259757 : -14.426950408889635));
            break;
        case Conversion::kClip:
            // A negative clip has no real power: it reads as 0.
            store(r, p, slot, 10.0 * std::pow(0.1 * std::max(v, 0.0), 3.063922574380088));
            break;
    }
}

// Smoothing of the Details Enhancer: the mode picks Slider (slot 17 holds the
// value) or Light (slot 5 holds a level named by a word).
void read_smoothing(const Region& r, float* p, bool* found) {
    const size_t mode = r.text.find("lvtm:SmoothingMode", r.begin);
    if (mode != npos) {
        const size_t value = mode + 18 + (r.attribute ? 2 : 1);
        if (r.text.starts_with_at(value, "Light"))
            p[de_slot::kSmoothingMode] = 0;
        else if (r.text.starts_with_at(value, "Slider"))
            p[de_slot::kSmoothingMode] = 1;
    }
    found[de_slot::kSmoothingMode] = true;
    if (p[de_slot::kSmoothingMode] == 1) {
        if (!found[de_slot::kSmoothing]) {
            const TagValue t = searchForTag(r, "Smoothing", Kind::kNumber);
            if (t.located) found[de_slot::kSmoothing] = true;
            if (t.count == 1) store_converted(r, p, de_slot::kSmoothing, t.v[0], Conversion::kNone);
        }
        return;
    }
    const size_t value = locate_value(r, "Smoothing");
    if (value == npos) return;
    for (int level = 0; level < 5; ++level) {
        if (r.text.starts_with_at(value, kSmoothingWords[level])) {
            p[de_slot::kSmoothingLevel] = static_cast<float>(level);
            break;
        }
    }
}

void run_lookups(const Region& r, std::span<const Lookup> lookups, float* p, bool* found) {
    for (const Lookup& l : lookups) {
        if (l.kind == Kind::kSmoothing) {
            read_smoothing(r, p, found);
            continue;
        }
        if (found[l.slot]) continue;
        const TagValue t = searchForTag(r, l.name, l.kind);
        if (!t.located) continue;
        found[l.slot] = true;
        if (l.kind == Kind::kList) {
            if (t.count != 8) continue;
            // A list holding "nan" or "inf" is refused whole.
            if (!std::all_of(t.v, t.v + 8, [](Number n) { return n.finite; })) continue;
            for (int i = 0; i < 8; ++i)
                store(r, p, l.slot + i, t.v[i].v);
        } else if (t.count == 1) {
            store_converted(r, p, l.slot, t.v[0], l.conversion);
        }
    }
}

// Lens mode: the lens name of the aux description, at most 63 characters.
int read_lens(int length, const Text& text, char* lensOut) {
    if (length <= 44) return 0;
    static const std::string auxPattern = std::string(kAuxXmlns) + '\'' + std::string(kAuxUri);
    const size_t ns = find_any_quote(text.view(), auxPattern, 0);
    if (ns == npos) return 0;
    size_t tag = text.find("aux:Lens", ns + auxPattern.size());
    while (tag != npos && text.at(tag + 8) != '>' && text.at(tag + 8) != '=')
        tag = text.find("aux:Lens", tag + 1);
    if (tag == npos) return 0;
    size_t begin, end;
    if (text.at(tag + 8) == '>') {
        begin = tag + 9;
        end = text.find("</aux:Lens", begin);
    } else {
        if (text.at(tag + 9) != '"') return 0;
        begin = tag + 10;
        end = text.find("\"", begin);
    }
    if (end == npos) return 0;
    const size_t n = end - begin;
    if (n >= 1 && n <= 63 && lensOut) std::memcpy(lensOut, text.ptr(begin), n);
    return static_cast<int>(begin);
}

}  // namespace

int get_settings_from_xmp(int method, int length, const char* text, char* lensOut,
                          MethodSettings* out) {
    if (!text || length < 1 || text[length - 1] != '\0') return -3;
    const Text t(text, strnlen(text, static_cast<size_t>(length)));
    if (method == 100) return read_lens(length, t, lensOut);
    if (length <= 35) return 0;

    const std::string_view nsPattern = settings_namespace_pattern();
    const size_t ns = find_any_quote(t.view(), nsPattern, 0);
    if (ns == npos) return 0;

    // The first version tag that holds "major.minor" opens the method search;
    // without one nothing further is found.
    size_t methodSearch = t.size();
    for (size_t v = t.find("lvtm:Version", ns + nsPattern.size()); v != npos;
         v = t.find("lvtm:Version", v + 1)) {
        if (reads_version(t.ptr(v + 13)) || reads_version(t.ptr(v + 14))) {
            methodSearch = v + 12;
            break;
        }
    }

    const size_t methodTag = t.find("lvtm:Method", methodSearch);
    int packetMethod = 0;
    bool attribute = false;
    if (methodTag != npos) {
        attribute = t.at(methodTag + 11) == '=';
        const size_t value = methodTag + 11 + (attribute ? 2 : 1);
        for (const MethodName& m : kMethodNames) {
            if (t.starts_with_at(value, m.name)) {
                packetMethod = m.id;
                break;
            }
        }
    }
    if (method == -1) return methodTag == npos ? -5 : packetMethod;
    if (methodTag == npos ? method != 0 : packetMethod != method) return -5;

    MethodSettings s;
    def_param(method, &s);
    bool found[kMethodSettingsSlots] = {};
    const Region region{t, methodTag == npos ? t.size() : methodTag, attribute, method};
    run_lookups(region, method_lookups(method), s.slot, found);
    run_lookups(region, kReadCommon, s.slot, found);
    if (out) *out = s;
    return static_cast<int>(region.begin);
}

int lvsettings_occurences_in_xmp(int length, const char* text) {
    if (!text || length < 1 || text[length - 1] != '\0') return -3;
    const std::string_view t(text, strnlen(text, static_cast<size_t>(length)));
    const std::string_view pattern = settings_namespace_pattern();
    int count = 0;
    for (size_t at = find_any_quote(t, pattern, 0); at != npos;
         at = find_any_quote(t, pattern, at + pattern.size()))
        ++count;
    return count;
}
