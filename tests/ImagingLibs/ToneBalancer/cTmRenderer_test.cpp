// The Tone Balancer renderer: misuse, the derived constants, the passes' stops and the black
// and white points.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ImagingLibs/ToneBalancer/ToneBalancer.h"
#include "tests/support/night_scene.h"
#include "tests/support/scene.h"

using namespace TmEngine;

namespace {

/// An XYZ image whose Y is given a pixel (X and Z follow D50 grey).
std::unique_ptr<cBitmapXYZ32> MakeY(int w, int h, const std::vector<float>& y) {
    auto img = std::make_unique<cBitmapXYZ32>(w, h);
    for (int r = 0; r < h; ++r) {
        float* row = reinterpret_cast<float*>(reinterpret_cast<std::uint8_t*>(img->GetImageData()) +
                                              std::size_t(r) * std::size_t(img->fStride));
        for (int x = 0; x < w; ++x) {
            const float v = y[std::size_t(r) * std::size_t(w) + std::size_t(x)];
            row[3 * x] = v * 0.9642f;
            row[3 * x + 1] = v;
            row[3 * x + 2] = v * 0.8252f;
        }
    }
    return img;
}

sTmParams Defaults(int requestType = 0) {
    const float settings[60] = {50, 0, 0, 0.60359085f};
    return TmBalancerRendererArgs(settings, requestType);
}

template <typename F>
std::string ThrownMessage(F&& f) {
    try {
        f();
    } catch (cException* e) {
        std::string m = e->GetMessage();
        delete e;
        return m;
    }
    return "";
}

}  // namespace

TEST(cTmRenderer, MisuseThrowsPointersWithTheirMessages) {
    cTmRenderer r;
    auto in = MakeY(4, 4, std::vector<float>(16, 1.0f));
    cBitmapBGR8 out(4, 3, eColorSpace_sRGB);
    EXPECT_EQ(ThrownMessage([&] { r.Render(); }), "Input image is not set.");
    EXPECT_EQ(ThrownMessage([&] { r.SetInput(nullptr); }), "Argument pInput is null.");
    EXPECT_EQ(ThrownMessage([&] { r.SetOutput(nullptr); }), "Argument pOutput is null.");
    r.SetInput(in.get());
    EXPECT_EQ(ThrownMessage([&] { r.Render(); }), "Output image is not set.");
    r.SetOutput(&out);
    EXPECT_EQ(ThrownMessage([&] { r.Render(); }),
              "The input and output images do not have the same height.");
    EXPECT_EQ(ThrownMessage([&] { r.SetHueCurves(nullptr, nullptr, nullptr); }),
              "Argument pHHCurve is null.");
}

TEST(cTmRenderer, DerivedConstants) {
    EXPECT_FLOAT_EQ(cTmRenderer::GlobalExponent(60), 0.4f);
    EXPECT_FLOAT_EQ(cTmRenderer::GlobalExponent(0), 1.0f);
    EXPECT_FLOAT_EQ(cTmRenderer::GlobalExponent(-10), 1.3f);
    EXPECT_FLOAT_EQ(cTmRenderer::SpatialSigma(100, 400, 300), 10.0f);  // 2.5 % of 400
    EXPECT_FLOAT_EQ(cTmRenderer::RangeSigma(60), 0.32f);
    // Far beyond the sliders the sigmas stay positive.
    EXPECT_GT(cTmRenderer::SpatialSigma(-1e6f, 400, 300), 0.0f);
    EXPECT_GE(cTmRenderer::RangeSigma(-1e6f), 0.002f);
}

