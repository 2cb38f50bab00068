#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <unistd.h>

#include <gtest/gtest.h>

#include "imaging/core/test_hooks.h"
#include "imaging/merge/merge.h"
#include "imaging/merge/merge_internal.h"
#include "tests/imaging/merge/ghost_support.h"
#include "tests/imaging/merge/hdr_merge_support.h"
#include "tests/support/ghost_fill_check.h"

using lvtest_merge::decode_pixel;

namespace {

/// Base photos (8-bit RGB) and their merge, laid out as removal reads them.
struct RemovalSet {
    int w = 0, h = 0;
    int bases = 0;
    std::vector<uint8_t> photos;  ///< base photos, then the merged image
    std::vector<uint8_t> merged;
    std::vector<float> baseEv;
    MergeStats mergeStats{};
    // The whole bracket, for the fill of clipped pixels.
    std::vector<uint8_t> stack;
    std::vector<float> ev;
    std::vector<int> basePhotos;
    GhostBracket bracket() const {
        GhostBracket g;
        g.count = int(ev.size());
        g.photos = stack.data();
        g.ev = ev.data();
        g.basePhoto = basePhotos.data();
        return g;
    }
};

RemovalSet make_setup(const lvtest::Bracket& b, const std::vector<int>& basePhotos) {
    const int w = b.width, h = b.height;
    const auto stack = lvtest::stacked_photos8(b);
    const auto ev = lvtest_ghost::exposures_of(b);
    auto m = lvtest_merge::run_merge(1, stack.data(), 3, w, h, 3, 8, ev, -1.0f);
    RemovalSet s;
    s.w = w;
    s.h = h;
    s.bases = int(basePhotos.size());
    for (int p : basePhotos) {
        const auto* d = static_cast<const uint8_t*>(b.data(size_t(p)));
        s.photos.insert(s.photos.end(), d, d + size_t(w) * h * 3);
        s.baseEv.push_back(ev[size_t(p)]);
    }
    s.merged = m.img;
    s.photos.insert(s.photos.end(), m.img.begin(), m.img.end());
    s.mergeStats = m.stats;
    s.stack = stack;
    s.ev = ev;
    s.basePhotos = basePhotos;
    return s;
}

RemovalSet make_setup(int w, int h, const std::vector<int>& basePhotos) {
    return make_setup(lvtest_ghost::moving_square_bracket(w, h, {-2, 0, 2}), basePhotos);
}

long pyramid_length(int w, int h) {
    const int n = int(std::log2(double(std::min(w, h)))) - 1;
    return long(ghost_pyramid_length(w, h, n));
}

struct RemovalRun {
    int rc = 0;
    std::vector<uint8_t> out;
    float stats[3] = {-1, -1, -1};
};

struct RunOptions {
    float words[kDeghostParamCount] = {70.0f};
    int threads = 1;
    OptimParams optim{};
    int spp = 3, bpsIn = 32, bpsOut = 32, pyramidBits = 32;
    bool withBracket = false;
};

RemovalRun run_deghost(RemovalSet s, const std::vector<uint8_t>& masks, RunOptions o = {}) {
    RemovalRun r;
    const long len = pyramid_length(s.w, s.h);
    r.out.assign(size_t(3 * len * 4), 0);
    const GhostBracket bracket = s.bracket();
    r.rc = deghost_with_threads(o.threads, nullptr, o.words, s.bases + 1, s.w, s.h, 0, o.optim, 0,
                                o.spp, o.bpsIn, o.bpsOut, 16, o.pyramidBits, len, 0,
                                s.baseEv.data(), s.photos.data(), masks.data(), r.stats,
                                r.out.data(), o.withBracket ? &bracket : nullptr);
    return r;
}

std::vector<uint8_t> mask_of(const RemovalSet& s, bool full) {
    std::vector<uint8_t> m(ghost_mask_bytes(s.w, s.h * s.bases), 0);
    if (full)
        for (size_t i = 0; i < size_t(s.w) * s.h * s.bases; ++i)
            ghost_mask_set(m.data(), i);
    return m;
}

/// The output's statistics recounted from its pixels (units of 256 x stored).
void recount(const std::vector<uint8_t>& img, int w, int h, float* st) {
    float lmin = 1e9f, lmax = 0;
    double sum = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const auto d = decode_pixel(img, w, x, y);
            const float lum =
                float(0.2 * 256 * d.rgb[0] + 0.7 * 256 * d.rgb[1] + 0.1 * 256 * d.rgb[2]);
            lmax = std::max(lmax, lum);
            if (lum > 0 && lum < lmin) lmin = lum;
            sum += lum;
        }
    st[0] = lmin;
    st[1] = lmax;
    st[2] = float(sum / (double(w) * h));
}

