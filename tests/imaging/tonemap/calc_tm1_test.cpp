/*
 * Exercises stage 1 of the enhancer. calc_tm1 reads a source through stage 0, copies an image
 * pyramid into the source region, writes targets (divergences or factors) into the work region,
 * and reports progress through a callback. stage1 sizes both regions with mem4enhancer, or with
 * fixed sizes when a level count is forced. It fills the spare source with -123 so the tests can
 * see where the pyramid ends, and records progress through a global pointer that is set only for
 * the run. Further tests check the parameter table, the helpers tm1_divergence and tm1_magnitudes,
 * and that thread counts, refused threads, failed allocations and refused kinds give the expected
 * codes without changing output bytes.
 */
#include <cmath>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "imaging/core/test_hooks.h"
#include "imaging/tonemap/enhancer.h"
#include "imaging/tonemap/tonemap.h"
#include "tests/support/records.h"
#include "tests/support/rgbe_images.h"

namespace {

// Settings from lvtest::enhancer_settings with slot 18 overwritten. The multi-level tests use slot
// 18 to choose how far level 0's target spans.
MethodSettings enhancer(float mode, float level18 = 0) {
    MethodSettings s = lvtest::enhancer_settings(mode);
    s[18] = level18;
    return s;
}

// One stage-1 run on a PlanarRgbeImage with work memory planned by mem4enhancer.
struct Stage1Run {
    // calc_tm1's return value: the width w on success, negative on failure.
    int rc = 0;
    // Level count, from mem4enhancer unless stage1 is given one.
    int L = 0;
    LogLumStats stats{};
    std::vector<float> source;  // the image region (input, then the pyramid)
    std::vector<float> work;    // the stage region
    // Every value passed to the progress callback, in order.
    std::vector<float> progress;
};

// Set by stage1 for the length of one calc_tm1 call and cleared afterwards, so record_progress
// drops reports made outside a run.
std::vector<float>* g_progress = nullptr;
void record_progress(int32_t*, float f) {
    if (g_progress) g_progress->push_back(f);
}

Stage1Run stage1(const std::vector<uint8_t>& img, int w, int h, MethodSettings s, int threads = 1,
                 int levels = 0) {
    Stage1Run r;
    const DimParams d = make_dim_params(w, h, 3, 32, 8, 3 * w, 3 * w);
    int64_t plan[2];
    size_t total = 0;
    // mem4enhancer returns the level count, puts the byte size of the source region in plan[0] and
    // the bytes of both regions in total. The work region gets the rest, and the sizes are divided
    // by 4 into float counts.
    r.L = levels ? levels : mem4enhancer(0, s.slot, plan, &total, d);
    if (!levels) {
        r.source.assign(size_t(plan[0]) / 4, -123.0f);
        r.work.assign((total - size_t(plan[0])) / 4, 0.0f);
    } else {
        r.source.assign(size_t(w) * h * 2, -123.0f);
        r.work.assign(size_t(w) * h * 2, 0.0f);
    }
    // The image bytes sit at the start of the source region; everything after them stays -123
    // until calc_tm1 writes over it.
    std::memcpy(r.source.data(), img.data(), img.size());
    OptimParams o;
    init_optim_param(&o);
    o.nbProc = threads;
    std::vector<float> table(256);
    exp_lut(table.data(), -8);
    g_progress = &r.progress;
    r.rc = calc_tm1(0, s.slot, r.L, &r.stats, table.data(), nullptr, d, o, record_progress,
                    reinterpret_cast<uint8_t*>(r.source.data()), r.work.data());
    g_progress = nullptr;
    return r;
}

std::vector<uint8_t> scene(int w, int h) {
    return lvtest::make_scene_rgbe(w, h);
}

}  // namespace

