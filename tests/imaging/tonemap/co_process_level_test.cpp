/*
 * Tests for the contrast optimizer's per-level stage: co_window's bounds, and co_process_level's
 * zone and direct branches, with their thread, allocation-failure and extreme-input paths. Most
 * tests share one pipeline. Log luminance comes from a generated scene, and cotest::make_pyramid
 * reduces it. co_diff gives each level's float detail, and tm_stats picks the zone values.
 * co_precalculate fills one 16-bit map per zone, and co_process_level rewrites the detail in
 * place. The settings are a 60-float vector. record sets slots 0 to 2, and each test sets slots 5,
 * 7, 10, 11 and 15 itself before the calls that read them.
 */
#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "co_support.h"
#include "imaging/core/test_hooks.h"
#include "imaging/tonemap/contrast_optimizer.h"
#include "imaging/tonemap/tonemap_internal.h"
#include "tests/support/rgbe_images.h"

namespace {

using lv_tonemap_internal::co_window;
using lv_tonemap_internal::CoWindow;

TEST(CoLevelWindow, BoundsTable) {
    // Each row holds co_window's six arguments, then the four bounds, px, py and the two flags the
    // returned CoWindow must carry. The name travels through SCOPED_TRACE so a failing row can be
    // identified.
    const struct Case {
        const char* name;
        int W, H, k, i, c, wrap;
        int64_t x0, x1, y0, y1, px, py;
        bool around, wrapped;
    } cases[] = {
        {"interior", 100, 80, 1, 10, 11, 0, 16, 28, 16, 24, 6, 4, false, false},
        {"clipped corner", 100, 80, 1, 0, 0, 0, 0, 4, 0, 4, 0, 0, false, false},
        {"end on W - 1 stays", 17, 17, 1, 6, 6, 0, 8, 16, 8, 16, 4, 4, false, false},
        {"end beyond W - 1 becomes W", 17, 17, 1, 7, 7, 0, 8, 17, 8, 17, 6, 6, false, false},
        {"wrap: start below 0, end inside", 17, 17, 1, 0, 0, 1, -4, 4, 0, 4, 4, 0, true, false},
        {"wrap: end beyond the row", 17, 17, 1, 0, 7, 1, 8, 20, 0, 4, 6, 0, true, false},
        {"wrap: as wide as the row", 17, 17, 2, 0, 1, 1, 0, 17, 0, 8, 4, 0, false, true},
        {"wrap: both ends outside", 17, 17, 3, 0, 1, 1, 0, 17, 0, 16, 8, 0, false, true},
        {"wrap: inside the row", 17, 17, 1, 0, 4, 1, 4, 12, 0, 4, 4, 0, false, false},
    };
    // The rows with W = 17 and wrap 1 compare the flags. A window that runs past a row end without
    // spanning it sets around: x0 = -4, or x1 = 20. A window whose x-range is 0..17, the full row,
    // sets wrapped instead, and neither is set when it stays inside.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const CoWindow w = co_window(c.W, c.H, c.k, c.i, c.c, c.wrap);
        EXPECT_EQ(w.x0, c.x0);
        EXPECT_EQ(w.x1, c.x1);
        EXPECT_EQ(w.y0, c.y0);
        EXPECT_EQ(w.y1, c.y1);
        EXPECT_EQ(w.px, c.px);
        EXPECT_EQ(w.py, c.py);
        EXPECT_EQ(w.around, c.around);
        EXPECT_EQ(w.wrapped, c.wrapped);
        // The expected width is x1 - x0 capped at W. The "start below 0" row gives 4 - (-4) = 8,
        // and "both ends outside" gives min(17, 17) = 17.
        EXPECT_EQ(w.width, std::min<int64_t>(c.x1 - c.x0, c.W));
    }
}

// Only slots 0, 1 and 2 are set, from the three arguments. Every other slot of the 60 stays 0
// until a test writes it.
std::vector<float> record(float strength, float compression, float lighting) {
    std::vector<float> s(60, 0.0f);
    s[0] = strength;
    s[1] = compression;
    s[2] = lighting;
    return s;
}

