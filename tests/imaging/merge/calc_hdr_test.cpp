#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "imaging/core/test_hooks.h"
#include "imaging/merge/merge.h"
#include "tests/imaging/merge/hdr_merge_support.h"
#include "tests/support/bracket.h"
#include "tests/support/scene.h"

using lvtest_merge::decode_pixel;
using lvtest_merge::Decoded;

namespace {

std::vector<float> true_exposures(const std::vector<double>& evs) {
    std::vector<float> ev;
    for (double e : evs)
        ev.push_back(float(std::exp2(e)));
    return ev;
}

struct OlderRun {
    int rc = 0;
    std::vector<uint8_t> img;
    std::vector<float> curve;
    MergeStats stats{};
};

// calc_hdr into fresh buffers; flag is the consistency flag handed in the first byte.
OlderRun run_calc_hdr(int a, int flag, const std::vector<uint8_t>& stack, int count, int w, int h,
                      std::vector<float> ev, float scale = 0.5f) {
    OlderRun r;
    r.img.assign(size_t(w) * size_t(h) * 4, 0xEE);
    r.img[0] = uint8_t(flag);
    r.curve.assign(256, 0.0f);
    r.rc = calc_hdr(a, count, w, h, 3, 8, scale, 0, r.curve.data(), ev.data(), stack.data(),
                    &r.stats, r.img.data());
    return r;
}

lvtest::Bracket gamma_bracket(int w, int h, std::vector<double> evs) {
    lvtest::BracketOptions o;
    o.evs = std::move(evs);
    o.response = lvtest::CameraResponse::gamma22();
    return lvtest::make_bracket(w, h, o);
}

}  // namespace

// With the true exposures and scale 0.5 the median exposure stays 1, so the merged value is
// the radiance times (255 / 256)^2.2 (codes / 256 against the response's codes / 255), within
// the quantisation of the photos that weigh in and the encoding's 1/128.
TEST(CalcHdr, ValuesAreProportionalToSceneRadiance) {
    const int w = 120, h = 80;
    const std::vector<float> scene = lvtest::make_scene(w, h);
    const double scale = std::pow(255.0 / 256.0, double(2.2f));
    for (const std::vector<double>& evs :
         {std::vector<double>{-2, 0, 2}, std::vector<double>{-4, -2, 0, 2, 4}}) {
        SCOPED_TRACE(evs.size());
        const lvtest::Bracket b = gamma_bracket(w, h, evs);
        const std::vector<uint8_t> stack = lvtest::stacked_photos8(b);
        const OlderRun r = run_calc_hdr(1, 0, stack, int(evs.size()), w, h, true_exposures(evs));
        ASSERT_EQ(r.rc, h);
        // The photos that weigh in: in ascending exposure, a photo still dark (luma below
        // 1280) drops the ones before it. Each one's code c stands for a linear exposure
        // between the response at c - 0.5 and c + 0.5, divided by its exposure; the merged
        // value lies between the smallest and largest of those.
        int checked = 0;
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) {
                double lo[3] = {1e30, 1e30, 1e30}, hi[3] = {0, 0, 0};
                bool usable = true, any = false;
                for (size_t p = 0; p < b.photos.size() && usable; ++p) {
                    const uint32_t s[3] = {b.at(p, x, y, 0), b.at(p, x, y, 1), b.at(p, x, y, 2)};
                    const int luma = 54 * int(s[0]) + 183 * int(s[1]) + 19 * int(s[2]);
                    if (luma > 64000) continue;
                    if (luma >= 60160) usable = false;
                    if (luma < 1280) {
                        std::fill(lo, lo + 3, 1e30);
                        std::fill(hi, hi + 3, 0.0);
                        any = false;
                    }
                    if (luma == 0) continue;
                    const double expo = std::exp2(evs[p]);
                    for (int ch = 0; ch < 3; ++ch) {
                        if (s[ch] == 255) usable = false;
                        const double a = std::max(double(s[ch]) - 0.5, 0.0) / 255.0;
                        const double z = (double(s[ch]) + 0.5) / 255.0;
                        lo[ch] = std::min(lo[ch], std::pow(a, 2.2) / expo);
                        hi[ch] = std::max(hi[ch], std::pow(z, 2.2) / expo);
                    }
                    any = true;
                }
                if (!usable || !any) continue;
                ++checked;
                const Decoded d = decode_pixel(r.img, w, x, y);
                const float m = std::max({d.rgb[0], d.rgb[1], d.rgb[2]});
                for (int c = 0; c < 3; ++c) {
                    const double radiance = scene[(size_t(y) * w + size_t(x)) * 3 + size_t(c)];
                    const double tol = (hi[c] - lo[c]) + m / 128.0 / scale + 1e-5 * radiance;
                    ASSERT_NEAR(d.rgb[c] / scale, radiance, tol)
                        << "pixel " << x << "," << y << " channel " << c;
                }
            }
        }
        EXPECT_GT(checked, w * h / 2);
    }
}

