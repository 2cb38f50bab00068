// The merge settings readers. Each dictionary comes from the user-defaults store, that is from
// a file the user may have edited or an older version written: a key holding something other
// than a number reads as absent, and a huge number is clamped to the 32-bit range before any
// arithmetic, so that no stored value reaches an undefined conversion.
#include "objects/app/merge_settings.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "imaging/core/image_ops.h"
#include "objects/app/dictionary_numbers.h"
#include "platform/defaults.h"

namespace lv_objects {

namespace {

std::optional<int32_t> setting(const platform::Defaults& defaults, const char* dictionary,
                               const char* key) {
    const std::optional<QVariantMap> d = defaults.dictionaryForKey(QString::fromLatin1(dictionary));
    if (!d) return std::nullopt;
    return int32_for_key(*d, key);
}

}  // namespace

int getAlignType(const platform::Defaults& defaults) {
    return setting(defaults, kAlignmentSettingsKey, kNeedAlignmentKey) == 0 ? -1 : 1;
}

int getDeghostingStrength(const platform::Defaults& defaults) {
    const int32_t a =
        setting(defaults, kGhostRemovalSettingsKey, kDeghostingStrengthKey).value_or(50);
    if (a < 1) return 0;
    double strength;
    if (a <= 24)
        strength = 160.0 - 2.4 * a;
    else if (a <= 49)
        strength = 130.0 - 1.2 * a;
    else
        strength = 95.0 - 0.5 * a;
    // From a clamped a the strength lies within -1.1e9 .. 158: the cut is defined.
    return int(std::trunc(strength));
}

int getNoiseReductionWhere(const platform::Defaults& defaults) {
    return setting(defaults, kNoiseReductionSettingsKey, kNoiseReductionWhereKey).value_or(0);
}

int noiseReductionCount(int photoCount, int where) {
    if (photoCount < 2) return std::max(photoCount, 0);
    const bool odd = photoCount % 2 == 1;
    if (where == 0) return photoCount / 2;
    if (where == 1) return photoCount / 2 + (odd ? 1 : 0);
    return photoCount;
}

std::vector<int> photosToReduce(const std::vector<float>& light, int where) {
    const int n = int(std::min<size_t>(light.size(), size_t(std::numeric_limits<int>::max())));
    std::vector<int> order(size_t(n), 0);
    fClassementCroissant(n, light.data(), order.data());
    order.resize(size_t(noiseReductionCount(n, where)));
    return order;
}

}  // namespace lv_objects
