#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <thread>
#include <vector>

#include "ImagingLibs/reglib/reglib.h"
#include "imaging/core/test_hooks.h"
#include "tests/ImagingLibs/reglib/align_fixtures.h"
#include "tests/support/hand_held_set.h"
#include "tests/support/testdata.h"

namespace {

using aligntest::five_exposures;
using aligntest::HandHeld;

constexpr int kW = 1600, kH = 1100;

// How far the chains may miss the true frame corners. Features sit on whole pixels, so each
// step's fit over its few hundred good pairs keeps about 0.1 to 0.4 px at the corners; a fit
// swayed by false matches, or a chain composed the wrong way round, in the wrong order or from
// the wrong photos, misses by pixels to tens of pixels.
constexpr double kCornerTolerance = 0.5;

int shift_x(int w) {
    return int(0.1 * w);
}

// One alignment of a copy of the photos; word0 is AlignedSize's word 0 on entry.
struct Aligned {
    int result = 0;
    int size[2] = {0, 0};
    std::vector<uint8_t> photos;
};

Aligned align(const HandHeld& hh, int count, int threads, int word0 = 0, int perspective = 1,
              ProgressCallback cb = nullptr) {
    const int w = hh.bracket.width, h = hh.bracket.height;
    Aligned r;
    r.photos = hh.photos;
    r.size[0] = word0;
    r.result = rt_align(threads, shift_x(w), int(0.1 * h), perspective, count, w, h, 3,
                        hh.bracket.bits, r.size, r.photos.data(), cb);
    return r;
}

const HandHeld& bracket() {
    static const HandHeld hh = five_exposures(kW, kH);
    return hh;
}

AlignmentPlan plan_of(const HandHeld& hh, int count, bool fullFrame = false, int perspective = 1) {
    AlignmentPlan plan;
    EXPECT_EQ(rt_align_plan(1, shift_x(hh.bracket.width), int(0.1 * hh.bracket.height), perspective,
                            count, hh.bracket.width, hh.bracket.height, 3, hh.bracket.bits,
                            fullFrame, hh.photos.data(), nullptr, &plan),
              0);
    return plan;
}

TEST(FeatureAlignment, FiveExposuresChainsMatchTheCameraMotion) {
    const HandHeld& hh = bracket();
    const AlignmentPlan plan = plan_of(hh, 5);
    EXPECT_EQ(plan.order, (std::vector<int>{4, 3, 2, 1, 0}));
    EXPECT_FALSE(plan.gaveUp);
    EXPECT_LT(hh.corner_error(plan), kCornerTolerance);

    const Aligned run = align(hh, 5, 1);
    EXPECT_EQ(run.result, int((plan.maxX - plan.minX) + (plan.maxY - plan.minY)));
    EXPECT_EQ(run.size[0], kW - int(std::ceil(plan.maxX - plan.minX)));
    EXPECT_EQ(run.size[1], kH - int(std::ceil(plan.maxY - plan.minY)));
    EXPECT_EQ(run.size[0], plan.outW);
    EXPECT_EQ(run.size[1], plan.outH);
}

// FNV-1a over the plan's transforms, order, bounds and sizes.
uint64_t plan_hash(const AlignmentPlan& plan) {
    uint64_t h = 1469598103934665603ull;
    const auto add = [&](const void* data, size_t n) {
        const auto* b = static_cast<const uint8_t*>(data);
        for (size_t i = 0; i < n; ++i)
            h = (h ^ b[i]) * 1099511628211ull;
    };
    add(plan.transforms.data(), plan.transforms.size() * sizeof(float));
    add(plan.order.data(), plan.order.size() * sizeof(int));
    const float bounds[4] = {plan.minX, plan.minY, plan.maxX, plan.maxY};
    const int sizes[3] = {plan.outW, plan.outH, plan.result};
    add(bounds, sizeof bounds);
    add(sizes, sizeof sizes);
    return h;
}

// The plan is pinned to its bits: a change to detection, matching or fitting that moves any
// transform by one unit in the last place shows here (a speed change must keep every bit;
// one that means to change the plan updates these values with its reasons).
TEST(FeatureAlignment, PlanKeepsItsBits) {
    const HandHeld& hh = bracket();
    struct Case {
        const char* name;
        int perspective;
        uint64_t hash;
    };
    for (const Case& c : {Case{"perspective", 1, 0xc2e529650022651bull},
                          Case{"affine", 0, 0x0f7e0af5fbe9c500ull}}) {
        SCOPED_TRACE(c.name);
        const AlignmentPlan plan = plan_of(hh, 5, false, c.perspective);
        EXPECT_EQ(plan_hash(plan), c.hash) << std::hex << plan_hash(plan);
        AlignmentPlan threaded;
        ASSERT_EQ(rt_align_plan(8, shift_x(kW), int(0.1 * kH), c.perspective, 5, kW, kH, 3,
                                hh.bracket.bits, false, hh.photos.data(), nullptr, &threaded),
                  0);
        EXPECT_EQ(plan_hash(threaded), c.hash);
    }
}

// The aligned photos agree with the same exposures taken without camera motion, seen through
// the crop. At this size the scene's finest texture is about a pixel across, so resampling it
// (with the noise) leaves 2 to 3.5 levels of difference even through the exact transforms; a
// wrong photo or slot, or a crop origin pixels off, leaves far more.
TEST(FeatureAlignment, AlignedPhotosAgreeWithUnmovedOnesAtInteriorCheckpoints) {
    const HandHeld& hh = bracket();
    const Aligned run = align(hh, 5, 8);
    ASSERT_GE(run.result, 0);
    const AlignmentPlan plan = plan_of(hh, 5);
    const HandHeld still = aligntest::make_hand_held(
        kW, kH, {-2, -1, 0, 1, 2}, std::vector<aligntest::Motion>(5, {0, 0, 0, 0, 0}));
    const int ow = run.size[0], oh = run.size[1];
    const int offX = int(std::trunc(plan.minX)), offY = int(std::trunc(plan.minY));
    for (int i = 0; i < 5; ++i) {
        SCOPED_TRACE(i);
        double diff = 0;
        int n = 0;
        for (int y = oh / 8; y < oh - oh / 8; y += 37)
            for (int x = ow / 8; x < ow - ow / 8; x += 41)
                for (int c = 0; c < 3; ++c) {
                    const int got =
                        run.photos[size_t(i) * ow * oh * 3 + (size_t(y) * ow + x) * 3 + c];
                    const int want = int(still.bracket.at(size_t(i), x - offX, y - offY, c));
                    diff += std::abs(got - want);
                    ++n;
                }
        EXPECT_LT(diff / n, 4.0);
    }
}

TEST(FeatureAlignment, AffineVariantPutsPhotoKInSlotK) {
    const HandHeld& hh = bracket();
    const Aligned run = align(hh, 5, 4, 0, 0);
    ASSERT_GE(run.result, 0);
    const size_t out = size_t(run.size[0]) * run.size[1] * 3;
    // Each slot holds the exposure of its own photo: brightness in the input order.
    std::vector<float> mean(5), aligned(5);
    std::vector<int> order(5);
    classementImages(5, kW, kH, 3, 8, hh.photos.data(), mean.data(), order.data());
    classementImages(5, run.size[0], run.size[1], 3, 8, run.photos.data(), aligned.data(),
                     order.data());
    for (int k = 0; k < 5; ++k)
        EXPECT_NEAR(aligned[size_t(k)], mean[size_t(k)], 0.1 * mean[size_t(k)] + 2) << k;
    EXPECT_EQ(order, (std::vector<int>{4, 3, 2, 1, 0}));
    EXPECT_LE(out * 5, hh.photos.size());
}

TEST(FeatureAlignment, FullFrameKeepsTheSizeMovedByTheCropOrigin) {
    const HandHeld& hh = bracket();
    const Aligned run = align(hh, 5, 2, 1);
    ASSERT_GE(run.result, 0);
    EXPECT_EQ(run.size[0], kW);
    EXPECT_EQ(run.size[1], kH);
    const AlignmentPlan plan = plan_of(hh, 5, true);
    const int offX = int(std::trunc(plan.minX)), offY = int(std::trunc(plan.minY));
    ASSERT_LT(offX, 0);
    // The reference (photo 4, identity chain) is moved by the whole-pixel origin: its pixels
    // come back exactly, and only the part beyond the source is white.
    const uint8_t* ref = run.photos.data() + size_t(4) * kW * kH * 3;
    const uint8_t* src = hh.photos.data() + size_t(4) * kW * kH * 3;
    int wrong = 0, white = 0;
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) {
            const int sx = x - offX, sy = y - offY;
            const size_t o = (size_t(y) * kW + x) * 3;
            if (sx < kW && sy < kH) {
                wrong += std::memcmp(ref + o, src + (size_t(sy) * kW + sx) * 3, 3) != 0;
            } else {
                white += ref[o] == 255 && ref[o + 1] == 255 && ref[o + 2] == 255;
                wrong += !(ref[o] == 255 && ref[o + 1] == 255 && ref[o + 2] == 255);
            }
        }
    EXPECT_EQ(wrong, 0);
    EXPECT_GT(white, 0);
}