// A light square moving over the darker scene breaks the luma steps between exposures: with
// the flag set most of its pixels take the plain mean of the photos, while the still scene
// away from it keeps the weighted merge.
TEST(CalcHdr, InconsistentPixelsTakeThePlainMean) {
    const int w = 160, h = 120;
    lvtest::BracketOptions o = lvtest::moving_square_demo_options(w, h);
    o.response = lvtest::CameraResponse::gamma22();
    o.object->rgb = {1.0f, 0.9f, 0.8f};  // a light object: its steps break the camera's slope
    const lvtest::Bracket b = lvtest::make_bracket(w, h, o);
    const std::vector<uint8_t> stack = lvtest::stacked_photos8(b);
    std::vector<float> ev;
    for (const auto& p : b.photos)
        ev.push_back(float(std::exp2(p.ev)));
    const OlderRun plain = run_calc_hdr(2, 0, stack, 3, w, h, ev);
    const OlderRun checked = run_calc_hdr(2, 2, stack, 3, w, h, ev);
    ASSERT_EQ(plain.rc, h);
    ASSERT_EQ(checked.rc, h);

    std::vector<lvtest::PixelRect> squares;
    for (const auto& p : b.photos)
        if (p.objectInView) squares.push_back(lvtest::pixel_rect(p.objectBox, w, h));
    ASSERT_EQ(squares.size(), 3u);
    const float inv[3] = {1.0f / ev[0], 1.0f / ev[1], 1.0f / ev[2]};
    int inSquare = 0, fellBack = 0, far = 0, farKept = 0;
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            bool inside = false, near = false;
            for (const auto& s : squares) {
                inside = inside || s.contains(x, y);
                near = near || (x >= s.x0 - 8 && x < s.x1 + 8 && y >= s.y0 - 8 && y < s.y1 + 8);
            }
            const Decoded a = decode_pixel(plain.img, w, x, y);
            const Decoded c = decode_pixel(checked.img, w, x, y);
            const bool same =
                a.e == c.e && a.rgb[0] == c.rgb[0] && a.rgb[1] == c.rgb[1] && a.rgb[2] == c.rgb[2];
            if (inside && squares[1].contains(x, y) != squares[0].contains(x, y)) {
                ++inSquare;
                if (same) continue;
                ++fellBack;
                // The fallback is the mean of curve value / exposure over the photos.
                for (int ch = 0; ch < 3; ++ch) {
                    float m = 0;
                    for (int p = 0; p < 3; ++p)
                        m += checked.curve[b.at(size_t(p), x, y, ch)] * inv[p];
                    m /= 3;
                    const float largest = std::max({c.rgb[0], c.rgb[1], c.rgb[2]});
                    EXPECT_NEAR(c.rgb[ch], m, largest / 128 + 1e-6f) << x << "," << y;
                }
            } else if (!near) {
                ++far;
                farKept += same ? 1 : 0;
            }
        }
    }
    ASSERT_GT(inSquare, 100);
    EXPECT_GT(fellBack, inSquare * 3 / 4);
    EXPECT_GT(farKept, far * 9 / 10);
}

// a = 0 swaps the red and blue planes; a = 2 leaves the clipped and black marks.
TEST(CalcHdr, SwapsRedAndBlueAndKeepsMarksOnRequest) {
    const int w = 4, h = 1;
    // Pixel 0 clipped in both photos, pixel 1 black in both, pixels 2 and 3 coloured.
    const std::vector<uint8_t> stack = {255, 255, 255, 0, 0, 0, 90,  40, 20, 20, 60,  120,
                                        255, 255, 255, 0, 0, 0, 180, 80, 40, 40, 120, 240};
    const OlderRun keep = run_calc_hdr(2, 0, stack, 2, w, h, {1.0f, 2.0f});
    const OlderRun fill = run_calc_hdr(1, 0, stack, 2, w, h, {1.0f, 2.0f});
    const OlderRun swap = run_calc_hdr(0, 0, stack, 2, w, h, {1.0f, 2.0f});
    ASSERT_EQ(keep.rc, 1);
    for (int k = 0; k < 4; ++k) {
        EXPECT_EQ(keep.img[size_t(k) * w + 0], 255);
        EXPECT_EQ(keep.img[size_t(k) * w + 1], 0);
    }
    EXPECT_NE(fill.img[3 * w + 0], 255);  // grey at the brightest counted luminance
    EXPECT_NE(fill.img[3 * w + 1], 0);
    for (int x = 0; x < w; ++x) {
        EXPECT_EQ(swap.img[size_t(x)], fill.img[2 * w + size_t(x)]);
        EXPECT_EQ(swap.img[2 * w + size_t(x)], fill.img[size_t(x)]);
        EXPECT_EQ(swap.img[w + size_t(x)], fill.img[w + size_t(x)]);
        EXPECT_EQ(swap.img[3 * w + size_t(x)], fill.img[3 * w + size_t(x)]);
    }
    EXPECT_EQ(swap.stats.maxLum, fill.stats.maxLum);
}