TEST(EnhancerStage1, ParameterTable) {
    struct Case {
        const char* name;
        int slot;
        float v;
        double e, a, noise;
    };
    // Compression maps -10, 0 and 10 to e = 0.01, 0.07 and 0.13, a step of 0.006 per unit.
    const Case cases[] = {
        {"compression -10", 0, -10, 0.01, 0, 0},
        {"compression 0", 0, 0, 0.07, 0, 0},
        {"compression 10", 0, 10, 0.13, 0, 0},
        {"contrast 0", 6, 0, 0, 0.1, 0},
        {"contrast 2", 6, 2, 0, 0.1 * std::pow(2.0, 0.8), 0},
        {"contrast 4", 6, 4, 0, 0.1 * std::pow(2.0, 1.05), 0},
        {"microsmoothing 2", 7, 2, 0, 0, 0.13333333},
        {"microsmoothing 15", 7, 15, 0, 0, 1.1333},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MethodSettings s{};
        s[c.slot] = c.v;
        const EnhancerParams p = enhancer_params(s.slot);
        // An expected value of 0 means that field is not checked for the case.
        if (c.e) {
            EXPECT_NEAR(p.e, c.e, 1e-9);
        }
        if (c.a) {
            EXPECT_NEAR(p.a, c.a, 1e-12);
        }
        if (c.noise) {
            EXPECT_NEAR(p.noise, c.noise, 1e-6);
        }
    }
    MethodSettings s{};
    s[15] = 0.5f;
    EXPECT_FALSE(enhancer_params(s.slot).wrap) << "the integer part decides";
    s[15] = 1.0f;
    EXPECT_TRUE(enhancer_params(s.slot).wrap);
}

TEST(EnhancerStage1, FirstFormLevelsProgressAndADivergenceThatSumsToZero) {
    const int w = 1000, h = 700;
    Stage1Run r = stage1(scene(w, h), w, h, enhancer(0));
    ASSERT_EQ(r.rc, w);
    // Four progress reports in this form; the multi-level form reports three.
    EXPECT_EQ(r.progress, (std::vector<float>{0.06f, 0.18f, 0.30f, 0.36f}));
    // Levels 500 x 350, 250 x 175, 125 x 88, 63 x 44 follow level 0 in the copied pyramid.
    const size_t length = 700000 + 175000 + 43750 + 11000 + 2772;
    // Each level is half the one above, rounded up (175 / 2 = 87.5 -> 88, 125 / 2 = 62.5 -> 63).
    // The last pyramid float is written; the one after it still holds -123.
    EXPECT_NE(r.source[length - 1], -123.0f);
    EXPECT_EQ(r.source[length], -123.0f) << "nothing beyond the fifth level";
    double sum = 0, mag = 0;
    for (size_t i = 0; i < size_t(w) * h; ++i) {
        // No level-0 target reaches 100 in magnitude.
        ASSERT_TRUE(std::abs(r.work[i]) < 100.0f) << i;
        sum += r.work[i];
        mag += std::abs(r.work[i]);
    }
    EXPECT_GT(mag, 1.0);
    EXPECT_LT(std::abs(sum), 1e-4 * mag) << "the divergence of a field telescopes to 0";
    EXPECT_GT(r.stats[6], r.stats[3]);
    EXPECT_GT(r.stats[3], r.stats[4]);
}

TEST(EnhancerStage1, ConstantImageGivesAZeroRightHandSideInBothForms) {
    const int w = 64, h = 48;
    // A uniform image has no gradients, so every level-0 target must be exactly 0 in both modes.
    const std::vector<uint8_t> img = lvtest::to_planar_rgbe(lvtest::make_uniform(w, h, 0.3f), w, h);
    for (float mode : {0.0f, 1.0f}) {
        SCOPED_TRACE(mode);
        Stage1Run r = stage1(img, w, h, enhancer(mode));
        ASSERT_EQ(r.rc, w);
        for (size_t i = 0; i < size_t(w) * h; ++i)
            ASSERT_EQ(r.work[i], 0.0f) << i;
    }
}

