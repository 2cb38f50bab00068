// The slots of the settings record, by name, and one table per method that says
// what each slot is: its XMP tag, factory default, whether it is a core or a
// colour setting, whether the operator writes it while it runs, and the values
// the operator accepts. def_param, the record queries and the XMP reader and
// writer are built on these tables; the operators read slots by these names.
#pragma once

#include <limits>
#include <span>

/// How the packet writes a tagged slot.
enum class SlotFormat : unsigned char {
    kNone,           // no tag of its own
    kOneDecimal,     // "%1.1f"
    kSixDecimals,    // "%f"
    kClip,           // the clip converted for the Contrast Optimizer and Tone Balancer, "%1.3f"
    kYesNo,          // "Yes" or "No "
    kSmoothingMode,  // "Slider" or "Light"
    kSmoothing,      // the slider value, or the Light level's word (from the level slot)
    kListItem,       // one value of a comma-separated list that shares its tag
};

/// What a change of the slot invalidates.
enum class SlotUse : unsigned char {
    kCore,   // the cached intermediate results (has_same_hdr_settings compares it)
    kColor,  // only the colour work (index_is_color_param)
    kOther,  // neither: the final stage's own settings and values the windows never set
};

/// Where the slot's value comes from.
enum class SlotOrigin : unsigned char {
    kTag,        // the packet's tag of the row (read back from it)
    kSharedTag,  // the packet's tag of another row (the Light smoothing level)
    kUntagged,   // the factory default; no packet carries it
    kRunTime,    // written by the operator or the dispatcher while it runs
};

/// One slot of a method. Ranges: a value outside [min, max] leaves the span in
/// which the operator's formulas hold, or changes nothing the nearer end does not
/// already give. They document the operators and are not enforced on the record;
/// the preset reader holds what it reads to them.
struct MethodSlot {
    int slot;
    const char* tag;  // the XMP tag, or nullptr
    SlotFormat format;
    float def;
    SlotUse use;
    SlotOrigin origin;
    float min, max;
};

namespace slot_detail {
inline constexpr float kAny = std::numeric_limits<float>::max();
}  // namespace slot_detail

/// Details Enhancer (method 1).
namespace de_slot {
inline constexpr int kToneCompression = 0;
inline constexpr int kStrength = 1;
inline constexpr int kSaturation = 2;
inline constexpr int kWhiteClip = 3;
inline constexpr int kBlackClip = 4;
inline constexpr int kSmoothingLevel = 5;  // Light mode: 0 Very High to 4 Very Low
inline constexpr int kDetailContrast = 6;
inline constexpr int kMicrosmoothing = 7;
inline constexpr int kBrightness = 8;
inline constexpr int kHighlightsSmoothing = 9;
inline constexpr int kShadowsSmoothing = 10;
inline constexpr int kShadowsClipping = 11;
inline constexpr int kTemperature = 12;
inline constexpr int kSaturationHighlights = 13;
inline constexpr int kSaturationShadows = 14;
inline constexpr int kPano360 = 15;
inline constexpr int kSmoothingMode = 16;  // 0 Light (level slot), 1 Slider (slider slot)
inline constexpr int kSmoothing = 17;      // Slider mode's value
inline constexpr int kSolverPrecision = 18;
}  // namespace de_slot

/// Tone Compressor (method 2).
namespace tc_slot {
inline constexpr int kBrightness = 0;
inline constexpr int kCompression = 1;
inline constexpr int kContrast = 2;
inline constexpr int kWhiteClip = 3;
inline constexpr int kBlackClip = 4;
inline constexpr int kTemperature = 12;
inline constexpr int kSaturation = 13;
}  // namespace tc_slot

/// Contrast Optimizer (method 3).
namespace co_slot {
inline constexpr int kStrength = 0;
inline constexpr int kToneCompression = 1;
inline constexpr int kLightingEffect = 2;
inline constexpr int kWhiteClip = 3;
inline constexpr int kBlackClip = 4;
inline constexpr int kZoneSlope = 5;  // run time: the zone curve's two parameters
inline constexpr int kBrightness = 8;
inline constexpr int kLuminance = 9;
inline constexpr int kZoneCurve = 7;
inline constexpr int kZoneMode = 10;      // run time: the zone statistics' code, -1 none
inline constexpr int kDynamicRange = 11;  // run time: the measured dynamic range
inline constexpr int kTemperature = 12;
inline constexpr int kSaturation = 13;
inline constexpr int kPano360 = 15;
inline constexpr int kFullSizeLevels = 16;  // a reduced picture's full-size level count, or 0
inline constexpr int kOneLevelRange = 18;   // run time: the zone statistics' dynamic range
// The largest count slot kFullSizeLevels takes: a generous bound above any picture's (a side
// below 2^31 pixels has at most 30 levels); a count above it is taken for 0.
inline constexpr int kMaxFullSizeLevels = 64;
}  // namespace co_slot

