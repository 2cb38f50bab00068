#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "imaging/core/test_hooks.h"
#include "imaging/fusion/fusion_internal.h"

using namespace lv_fusion_internal;

namespace {

// Pyramids of a w x h pair filled by hand: the photo's levels grey 128 (luma 127, near no
// reference level) and weights 0, unless a test sets them.
struct StatsPyramids {
    int w, h, levels;
    size_t P;
    PyramidLevels pl;
    std::vector<uint16_t> weights;  // blend's, then photo's
    std::vector<uint8_t> images;    // blend's, then photo's, 3 samples a pixel

    StatsPyramids(int w_, int h_, int levels_)
        : w(w_),
          h(h_),
          levels(levels_),
          P(size_t(pyram_len2(w_, h_))),
          pl(pyramid_levels(w_, h_, levels_)),
          weights(2 * P, 0),
          images(2 * 3 * P, 128) {}

    // Photo pixel i of level l becomes grey `grey`, with these weights.
    void set(int l, int i, int grey, uint16_t blendW, uint16_t photoW) {
        const size_t at = size_t(pl.offset[size_t(l)]) + size_t(i);
        for (int c = 0; c < 3; ++c)
            images[3 * P + 3 * at + size_t(c)] = uint8_t(grey);
        weights[at] = blendW;
        weights[P + at] = photoW;
    }
    int run(int32_t* points, int32_t* photoMean, int32_t* blendMean, int64_t* offsets) {
        return fusion_stats(levels, w, h, 3, nullptr, weights.data(), images.data(), 0, points,
                            photoMean, blendMean, offsets);
    }
};

// Grey g has luma g - 1 (255 g >> 8) for g from 1 on.
int grey_of_luma(int luma) {
    return luma + 1;
}

TEST(LocalStatistics, TheWindowAroundAReferenceLevelIsStrict) {
    struct Case {
        int luma, pixels;
        bool valid;
    } cases[] = {{75, 2, false}, {76, 2, true},  {85, 2, true},
                 {94, 2, true},  {95, 2, false}, {85, 1, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "luma " << c.luma << " x " << c.pixels);
        StatsPyramids s(4, 4, 1);
        for (int i = 0; i < c.pixels; ++i)
            s.set(0, i, grey_of_luma(c.luma), 100, 200);
        int32_t points[4], pm[4], bm[4];
        int64_t offsets[4];
        EXPECT_EQ(s.run(points, pm, bm, offsets), c.valid ? 1 : 0);
        EXPECT_EQ(pm[1], c.valid ? 0 : -1);  // valid, but no later level to take means from
        EXPECT_EQ(bm[1], c.valid ? 0 : -1);
        EXPECT_EQ(points[0], 0);
        EXPECT_EQ(points[1], 85);
        EXPECT_EQ(points[2], 170);
        EXPECT_EQ(points[3], 255);
    }
}

// A grey level is usable when a thousandth of the finest level lies near it (two pixels at
// least): the few mid-tone pixels that a reduced copy of a dark-and-bright photo gets along its
// edges made level 85 usable in the preview and not at full size, 9 levels apart.
TEST(LocalStatistics, AThousandthOfTheFinestLevelMakesAReferenceLevelUsable) {
    const struct Case {
        int w, h, pixels;
        bool valid;
    } cases[] = {{100, 100, 2, false},  {100, 100, 9, false}, {100, 100, 10, true},
                 {101, 100, 10, false}, {101, 100, 11, true}, {30, 30, 2, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.pixels << " of " << c.w << " x " << c.h);
        StatsPyramids s(c.w, c.h, 1);
        for (int i = 0; i < c.pixels; ++i)
            s.set(0, i, grey_of_luma(85), 100, 200);
        int32_t points[4], pm[4], bm[4];
        int64_t offsets[4];
        EXPECT_EQ(s.run(points, pm, bm, offsets), c.valid ? 1 : 0);
        EXPECT_EQ(pm[1], c.valid ? 0 : -1);
    }
}

TEST(LocalStatistics, ValidityAtLevel0MeansFromTheLaterLevels) {
    StatsPyramids s(8, 8, 3);
    // Level 170: near pixels on every level; level 0's weights do not count.
    s.set(0, 0, 171, 30000, 30000);
    s.set(0, 1, 171, 30000, 30000);
    s.set(1, 0, 171, 1000, 3000);
    s.set(1, 1, 171, 2000, 5000);
    s.set(2, 0, 171, 3000, 6000);
    s.set(2, 1, 171, 3000, 6000);
    // Level 0: near pixels only at level 0 (valid, means 0).
    s.set(0, 5, 1, 500, 500);
    s.set(0, 6, 5, 500, 500);
    // Level 85: near pixels at level 1 only (not valid).
    s.set(1, 5, 86, 500, 500);
    s.set(1, 6, 86, 500, 500);
    int32_t points[4], pm[4], bm[4];
    int64_t offsets[4];
    ASSERT_EQ(s.run(points, pm, bm, offsets), 2);
    EXPECT_EQ(pm[0], 0);
    EXPECT_EQ(bm[0], 0);
    EXPECT_EQ(pm[1], -1);
    EXPECT_EQ(bm[1], -1);
    EXPECT_EQ(bm[2], (1500 + 3000) / 2);
    EXPECT_EQ(pm[2], (4000 + 6000) / 2);
    EXPECT_EQ(pm[3], -1);
    // Valid levels take pyramids 0 and 1; the others the offset before them.
    const int64_t pyr = int64_t(s.P) * 3;
    EXPECT_EQ(offsets[0], 0);
    EXPECT_EQ(offsets[1], 0);
    EXPECT_EQ(offsets[2], pyr);
    EXPECT_EQ(offsets[3], pyr);
}

TEST(LocalStatistics, NearPixelsOfTheReferenceLevelTakeTheMeanWeights) {
    // Pixel 0 of the photo differs from 85 by 306 in all (x 128 = 39168): near; pixel 1 by 307.
    const int w = 2, h = 1;
    const size_t P = size_t(pyram_len2(w, h));
    std::vector<uint8_t> pair = {100, 50,  200, 100, 50,  200,   // blend
                                 187, 187, 187, 187, 187, 188};  // photo
    std::vector<uint16_t> weights(2 * P, 0);
    weights[0] = weights[1] = 10000;      // the blend's own weights
    weights[P] = weights[P + 1] = 20000;  // the photo's
    const DimParams d = make_dim_params(w, h, 3, 8, 8, 0, 0);
    std::vector<int16_t> ref(3 * P, 0);
    EXPECT_EQ(
        fusion_precalculate(0, 0, weights.data(), pair.data(), 85, d, 1000, 30000, ref.data()), 0);
    for (int c = 0; c < 3; ++c) {
        const uint32_t B = pair[size_t(c)] * 128u;
        const uint32_t Fnear = pair[size_t(6 + c)] * 128u, Ffar = pair[size_t(9 + c)] * 128u;
        EXPECT_EQ(ref[size_t(c)], int16_t((B * 30000 + Fnear * 1000) >> 15)) << c;
        EXPECT_EQ(ref[size_t(3 + c)], int16_t((B * 10000 + Ffar * 20000) >> 15)) << c;
    }
}

TEST(LocalStatistics, ReferencePyramidCollapsesBackToItsImage) {
    // Reduce, subtract the expansion: adding the expansions back from the coarsest level
    // gives level 0 again.
    const int w = 20, h = 14, levels = 2;
    const size_t P = size_t(pyram_len2(w, h));
    std::vector<uint8_t> pair(size_t(2 * w * h * 3));
    for (size_t i = 0; i < pair.size(); ++i)
        pair[i] = uint8_t((i * 37) % 251);
    std::vector<uint16_t> weights(2 * P, 16000);
    const DimParams d = make_dim_params(w, h, 3, 8, 8, 0, 0);
    std::vector<int16_t> ref(3 * P, 0), image(3 * P, 0);
    ASSERT_EQ(fusion_precalculate(0, 0, weights.data(), pair.data(), 0, d, 0, 0, image.data()), 0);
    ASSERT_EQ(fusion_precalculate(levels, 0, weights.data(), pair.data(), 0, d, 0, 0, ref.data()),
              levels);
    const PyramidLevels pl = pyramid_levels(w, h, levels);
    for (int l = levels - 1; l >= 0; --l) {
        const size_t L = size_t(l);
        std::vector<int16_t> e(size_t(pl.w[L] * pl.h[L] * 3));
        ASSERT_GT(lv_short_upsample(pl.w[L], pl.h[L], pl.w[L + 1], pl.h[L + 1], 3, 0,
                                    ref.data() + pl.offset[L + 1] * 3, e.data()),
                  0);
        for (size_t i = 0; i < e.size(); ++i)
            ref[size_t(pl.offset[L] * 3) + i] = int16_t(ref[size_t(pl.offset[L] * 3) + i] + e[i]);
    }
    for (size_t i = 0; i < size_t(w * h * 3); ++i)
        ASSERT_EQ(ref[i], image[i]) << i;
}

TEST(LocalStatistics, GuideLumaPicksTheBracketingReferenceLevels) {
    const int32_t points[4] = {0, 85, 170, 255};
    struct Case {
        int lum, lo, hi;
        float t;
    } cases[] = {{0, 0, 0, 1.0f},       {255, 3, 3, 1.0f},      {85, 1, 2, 1.0f},
                 {84, 0, 1, 1 / 85.0f}, {86, 1, 2, 84 / 85.0f}, {170, 2, 3, 1.0f},
                 {254, 2, 3, 1 / 85.0f}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lum);
        const LocalBracket b = local_bracket(c.lum, points);
        EXPECT_EQ(b.lo, c.lo);
        EXPECT_EQ(b.hi, c.hi);
        EXPECT_FLOAT_EQ(b.t, c.t);
    }
}

