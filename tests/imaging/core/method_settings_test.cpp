/*
 * Checks the fixed 240-byte settings record and the functions that read it by method id: names,
 * each method's defaults, the per-slot value ranges, the comparison that decides whether cached
 * work still matches, the colour-parameter queries and the slider-to-parameter mapping. Each test
 * builds a record in one of three ways: zeroed, filled with a sentinel, or set by def_param. It
 * then changes chosen slots and checks the function's result against a table of cases. Method ids
 * 0 to 16 are walked in full, while ids outside that range are probed only for method_name and
 * method_has_settings.
 */
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>

#include <gtest/gtest.h>

#include "imaging/core/core.h"

namespace {

// Sets all sixty slots to v, so a function that writes only some slots leaves v visible in the
// rest.
MethodSettings filled(float v) {
    MethodSettings s;
    for (float& x : s.slot)
        x = v;
    return s;
}

}  // namespace

TEST(MethodSettings, IsA240ByteBlobOfFloats) {
    EXPECT_EQ(sizeof(MethodSettings), 240u);
    // sizeof on the array member counts its elements: 240 / 4 = 60 floats, the whole record, so
    // the record holds nothing besides slot.
    EXPECT_EQ(sizeof(MethodSettings::slot) / sizeof(float), 60u);
}

TEST(MethodName, NamesTheMethodsThePacketCarries) {
    EXPECT_STREQ(method_name(1), "Details Enhancer");
    EXPECT_STREQ(method_name(4), "Tone Balancer");
    EXPECT_STREQ(method_name(13), "Fusion/2 images");
    EXPECT_STREQ(method_name(15), "Fusion/Interior");
    // The listed ids give a null pointer, both those outside 0..16 and those inside it such as 5,
    // 9 and 12.
    for (int id : {-1, 0, 5, 9, 12, 16, 100})
        EXPECT_EQ(method_name(id), nullptr) << id;
}

TEST(DefParam, SetsEachMethodsDefaultsOverAZeroRecord) {
    struct Case {
        int method;
        std::initializer_list<std::pair<int, float>> set;
    };
    // Each row lists only the slots that hold a non-zero value after def_param; every other slot
    // is expected to be exactly 0.
    const Case cases[] = {
        {0, {}},
        {1, {{1, 70}, {3, 0.25f}, {5, 1}, {7, 2}, {16, 1}}},
        {2, {}},
        {3, {{0, 50}, {2, 20}, {3, 0.6f}, {4, 0.25f}}},
        {4, {{0, 50}, {3, std::bit_cast<float>(std::uint32_t{0x3F1A84EE})}}},
        {5, {}},
        {6, {}},
        {7, {}},
        {8, {}},
        {9, {}},
        {10, {{8, 2}}},
        {11, {{2, 70}}},
        {12, {{8, 2}, {9, 1}}},
        {13, {}},
        {14, {}},
        {15, {{8, 2}, {9, 1}}},
        {16, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.method);
        // Zero-initialised, so any slot a row does not list is compared against 0.
        MethodSettings expected{};
        for (auto [slot, v] : c.set)
            expected[slot] = v;
        MethodSettings s = filled(-7);  // stale values must not survive
        // def_param returns 0 for every id from 0 to 16, including ids that set no non-zero
        // default.
        EXPECT_EQ(def_param(c.method, &s), 0);
        // memcmp compares bit patterns over all 240 bytes, so a -0.0 left in a slot would fail
        // here even though it equals 0.0 as a float.
        EXPECT_EQ(std::memcmp(&s, &expected, sizeof s), 0);
    }
}

TEST(DefParam, ToneBalancerWhiteClipHasTheExactBitPattern) {
    MethodSettings s;
    def_param(4, &s);
    // Comparing the raw bits rather than a float literal pins the stored value exactly, with no
    // dependence on how a decimal literal rounds.
    EXPECT_EQ(std::bit_cast<std::uint32_t>(s[3]), 0x3F1A84EEu);
}

