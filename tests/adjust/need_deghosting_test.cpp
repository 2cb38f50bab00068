/*
 * Stores GhostRemovalSettings with different NeedGhostRemoval values in a fresh preferences file.
 * needDeghosting is true only for a stored number 1, whether integer or floating. A 0, a 2, the
 * string "1", an absent key and an absent dictionary all give false.
 */
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "adjust/vexo_misc_utils.h"
#include "platform/defaults.h"

namespace {

TEST(MergeSettings, GhostRemovalIsOnOnlyForAStoredOne) {
    struct Case {
        const char* name;
        QVariant stored;  // invalid: key absent
        bool on;
    } cases[] = {
        {"1", 1, true},  {"1.0", 1.0, true},    {"0", 0, false},
        {"2", 2, false}, {"absent", {}, false}, {"string", QStringLiteral("1"), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        platform::Defaults defaults(dir.filePath("prefs.ini"));
        QVariantMap settings{{"DeghostingStrength", 50}};
        if (c.stored.isValid()) settings.insert("NeedGhostRemoval", c.stored);
        defaults.setDictionary("GhostRemovalSettings", settings);
        EXPECT_EQ(VexoMiscUtils::needDeghosting(&defaults), c.on);
    }
    QTemporaryDir dir;
    platform::Defaults none(dir.filePath("prefs.ini"));
    EXPECT_FALSE(VexoMiscUtils::needDeghosting(&none));
}

}  // namespace
