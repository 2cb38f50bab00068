#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "imaging/core/test_hooks.h"
#include "imaging/tonemap/contrast_optimizer.h"
#include "imaging/tonemap/tonemap.h"
#include "tests/support/night_scene.h"
#include "tests/support/records.h"
#include "tests/support/rgbe_images.h"
#include "tests/support/scene.h"

namespace {

MethodSettings defaults() {
    return lvtest::method_defaults(kMethodContrastOptimizer);
}

struct CoRun {
    int rc = 0;
    std::vector<uint8_t> out;  // the packed image
    MethodSettings s{};
};

CoRun run(const std::vector<uint8_t>& src, int w, int h, MethodSettings s, int threads = 1,
          int bpsOut = 8, bool extra = false, ProgressCallback cb = nullptr) {
    CoRun r;
    const DimParams d = lvtest::rgbe_dims(w, h, bpsOut);
    size_t more = 0;
    if (extra) mem4contrast_optimizer(threads, &more, d);
    const size_t bytes = size_t(w) * h * 3 * (bpsOut / 8);
    std::vector<uint8_t> buf(std::max(bytes, size_t(w) * h * 4) + more, 0);
    OptimParams o;
    init_optim_param(&o);
    o.nbProc = threads;
    r.rc = lv_tm_optimizer(cb, s.slot, nullptr, 0, nullptr, src.data(), d, o, more, buf.data());
    buf.resize(bytes);
    r.out = std::move(buf);
    r.s = s;
    return r;
}

TEST(LvTmOptimizer, UniformAndBlackImages) {
    // A uniform grey stays one grey: every sample of every pixel the same, neither black nor
    // white, the same value at every size (64 x 48 rebuilds its luminance 0.016 % uneven,
    // 40 x 30 exactly even), and the 16-bit value within one 8-bit step of the 8-bit one.
    int grey8 = -1, grey16 = -1;
    for (int bits : {8, 16})
        for (int w : {40, 64}) {
            SCOPED_TRACE(testing::Message() << bits << " bits, width " << w);
            const int h = w * 3 / 4;
            const auto grey = lvtest::to_planar_rgbe(lvtest::make_uniform(w, h, 0.18f), w, h);
            const CoRun r = run(grey, w, h, defaults(), 2, bits);
            ASSERT_EQ(r.rc, h);
            EXPECT_FLOAT_EQ(r.s[18], 2.5f);
            auto sample = [&](size_t i) -> int {
                return bits == 8 ? r.out[i] : reinterpret_cast<const uint16_t*>(r.out.data())[i];
            };
            const int v = sample(0);
            for (size_t i = 1; i < r.out.size() / (bits / 8); ++i)
                ASSERT_EQ(sample(i), v) << i;
            const int top = bits == 8 ? 255 : 65535;
            EXPECT_GT(v, 0);
            EXPECT_LT(v, top);
            int& seen = bits == 8 ? grey8 : grey16;
            if (seen >= 0) {
                EXPECT_EQ(v, seen);  // the same grey at the other size
            }
            seen = v;
        }
    EXPECT_LE(std::abs(grey16 / 257.0 - grey8), 1.0);
    const CoRun black = run(lvtest::make_black_rgbe(24, 16), 24, 16, defaults());
    ASSERT_EQ(black.rc, 16);
    EXPECT_EQ(std::count(black.out.begin(), black.out.end(), 0), long(black.out.size()));
}

TEST(LvTmOptimizer, ClipsOnTheInteriorScene) {
    const int w = 96, h = 64;
    const auto scene = lvtest::make_scene_rgbe(w, h);
    const CoRun base = run(scene, w, h, defaults(), 4, 16);
    ASSERT_EQ(base.rc, h);
    auto samples = [](const CoRun& r) { return reinterpret_cast<const uint16_t*>(r.out.data()); };
    int64_t black = 0;
    for (int p = 0; p < w * h; ++p)
        black += samples(base)[3 * p] == 0 && samples(base)[3 * p + 1] == 0 &&
                 samples(base)[3 * p + 2] == 0;
    EXPECT_GE(double(black), 0.0025 * w * h);
    EXPECT_LE(double(black), 0.0025 * w * h + 0.003 * w * h);

    MethodSettings wider = defaults();
    wider[3] = 5.0f;
    const CoRun white = run(scene, w, h, wider, 4, 16);
    MethodSettings deeper = defaults();
    deeper[4] = 3.0f;
    const CoRun dark = run(scene, w, h, deeper, 4, 16);
    int64_t atMax0 = 0, atMax1 = 0;
    for (int i = 0; i < w * h * 3; ++i) {
        EXPECT_GE(samples(white)[i], samples(base)[i]);
        EXPECT_LE(samples(dark)[i], samples(base)[i]);
        atMax0 += samples(base)[i] == 65535;
        atMax1 += samples(white)[i] == 65535;
    }
    EXPECT_GT(atMax1, atMax0);
}

TEST(LvTmOptimizer, ThreadsExtraMemoryAndWrap) {
    const int w = 128, h = 48;
    const auto scene = lvtest::make_scene_rgbe(w, h);
    const CoRun one = run(scene, w, h, defaults(), 1);
    ASSERT_EQ(one.rc, h);
    for (int t : {2, 8, 32, 40}) {
        const CoRun r = run(scene, w, h, defaults(), t, 8, t == 8);
        EXPECT_EQ(r.out, one.out) << t;
        EXPECT_EQ(r.s[18], one.s[18]);
    }
    // cache mode 2 without a work buffer keeps nothing and renders the same
    MethodSettings cache = defaults();
    cache[19] = 2;
    EXPECT_EQ(run(scene, w, h, cache, 2).out, one.out);

    // 360 degrees: a scene rolled by half its width renders as the same roll
    const int W = 256, H = 64;
    MethodSettings pano = defaults();
    pano[15] = 1;
    const auto rgb = lvtest::make_scene(W, H);
    std::vector<float> rolled(rgb.size());
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x)
            for (int c = 0; c < 3; ++c)
                rolled[size_t((y * W + (x + 128) % W) * 3 + c)] = rgb[size_t((y * W + x) * 3 + c)];
    const CoRun a = run(lvtest::to_planar_rgbe(rgb, W, H), W, H, pano, 4);
    const CoRun b = run(lvtest::to_planar_rgbe(rolled, W, H), W, H, pano, 4);
    ASSERT_EQ(a.rc, H);
    int64_t differ = 0;
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x)
            differ += std::memcmp(&a.out[size_t((y * W + x) * 3)],
                                  &b.out[size_t((y * W + (x + 128) % W) * 3)], 3) != 0;
    EXPECT_EQ(differ, 0);
}