// The reader holds what it reads to these rows, so a tagged slot without a row would store
// anything, and a default outside its row could not be read back as written.
TEST(MethodSlotRange, CoversEveryTaggedSlotAndHoldsItsDefault) {
    for (int method = 0; method <= 16; ++method) {
        MethodSettings d;
        def_param(method, &d);
        for (int slot = 0; slot < kMethodSettingsSlots; ++slot) {
            SCOPED_TRACE(testing::Message() << "method " << method << " slot " << slot);
            const SettingRange* r = method_slot_range(method, slot);
            // Only named slots are required to have a row; an unnamed slot that has one is still
            // checked below.
            if (method_slot_name(method, slot)) {
                ASSERT_NE(r, nullptr);
            }
            if (!r) continue;
            // The row returned must describe the slot asked for, so a lookup that returns a
            // neighbouring row fails here.
            EXPECT_EQ(r->slot, slot);
            EXPECT_LT(r->min, r->max);
            // The default written by def_param must lie in [min, max], both ends included.
            EXPECT_GE(d[slot], r->min);
            EXPECT_LE(d[slot], r->max);
        }
    }
    // Slots no tag sets (run-time values, the Interior flag) have no row.
    EXPECT_EQ(method_slot_range(3, 18), nullptr);
    EXPECT_EQ(method_slot_range(15, 9), nullptr);
    EXPECT_EQ(method_slot_range(1, 29), nullptr);
}

TEST(HasSameHdrSettings, IgnoresSlotsOutsideTheCoreList) {
    MethodSettings a;
    def_param(1, &a);
    // Strength, Saturation, Brightness, temperature and colour slots of the
    // Details Enhancer do not invalidate cached work.
    for (int slot : {1, 2, 8, 12, 21, 28, 29, 35, 41, 49, 51}) {
        SCOPED_TRACE(slot);
        MethodSettings b = a;
        // Adding 3 moves the slot off its default whatever that is; slot 1, for instance, goes
        // from 70 to 73.
        b[slot] += 3;
        // 1 means the two records count as the same settings.
        EXPECT_EQ(has_same_hdr_settings(1, &a, &b), 1);
    }
    for (int slot : {0, 3, 4, 5, 6, 7, 15, 16, 17}) {
        SCOPED_TRACE(slot);
        MethodSettings b = a;
        b[slot] += 3;
        // 0 means a compared slot differs.
        EXPECT_EQ(has_same_hdr_settings(1, &a, &b), 0);
    }
}

TEST(HasSameHdrSettings, ComparesEachMethodsCoreSlots) {
    struct Case {
        int method, slot, expected;
    };
    // Each case raises one slot from 0 to 1. An expected 1 means that slot is outside the method's
    // compared list, and 0 means it is inside it. Methods 0, 12 and 13 give -1 whatever the slot.
    const Case cases[] = {
        {2, 0, 1},  {2, 1, 0},   {2, 4, 0},  {3, 15, 0},  {3, 8, 1},  {4, 5, 0},
        {4, 13, 1}, {10, 7, 0},  {10, 3, 1}, {15, 8, 0},  {15, 9, 1}, {11, 2, 0},
        {11, 1, 1}, {12, 0, -1}, {0, 0, -1}, {13, 0, -1},
    };
    const MethodSettings a{};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "method " << c.method << " slot " << c.slot);
        MethodSettings b{};
        b[c.slot] = 1;
        EXPECT_EQ(has_same_hdr_settings(c.method, &a, &b), c.expected);
    }
    // -1 comes back even when both pointers name the same record, so it depends on the method and
    // not on any difference.
    EXPECT_EQ(has_same_hdr_settings(12, &a, &a), -1);
}

TEST(HasColorParam, ToneBalancerSaturationIsNeutralAtFiveThirds) {
    MethodSettings s{};
    // For method 4 a value of 5/3 in slot 13 reports no colour change, while 0 in that slot does,
    // so a zeroed method-4 record counts as coloured.
    s[13] = 5.0f / 3.0f;
    EXPECT_EQ(has_color_param(4, &s), 0);
    s[13] = 0;
    EXPECT_EQ(has_color_param(4, &s), 1);
}