TEST(CoLevelProcess, ZoneBranchInterpolatesTheBracketingMaps) {
    // a 4 x 1 level 0 with three zones 0, 1, 2 and maps of constant values 100, 200, 400
    const int W = 4, H = 1;
    // Each zone's map gets a whole pyramid's length, P, so the offsets 0, P and 2P address level 0
    // of map 0, 1 and 2.
    const int64_t P = pyram_len2(W, H);
    std::vector<int16_t> maps(size_t(3 * P));
    const int16_t values[3] = {100, 200, 400};
    for (int z = 0; z < 3; ++z)
        std::fill(maps.begin() + z * P, maps.begin() + (z + 1) * P, values[z]);
    const int64_t offsets[3] = {0, P, 2 * P};
    const float zones[3] = {0.0f, 1.0f, 2.0f};
    std::vector<float> s = record(50, 0, 0);
    // Slot 11 scales the 16-bit map values. The test expects value v to come out as v * s[11] /
    // 32767, the unit below.
    s[11] = 2.0f;
    const float level[4] = {0.0f, 1.0f, 1.25f, 2.0f};
    std::vector<float> base(4, 0.0f), scratch(static_cast<size_t>(P));
    // The detail is prefilled with 9, so a pixel the stage never writes fails the checks.
    float detail[4] = {9, 9, 9, 9};
    // The return is the number of rows processed, here H = 1.
    EXPECT_EQ(co_process_level(W, H, W, H, 0, s.data(), 3, zones, offsets, maps.data(), 1,
                               scratch.data(), base.data(), 0, level, detail),
              1);
    const float unit = 2.0f * (1.0f / 32767.0f);
    EXPECT_FLOAT_EQ(detail[0], 100 * unit);
    EXPECT_FLOAT_EQ(detail[1], 200 * unit);  // the lower of two zones with t = 1
    // A level value of 1.25 lies between zones 1 and 2 with t = 0.25, so 0.75 * 200 + 0.25 * 400 =
    // 250 map units.
    EXPECT_FLOAT_EQ(detail[2], (400 * 0.25f + 200 * 0.75f) * unit);
    EXPECT_FLOAT_EQ(detail[3], 400 * unit);
    // slot 10 below 0 switches the zones off: every pixel as without zones
    float direct[4] = {9, 9, 9, 9}, off[4] = {9, 9, 9, 9};
    // M = 0 selects the direct branch, the reference for the slot-10 check.
    co_process_level(W, H, W, H, 0, s.data(), 0, zones, offsets, maps.data(), 1, scratch.data(),
                     base.data(), 0, level, direct);
    s[10] = -1.0f;
    co_process_level(W, H, W, H, 0, s.data(), 3, zones, offsets, maps.data(), 1, scratch.data(),
                     base.data(), 0, level, off);
    EXPECT_EQ(std::memcmp(direct, off, sizeof off), 0);
    // This shows the two branches really differ, so the memcmp above is not comparing like with
    // like by chance.
    EXPECT_NE(direct[3], detail[3]);
}

// Levels 0 and 2 of a 96 x 64 scene are tested. Four row threads, with one thread's scratch made
// to fail, must give the one-thread bytes.
TEST(CoLevelProcess, RowScratchThatCannotBeHadLeavesFewerThreads) {
    const int W = 96, H = 64;
    const std::vector<float> base = cotest::log_lum(lvtest::make_scene_rgbe(W, H), W, H);
    cotest::Pyramid p = cotest::make_pyramid(base, W, H);
    std::vector<float> s = record(50, 0, 0), scratch(p.data.size());
    for (int k : {0, 2}) {
        std::vector<float> detail(size_t(p.ws[k]) * p.hs[k]);
        // Mode 32 writes float detail: level k minus level k + 1 brought up to level k's size.
        co_diff(p.ws[k], p.hs[k], p.ws[k + 1], p.hs[k + 1], 32, 0, 1.0f, 0, p.level(k + 1),
                p.level(k), detail.data());
        std::vector<float> one = detail, four = detail;
        co_process_level(W, H, p.ws[k], p.hs[k], k, s.data(), 0, nullptr, nullptr, nullptr, 1,
                         scratch.data(), base.data(), p.off[k], p.level(k), one.data());
        // The failure lasts for this object's scope, so it covers only the four-thread call below.
        ScopedWorkAllocFailure fail(2);  // the second row thread's scratch
        co_process_level(W, H, p.ws[k], p.hs[k], k, s.data(), 0, nullptr, nullptr, nullptr, 4,
                         scratch.data(), base.data(), p.off[k], p.level(k), four.data());
        EXPECT_EQ(four, one) << k;
        // The stage has to change the detail, or the equality above would hold trivially.
        EXPECT_NE(one, detail) << k;
    }
}

