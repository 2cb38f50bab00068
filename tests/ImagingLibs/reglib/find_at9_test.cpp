#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <string>
#include <thread>
#include <vector>

#include "ImagingLibs/reglib/reglib.h"
#include "tests/ImagingLibs/reglib/fit_fixtures.h"

namespace {

using reglibtest::corner_error;
using reglibtest::make_pairs;
using reglibtest::Pairs;

constexpr int kW = 6000, kH = 4000;
const float kTruth[8] = {1.012f, 0.011f, 42.5f, -0.009f, 0.994f, -31.25f, 0.08f, -0.05f};
const float kIdentity[8] = {1, 0, 0, 0, 1, 0, 0, 0};

struct Fit {
    float err = 0;
    std::array<float, 8> T{};
    int32_t doubtful = -5;
};

// A fit with the caller's T and flag filled with garbage first, so that every output is seen
// to be written.
Fit fit(const Pairs& p, int finalPass = 0, const float* initial = nullptr,
        AlignmentContext* ctx = nullptr, float meanLuma = 120.0f,
        const std::vector<PhotoFitRecord>* records = nullptr, int position = 1) {
    Fit f;
    f.T.fill(NAN);
    const int count = records ? static_cast<int>(records->size()) : 2;
    f.err = find_at9(kW, kH, p.n(), p.x1.data(), p.y1.data(), p.x2.data(), meanLuma, p.y2.data(),
                     p.dist.data(), f.T.data(), 0, records ? records->data() : nullptr, position,
                     count, finalPass, initial, &f.doubtful, ctx);
    return f;
}

bool is_identity(const std::array<float, 8>& T) {
    for (int i = 0; i < 8; ++i)
        if (T[i] != kIdentity[i]) return false;
    return true;
}

TEST(TransformFit, RecoversAPerspectiveDespite30PercentOutliers) {
    // The aligner's cap for this photo size ranks 625 pairs; the default cap 60 leaves about 40
    // inliers, whose rounding to whole pixels alone moves the corners by up to about 0.6 px.
    struct Case {
        int cap;
        double cornerTolerance;
    };
    for (const Case c :
         {Case{AlignmentContext::match_cap_for(kW, kH), 0.5}, Case{MAX_MATCHES_OPTIMIZED, 1.0}}) {
        const int cap = c.cap;
        SCOPED_TRACE(cap);
        const Pairs p = make_pairs(kTruth, kW, kH, cap + 40, 0.3, 7);
        const Pairs before = p;
        AlignmentContext ctx(cap);
        const Fit f = fit(p, 0, nullptr, &ctx);
        EXPECT_GE(f.err, 0.0f);
        EXPECT_LT(f.err, 2.0f);
        EXPECT_EQ(f.doubtful, 0);
        EXPECT_LT(corner_error(f.T.data(), kTruth, kW, kH), c.cornerTolerance);
        EXPECT_EQ(p.x1, before.x1);
        EXPECT_EQ(p.y2, before.y2);
        EXPECT_EQ(p.dist, before.dist);
    }
}

TEST(TransformFit, FinalFitUsesEveryCloseEnoughPairNotOnlyTheRanked) {
    // 1000 pairs, 30 % outliers, and only 60 ranked: the consensus sees a few of the 700 good
    // pairs, the refit on all pairs near the fit fixes the corners from all of them.
    const Pairs p = make_pairs(kTruth, kW, kH, 1000, 0.3, 7);
    AlignmentContext ctx(MAX_MATCHES_OPTIMIZED);
    const Fit f = fit(p, 0, nullptr, &ctx);
    EXPECT_GE(f.err, 0.0f);
    EXPECT_EQ(f.doubtful, 0);
    EXPECT_LT(corner_error(f.T.data(), kTruth, kW, kH), 0.1);
}

TEST(TransformFit, RefitsFromAnInitialTransformPruningFarPairs) {
    const Pairs p = make_pairs(kTruth, kW, kH, 80, 0.3, 11);
    float initial[8];
    std::copy(kTruth, kTruth + 8, initial);
    initial[2] += 3.0f;  // a few pixels off, as a neighbour's transform would be
    initial[5] -= 2.0f;
    const Fit f = fit(p, 0, initial);
    EXPECT_GE(f.err, 0.0f);
    EXPECT_LT(corner_error(f.T.data(), kTruth, kW, kH), 0.5);
}

TEST(TransformFit, SameInputsGiveTheSameTransformOnAnyThread) {
    const Pairs a = make_pairs(kTruth, kW, kH, 120, 0.3, 21);
    const Pairs b = make_pairs(kTruth, kW, kH, 90, 0.2, 22);
    AlignmentContext ca, cb;
    const Fit sa = fit(a, 0, nullptr, &ca), sb = fit(b, 0, nullptr, &cb);
    const Fit again = fit(a);  // a fresh context: seed 0, cap 60, the same as ca
    EXPECT_EQ(again.T, sa.T);
    EXPECT_EQ(again.err, sa.err);
    Fit ta, tb;
    std::thread t1([&] {
        AlignmentContext c;
        ta = fit(a, 0, nullptr, &c);
    });
    std::thread t2([&] {
        AlignmentContext c;
        tb = fit(b, 0, nullptr, &c);
    });
    t1.join();
    t2.join();
    EXPECT_EQ(ta.T, sa.T);
    EXPECT_EQ(ta.err, sa.err);
    EXPECT_EQ(ta.doubtful, sa.doubtful);
    EXPECT_EQ(tb.T, sb.T);
    EXPECT_EQ(tb.err, sb.err);
}

TEST(TransformFit, EdgeCases) {
    const Pairs good = make_pairs(kTruth, kW, kH, 100, 0.0, 3);
    const Pairs noise = make_pairs(kTruth, kW, kH, 60, 1.0, 4);  // every pair an outlier
    Pairs seven, eight, one, identityThree;
    for (int i = 0; i < 8; ++i) {
        if (i < 7) seven.add(good.x1[i], good.y1[i], good.x2[i], good.y2[i], good.dist[i]);
        eight.add(good.x1[i], good.y1[i], good.x2[i], good.y2[i], good.dist[i]);
    }
    one.add(100, 200, 110, 205, 0.1f);
    for (int i = 0; i < 4; ++i)
        identityThree.add(good.x1[i], good.y1[i], good.x1[i], good.y1[i], 0.1f);
    Pairs empty;

    struct Case {
        const char* name;
        const Pairs* pairs;
        int finalPass;
        const float* initial;
        bool expectFail;
        int expectDoubtful;
        bool expectIdentity;
    };
    const Case cases[] = {
        {"no pairs", &empty, 0, nullptr, true, 0, true},
        {"initial transform and 7 pairs", &seven, 0, kTruth, true, 0, true},
        {"initial transform and 8 pairs is enough", &eight, 0, kTruth, false, 0, false},
        {"no consensus outside the final pass", &noise, 0, nullptr, true, 1, true},
        {"final pass with a single pair", &one, 1, nullptr, true, 1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Fit f = fit(*c.pairs, c.finalPass, c.initial);
        if (c.expectFail) {
            EXPECT_EQ(f.err, -1.0f);
        } else {
            EXPECT_GE(f.err, 0.0f);
        }
        EXPECT_EQ(f.doubtful, c.expectDoubtful);
        if (c.expectIdentity) {
            EXPECT_TRUE(is_identity(f.T));
        }
        for (float v : f.T)
            EXPECT_TRUE(std::isfinite(v));
    }
}

TEST(TransformFit, FinalPassWithoutConsensusFitsTheFirstRankedPairs) {
    // Five good pairs leave every trial at most 2 + 2 agreeing pairs, so no consensus: the
    // final pass logs it and fits the first min(10, nSel - 1) = 4 ranked pairs, the four near
    // the frame corners, which fix the transform; a set of fewer than 5 points is doubtful.
    Pairs five;
    const double pts[5][2] = {{300, 250}, {5700, 300}, {250, 3700}, {5650, 3750}, {3000, 2000}};
    for (int i = 0; i < 5; ++i) {
        double cx, cy;
        reglibtest::apply(kTruth, pts[i][0], pts[i][1], &cx, &cy);
        five.add(int32_t(pts[i][0]), int32_t(pts[i][1]), int32_t(std::lround(cx)),
                 int32_t(std::lround(cy)), 0.1f + 0.01f * i);
    }
    testing::internal::CaptureStderr();
    const Fit f = fit(five, 1);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("potentialTransNum: 0  - match:  "), std::string::npos);
    EXPECT_NE(err.find("iterMax: 4 (numMatches: 1)   -  min(10, iterMax)"), std::string::npos);
    EXPECT_GE(f.err, 0.0f);
    EXPECT_EQ(f.doubtful, 1);
    EXPECT_LT(corner_error(f.T.data(), kTruth, kW, kH), 1.0);

    // Sixty false pairs: the log names (nSel - 1) / 4 = 14 pairs to fit, and whatever their
    // fit gives is no usable transform: it fails (identity) on their spread of errors.
    const Pairs noise = make_pairs(kTruth, kW, kH, 60, 1.0, 4);
    testing::internal::CaptureStderr();
    const Fit g = fit(noise, 1);
    err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("iterMax: 59 (numMatches: 14)   -  min(10, iterMax)"), std::string::npos);
    EXPECT_EQ(g.err, -1.0f);
    EXPECT_EQ(g.doubtful, 1);
    EXPECT_TRUE(is_identity(g.T));
}