// Exposures of 0 or NaN (a broken EXIF value) are used as a very dark photo, and the
// brightest values do not wrap a mantissa.
TEST(CalcHdr, ZeroAndBrokenExposuresRunClean) {
    const lvtest::Bracket b = gamma_bracket(60, 40, {-2, 0, 2});
    const std::vector<uint8_t> stack = lvtest::stacked_photos8(b);
    for (const std::vector<float>& ev :
         {std::vector<float>{0.0f, 1.0f, 4.0f}, std::vector<float>{0.25f, NAN, 4.0f},
          std::vector<float>{0.0f, 0.0f, 0.0f}}) {
        for (int flag : {0, 1}) {
            const OlderRun r = run_calc_hdr(2, flag, stack, 3, 60, 40, ev);
            ASSERT_EQ(r.rc, 40);
            EXPECT_TRUE(std::isfinite(r.stats.minLum) && std::isfinite(r.stats.maxLum) &&
                        std::isfinite(r.stats.meanLum));
            for (int y = 0; y < 40; ++y)
                for (int x = 0; x < 60; ++x) {
                    const Decoded d = decode_pixel(r.img, 60, x, y);
                    if (d.e == 255) continue;  // the clipped mark
                    // Encoded mantissas of a lit pixel: the largest is at least 128.
                    if (d.e) {
                        EXPECT_GE(std::max({d.rgb[0], d.rgb[1], d.rgb[2]}),
                                  float(std::ldexp(128.0, d.e - 136)));
                    }
                }
        }
    }
}

TEST(CalcHdr, FailedAllocationReturnsNoMemoryWithTheImageUntouched) {
    const lvtest::Bracket b = gamma_bracket(40, 30, {-2, 0, 2});
    const std::vector<uint8_t> stack = lvtest::stacked_photos8(b);
    int failures = 0;
    for (int k = 1; k < 20; ++k) {
        std::vector<uint8_t> img(40 * 30 * 4, 0xEE);
        std::vector<float> curve(256), ev{0.25f, 1.0f, 4.0f};
        MergeStats stats{};
        ScopedWorkAllocFailure fail(k);
        const int rc = calc_hdr(1, 3, 40, 30, 3, 8, 0.5f, 0, curve.data(), ev.data(), stack.data(),
                                &stats, img.data());
        if (rc == 30) break;
        ASSERT_EQ(rc, kErrNoMemory) << "allocation " << k;
        EXPECT_EQ(std::count(img.begin(), img.end(), 0xEE), std::ptrdiff_t(img.size()));
        ++failures;
    }
    EXPECT_GE(failures, 5);
}

TEST(CalcHdr, SlopeTableKnots) {
    std::vector<float> t(kPenteEntries, -1.0f);
    EXPECT_EQ(rempliPenteExposition(t.data()), 13);
    struct Knot {
        int at;
        float value;
    };
    for (const Knot k :
         {Knot{0, 0.4f}, Knot{10240, 0.5f}, Knot{15360, 0.75f}, Knot{20480, 1.0f},
          Knot{23040, 1.1f}, Knot{25600, 1.25f}, Knot{28160, 1.333f}, Knot{46080, 0.1f},
          Knot{51200, 0.0f}, Knot{60000, 0.0f}, Knot{65280, 0.0f}}) {
        SCOPED_TRACE(k.at);
        EXPECT_NEAR(t[size_t(k.at)], k.value, 1e-4f);
    }
    EXPECT_NEAR(t[5120], 0.45f, 1e-4f);  // halfway between the first two knots
    EXPECT_EQ(std::count(t.begin(), t.end(), -1.0f), 0);
}
