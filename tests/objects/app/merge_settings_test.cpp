#include "objects/app/merge_settings.h"

#include <limits>

#include <gtest/gtest.h>

#include "tests/objects/app/defaults_store.h"

namespace {

using namespace lv_objects;

// One setting of a dictionary in a store of its own; an invalid value leaves the key out of
// the dictionary.
struct Stored {
    lvtest::DefaultsStore store;
    Stored(const char* dictionary, const char* key, const QVariant& value) {
        QVariantMap d;
        if (value.isValid()) d.insert(key, value);
        store->setDictionary(dictionary, d);
    }
};

TEST(MergeSettings, DeghostingStrengthFromTheStoredChoice) {
    constexpr double kHuge = 1e12;
    struct Case {
        const char* name;
        QVariant stored;  // invalid: key absent
        int strength;
    } cases[] = {
        {"Very Mild", 20, 112},
        {"Mild", 35, 88},
        {"Medium", 50, 70},
        {"Strong", 65, 62},
        {"Very Strong", 80, 55},
        {"absent", {}, 70},
        {"0", 0, 0},
        {"0.5", 0.5, 0},
        {"negative", -3, 0},
        {"24", 24, 102},
        {"25", 25, 100},
        {"49", 49, 71},
        {"190: no ghost removal", 190, 0},
        {"huge: clamped before the cut", kHuge,
         int(95.0 - 0.5 * std::numeric_limits<int32_t>::max())},
        {"huge negative", -kHuge, 0},
        {"a string reads as absent", QStringLiteral("35"), 70},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Stored s("GhostRemovalSettings", "DeghostingStrength", c.stored);
        EXPECT_EQ(getDeghostingStrength(*s.store), c.strength);
    }
    EXPECT_EQ(getDeghostingStrength(*lvtest::DefaultsStore()), 70);  // no dictionary
}

TEST(MergeSettings, AlignTypeIsOffOnlyForAStoredZero) {
    struct Case {
        const char* name;
        QVariant stored;
        int type;
    } cases[] = {
        {"0", 0, -1},
        {"1", 1, 1},
        {"absent", {}, 1},
        {"2", 2, 1},
        {"string", QStringLiteral("0"), 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Stored s("AlignmentSettingsV3", "NeedAlignment", c.stored);
        EXPECT_EQ(getAlignType(*s.store), c.type);
    }
    EXPECT_EQ(getAlignType(*lvtest::DefaultsStore()), 1);
    // A dictionary key that holds another kind of value is not a dictionary.
    lvtest::DefaultsStore wrongKind;
    wrongKind->setInteger("AlignmentSettingsV3", 0);
    EXPECT_EQ(getAlignType(*wrongKind), 1);
}

TEST(MergeSettings, NoiseReductionReducesTheDarkestByTheStoredChoice) {
    // Relative exposures of five photos, shuffled: index 3 is the darkest, then 0, 4, 1, 2.
    const std::vector<float> five{0.5f, 2.0f, 4.0f, 0.25f, 1.0f};
    const std::vector<float> four{2.0f, 0.5f, 1.0f, 4.0f};
    struct Case {
        const char* name;
        std::vector<float> light;
        QVariant where;  // invalid: absent
        std::vector<int> reduced;
    } cases[] = {
        {"five, where 1", five, 1, {3, 0, 4}},
        {"five, where 0", five, 0, {3, 0}},
        {"five, absent", five, {}, {3, 0}},
        {"five, where 2", five, 2, {3, 0, 4, 1, 2}},
        {"five, where -1", five, -1, {3, 0, 4, 1, 2}},
        {"five, a string reads as absent", five, QStringLiteral("2"), {3, 0}},
        {"four, where 1", four, 1, {1, 2}},
        {"four, where 0", four, 0, {1, 2}},
        {"one, where 0", {1.0f}, 0, {0}},
        {"none", {}, 1, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Stored s("NoiseReductionSettingsV3", "NoiseReductionWhere", c.where);
        EXPECT_EQ(photosToReduce(c.light, getNoiseReductionWhere(*s.store)), c.reduced);
    }
}

// A set without exposure data gives every photo the relative exposure 1: the ranking then
// falls back on the indices and picks the last photos, bright or dark. Their mean brightness
// ranks them by the light they caught.
TEST(MergeSettings, NoiseReductionWithoutExposuresPicksTheDarkestByBrightness) {
    const std::vector<float> exposures(5, 1.0f);
    EXPECT_EQ(photosToReduce(exposures, 1), (std::vector<int>{4, 3, 2}));
    const std::vector<float> brightness{120.0f, 30.0f, 200.0f, 60.0f, 245.0f};
    EXPECT_EQ(photosToReduce(brightness, 1), (std::vector<int>{1, 3, 0}));
}

}  // namespace