float luminance(const lvtest_merge::Decoded& d) {
    return 0.2f * d.rgb[0] + 0.7f * d.rgb[1] + 0.1f * d.rgb[2];
}

TEST(GhostRemoval, EmptyMaskGivesTheMergedImage) {
    const RemovalSet s = make_setup(200, 160, {1});
    RunOptions eight;
    eight.threads = 8;
    eight.withBracket = true;
    const RemovalRun r = run_deghost(s, mask_of(s, false));
    ASSERT_EQ(r.rc, 3 * 200 * 160);
    // Nothing to remove: the merged image itself, whatever the threads.
    EXPECT_TRUE(std::equal(s.merged.begin(), s.merged.end(), r.out.begin()));
    EXPECT_EQ(run_deghost(s, mask_of(s, false), eight).out, r.out);
    const float range = (s.mergeStats.maxLum - s.mergeStats.minLum) / 256.0f;
    const float top = s.mergeStats.maxLum / 256.0f;
    for (int y = 0; y < s.h; y += 3)
        for (int x = 0; x < s.w; x += 3) {
            const auto m = decode_pixel(s.merged, s.w, x, y);
            // Channels above the luminance maximum are clipped to the top of the scale.
            if (std::max({m.rgb[0], m.rgb[1], m.rgb[2]}) >= top) continue;
            const float a = luminance(m);
            const float b = luminance(decode_pixel(r.out, s.w, x, y));
            // 15-bit perceptual steps: relative near the top, absolute near the bottom.
            ASSERT_NEAR(b, a, 0.01f * a + 2e-3f * range) << x << "," << y;
        }
    float st[3];
    recount(r.out, s.w, s.h, st);
    // The statistics are of the values before their 8-bit mantissas.
    EXPECT_NEAR(r.stats[0], st[0], 1e-2f * st[0]);
    EXPECT_NEAR(r.stats[1], st[1], 1e-2f * st[1]);
    EXPECT_NEAR(r.stats[2], st[2], 1e-2f * st[2]);
    EXPECT_LT(r.stats[1], s.mergeStats.maxLum * 1.02f);
}

TEST(GhostRemoval, FullMaskGivesTheBasePhotoAwayFromTopAndBottom) {
    // Tall enough that the coarse levels in the middle see no faded top or bottom rows.
    const RemovalSet s = make_setup(160, 400, {1});
    const RemovalRun r = run_deghost(s, mask_of(s, true));
    ASSERT_EQ(r.rc, 3 * 160 * 400);
    const float range = (s.mergeStats.maxLum - s.mergeStats.minLum) / 256.0f;
    for (int y = 170; y < s.h - 170; y += 2)
        for (int x = 0; x < s.w; x += 2)
            for (int c = 0; c < 3; ++c) {
                const int sample = s.photos[(size_t(y) * s.w + x) * 3 + size_t(c)];
                const float lin = float(std::pow(sample / 256.0, 2.2));
                const float expected = (lin * 256.0f / s.baseEv[0] + s.mergeStats.minLum) / 256.0f;
                const float got = decode_pixel(r.out, s.w, x, y).rgb[c];
                ASSERT_NEAR(got, expected, 0.01f * expected + 2e-3f * range)
                    << x << "," << y << " c" << c;
            }
}