TEST(CoLevelProcess, WindowInsideTheBandKeepsTheDetail) {
    const int W = 32, H = 20;
    std::vector<float> base(size_t(W) * H);
    for (size_t i = 0; i < base.size(); ++i)
        base[i] = 0.1f * std::sin(float(i));  // within 0.92 of 0
    cotest::Pyramid p = cotest::make_pyramid(base, W, H);
    std::vector<float> s = record(50, 0, 0), scratch(p.data.size());
    for (int k = 0; k < 3; ++k) {
        // The detail is a constant 7 rather than a real co_diff result. Any change the stage made
        // would show up.
        std::vector<float> detail(size_t(p.ws[k]) * p.hs[k], 7.0f);
        co_process_level(W, H, p.ws[k], p.hs[k], k, s.data(), 0, nullptr, nullptr, nullptr, 1,
                         scratch.data(), base.data(), p.off[k], p.level(k), detail.data());
        for (float v : detail)
            ASSERT_EQ(v, 7.0f) << k;
    }
}

// The entry's level loop on one scene: zone maps at level 0, then every level processed with
// the zones and without (M = 0), each from the same uncompressed detail.
struct LevelRun {
    // Each entry is one level: the zone branch's output, the direct branch's output, and a 1/0
    // mask of pixels whose level value lies within [zones[0], zones[M - 1]].
    std::vector<std::vector<float>> zoned, direct, inRange;
    // D is the largest absolute level-0 detail. It is also written to slot 11 before the maps are
    // built.
    float D = 0;
};

// The settings arrive by value, so the slot writes below never reach the caller's vector.
// wrongLevel makes the zone branch read maps at level k - 1's offset for each k > 0.
LevelRun run_levels(int w, int h, std::vector<float> s, int threads, int wrap = 0,
                    bool wrongLevel = false) {
    s[15] = float(wrap);
    const std::vector<float> base = cotest::log_lum(lvtest::make_scene_rgbe(w, h), w, h);
    cotest::Pyramid p = cotest::make_pyramid(base, w, h, wrap);
    const int64_t P = int64_t(p.data.size());
    // Slot 10 is set before tm_stats, which fills zones and returns their count M.
    s[10] = 4.0f;
    float zones[8];
    const int M = tm_stats(p.nLev, w, h, s.data(), p.data.data(), zones);
    EXPECT_GE(M, 4);
    LevelRun r;
    std::vector<int16_t> maps(static_cast<size_t>(M * P), 0);
    std::vector<int64_t> offsets(static_cast<size_t>(M));
    std::vector<float> scratch(static_cast<size_t>(P));
    for (int k = 0; k <= p.n; ++k) {
        std::vector<float> detail(size_t(p.ws[k]) * p.hs[k]);
        co_diff(p.ws[k], p.hs[k], p.ws[k + 1], p.hs[k + 1], 32, wrap, 1.0f, 0, p.level(k + 1),
                p.level(k), detail.data());
        if (k == 0) {
            for (float v : detail)
                r.D = std::max(r.D, std::fabs(v));
            s[11] = r.D;
            // The maps are built once, at level 0, after slot 11 holds D. Every later level reads
            // them from the same buffer at p.off[k].
            for (int z = 0; z < M; ++z) {
                offsets[size_t(z)] = z * P;
                co_precalculate(w, h, p.nLev, s.data(), threads, scratch.data(), zones[z],
                                base.data(), maps.data() + z * P);
            }
        }
        // co_lighting receives the level and pointers to slots 5 and 7 before either branch runs
        // at that level.
        lv_tonemap_internal::co_lighting(s.data(), k, p.n, &s[5], &s[7]);
        // Both branches start from identical copies of the uncompressed detail, so their outputs
        // can be compared pixel by pixel.
        std::vector<float> zoned = detail, direct = detail, in(detail.size());
        const int64_t mapLevel = wrongLevel && k > 0 ? p.off[k - 1] : p.off[k];
        co_process_level(w, h, p.ws[k], p.hs[k], k, s.data(), M, zones, offsets.data(), maps.data(),
                         threads, scratch.data(), base.data(), mapLevel, p.level(k), zoned.data());
        co_process_level(w, h, p.ws[k], p.hs[k], k, s.data(), 0, zones, offsets.data(), maps.data(),
                         threads, scratch.data(), base.data(), p.off[k], p.level(k), direct.data());
        for (size_t i = 0; i < in.size(); ++i) {
            const float E = p.level(k)[i];
            in[i] = zones[0] <= E && E <= zones[M - 1];
        }
        r.zoned.push_back(zoned);
        r.direct.push_back(direct);
        r.inRange.push_back(in);
    }
    return r;
}