TEST(cTmRenderer, UniformImageStopsAtPhase2AndRendersThroughTheExposure) {
    auto in = MakeY(8, 8, std::vector<float>(64, 0.5f));
    cBitmapBGR8 out(8, 8, eColorSpace_sRGB);
    cTmRenderer r;
    r.SetInput(in.get());
    r.SetOutput(&out);
    sTmParams p = Defaults(1);
    p.pBlack = 0.25f;
    p.pWhite = 0.75f;
    p.pRequestType = 0;  // measuring would run, but the image is flat
    r.SetToneMappingParams(p);
    r.Render();
    float b = 0, w = 0;
    r.GetRequestedStats(&b, &w);
    EXPECT_EQ(b, 0.25f);
    EXPECT_EQ(w, 0.75f);
    EXPECT_EQ(r.GetBlackInUse(), 0.0f);
    EXPECT_EQ(r.GetWhiteInUse(), 1.0f);
    // The exposure path: a flat scene is exposed so that its level lands at a mid grey of
    // 0.18 whatever its scale (Y 0.5 times 0.36), then goes through the contrast curve, the
    // grey-preserving matrix and the sRGB curve: code 113, the grey the Tone Balancer gives
    // every flat scene. A few codes allow for the curve's tables.
    const std::uint8_t* px = out.GetBGR8();
    for (int y = 0; y < 8; ++y)
        for (int i = 0; i < 8 * 3; ++i) {
            const int v = px[std::size_t(y) * std::size_t(out.fStride) + std::size_t(i)];
            ASSERT_NEAR(v, 113, 3) << "row " << y << ", sample " << i;
        }
}

TEST(cTmRenderer, RequestType9MeasuresAndLeavesTheOutput) {
    std::vector<float> y(32 * 32);
    for (int i = 0; i < 32 * 32; ++i)
        y[std::size_t(i)] = std::pow(10.0f, float((i % 32) * 7 % 17 + (i / 32) / 4) / 4 - 2);
    auto in = MakeY(32, 32, y);
    cBitmapBGR8 out(32, 32, eColorSpace_sRGB);
    std::memset(out.GetBGR8(), 0xA5, std::size_t(out.fStride) * 32);
    cTmRenderer r;
    r.SetInput(in.get());
    r.SetOutput(&out);
    r.SetToneMappingParams(Defaults(9));
    r.Render();
    for (int i = 0; i < out.fStride * 32; ++i)
        ASSERT_EQ(out.GetBGR8()[i], 0xA5);
    float b = 0, w = 0;
    r.GetRequestedStats(&b, &w);
    EXPECT_GT(w, b);
    EXPECT_EQ(w, r.GetWhiteInUse());
    EXPECT_TRUE(r.IsFinalPending() == false);  // never asked for

    // Type 1 without a white point measures the same points.
    cTmRenderer r1;
    r1.SetInput(in.get());
    r1.SetOutput(&out);
    r1.SetToneMappingParams(Defaults(1));
    r1.Render();
    float b1 = 0, w1 = 0;
    r1.GetRequestedStats(&b1, &w1);
    EXPECT_EQ(b1, b);
    EXPECT_EQ(w1, w);
}

// With clips of 0 the points are the extremes of the tone-mapped luminance, whatever the
// order in which the pixels reach their minimum and maximum.
TEST(cTmRenderer, ZeroClipsPutThePointsOnTheExtremes) {
    struct Case {
        const char* name;
        int w, h;
        std::vector<float> y;
    };
    std::vector<Case> cases;
    {
        std::vector<float> y(16 * 16);
        for (std::size_t i = 0; i < y.size(); ++i)
            y[i] = 1.0f + float(i % 7) * 3.0f;
        y[0] = 0.001f;  // the top-left pixel is the darkest
        cases.push_back({"darkest first", 16, 16, y});
    }
    {
        // One decade: its darkest tenth stays above the shadow floor, which would step the
        // black point below the minimum (NightInteriorBlackPointStepsBelowTheMinimum).
        std::vector<float> y(64);
        for (std::size_t i = 0; i < y.size(); ++i)
            y[i] = std::pow(10.0f, float(i) / 64.0f - 0.5f);
        cases.push_back({"rising column", 1, 64, y});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto in = MakeY(c.w, c.h, c.y);
        cBitmapBGR8 out(c.w, c.h, eColorSpace_sRGB);
        cTmRenderer r;
        r.SetInput(in.get());
        r.SetOutput(&out);
        sTmParams p = Defaults(0);
        p.pWhiteClip = 0;
        p.pBlackClip = 0;
        r.SetToneMappingParams(p);
        r.Render();
        float lo = 1e30f, hi = -1e30f, prev = -1.0f;
        bool rising = true;
        for (int y = 0; y < c.h; ++y)
            for (int x = 0; x < c.w; ++x) {
                const float v = r.GetToneMappedY(x, y);
                lo = std::min(lo, v);
                hi = std::max(hi, v);
                rising = rising && v > prev;
                prev = v;
            }
        if (c.w == 1) {
            EXPECT_TRUE(rising) << "the fixture's v must rise strictly";
        }
        EXPECT_EQ(r.GetBlackInUse(), lo);
        EXPECT_NEAR(r.GetWhiteInUse(), hi, (hi - lo) * 1e-5f);
        EXPECT_LT(r.GetBlackInUse(), r.GetWhiteInUse());
    }
}