TEST(GhostRemoval, MaskedAreaShowsTheBasePhotoAloneThoughSmallerThanTheCoarseLevels) {
    // The demo's interior: the blue square stands on the dark red sofa in the outer photos
    // and right of it in the base photo (EV 0). Its places are masked with a margin wider
    // than the smoothing radius, so the base photo has full weight over them at full size,
    // while a pixel of the coarsest level (64 here) is about half a masked area wide.
    const int w = 384, h = 256, margin = 32;
    // Through the merge's own power 2.2, so that the fill's gain is 1 and the base photo's
    // values can be expected as they are.
    lvtest::BracketOptions options = lvtest::moving_square_demo_options(w, h);
    options.response = lvtest::CameraResponse::gamma22();
    const auto b = lvtest::make_bracket(w, h, options);
    const RemovalSet s = make_setup(b, {1});
    const auto rects = lvtest_ghost::object_rects(b);
    ASSERT_EQ(rects.size(), 3u);
    std::vector<uint8_t> masks = mask_of(s, false);
    for (const auto& r : rects)
        for (int y = std::max(0, r.y0 - margin); y < std::min(h, r.y1 + margin); ++y)
            for (int x = std::max(0, r.x0 - margin); x < std::min(w, r.x1 + margin); ++x)
                ghost_mask_set(masks.data(), size_t(y) * w + size_t(x));
    const RemovalRun r = run_deghost(s, masks);
    ASSERT_EQ(r.rc, 3 * w * h);
    const float range = (s.mergeStats.maxLum - s.mergeStats.minLum) / 256.0f;
    // Where the square has left, the sofa of the base photo, in every channel: the
    // square's blue must not show through, nor its shadow darken the red.
    const lvtest::PixelRect& left = rects[0];
    for (int y = left.y0; y < left.y1; y += 2)
        for (int x = left.x0; x < left.x1; x += 2)
            for (int c = 0; c < 3; ++c) {
                const int sample = s.photos[(size_t(y) * w + size_t(x)) * 3 + size_t(c)];
                const float lin = float(std::pow(sample / 256.0, 2.2));
                const float expected = (lin * 256.0f / s.baseEv[0] + s.mergeStats.minLum) / 256.0f;
                const float got = decode_pixel(r.out, w, x, y).rgb[c];
                ASSERT_NEAR(got, expected, 0.05f * expected + 2e-4f * range)
                    << x << "," << y << " c" << c;
            }
    // Beyond the smoothing radius around the masks, the merged image: no dark ring where
    // the square's shadow at the coarse levels would fall.
    auto within = [&](int x, int y, int d) {
        for (const auto& q : rects)
            if (x >= q.x0 - d && x < q.x1 + d && y >= q.y0 - d && y < q.y1 + d) return true;
        return false;
    };
    const int ring = margin + 31;
    for (int y = std::max(0, left.y0 - ring - 16); y < std::min(h, left.y1 + ring + 16); y += 2)
        for (int x = std::max(0, left.x0 - ring - 16); x < left.x1 + ring + 16; x += 2) {
            if (within(x, y, ring)) continue;
            const auto m = decode_pixel(s.merged, w, x, y);
            const auto got = decode_pixel(r.out, w, x, y);
            for (int c = 0; c < 3; ++c)
                ASSERT_NEAR(got.rgb[c], m.rgb[c], 0.05f * m.rgb[c] + 2e-4f * range)
                    << x << "," << y << " c" << c;
        }
}

TEST(GhostRemoval, LevelCountFollowsTheShorterSideAndWordOne) {
    struct Case {
        int w, h;
        bool fewer;
        int expected;
    };
    const Case cases[] = {{4, 4, false, 48},
                          {4, 4, true, 0},
                          {3, 10, false, 0},
                          {10, 3, false, 0},
                          {8, 8, true, 192}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " fewer " << c.fewer);
        RemovalSet s;
        s.w = c.w;
        s.h = c.h;
        s.bases = 1;
        s.baseEv = {1.0f};
        s.photos.assign(size_t(c.w) * c.h * 7, 0);
        for (size_t i = 0; i < size_t(c.w) * c.h; ++i) {
            s.photos[i * 3] = uint8_t(i * 7);
            // Merged pixels of varied brightness.
            uint8_t* m = s.photos.data() + size_t(c.w) * c.h * 3;
            const size_t n = size_t(c.w) * c.h;
            m[i] = m[n + i] = m[2 * n + i] = uint8_t(40 + 10 * i);
            m[3 * n + i] = 128;
        }
        RunOptions o;
        o.words[kDeghostFewerLevels] = c.fewer ? 1.0f : 0.0f;
        const long len = std::max<long>(pyramid_length(c.w, c.h), long(c.w) * c.h * 2);
        std::vector<uint8_t> out(size_t(3 * len * 4), 0xAB);
        float stats[3];
        const auto masks = mask_of(s, false);
        const int rc = deghost_with_threads(1, nullptr, o.words, 2, c.w, c.h, 0, o.optim, 0, 3, 32,
                                            32, 16, 32, len, 0, s.baseEv.data(), s.photos.data(),
                                            masks.data(), stats, out.data());
        EXPECT_EQ(rc, c.expected);
        if (c.expected == 0) {
            EXPECT_EQ(out, std::vector<uint8_t>(out.size(), 0xAB));
        }
    }
}