/// Tone Balancer (method 4).
namespace tb_slot {
inline constexpr int kStrength = 0;
inline constexpr int kLighting = 1;
inline constexpr int kBoost = 2;
inline constexpr int kWhiteClip = 3;
inline constexpr int kBlackClip = 4;
inline constexpr int kMicrocontrast = 5;
inline constexpr int kColorFactor = 7;  // the colour work's factor (x 0.1); no control sets it
inline constexpr int kBrightness = 8;
inline constexpr int kExtraFlag = 11;  // 1 sets the renderer's first extra flag
inline constexpr int kTemperature = 12;
inline constexpr int kSaturation = 13;
inline constexpr int kPano360 = 15;
inline constexpr int kBlackPoint = 17;  // run time: the levels the first pass measured
inline constexpr int kWhitePoint = 18;
}  // namespace tb_slot

/// Fusion/Natural (10), Fusion/Interior (15) and Auto combining (12) share one
/// layout; Fusion/Intensive (11) and the two-image and average methods (13, 14)
/// have their own.
namespace fn_slot {
inline constexpr int kStrength = 0;
inline constexpr int kExposureBalance = 1;
inline constexpr int kShadowsContrast = 2;
inline constexpr int kSaturation = 3;
inline constexpr int kWhiteClip = 4;
inline constexpr int kBlackClip = 5;
inline constexpr int kBrightness = 6;
inline constexpr int kPano360 = 7;
inline constexpr int kSharpness = 8;
inline constexpr int kTemperature = 12;
}  // namespace fn_slot

namespace fi_slot {
inline constexpr int kDepthHighlights = 0;
inline constexpr int kHighlights = 1;
inline constexpr int kShadows = 2;
inline constexpr int kSaturation = 3;
inline constexpr int kBrightness = 6;
inline constexpr int kPano360 = 7;
inline constexpr int kLocalContrast = 8;
inline constexpr int kInterior = 9;  // set by the dispatcher: the Interior regime
// The local pass of the Interior regime: the driver writes the first and the last of
// these; the three weight variants are 0 in every record the application writes.
inline constexpr int kLocalStatistics = 10;  // not negative: the statistics pass runs
inline constexpr int kToneWeights = 14;      // tone-dependent weights above 70
inline constexpr int kGhostWeights = 16;     // 1: weights from the ghost mask
inline constexpr int kSecondCurves = 17;     // above 0: the second pair of tone curves
inline constexpr int kGuideImage = 18;       // the level pass's guide: 1, the photo
inline constexpr int kTemperature = 12;
}  // namespace fi_slot

namespace ac_slot {
inline constexpr int kBrightness = 6;
inline constexpr int kLocalContrast = 8;
inline constexpr int kInterior = 9;
inline constexpr int kTemperature = 12;
inline constexpr int kSaturation = 13;
}  // namespace ac_slot

namespace fx_slot {
inline constexpr int kStrength = 0;
inline constexpr int kSaturation = 1;
inline constexpr int kRadius = 2;
inline constexpr int kBrightness = 6;
inline constexpr int kTemperature = 12;
}  // namespace fx_slot

namespace f2_slot {
inline constexpr int kFirstPhoto = 0;  // photo indexes of the two-image combination
inline constexpr int kSecondPhoto = 1;
inline constexpr int kBrightness = 6;
inline constexpr int kTemperature = 12;
inline constexpr int kSaturation = 13;
}  // namespace f2_slot

/// Slots every id shares.
namespace common_slot {
inline constexpr int kCacheMode = 19;         // run time: 0 render, 1 reuse the core, 2 keep it
inline constexpr int kSaturationColors = 21;  // eight values, then an unused ninth
inline constexpr int kTemperatureColors = 31;
inline constexpr int kBrightnessColors = 41;
inline constexpr int kColorListLength = 8;
inline constexpr int kFirstColorSlot = 21;  // 21 to 49 all count as colour
inline constexpr int kLastColorSlot = 49;
inline constexpr int kBlendingOpacity = 51;
inline constexpr int kBlendWithEV = 52;
inline constexpr int kAdjustmentBlocks = 55;  // blocks of the adjustment map after the first
inline constexpr int kFirstColumn = 56;       // a partial render's column range
inline constexpr int kLastColumn = 57;
}  // namespace common_slot

/// The rows of a method, tagged rows first in the order the packet writes them.
/// Returns: an empty span for ids without rows of their own (0, 5 to 9, 16 and up).
std::span<const MethodSlot> method_slots(int method);

/// The rows every id shares (the colour lists, blending, run-time and partial-render
/// slots), tagged rows first in the order the packet writes them.
std::span<const MethodSlot> common_slots();

/// The row of a slot: the method's own, else the common one.
/// Returns: nullptr for a slot that neither the method's rows nor the common rows hold.
const MethodSlot* find_method_slot(int method, int slot);