TEST(LvTmOptimizer, GeometryChecks) {
    const struct Case {
        int w, h, bpsIn, bpsOut, rc;
    } cases[] = {{5, 5, 32, 8, 5},   {2, 300, 32, 16, 300}, {300, 2, 32, 8, 2}, {1, 40, 32, 8, -1},
                 {40, 1, 32, 8, -1}, {0, 0, 32, 8, -1},     {8, 8, 12, 8, -3},  {8, 8, 32, 32, -3}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << "x" << c.h);
        const int w = std::max(c.w, 1), h = std::max(c.h, 1);
        const auto src = lvtest::make_scene_rgbe(w, h);
        DimParams d = lvtest::rgbe_dims(c.w, c.h, c.bpsOut);
        d.bpsIn = c.bpsIn;
        MethodSettings s = defaults();
        std::vector<uint8_t> out(size_t(w) * h * 8 + 64, 0xEE);
        OptimParams o;
        init_optim_param(&o);
        o.nbProc = 3;
        EXPECT_EQ(
            lv_tm_optimizer(nullptr, s.slot, nullptr, 0, nullptr, src.data(), d, o, 0, out.data()),
            c.rc);
        if (c.rc < 0) {
            EXPECT_EQ(std::count(out.begin(), out.end(), 0xEE), long(out.size()));
        }
    }
    // a short output row
    DimParams d = lvtest::rgbe_dims(8, 8);
    d.rowOut = 20;
    MethodSettings s = defaults();
    std::vector<uint8_t> out(1024), src = lvtest::make_scene_rgbe(8, 8);
    OptimParams o;
    init_optim_param(&o);
    EXPECT_EQ(
        lv_tm_optimizer(nullptr, s.slot, nullptr, 0, nullptr, src.data(), d, o, 0, out.data()), -1);
}