TEST(GhostRemoval, ArgumentFailures) {
    const RemovalSet s = make_setup(32, 32, {1});
    const auto masks = mask_of(s, false);
    struct Case {
        const char* name;
        int spp, bpsIn, bpsOut, pyramidBits, expected;
        bool message;
    };
    const Case cases[] = {
        {"16 in, 8 out", 3, 16, 8, 16, -5, true},
        {"12 bits in", 3, 12, 32, 32, -5, true},
        {"HDR in, 16 out", 3, 32, 16, 32, -2, false},
        {"HDR in, 16-bit pyramid", 3, 32, 32, 16, -2, false},
        {"one sample a pixel", 1, 32, 32, 32, -2, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RunOptions o;
        o.spp = c.spp;
        o.bpsIn = c.bpsIn;
        o.bpsOut = c.bpsOut;
        o.pyramidBits = c.pyramidBits;
        testing::internal::CaptureStderr();
        const RemovalRun r = run_deghost(s, masks, o);
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(r.rc, c.expected);
        EXPECT_EQ(r.out, std::vector<uint8_t>(r.out.size(), 0));
        if (c.message) {
            char line[96];
            std::snprintf(line, sizeof line, "bpsIn=%d  and bpsOut=%d is not a supported case\n",
                          c.bpsIn, c.bpsOut);
            EXPECT_EQ(err, line);
        }
    }
}

TEST(GhostRemoval, UniformMergedImageIsCopied) {
    struct Case {
        const char* name;
        uint8_t mantissa, exponent;
    };
    for (const Case c : {Case{"all black", 0, 0}, Case{"all white", 200, 140}}) {
        SCOPED_TRACE(c.name);
        RemovalSet s;
        s.w = s.h = 32;
        s.bases = 1;
        s.baseEv = {1.0f};
        const size_t n = 32 * 32;
        s.photos.assign(n * 3, 90);
        std::vector<uint8_t> merged(n * 4, c.mantissa);
        for (size_t y = 0; y < 32; ++y)
            std::fill_n(merged.begin() + long(y * 128 + 96), 32, c.exponent);
        s.photos.insert(s.photos.end(), merged.begin(), merged.end());
        const RemovalRun r = run_deghost(s, mask_of(s, true));
        ASSERT_EQ(r.rc, 3 * 32 * 32);
        EXPECT_TRUE(std::equal(merged.begin(), merged.end(), r.out.begin()));
        float st[3];
        recount(merged, 32, 32, st);
        EXPECT_FLOAT_EQ(r.stats[1], st[1]);
        EXPECT_FLOAT_EQ(r.stats[2], st[2]);
    }
}

TEST(GhostRemoval, BrokenBaseExposureGivesFiniteValues) {
    const RemovalSet good = make_setup(64, 64, {1});
    for (float bad : {0.0f, -2.0f, NAN}) {
        SCOPED_TRACE(bad);
        RemovalSet s = good;
        s.baseEv[0] = bad;
        const RemovalRun r = run_deghost(s, mask_of(s, true));
        ASSERT_EQ(r.rc, 3 * 64 * 64);
        for (float v : r.stats)
            EXPECT_TRUE(std::isfinite(v));
    }
}

TEST(GhostRemoval, OneAndEightThreadsGiveTheSameBytes) {
    const RemovalSet s = make_setup(320, 240, {1});
    const auto b = lvtest_ghost::moving_square_bracket(320, 240, {-2, 0, 2});
    auto mask = lvtest_ghost::detect_bracket(b, 70.0f).mask;
    for (bool withBracket : {false, true}) {
        SCOPED_TRACE(withBracket);
        RunOptions one, eight;
        eight.threads = 8;
        one.withBracket = eight.withBracket = withBracket;
        const RemovalRun a = run_deghost(s, mask, one), c = run_deghost(s, mask, eight);
        ASSERT_GT(a.rc, 0);
        EXPECT_EQ(a.out, c.out);
        EXPECT_EQ(std::memcmp(a.stats, c.stats, sizeof a.stats), 0);
    }
}

TEST(GhostRemoval, TwoLayersOfOneBasePhotoGiveTheResultOfTheirUnion) {
    // With the bracket, masks of several base photos side by side: where one layer keeps its
    // mask at full weight, the others' feathers give way, so the weights never add up to more
    // than full scale (which would show as a bright seam between the masks). Two layers of the
    // same photo thus give what one layer with both masks gives.
    const int w = 128, h = 96;
    const RemovalSet two = make_setup(w, h, {1, 1}), one = make_setup(w, h, {1});
    std::vector<uint8_t> split = mask_of(two, false), whole = mask_of(one, false);
    for (int y = 0; y < h; ++y)
        for (int x = 16; x < 112; ++x) {
            const size_t i = size_t(y) * w + size_t(x);
            ghost_mask_set(split.data(), x < 64 ? i : i + size_t(w) * h);
            ghost_mask_set(whole.data(), i);
        }
    RunOptions o;
    o.withBracket = true;
    const RemovalRun a = run_deghost(two, split, o), b = run_deghost(one, whole, o);
    ASSERT_EQ(a.rc, 3 * w * h);
    ASSERT_EQ(b.rc, 3 * w * h);
    const float range = (one.mergeStats.maxLum - one.mergeStats.minLum) / 256.0f;
    int off = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < 3; ++c) {
                const float got = decode_pixel(a.out, w, x, y).rgb[c];
                const float expected = decode_pixel(b.out, w, x, y).rgb[c];
                off += std::fabs(got - expected) > 0.03f * expected + 2e-4f * range;
            }
    EXPECT_EQ(off, 0);
}