TEST(HasColorParam, ReportsBasicColourBeforeIndividualColours) {
    struct Case {
        int method, slot, expected;
    };
    // The result is 0, 1 or 2 depending on which slot is non-zero. For method 1, slots 21, 29 and
    // 49 give 2, slots 2, 8 and 12 give 1, and slots 13 and 30 give 0.
    const Case cases[] = {
        {1, 29, 2}, {1, 21, 2}, {1, 49, 2},  {7, 39, 2}, {1, 30, 0}, {1, 2, 1},  {1, 8, 1},
        {1, 12, 1}, {1, 13, 0}, {2, 0, 1},   {2, 8, 0},  {3, 13, 1}, {10, 6, 1}, {15, 3, 1},
        {11, 1, 1}, {12, 6, 1}, {14, 13, 1}, {7, 12, 0}, {0, 51, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "method " << c.method << " slot " << c.slot);
        MethodSettings s{};
        if (c.method == 4) s[13] = 5.0f / 3.0f;
        s[c.slot] = 1;
        EXPECT_EQ(has_color_param(c.method, &s), c.expected);
    }
    MethodSettings both{};
    both[2] = 1;
    both[25] = 1;
    // With slots 2 and 25 both non-zero, method 1 reports 1, the value slot 2 gives on its own.
    EXPECT_EQ(has_color_param(1, &both), 1);
}

TEST(IndexIsColorParam, CountsTheListsAndTheMethodsColourSlots) {
    struct Case {
        int method, slot, expected;
    };
    // Method 0 answers 0 even for slot 2, a colour slot of method 1, so the answer depends on the
    // method as well as the slot.
    const Case cases[] = {
        {2, 0, 1},  {1, 0, 0},  {7, 30, 1}, {1, 21, 1}, {1, 49, 1}, {1, 50, 0},
        {1, 20, 0}, {1, 2, 1},  {1, 8, 1},  {1, 12, 1}, {4, 13, 1}, {4, 2, 0},
        {10, 3, 1}, {11, 1, 1}, {13, 6, 1}, {7, 12, 0}, {0, 2, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "method " << c.method << " slot " << c.slot);
        EXPECT_EQ(index_is_color_param(c.method, c.slot), c.expected);
    }
}

TEST(MethodHasSettings, FalseOnlyForTheCombiningMethods) {
    for (int id = -2; id <= 20; ++id) {
        SCOPED_TRACE(id);
        // Only ids 12 to 14 give 0. Every other id from -2 to 20 gives 1, including ids that
        // method_name does not name.
        EXPECT_EQ(method_has_settings(id), id >= 12 && id <= 14 ? 0 : 1);
    }
}

TEST(SliderMapping, RoundsHalvesDownAndClampsWildValues) {
    EXPECT_EQ(slider2param(50, 1.0), 100000);
    EXPECT_EQ(slider2param(100, 2.0), 200000);
    EXPECT_EQ(slider2param(0, 1.0), 0);
    EXPECT_EQ(paramf2slider(10, 2.0), 100);
    EXPECT_EQ(paramf2slider(0.24f, 1.0), 2);
    // 0.24 and 0.26 sit on either side of a half step and land on 2 and 3.
    EXPECT_EQ(paramf2slider(0.26f, 1.0), 3);
    // Results beyond int range, and non-finite ones, stay defined.
    EXPECT_EQ(slider2param(100000, 3.0), 2147483647);
    // A result far below int range saturates to the smallest int, and a NaN result becomes 0.
    EXPECT_EQ(paramf2slider(-1e30f, 1.0), -2147483647 - 1);
    EXPECT_EQ(paramf2slider(NAN, 1.0), 0);
    EXPECT_EQ(slider2param(-50, 0.5), 0);  // negative base, fractional power
}