TEST(TransformFit, NearPerfectFitOfFewPointsIsFloored) {
    // Three pairs leave no room for a draw of three more positions: no consensus, and the
    // final pass fits the two first ranked pairs, whose D = 0 is floored at 20.
    Pairs p;
    for (int i = 0; i < 3; ++i)
        p.add(500 + 1000 * i, 700 + 600 * (i % 2), 500 + 1000 * i, 700 + 600 * (i % 2), 0.1f);
    const Fit f = fit(p, 1);
    EXPECT_FLOAT_EQ(f.err, 20.0f / 2.0f);
    EXPECT_EQ(f.doubtful, 1);
    EXPECT_TRUE(is_identity(f.T));
}

TEST(TransformFit, DegenerateAndNonFiniteInputsGiveUpCleanly) {
    // Collinear reference points: every four-point solve divides by zero.
    Pairs line;
    for (int i = 0; i < 80; ++i)
        line.add(50 + 70 * i, 2000, 55 + 70 * i, 2003, 0.1f);
    Pairs nanDist = make_pairs(kTruth, kW, kH, 700, 0.0, 5);
    nanDist.dist[3] = NAN;
    nanDist.dist[4] = INFINITY;
    std::vector<PhotoFitRecord> records(3);
    records[1].transform = {NAN, 0, 0, 0, 1, 0, 0, 0};
    records[1].fitError = 3.0f;

    // The four-point solves fail, the affine draws of the second pass do not: the fit is the
    // known motion along the line (off it nothing fixes the transform), with no doubt by the
    // rule (80 points, a small mean).
    const Fit l = fit(line);
    EXPECT_GE(l.err, 0.0f);
    EXPECT_LT(l.err, 1.0f);
    EXPECT_EQ(l.doubtful, 0);
    for (float v : l.T)
        EXPECT_TRUE(std::isfinite(v));
    for (int i = 0; i < line.n(); ++i) {
        double x, y;
        reglibtest::apply(l.T.data(), line.x1[size_t(i)], line.y1[size_t(i)], &x, &y);
        EXPECT_LT(std::hypot(x - line.x2[size_t(i)], y - line.y2[size_t(i)]), 1.0) << i;
    }
    AlignmentContext ctx(AlignmentContext::match_cap_for(kW, kH));
    const Fit n = fit(nanDist, 0, nullptr, &ctx, 120.0f, &records, 2);
    EXPECT_GE(n.err, 0.0f);
    EXPECT_LT(corner_error(n.T.data(), kTruth, kW, kH), 0.5);
}

}  // namespace