TEST(GhostRemoval, TemporaryFilesGiveTheBytesOfTheMemoryMode) {
    // A folder of this process's own: test runs of several checkouts share the temporary folder.
    const auto dir = std::filesystem::path(testing::TempDir()) /
                     ("lv_deghost_spill_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    std::string p1 = (dir / "source").string(), p2 = (dir / "weights").string(),
                p3 = (dir / "pyramid").string();
    for (const std::vector<int>& bases : {std::vector<int>{1}, std::vector<int>{1, 0}}) {
        SCOPED_TRACE(bases.size());
        const RemovalSet s = make_setup(96, 80, bases);
        std::vector<uint8_t> masks = mask_of(s, false);
        // The first base photo over the left half, the second over the middle.
        for (int y = 0; y < s.h; ++y)
            for (int x = 0; x < s.w / 2; ++x)
                ghost_mask_set(masks.data(), size_t(y) * s.w + size_t(x));
        if (s.bases == 2)
            for (int y = 0; y < s.h; ++y)
                for (int x = s.w / 4; x < 3 * s.w / 4; ++x)
                    ghost_mask_set(masks.data(), size_t(s.w) * s.h + size_t(y) * s.w + size_t(x));
        const RemovalRun memory = run_deghost(s, masks);
        RunOptions o;
        o.optim.tempFileMode = 1;
        o.optim.sourceFile = p1.data();
        o.optim.tempPath2 = p2.data();
        o.optim.tempPath3 = p3.data();
        const RemovalRun spilled = run_deghost(s, masks, o);
        ASSERT_EQ(spilled.rc, memory.rc);
        EXPECT_EQ(spilled.out, memory.out);
        EXPECT_EQ(std::memcmp(spilled.stats, memory.stats, sizeof memory.stats), 0);
    }
    std::filesystem::remove_all(dir);
}

TEST(GhostRemoval, FailedTemporaryWriteGivesMinusTwo) {
    if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
    const auto dir = std::filesystem::path(testing::TempDir()) / "lv_deghost_full";
    std::filesystem::create_directories(dir);
    std::string p1 = (dir / "source").string(), full = "/dev/full", p3 = (dir / "pyramid").string();
    const RemovalSet s = make_setup(64, 64, {1});
    RunOptions o;
    o.optim.tempFileMode = 1;
    o.optim.sourceFile = p1.data();
    o.optim.tempPath2 = full.data();
    o.optim.tempPath3 = p3.data();
    EXPECT_EQ(run_deghost(s, mask_of(s, true), o).rc, -2);
    std::filesystem::remove_all(dir);
}

TEST(GhostRemoval, AllocationFailuresReportNoMemory) {
    const RemovalSet s = make_setup(64, 64, {1});
    const auto masks = mask_of(s, true);
    const RemovalRun normal = run_deghost(s, masks);
    for (int k = 1; k <= 8; ++k) {
        SCOPED_TRACE(k);
        RemovalRun r;
        {
            ScopedWorkAllocFailure fail(k);
            r = run_deghost(s, masks);
        }
        if (r.rc != kErrNoMemory) {
            EXPECT_EQ(r.out, normal.out);
        }
    }
}

/// Luminances of a PlanarRgbeImage.
std::vector<float> luminances(const std::vector<uint8_t>& img, int w, int h) {
    std::vector<float> lum(size_t(w) * size_t(h));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            lum[size_t(y) * size_t(w) + size_t(x)] = luminance(decode_pixel(img, w, x, y));
    return lum;
}

/// A mask, one byte a pixel and as a bit string.
struct HandMask {
    std::vector<uint8_t> bytes, bits;
};

TEST(GhostRemoval, FillMatchesTheSceneOnAnSrgbBracket) {
    // Real photos follow a curve close to sRGB, not the merge's power 2.2: a fill made from
    // the base photo alone comes out about 10 % darker than the merged image around it.
    // The gain curves measured on the ring bring it to within 3 % of the scene without
    // the square. (At this size detection's margin is narrower than the smoothing, so a
    // trace of the square darkens the ring just outside the mask by a few per cent; at a
    // photo's size, as merge-demo shows, fill and ring agree within 1 %.)
    const int w = 1200, h = 800;
    const auto b = lvtest::make_bracket(w, h, lvtest::moving_square_demo_options(w, h));
    const auto empty = lvtest::make_bracket(w, h, lvtest::moving_square_demo_options(w, h, false));
    const auto emptyStack = lvtest::stacked_photos8(empty);
    const auto reference = lvtest_merge::run_merge(1, emptyStack.data(), 3, w, h, 3, 8,
                                                   lvtest_ghost::exposures_of(b), -1.0f);
    const RemovalSet s = make_setup(b, {1});
    HandMask mask;
    mask.bits = lvtest_ghost::detect_bracket(b, 70.0f).mask;
    for (size_t i = 0; i < size_t(w) * size_t(h); ++i)
        mask.bytes.push_back(ghost_mask_bit(mask.bits.data(), i));
    RunOptions o;
    o.withBracket = true;
    const RemovalRun r = run_deghost(s, mask.bits, o);
    ASSERT_EQ(r.rc, 3 * w * h);
    const lvtest::PixelRect left = lvtest_ghost::object_rects(b)[0];
    const lvtest::FillLevel f = lvtest::fill_level(
        w, h, luminances(r.out, w, h), luminances(reference.img, w, h), mask.bytes, left);
    ASSERT_GT(f.insideCount, 1000u);
    ASSERT_GT(f.ringCount, 1000u);
    EXPECT_NEAR(f.inside, 1.0, 0.03) << "inside " << f.inside << " ring " << f.ring;
    EXPECT_NEAR(f.ratio(), 1.0, 0.05);
    // The square shows once: at its place in the base photo, not where it has left.
    const lvtest::PixelRect there = lvtest_ghost::object_rects(b)[1];
    const auto sq = decode_pixel(r.out, w, (there.x0 + there.x1) / 2, (there.y0 + there.y1) / 2);
    EXPECT_GT(sq.rgb[2], 2.0f * sq.rgb[0]);  // the blue square
}

/// A red-brown wall lit from one side: a smooth gradient from deep shadow (radiance 0.004) to
/// over the clipping point of the EV 0 photo (2), photographed at EV -2, 0 and +2 through the
/// sRGB curve; with `mover`, a dark blue square stands at `first` in the outer photos and at
/// `second` in the middle one.
lvtest::Bracket gradient_wall(int w, int h, bool mover, lvtest::PixelRect first,
                              lvtest::PixelRect second) {
    const lvtest::ResponseCodec codec(lvtest::CameraResponse::srgb(), 8);
    const double warm[3] = {1.0, 0.3, 0.15}, blue[3] = {0.01, 0.02, 0.08};
    lvtest::Bracket b;
    b.width = w;
    b.height = h;
    b.rowLength = w * 3;
    for (double ev : {-2.0, 0.0, 2.0}) {
        lvtest::Photo p;
        p.ev = ev;
        const lvtest::PixelRect& square = ev == 0.0 ? second : first;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const double light = 0.004 * std::pow(500.0, double(x) / (w - 1));
                const bool onSquare = mover && square.contains(x, y);
                for (int c = 0; c < 3; ++c)
                    p.data8.push_back(uint8_t(
                        codec.encode((onSquare ? blue[c] : light * warm[c]) * std::exp2(ev))));
            }
        b.photos.push_back(std::move(p));
    }
    return b;
}

