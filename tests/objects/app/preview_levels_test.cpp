/*
 * Checks getBasePreviewSizes, which turns a photo's width and height plus a defaults store into a
 * map of three preview levels. The first test uses an empty store and checks that the minimum and
 * maximum follow size thresholds and orientation while the default stays 0. The second stores a
 * PreviewDefaultSize and checks that it is clamped into the [min, max] range found for that size,
 * with unusable values read as absent.
 */
#include "objects/app/preview_levels.h"

#include <gtest/gtest.h>

#include "tests/objects/app/defaults_store.h"

namespace {

TEST(PreviewSizes, LevelsFollowThePhotoSizeAndOrientation) {
    struct Case {
        int w, h, min, max;
    } cases[] = {
        {3000, 2000, -3, 4},                      // 3000 > 1520
        {2000, 3000, -2, 4},                      // portrait: never below -2
        {800, 600, -2, 0},                        // 800 <= 880
        {200, 150, 0, 0},    {1056, 700, -3, 1},  // each threshold is inclusive
        {1057, 700, -3, 2},  {1520, 700, -3, 3}, {1521, 700, -3, 4},
        {700, 700, -2, 1},  // square: the portrait base 685
        {511, 300, -1, 0},   {512, 300, -2, 0},  {0, 0, 0, 0},
    };
    lvtest::DefaultsStore defaults;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << " x " << c.h);
        // A fresh store holds nothing, so the default level is 0 for every size and the map has
        // exactly three keys.
        const QVariantMap levels = lv_objects::getBasePreviewSizes(c.w, c.h, *defaults);
        EXPECT_EQ(levels.value("PreviewMinSize"), c.min);
        EXPECT_EQ(levels.value("PreviewMaxSize"), c.max);
        EXPECT_EQ(levels.value("PreviewDefaultSize"), 0);
        EXPECT_EQ(levels.size(), 3);
    }
}

TEST(PreviewSizes, StoredDefaultLevelIsKeptWithinTheAllowedLevels) {
    struct Case {
        const char* name;
        QVariant stored;  // invalid: absent
        int w, level;
    } cases[] = {
        {"absent", {}, 3000, 0},
        {"within", 2, 3000, 2},
        {"above the max", 9, 3000, 4},
        {"below the min", -9, 3000, -3},
        {"above the max of a small photo", 3, 800, 0},
        {"huge", 1e15, 3000, 4},
        {"beyond 64 bits: absent", 1e30, 3000, 0},
        {"not a number", QStringLiteral("large"), 3000, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        lvtest::DefaultsStore defaults;
        // Only valid values are written, so the absent case leaves the key unset.
        if (c.stored.isValid()) defaults->setObject("PreviewDefaultSize", c.stored);
        // The height keeps the 3:2 landscape ratio, so width 800 gives 533 rows, whose maximum
        // level is 0; that is why a stored 3 ends at 0.
        EXPECT_EQ(lv_objects::getBasePreviewSizes(c.w, 2000 * c.w / 3000, *defaults)
                      .value("PreviewDefaultSize"),
                  c.level);
    }
}

}  // namespace
