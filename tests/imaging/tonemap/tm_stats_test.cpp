/*
 * Checks tm_stats, which reads a log-luminance pyramid and a settings array, writes up to eight
 * zone boundaries, returns how many it wrote and stores a dynamic-range value in settings slot 18.
 * Each test builds a pyramid with the cotest helpers and puts a zone-width code in slot 10. It
 * then compares the zones and slot 18 with values worked out from the input. The cases cover flat
 * and split images, a narrow range, pyramids of zero or one level, extreme codes and a failed work
 * allocation.
 */
#include <cmath>
#include <vector>

#include <gtest/gtest.h>

#include "co_support.h"
#include "imaging/core/test_hooks.h"

namespace {

// Every slot other than 10 and 18 stays zero, so only the zone-width code changes between cases.
std::vector<float> settings_with(float slot10) {
    std::vector<float> s(60, 0.0f);
    s[10] = slot10;
    s[18] = -5.0f;  // marks "not written"
    return s;
}

TEST(TmStats, FlatImageGivesFourEqualZones) {
    const int w = 40, h = 30;
    cotest::Pyramid p = cotest::make_pyramid(std::vector<float>(size_t(w) * h, 1.75f), w, h);
    std::vector<float> s = settings_with(4.0f);
    float zones[8];
    ASSERT_EQ(tm_stats(p.nLev, w, h, s.data(), p.data.data(), zones), 4);
    for (int z = 0; z < 4; ++z)
        EXPECT_EQ(zones[z], 1.75f);
    // A flat image has no spread, so slot 18 shows the lower clamp of 2.5.
    EXPECT_EQ(s[18], 2.5f);
}

TEST(TmStats, ZonesSitOverTheLargerPopulationWithTheWidthOfSlot10) {
    // a dark 30 % on the left, a bright 70 % ten log units above it
    const int w = 100, h = 60;
    std::vector<float> v(size_t(w) * h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            v[size_t(y) * w + x] = x < 30 ? -4.0f : 6.0f;
    cotest::Pyramid p = cotest::make_pyramid(v, w, h);
    const struct {
        float code;
        double width;
    } cases[] = {{4, 0.828}, {2, 0.644}, {0, 0.46}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        std::vector<float> s = settings_with(c.code);
        float zones[8];
        const int M = tm_stats(p.nLev, w, h, s.data(), p.data.data(), zones);
        ASSERT_GE(M, 4);
        ASSERT_LE(M, 8);
        // The first zone lies above 1, past the dark pixels at -4, and the last lies no higher
        // than the bright value 6.
        EXPECT_GT(zones[0], 1.0f);
        EXPECT_LE(zones[M - 1], 6.0f);
        for (int z = 1; z < M; ++z)
            EXPECT_NEAR(zones[z] - zones[z - 1], c.width, 10.0 / 65535 + 1e-5);
        EXPECT_GE(s[18], 2.5f);
        EXPECT_LE(s[18], 12.0f);
    }
}

TEST(TmStats, ZonesWiderThanAQuarterOfTheRangeAreFewer) {
    // level 0 spans exactly 2 log units: e = 21102 bins, 4 e > 65535, so 65535 / e = 3 zones
    const int w = 16, h = 16;
    std::vector<float> v(size_t(w) * h, 1.0f);
    v[0] = 0.0f;
    v[5] = 2.0f;
    cotest::Pyramid p = cotest::make_pyramid(v, w, h);
    std::vector<float> s = settings_with(2.0f);
    float zones[8];
    ASSERT_EQ(tm_stats(p.nLev, w, h, s.data(), p.data.data(), zones), 3);
    // Bins convert back to log units as 21102 * 2 / 65535, about 1.288, the same step as code 2's
    // width of 0.644 per unit.
    EXPECT_NEAR(zones[1] - zones[0], 21102 / 32767.5, 1e-5);
}

TEST(TmStats, LevelCountEdges) {
    const int w = 8, h = 8;
    std::vector<float> v(size_t(w) * h);
    for (size_t i = 0; i < v.size(); ++i)
        v[i] = float(i) * 0.1f;
    cotest::Pyramid p = cotest::make_pyramid(v, w, h);
    float zones[8];
    // one level: slot 18 untouched, zones from the minimum (median start 0)
    std::vector<float> s = settings_with(4.0f);
    ASSERT_GE(tm_stats(1, w, h, s.data(), p.data.data(), zones), 4);
    EXPECT_EQ(s[18], -5.0f);
    EXPECT_EQ(zones[0], 0.0f);
    // no level at all: 8 zones of 9999999
    EXPECT_EQ(tm_stats(0, w, h, s.data(), p.data.data(), zones), 8);
    for (float z : zones)
        EXPECT_EQ(z, 9999999.0f);
}

TEST(TmStats, DynamicRangeIsMeasuredOnLevelOne) {
    // level 0 spans 20 log units, level 1 (set by hand) 4: slot 18 follows level 1
    const int w = 8, h = 8;
    // The pyramid is filled by hand: pyram_len2 sizes it for every level, and the filler 5 keeps
    // the untouched levels constant.
    std::vector<float> pyr(size_t(pyram_len2(w, h)), 5.0f);
    for (int i = 0; i < w * h; ++i)
        pyr[size_t(i)] = float(i % 21);
    for (int i = 0; i < 16; ++i)
        pyr[size_t(64 + i)] = 3.0f + 4.0f * float(i) / 15.0f;
    std::vector<float> s = settings_with(4.0f);
    float zones[8];
    ASSERT_GT(tm_stats(co_level_count(w, h) + 1, w, h, s.data(), pyr.data(), zones), 0);
    EXPECT_NEAR(s[18], 4.0f, 0.01f);
    // a wide level 1 clamps at 12 (a night room with its lamp spans 11.7)
    for (int i = 0; i < 16; ++i)
        pyr[size_t(64 + i)] = 20.0f * float(i) / 15.0f;
    ASSERT_GT(tm_stats(co_level_count(w, h) + 1, w, h, s.data(), pyr.data(), zones), 0);
    EXPECT_EQ(s[18], 12.0f);
}

TEST(TmStats, HostileSlot10AndNoMemory) {
    const int w = 32, h = 24;
    std::vector<float> v(size_t(w) * h);
    for (size_t i = 0; i < v.size(); ++i)
        v[i] = std::sin(float(i)) * 3.0f;
    cotest::Pyramid p = cotest::make_pyramid(v, w, h);
    const struct {
        float code;
        int minM, maxM;
    } cases[] = {{1e30f, 0, 0},     {-1e30f, 4, 8}, {INFINITY, 4, 8},
                 {-INFINITY, 4, 8}, {NAN, 4, 8},    {1e6f, 0, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        std::vector<float> s = settings_with(c.code);
        float zones[8];
        const int M = tm_stats(p.nLev, w, h, s.data(), p.data.data(), zones);
        EXPECT_GE(M, c.minM);
        EXPECT_LE(M, c.maxM);
        for (int z = 0; z < M; ++z)
            EXPECT_TRUE(std::isfinite(zones[z]));
    }
    std::vector<float> s = settings_with(4.0f);
    float zones[8] = {};
    // The first work allocation fails, so tm_stats must return kErrNoMemory and leave slot 18 at
    // its sentinel.
    ScopedWorkAllocFailure fail(1);
    EXPECT_EQ(tm_stats(p.nLev, w, h, s.data(), p.data.data(), zones), kErrNoMemory);
    EXPECT_EQ(s[18], -5.0f);
}

}  // namespace
