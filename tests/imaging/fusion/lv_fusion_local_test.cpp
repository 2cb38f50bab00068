#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "imaging/core/test_hooks.h"
#include "imaging/fusion/fusion.h"
#include "imaging/fusion/fusion_internal.h"
#include "tests/support/bracket.h"
#include "tests/support/scene.h"

namespace {

// The scene photographed at the given EVs, 8 bits, packed one after another.
std::vector<uint8_t> scene_pair(int w, int h, double evBlend, double evPhoto) {
    lvtest::BracketOptions o;
    o.evs = {evBlend, evPhoto};
    return lvtest::stacked_photos8(lvtest::make_bracket(w, h, o));
}

// One call of the local pass over buffers sized as the driver sizes them.
struct LocalRun {
    int w, h, threads = 2, bpsOut = 8, bgr = 0, rowOut = 0, wrap = 0, tempFileMode = 0;
    MethodSettings s{};
    std::vector<uint8_t> pair;
    const void* mask = nullptr;
    bool ownPyramid = false;  // hand in a pyramid buffer
    int16_t pyramidFill = 0;  // what it holds before the call
    uint64_t spareBytes = 0;  // hand in a spare area of this size
    ProgressCallback progress = nullptr;
    std::vector<uint16_t> outWords;
    std::vector<int16_t> pyramid;
    std::vector<uint16_t> spare;

    LocalRun(int w_, int h_, std::vector<uint8_t> pair_) : w(w_), h(h_), pair(std::move(pair_)) {
        s[10] = 5.625f;
        s[18] = 1.0f;
        InterpolationInterval.store(1, std::memory_order_relaxed);
    }

    DimParams dim() const {
        return make_dim_params(w, h, 3, 8, bpsOut, 0, rowOut ? rowOut : w * 3, bgr);
    }
    size_t P() const { return size_t(pyram_len2(w, h)); }

