// The merge settings the user keeps in the user-defaults store, as the merge of a job reads
// them: alignment, ghost removal and its strength, and which photos noise reduction reduces.
#pragma once

#include <vector>

namespace platform {
class Defaults;
}

namespace lv_objects {

/// User-defaults keys of the merge settings and the keys of their dictionaries.
inline constexpr char kAlignmentSettingsKey[] = "AlignmentSettingsV3";
inline constexpr char kNeedAlignmentKey[] = "NeedAlignment";  ///< 0: do not align
inline constexpr char kCropKey[] = "Crop";                    ///< 0: keep the full frame
inline constexpr char kGhostRemovalSettingsKey[] = "GhostRemovalSettings";
inline constexpr char kNeedGhostRemovalKey[] = "NeedGhostRemoval";  ///< 1: remove ghosts
/// The merge-options dialog's choice from "Very Mild" to "Very Strong": 20, 35, 50, 65, 80.
inline constexpr char kDeghostingStrengthKey[] = "DeghostingStrength";
inline constexpr char kNoiseReductionSettingsKey[] = "NoiseReductionSettingsV3";
/// 0 always, 1 never, 2 ask before full-size processing.
inline constexpr char kNeedNoiseReductionKey[] = "NeedNoiseReduction";
/// 0 the darker half, 1 the darker half and the middle photo of an odd count, 2 all.
inline constexpr char kNoiseReductionWhereKey[] = "NoiseReductionWhere";

/// The alignment to run: -1 (do not align) when "AlignmentSettingsV3" holds "NeedAlignment"
/// with the value 0; 1 (feature alignment) otherwise, also when either is absent or holds
/// something that is not a number.
int getAlignType(const platform::Defaults& defaults);

/// The ghost detection strength from "DeghostingStrength" a of "GhostRemovalSettings" (50 when
/// absent or not a number; cut to an integer, clamped to the 32-bit range): 0 when a < 1;
/// else 160 - 2.4a up to 24, 130 - 1.2a from 25 to 49, 95 - 0.5a from 50 on, in double
/// precision cut toward zero. The dialog's 20, 35, 50, 65 and 80 give 112, 88, 70, 62 and 55;
/// absent gives 70. A stored value of 190 or more gives 0 or less, which the merge takes as
/// no ghost removal.
int getDeghostingStrength(const platform::Defaults& defaults);

/// "NoiseReductionWhere" of "NoiseReductionSettingsV3"; 0 when either is absent or the value
/// is not a number.
int getNoiseReductionWhere(const platform::Defaults& defaults);

/// How many of photoCount photos noise reduction reduces, darkest first: n / 2 for where 0,
/// n / 2 + 1 for where 1 and an odd count of 3 or more, n / 2 for where 1 and an even count,
/// all of them for any other where and for fewer than 2 photos. 0 for a negative count.
int noiseReductionCount(int photoCount, int where);

/// The photos noise reduction reduces: the indices of the noiseReductionCount darkest, darkest
/// first, as fClassementCroissant ranks light (among equal values the higher index first).
/// light: one value per photo that grows with the light the photo caught: the photos' relative
/// exposures when the set carries them, else their mean brightness. (Without exposure data
/// every photo's relative exposure is the same, and a choice on those values would pick by
/// index, bright or dark.)
std::vector<int> photosToReduce(const std::vector<float>& light, int where);

}  // namespace lv_objects