// Per level: the largest and the mean difference of the two branches over the pixels whose
// local mean lies within the zones, the mean relative to the direct branch's mean magnitude.
std::vector<std::pair<double, double>> disagreement(const LevelRun& r) {
    // Each level yields a pair: the worst absolute difference, and the summed difference over the
    // summed direct magnitude. It is 0 when no pixel lies in range or the direct values are all 0.
    std::vector<std::pair<double, double>> out;
    for (size_t k = 0; k < r.zoned.size(); ++k) {
        double worst = 0, sumDiff = 0, sumMag = 0;
        for (size_t i = 0; i < r.zoned[k].size(); ++i) {
            if (r.inRange[k][i] == 0.0f) continue;
            const double d = std::fabs(double(r.zoned[k][i]) - r.direct[k][i]);
            worst = std::max(worst, d);
            sumDiff += d;
            sumMag += std::fabs(r.direct[k][i]);
        }
        out.emplace_back(worst, sumMag > 0 ? sumDiff / sumMag : 0.0);
    }
    return out;
}

TEST(CoLevelProcess, ZoneBranchAgreesWithTheDirectBranchOnTheInteriorScene) {
    // The zone maps compress the whole image around the zone values, the direct branch a small
    // window around the pixel's own mean: they differ by the interpolation between zones
    // (0.83 log units apart), the 16-bit quantisation (D / 32767) and the window's borders.
    // Measured: at most 2.3 % of D at a pixel and 1.3 to 3 % on average. The last level is left
    // out: with a lighting effect its maps are zero by design. A map read at another level's
    // offset disagrees on average by about as much as the detail itself.
    const LevelRun r = run_levels(320, 213, record(50, 0, 20), 1);
    ASSERT_GT(r.D, 0.0f);
    const auto d = disagreement(r);
    // k + 1 < size leaves out the last level.
    for (size_t k = 0; k + 1 < d.size(); ++k) {
        SCOPED_TRACE(k);
        EXPECT_LT(d[k].first, 0.05 * r.D);
        EXPECT_LT(d[k].second, 0.1);
    }
    // The wrong-offset check starts at k = 1 because level 0 reads the right offset either way. A
    // mean disagreement above 0.3 shows that the offset really selects the level.
    const auto wrong = disagreement(run_levels(320, 213, record(50, 0, 20), 1, 0, true));
    for (size_t k = 1; k + 1 < wrong.size(); ++k)
        EXPECT_GT(wrong[k].second, 0.3) << k;
}