TEST(LvTmOptimizer, FailuresGiveTheirCodesOrTheSameBytes) {
    const int w = 64, h = 40;
    const auto scene = lvtest::make_scene_rgbe(w, h);
    const CoRun ok = run(scene, w, h, defaults(), 4);
    ASSERT_EQ(ok.rc, h);
    int fallbacks = 0;
    for (int k = 1; k < 200; ++k) {
        CoRun r;
        {
            ScopedWorkAllocFailure fail(k);
            r = run(scene, w, h, defaults(), 4);
        }
        if (r.rc == h) {
            EXPECT_EQ(r.out, ok.out) << k;
            ++fallbacks;
        } else {
            EXPECT_EQ(r.rc, kErrNoMemory) << k;
        }
        if (k > 60 && r.rc == h) break;
    }
    EXPECT_GT(fallbacks, 0);

    // a helper thread that cannot start (the team's first three): the zone maps are shared
    // among the workers that did start, and the picture is the clean run's
    for (int k = 1; k <= 3; ++k) {
        CoRun noThread;
        {
            ScopedThreadStartFailure fail(k);
            noThread = run(scene, w, h, defaults(), 4);
        }
        ASSERT_EQ(noThread.rc, h) << k;
        EXPECT_EQ(noThread.s[10], ok.s[10]) << k;
        EXPECT_EQ(noThread.out, ok.out) << k;
    }
}

TEST(LvTmOptimizer, StatisticsOffStaysClose) {
    const int w = 96, h = 64;
    const auto scene = lvtest::make_scene_rgbe(w, h);
    const CoRun on = run(scene, w, h, defaults(), 4);
    MethodSettings s = defaults();
    s[10] = -1;
    s[18] = on.s[18];
    const CoRun off = run(scene, w, h, s, 4);
    double diff = 0;
    for (size_t i = 0; i < on.out.size(); ++i)
        diff += std::abs(int(on.out[i]) - int(off.out[i]));
    EXPECT_LT(diff / double(on.out.size()), 3.0);  // mean difference below 3 of 255
}

std::vector<float> g_reports;
void record(int32_t*, float f) {
    g_reports.push_back(f);
}

TEST(LvTmOptimizer, ProgressPlan) {
    const int w = 64, h = 40;
    const auto scene = lvtest::make_scene_rgbe(w, h);
    const struct Case {
        float s2, s10, first, afterPrecalc;
    } cases[] = {
        {20, 0, 0.05f, 0.55f}, {0, 0, 0.05f, 0.25f}, {-5, 0, 0.05f, 0.25f}, {20, -1, 0.03f, 0.03f}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.s2);
        MethodSettings s = defaults();
        s[2] = c.s2;
        s[10] = c.s10;
        g_reports.clear();
        ASSERT_EQ(run(scene, w, h, s, 1, 8, false, record).rc, h);
        ASSERT_GE(g_reports.size(), 3u);
        EXPECT_FLOAT_EQ(g_reports[0], c.first);
        const int n = co_level_count(w, h);
        const float levels = c.s10 < 0 ? 0.8f : (c.s2 > 0 ? 0.3f : 0.4f);
        // after the level loop: first + precalculation + level share
        const size_t afterLevels = g_reports.size() - 10;
        EXPECT_NEAR(g_reports[afterLevels - 1], c.afterPrecalc + levels, 1e-5f);
        EXPECT_NEAR(g_reports[afterLevels - 1 - size_t(n + 1)], c.afterPrecalc, 1e-5f);
        for (size_t i = 1; i < g_reports.size(); ++i)
            EXPECT_GE(g_reports[i], g_reports[i - 1]);
        EXPECT_LE(g_reports.back(), 1.0f);
        EXPECT_GT(g_reports.back(), 0.99f);
    }
}

}  // namespace