namespace {

TEST(TransformFit, DarkPhotoEndsTheSearchAfterThePerspectivePass) {
    // 70 % outliers among 40 ranked pairs: the perspective pass finds a consensus of 5 or more
    // on fewer than three anchors, so a normal photo goes on to the affine pass and a dark one
    // (mean luma below 40) stops there.
    const Pairs p = make_pairs(kTruth, kW, kH, 40, 0.7, 10);
    const uint64_t perspectivePassMost = 39ull * 5 * 50 * 3;  // anchors x trials x attempts x draws
    AlignmentContext bright(40), dark(40);
    const Fit b = fit(p, 0, nullptr, &bright, 120.0f);
    const Fit d = fit(p, 0, nullptr, &dark, 39.9f);
    EXPECT_GT(bright.draws(), perspectivePassMost);
    EXPECT_LE(dark.draws(), perspectivePassMost);
    EXPECT_GE(d.err, 0.0f);
    EXPECT_GE(b.err, 0.0f);
}

}  // namespace

namespace {

TEST(TransformFit, LargestPairListRanksOnlyTheCap) {
    // find_paires holds at most 100000 pairs; the fit ranks the cap's worth and reads no more.
    Pairs p = make_pairs(kTruth, kW, kH, kMaxHeldPairs, 0.3, 8);
    for (int i = 0; i < p.n(); ++i)  // every 160th pair, spread over the frame, ranks first
        p.dist[size_t(i)] = i % 160 == 159 ? 0.5f : 1.5f;
    AlignmentContext ctx(AlignmentContext::match_cap_for(kW, kH));
    const Fit f = fit(p, 0, nullptr, &ctx);
    EXPECT_GE(f.err, 0.0f);
    EXPECT_LT(corner_error(f.T.data(), kTruth, kW, kH), 0.5);
    float initial[8];
    std::copy(kTruth, kTruth + 8, initial);
    const Fit g = fit(p, 0, initial, &ctx);
    EXPECT_GE(g.err, 0.0f);
}

}  // namespace