// A level of `rows` rows of one pixel each, guide greys cycling through `greys`, over four
// constant reference pyramids 1000, 2000, 3000, 4000.
struct LevelSet {
    int w = 1, h;
    std::vector<uint8_t> work;
    std::vector<int16_t> refs;
    int32_t points[4] = {0, 85, 170, 255};
    int64_t offsets[4];
    MethodSettings s{};
    DimParams d;

    LevelSet(int rows, std::vector<int> greys) : h(rows), work(size_t(2 * rows * 3), 0) {
        for (int y = 0; y < rows; ++y)
            for (int c = 0; c < 3; ++c)
                work[size_t(3 * rows + 3 * y + c)] = uint8_t(greys[size_t(y) % greys.size()]);
        const size_t n = size_t(3 * rows);
        refs.resize(4 * n);
        for (size_t k = 0; k < 4; ++k) {
            offsets[k] = int64_t(k * n);
            for (size_t i = 0; i < n; ++i)
                refs[k * n + i] = int16_t(1000 * (k + 1) + int(i % 3));
        }
        s[18] = 1.0f;
        d = make_dim_params(w, rows, 3, 8, 8, 0, 0);
    }
};

TEST(LocalStatistics, LevelCoefficientsInterpolateTheReferences) {
    // Greys 0, 86 and 171 have the lumas 0, 85 and 170: each takes one reference alone.
    LevelSet L(3, {0, 86, 171});
    std::vector<int16_t> out(9, 0);
    EXPECT_EQ(fusion_process_sampled_level_orig(1, 3, 0, 3, &L.s, L.d, 0, L.work.data(), L.points,
                                                L.offsets, L.refs.data(), out.data()),
              3);
    const int16_t expect[9] = {1000, 1001, 1002, 2000, 2001, 2002, 3000, 3001, 3002};
    for (int i = 0; i < 9; ++i)
        EXPECT_EQ(out[size_t(i)], expect[i]) << i;
    // Halfway between 85 and 170 (luma 127: grey 128): the mean of references 1 and 2.
    LevelSet M(1, {128});
    int16_t o[3];
    fusion_process_sampled_level_orig(1, 1, 0, 1, &M.s, M.d, 0, M.work.data(), M.points, M.offsets,
                                      M.refs.data(), o);
    const float t = (170 - 127) / 85.0f;
    EXPECT_EQ(o[0], int16_t(int(double(2000.0f * t) + 3000.0 * double(1.0f - t))));
    // An empty range returns its first row.
    EXPECT_EQ(fusion_process_sampled_level_orig(1, 3, 2, 2, &L.s, L.d, 0, L.work.data(), L.points,
                                                L.offsets, L.refs.data(), out.data()),
              2);
}