TEST(FeatureAlignment, ImplausibleCommonAreaGivesUpAtFullSize) {
    // Nine photos, darker and darker, each 9 % of the width further right than the one before.
    const int w = 640, h = 480;
    std::vector<double> evs;
    std::vector<aligntest::Motion> motions;
    for (int i = 0; i < 9; ++i) {
        evs.push_back(2.0 - 0.5 * i);
        motions.push_back({0.09 * w * i, 0, 0, 0, 0});
    }
    const HandHeld hh = aligntest::make_hand_held(w, h, evs, motions);
    const AlignmentPlan plan = plan_of(hh, 9);
    EXPECT_TRUE(plan.gaveUp);
    const Aligned run = align(hh, 9, 3);
    EXPECT_EQ(run.result, 0);
    EXPECT_EQ(run.size[0], w);
    EXPECT_EQ(run.size[1], h);
    EXPECT_TRUE(run.photos == hh.photos);  // identity at full size keeps every byte
}

TEST(FeatureAlignment, BadInputTable) {
    const HandHeld& hh = bracket();
    struct Case {
        const char* name;
        int count, w, h, spp, bps, want;
    };
    const Case cases[] = {
        {"zero width", 5, 0, kH, 3, 8, -1},  {"zero height", 5, kW, 0, 3, 8, -1},
        {"no samples", 5, kW, kH, 0, 8, -1}, {"32-bit samples", 2, kW, kH, 3, 32, -1},
        {"one photo", 1, kW, kH, 3, 8, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> photos = hh.photos;
        int size[2] = {0, 0};
        EXPECT_EQ(
            rt_align(4, 10, 10, 1, c.count, c.w, c.h, c.spp, c.bps, size, photos.data(), nullptr),
            c.want);
        EXPECT_TRUE(photos == hh.photos);
    }
}

TEST(FeatureAlignment, ThreadCountAndRepeatsGiveIdenticalBytes) {
    const HandHeld& hh = bracket();
    const Aligned one = align(hh, 5, 1);
    ASSERT_GE(one.result, 0);
    struct Case {
        const char* name;
        int threads;
    };
    for (const Case& c : {Case{"8 threads", 8}, Case{"again on 1", 1}, Case{"clamped 99", 99},
                          Case{"negative", -3}}) {
        SCOPED_TRACE(c.name);
        const Aligned r = align(hh, 5, c.threads);
        EXPECT_EQ(r.result, one.result);
        EXPECT_EQ(r.size[0], one.size[0]);
        EXPECT_TRUE(r.photos == one.photos);
    }
    // Two alignments at once share nothing.
    Aligned a, b;
    std::thread ta([&] { a = align(hh, 5, 2); });
    std::thread tb([&] { b = align(hh, 3, 2); });
    ta.join();
    tb.join();
    EXPECT_TRUE(a.photos == one.photos);
    const Aligned b1 = align(hh, 3, 1);
    EXPECT_TRUE(b.photos == b1.photos);
    EXPECT_EQ(b.result, b1.result);
}

TEST(FeatureAlignment, SixteenBitsAlignLikeEightBits) {
    const HandHeld hh = five_exposures(kW, kH, 16);
    const AlignmentPlan plan = plan_of(hh, 5);
    EXPECT_LT(hh.corner_error(plan), kCornerTolerance);
}

int g_calls = 0;
int g_stopAt = 0;
float g_lastFraction = 0;
void stop_at(int32_t* stop, float fraction) {
    g_lastFraction = fraction;
    if (++g_calls == g_stopAt) *stop = 1;
}

TEST(FeatureAlignment, CancelThroughTheCallback) {
    const HandHeld& hh = bracket();
    // During detection: nothing is rewritten.
    g_calls = 0;
    g_stopAt = 1;
    Aligned r = align(hh, 5, 2, 0, 1, stop_at);
    EXPECT_EQ(r.result, -1000);
    EXPECT_LE(g_lastFraction, 0.9f);
    EXPECT_TRUE(r.photos == hh.photos);
    // During the warp, after the second photo: the reference and the next are rewritten, the
    // photos further down the order are not.
    g_calls = 0;
    g_stopAt = 1000;
    align(hh, 5, 2, 0, 1, stop_at);
    const int total = g_calls;
    g_calls = 0;
    g_stopAt = total - 3;
    r = align(hh, 5, 2, 0, 1, stop_at);
    EXPECT_EQ(r.result, -1000);
    EXPECT_GT(g_lastFraction, 0.9f);
    const size_t photo = size_t(kW) * kH * 3;
    const auto same = [&](int i) {
        return std::memcmp(r.photos.data() + i * photo, hh.photos.data() + i * photo, photo) == 0;
    };
    EXPECT_FALSE(same(4));  // positions 0 and 1: photos 4 and 3
    EXPECT_FALSE(same(3));
    EXPECT_TRUE(same(2));
    EXPECT_TRUE(same(0));
}

TEST(FeatureAlignment, OutOfMemoryAtAnyAllocationLeavesThePhotos) {
    const HandHeld hh = five_exposures(700, 500);
    const Aligned ok = align(hh, 3, 1);
    ASSERT_GE(ok.result, 0);
    int failures = 0;
    for (int k = 1; k < 200; ++k) {
        SCOPED_TRACE(k);
        Aligned r;
        {
            ScopedWorkAllocFailure fail(k);
            r = align(hh, 3, 1);
        }
        if (r.result != kErrNoMemory) {
            EXPECT_TRUE(r.photos == ok.photos);
            break;
        }
        ++failures;
        EXPECT_TRUE(r.photos == hh.photos);
    }
    EXPECT_GT(failures, 5);
}

}  // namespace