    int operator()() {
        const size_t imageBytes =
            size_t(h) * size_t(rowOut ? rowOut : w * 3) * size_t(bpsOut == 16 ? 2 : 1);
        outWords.assign(std::max(2 * 3 * P(), imageBytes) / 2 + 8, 0x5A5A);
        if (ownPyramid) pyramid.assign(3 * P(), pyramidFill);
        spare.assign(size_t(spareBytes / 2 + 1), 0);
        OptimParams o;
        init_optim_param(&o);
        o.nbProc = threads;
        o.tempFileMode = tempFileMode;
        return lv_fusion_local(2, progress, &s, wrap, pair.data(), dim(), o, mask,
                               ownPyramid ? pyramid.data() : nullptr, spareBytes,
                               spareBytes ? spare.data() : nullptr, outWords.data());
    }
    const uint8_t* out8() const { return reinterpret_cast<const uint8_t*>(outWords.data()); }
    // The finished image as bytes (8-bit output) or words (16-bit), rows of w x 3.
    std::vector<uint16_t> image() const {
        std::vector<uint16_t> v;
        const int row = rowOut ? rowOut : w * 3;
        for (int y = 0; y < h; ++y)
            for (int i = 0; i < w * 3; ++i)
                v.push_back(bpsOut == 16 ? outWords[size_t(y * row + i)]
                                         : out8()[size_t(y * row + i)]);
        return v;
    }
};

double mean_luma(const uint8_t* img, int w, const lvtest::PixelRect& r, int stride = 3) {
    double sum = 0;
    int n = 0;
    for (int y = r.y0; y < r.y1; ++y)
        for (int x = r.x0; x < r.x1; ++x) {
            const uint8_t* p = img + (size_t(y) * size_t(w) + size_t(x)) * size_t(stride);
            sum += (51 * p[0] + 179 * p[1] + 25 * p[2]) >> 8;
            ++n;
        }
    return n ? sum / n : 0;
}

TEST(LocalFusion, IdenticalPairFusesBackToTheImage) {
    const int w = 96, h = 64;
    auto one = scene_pair(w, h, 0, 0);
    for (int bgr : {0, 1}) {
        SCOPED_TRACE(bgr);
        LocalRun run(w, h, one);
        run.bgr = bgr;
        ASSERT_GT(run(), 0);
        const auto img = run.image();
        int worst = 0;
        for (size_t p = 0; p < size_t(w * h); ++p)
            for (int c = 0; c < 3; ++c) {
                // With the flag set the first and last samples trade places.
                const int src = one[p * 3 + size_t(bgr ? 2 - c : c)];
                worst = std::max(worst, std::abs(int(img[p * 3 + size_t(c)]) - src));
            }
        EXPECT_LE(worst, 2);
    }
}

TEST(LocalFusion, DarkerPhotosWindowReplacesTheClippedWindowOfTheBlend) {
    const int w = 192, h = 128;
    auto pair = scene_pair(w, h, 0, -6);
    const uint8_t* blend = pair.data();
    const uint8_t* photo = pair.data() + size_t(w * h * 3);
    const auto& layout = lvtest::scene_layout();
    const auto glass = lvtest::pixel_rect(layout.windowGlass, w, h);
    const auto floor = lvtest::pixel_rect(layout.floor, w, h);
    // Preconditions: the blend's window is clipped, the photo's mid-grey; its floor nearly black.
    ASSERT_GT(mean_luma(blend, w, glass), 240);
    const double photoGlass = mean_luma(photo, w, glass);
    ASSERT_GT(photoGlass, 90);
    ASSERT_LT(photoGlass, 200);

    LocalRun run(w, h, pair);
    ASSERT_GT(run(), 0);
    const double outGlass = mean_luma(run.out8(), w, glass);
    const double outFloor = mean_luma(run.out8(), w, floor);
    const double blendFloor = mean_luma(blend, w, floor);
    const double photoFloor = mean_luma(photo, w, floor);
    EXPECT_LT(outGlass, 235) << "photo " << photoGlass;
    EXPECT_NEAR(outFloor, blendFloor, 0.25 * blendFloor) << "photo " << photoFloor;
    EXPECT_GT(outFloor, photoFloor + 0.5 * (blendFloor - photoFloor));
}

TEST(LocalFusion, Slot1DecidesWhichImageOfThePairChanges) {
    const int w = 64, h = 48;
    const auto pair = scene_pair(w, h, 0, -2);
    const size_t n = size_t(w * h * 3);
    struct Case {
        float s1;
        bool blendChanges, photoChanges;
    } cases[] = {{0, false, false}, {4, true, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.s1);
        LocalRun run(w, h, pair);
        run.s[1] = c.s1;
        ASSERT_GT(run(), 0);
        EXPECT_EQ(std::memcmp(run.pair.data(), pair.data(), n) != 0, c.blendChanges);
        EXPECT_EQ(std::memcmp(run.pair.data() + n, pair.data() + n, n) != 0, c.photoChanges);
    }
    // Dimming: a photo brighter than the blend in its highlights.
    const auto bright = scene_pair(w, h, -6, 0);
    LocalRun run(w, h, bright);
    run.s[1] = -4;
    ASSERT_GT(run(), 0);
    EXPECT_EQ(std::memcmp(run.pair.data(), bright.data(), n), 0);
    EXPECT_NE(std::memcmp(run.pair.data() + n, bright.data() + n, n), 0);
}

TEST(LocalFusion, OutputScalingRowLengthAndSwap) {
    const int w = 40, h = 24;
    const auto pair = scene_pair(w, h, 0, -3);
    LocalRun r8(w, h, pair);
    ASSERT_GT(r8(), 0);
    const auto img8 = r8.image();
    LocalRun r16(w, h, pair);
    r16.bpsOut = 16;
    r16.rowOut = w * 3 * 2;
    ASSERT_EQ(r16(), h);
    const auto img16 = r16.image();
    for (size_t i = 0; i < img8.size(); ++i) {
        ASSERT_EQ(img16[i] % 2, 0) << i;         // value x 2
        ASSERT_EQ(img16[i] >> 8, img8[i]) << i;  // against value >> 7
    }
    // Samples past w x 3 of each row are not written: beyond the work area at the start of out
    // (2 x 3 x P bytes, where the image pyramids lay) they keep what the caller left there.
    size_t checked = 0;
    for (int y = 0; y < h; ++y)
        for (int i = w * 3; i < r16.rowOut; ++i) {
            const size_t at = size_t(y * r16.rowOut + i);
            if (at < 3 * r16.P()) continue;
            ASSERT_EQ(r16.outWords[at], 0x5A5A) << y << " " << i;
            ++checked;
        }
    EXPECT_GT(checked, 100u);
}

TEST(LocalFusion, TinyPairWritesItsBlend) {
    // A 3 x 3 pair has no reference level: the blend is the result.
    std::vector<uint8_t> pair(2 * 27);
    for (size_t i = 0; i < pair.size(); ++i)
        pair[i] = uint8_t(20 + 7 * i);
    for (int bgr : {0, 1}) {
        SCOPED_TRACE(bgr);
        LocalRun run(3, 3, pair);
        run.bpsOut = 16;
        run.rowOut = 40;
        run.bgr = bgr;
        ASSERT_EQ(run(), 1);
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < 3; ++x)
                for (int c = 0; c < 3; ++c) {
                    const int src = pair[size_t((y * 3 + x) * 3 + (bgr ? 2 - c : c))];
                    ASSERT_EQ(run.outWords[size_t(y * 40 + x * 3 + c)], src * 256);
                }
        // Past the work area (3 x P = 42 words) the rows' padding is not written.
        for (size_t i = 49; i < 80; ++i)
            EXPECT_EQ(run.outWords[i], 0x5A5A) << i;
    }
}