namespace {

uint64_t fnv1a(const void* p, size_t n, uint64_t h = 1469598103934665603ull) {
    const uint8_t* b = static_cast<const uint8_t*>(p);
    for (size_t i = 0; i < n; ++i) {
        h ^= b[i];
        h *= 1099511628211ull;
    }
    return h;
}

// A full-size run takes its pieces from the extra memory after the output area, which a 16-bit
// image of an odd pixel count ends 2 bytes off a float: the pieces start on boundaries (the
// sanitizer build stops on a misaligned float), mem4contrast_optimizer holds the padding
// wherever the buffer starts (the pieces allocate nothing), and the bytes are those of a run
// that allocates its pieces.
TEST(LvTmOptimizer, OddSizesTakeTheExtraMemoryOnBoundaries) {
    const struct Size { int w, h; } sizes[] = {{3, 3}, {5, 3}, {101, 67}};
    for (const Size& z : sizes)
        for (int bits : {8, 16}) {
            SCOPED_TRACE(testing::Message() << z.w << "x" << z.h << ", " << bits << " bits");
            const auto scene = lvtest::make_scene_rgbe(z.w, z.h);
            const DimParams d = lvtest::rgbe_dims(z.w, z.h, bits);
            const size_t wh = size_t(z.w) * z.h, P = size_t(pyram_len2(z.w, z.h));
            const size_t image = wh * 3 * size_t(bits / 8), area = std::max(image, 4 * wh);
            size_t extra = 0;
            mem4contrast_optimizer(1, &extra, d);
            OptimParams o;
            init_optim_param(&o);
            o.nbProc = 1;
            long long peak[3] = {};
            std::vector<uint8_t> images[3];
            // no extra memory, then the extra memory after a buffer on a boundary and 4 bytes past
            for (int k = 0; k < 3; ++k) {
                const size_t shift = k == 2 ? 4 : 0, more = k == 0 ? 0 : extra;
                WorkBuffer<uint8_t> block = alloc_work<uint8_t>(area + more + shift, true);
                ASSERT_TRUE(block);
                MethodSettings s = defaults();
                {
                    ScopedWorkAllocMeter meter;
                    ASSERT_EQ(lv_tm_optimizer(nullptr, s.slot, nullptr, 0, nullptr, scene.data(), d,
                                              o, more, block.get() + shift),
                              z.h);
                    peak[k] = meter.peak_bytes();
                }
                images[k].assign(block.get() + shift, block.get() + shift + image);
            }
            EXPECT_EQ(images[1], images[0]);
            EXPECT_EQ(images[2], images[0]);
            EXPECT_EQ(peak[0] - peak[1], (long long)(4 * wh + 8 * P));
            EXPECT_EQ(peak[2], peak[1]);
        }
}

// A room at night lit by one lamp whose bulb is in the frame spans 11.7 natural-log units
// between its 3 % and 99.95 % values; with the dynamic range held to 8.5, the gamma left its
// darkest tenth at 6 to 7 of 255 beneath the bulb's white point. Its shadows open while the
// bulb keeps its warm colour (not blown to white). (The interior's previews keep their pinned
// bytes, below.)
TEST(LvTmOptimizer, NightInteriorShadowsOpenBulbKept) {
    const int w = 300, h = 200;
    const std::vector<float> scene = lvtest::make_night_scene(w, h);
    const CoRun r = run(lvtest::to_planar_rgbe(scene, w, h), w, h, defaults(), 2);
    ASSERT_EQ(r.rc, h);
    EXPECT_GT(r.s[18], 11.0f);
    const lvtest::RenderFigures f = lvtest::night_figures(scene, r.out.data(), w, h);
    EXPECT_GT(f.darkestTenth, 8.0);
    EXPECT_LT(f.bulbBright, 255.0);
    EXPECT_EQ(f.bulbClipped, 0.0);
}

// The step-2 preview (work buffer given, cache mode 2) of the interior scene, pinned: the
// output, the scaled map kept in the work buffer and the settings record written back, on 1
// and 8 threads. The speed work on this path (zone maps, level processing and rendering on a
// per-call team, window and colour shortcuts) must not change a byte of them. They hold the
// dynamic range's ceiling of 12 (this scene's range is 8.7).
TEST(LvTmOptimizer, PreviewBytesArePinned) {
    const int w = 301, h = 203;
    const auto scene = lvtest::make_scene_rgbe(w, h, 8);
    const struct Case {
        int slot;
        float value;
        int bits;
        uint64_t hash;
    } cases[] = {{0, 0, 8, 0x317d748ba5fd0c96ull},    {0, 0, 16, 0x1233879716050268ull},
                 {2, 0, 8, 0x34115d353ddb7698ull},    {10, -1, 8, 0xf3df6b19c90600b7ull},
                 {13, 4, 8, 0x405361c825618f92ull},   {12, 3, 8, 0x1fc34f57810aa6a5ull},
                 {9, 5, 8, 0xaee7dc4a8016a995ull},    {15, 1, 8, 0xc6e2b5340332d38bull},
                 {2, 100, 16, 0x93a1ac759b9f4bc7ull}, {11, 0, 8, 0x10c3aa019f0c6412ull}};
    const size_t P = size_t(pyram_len2(w, h));
    for (const Case& c : cases)
        for (int threads : {1, 8}) {
            SCOPED_TRACE(testing::Message() << "slot " << c.slot << " = " << c.value << ", "
                                            << c.bits << " bits, " << threads << " threads");
            MethodSettings s = defaults();
            s[c.slot] = c.value;
            s[19] = 2;
            std::vector<float> work(P, 0.0f);
            std::vector<uint8_t> out(size_t(w) * h * 8, 0);
            OptimParams o;
            init_optim_param(&o);
            o.nbProc = threads;
            const DimParams d = lvtest::rgbe_dims(w, h, c.bits);
            ASSERT_EQ(lv_tm_optimizer(nullptr, s.slot, nullptr, 0, work.data(), scene.data(), d, o,
                                      0, out.data()),
                      h);
            uint64_t hash = fnv1a(out.data(), size_t(w) * h * 3 * size_t(c.bits / 8));
            hash = fnv1a(work.data(), size_t(w) * h * sizeof(float), hash);
            hash = fnv1a(s.slot, sizeof s.slot, hash);
            EXPECT_EQ(hash, c.hash);
        }
}

}  // namespace

