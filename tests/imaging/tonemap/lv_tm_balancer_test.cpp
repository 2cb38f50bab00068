// lv_tm_balancer: the measuring path (through the engine hook), the cache, the colour step and
// a night interior.
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "imaging/core/test_hooks.h"
#include "imaging/tonemap/test_hooks.h"
#include "imaging/tonemap/tonemap.h"
#include "tests/support/night_scene.h"
#include "tests/support/rgbe_images.h"

namespace {

struct Seen {
    int w, h, mode;
};
struct Recorder {
    std::vector<Seen> calls;
};

int Record(void* ctx, int, float* settings, const void*, uint16_t*, DimParams dim,
           OptimParams optim) {
    static_cast<Recorder*>(ctx)->calls.push_back({dim.width, dim.height, optim.runMode});
    if (optim.runMode != 1) {
        settings[17] = 0.1f;
        settings[18] = 0.9f;
    }
    return 1;
}

}  // namespace

TEST(LvTmBalancer, MeasuringPathByHook) {
    const struct {
        int w, h;
        std::vector<Seen> expect;
    } cases[] = {
        {4000, 3000, {{1024, 768, 9}, {4000, 3000, 1}}},
        {3000, 4000, {{768, 1024, 9}, {3000, 4000, 1}}},
        {2049, 2049, {{1024, 1024, 9}, {2049, 2049, 1}}},
        {2048, 1000, {{2048, 1000, 0}}},
        {3000, 3, {{3000, 3, 0}}},  // a side of 1: no copy, one measuring render
        {3000, 2, {{3000, 2, 0}}},  // a side of 0
    };
    for (const auto& c : cases) {
        Recorder rec;
        ScopedTmBalancerEngine hook(Record, &rec);
        std::vector<uint8_t> src(size_t(c.w) * c.h * 4, 0x80);
        std::vector<uint8_t> dst(size_t(c.w) * c.h * 3);
        float s[60] = {50, 0, 0, 0.6f};
        OptimParams o;
        init_optim_param(&o);
        testing::internal::CaptureStderr();
        EXPECT_EQ(lv_tm_balancer(0, s, nullptr, nullptr, src.data(), dst.data(),
                                 lvtest::rgbe_dims(c.w, c.h), o),
                  1);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        ASSERT_EQ(rec.calls.size(), c.expect.size()) << c.w << "x" << c.h;
        for (size_t i = 0; i < c.expect.size(); ++i) {
            EXPECT_EQ(rec.calls[i].w, c.expect[i].w) << c.w << "x" << c.h;
            EXPECT_EQ(rec.calls[i].h, c.expect[i].h);
            EXPECT_EQ(rec.calls[i].mode, c.expect[i].mode);
        }
    }
    // A copy that cannot be allocated: one full pass in run mode 0.
    Recorder rec;
    ScopedTmBalancerEngine hook(Record, &rec);
    std::vector<uint8_t> src(size_t(4000) * 3000 * 4, 0x80), dst(size_t(4000) * 3000 * 3);
    float s[60] = {50};
    OptimParams o;
    init_optim_param(&o);
    {
        ScopedWorkAllocFailure fail(1);
        EXPECT_EQ(lv_tm_balancer(0, s, nullptr, nullptr, src.data(), dst.data(),
                                 lvtest::rgbe_dims(4000, 3000), o),
                  1);
    }
    ASSERT_EQ(rec.calls.size(), 1u);
    EXPECT_EQ(rec.calls[0].mode, 0);
}