TEST(GhostRemoval, FillStandsAtTheSceneLevelInsideItsMaskAndAcrossItsEdge) {
    // Where the square has left, the base photo's fill stands: against the same wall without
    // the square it must be neither brighter nor darker, inside the mask, just across its edge
    // (the removal's blend round the mask) and over the mask's whole feather, or a smooth wall
    // shows a patch the shape of the mask with a step where the merged image takes over. The
    // square's place lies in the shadows (8-bit luma about 30 to 45 in the base photo), where the
    // fill's gain falls steeply with luma, and the wall's weaker channels hold small mantissas.
    const int w = 480, h = 240;
    const lvtest::PixelRect first{150, 90, 210, 150}, second{330, 90, 390, 150};
    const auto b = gradient_wall(w, h, true, first, second);
    const auto wall = lvtest::stacked_photos8(gradient_wall(w, h, false, first, second));
    const auto reference = lvtest_merge::run_merge(1, wall.data(), 3, w, h, 3, 8,
                                                   lvtest_ghost::exposures_of(b), -1.0f);
    const RemovalSet s = make_setup(b, {1});
    HandMask mask;
    mask.bits.assign(ghost_mask_bytes(w, h), 0);
    mask.bytes.assign(size_t(w) * size_t(h), 0);
    for (const lvtest::PixelRect& r : {first, second})
        for (int y = r.y0; y < r.y1; ++y)
            for (int x = r.x0; x < r.x1; ++x) {
                ghost_mask_set(mask.bits.data(), size_t(y) * size_t(w) + size_t(x));
                mask.bytes[size_t(y) * size_t(w) + size_t(x)] = 1;
            }
    RunOptions o;
    o.withBracket = true;
    const RemovalRun r = run_deghost(s, mask.bits, o);
    ASSERT_EQ(r.rc, 3 * w * h);
    const std::vector<float> out = luminances(r.out, w, h), ref = luminances(reference.img, w, h);
    for (const int ringWidth : {3, 30}) {  // the blend at the edge, the mask's whole feather
        SCOPED_TRACE(ringWidth);
        const lvtest::FillLevel f =
            lvtest::fill_level(w, h, out, ref, mask.bytes, first, ringWidth);
        ASSERT_EQ(f.insideCount, 3600u);
        ASSERT_GT(f.ringCount, 700u);
        EXPECT_NEAR(f.inside, 1.0, 0.005) << "ring " << f.ring;
        EXPECT_NEAR(f.ring, 1.0, 0.005) << "inside " << f.inside;
    }
}

