// The ghost-removal setting, which both windows read: the step-1 controller before a merge and
// the step-2 window before it reduces the preview's ghost mask. A value other than the number 1,
// or none, leaves ghost removal off.
#include "adjust/vexo_misc_utils.h"
#include "objects/app/dictionary_numbers.h"
#include "objects/app/merge_settings.h"
#include "platform/defaults.h"

bool VexoMiscUtils::needDeghosting(const platform::Defaults* defaults) {
    const platform::Defaults& store = defaults ? *defaults : platform::Defaults::standard();
    const std::optional<QVariantMap> settings =
        store.dictionaryForKey(QString::fromLatin1(lv_objects::kGhostRemovalSettingsKey));
    return settings && lv_objects::int32_for_key(*settings, lv_objects::kNeedGhostRemovalKey) == 1;
}
