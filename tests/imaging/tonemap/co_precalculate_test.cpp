/*
 * Tests how co_precalculate builds the int16 detail map of every pyramid level from a
 * log-luminance base. co_zone_params turns settings slots and a level's lighting pair into a band
 * and slope, co_compress keeps values inside the band around a zone and pulls the rest toward it,
 * and each level is then reduced with co_down and differenced with co_diff; literal_map spells
 * that pipeline out for a byte comparison. Further tests check that co_precalculate_upper together
 * with co_level0_map_rows rebuild the whole map in parts and row bands, and that thread counts,
 * allocation failures and the record entry point co_precalculate_threaded all give the same bytes.
 */
#include <algorithm>
#include <cmath>
#include <cstring>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "co_support.h"
#include "imaging/core/test_hooks.h"
#include "imaging/tonemap/contrast_optimizer.h"
#include "imaging/tonemap/tonemap_internal.h"
#include "tests/support/rgbe_images.h"

namespace {

using lv_tonemap_internal::co_compress;
using lv_tonemap_internal::co_zone_params;

// A 60-slot record with strength, compression and lighting in slots 0, 1 and 2; all other slots
// are zero.
std::vector<float> record(float strength, float compression, float lighting) {
    std::vector<float> s(60, 0.0f);
    s[0] = strength;
    s[1] = compression;
    s[2] = lighting;
    return s;
}

TEST(CoLevelZoneParams, BandAndSlopeFromTheSettings) {
    const struct Case {
        const char* name;
        float s0, s1, a, b;
        // band and slope are what co_zone_params should return for settings s0, s1 and the level
        // pair a, b; keepAll is expected when the band would not be a finite float.
        float band, slope;
        bool keepAll;
    } cases[] = {
        {"defaults", 50, 0, 0, 0, 0.92f, 0.55f, false},
        {"weak strength", 10, -2, 0, 0, 1.12f, 0.83f, false},
        {"gentle compression", 50, 4, 1, 0, 0.36f, 0.55f, false},      // (0.92 - 0.2) / 2
        {"lit level", 50, 0, 0.3f, 1.5f, 0.92f / 1.3f, 0.22f, false},  // 0.55 / 2.5
        {"slope above 1", -50, 0, 0, 0, 0.92f, 1.0f, false},           // g = 1.25
        {"negative slope", 200, 0, 0, 0, 0.92f, 0.0f, false},          // g = -1.1
        {"band not finite", 50, 0, -1, 0, 0, 0.55f, true},             // a + 1 = 0
        {"band beyond float", 50, 0, -1 + 1e-38f, 0, 0, 0.55f, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<float> s = record(c.s0, c.s1, 0);
        // The band is divided by a + 1 and the slope by b + 1: lit level gives 0.92 / 1.3 = 0.708
        // and 0.55 / 2.5 = 0.22.
        const auto p = co_zone_params(s.data(), c.a, c.b);
        EXPECT_EQ(p.keepAll, c.keepAll);
        if (!c.keepAll) {
            EXPECT_NEAR(p.band, c.band, 1e-6f);
        }
        EXPECT_NEAR(p.slope, c.slope, 1e-6f);
    }
    // g / (b + 1) with b = -1: an infinite slope is limited to 1; with g = 0 it is 0 / 0
    EXPECT_EQ(co_zone_params(record(50, 0, 0).data(), 0, -1).slope, 1.0f);
    EXPECT_EQ(co_zone_params(record(900.0f / 7.0f, 0, 0).data(), 0, -1).slope, 0.0f);
    // A NaN b also gives slope 0.
    EXPECT_EQ(co_zone_params(record(50, 0, 0).data(), 0, NAN).slope, 0.0f);
}

TEST(CoLevelZoneParams, CompressionKeepsTheBandAndPullsTheRestIn) {
    const float x = 1.0f, B = 0.5f, s = 0.25f;
    // lo = 0.5 and hi = 1.5; values between them pass unchanged, so 3.5 becomes 0.875 + 1.125 =
    // 2.0 and -2.5 becomes -0.625 + 0.375 = -0.25.
    const float lo = x - B, hi = B + x;
    const struct {
        float v, want;
    } cases[] = {
        {1.0f, 1.0f},
        {0.5f, 0.5f},
        {1.5f, 1.5f},
        {1.2f, 1.2f},
        {3.5f, 0.25f * 3.5f + 1.5f * 0.75f},  // above: s v + upper (1 - s)
        {-2.5f, 0.25f * -2.5f + 0.5f * 0.75f},
    };
    for (const auto& c : cases)
        EXPECT_FLOAT_EQ(co_compress(c.v, lo, hi, s, 1.0f - s), c.want) << c.v;
}

// A scene is its size, its log-luminance base from a synthetic RGBE image and the pyramid built
// over that base.
struct Scene {
    int w, h;
    cotest::Pyramid p;
    std::vector<float> base;
};

Scene scene(int w, int h, int wrap = 0) {
    Scene s{w, h, {}, {}};
    s.base = cotest::log_lum(lvtest::make_scene_rgbe(w, h), w, h);
    s.p = cotest::make_pyramid(s.base, w, h, wrap);
    return s;
}

std::vector<int16_t> map_of(const Scene& sc, const std::vector<float>& settings, float zone,
                            int threads = 1) {
    // The map and the float scratch are both pyram_len2 entries long, enough for every level.
    std::vector<int16_t> map(size_t(pyram_len2(sc.w, sc.h)), 0);
    std::vector<float> scratch(map.size());
    co_precalculate(sc.w, sc.h, sc.p.nLev, settings.data(), threads, scratch.data(), zone,
                    sc.base.data(), map.data());
    return map;
}

TEST(CoLevelZoneMaps, ConstantBaseGivesZeroMaps) {
    const int w = 24, h = 16;
    // The base is set directly to a constant 2.5 rather than taken from an image.
    Scene sc{w, h, {}, std::vector<float>(size_t(w) * h, 2.5f)};
    sc.p = cotest::make_pyramid(sc.base, w, h);
    for (float lighting : {0.0f, 20.0f})
        for (float zone : {2.5f, 0.0f, 9.0f}) {
            std::vector<float> s = record(50, 0, lighting);
            for (int16_t v : map_of(sc, s, zone))
                ASSERT_EQ(v, 0) << lighting << " " << zone;
        }
}

TEST(CoLevelZoneMaps, LightingLeavesTheLastLevelZero) {
    Scene sc = scene(64, 48);
    std::vector<float> s = record(50, 0, 20);
    s[11] = 4.0f;
    const std::vector<int16_t> map = map_of(sc, s, 0.5f);
    const int last = sc.p.nLev - 1;
    for (int k = 0; k < sc.p.nLev; ++k) {
        int64_t nonzero = 0;
        for (int64_t i = 0; i < int64_t(sc.p.ws[k]) * sc.p.hs[k]; ++i)
            nonzero += map[size_t(sc.p.off[k] + i)] != 0;
        // Under lighting the last level stays zero because only nLev - 1 levels are differenced,
        // as literal_map shows; levels from 3 up to the last are not checked.
        if (k == last) {
            EXPECT_EQ(nonzero, 0) << k;
        } else if (k < 3) {
            EXPECT_GT(nonzero, 0) << k;
        }
    }
}

// The maps as the algorithm states them: compress the whole base, reduce level by level,
// difference in mode 16; with a lighting effect once per level.
std::vector<int16_t> literal_map(const Scene& sc, const std::vector<float>& s, float zone,
                                 int wrap) {
    const cotest::Pyramid& p = sc.p;
    std::vector<int16_t> map(size_t(pyram_len2(sc.w, sc.h)), 0);
    std::vector<float> scratch(map.size());
    // The co_diff scale is 32767 / slot 11, 13106.8 for 2.5; slot 11 at 0 or below gives 1.
    const float scale = s[11] > 0 ? 32767.0f / s[11] : 1.0f;
    auto compress = [&](float a, float b) {
        const auto zp = co_zone_params(s.data(), a, b);
        for (size_t i = 0; i < sc.base.size(); ++i)
            scratch[i] =
                co_compress(sc.base[i], zone - zp.band, zp.band + zone, zp.slope, 1.0f - zp.slope);
    };
    auto down = [&](int j) {
        // Reduces level j of the scratch into level j + 1 on one thread.
        co_down(p.ws[j], p.hs[j], p.ws[j + 1], p.hs[j + 1], wrap, p.off[j], p.off[j + 1], 1,
                scratch.data());
    };
    auto diff = [&](int j) {
        // Mode 16 difference of scratch levels j and j + 1, written to map level j.
        co_diff(p.ws[j], p.hs[j], p.ws[j + 1], p.hs[j + 1], 16, wrap, scale, 0,
                scratch.data() + p.off[j + 1], scratch.data() + p.off[j], map.data() + p.off[j]);
    };
    // Without lighting one compression with slots 5 and 7 serves every level.
    if (s[2] == 0) {
        compress(s[5], s[7]);
        for (int j = 0; j < p.nLev; ++j)
            down(j), diff(j);
        return map;
    }
    const int n = p.nLev - 1;
    // With lighting each of the first nLev - 1 levels gets its own pair from co_lighting,
    // recompresses the whole base and rebuilds levels 1 to i + 1 before its difference, so the
    // last level of the map stays zero.
    for (int i = 0; i < n; ++i) {
        float a, b;
        lv_tonemap_internal::co_lighting(s.data(), i, n, &a, &b);
        compress(a, b);
        for (int j = 0; j <= i; ++j)
            down(j);
        diff(i);
    }
    return map;
}

TEST(CoLevelZoneMaps, SameBytesAsTheLiteralAlgorithm) {
    for (int wrap : {0, 1}) {
        Scene sc = scene(61, 45, wrap);
        for (float lighting : {0.0f, 20.0f, -30.0f}) {
            SCOPED_TRACE(::testing::Message() << "wrap " << wrap << " lighting " << lighting);
            std::vector<float> s = record(30, -1, lighting);
            s[5] = 0.2f;
            s[7] = 0.5f;
            s[11] = 2.5f;
            // Slot 15 carries the wrap flag and must agree with the wrap used for the pyramid and
            // by literal_map.
            s[15] = float(wrap);
            EXPECT_EQ(map_of(sc, s, -1.5f), literal_map(sc, s, -1.5f, wrap));
        }
    }
}

// Full-size runs make the maps from level 1 on (in pieces, one a level with the lighting
// effect, through the smaller scratch) and level 0's rows band by band: together the bytes of
// co_precalculate, in any bands and on threads.
TEST(CoLevelZoneMaps, UpperLevelsAndLevel0RowsGiveTheWholeMap) {
    using namespace lv_tonemap_internal;
    for (int wrap : {0, 1})
        for (const auto& [w, h, threads] : {std::tuple{61, 45, 1}, std::tuple{48, 800, 4}}) {
            Scene sc = scene(w, h, wrap);
            const int64_t wh = int64_t(w) * h;
            for (float lighting : {0.0f, 20.0f}) {
                SCOPED_TRACE(::testing::Message()
                             << w << "x" << h << " wrap " << wrap << " lighting " << lighting);
                std::vector<float> s = record(30, -1, lighting);
                s[5] = 0.2f;
                s[7] = 0.5f;
                s[11] = 2.5f;
                s[15] = float(wrap);
                const float zone = -1.5f;
                const std::vector<int16_t> whole = map_of(sc, s, zone);
                // Everything after the w x h entries of level 0.
                const std::vector<int16_t> wantUpper(whole.begin() + wh, whole.end());
                // exactly the scratch asked for: a sanitizer build sees any step past it
                std::vector<float> scratch(size_t(co_upper_scratch_len(w, h, sc.p.nLev)));
                std::vector<int16_t> upper(wantUpper.size(), 0);
                // Part -1 builds all upper levels in one call and returns a positive value.
                EXPECT_GT(co_precalculate_upper(w, h, sc.p.nLev, s.data(), threads, scratch.data(),
                                                zone, sc.base.data(), upper.data(), -1),
                          0);
                EXPECT_EQ(upper, wantUpper);
                const int parts = co_precalculate_parts(w, h, sc.p.nLev, s.data());
                // When the settings split the work into parts, running parts 1 to parts - 1 one at
                // a time must fill the same upper levels.
                if (parts > 0) {
                    std::fill(upper.begin(), upper.end(), int16_t(0));
                    for (int part = 1; part < parts; ++part)
                        co_precalculate_upper(w, h, sc.p.nLev, s.data(), threads, scratch.data(),
                                              zone, sc.base.data(), upper.data(), part);
                    EXPECT_EQ(upper, wantUpper);
                }
                {
                    ScopedWorkAllocFailure fail(1);
                    // With the first work allocation failing, the call returns kErrNoMemory.
                    EXPECT_EQ(co_precalculate_upper(w, h, sc.p.nLev, s.data(), 1, scratch.data(),
                                                    zone, sc.base.data(), upper.data(), -1),
                              kErrNoMemory);
                }

                // level 0 in uneven bands; the record's lighting slots may change afterwards
                const float zones[2] = {0.0f, zone};
                const CoLevel0Maps m =
                    co_level0_maps(w, h, sc.p.nLev, s.data(), zones, sc.base.data());
                s[5] = s[7] = 9.0f;
                // Filled with -5 so any row that no band writes shows in the comparison.
                std::vector<int16_t> level0(size_t(wh), -5);
                // Bands of 1, 7, 1 and h - 9 rows give uneven splits that start at row 0.
                for (const auto& [y0, y1] :
                     {std::pair{0, 1}, std::pair{1, 8}, std::pair{8, 9}, std::pair{9, h}}) {
                    // Each band gets a work buffer sized for its own row count.
                    std::vector<float> work(size_t(co_level0_map_floats(m, y1 - y0)));
                    co_level0_map_rows(m, 1, y0, y1, work.data(), level0.data() + int64_t(y0) * w);
                }
                // Level 0 rows must equal the first w x h entries of the whole map.
                EXPECT_TRUE(std::equal(level0.begin(), level0.end(), whole.begin()));
            }
        }
}

TEST(CoLevelZoneMaps, ThreadsGiveTheSerialBytes) {
    Scene sc = scene(48, 800);  // 400 rows at level 1: co_down bands on 4 threads
    for (float lighting : {0.0f, 20.0f}) {
        std::vector<float> s = record(50, 0, lighting);
        s[11] = 3.0f;
        const std::vector<int16_t> serial = map_of(sc, s, 0.2f);
        // Four threads must give the serial bytes.
        EXPECT_EQ(map_of(sc, s, 0.2f, 4), serial);
        // the rows of the direct level-1 build (1st allocation) or of the direct level-0
        // detail (2nd) cannot be had: the plain form, same bytes
        for (int k : {1, 2}) {
            ScopedWorkAllocFailure fail(k);
            EXPECT_EQ(map_of(sc, s, 0.2f, 1), serial) << k;
        }
        {
            // level 0 of the scratch is never written, so its pages are never touched
            std::vector<int16_t> map(serial.size(), 0);
            // Scratch starts at -77 so any write to it shows.
            std::vector<float> scratch(serial.size(), -77.0f);
            co_precalculate(sc.w, sc.h, sc.p.nLev, s.data(), 4, scratch.data(), 0.2f,
                            sc.base.data(), map.data());
            EXPECT_EQ(map, serial);
            // Level 0 of the scratch is its first w x h floats.
            const auto level0 = scratch.begin() + std::ptrdiff_t(sc.w) * sc.h;
            EXPECT_TRUE(std::all_of(scratch.begin(), level0, [](float v) { return v == -77.0f; }));
        }
        std::vector<int16_t> map(serial.size(), 0);
        std::vector<float> scratch(serial.size());
        // Record fields: size, level count, settings, 2 threads, scratch, base, zone 0.2, map, and
        // a result preset to -99 so a write to it shows.
        CoPrecalcRecord r{sc.w,           sc.h,           sc.p.nLev, s.data(),   2,
                          scratch.data(), sc.base.data(), 0.2f,      map.data(), -99};
        std::thread t(co_precalculate_threaded, &r);
        t.join();
        EXPECT_EQ(map, serial);
        EXPECT_GT(r.result, 0);
    }
}

}  // namespace