TEST(GhostRemoval, ClippedLightIsFilledFromThePhotoThatSeesTheScene) {
    // A small light crosses the sofa; over the clipping point at EV 0 (the base photo) and
    // +2, not at -2. Where it was in the base photo the result should show the sofa.
    const int w = 384, h = 256;
    const auto b = lvtest::make_bracket(w, h, lvtest::moving_light_demo_options(w, h));
    const auto unlit = lvtest::make_bracket(w, h, lvtest::moving_light_demo_options(w, h, false));
    const auto unlitStack = lvtest::stacked_photos8(unlit);
    const auto reference = lvtest_merge::run_merge(1, unlitStack.data(), 3, w, h, 3, 8,
                                                   lvtest_ghost::exposures_of(b), -1.0f);
    const std::vector<float> refLum = luminances(reference.img, w, h);
    const RemovalSet s = make_setup(b, {1});
    const std::vector<uint8_t> maskBits = lvtest_ghost::detect_bracket(b, 70.0f).mask;
    const lvtest::PixelRect place = lvtest_ghost::object_rects(b)[1];
    struct Case {
        const char* name;
        bool withBracket;
    };
    for (const Case c : {Case{"without the bracket", false}, Case{"with the bracket", true}}) {
        SCOPED_TRACE(c.name);
        RunOptions o;
        o.withBracket = c.withBracket;
        const RemovalRun r = run_deghost(s, maskBits, o);
        ASSERT_EQ(r.rc, 3 * w * h);
        const std::vector<float> lum = luminances(r.out, w, h);
        std::vector<double> ratios;
        size_t clipped = 0;
        for (int y = place.y0; y < place.y1; ++y)
            for (int x = place.x0; x < place.x1; ++x) {
                const size_t i = size_t(y) * size_t(w) + size_t(x);
                if (!ghost_mask_bit(maskBits.data(), i)) continue;
                const double q = double(lum[i]) / double(refLum[i]);
                ratios.push_back(q);
                clipped += q > 2.0;  // the sofa is far darker than the clipped light
            }
        ASSERT_GT(ratios.size(), 50u);
        if (c.withBracket) {
            EXPECT_EQ(clipped, 0u);
            // The fill carries the whole masked place (full weight inside the mask), within
            // the accuracy of its gain curves.
            EXPECT_NEAR(lvtest::median_of(ratios), 1.0, 0.07);
        } else {
            // Without the other photos the base photo's white blob stays.
            EXPECT_GT(clipped, ratios.size() / 2);
        }
    }
}

TEST(GhostRemoval, BracketOutOfRangeIsRefused) {
    const RemovalSet s = make_setup(64, 64, {1});
    struct Case {
        const char* name;
        int count, bps, base;
    };
    const Case cases[] = {{"no photos", 0, 8, 1},
                          {"12 bits", 3, 12, 1},
                          {"base outside", 3, 8, 3},
                          {"base -1", 3, 8, -1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GhostBracket g = s.bracket();
        g.count = c.count;
        g.bps = c.bps;
        const int base = c.base;
        g.basePhoto = &base;
        const long len = pyramid_length(64, 64);
        std::vector<uint8_t> out(size_t(3 * len * 4), 0);
        std::vector<uint8_t> photos = s.photos;
        float words[kDeghostParamCount] = {70.0f};
        float stats[3];
        const auto masks = mask_of(s, true);
        EXPECT_EQ(deghost_with_threads(1, nullptr, words, 2, 64, 64, 0, OptimParams{}, 0, 3, 32, 32,
                                       16, 32, len, 0, s.baseEv.data(), photos.data(), masks.data(),
                                       stats, out.data(), &g),
                  -2);
    }
}

TEST(GhostRemovalOutput, GreyFillFallsBackToTheMergedExtremes) {
    const int w = 4, h = 4;
    std::vector<float> power(65536);
    for (int i = 0; i < 65536; ++i)
        power[size_t(i)] =
            float(std::pow(double(float(i) * 3.0517578125e-05f), 2.2000000476837158));
    float words[kDeghostParamCount] = {};
    struct Case {
        const char* name;
        uint16_t sample;
        float min, max;
    };
    // Every value blown (nothing counts toward the maximum), and every value black
    // (nothing toward the minimum).
    for (const Case c : {Case{"blown", 65535, 0.0f, 1e9f}, Case{"black", 0, 0.0f, 100.0f}}) {
        SCOPED_TRACE(c.name);
        std::vector<uint16_t> level0(size_t(w) * h * 3, c.sample);
        std::vector<uint8_t> out(size_t(w) * h * 4, 0xEE);
        float stats[3] = {c.min, c.max, 0};
        deghost33(1, words, w, h, 3, 32, 0, 0, power.data(), level0.data(), stats, out.data());
        const float grey = c.sample ? c.max : c.min;
        const auto d = decode_pixel(out, w, 1, 1);
        // Without the fallback the grey would be the maximum's start (0, black) or the
        // minimum's (1e9, bright).
        EXPECT_NEAR(d.rgb[0] * 256.0f, grey, 0.01f * grey);
        EXPECT_EQ(d.rgb[0], d.rgb[2]);
    }
}

}  // namespace