// A picture some halvings below the full size that gives the full size's level count in slot
// 16 lights each of its levels as the full-size rendering lights the same scale: its mean
// then follows the full size's. By its own count its coarse levels would get about half the
// lighting and a night interior would turn out darker.
TEST(LvTmOptimizer, ReducedPictureLightsItsLevelsAsTheFullSize) {
    const int w = 512, h = 384;
    auto meanLuma = [](const std::vector<uint8_t>& rgb) {
        double sum = 0;
        for (size_t i = 0; i + 2 < rgb.size(); i += 3)
            sum += 0.299 * rgb[i] + 0.587 * rgb[i + 1] + 0.114 * rgb[i + 2];
        return sum / double(rgb.size() / 3);
    };
    const auto full = lvtest::to_planar_rgbe(lvtest::make_night_scene(w, h), w, h);
    const CoRun big = run(full, w, h, defaults(), 2);
    ASSERT_EQ(big.rc, h);
    const double reference = meanLuma(big.out);
    for (const int halvings : {2, 3}) {
        SCOPED_TRACE(testing::Message() << halvings << " halvings");
        const int sw = w >> halvings, sh = h >> halvings;
        const auto small = lvtest::to_planar_rgbe(lvtest::make_night_scene(sw, sh), sw, sh);
        MethodSettings own = defaults(), graded = defaults();
        graded[co_slot::kFullSizeLevels] = float(co_level_count(w, h));
        const CoRun byOwn = run(small, sw, sh, own, 2), byFull = run(small, sw, sh, graded, 2);
        ASSERT_EQ(byOwn.rc, sh);
        ASSERT_EQ(byFull.rc, sh);
        EXPECT_NEAR(meanLuma(byFull.out), reference, 1.5);
        EXPECT_GT(std::fabs(meanLuma(byOwn.out) - reference), 2.0);  // what the slot mends
    }
}
