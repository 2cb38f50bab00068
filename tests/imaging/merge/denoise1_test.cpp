/*
 * Tests denoise1 and the passes it is built from, on planar RGBE images. Each image row holds w
 * bytes for each of three mantissa runs, followed by w exponent bytes. The helpers rebuild by hand
 * what denoise1 should produce for a level: hdr_stats yields six log statistics, denoise_chroma
 * takes exp of the first two as thresholds, and denoise_lumin takes the other four, so a test can
 * compare bytes exactly. Other tests cover smooth_line's reflected sums, hdr_stats and
 * stats_from_histo32 on hand-built inputs, and the error codes for bad sizes, flat input, inactive
 * passes and failed work allocation. The noisy scene is built once and only read; tests copy it
 * before passing it as writable input.
 */
#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "imaging/core/color_convert.h"
#include "imaging/core/test_hooks.h"
#include "imaging/merge/merge.h"
#include "tests/support/rgbe_scene.h"

namespace {

constexpr int kW = 96, kH = 64;

using Image = std::vector<uint8_t>;

// Built on first call and kept for the rest of the run, so every test sees identical bytes.
const Image& noisy_scene() {
    static const Image img = lvtest::scene_rgbe(kW, kH, 0.01, 7);
    return img;
}

// Row y starts y·4·w bytes in, with the three mantissas at offsets x, w + x and 2w + x and the
// exponent at 3w + x. Each mantissa is scaled by 2^(e − 136): mantissa 128 with exponent 137 gives
// 256. A zero exponent byte stands for black and yields 0.
float channel_sum(const Image& img, int w, size_t x, size_t y) {
    const size_t ww = size_t(w);
    const uint8_t* scan = img.data() + y * 4 * ww;
    const int e = scan[3 * ww + x];
    if (!e) return 0.0f;
    float s = 0;
    for (size_t c = 0; c < 3; ++c)
        s += float(std::ldexp(double(scan[c * ww + x]), e - 136));
    return s;
}

// Compares all four bytes of pixel (x, y), the three mantissas and the exponent, between two
// images of the same layout.
bool pixel_equal(const Image& a, const Image& b, int w, size_t x, size_t y) {
    const size_t ww = size_t(w);
    for (size_t p = 0; p < 4; ++p)
        if (a[y * 4 * ww + p * ww + x] != b[y * 4 * ww + p * ww + x]) return false;
    return true;
}

// One run's inputs: the six values hdr_stats writes, the strength e and the mode.
struct Passes {
    float stats[6];
    float e;
    int mode;
};

/// What denoise1 should run for a level: the strength, the mode and the statistics.
Passes passes_for(float e, int mode, const Image& img) {
    Passes p{};
    p.e = e;
    p.mode = mode;
    // 0.0033333333333333335 is 1/300 in double precision, so the weight is e/300, the same form as
    // the 0.4f / 300 used for level 100 further down. A result other than 1 is reported as a test
    // failure.
    EXPECT_EQ(hdr_stats(0, kW, kH, 0, 0, 0, float(double(e) * 0.0033333333333333335), img.data(),
                        p.stats),
              1);
    return p;
}

// Runs only the chroma pass, with exp of the first two statistics as its low and high thresholds
// on the channel sum. The scratch buffer is five float planes of the image size, and success
// returns the row count.
Image run_chroma(const Passes& p, const Image& in) {
    std::vector<float> planes(size_t(kW) * kH * 5);
    Image out(in.size(), 0);
    EXPECT_EQ(denoise_chroma(p.mode, kW, kH, 0, 0, 32, p.e, std::exp(p.stats[0]),
                             std::exp(p.stats[1]), planes.data(), in.data(), out.data()),
              kH);
    return out;
}

// Runs only the luminance pass with the remaining four statistics. The fifth argument of 32
// matches what denoise1 is given in the tests.
Image run_lumin(const Passes& p, const Image& in) {
    std::vector<float> planes(size_t(kW) * kH * 5);
    Image out(in.size(), 0);
    EXPECT_EQ(denoise_lumin(p.mode, kW, kH, 0, 0, 32, p.stats[2], p.stats[3], p.stats[4],
                            p.stats[5], planes.data(), in.data(), out.data()),
              kH);
    return out;
}

// The table maps each level to a strength, a mode and whether the luminance pass follows the
// chroma pass. The 40 and 200 cases show that levels outside the table act as 100.
TEST(HdrDenoise, LevelSelectsStrengthModeAndPasses) {
    struct Case {
        const char* name;
        int level;
        float e;
        int mode;
        bool lumin;
    };
    const Case cases[] = {
        {"75: chroma only, mode 0", 75, 0.3f, 0, false},
        {"100: both passes, mode 0", 100, 0.4f, 0, true},
        {"150: both passes, mode 1", 150, 1.0f, 1, true},
        {"40 acts as 100", 40, 0.4f, 0, true},
        {"200 acts as 100", 200, 0.4f, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Statistics come from the unfiltered scene even when the luminance pass runs on the
        // chroma output, so denoise1 must take them once, before any filtering.
        const Passes p = passes_for(c.e, c.mode, noisy_scene());
        Image expected = run_chroma(p, noisy_scene());
        if (c.lumin) expected = run_lumin(p, expected);

        Image in = noisy_scene();
        // A 0xEE fill means any byte denoise1 leaves unwritten would differ from the expected
        // image.
        Image out(in.size(), 0xEE);
        ASSERT_EQ(denoise1(c.level, kW, kH, kW * 4, 3, 32, in.data(), out.data()), kH);
        EXPECT_TRUE(out == expected);
    }
}

// In mode 0, black pixels and any pixel whose sum is at or above lo must keep their bytes. In mode
// 1, only pixels at or above hi must; black pixels fall in the between branch there.
TEST(HdrDenoise, ChromaPassChangesOnlyTheDarkPixelsOrBlendsUpToHi) {
    for (const int mode : {0, 1}) {
        SCOPED_TRACE(mode);
        const Passes p = passes_for(mode ? 1.0f : 0.3f, mode, noisy_scene());
        const float lo = std::exp(p.stats[0]), hi = std::exp(p.stats[1]);
        ASSERT_LT(lo, hi);
        const Image out = run_chroma(p, noisy_scene());
        int changedBelow = 0, changedBetween = 0;
        for (size_t y = 0; y < kH; ++y)
            for (size_t x = 0; x < kW; ++x) {
                const float s = channel_sum(noisy_scene(), kW, x, y);
                const bool same = pixel_equal(out, noisy_scene(), kW, x, y);
                if (s > 0 && s < lo) {
                    changedBelow += !same;
                } else if (s < hi && mode == 1) {
                    changedBetween += !same;
                } else {
                    ASSERT_TRUE(same) << x << ", " << y << " sum " << s;
                }
            }
        // More than 100 changed pixels out of 96 × 64 = 6144 shows that the pass acts on the dark
        // range and is not a no-op.
        EXPECT_GT(changedBelow, 100);
        if (mode == 1) {
            EXPECT_GT(changedBetween, 100);
        }
    }
}

// smooth_line writes in[i − r] + 2·in[i] + in[i + r], with positions past either end mirrored
// about the end sample until they fall inside. For step 1 on 1..5, out[0] = 2 + 2·1 + 2 = 6 and
// out[4] = 4 + 2·5 + 4 = 18.
TEST(HdrDenoise, SmoothLine) {
    struct Case {
        const char* name;
        std::vector<float> in;
        int r;
        std::vector<float> out;
    };
    const Case cases[] = {
        {"step 1", {1, 2, 3, 4, 5}, 1, {6, 8, 12, 16, 18}},
        // Steps beyond the line reflect again: 1 2 3 | 2 1 | 2 3 ...
        {"step 3 on 3 samples", {1, 2, 3}, 3, {2 + 2 + 2, 4 + 3 + 1, 6 + 2 + 2}},
        {"step 16 on 3 samples", {1, 2, 3}, 16, {2 + 1 + 1, 4 + 2 + 2, 6 + 3 + 3}},
        {"one sample mirrors onto itself", {5}, 8, {20}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<float> out(c.in.size(), -1);
        // The third argument is the distance between samples in floats; the column case below uses
        // 2 to skip the interleaved zeros.
        smooth_line(out.data(), c.in.data(), 1, int(c.in.size()), c.r);
        EXPECT_EQ(out, c.out);
    }
    // A stride reads a column.
    const float column[] = {1, 0, 2, 0, 3, 0, 4, 0, 5, 0};
    std::vector<float> out(5);
    smooth_line(out.data(), column, 2, 5, 1);
    EXPECT_EQ(out, (std::vector<float>{6, 8, 12, 16, 18}));
}

TEST(HdrDenoise, UniformGreyHasNoSpreadAndStaysUntouched) {
    // The largest log starts at 0: a grey whose logs are not negative has no spread.
    const std::vector<float> grey(size_t(kW) * kH * 3, 2.0f);
    Image in = lvtest::encode_planar_rgbe(grey, kW, kH);
    const Image before = in;
    Image out(in.size(), 0xEE);
    // Rejected with −3, the same code as for bad sizes, before either buffer is written.
    EXPECT_EQ(denoise1(150, kW, kH, kW * 4, 3, 32, in.data(), out.data()), -3);
    EXPECT_TRUE(in == before);
    EXPECT_TRUE(out == Image(in.size(), 0xEE));
}

// A width or height that is zero or negative returns −3, and out keeps its 0xEE fill.
TEST(HdrDenoise, BadSizesGiveMinus3WithNothingWritten) {
    Image in(64, 1), out(64, 0xEE);
    for (const auto& [w, h] : {std::pair{0, 4}, std::pair{4, 0}, std::pair{-1, 4}}) {
        EXPECT_EQ(denoise1(100, w, h, w * 4, 3, 32, in.data(), out.data()), -3);
        EXPECT_TRUE(out == Image(64, 0xEE));
    }
}

/// Mean absolute difference of the chromaticities of two images over the pixels whose
/// channel sum in `clean` lies below `limit`.
double chroma_difference(const Image& a, const Image& b, const std::vector<float>& clean, int w,
                         int h, float limit) {
    const std::vector<float> pa = lvtest::decode_planar_rgbe(a, w, h);
    const std::vector<float> pb = lvtest::decode_planar_rgbe(b, w, h);
    double sum = 0;
    int count = 0;
    for (size_t i = 0; i < size_t(w) * size_t(h); ++i) {
        const float sc = clean[3 * i] + clean[3 * i + 1] + clean[3 * i + 2];
        const float sa = pa[3 * i] + pa[3 * i + 1] + pa[3 * i + 2];
        const float sb = pb[3 * i] + pb[3 * i + 1] + pb[3 * i + 2];
        // Pixels that are bright in the clean scene, or black in either image, are skipped. The
        // mean therefore covers only the dark range and never divides by a zero sum.
        if (sc >= limit || sa <= 0 || sb <= 0) continue;
        for (size_t c = 0; c < 3; ++c)
            sum += std::fabs(pa[3 * i + c] / sa - pb[3 * i + c] / sb);
        ++count;
    }
    return count ? sum / count : 0;
}

// Mean over all pixels of the first component rgb2ybr returns, used to check that filtering keeps
// overall brightness.
double mean_luma(const Image& img, int w, int h) {
    const std::vector<float> rgb = lvtest::decode_planar_rgbe(img, w, h);
    double sum = 0;
    for (size_t i = 0; i < size_t(w) * size_t(h); ++i) {
        float ybr[3];
        rgb2ybr(&rgb[3 * i], ybr);
        sum += ybr[0];
    }
    return sum / (double(w) * h);
}

TEST(HdrDenoise, NoisySceneLosesDarkChromaNoiseAndKeepsItsLuminance) {
    // Noise is what the reduction leaves of the difference between a noisy and a clean scene,
    // so that the smoothing that both get does not count. The reduction works in the log of
    // the luma, which darkens high-contrast edges a little: the scene is large enough that its
    // window's edges do not dominate the mean.
    const int w = 384, h = 256;
    const std::vector<float> clean = lvtest::make_scene(w, h);
    const Image noisy = lvtest::scene_rgbe(w, h, 0.01, 7);
    const Image cleanImg = lvtest::encode_planar_rgbe(clean, w, h);
    float stats[6];
    ASSERT_EQ(hdr_stats(0, w, h, 0, 0, 0, 0.4f / 300, noisy.data(), stats), 1);
    const float lo = std::exp(stats[0]);
    // The baseline is the chroma difference between the unfiltered noisy and clean images, over
    // the same dark pixels.
    const double noiseBefore = chroma_difference(noisy, cleanImg, clean, w, h, lo);
    for (const int level : {75, 100, 150}) {
        SCOPED_TRACE(level);
        Image in = noisy, out(in.size(), 0);
        ASSERT_EQ(denoise1(level, w, h, w * 4, 3, 32, in.data(), out.data()), h);
        Image inClean = cleanImg, outClean(in.size(), 0);
        ASSERT_EQ(denoise1(level, w, h, w * 4, 3, 32, inClean.data(), outClean.data()), h);
        // After filtering, the dark chroma difference must be under half the baseline, and the
        // mean luma within 1 % of the noisy input's.
        EXPECT_LT(chroma_difference(out, outClean, clean, w, h, lo), 0.5 * noiseBefore);
        EXPECT_NEAR(mean_luma(out, w, h), mean_luma(noisy, w, h), 0.01 * mean_luma(noisy, w, h));

        // No mantissa wraps to 0: every pixel that is not black keeps a largest mantissa of
        // at least 128.
        for (size_t y = 0; y < size_t(h); ++y)
            for (size_t x = 0; x < size_t(w); ++x) {
                const uint8_t* scan = out.data() + y * 4 * size_t(w);
                if (!scan[3 * size_t(w) + x]) continue;
                const int m = std::max({scan[x], scan[size_t(w) + x], scan[2 * size_t(w) + x]});
                ASSERT_GE(m, 128) << x << ", " << y;
            }
    }
}

TEST(HdrDenoise, ImagesSmallerThanTheCoarsestStepRunClean) {
    // The step of the last level (16) exceeds these sides: positions reflect until inside.
    for (const auto& [w, h] : {std::pair{20, 20}, std::pair{1, 200}, std::pair{200, 1}}) {
        SCOPED_TRACE(std::to_string(w) + " x " + std::to_string(h));
        Image in = lvtest::scene_rgbe(w, h, 0.01, 3);
        Image out(in.size(), 0);
        EXPECT_EQ(denoise1(150, w, h, w * 4, 3, 32, in.data(), out.data()), h);
        const std::vector<float> rgb = lvtest::decode_planar_rgbe(out, w, h);
        for (const float v : rgb)
            ASSERT_TRUE(std::isfinite(v));
    }
}

// With 16 where every other call passes 32, the chroma pass returns 0 and the luminance pass
// returns −2. Neither writes a byte of out.
TEST(HdrDenoise, OtherBitsMakeThePassesDoNothing) {
    std::vector<float> planes(size_t(kW) * kH * 5);
    Image out(noisy_scene().size(), 0xEE);
    EXPECT_EQ(denoise_chroma(0, kW, kH, 0, 0, 16, 0.4f, 1, 2, planes.data(), noisy_scene().data(),
                             out.data()),
              0);
    EXPECT_EQ(denoise_lumin(0, kW, kH, 0, 0, 16, 0, 1, 2, 0.1f, planes.data(), noisy_scene().data(),
                            out.data()),
              -2);
    EXPECT_TRUE(out == Image(out.size(), 0xEE));
}

// k selects which work allocation the scope makes fail. Each failing run must return kErrNoMemory,
// and once k passes the last allocation denoise1 succeeds and the loop ends, so fewer than 20
// allocations are expected.
TEST(HdrDenoise, WorkMemoryFailureGivesMinus4) {
    for (int k = 1;; ++k) {
        SCOPED_TRACE(k);
        Image in = noisy_scene();
        Image out(in.size(), 0);
        int rc;
        {
            ScopedWorkAllocFailure fail(k);
            rc = denoise1(150, kW, kH, kW * 4, 3, 32, in.data(), out.data());
        }
        if (rc == kH) break;
        ASSERT_EQ(rc, kErrNoMemory);
        ASSERT_LT(k, 20);
    }
}

TEST(HdrDenoise, HdrStatsOfATwoLevelGrey) {
    // Half the pixels grey 2, half grey 8: every percentile from 1 % to 50 % lies at the
    // dark level's bin 0, 50 % and 99 % at the bright level's last bin.
    std::vector<float> rgb(size_t(kW) * kH * 3, 2.0f);
    std::fill(rgb.begin() + long(rgb.size() / 2), rgb.end(), 8.0f);
    const Image img = lvtest::encode_planar_rgbe(rgb, kW, kH);
    float stats[6];
    ASSERT_EQ(hdr_stats(0, kW, kH, 0, 0, 0, 0.01f, img.data(), stats), 1);
    // minA and maxA are the logs of the channel sums 3·2 and 3·8, and minY and maxY the logs of
    // the two greys. Each range is split into 65536 bins of width ea or ey.
    const double minA = std::log(6.0), maxA = std::log(24.0);
    const double minY = std::log(2.0), maxY = std::log(8.0);
    const double ea = (maxA - minA) / 65536, ey = (maxY - minY) / 65536;
    // am is the start of the last sum bin. stats[0] lies a quarter of the way from minA to am,
    // counted down from am, and stats[1] lies at am.
    const double am = minA + ea * 65535;
    EXPECT_NEAR(stats[0], am - 65535 * ea * 0.25, 1e-4);
    EXPECT_NEAR(stats[1], am, 1e-4);
    EXPECT_NEAR(stats[3], minY + ey * 65535, 1e-4);
    EXPECT_NEAR(stats[2], (minY + stats[3]) * 0.5, 1e-4);
    EXPECT_NEAR(stats[4], minY + ey * 65535, 1e-4);
    EXPECT_NEAR(stats[5], 0.0, 1e-4);
}

// With rec[0] = 1 and rec[1] = 100, bin k stands for exp(k·ln 100 / 65536). The 100 counts match
// the 10 × 10 size passed.
TEST(HdrDenoise, StatsFromHisto32) {
    std::vector<int> histogram(65536, 0);
    histogram[100] = 10;    // 0.2 % point
    histogram[30000] = 80;  // median
    histogram[60000] = 10;  // 99.95 % point
    float rec[4] = {1.0f, 100.0f, 0, 0};
    // The median bin is returned. rec[2] gets the median bin's value, and rec[3] the ratio of the
    // 60000 bin's value to the 100 bin's.
    EXPECT_EQ(stats_from_histo32(10, 10, histogram.data(), rec), 30000);
    const float g = std::log(100.0f) / 65536.0f;
    EXPECT_NEAR(rec[2], std::exp(30000 * g), 1e-3);
    EXPECT_NEAR(rec[3], std::exp(60000 * g) / std::exp(100 * g), 1e-2);
    // A range whose first value exceeds its second is rejected with −1, and rec[2] keeps its old
    // 7.
    float bad[4] = {2.0f, 1.0f, 7, 7};
    EXPECT_EQ(stats_from_histo32(10, 10, histogram.data(), bad), -1);
    EXPECT_EQ(bad[2], 7);
}

}  // namespace