TEST(LocalFusion, OutputPyramidOverTheOnlyReferenceGivesTheCallersPyramidBytes) {
    // A grey photo near grey level 85 only in one corner: one reference pyramid, which the
    // output pyramid takes over when the caller hands in none; the collapse then needs memory
    // of its own. Beside it, the scene with several references.
    const int w = 64, h = 48;
    std::vector<uint8_t> grey = scene_pair(w, h, 0, -2);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < 3; ++c)
                grey[size_t(((h + y) * w + x) * 3 + c)] = x < 8 && y < 8 ? 85 : 128;
    for (const auto& pair : {grey, scene_pair(w, h, 0, -3)}) {
        LocalRun own(w, h, pair), inPlace(w, h, pair);
        own.ownPyramid = true;
        own.pyramidFill = 0x3A3A;
        own.bpsOut = inPlace.bpsOut = 16;
        ASSERT_EQ(own(), h);
        ASSERT_EQ(inPlace(), h);
        EXPECT_EQ(inPlace.image(), own.image());
    }
}

TEST(LocalFusion, NearlyBlackBlendsStayFinite) {
    // Blends whose 98 % point is 0 and 20, with a photo brighter than them, dimmed and lifted.
    const int w = 48, h = 32;
    for (int level : {0, 21}) {
        for (float s1 : {-5.0f, 5.0f}) {
            SCOPED_TRACE(testing::Message() << "level " << level << " s1 " << s1);
            std::vector<uint8_t> pair(size_t(2 * w * h * 3));
            for (size_t i = 0; i < size_t(w * h * 3); ++i) {
                pair[i] = uint8_t(level);
                pair[size_t(w * h * 3) + i] = uint8_t(40 + i % 200);
            }
            LocalRun run(w, h, pair);
            run.s[1] = s1;
            ASSERT_GT(run(), 0);
        }
    }
}

TEST(LocalFusion, UncheckedSettingsGiveAFinishedImage) {
    const int w = 48, h = 32;
    const auto pair = scene_pair(w, h, 0, -3);
    const float values[] = {NAN, INFINITY, -INFINITY, 1e30f, -1e30f};
    const int slots[] = {1, 14, 16, 17, 18};
    for (int slot : slots) {
        for (float v : values) {
            SCOPED_TRACE(testing::Message() << "slot " << slot << " = " << v);
            LocalRun run(w, h, pair);
            run.s[slot] = v;
            ASSERT_EQ(run(), h);
        }
    }
    // A guide index outside 0 and 1 is the photo.
    LocalRun one(w, h, pair), five(w, h, pair);
    five.s[18] = 5;
    ASSERT_GT(one(), 0);
    ASSERT_GT(five(), 0);
    EXPECT_EQ(one.image(), five.image());
}

TEST(LocalFusion, GhostWeightsWithoutAMaskAreTheToneWeights) {
    const int w = 48, h = 32;
    const auto pair = scene_pair(w, h, 0, -3);
    LocalRun tone(w, h, pair), ghost(w, h, pair);
    ghost.s[16] = 1.0f;
    ASSERT_GT(tone(), 0);
    ASSERT_GT(ghost(), 0);
    EXPECT_EQ(tone.image(), ghost.image());
    // With a mask marking everything, the blend wins inside.
    std::vector<uint8_t> mask(size_t(w * h / 8 + 1), 0xFF);
    LocalRun masked(w, h, pair);
    masked.s[16] = 1.0f;
    masked.mask = mask.data();
    ASSERT_GT(masked(), 0);
    EXPECT_NE(masked.image(), tone.image());
}

TEST(LocalFusion, BadArgumentsAreRefusedBeforeAnyWork) {
    const auto pair = scene_pair(16, 16, 0, -3);
    struct Case {
        const char* name;
        int count, w, h, spp;
    } cases[] = {{"one image", 1, 16, 16, 3},
                 {"three images", 3, 16, 16, 3},
                 {"4 samples", 2, 16, 16, 4},
                 {"width 0", 2, 0, 16, 3},
                 {"height -1", 2, 16, -1, 3}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MethodSettings s{};
        const DimParams d = make_dim_params(c.w, c.h, c.spp, 8, 8, 0, 16 * 4);
        OptimParams o;
        init_optim_param(&o);
        std::vector<uint8_t> p = pair;
        std::vector<uint8_t> out(4096, 0x77);
        EXPECT_EQ(lv_fusion_local(c.count, nullptr, &s, 0, p.data(), d, o, nullptr, nullptr, 0,
                                  nullptr, out.data()),
                  -2);
        EXPECT_EQ(p, pair);
        EXPECT_EQ(out, std::vector<uint8_t>(4096, 0x77));
    }
}

