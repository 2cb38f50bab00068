#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "imaging/core/test_hooks.h"
#include "imaging/merge/merge.h"
#include "imaging/merge/merge_internal.h"
#include "tests/imaging/merge/ghost_support.h"
#include "tests/support/response.h"

using lvtest_ghost::detect;
using lvtest_ghost::detect_bracket;
using lvtest_ghost::marked;

namespace {

/// count photos of w x h pixels: grey 100 on the left half, one colour per photo on
/// the right (the grey half sets the photos' medians).
std::vector<uint8_t> half_uniform_photos(int w, int h,
                                         const std::vector<std::array<int, 3>>& colours) {
    std::vector<uint8_t> v;
    for (const auto& c : colours)
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                for (int s = 0; s < 3; ++s)
                    v.push_back(uint8_t(x < w / 2 ? 100 : c[size_t(s)]));
    return v;
}

/// A static scene photographed once per EV through the sRGB response, 8 bits: the
/// grey radiance `left` on the left half, `right[i]` on the right half of photo i.
std::vector<uint8_t> photographed_halves(int w, int h, const std::vector<double>& evs, float left,
                                         const std::vector<std::array<float, 3>>& right) {
    const lvtest::ResponseCodec codec(lvtest::CameraResponse::srgb(), 8);
    std::vector<uint8_t> v;
    for (size_t i = 0; i < evs.size(); ++i)
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                for (size_t s = 0; s < 3; ++s) {
                    const float radiance = x < w / 2 ? left : right[i][s];
                    v.push_back(uint8_t(codec.encode(double(radiance) * std::exp2(evs[i]))));
                }
    return v;
}

/// Marks on each half, 16 pixels clear of the middle (the smoothing spreads them).
struct HalfMarks {
    size_t left = 0, right = 0;
};

HalfMarks half_marks(const std::vector<uint8_t>& mask, int w, int h) {
    HalfMarks m;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const bool bit = ghost_mask_bit(mask.data(), size_t(y * w + x));
            if (x < w / 2 - 16) m.left += bit;
            if (x >= w / 2 + 16) m.right += bit;
        }
    return m;
}

/// Two identical photos whose columns run through every grey level.
std::vector<uint8_t> grey_ramp_pair(int w, int h) {
    std::vector<uint8_t> v;
    for (int p = 0; p < 2; ++p)
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                for (int s = 0; s < 3; ++s)
                    v.push_back(uint8_t(x * 256 / w));
    return v;
}

TEST(GhostDetect, MarksAMovingSquareWithItsHaloAndLeavesStaticAreas) {
    const auto b = lvtest_ghost::moving_square_bracket(320, 240, {-1, 1});
    const auto r = detect_bracket(b, 70.0f);
    ASSERT_EQ(r.rc, 320 * 240);
    const auto rects = lvtest_ghost::object_rects(b);
    ASSERT_EQ(rects.size(), 2u);
    const auto f = lvtest_ghost::mask_figures(r.mask, b.width, b.height, rects, 32);
    EXPECT_GE(f.insideShare, 0.95);
    EXPECT_EQ(f.farMarked, 0u);
    // The smoothing spreads the marks past the square's edge: a halo.
    const auto halo = lvtest_ghost::mask_figures(r.mask, b.width, b.height, rects, 0);
    EXPECT_GT(halo.farMarked, 0u);
}

TEST(GhostDetect, OnePhotoGivesAnEmptyMaskAndTheRoundedBitCount) {
    const auto b = lvtest_ghost::moving_square_bracket(13, 7, {0});
    const auto r = detect_bracket(b, 70.0f);
    EXPECT_EQ(r.rc, 96);
    EXPECT_EQ(marked(r.mask, 13 * 7), 0u);
}

TEST(GhostDetect, IdenticalGreyPhotosFollowTheStrengthCut) {
    const int w = 256, h = 16;
    const auto photos = grey_ramp_pair(w, h);
    const size_t pixels = size_t(w) * h;
    struct Case {
        float strength;
        size_t expected;
    };
    // The dark boost alone keeps the difference at most 33 (grey 30), but the cut is
    // negative up to 43, so that every pixel is marked there whatever the map holds.
    const Case cases[] = {{44, 0},      {45, 0},      {70, 0},    {200, 0},
                          {43, pixels}, {34, pixels}, {0, pixels}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.strength);
        const auto r = detect(photos.data(), 2, w, h, 3, 8, c.strength, {1.0f, 1.0f});
        EXPECT_EQ(marked(r.mask, pixels), c.expected);
    }
}