TEST(cTmRenderer, CancelBeforeRenderLeavesEveryPassPending) {
    auto in = MakeY(4, 4, std::vector<float>(16, 1.0f));
    cBitmapBGR8 out(4, 4, eColorSpace_sRGB);
    cTmRenderer r;
    r.SetInput(in.get());
    r.SetOutput(&out);
    r.SetToneMappingParams(Defaults());
    bool cancel = true, aborted = false;
    r.Render(&cancel, &aborted);
    EXPECT_TRUE(aborted);
    EXPECT_TRUE(r.IsPreparationPending() && r.IsPhase1Pending() && r.IsPhase2Pending() &&
                r.IsFinalPending());
}

TEST(cTmRenderer, ContrastKeyFollowsStrengthAndIsBuiltOnce) {
    std::vector<float> y(64);
    for (int i = 0; i < 64; ++i)
        y[std::size_t(i)] = float(1 + i);
    auto in = MakeY(8, 8, y);
    cBitmapBGR8 out(8, 8, eColorSpace_sRGB);
    const struct { float strength, key; } cases[] = {{-100, 0.6f}, {50, 0.81f}, {100, 0.8555f}};
    for (const auto& c : cases) {
        float settings[60] = {c.strength};
        cTmRenderer r;
        r.SetInput(in.get());
        r.SetOutput(&out);
        r.SetToneMappingParams(TmBalancerRendererArgs(settings, 0));
        r.Render();
        EXPECT_NEAR(r.GetContrastKey(), c.key, 1e-6f) << c.strength;
        r.FinalRenderingNeeded();
        r.Render();
        EXPECT_EQ(r.GetContrastTableBuilds(), 1);
    }
}

// Halves at Y 0.1 and 10 give a base mean of exactly 0: the base table keeps its contrast
// (no local adaptation) instead of collapsing to 1.
TEST(cTmRenderer, BaseMeanOfZeroKeepsTheBaseContrast) {
    const int w = 16, h = 8;
    std::vector<float> y(std::size_t(w) * h);
    for (int r = 0; r < h; ++r)
        for (int x = 0; x < w; ++x)
            y[std::size_t(r * w + x)] = x < w / 2 ? 0.1f : 10.0f;
    auto in = MakeY(w, h, y);
    cBitmapBGR8 out(w, h, eColorSpace_sRGB);
    cTmRenderer r;
    r.SetInput(in.get());
    r.SetOutput(&out);
    // Lighting -9 gives a range sigma of 0.5: the two halves then sit on grid cells of their
    // own, four apart, and their bases cancel exactly.
    float settings[60] = {50, -9, 10, 0.60359085f};
    r.SetToneMappingParams(TmBalancerRendererArgs(settings, 0));
    r.Render();
    ASSERT_EQ(r.GetBaseMean(), 0.0);
    EXPECT_LT(r.GetBaseTable()[0], 0.9f);
    EXPECT_GT(r.GetBaseTable()[65535], 1.1f);
    EXPECT_LT(r.GetBlackInUse(), r.GetWhiteInUse());
}

