// The bilateral grid filter and its box-filter Gaussian: identities (a uniform plane, a
// constant), edges kept where the Gaussian smears them, the wrap of panoramas, agreement with
// the exact bilateral filter, the post-blur, the cancel flag, and thread invariance.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <numeric>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "ImagingLibs/ToneBalancer/ToneBalancer.h"
#include "ImagingLibs/ToneBalancer/cBilateralTestHooks.h"

using namespace TmEngine;

namespace {

using Plane = std::vector<float>;

// A vertical step at column w / 2 from pLow to pHigh, with uniform noise of +-pNoise.
Plane StepEdge(int w, int h, float pLow, float pHigh, float pNoise, unsigned seed = 3) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> u(-pNoise, pNoise);
    Plane p(std::size_t(w) * h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            p[std::size_t(y) * w + x] = (x < w / 2 ? pLow : pHigh) + u(rng);
    return p;
}

float At(const Plane& p, int w, int x, int y) {
    return p[std::size_t(y) * w + x];
}

}  // namespace

TEST(cBilateral, UniformPlaneComesBackExactly) {
    const int w = 37, h = 23;
    const Plane in(std::size_t(w) * h, 0.7f);
    Plane out(in.size(), -1.0f);
    for (bool wrap : {false, true}) {
        cBilateral::Filter_Fast(nullptr, nullptr, in.data(), out.data(), w, h, 4.0f, 0.3f, 0.7f,
                                0.7f, 0.0f, wrap);
        EXPECT_EQ(out, in);
    }
}

TEST(cBilateral, KeepsAnEdgeThatTheGaussianSmears) {
    const int w = 96, h = 48;
    const Plane in = StepEdge(w, h, 0.0f, 2.0f, 0.05f);
    Plane base(in.size()), blur(in.size());
    cBilateral::Filter_Fast(nullptr, nullptr, in.data(), base.data(), w, h, 6.0f, 0.3f, -0.05f,
                            2.05f, 0.0f, false);
    cBilateral::FastGaussianBlur(in.data(), blur.data(), w, h, 6.0f);
    for (int y = 4; y < h - 4; y += 5) {
        SCOPED_TRACE(y);
        for (int x = 2; x < w - 2; ++x) {
            const float level = x < w / 2 ? 0.0f : 2.0f;
            ASSERT_NEAR(At(base, w, x, y), level, 0.12f) << x;
        }
        // Two pixels either side of the edge, the Gaussian is far from both levels.
        EXPECT_GT(At(blur, w, w / 2 - 2, y), 0.4f);
        EXPECT_LT(At(blur, w, w / 2 + 1, y), 1.6f);
    }
    // The noise is smoothed: the base varies much less than the input within a side.
    double inVar = 0, baseVar = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 8; x < w / 2 - 8; ++x) {
            inVar += At(in, w, x, y) * At(in, w, x, y);
            baseVar += At(base, w, x, y) * At(base, w, x, y);
        }
    EXPECT_LT(baseVar, inVar / 4);
}

TEST(cBilateral, WrapCarriesTheRightEdgeToTheLeft) {
    const int w = 64, h = 16;
    Plane in(std::size_t(w) * h, 0.0f);
    for (int y = 4; y < 12; ++y)
        in[std::size_t(y) * w + w - 1] = 1.0f;
    Plane plain(in.size()), wrapped(in.size());
    cBilateral::Filter_Fast(nullptr, nullptr, in.data(), plain.data(), w, h, 3.0f, 1.0f, 0.0f, 1.0f,
                            0.0f, false);
    cBilateral::Filter_Fast(nullptr, nullptr, in.data(), wrapped.data(), w, h, 3.0f, 1.0f, 0.0f,
                            1.0f, 0.0f, true);
    for (int y = 6; y < 10; ++y) {
        EXPECT_EQ(At(plain, w, 0, y), 0.0f) << y;
        EXPECT_GT(At(wrapped, w, 0, y), 0.02f) << y;
        EXPECT_GT(At(wrapped, w, w - 1, y), 0.1f) << y;
    }
    // Rows far from the bright ones stay dark with the wrap too.
    EXPECT_LT(At(wrapped, w, 0, 0), At(wrapped, w, 0, 8));

    // Three sigmas wider than the image: the samples go round more than once.
    const int narrow = 5;
    Plane small(std::size_t(narrow) * 3, 0.0f), out(small.size(), -1.0f);
    small[narrow - 1] = 1.0f;
    cBilateral::Filter_Fast(nullptr, nullptr, small.data(), out.data(), narrow, 3, 4.0f, 1.0f, 0.0f,
                            1.0f, 0.0f, true);
    for (float v : out)
        EXPECT_TRUE(v >= 0.0f && v <= 1.0f) << v;
}

