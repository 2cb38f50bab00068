#include <cmath>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "imaging/core/core.h"
#include "imaging/core/test_hooks.h"
#include "tests/support/rgbe_images.h"
#include "tests/support/scene.h"

namespace {

std::vector<float> lut() {
    std::vector<float> t(256);
    exp_lut(t.data(), -8);
    return t;
}

// ln L of a grey PlanarRgbeImage pixel as the statistics see it.
float log_of_grey(float value) {
    const RgbePixel p = rgbe_encode(value, value, value);
    const std::vector<float> t = lut();
    float l = float(0.2125 * p.r + 0.7154 * p.g + 0.0721 * p.b);
    l *= t[p.e];
    return float(std::log(double(l)));
}

// The value of percentile bin `bin` between lo and hi.
float bin_value(float lo, float hi, int bin) {
    return float(double(lo) + double(float(bin) * (hi - lo) * (1.0f / 65536.0f)));
}

LogLumStats filled(float v) {
    LogLumStats s;
    for (float& w : s.word)
        w = v;
    return s;
}

TEST(LogMinMaxMoy, TwoLevelImageGivesExactWordsAndTheBinFormula) {
    // 40 pixels at 2 then 60 at 8: every pixel is a sample (stride 1).
    std::vector<float> rgb = lvtest::make_uniform(10, 10, 8.0f);
    std::fill(rgb.begin(), rgb.begin() + 40 * 3, 2.0f);
    const std::vector<uint8_t> img = lvtest::to_planar_rgbe(rgb, 10, 10);
    LogLumStats s = filled(-7.0f);
    const std::vector<float> t = lut();
    ASSERT_EQ(logMinMaxMoy(10, 10, t.data(), img.data(), &s), 10);

    const float lo = log_of_grey(2.0f), hi = log_of_grey(8.0f);
    double sum = 0;
    for (int i = 0; i < 100; ++i)
        sum += double(i < 40 ? lo : hi);
    EXPECT_EQ(s[0], lo);
    EXPECT_EQ(s[1], hi);
    EXPECT_EQ(s[2], float(sum / double(100.0f)));
    // Median and 99.5 %: the bin of the maximum (65535 x (hi - lo) / (hi - lo) in single
    // precision, truncated), whose value the 2^-16 scale puts below the maximum; 33.3 %:
    // the first bin.
    const int top = int((hi - lo) * (65535.0f / (hi - lo)));
    EXPECT_GE(top, 65534);
    EXPECT_EQ(s[3], bin_value(lo, hi, top));
    EXPECT_LT(s[3], hi);
    EXPECT_EQ(s[4], bin_value(lo, hi, top));
    EXPECT_EQ(s[5], lo);
    for (int i = 6; i < 10; ++i)
        EXPECT_EQ(s[i], -7.0f) << "word " << i;
}

TEST(LogMinMaxMoy, DarkImageGetsItsOwnMaximum) {
    // Every luminance below 1: the maximum is ln 0.25, not ln 1.
    const std::vector<uint8_t> img =
        lvtest::to_planar_rgbe(lvtest::make_uniform(8, 4, 0.25f), 8, 4);
    LogLumStats s = filled(7.0f);
    const std::vector<float> t = lut();
    ASSERT_EQ(logMinMaxMoy(8, 4, t.data(), img.data(), &s), 4);
    EXPECT_EQ(s[0], log_of_grey(0.25f));
    EXPECT_EQ(s[1], s[0]);
    EXPECT_EQ(s[3], s[0]);  // no range: the mean
    EXPECT_EQ(s[4], s[0]);  // and the maximum
    EXPECT_EQ(s[5], 7.0f);
}

TEST(LogMinMaxMoy, RecordFollowsTheImageScale) {
    // The scene times 2^k, below 1 and above: every word moves by k ln 2 (the percentiles
    // within a bin or two of the histogram).
    const int w = 60, h = 40;
    const std::vector<float> scene = lvtest::make_scene(w, h);
    const std::vector<float> t = lut();
    auto record = [&](int k) {
        std::vector<float> rgb = scene;
        for (float& v : rgb)
            v = std::ldexp(v, k);
        const std::vector<uint8_t> img = lvtest::to_planar_rgbe(rgb, w, h);
        LogLumStats s{};
        EXPECT_EQ(logMinMaxMoy(w, h, t.data(), img.data(), &s), h);
        return s;
    };
    const LogLumStats one = record(0);
    ASSERT_GT(one[1], 0.0f);
    for (int k : {-12, -8, 4}) {
        const LogLumStats s = record(k);
        for (int i = 0; i < 6; ++i)
            EXPECT_NEAR(s[i] - one[i], k * std::log(2.0), 1e-3) << "2^" << k << ", word " << i;
    }
}

TEST(LogMinMaxMoy, LargeImageSamplesEverySecondPixel) {
    // 300 x 200 = 60000 pixels: stride 2, so only the even (dark) pixels are sampled and
    // every percentile is the minimum, while min, max and mean see all pixels.
    const int w = 300, h = 200;
    std::vector<float> rgb(size_t(w) * h * 3);
    for (size_t i = 0; i < size_t(w) * h; ++i)
        for (int c = 0; c < 3; ++c)
            rgb[i * 3 + size_t(c)] = i % 2 == 0 ? 0.5f : 16.0f;
    const std::vector<uint8_t> img = lvtest::to_planar_rgbe(rgb, w, h);
    LogLumStats s = filled(0.0f);
    const std::vector<float> t = lut();
    ASSERT_EQ(logMinMaxMoy(w, h, t.data(), img.data(), &s), h);
    const float lo = log_of_grey(0.5f), hi = log_of_grey(16.0f);
    EXPECT_EQ(s[0], lo);
    EXPECT_EQ(s[1], hi);
    EXPECT_NEAR(s[2], (lo + hi) / 2, 1e-5);
    EXPECT_EQ(s[3], lo);
    EXPECT_EQ(s[4], lo);
    EXPECT_EQ(s[5], lo);
}

TEST(LogMinMaxMoy, LitPixelsOffTheSamplingPositionsLeaveThePercentilesAtTheMaximum) {
    // Stride 2 and only odd pixels lit: no sample, so every percentile is bin 65536.
    const int w = 300, h = 200;
    std::vector<float> rgb(size_t(w) * h * 3, 0.0f);
    for (size_t i = 1; i < size_t(w) * h; i += 2)
        for (int c = 0; c < 3; ++c)
            rgb[i * 3 + size_t(c)] = i % 4 == 1 ? 1.5f : 3.0f;
    const std::vector<uint8_t> img = lvtest::to_planar_rgbe(rgb, w, h);
    LogLumStats s = filled(0.0f);
    const std::vector<float> t = lut();
    ASSERT_EQ(logMinMaxMoy(w, h, t.data(), img.data(), &s), h);
    EXPECT_EQ(s[3], s[1]);
    EXPECT_EQ(s[4], s[1]);
    EXPECT_EQ(s[5], s[1]);
}

TEST(LogMinMaxMoy, EmptyAndBlackImages) {
    // Without a lit pixel both extremes are the mark: the maximum is never below the minimum.
    const std::vector<float> t = lut();
    const std::vector<uint8_t> black = lvtest::make_black_rgbe(6, 5);
    struct Case {
        const char* name;
        int height;
        int result;
    } cases[] = {{"height 0", 0, 0}, {"all black", 5, 5}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LogLumStats s = filled(7.0f);
        EXPECT_EQ(logMinMaxMoy(6, c.height, t.data(), black.data(), &s), c.result);
        EXPECT_EQ(s[0], kLogLumNone);
        EXPECT_EQ(s[1], kLogLumNone);
        EXPECT_EQ(s[2], 0.0f);
        EXPECT_EQ(s[5], 7.0f);  // no range: the 33.3 % word keeps its value
    }
    // Float pixels that are all NaN count as none; all infinite raise only the maximum.
    for (float v : {NAN, INFINITY}) {
        const std::vector<float> px(12, v);
        LogLumStats s{};
        s[0] = 32.0f;
        s[1] = 3.0f;
        ASSERT_EQ(logMinMaxMoy(4, 1, t.data(), reinterpret_cast<const uint8_t*>(px.data()), &s), 1);
        EXPECT_EQ(s[0], kLogLumNone) << v;
        EXPECT_EQ(s[1], v == INFINITY ? INFINITY : kLogLumNone) << v;
    }
}

TEST(LogMinMaxMoy, HeightOneReturnsOne) {
    const std::vector<uint8_t> img =
        lvtest::to_planar_rgbe(lvtest::make_log_ramp(50, 1, true), 50, 1);
    LogLumStats s{};
    const std::vector<float> t = lut();
    EXPECT_EQ(logMinMaxMoy(50, 1, t.data(), img.data(), &s), 1);
    EXPECT_LT(s[0], s[1]);
}

TEST(LogMinMaxMoy, FloatModeOnlyForWordOneOneOrThree) {
    // Four pixels of (1, 2, 4) floats, then room for the planar reading of the same bytes.
    std::vector<float> px(12 * 4, 0.0f);
    for (int i = 0; i < 4; ++i) {
        px[size_t(i) * 3] = 1.0f;
        px[size_t(i) * 3 + 1] = 2.0f;
        px[size_t(i) * 3 + 2] = 4.0f;
    }
    const auto* bytes = reinterpret_cast<const uint8_t*>(px.data());
    const std::vector<float> t = lut();
    const float rgb3 = float(std::log(double(float(0.2125 * 1 + 0.7154 * 2 + 0.0721 * 4))));

    LogLumStats planar{};
    ASSERT_EQ(logMinMaxMoy(4, 1, t.data(), bytes, &planar), 1);

    struct Case {
        const char* name;
        float word1;
        float min, max;
    } cases[] = {
        {"three samples", 3.0f, rgb3, rgb3},
        {"one sample", 1.0f, 0.0f, float(std::log(4.0))},
        {"two samples: planar", 2.0f, planar[0], planar[1]},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LogLumStats s{};
        s[0] = 32.0f;
        s[1] = c.word1;
        ASSERT_EQ(logMinMaxMoy(4, 1, t.data(), bytes, &s), 1);
        EXPECT_EQ(s[0], c.min);
        EXPECT_EQ(s[1], c.max);
    }
}

TEST(LogMinMaxMoy, RecordDoesNotDependOnTheThreadCount) {
    // Over two chunks of rows; a helper that cannot start leaves its share to the caller.
    const int w = 1000, h = 700;
    const std::vector<uint8_t> img = lvtest::make_scene_rgbe(w, h);
    const std::vector<float> t = lut();
    LogLumStats one{};
    ASSERT_EQ(logMinMaxMoy(w, h, t.data(), img.data(), &one, 1), h);
    for (int threads : {2, 3, 8, 40}) {
        LogLumStats s{};
        ASSERT_EQ(logMinMaxMoy(w, h, t.data(), img.data(), &s, threads), h);
        EXPECT_EQ(std::memcmp(&s, &one, sizeof s), 0) << threads << " threads";
    }
    ScopedThreadStartFailure refuse(3);
    LogLumStats s{};
    ASSERT_EQ(logMinMaxMoy(w, h, t.data(), img.data(), &s, 8), h);
    EXPECT_EQ(std::memcmp(&s, &one, sizeof s), 0);
}

TEST(LogMinMaxMoy, NoMemoryLeavesTheRecordUntouched) {
    const std::vector<uint8_t> img = lvtest::make_scene_rgbe(40, 30);
    const std::vector<float> t = lut();
    for (int k : {1, 2}) {  // the sample buffer and the ring of rows
        SCOPED_TRACE(k);
        LogLumStats s = filled(5.0f);
        ScopedWorkAllocFailure fail(k);
        EXPECT_EQ(logMinMaxMoy(40, 30, t.data(), img.data(), &s), kErrNoMemory);
        for (float v : s.word)
            EXPECT_EQ(v, 5.0f);
    }
}

}  // namespace