// The shadow floor of the black point. A room at night whose lamp is in the frame has its
// darkest tenth 14 stops and more below the bulb: at the default Strength the black point steps
// below the tone-mapped minimum until the middle of that tenth sits at 2.5 % of the way to
// white, while the white point stays on the bulb. At Strength -100 (no compression) the floor
// falls with the compression and the plain rendering stays. The room by a window keeps its
// black point on the minimum.
TEST(cTmRenderer, NightInteriorBlackPointStepsBelowTheMinimum) {
    const int w = 240, h = 160;
    const std::vector<float> night = lvtest::make_night_scene(w, h);
    const struct Case {
        const char* name;
        const std::vector<float>& rgb;
        float strength;
        bool lifted;
    } cases[] = {{"night interior", night, 50, true},
                 {"night interior at Strength -100", night, -100, false},
                 {"window scene", lvtest::make_scene(w, h), 50, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<float> y(std::size_t(w) * h);
        for (std::size_t i = 0; i < y.size(); ++i)
            y[i] = 0.2126f * c.rgb[3 * i] + 0.7152f * c.rgb[3 * i + 1] + 0.0722f * c.rgb[3 * i + 2];
        auto in = MakeY(w, h, y);
        cBitmapBGR8 out(w, h, eColorSpace_sRGB);
        cTmRenderer r;
        r.SetInput(in.get());
        r.SetOutput(&out);
        const float settings[60] = {c.strength, 0, 0, 0.60359085f};
        r.SetToneMappingParams(TmBalancerRendererArgs(settings, 0));
        r.Render();
        std::vector<float> v;
        for (int yy = 0; yy < h; ++yy)
            for (int x = 0; x < w; ++x)
                v.push_back(r.GetToneMappedY(x, yy));
        std::sort(v.begin(), v.end());
        const float black = r.GetBlackInUse(), white = r.GetWhiteInUse();
        const float middle = (v[v.size() / 20] - black) / (white - black);
        float measuredBlack = 0, measuredWhite = 0;
        r.GetRequestedStats(&measuredBlack, &measuredWhite);
        EXPECT_EQ(measuredBlack, black);  // the floor travels with the measured points
        EXPECT_GT(white, v[v.size() * 9990 / 10000]);
        if (c.lifted) {
            EXPECT_LT(black, v.front());
            EXPECT_NEAR(middle, 0.025f, 0.002f);
        } else {
            EXPECT_NEAR(black, v.front(), (white - v.front()) * 1e-3f);
        }
    }
}

// The base layer's grid is laid on fixed luminances, not on the darkest pixel: one pixel
// darker (as a full-size picture has where its reduced preview averaged it away) leaves the
// rest of the rendering where it was. Anchored on the minimum, half a cell of phase moved the
// whole picture by several levels.
TEST(cTmRenderer, DarkestPixelDoesNotMoveTheRendering) {
    const int w = 240, h = 160;
    const std::vector<float> rgb = lvtest::make_scene(w, h);
    std::vector<float> y(std::size_t(w) * h);
    for (std::size_t i = 0; i < y.size(); ++i)
        y[i] = 0.2126f * rgb[3 * i] + 0.7152f * rgb[3 * i + 1] + 0.0722f * rgb[3 * i + 2];
    const float darkest = *std::min_element(y.begin(), y.end());
    for (const float lighting : {0.0f, -3.0f}) {
        const float settings[60] = {80, lighting, 10, 4.0f};
        const float sigma =
            cTmRenderer::RangeSigma(TmBalancerRendererArgs(settings, 0).pRangeScale);
        for (const float cells : {0.25f, 0.5f, 0.75f}) {
            SCOPED_TRACE(testing::Message()
                         << "Lighting " << lighting << ", darker by " << cells << " of a cell");
            std::vector<float> darker = y;
            darker[0] = darkest * std::pow(10.0f, -cells * sigma);
            std::vector<std::uint8_t> pictures[2];
            for (int k = 0; k < 2; ++k) {
                auto in = MakeY(w, h, k == 0 ? y : darker);
                cBitmapBGR8 out(w, h, eColorSpace_sRGB);
                cTmRenderer r;
                r.SetInput(in.get());
                r.SetOutput(&out);
                r.SetToneMappingParams(TmBalancerRendererArgs(settings, 0));
                r.Render();
                for (int yy = 0; yy < h; ++yy) {
                    const std::uint8_t* row =
                        out.GetBGR8() + std::size_t(yy) * std::size_t(out.GetStride());
                    pictures[k].insert(pictures[k].end(), row, row + 3 * w);
                }
            }
            double sum = 0;
            int worst = 0;
            for (std::size_t i = 3; i < pictures[0].size(); ++i) {  // all but the changed pixel
                const int d = std::abs(int(pictures[0][i]) - int(pictures[1][i]));
                sum += d;
                worst = std::max(worst, d);
            }
            EXPECT_LT(sum / double(pictures[0].size() - 3), 0.25);
            EXPECT_LE(worst, 2);
        }
    }
}