TEST(cBilateral, AgreesWithTheExactFilter) {
    // A smooth ramp with a step across it: the grid approximation of the exact filter. Its
    // error is a fraction of a range cell where the weights change fastest (at the step).
    const int w = 48, h = 40;
    const float sigmaS = 3.0f, sigmaR = 0.25f;
    Plane in(std::size_t(w) * h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            in[std::size_t(y) * w + x] = 0.3f * std::sin(float(x) * 0.08f) + 0.01f * float(y) +
                                         (x > w / 2 + y / 4 ? 1.0f : 0.0f);
    const auto [lo, hi] = std::minmax_element(in.begin(), in.end());
    Plane fast(in.size()), exact(in.size());
    cBilateral::Filter_Fast(nullptr, nullptr, in.data(), fast.data(), w, h, sigmaS, sigmaR, *lo,
                            *hi, 0.0f, false);
    cBilateral::Filter_Ref(nullptr, nullptr, in.data(), exact.data(), w, h, sigmaS, sigmaR, *lo,
                           *hi);
    double sum = 0, worst = 0;
    for (std::size_t i = 0; i < in.size(); ++i) {
        const double d = std::fabs(double(fast[i]) - exact[i]);
        sum += d;
        worst = std::max(worst, d);
    }
    EXPECT_LT(worst, 0.2 * sigmaR);
    EXPECT_LT(sum / double(in.size()), 0.04 * sigmaR);
}

TEST(cBilateral, PostBlurAndCancel) {
    const int w = 40, h = 30;
    const Plane in = StepEdge(w, h, 0.2f, 1.2f, 0.1f);
    Plane sliced(in.size()), blurred(in.size()), expect(in.size());
    cBilateral::Filter_Fast(nullptr, nullptr, in.data(), sliced.data(), w, h, 4.0f, 0.3f, 0.1f,
                            1.3f, 0.0f, false);
    cBilateral::Filter_Fast(nullptr, nullptr, in.data(), blurred.data(), w, h, 4.0f, 0.3f, 0.1f,
                            1.3f, 100.0f, false);
    cBilateral::FastGaussianBlur(sliced.data(), expect.data(), w, h,
                                 float(std::max(w, h)) * 100.0f * 0.00033333333f);
    EXPECT_EQ(blurred, expect);
    EXPECT_NE(blurred, sliced);

    bool cancel = true, aborted = false;
    Plane out(in.size(), -7.0f);
    cBilateral::Filter_Fast(&cancel, &aborted, in.data(), out.data(), w, h, 4.0f, 0.3f, 0.1f, 1.3f,
                            100.0f, false);
    EXPECT_TRUE(aborted);
    EXPECT_EQ(out, Plane(in.size(), -7.0f));
    aborted = false;
    cBilateral::Filter_Ref(&cancel, &aborted, in.data(), out.data(), w, h, 4.0f, 0.3f, 0.1f, 1.3f);
    EXPECT_TRUE(aborted);
    EXPECT_EQ(out, Plane(in.size(), -7.0f));
    cancel = false;
    aborted = false;
    cBilateral::Filter_Fast(&cancel, &aborted, in.data(), out.data(), w, h, 4.0f, 0.3f, 0.1f, 1.3f,
                            0.0f, false);
    EXPECT_FALSE(aborted);
    EXPECT_EQ(out, sliced);
}

TEST(cBilateral, GaussianBlurKeepsConstantsAndMass) {
    const int w = 41, h = 29;
    Plane flat(std::size_t(w) * h, 3.25f), out(flat.size());
    for (float sigma : {0.3f, 0.5f, 2.0f, 7.5f, 100.0f}) {
        SCOPED_TRACE(sigma);
        cBilateral::FastGaussianBlur(flat.data(), out.data(), w, h, sigma);
        for (float v : out)
            ASSERT_NEAR(v, 3.25f, 3e-6f);
    }
    // Sigma 0 copies, also in place.
    const Plane noisy = StepEdge(w, h, 0.0f, 1.0f, 0.3f);
    cBilateral::FastGaussianBlur(noisy.data(), out.data(), w, h, 0.0f);
    EXPECT_EQ(out, noisy);
    cBilateral::FastGaussianBlur(out.data(), out.data(), w, h, -1.0f);
    EXPECT_EQ(out, noisy);
    // In place equals out of place.
    Plane separate(noisy.size());
    cBilateral::FastGaussianBlur(noisy.data(), separate.data(), w, h, 2.5f);
    cBilateral::FastGaussianBlur(out.data(), out.data(), w, h, 2.5f);
    EXPECT_EQ(out, separate);

    // A blob far from the borders keeps its mass.
    Plane blob(std::size_t(w) * h, 0.0f);
    blob[std::size_t(14) * w + 20] = 100.0f;
    cBilateral::FastGaussianBlur(blob.data(), out.data(), w, h, 2.0f);
    EXPECT_NEAR(std::accumulate(out.begin(), out.end(), 0.0), 100.0, 1e-3);
    EXPECT_GT(out[std::size_t(14) * w + 20], out[std::size_t(14) * w + 22]);
}

TEST(cBilateral, OneBoxPassWeights) {
    const int w = 11, h = 3;
    Plane delta(std::size_t(w) * h, 0.0f), out(delta.size());
    delta[std::size_t(w) + 5] = 1.0f;
    struct Case {
        float sigma;
        int distance;
        float weight;
    };
    const Case cases[] = {{0.5f, 1, 0.21f}, {2.0f, 1, 1.0f}, {2.0f, 2, 0.42f}, {2.0f, 3, 0.0f}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sigma);
        testhooks::GaussianBoxPass(delta.data(), out.data(), w, h, c.sigma, true);
        const float centre = out[std::size_t(w) + 5];
        EXPECT_NEAR(out[std::size_t(w) + 5 + c.distance] / centre, c.weight, 1e-5f);
        EXPECT_NEAR(out[std::size_t(w) + 5 - c.distance] / centre, c.weight, 1e-5f);
        EXPECT_EQ(out[5], 0.0f);  // other rows untouched by a horizontal pass
    }
    // Vertically along a column, with the border weights normalised: a constant column stays.
    Plane column(std::size_t(w) * h, 2.0f);
    testhooks::GaussianBoxPass(column.data(), out.data(), w, h, 2.0f, false);
    for (float v : out)
        EXPECT_NEAR(v, 2.0f, 1e-6f);
}

TEST(cBilateral, ResultsDoNotDependOnTheThreadCount) {
    // 800 x 1001: three bands of a quarter of a million pixels on three threads or more.
    const int w = 800;
    for (int h : {1, 7, 1001}) {
        const Plane in = StepEdge(w, h, -1.0f, 1.5f, 0.4f, unsigned(h));
        for (bool wrap : {false, true}) {
            SCOPED_TRACE(testing::Message() << "height " << h << (wrap ? " wrap" : ""));
            std::vector<Plane> results;
            for (int threads : {1, 3, 8}) {
                ThreadScope scope(threads);
                Plane out(in.size());
                cBilateral::Filter_Fast(nullptr, nullptr, in.data(), out.data(), w, h, 2.5f, 0.32f,
                                        -1.4f, 1.9f, 30.0f, wrap);
                results.push_back(std::move(out));
            }
            EXPECT_EQ(std::memcmp(results[0].data(), results[1].data(), in.size() * 4), 0);
            EXPECT_EQ(std::memcmp(results[0].data(), results[2].data(), in.size() * 4), 0);
        }
    }
}