TEST(EnhancerStage1, DivergenceCutKeepsHundredAndDropsBeyond) {
    struct Case {
        float step;
        bool cut;
        float expected;
    };
    // Steps of 100 and 100.5 with the cut on, and 150 with it off: a difference above 100 is
    // dropped, and only when the cut is on.
    const Case cases[] = {{100.0f, true, 100.0f}, {100.5f, true, 0.0f}, {150.0f, false, 150.0f}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.step);
        // One row 0, 0, step: f = Gx(1) - Gx(0) = step at x = 1, -step at x = 2.
        const std::vector<float> lum = {0.0f, 0.0f, c.step};
        // A phi of 1 leaves the differences unscaled; the call writes its result back into phi.
        std::vector<float> phi = {1.0f, 1.0f, 1.0f};
        ASSERT_EQ(tm1_divergence(3, 1, lum.data(), phi.data(), c.cut, 1), 0);
        EXPECT_EQ(phi[1], c.expected);
        EXPECT_EQ(phi[2], -c.expected);
    }
    // Gradient components: exactly 100 stays, 100.5 counts as 0.
    for (float step : {100.0f, 100.5f}) {
        std::vector<float> level(9, 0.0f);
        level[5] = step;  // (2, 1): the central difference at (1, 1) is step
        // tm1_magnitudes works in place: the level's values are replaced by gradient magnitudes.
        tm1_magnitudes(3, 3, false, 1.0, 1, level.data());
        EXPECT_EQ(level[4], step == 100.0f ? 100.0f : 0.0f) << step;
    }
}

TEST(EnhancerStage1, WrapLetsTheLastColumnReachTheFirstColumnsGradients) {
    const int w = 8, h = 6;
    // bright differs from dark only in its last column.
    std::vector<float> dark(size_t(w * h), 0.0f), bright = dark;
    for (int y = 0; y < h; ++y)
        bright[size_t(y * w + w - 1)] = 5.0f;
    for (bool wrap : {false, true}) {
        std::vector<float> a = dark, b = bright;
        tm1_magnitudes(w, h, wrap, 1.0, 1, a.data());
        tm1_magnitudes(w, h, wrap, 1.0, 1, b.data());
        // Index 2 x w is pixel (0, 2), which is next to the last column only through the wrap.
        // Index 2 x w + 3 is pixel (3, 2), which never sees it.
        EXPECT_EQ(a[size_t(2 * w)] != b[size_t(2 * w)], wrap) << "first column, wrap " << wrap;
        EXPECT_EQ(a[size_t(2 * w + 3)], b[size_t(2 * w + 3)]);
    }
    // With wrap the first row's upper neighbour is the pixel (w / 2, 0).
    std::vector<float> pole(size_t(w * h), 0.0f);
    pole[size_t(w / 2)] = 3.0f;
    std::vector<float> p = pole;
    tm1_magnitudes(w, h, true, 1.0, 1, p.data());
    EXPECT_EQ(p[1], 3.0f) << "gy = I(1, 1) - I(4, 0)";
    EXPECT_EQ(p[size_t((h - 1) * w + 1)], 0.0f) << "the last row takes no pole";
}

TEST(EnhancerStage1, OddHeightsAndSmallImagesRunClean) {
    struct Case {
        int w, h;
        float mode;
    };
    // Odd heights, a narrow image, and sizes down to 10 x 10 and 13 x 11; each must succeed with
    // finite targets.
    const Case cases[] = {{1000, 701, 0}, {1000, 701, 1}, {40, 300, 0}, {40, 300, 1},
                          {10, 10, 0},    {10, 10, 1},    {13, 11, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " mode " << c.mode);
        Stage1Run r = stage1(scene(c.w, c.h), c.w, c.h, enhancer(c.mode));
        ASSERT_EQ(r.rc, c.w);
        for (size_t i = 0; i < size_t(c.w) * c.h; ++i)
            ASSERT_TRUE(std::isfinite(r.work[i])) << i;
    }
}

TEST(EnhancerStage1, StageZeroFailureEndsTheStage) {
    const std::vector<uint8_t> img = scene(9, 500);
    for (float mode : {0.0f, 1.0f}) {
        // The forced single level skips mem4enhancer. Stage 0 refuses a width of 9, so calc_tm1
        // returns -1 before any progress report.
        Stage1Run r = stage1(img, 9, 500, enhancer(mode), 1, 1);
        EXPECT_EQ(r.rc, -1);
        EXPECT_TRUE(r.progress.empty());
    }
    MethodSettings s = enhancer(1);
    // The same mode still succeeds on an image that stage 0 accepts.
    Stage1Run ok = stage1(scene(32, 32), 32, 32, s);
    ASSERT_GT(ok.rc, 0);
}