namespace {

TEST(GhostRemovalOutput, PhotoInputsGiveThePhotoBackIn8And16Bits) {
    const auto b8 = lvtest_ghost::moving_square_bracket(64, 48, {-1, 1}, 0.3, 0.4, 8);
    const auto b16 = lvtest_ghost::moving_square_bracket(64, 48, {-1, 1}, 0.3, 0.4, 16);
    const int w = 64, h = 48;
    const size_t n = size_t(w) * h * 3;
    const long len = pyramid_length(w, h);
    std::vector<uint8_t> mask(ghost_mask_bytes(w, h), 0);
    const float baseEv = 1.0f;
    struct Case {
        int bits;
        float saturation;
    };
    for (const Case c : {Case{8, 0}, Case{16, 0}, Case{16, 10}}) {
        SCOPED_TRACE(testing::Message() << c.bits << " bits, word 3 " << c.saturation);
        std::vector<uint8_t> photos;
        if (c.bits == 8) {
            photos = lvtest::stacked_photos8(b8);
        } else {
            const auto s = lvtest::stacked_photos16(b16);
            photos.resize(s.size() * 2);
            std::memcpy(photos.data(), s.data(), photos.size());
        }
        std::vector<uint8_t> out(size_t(3 * len * 2), 0);
        float words[kDeghostParamCount] = {70.0f};
        words[kDeghostSaturation] = c.saturation;
        float stats[3];
        const int rc = deghost_with_threads(1, nullptr, words, 2, w, h, w * 3, OptimParams{}, 0, 3,
                                            c.bits, c.bits, 16, 16, len, 0, &baseEv, photos.data(),
                                            mask.data(), stats, out.data());
        ASSERT_EQ(rc, int(n));
        // The last photo comes back, within the pyramid's rounding.
        for (size_t i = 0; i < n; i += 5) {
            if (c.bits == 8) {
                ASSERT_NEAR(out[i], b8.photos[1].data8[i], 2) << i;
            } else if (c.saturation == 0) {
                const uint16_t* o = reinterpret_cast<const uint16_t*>(out.data());
                ASSERT_NEAR(o[i], b16.photos[1].data16[i], 48) << i;
            }
        }
        if (c.bits == 16 && c.saturation != 0) {
            // Saturation doubled: a coloured pixel's channels move apart.
            const uint16_t* o = reinterpret_cast<const uint16_t*>(out.data());
            const auto& src = b16.photos[1].data16;
            double spreadIn = 0, spreadOut = 0;
            for (size_t p = 0; p < n; p += 3) {
                spreadIn += std::max({src[p], src[p + 1], src[p + 2]}) -
                            std::min({src[p], src[p + 1], src[p + 2]});
                spreadOut +=
                    std::max({o[p], o[p + 1], o[p + 2]}) - std::min({o[p], o[p + 1], o[p + 2]});
            }
            EXPECT_GT(spreadOut, 1.3 * spreadIn);
        }
    }
}

}  // namespace

namespace {

std::vector<float> g_fractions;

void record_progress(int32_t* stop, float fraction) {
    *stop = 1;  // a stop request is ignored
    g_fractions.push_back(fraction);
}

TEST(GhostRemoval, ReportsProgressFromATenthToNinetyFivePercent) {
    const RemovalSet s = make_setup(64, 64, {1});
    const auto masks = mask_of(s, true);
    const long len = pyramid_length(64, 64);
    std::vector<uint8_t> out(size_t(3 * len * 4), 0);
    float words[kDeghostParamCount] = {70.0f};
    float stats[3];
    std::vector<uint8_t> photos = s.photos;
    g_fractions.clear();
    const int rc = deghost_with_threads(1, record_progress, words, 2, 64, 64, 0, OptimParams{}, 0,
                                        3, 32, 32, 16, 32, len, 0, s.baseEv.data(), photos.data(),
                                        masks.data(), stats, out.data());
    ASSERT_EQ(rc, 3 * 64 * 64);
    ASSERT_EQ(g_fractions.size(), 4u);
    EXPECT_FLOAT_EQ(g_fractions[0], 0.1f);
    EXPECT_NEAR(g_fractions[1], 0.45f, 1e-6f);
    EXPECT_NEAR(g_fractions[2], 0.8f, 1e-6f);
    EXPECT_FLOAT_EQ(g_fractions[3], 0.95f);
}

}  // namespace
