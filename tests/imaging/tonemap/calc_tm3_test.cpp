/*
 * Tests the final stage of the enhancer. tm30 turns the value plane into values normalised between
 * the black and white clips. tm31 renders a source with those values under settings, tables and an
 * optional adjustment map. calc_tm3 runs the whole stage with threads, optional kept values and
 * both output layouts. The helpers supply fixed statistics, an exponent table and a synthetic
 * scene; map31 calls tm31 with zeroed tables and run3 calls calc_tm3, so each test states only
 * settings, source and expected samples. Failures are forced through ScopedWorkAllocFailure and
 * ScopedThreadStartFailure and must come back as the expected negative codes.
 */
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "imaging/core/test_hooks.h"
#include "imaging/tonemap/enhancer.h"
#include "imaging/tonemap/tonemap.h"
#include "tests/support/records.h"
#include "tests/support/rgbe_images.h"

namespace {

// Neutral settings: no global curve (slot 1 = 100 for a PlanarRgbeImage), saturation 0.
MethodSettings neutral() {
    MethodSettings s{};
    s[1] = 100.0f;
    return s;
}

// Fixed statistics in place of a stage-0 run. Words 3 to 6 keep the order the statistics test
// shows: word 4 < word 3 < word 5 < word 6.
LogLumStats stats_of() {
    LogLumStats st{};
    st[0] = 1.0f;    // geometric mean
    st[1] = 100.0f;  // max / mean
    st[2] = 0.01f;   // min
    st[3] = 0.0f;
    st[4] = -2.0f;
    st[5] = 2.0f;
    st[6] = 3.0f;
    return st;
}

std::vector<float> exp_table() {
    std::vector<float> t(256);
    exp_lut(t.data(), -8);
    return t;
}

// Runs tm31 over a PlanarRgbeImage with flat tables.
template <typename Out>
std::vector<Out> map31(const MethodSettings& s, const std::vector<uint8_t>& src,
                       const std::vector<float>& values, DimParams d,
                       const uint8_t* map = nullptr) {
    // Every sample starts at 7, so columns tm31 skips can be told apart from rendered ones.
    std::vector<Out> out(size_t(d.rowOut) * d.height, Out(7));
    // All-zero int tables and zero-filled shape and curve buffers of the sizes tm31 takes.
    const int zero[256] = {};
    std::vector<float> shapes(256 * 3 * kColorTableSize), curves(256 * kColorTableSize);
    const LogLumStats st = stats_of();
    const std::vector<float> e = exp_table();
    // tm31 returns the number of rows rendered, the image height on success.
    EXPECT_EQ(tm31(0, s.slot, map, &st, e.data(), nullptr, d, lvtest::optim(1), nullptr, zero, zero,
                   shapes.data(), curves.data(), src.data(), values.data(), out.data()),
              d.height);
    return out;
}

TEST(EnhancerFinalStage, Tm30ClipsAndDegenerateValues) {
    const int w = 100, h = 10, n = w * h;
    std::vector<float> ramp(n);
    for (int i = 0; i < n; ++i)
        ramp[i] = float(i) / float(n - 1);
    const DimParams d = lvtest::rgbe_dims(w, h);

    struct Case {
        float black, white;
        double belowShare;
    };
    // Black 0 with white 0.25, then black 20. The checked quantity is the share of pixels mapped
    // to exactly 0.
    for (const Case& c : {Case{0.0f, 0.25f, 0.0}, Case{20.0f, 0.25f, 0.05}}) {
        MethodSettings s{};
        s[4] = c.black;
        s[3] = c.white;
        std::vector<float> v = ramp;
        ASSERT_EQ(tm30(s.slot, v.data(), d), h);
        int zeros = 0, above = 0;
        for (float x : v) {
            zeros += x == 0.0f;
            above += x > 1.0f;
        }
        // Slot 4 = 0: only the minimum is black; 20: 5 % of the pixels at or below black.
        EXPECT_NEAR(double(zeros) / n, c.belowShare, 0.0015) << c.black;
        EXPECT_EQ(v[0], 0.0f);
        EXPECT_LE(above, 5);  // about 0.25 % of 1000 pixels above white
        EXPECT_GE(v[n - 1], 1.0f);
    }

    MethodSettings s{};
    std::vector<float> zeros(n, 0.0f);
    // An all-zero plane is refused with -5 and left as it was.
    EXPECT_EQ(tm30(s.slot, zeros.data(), d), -5);
    for (float x : zeros)
        ASSERT_EQ(x, 0.0f);

    std::vector<float> ones(n, 1.0f);
    ASSERT_EQ(tm30(s.slot, ones.data(), d), h);
    // A constant plane is accepted, and every value maps to the same constant.
    for (float x : ones)
        ASSERT_FLOAT_EQ(x, 32767.5f / 32767.0f);

    // Above 5 clamped to 5 before the histogram; a non-finite value counts as 0.
    std::vector<float> v = ramp;
    v[n - 1] = 1000.0f;
    v[n - 2] = std::numeric_limits<float>::quiet_NaN();
    v[n - 3] = std::numeric_limits<float>::infinity();
    ASSERT_EQ(tm30(s.slot, v.data(), d), h);
    for (float x : v)
        ASSERT_TRUE(std::isfinite(x));
    EXPECT_EQ(v[n - 2], 0.0f);
    EXPECT_EQ(v[n - 1], v[n - 3]);  // both were held at 5
}

TEST(EnhancerFinalStage, SmoothStepHalvesMatchTheCubicStep) {
    for (auto [x0, y0, x1, y1] :
         {std::tuple{-3.0f, 1.0f, 1.5f, 0.0f}, std::tuple{0.0f, 0.0f, -2.0f, 0.7f},
          std::tuple{2.0f, 0.2f, 6.0f, 0.9f}}) {
        const EnhancerSmoothStep s = enhancer_smooth_step(x0, y0, x1, y1);
        // u runs from -0.1 to 1.1, so the flat sides beyond both end points are checked as well as
        // the cubic between them; the second case has x1 < x0.
        for (int i = -2; i <= 22; ++i) {
            const double u = i / 20.0;
            const float x = float(x0 + (x1 - x0) * u);
            const double uc = std::clamp(u, 0.0, 1.0);
            const double want = y0 + (y1 - y0) * (3 * uc * uc - 2 * uc * uc * uc);
            // The tolerance grows with |x|^3, in step with the size of the cubic's terms.
            EXPECT_NEAR(enhancer_smooth_value(s, x), want,
                        2e-5 * (1 + std::fabs(x) * std::fabs(x) * std::fabs(x)))
                << x0 << " " << x1 << " u=" << u;
        }
    }
    float a3, a2, a1, a0;
    // For these arguments the cubic and constant coefficients must come out exactly zero.
    coeffPoly3(&a3, &a2, &a1, &a0, 1.0f, 2.0f, 1.0f, 3.0f);
    EXPECT_EQ(a3, 0.0f);
    EXPECT_EQ(a0, 0.0f);
}

TEST(EnhancerFinalStage, Tm31GreyBlackClipAndColumns) {
    const int w = 100, h = 2;
    std::vector<float> rgb(size_t(w) * h * 3, 0.5f);
    rgb[3 * 5 + 0] = rgb[3 * 5 + 1] = rgb[3 * 5 + 2] = 0.0f;  // a pixel without luminance
    const std::vector<uint8_t> src = lvtest::to_planar_rgbe(rgb, w, h);
    std::vector<float> values(size_t(w) * h, 0.5f);
    values[7] = 2.0f;  // beyond white

    MethodSettings s = neutral();
    // 16-bit output: a grey value of 0.5 renders all three samples as 0.5 x 65535, truncated.
    std::vector<uint16_t> o16 = map31<uint16_t>(s, src, values, lvtest::rgbe_dims(w, h, 16));
    EXPECT_EQ(o16[0], o16[1]);
    EXPECT_EQ(o16[1], o16[2]);
    EXPECT_EQ(o16[0], uint16_t(0.5f * 65535.0f));
    // Samples 15 to 17 belong to pixel 5, the one without luminance, which renders black.
    EXPECT_EQ(o16[15] | o16[16] | o16[17], 0);
    // Sample 21 belongs to pixel 7, whose value of 2 clips to the top sample.
    EXPECT_EQ(o16[21], 65535);

    // Columns 10..19 only.
    s[56] = 10;
    s[57] = 20;
    std::vector<uint8_t> o8 = map31<uint8_t>(s, src, values, lvtest::rgbe_dims(w, h));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            EXPECT_EQ(o8[size_t(y) * w * 3 + x * 3] == 7, x < 10 || x >= 20) << x;
}

TEST(EnhancerFinalStage, Tm31BrightnessTable) {
    const int w = 10, h = 1;
    const std::vector<uint8_t> src = lvtest::to_planar_rgbe(lvtest::make_uniform(w, h, 1.0f), w, h);
    const std::vector<float> values(w, 0.25f);
    struct Case {
        float slot8;
        double g0;
    };
    // Slot 8 sets an exponent on the value: 2^(-0.15 x s) for 10 and 7.5, 2^(-0.1 x s) for -7. A
    // value of 20 gives exponent 1, as 0 does.
    for (const Case& c :
         {Case{0, 1.0}, Case{10, std::pow(2.0, -1.5)}, Case{7.5f, std::pow(2.0, -1.125)},
          Case{-7, std::pow(2.0, 0.7)}, Case{20, 1.0}}) {
        MethodSettings s = neutral();
        s[8] = c.slot8;
        const std::vector<uint16_t> o =
            map31<uint16_t>(s, src, values, lvtest::rgbe_dims(w, h, 16));
        // A value of 0.25 renders as 0.25^g0 x 65535, within 2 steps.
        EXPECT_NEAR(o[0], std::pow(0.25, c.g0) * 65535.0, 2.0) << c.slot8;
    }
}

TEST(EnhancerFinalStage, Tm31AdjustmentMapWeights) {
    const int w = 4, h = 1;
    const std::vector<uint8_t> src = lvtest::to_planar_rgbe(lvtest::make_uniform(w, h, 1.0f), w, h);
    const std::vector<float> values(w, 0.25f);
    // Two settings records stored next to each other in the vector. Only s[0].slot is passed; s[1]
    // holds the brighter block's settings.
    std::vector<MethodSettings> s(2, neutral());
    s[0][55] = 1;
    s[1][8] = 10;  // the block is brighter
    // (weight, block): weight 0, weight 255 on block 0, block 255, weight 127
    const uint8_t map[8] = {0, 0, 255, 0, 255, 255, 127, 0};
    const std::vector<uint16_t> o =
        map31<uint16_t>(s[0], src, values, lvtest::rgbe_dims(w, h, 16), map);
    // The block's slot 8 = 10 gives the exponent 2^-1.5, the same as in the brightness table.
    const double mainV = 0.25 * 65535.0, blockV = std::pow(0.25, std::pow(2.0, -1.5)) * 65535.0;
    // o[0], o[3], o[6] and o[9] are the first samples of pixels 0 to 3. Weight 127 blends the two
    // results about half and half.
    EXPECT_NEAR(o[0], mainV, 2);
    EXPECT_NEAR(o[3], blockV, 2);
    EXPECT_NEAR(o[6], mainV, 2);
    EXPECT_NEAR(o[9], mainV * 0.5 + blockV * 0.5, 3);
}

struct Scene {
    int w, h;
    std::vector<uint8_t> src;
    std::vector<float> values;
};

Scene scene(int w, int h) {
    Scene s{w, h, lvtest::make_scene_rgbe(w, h), {}};
    s.values.resize(size_t(w) * h);
    // Values stay within [0.2, 0.8] and change slowly along the raster.
    for (int i = 0; i < w * h; ++i)
        s.values[i] = float(0.2 + 0.6 * std::sin(i * 0.001) * std::sin(i * 0.001));
    return s;
}

// The values are copied because calc_tm3 writes back into them; values, when given, receives that
// copy. Passing keep also sets the flag argument, and keep then receives the normalised values.
int run3(const Scene& sc, const MethodSettings& s, int threads, std::vector<uint8_t>* out,
         int bits = 8, float* keep = nullptr, std::vector<float>* values = nullptr) {
    const LogLumStats st = stats_of();
    const std::vector<float> e = exp_table();
    std::vector<float> v = sc.values;
    DimParams d = lvtest::rgbe_dims(sc.w, sc.h, bits);
    // Sized in bytes: bits / 8 bytes per sample.
    out->assign(size_t(d.rowOut) * d.height * (bits / 8), 0);
    const int rc = calc_tm3(0, s.slot, nullptr, &st, e.data(), nullptr, d, lvtest::optim(threads),
                            nullptr, keep != nullptr, keep, sc.src.data(), v.data(), out->data());
    if (values) *values = v;
    return rc;
}

TEST(EnhancerFinalStage, CalcTm3BandsCacheModesAndFailures) {
    const Scene sc = scene(64, 48);
    MethodSettings s{};  // defaults of 0: with colour settings, smoothing, clipping
    s[9] = 30;
    s[10] = 20;
    s[11] = 5;
    s[13] = 4;
    s[14] = -3;
    s[12] = 3;
    s[2] = 14;
    s[21] = 50;  // an individual colour
    std::vector<uint8_t> a, b;
    // One thread returns the row count 48; eight threads must give the same bytes.
    ASSERT_EQ(run3(sc, s, 1, &a), 48);
    ASSERT_GT(run3(sc, s, 8, &b), 0);
    EXPECT_EQ(a, b);

    // Slot 19 = 2 keeps the normalised values; slot 19 = 1 renders them as they are.
    std::vector<float> keep(64 * 48), normalised;
    ASSERT_GT(run3(sc, s, 2, &b, 8, keep.data(), &normalised), 0);
    // keep ends up equal to the values calc_tm3 leaves in its own copy.
    EXPECT_EQ(keep, normalised);
    Scene kept = sc;
    kept.values = keep;
    // Slot 19 = 1 with the kept values must reproduce the first render, which was made from the
    // raw values.
    s[19] = 1;
    ASSERT_GT(run3(kept, s, 3, &b), 0);
    EXPECT_EQ(a, b);
    // Reset so the failure cases run in the default mode.
    s[19] = 0;

    {
        ScopedWorkAllocFailure fail(1);
        // A failed allocation gives -4.
        EXPECT_EQ(run3(sc, s, 1, &b), -4);
    }
    {
        ScopedThreadStartFailure fail(2);
        // A refused thread start gives -2.
        EXPECT_EQ(run3(sc, s, 4, &b), -2);
    }
    // 12-bit output is refused with -3.
    EXPECT_EQ(run3(sc, s, 1, &b, 12), -3);
}

TEST(EnhancerFinalStage, FailedColourTableBuildFailsTheImage) {
    const Scene sc = scene(32, 24);
    MethodSettings s{};
    s[21] = 50;  // an individual colour: its tables take memory of their own
    {
        // The table build does allocate, so the loop below reaches it.
        MethodSettings copy = s;
        float sat, temp, bri;
        std::vector<float> shapes(3 * kColorTableSize), curves(kColorTableSize);
        ScopedWorkAllocFailure fail(1);
        // Called directly under the first failing allocation, the colour-table build must report
        // failure.
        EXPECT_LT(
            getColorAdjustmentLUTs(kMethodDetailsEnhancer, &copy, kColorTableSize, kColorListLength,
                                   &sat, &temp, &bri, shapes.data(), curves.data()),
            0);
    }
    // Every failed allocation, the colour tables' included, fails the image with -4 instead
    // of rendering it without the colour settings.
    std::vector<uint8_t> whole, plain, out;
    ASSERT_GT(run3(sc, s, 1, &whole), 0);
    ASSERT_GT(run3(sc, MethodSettings{}, 1, &plain), 0);
    // Slot 21 must change the render; otherwise the loop could not tell a skipped colour table
    // from a built one.
    ASSERT_NE(whole, plain);
    int failures = 0;
    for (int k = 1; k < 32; ++k) {
        ScopedWorkAllocFailure fail(k);
        const int rc = run3(sc, s, 1, &out);
        if (rc > 0) {
            // A run that succeeds despite the guard must equal the full render exactly.
            EXPECT_EQ(out, whole) << k;
        } else {
            EXPECT_EQ(rc, -4) << k;
            ++failures;
        }
    }
    EXPECT_GT(failures, 4);  // the four table arrays and at least one allocation of the build
}

// Planar output from an 8-bit source into 16-bit samples: the rearrangement has a scratch of
// its own, so the caller's source is left as it was and the planes hold the interleaved render.
TEST(EnhancerFinalStage, PlanarOutputLeavesTheSourceAlone) {
    const int w = 24, h = 16;
    std::vector<uint8_t> src(size_t(w) * h * 3);
    for (size_t i = 0; i < src.size(); ++i)
        src[i] = uint8_t(20 + (i * 37) % 200);
    const std::vector<uint8_t> original = src;
    std::vector<float> curve(256);
    // A linear curve, i / 255, for the 8-bit source.
    for (int i = 0; i < 256; ++i)
        curve[i] = float(i) / 255.0f;
    std::vector<float> values(size_t(w) * h);
    for (size_t i = 0; i < values.size(); ++i)
        values[i] = float(0.1 + 0.8 * double(i) / double(values.size()));
    const LogLumStats st = stats_of();
    const std::vector<float> e = exp_table();
    MethodSettings s = neutral();
    s[1] = 50;

    // Renders an 8-bit source into 16-bit output in the given layout; out starts at 1 in every
    // sample.
    auto render = [&](int layout) {
        DimParams d = lvtest::rgbe_dims(w, h, 16);
        d.bpsIn = 8;
        d.layout1 = layout;
        std::vector<uint16_t> out(size_t(w) * h * 3, 1);
        std::vector<float> v = values;
        EXPECT_GT(calc_tm3(2, s.slot, nullptr, &st, e.data(), curve.data(), d, lvtest::optim(2),
                           nullptr, 0, nullptr, src.data(), v.data(), out.data()),
                  0);
        return out;
    };
    const std::vector<uint16_t> interleaved = render(0);
    const std::vector<uint16_t> planar = render(kLayoutPlanar);
    // The caller's source is unchanged after both renders.
    EXPECT_EQ(src, original);
    const size_t n = size_t(w) * h;
    for (size_t i = 0; i < n; ++i)
        for (size_t c = 0; c < 3; ++c)
            ASSERT_EQ(planar[c * n + i], interleaved[i * 3 + c]) << i << "," << c;
    {
        ScopedWorkAllocFailure fail(5);  // after the four table arrays: the scratch
        DimParams d = lvtest::rgbe_dims(w, h, 16);
        d.bpsIn = 8;
        d.layout1 = kLayoutPlanar;
        std::vector<uint16_t> out(n * 3);
        std::vector<float> v = values;
        EXPECT_EQ(calc_tm3(2, s.slot, nullptr, &st, e.data(), curve.data(), d, lvtest::optim(1),
                           nullptr, 0, nullptr, src.data(), v.data(), out.data()),
                  -4);
    }
}

TEST(EnhancerFinalStage, AbsurdSettingsRenderWithoutFault) {
    const Scene sc = scene(32, 24);
    const float absurd[] = {1e30f, -1e30f, std::numeric_limits<float>::infinity(),
                            -std::numeric_limits<float>::infinity(),
                            std::numeric_limits<float>::quiet_NaN()};
    for (float v : absurd) {
        MethodSettings s{};
        // Every slot except 19 gets the extreme value; slot 19 stays 0, as in the default runs.
        for (int i = 0; i < kMethodSettingsSlots; ++i)
            if (i != 19) s[i] = v;
        std::vector<uint8_t> out;
        const int rc = run3(sc, s, 2, &out);
        // Any nonzero code passes; the call only has to return without crashing.
        EXPECT_TRUE(rc > 0 || rc < 0) << v;
    }
}

}  // namespace