TEST(EnhancerStage1, MultiLevelFormTargetsAndItsSpan) {
    const int w = 1024, h = 768;
    const std::vector<uint8_t> img = scene(w, h);
    Stage1Run deep = stage1(img, w, h, enhancer(1, 0));
    // mem4enhancer picks five levels for this size.
    ASSERT_EQ(deep.L, 5);
    ASSERT_EQ(deep.rc, w);
    EXPECT_EQ(deep.progress, (std::vector<float>{0.06f, 0.18f, 0.30f}));
    // Nine levels, 1024 x 768 down to 4 x 3: the copied pyramid is length A.
    ASSERT_EQ(deep.source.size(), 1048576u) << "S = F = 4A, rounded up to 64 bytes";
    // The pyramid takes 786432 + 196608 + ... + 12 = 1048572 floats, and 4194288 bytes round up to
    // 4194304, i.e. 1048576 floats. The float after the pyramid still holds -123.
    EXPECT_NE(deep.source[1048572 - 1], -123.0f);
    EXPECT_EQ(deep.source[1048572], -123.0f);
    // Targets 0..3 hold divergences (they sum to ~0); level 4 keeps factors (all >= 0).
    const size_t offs[] = {0, 786432, 983040, 1032192, 1044480, 1047552};
    for (int M = 0; M < 5; ++M) {
        double sum = 0, mag = 0;
        bool negative = false;
        for (size_t i = offs[M]; i < offs[M + 1]; ++i) {
            sum += deep.work[i];
            mag += std::abs(deep.work[i]);
            negative |= deep.work[i] < 0;
        }
        SCOPED_TRACE(M);
        // Only targets 0 to 3 may hold negative values.
        EXPECT_EQ(negative, M < 4);
        if (M < 4) {
            EXPECT_LT(std::abs(sum), 1e-4 * mag);
        }
    }

    // With slot 18 > 0 level 0 spans levels 0..4, as the first form does.
    Stage1Run shallow = stage1(img, w, h, enhancer(1, 1));
    Stage1Run first = stage1(img, w, h, enhancer(0));
    ASSERT_EQ(first.rc, w);
    const size_t n = size_t(w) * h;
    // The comparisons cover level 0's w x h floats only.
    EXPECT_EQ(0, std::memcmp(shallow.work.data(), first.work.data(), n * sizeof(float)));
    EXPECT_NE(0, std::memcmp(shallow.work.data(), deep.work.data(), n * sizeof(float)))
        << "level 5 takes part with slot 18 = 0";
}

TEST(EnhancerStage1, OneLevelGivesTargetZeroAlone) {
    const int w = 64, h = 48;
    // A forced single level: target 0 must contain negative values, while the 32 x 24 floats after
    // it keep non-negative factors.
    Stage1Run r = stage1(scene(w, h), w, h, enhancer(1), 1, 1);
    ASSERT_EQ(r.rc, w);
    bool negative0 = false, negative1 = false;
    for (size_t i = 0; i < size_t(w) * h; ++i)
        negative0 |= r.work[i] < 0;
    for (size_t i = size_t(w) * h; i < size_t(w) * h + 32 * 24; ++i)
        negative1 |= r.work[i] < 0;
    EXPECT_TRUE(negative0);
    EXPECT_FALSE(negative1) << "level 1 keeps its factors";
}

TEST(EnhancerStage1, ThreadCountAndRefusedThreadsChangeNoByte) {
    // Large enough for three bands at level 0 (a band gets at least kEnhancerMinBandPixels).
    const int w = 1024, h = 768;
    const std::vector<uint8_t> img = scene(w, h);
    for (float mode : {0.0f, 1.0f}) {
        SCOPED_TRACE(mode);
        MethodSettings s = enhancer(mode);
        // Wrap is on so the wrapped neighbours are covered by the comparisons as well.
        s[15] = 1;  // wrap
        Stage1Run one = stage1(img, w, h, s, 1);
        Stage1Run eight = stage1(img, w, h, s, 8);
        // Declared outside the block so it outlives the guard; the guard is active only for the
        // run inside it.
        Stage1Run refused;
        {
            ScopedThreadStartFailure third(3);
            refused = stage1(img, w, h, s, 8);
        }
        ASSERT_EQ(one.rc, w);
        EXPECT_EQ(one.work, eight.work);
        EXPECT_EQ(one.source, eight.source);
        // The stats are compared byte by byte, so even NaN words must match bit for bit.
        EXPECT_EQ(0, std::memcmp(&one.stats, &eight.stats, sizeof one.stats));
        EXPECT_EQ(one.work, refused.work) << "the caller did the bands not handed out";
    }
}