namespace {

// The shared hand-held JPEGs (five exposures, EV -4 to +4, each but EV 0 rotated by up to half
// a degree and shifted by up to 1 % of the width, with their exact motions in meta.json): every
// photo's chain meets the true frame corners within half a pixel with the perspective model
// and within a pixel with the affine one, on 1 and 8 threads alike.
TEST(FeatureAlignment, RealDataHandHeldJpegsMeetTheCornersWithinHalfAPixel) {
    LV_REQUIRE_TESTDATA();
    const std::filesystem::path dir = lvtest::testdata_file("brackets/handheld_synthetic");
    lvtest::HandHeldSet set;
    ASSERT_EQ(lvtest::load_hand_held_set(dir.string(), (dir / "meta.json").string(), &set), "");
    ASSERT_EQ(set.count(), 5);
    const int w = set.width, h = set.height;
    struct Case {
        const char* name;
        int perspective;
        double tolerance;
    };
    for (const Case c : {Case{"perspective", 1, 0.5}, Case{"affine", 0, 1.0}}) {
        SCOPED_TRACE(c.name);
        AlignmentPlan plan, plan8;
        ASSERT_EQ(rt_align_plan(1, int(0.1 * w), int(0.1 * h), c.perspective, 5, w, h, 3, 8, false,
                                set.photos.data(), nullptr, &plan),
                  0);
        ASSERT_EQ(rt_align_plan(8, int(0.1 * w), int(0.1 * h), c.perspective, 5, w, h, 3, 8, false,
                                set.photos.data(), nullptr, &plan8),
                  0);
        EXPECT_EQ(plan.transforms, plan8.transforms);
        EXPECT_FALSE(plan.gaveUp);
        for (int k = 1; k < 5; ++k) {
            const int photo = plan.order[size_t(k)];
            SCOPED_TRACE(set.names[size_t(photo)]);
            for (int corner = 0; corner < 4; ++corner) {
                const float cx = (corner & 1) ? float(w) : 0.0f;
                const float cy = (corner & 2) ? float(h) : 0.0f;
                float x, y;
                plan_map_point(plan, k, cx, cy, &x, &y);
                const lvtest::Point truth = set.truth(plan.order[0], photo, {cx, cy});
                EXPECT_LT(std::hypot(x - truth.x, y - truth.y), c.tolerance) << "corner " << corner;
            }
        }
    }
}

}  // namespace