namespace {

TEST(TransformFit, RefitIsNotHeldAtTheAngleToleranceOfEarlierPhotos) {
    // The photo before this one bends the frame by a few hundredths of a degree, so this fit's
    // angle tolerance narrows to about 0.35 degrees; the true transform bends it by more. The
    // refit on all the close pairs still reaches the truth: it is bound only by the plausible
    // limit of 2.5 degrees, not pinned at the narrowed tolerance.
    const Pairs p = make_pairs(kTruth, kW, kH, 1000, 0.0, 17);
    std::vector<PhotoFitRecord> records(3);
    records[1].transform = {1.001f, 0.002f, 3, -0.002f, 0.999f, 1, 0, 0};
    records[1].fitError = 2.0f;
    float initial[8];
    std::copy(kTruth, kTruth + 8, initial);
    initial[2] += 3.0f;
    initial[5] -= 2.0f;
    AlignmentContext ctx(AlignmentContext::match_cap_for(kW, kH));
    const Fit f = fit(p, 0, initial, &ctx, 120.0f, &records, 2);
    EXPECT_GE(f.err, 0.0f);
    EXPECT_LT(corner_error(f.T.data(), kTruth, kW, kH), 0.1);
}

TEST(TransformFit, PerspectiveTermsOnlyWhereThePairsCallForThem) {
    // A rotation and shift, seen through whole-pixel feature positions: perspective terms
    // would only carry the rounding into the frame corners, so the refit is affine. A true
    // perspective keeps its terms.
    const float rigid[8] = {0.99996f, -0.0087f, 35.0f, 0.0087f, 0.99996f, -22.0f, 0, 0};
    struct Case {
        const char* name;
        const float* truth;
        bool affine;
    };
    for (const Case c : {Case{"rigid", rigid, true}, Case{"perspective", kTruth, false}}) {
        SCOPED_TRACE(c.name);
        const Pairs p = make_pairs(c.truth, kW, kH, 300, 0.3, 23);
        AlignmentContext ctx(AlignmentContext::match_cap_for(kW, kH));
        const Fit f = fit(p, 0, nullptr, &ctx);
        EXPECT_GE(f.err, 0.0f);
        EXPECT_EQ(f.T[6] == 0.0f && f.T[7] == 0.0f, c.affine);
        EXPECT_LT(corner_error(f.T.data(), c.truth, kW, kH), 0.3);
    }
}

}  // namespace