TEST(EnhancerStage1, AllocationFailuresGiveMinusFour) {
    const int w = 64, h = 48;
    const std::vector<uint8_t> img = scene(w, h);
    for (float mode : {0.0f, 1.0f}) {
        int failures = 0;
        // Each k makes one allocation fail while the guard is in scope. A run must either finish
        // normally or return kErrNoMemory, and more than three of the 40 runs must hit a failing
        // allocation.
        for (int k = 1; k <= 40; ++k) {
            ScopedWorkAllocFailure fail(k);
            Stage1Run r = stage1(img, w, h, enhancer(mode));
            ASSERT_TRUE(r.rc == w || r.rc == kErrNoMemory) << k << ": " << r.rc;
            failures += r.rc == kErrNoMemory;
        }
        EXPECT_GT(failures, 3) << mode;
    }
}

TEST(EnhancerStage1, TemporaryFileModeRefusesAnotherKindBeforeAnyWork) {
    const int w = 32, h = 32;
    const std::vector<uint8_t> img = scene(w, h);
    for (float mode : {0.0f, 1.0f}) {
        MethodSettings s = enhancer(mode);
        const DimParams d = make_dim_params(w, h, 3, 32, 8, 3 * w, 3 * w);
        OptimParams o;
        init_optim_param(&o);
        // With this mode set, calc_tm1 must refuse kind 2 with -1 before writing to work.
        o.tempFileMode = 1;
        std::vector<uint8_t> source = img;
        source.resize(size_t(w) * h * 8);
        std::vector<float> work(size_t(w) * h * 2, 5.0f);
        std::vector<float> table(256);
        exp_lut(table.data(), -8);
        LogLumStats st{};
        // The mode reads Radiance files only: interleaved samples are refused.
        EXPECT_EQ(calc_tm1(2, s.slot, 1, &st, table.data(), nullptr, d, o, nullptr, source.data(),
                           work.data()),
                  -1);
        // work was pre-filled with 5, so an untouched first float shows no work was done.
        EXPECT_EQ(work[0], 5.0f);
    }
}

TEST(EnhancerStage1, EightBitSourceIsReadWithItsOwnRowLength) {
    // A longer output row must not change how the source rows are read.
    const int w = 40, h = 30, rowIn = w * 3 + 5;
    // Each source row carries 5 padding bytes, and 64 extra bytes follow the last row.
    std::vector<uint8_t> src(size_t(rowIn) * h + 64, 0);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w * 3; ++x)
            src[size_t(y) * rowIn + size_t(x)] = uint8_t((x * 7 + y * 13) % 251 + 1);
    std::vector<float> curve(256);
    for (int i = 1; i < 256; ++i)
        curve[size_t(i)] = float(std::pow(double(float(i) / 255.0f), 2.2) * 255.0);
    curve[0] = curve[1];
    std::vector<float> table(256);
    exp_lut(table.data(), -8);
    std::vector<float> results[2];
    // Two output row lengths, 3 x w and 4 x w + 16; the targets must be identical for both.
    const int rowOuts[2] = {w * 3, w * 4 + 16};
    for (int i = 0; i < 2; ++i) {
        MethodSettings s = enhancer(0);
        const DimParams d = make_dim_params(w, h, 3, 8, 8, rowIn, rowOuts[i]);
        OptimParams o;
        init_optim_param(&o);
        std::vector<uint8_t> source(size_t(w) * h * 16, 0);
        std::memcpy(source.data(), src.data(), src.size());
        results[i].assign(size_t(w) * h * 2, 0.0f);
        LogLumStats st{};
        ASSERT_EQ(calc_tm1(2, s.slot, 1, &st, table.data(), curve.data(), d, o, nullptr,
                           source.data(), results[i].data()),
                  w);
    }
    EXPECT_EQ(results[0], results[1]);
}