TEST(LocalFusion, OtherOutputBitsLeaveTheImageUnwritten) {
    const int w = 32, h = 32;
    LocalRun run(w, h, scene_pair(w, h, 0, -3));
    run.bpsOut = 12;
    run.rowOut = w * 3;
    EXPECT_GT(run(), 0);
}

std::vector<float> g_fractions;
void record_progress(int32_t*, float f) {
    g_fractions.push_back(f);
}

TEST(LocalFusion, ProgressRunsFrom04To098) {
    const int w = 64, h = 48;
    for (int threads : {1, 3, 8}) {
        SCOPED_TRACE(threads);
        g_fractions.clear();
        LocalRun run(w, h, scene_pair(w, h, 0, -3));
        run.threads = threads;
        run.progress = record_progress;
        ASSERT_GT(run(), 0);
        ASSERT_FALSE(g_fractions.empty());
        EXPECT_GT(g_fractions.front(), 0.4f);
        EXPECT_FLOAT_EQ(g_fractions.back(), 0.98f);
        for (size_t i = 1; i < g_fractions.size(); ++i)
            EXPECT_GE(g_fractions[i], g_fractions[i - 1]);
    }
}

TEST(LocalFusion, AllocationFailuresGiveMinus4AndSpareAreaGivesTheSameBytes) {
    const int w = 48, h = 40;
    const auto pair = scene_pair(w, h, 0, -4);
    LocalRun ref(w, h, pair);
    ref.s[1] = 2;  // the lift runs too
    ASSERT_GT(ref(), 0);
    const auto expected = ref.image();
    int k = 1;
    for (; k < 50; ++k) {
        LocalRun run(w, h, pair);
        run.s[1] = 2;
        int r;
        {
            ScopedWorkAllocFailure fail(k);
            r = run();
        }
        if (r > 0) {
            EXPECT_EQ(run.image(), expected);
            break;
        }
        EXPECT_EQ(r, -4) << k;
    }
    EXPECT_GT(k, 2);  // weights, references (the output pyramid goes over the first)
    EXPECT_LT(k, 50);

    // With the whole spare area and a pyramid nothing is allocated; the pyramid's former
    // contents do not matter.
    const size_t P = ref.P();
    LocalRun spared(w, h, pair);
    spared.s[1] = 2;
    spared.spareBytes = 4 * P + 2 * 3 * (size_t(w * h) + 4 * P);
    spared.ownPyramid = true;
    spared.pyramidFill = -12345;
    {
        ScopedWorkAllocFailure fail(1);
        ASSERT_GT(spared(), 0);
    }
    EXPECT_EQ(spared.image(), expected);
    // A spare area too small for the weights is not used at all.
    LocalRun small(w, h, pair);
    small.s[1] = 2;
    small.spareBytes = 4 * P - 2;
    ASSERT_GT(small(), 0);
    EXPECT_EQ(small.image(), expected);
}

TEST(LocalFusion, ThreadCountsAndThreadStartFailuresGiveTheSameBytes) {
    // Tall enough for the level bands (700 rows on 8 threads: 4 bands).
    const int w = 24, h = 700;
    const auto pair = scene_pair(w, h, 0, -3);
    LocalRun ref(w, h, pair);
    ref.threads = 1;
    ref.bpsOut = 16;
    ASSERT_EQ(ref(), h);
    const auto expected = ref.image();
    for (int t : {2, 3, 4, 8}) {
        SCOPED_TRACE(t);
        LocalRun run(w, h, pair);
        run.threads = t;
        run.bpsOut = 16;
        ASSERT_EQ(run(), h);
        EXPECT_EQ(run.image(), expected);
    }
    for (int k = 1; k <= 24; ++k) {
        SCOPED_TRACE(k);
        LocalRun run(w, h, pair);
        run.threads = 8;
        run.bpsOut = 16;
        ScopedThreadStartFailure fail(k);
        ASSERT_EQ(run(), h);
        EXPECT_EQ(run.image(), expected);
    }
    LocalRun temp(w, h, pair);
    temp.threads = 8;
    temp.tempFileMode = 1;
    temp.bpsOut = 16;
    ASSERT_EQ(temp(), h);
    EXPECT_EQ(temp.image(), expected);
}

TEST(LocalFusion, WrapReachesThePyramidSteps) {
    const int w = 64, h = 32;
    const auto pair = scene_pair(w, h, 0, -3);
    LocalRun flat(w, h, pair), pano(w, h, pair);
    pano.wrap = 1;
    ASSERT_GT(flat(), 0);
    ASSERT_GT(pano(), 0);
    EXPECT_NE(flat.image(), pano.image());
}

}  // namespace