// Level 0 with the zone maps' rows made band by band (full-size runs) gives the bytes of the
// whole maps, on the caller's thread and on a team.
TEST(CoLevelProcess, Level0WithMapRowsMadeByBandsGivesTheWholeMapsBytes) {
    using namespace lv_tonemap_internal;
    const int w = 160, h = 107;
    const std::vector<float> base = cotest::log_lum(lvtest::make_scene_rgbe(w, h), w, h);
    for (int wrap : {0, 1})
        for (float lighting : {0.0f, 20.0f}) {
            // Both wrap settings and both lighting values must give matching bytes.
            SCOPED_TRACE(::testing::Message() << "wrap " << wrap << " lighting " << lighting);
            std::vector<float> s = record(50, 0, lighting);
            s[15] = float(wrap);
            s[10] = 4.0f;
            // Slots 5 and 7 get nonzero values before the maps are built. All three consumers
            // below then see the same settings.
            s[5] = 0.1f;
            s[7] = 0.3f;
            cotest::Pyramid p = cotest::make_pyramid(base, w, h, wrap);
            const int64_t P = int64_t(p.data.size());
            float zones[8];
            const int M = tm_stats(p.nLev, w, h, s.data(), p.data.data(), zones);
            ASSERT_GE(M, 2);
            std::vector<float> detail(size_t(w) * h);
            co_diff(w, h, p.ws[1], p.hs[1], 32, wrap, 1.0f, 0, p.level(1), p.level(0),
                    detail.data());
            for (float v : detail)
                s[11] = std::max(s[11], std::fabs(v));
            std::vector<int16_t> maps(static_cast<size_t>(M * P), 0);
            std::vector<int64_t> offsets(static_cast<size_t>(M));
            std::vector<float> scratch(static_cast<size_t>(P));
            for (int z = 0; z < M; ++z) {
                offsets[size_t(z)] = z * P;
                co_precalculate(w, h, p.nLev, s.data(), 1, scratch.data(), zones[z], base.data(),
                                maps.data() + z * P);
            }
            // co_level0_maps runs with the same settings and zones as co_precalculate above,
            // before co_lighting is handed slots 5 and 7.
            const CoLevel0Maps m = co_level0_maps(w, h, p.nLev, s.data(), zones, base.data());
            co_lighting(s.data(), 0, p.n, &s[5], &s[7]);
            std::vector<float> want = detail;
            co_process_level(w, h, w, h, 0, s.data(), M, zones, offsets.data(), maps.data(), 1,
                             scratch.data(), base.data(), 0, p.level(0), want.data());
            // The reference must differ from the raw detail, so a streamed run that left it
            // untouched fails.
            ASSERT_NE(want, detail);
            auto streamed = [&](int threads) {
                std::vector<float> got = detail;
                const int rc =
                    co_process_level0_streamed(w, h, s.data(), M, zones, m, threads, scratch.data(),
                                               base.data(), p.level(0), got.data());
                // Success is a return of h rows. Any other return gives an empty vector, which
                // fails the comparison with want.
                return rc == h ? got : std::vector<float>();
            };
            EXPECT_EQ(streamed(1), want);
            CoTeam team(4);
            // The scope makes team the current team, so streamed(4) runs on it.
            const CoTeamScope onTeam(&team);
            EXPECT_EQ(streamed(4), want);
            // the bands' memory of four workers (1st allocation) or the cell bounds (2nd)
            // cannot be had: fewer workers, or every window compressed, give the same bytes
            for (int k : {1, 2}) {
                ScopedWorkAllocFailure fail(k);
                EXPECT_EQ(streamed(4), want) << k;
            }
        }
}

// Eight threads must give the one-thread bytes for both branches at every level. So must eight
// requested threads with a thread start made to fail, on both wrap settings.
TEST(CoLevelProcess, RowThreadsGiveTheSingleThreadBytes) {
    for (int wrap : {0, 1}) {
        SCOPED_TRACE(wrap);
        const LevelRun one = run_levels(160, 107, record(50, 0, 20), 1, wrap);
        const LevelRun eight = run_levels(160, 107, record(50, 0, 20), 8, wrap);
        EXPECT_EQ(eight.zoned, one.zoned);
        EXPECT_EQ(eight.direct, one.direct);
        ScopedThreadStartFailure fail(5);
        const LevelRun fallback = run_levels(160, 107, record(50, 0, 20), 8, wrap);
        EXPECT_EQ(fallback.zoned, one.zoned);
        EXPECT_EQ(fallback.direct, one.direct);
    }
}