TEST(LocalStatistics, LevelsAreSplitOnlyIntoBandsOfAtLeast100Rows) {
    struct Case {
        int threads, temp, rows, bands;
    } cases[] = {{8, 0, 700, 4},  {8, 0, 800, 8},   {8, 0, 150, 1},  {3, 0, 250, 1},
                 {2, 0, 200, 2},  {4, 0, 399, 2},   {1, 0, 5000, 1}, {0, 0, 5000, 1},
                 {8, 1, 5000, 1}, {64, 0, 3200, 32}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.threads << " threads, " << c.rows << " rows");
        OptimParams o;
        init_optim_param(&o);
        o.nbProc = c.threads;
        o.tempFileMode = c.temp;
        EXPECT_EQ(local_level_threads(o, c.rows), c.bands);
    }
}

TEST(LocalStatistics, BandsAndThreadStartFailuresGiveTheSameLevel) {
    std::vector<int> greys;
    for (int g = 0; g < 256; g += 3)
        greys.push_back(g);
    LevelSet L(700, greys);
    std::vector<int16_t> expected(size_t(700 * 3)), out(size_t(700 * 3));
    fusion_process_sampled_level_orig(1, 700, 0, 700, &L.s, L.d, 0, L.work.data(), L.points,
                                      L.offsets, L.refs.data(), expected.data());
    OptimParams o;
    init_optim_param(&o);
    o.nbProc = 8;
    EXPECT_EQ(fusion_process_sampled_level(1, 700, 0, &L.s, 0, L.work.data(), L.d, o, L.points,
                                           L.offsets, L.refs.data(), out.data()),
              700);
    EXPECT_EQ(out, expected);
    for (int k = 1; k <= 4; ++k) {
        SCOPED_TRACE(k);
        std::fill(out.begin(), out.end(), int16_t(0));
        ScopedThreadStartFailure fail(k);
        EXPECT_EQ(fusion_process_sampled_level(1, 700, 0, &L.s, 0, L.work.data(), L.d, o, L.points,
                                               L.offsets, L.refs.data(), out.data()),
                  700);
        EXPECT_EQ(out, expected);
    }
}

}  // namespace