TEST(GhostDetect, StrengthIsTruncatedToAnInteger) {
    const auto b = lvtest_ghost::moving_square_bracket(160, 120, {-1, 1});
    const auto a = detect_bracket(b, 70.0f);
    const auto c = detect_bracket(b, 70.9f);
    EXPECT_EQ(a.mask, c.mask);
    EXPECT_GT(marked(a.mask, 160 * 120), 0u);
}

TEST(GhostDetect, WidthTimesHeightMultipleOfEightLeavesTheExtraByteZero) {
    const auto b = lvtest_ghost::moving_square_bracket(16, 8, {-1, 1});
    const auto r = detect_bracket(b, 0.0f);
    EXPECT_EQ(r.rc, 128);
    EXPECT_EQ(marked(r.mask, 128), 128u);
    EXPECT_EQ(r.mask.back(), 0);
}

TEST(GhostDetect, UniformPairsThatMustNotBeMarked) {
    struct Case {
        const char* name;
        std::array<int, 3> prev, cur;
        bool marked;
    };
    const int w = 128, h = 64;
    // Each pair would differ by far more than the strength if it were compared in
    // colour at full weight.
    const Case cases[] = {
        {"control: a plain brightness change", {150, 150, 150}, {200, 200, 200}, true},
        {"too dark in both", {30, 0, 0}, {0, 0, 200}, false},
        {"too bright in both", {255, 255, 255}, {255, 255, 140}, false},
        {"one too dark, colour shift alone", {60, 8, 8}, {10, 52, 10}, false},
        {"average weight at most 0.25", {5, 5, 5}, {200, 200, 200}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Of two equal exposures the later photo ranks first: it is the previous one.
        const auto photos = half_uniform_photos(w, h, {c.cur, c.prev});
        const auto r = detect(photos.data(), 2, w, h, 3, 8, 44.0f, {1.0f, 1.0f});
        ASSERT_EQ(r.rc, w * h);
        const HalfMarks m = half_marks(r.mask, w, h);
        EXPECT_EQ(m.left, 0u);
        EXPECT_EQ(m.right, c.marked ? size_t(w / 2 - 16) * h : 0u);
    }
}

TEST(GhostDetect, StaticSaturatedDarkColoursStayUnmarkedAcrossAnExposureStep) {
    struct Case {
        const char* name;
        std::array<float, 3> darker, brighter;  // radiance in the EV -2 and the EV 0 photo
        float strength;
        bool marked;
    };
    const int w = 128, h = 64;
    // The bright grey half keeps the medians high, so the patch is compared in colour at
    // full weight. A boost keyed on the pixel's luma would predict the bright channels of
    // magenta or purple at EV -2 far above their EV 0 values and mark the static patch.
    const Case cases[] = {
        {"magenta", {0.30f, 0.004f, 0.30f}, {0.30f, 0.004f, 0.30f}, 70, false},
        {"purple", {0.15f, 0.01f, 0.5f}, {0.15f, 0.01f, 0.5f}, 70, false},
        {"control: magenta turned green", {0.30f, 0.004f, 0.30f}, {0.01f, 0.3f, 0.01f}, 70, true},
        // A dark grey keeps its boost: 16 at EV -2 is expected as 16 x 4^(1/2.2) x 2.4 =
        // 72 against 39 at EV 0, a value of 3 x 33 = 99, marked while 99 / 2 = 49 exceeds
        // the strength.
        {"dark grey, strength 48", {0.02f, 0.02f, 0.02f}, {0.02f, 0.02f, 0.02f}, 48, true},
        {"dark grey, strength 49", {0.02f, 0.02f, 0.02f}, {0.02f, 0.02f, 0.02f}, 49, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto photos = photographed_halves(w, h, {-2, 0}, 0.6f, {c.darker, c.brighter});
        const auto r = detect(photos.data(), 2, w, h, 3, 8, c.strength, {0.25f, 1.0f});
        ASSERT_EQ(r.rc, w * h);
        const HalfMarks m = half_marks(r.mask, w, h);
        EXPECT_EQ(m.left, 0u);
        EXPECT_EQ(m.right, c.marked ? size_t(w / 2 - 16) * h : 0u);
    }
}

TEST(GhostDetect, UnsupportedBitsLeaveTheMaskUntouched) {
    const auto photos = grey_ramp_pair(32, 4);
    std::vector<uint8_t> mask(ghost_mask_bytes(32, 4), 0x5A);
    float params[1] = {0.0f};
    float ev[2] = {1, 1};
    EXPECT_EQ(lv_ghost_detect(params, 2, 32, 4, 3, 12, -1.0f, 0, ev, photos.data(), mask.data()),
              -2);
    EXPECT_EQ(mask, std::vector<uint8_t>(mask.size(), 0x5A));
}

TEST(GhostDetect, EvStepChoosesBetweenGivenAndEstimatedExposures) {
    const auto b = lvtest_ghost::moving_square_bracket(96, 64, {-2, 0, 2});
    const auto stack = lvtest::stacked_photos8(b);
    const std::vector<float> given{0.5f, 7.0f, 3.0f};
    const auto kept = detect(stack.data(), 3, 96, 64, 3, 8, 70.0f, given, -1.0f);
    EXPECT_EQ(kept.ev, given);

    int medians[3];
    mediane_images(3, 96, 64, 96 * 3, 3, 8, stack.data(), medians);
    std::vector<float> expected(3);
    guess_ev(0, 3, medians, expected.data(), 2.0f);
    const auto estimated = detect(stack.data(), 3, 96, 64, 3, 8, 70.0f, given, 2.0f);
    EXPECT_EQ(estimated.ev, expected);
}

TEST(GhostDetect, BrokenExposuresGiveAFiniteComparison) {
    const auto b = lvtest_ghost::moving_square_bracket(96, 64, {-1, 1});
    const auto stack = lvtest::stacked_photos8(b);
    for (float bad : {0.0f, -1.0f, NAN, INFINITY}) {
        SCOPED_TRACE(bad);
        const auto r = detect(stack.data(), 2, 96, 64, 3, 8, 70.0f, {bad, 2.0f});
        EXPECT_EQ(r.rc, 96 * 64);
    }
}

TEST(GhostDetect, AllocationFailuresDegradeAsDescribed) {
    const auto b = lvtest_ghost::moving_square_bracket(200, 150, {-1, 1});
    const auto normal = detect_bracket(b, 70.0f);
    const size_t pixels = 200 * 150;
    const size_t normalCount = marked(normal.mask, pixels);
    bool sawNoMemory = false;
    std::vector<std::vector<uint8_t>> degraded;
    for (int k = 1; k <= 40; ++k) {
        SCOPED_TRACE(k);
        lvtest_ghost::DetectRun r;
        {
            ScopedWorkAllocFailure fail(k);
            r = detect_bracket(b, 70.0f);
        }
        if (r.rc == kErrNoMemory) {
            sawNoMemory = true;
            EXPECT_EQ(marked(r.mask, pixels), 0u);
            continue;
        }
        ASSERT_EQ(r.rc, normal.rc);
        if (r.mask != normal.mask) {
            // The unsmoothed cut and the cut without the spread lose the halo.
            EXPECT_LT(marked(r.mask, pixels), normalCount);
            if (std::find(degraded.begin(), degraded.end(), r.mask) == degraded.end())
                degraded.push_back(r.mask);
        }
    }
    EXPECT_TRUE(sawNoMemory);
    EXPECT_EQ(degraded.size(), 2u);
}

TEST(GhostDetect, NarrowImagesStayInsideTheirLevels) {
    struct Case {
        int w, h;
    };
    for (const Case c : {Case{3000, 2}, Case{2, 3000}, Case{1, 1}, Case{7, 1}, Case{1, 9}}) {
        SCOPED_TRACE(testing::Message() << c.w << "x" << c.h);
        const size_t pixels = size_t(c.w) * size_t(c.h);
        // A bright first half against a dark one in the second photo: every pair differs.
        std::vector<uint8_t> photos(2 * pixels * 3, 200);
        for (size_t i = 0; i < pixels * 3; ++i)
            photos[pixels * 3 + i] = i < pixels * 3 / 2 ? 40 : 200;
        for (float s : {0.0f, 70.0f}) {
            const auto r = detect(photos.data(), 2, c.w, c.h, 3, 8, s, {1.0f, 1.0f});
            EXPECT_EQ(r.rc, int((pixels + 7) / 8 * 8));
            if (s == 0.0f) {
                EXPECT_EQ(marked(r.mask, pixels), pixels);
            }
        }
    }
}

TEST(GhostDetect, OneAndEightThreadsGiveTheSameMask) {
    const auto b = lvtest_ghost::moving_square_bracket(640, 480, {-2, 0, 2});
    const auto one = detect_bracket(b, 70.0f, 1);
    const auto eight = detect_bracket(b, 70.0f, 8);
    EXPECT_EQ(one.mask, eight.mask);
}

TEST(GhostDetect, SixteenBitPhotosCompareTheirHighBytes) {
    const auto b16 = lvtest_ghost::moving_square_bracket(160, 120, {-1, 1}, 0.3, 0.4, 16);
    const auto s16 = lvtest::stacked_photos16(b16);
    const auto r16 = detect(s16.data(), 2, 160, 120, 3, 16, 70.0f, lvtest_ghost::exposures_of(b16));
    const auto f =
        lvtest_ghost::mask_figures(r16.mask, 160, 120, lvtest_ghost::object_rects(b16), 32);
    EXPECT_GE(f.insideShare, 0.95);
    EXPECT_EQ(f.farMarked, 0u);
}

/// Pattern 4 (x + 8 y) + 3 times `scale`, one channel.
template <typename T>
std::vector<T> reduce_source(int w, int h, int scale, size_t dstPixels) {
    std::vector<T> v;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            v.push_back(T((4 * (x + 8 * y) + 3) * scale));
    v.resize(v.size() + dstPixels, T(0));
    return v;
}

TEST(GhostDetectPyramid, ReduceKernelsForEvenAndOddSides) {
    struct Case {
        const char* where;
        int srcW, dx, dy;
        int expected8, expected16;
        float expectedFloat;
    };
    const Case cases[] = {
        {"interior, odd side", 5, 1, 1, 73, 7500, 75.0f},
        {"interior at the last column of an even side", 4, 1, 1, 73, 7500, 75.0f},
        {"top edge", 5, 1, 0, 21, 2166, float(11 * 0.333 + 65 * 0.1667 + 86 * 0.08333333333333333)},
        {"corner", 5, 0, 0, 11, 1200, 12.0f},
        {"corner at the last column of an odd side", 5, 2, 0, 25, 2600, 0.25f * 66 + 0.5f * 19},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.where);
        const int h = 5, dw = ghost_level_size(c.srcW), dh = ghost_level_size(h);
        const size_t src = size_t(c.srcW) * h, at = src + size_t(c.dy * dw + c.dx);
        auto p8 = reduce_source<uint8_t>(c.srcW, h, 1, size_t(dw * dh));
        deghost21a(c.srcW, h, dw, dh, 1, 8, 0, 0, src, 0, p8.data());
        EXPECT_EQ(p8[at], c.expected8);
        auto p16 = reduce_source<uint16_t>(c.srcW, h, 100, size_t(dw * dh));
        deghost21a(c.srcW, h, dw, dh, 1, 16, 0, 0, src, 0, p16.data());
        EXPECT_EQ(p16[at], c.expected16);
        auto pf = reduce_source<float>(c.srcW, h, 1, size_t(dw * dh));
        deghost21a(c.srcW, h, dw, dh, 1, 32, 0, 0, src, 0, pf.data());
        EXPECT_FLOAT_EQ(pf[at], c.expectedFloat);
    }
}

TEST(GhostDetectPyramid, UnsupportedBitsWriteNothing) {
    std::vector<uint8_t> p(16 + 4, 7);
    EXPECT_EQ(deghost21a(4, 4, 2, 2, 1, 12, 0, 0, 16, 0, p.data()), 0);
    EXPECT_EQ(p, std::vector<uint8_t>(20, 7));
}

TEST(GhostDetectPyramid, ExpandKeepsAConstantLevelConstant) {
    for (int fw : {5, 6}) {
        SCOPED_TRACE(fw);
        const int cw = ghost_level_size(fw);
        std::vector<uint8_t> coarse(size_t(cw) * 2, 200), fine(size_t(fw) * 4, 0);
        EXPECT_EQ(deghost22b(fw, 4, cw, 2, 0, coarse.data(), fine.data()), 4);
        EXPECT_EQ(fine, std::vector<uint8_t>(fine.size(), 200));
    }
}

TEST(GhostDetectPyramid, OnePixelLevelsReduceToThemselves) {
    // A level of one pixel takes its missing neighbours from itself.
    std::vector<uint8_t> p{90, 0};
    deghost21a(1, 1, 1, 1, 1, 8, 0, 0, 1, 0, p.data());
    EXPECT_EQ(p[1], 90 / 4 + (4 * 90 >> 3) + (4 * 90 >> 4));
    std::vector<uint8_t> q{90, 0, 0, 0};
    EXPECT_EQ(deghost21(3, 1, 1, 8, 0, q.data()), 3);
    EXPECT_EQ(q[3], p[1] / 4 + (4 * p[1] >> 3) + (4 * p[1] >> 4));
}

}  // namespace