TEST(LvTmBalancer, MeasureOnlyAndCache) {
    const int w = 100, h = 80;
    const std::vector<uint8_t> scene = lvtest::make_scene_rgbe(w, h);
    OptimParams o;
    init_optim_param(&o);
    {
        o.runMode = 9;
        float s[60] = {50, 0, 0, 0.6f, 0, 0, 0, 0, 3};  // a brightness the colour step would apply
        std::vector<uint8_t> dst(w * h * 3, 0xA5);
        EXPECT_EQ(lv_tm_balancer(0, s, nullptr, nullptr, scene.data(), dst.data(),
                                 lvtest::rgbe_dims(w, h), o),
                  9);
        for (uint8_t b : dst)
            ASSERT_EQ(b, 0xA5);
        EXPECT_GT(s[18], s[17]);
        o.runMode = 0;
    }
    // Keep with 8 bits stores the render before the colours; reuse copies it back and applies
    // the current colours whatever the source holds.
    std::vector<uint8_t> cache(w * h * 3, 0), plain(w * h * 3), kept(w * h * 3);
    float s[60] = {50, 0, 0, 0.6f};
    ASSERT_EQ(lv_tm_balancer(0, s, nullptr, nullptr, scene.data(), plain.data(),
                             lvtest::rgbe_dims(w, h), o),
              1);
    s[19] = 2;
    s[8] = 3;
    ASSERT_EQ(lv_tm_balancer(0, s, nullptr, cache.data(), scene.data(), kept.data(),
                             lvtest::rgbe_dims(w, h), o),
              1);
    EXPECT_FALSE(cache == kept);  // the cache holds the render before the colours
    EXPECT_FALSE(kept == plain);
    s[19] = 1;
    std::vector<uint8_t> black(size_t(w) * h * 4, 0), reused(w * h * 3);
    ASSERT_EQ(lv_tm_balancer(0, s, nullptr, cache.data(), black.data(), reused.data(),
                             lvtest::rgbe_dims(w, h), o),
              1);
    EXPECT_TRUE(reused == kept);
    // Keep with 16 bits stores nothing.
    std::vector<uint8_t> untouched(w * h * 3, 0x5A);
    std::vector<uint16_t> out16(w * h * 3);
    s[19] = 2;
    ASSERT_EQ(lv_tm_balancer(0, s, nullptr, untouched.data(), scene.data(), out16.data(),
                             lvtest::rgbe_dims(w, h, 16), o),
              1);
    for (uint8_t b : untouched)
        ASSERT_EQ(b, 0x5A);
}

TEST(LvTmBalancer, FailuresAreReturned) {
    const int w = 40, h = 30;
    const std::vector<uint8_t> scene = lvtest::make_scene_rgbe(w, h);
    OptimParams o;
    init_optim_param(&o);
    std::vector<uint8_t> dst(w * h * 3, 0);
    float s[60] = {50, 0, 0, 0.6f, 0, 0, 0, 0, 3};
    DimParams d = lvtest::rgbe_dims(w, h);
    d.bpsIn = 12;
    EXPECT_EQ(lv_tm_balancer(0, s, nullptr, nullptr, scene.data(), dst.data(), d, o), -2);
    // The colour step's tables cannot be had: the call fails instead of reporting success.
    {
        Recorder rec;
        ScopedTmBalancerEngine hook(Record, &rec);  // allocates nothing
        ScopedWorkAllocFailure fail(1);
        EXPECT_EQ(lv_tm_balancer(0, s, nullptr, nullptr, scene.data(), dst.data(),
                                 lvtest::rgbe_dims(w, h), o),
                  -4);
    }
    // Every allocation of a real render failing in turn: a clean code, never a crash or leak.
    int rc = 1;
    for (int k = 1; k < 40; ++k) {
        ScopedWorkAllocFailure fail(k);
        rc = lv_tm_balancer(0, s, nullptr, nullptr, scene.data(), dst.data(),
                            lvtest::rgbe_dims(w, h), o);
        EXPECT_TRUE(rc == 1 || rc == -4) << k << " gave " << rc;
    }
}

// A room at night lit by one lamp whose bulb is in the frame: the clip points alone crushed its
// darkest tenth to 0 to 2 of 255. Its shadows open while the bulb keeps its warm colour (not
// blown to white), and the points of a measure-only pass, as the full-size path measures them
// on its reduced copy, render the same bytes in run mode 1.
TEST(LvTmBalancer, NightInteriorShadowsOpenBulbKept) {
    const int w = 300, h = 200;
    const std::vector<float> scene = lvtest::make_night_scene(w, h);
    const std::vector<uint8_t> src = lvtest::to_planar_rgbe(scene, w, h);
    MethodSettings s{};
    def_param(kMethodToneBalancer, &s);
    MethodSettings measured = s;
    OptimParams o;
    init_optim_param(&o);
    o.nbProc = 2;
    std::vector<uint8_t> out(size_t(w) * h * 3), again(out.size());
    const DimParams d = lvtest::rgbe_dims(w, h);
    ASSERT_EQ(lv_tm_balancer(0, s.slot, nullptr, nullptr, src.data(), out.data(), d, o), 1);
    const lvtest::RenderFigures f = lvtest::night_figures(scene, out.data(), w, h);
    EXPECT_GT(f.darkestTenth, 8.0);
    EXPECT_LT(f.bulbBright, 255.0);
    EXPECT_EQ(f.bulbClipped, 0.0);

    o.runMode = 9;
    ASSERT_EQ(lv_tm_balancer(0, measured.slot, nullptr, nullptr, src.data(), again.data(), d, o),
              9);
    EXPECT_EQ(measured[17], s[17]);
    EXPECT_EQ(measured[18], s[18]);
    o.runMode = 1;
    ASSERT_EQ(lv_tm_balancer(0, measured.slot, nullptr, nullptr, src.data(), again.data(), d, o),
              1);
    EXPECT_TRUE(again == out);
}