TEST(CoLevelProcess, NarrowImagesRunThroughEveryStage) {
    // shorter sides of 1 and of powers of two reach levels one pixel high or wide; exact-size
    // buffers let ASan see any read outside them
    const struct { int w, h; } sizes[] = {{1, 1}, {1, 9}, {9, 1}, {64, 4}, {4, 64}, {3, 2}, {2, 2}};
    for (const auto& sz : sizes)
        for (int wrap : {0, 1}) {
            SCOPED_TRACE(::testing::Message() << sz.w << "x" << sz.h << " wrap " << wrap);
            const int w = sz.w, h = sz.h;
            std::vector<float> base(size_t(w) * h);
            for (size_t i = 0; i < base.size(); ++i)
                base[i] = float(i % 5) * 1.3f - 2.0f;
            cotest::Pyramid p = cotest::make_pyramid(base, w, h, wrap);
            std::vector<float> s = record(50, 0, 20);
            s[10] = 2.0f;
            s[15] = float(wrap);
            float zones[8];
            const int M = tm_stats(p.nLev, w, h, s.data(), p.data.data(), zones);
            ASSERT_GE(M, 0);
            const int64_t P = int64_t(p.data.size());
            // tm_stats may return M = 0 here, so the map buffer keeps room for at least one map of
            // P values.
            std::vector<int16_t> maps(static_cast<size_t>(std::max(M, 1) * P), 0);
            // Eight offsets match the eight-entry zones array.
            std::vector<int64_t> offsets(8);
            std::vector<float> scratch(static_cast<size_t>(P));
            s[11] = 1.0f;
            for (int z = 0; z < M; ++z) {
                offsets[size_t(z)] = z * P;
                co_precalculate(w, h, p.nLev, s.data(), 1, scratch.data(), zones[z], base.data(),
                                maps.data() + z * P);
            }
            for (int k = 0; k <= p.n; ++k) {
                std::vector<float> detail(size_t(p.ws[k]) * p.hs[k]);
                co_diff(p.ws[k], p.hs[k], p.ws[k + 1], p.hs[k + 1], 32, wrap, 1.0f, 0,
                        p.level(k + 1), p.level(k), detail.data());
                // Both passes work in place on the same detail: the direct branch runs on the zone
                // branch's output. Each must report p.hs[k] rows.
                for (int zoned : {M, 0})
                    EXPECT_EQ(co_process_level(w, h, p.ws[k], p.hs[k], k, s.data(), zoned, zones,
                                               offsets.data(), maps.data(), 1, scratch.data(),
                                               base.data(), p.off[k], p.level(k), detail.data()),
                              p.hs[k]);
                for (float v : detail)
                    EXPECT_TRUE(std::isfinite(v));
            }
        }
}

TEST(CoLevelProcess, HostileSettingsRunClean) {
    // every slot these stages read, at values no preset should hold
    const int slots[] = {0, 1, 2, 5, 7, 10, 11, 15};
    const float values[] = {1e30f, -1e30f, INFINITY, -INFINITY, NAN};
    const int w = 24, h = 17;
    const std::vector<float> base = cotest::log_lum(lvtest::make_scene_rgbe(w, h), w, h);
    for (int slot : slots)
        for (float v : values) {
            SCOPED_TRACE(::testing::Message() << "slot " << slot << " = " << v);
            std::vector<float> s = record(50, 0, 20);
            s[11] = 2.0f;
            s[slot] = v;
            cotest::Pyramid p =
                cotest::make_pyramid(base, w, h, std::isfinite(s[15]) && s[15] != 0);
            float zones[8];
            // A negative count from tm_stats is treated as no zones. The zone branch then
            // degenerates to the direct one.
            const int M = std::max(tm_stats(p.nLev, w, h, s.data(), p.data.data(), zones), 0);
            const int64_t P = int64_t(p.data.size());
            std::vector<int16_t> maps(static_cast<size_t>(std::max(M, 1) * P), 0);
            std::vector<int64_t> offsets(8);
            std::vector<float> scratch(static_cast<size_t>(P));
            for (int z = 0; z < M; ++z) {
                offsets[size_t(z)] = z * P;
                co_precalculate(w, h, p.nLev, s.data(), 2, scratch.data(), zones[z], base.data(),
                                maps.data() + z * P);
            }
            for (int k = 0; k <= p.n; ++k) {
                std::vector<float> detail(size_t(p.ws[k]) * p.hs[k]);
                co_diff(p.ws[k], p.hs[k], p.ws[k + 1], p.hs[k + 1], 32, 0, 1.0f, 0, p.level(k + 1),
                        p.level(k), detail.data());
                // Only the returned row count is checked: every level must still process all its
                // rows.
                EXPECT_EQ(co_process_level(w, h, p.ws[k], p.hs[k], k, s.data(), M, zones,
                                           offsets.data(), maps.data(), 2, scratch.data(),
                                           base.data(), p.off[k], p.level(k), detail.data()),
                          p.hs[k]);
            }
        }
}

}  // namespace
