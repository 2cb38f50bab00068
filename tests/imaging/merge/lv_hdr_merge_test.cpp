#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "imaging/core/test_hooks.h"
#include "imaging/merge/merge.h"
#include "imaging/merge/merge_internal.h"
#include "tests/imaging/merge/hdr_merge_support.h"
#include "tests/support/bracket.h"
#include "tests/support/scene.h"

using lvtest_merge::decode_pixel;
using lvtest_merge::Decoded;
using lvtest_merge::MergeRun;
using lvtest_merge::run_merge;

namespace {

std::vector<float> true_exposures(const std::vector<double>& evs) {
    std::vector<float> ev;
    for (double e : evs)
        ev.push_back(float(std::exp2(e)));
    return ev;
}

lvtest::Bracket gamma_bracket(int w, int h, std::vector<double> evs, int bits) {
    lvtest::BracketOptions o;
    o.evs = std::move(evs);
    o.response = lvtest::CameraResponse::gamma22();
    o.bits = bits;
    return lvtest::make_bracket(w, h, o);
}

MergeRun merge_bracket(const lvtest::Bracket& b, std::vector<float> ev, float evStep,
                       int threads = 1, int mode = 0) {
    const int count = int(b.photos.size());
    if (b.bits == 8) {
        const std::vector<uint8_t> stack = lvtest::stacked_photos8(b);
        return run_merge(threads, stack.data(), count, b.width, b.height, 3, 8, std::move(ev),
                         evStep, mode);
    }
    const std::vector<uint16_t> stack = lvtest::stacked_photos16(b);
    return run_merge(threads, stack.data(), count, b.width, b.height, 3, 16, std::move(ev), evStep,
                     mode);
}

// Grey photos of one row: photo p holds codes[p][x] in all three samples.
std::vector<uint8_t> grey_stack(const std::vector<std::vector<uint8_t>>& codes) {
    std::vector<uint8_t> stack;
    for (const auto& photo : codes)
        for (uint8_t c : photo)
            stack.insert(stack.end(), {c, c, c});
    return stack;
}

float curve_value(int code) {
    return float(std::pow(double(code) / 256.0, double(2.2f)));
}

// A decoded channel against its value: the truncated mantissas lose up to 1/128
// of the pixel's largest channel (by default the channel itself).
bool near_rgbe(float got, float want, float largest = -1) {
    const float loss = (largest < 0 ? want : largest) / 128;
    return got <= want * (1 + 1e-5f) && got >= want - loss - 1e-30f;
}

/// Merges one row of grey pixels, a pixel a case: the darker photo (exposure 1) shows
/// c.dark there, the brighter one (exposure 4) c.bright.
template <typename Case, size_t N>
MergeRun merge_grey_cases(const Case (&cases)[N]) {
    std::vector<uint8_t> dark, bright;
    for (const Case& c : cases) {
        dark.push_back(c.dark);
        bright.push_back(c.bright);
    }
    const std::vector<uint8_t> stack = grey_stack({dark, bright});
    return run_merge(1, stack.data(), 2, int(N), 1, 3, 8, {1.0f, 4.0f}, -1.0f, 2);
}

}  // namespace

// Each merged channel lies in the convex hull of what the contributing photos say
// about the radiance: a photo's code c stands for any linear exposure between the
// response at c - 0.5 and c + 0.5, divided by its exposure. So wherever the
// photos that weigh in see the pixel unclipped, the merged value, divided by the
// one global scale (codes / 2^bits against the response's codes / (2^bits - 1)),
// is the scene radiance within the quantisation of those photos.
TEST(HdrMerge, ChannelsAreProportionalToSceneRadianceWithinQuantisation) {
    struct Case {
        const char* name;
        std::vector<double> evs;
        int bits;
    };
    const Case cases[] = {
        {"three photos, 8 bits", {-2, 0, 2}, 8},
        {"five photos, 8 bits", {-4, -2, 0, 2, 4}, 8},
        {"three photos, 16 bits", {-2, 0, 2}, 16},
    };
    const int w = 120, h = 80;
    const std::vector<float> scene = lvtest::make_scene(w, h);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const lvtest::Bracket b = gamma_bracket(w, h, c.evs, c.bits);
        const MergeRun r = merge_bracket(b, true_exposures(c.evs), -1.0f);
        ASSERT_EQ(r.rc, h);
        const double maxCode = double((1 << c.bits) - 1);
        const double scale = std::pow(maxCode / double(1 << c.bits), double(2.2f));
        const int shift = c.bits == 8 ? 0 : 8;
        int checked = 0;
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) {
                // Photos that certainly weigh in: luma above 0 and below the lowest
                // cut-off; skip pixels near a cut-off or clipped in a weighing photo.
                double lo[3] = {1e30, 1e30, 1e30}, hi[3] = {0, 0, 0};
                bool usable = true, any = false;
                for (size_t p = 0; p < b.photos.size() && usable; ++p) {
                    const uint32_t s[3] = {b.at(p, x, y, 0), b.at(p, x, y, 1), b.at(p, x, y, 2)};
                    const int luma = 54 * int(s[0] >> shift) + 183 * int(s[1] >> shift) +
                                     19 * int(s[2] >> shift);
                    if (luma == 0 || luma > 64000) continue;
                    if (luma >= 60160) usable = false;
                    const double expo = std::exp2(c.evs[p]);
                    for (int ch = 0; ch < 3; ++ch) {
                        if (s[ch] == maxCode) usable = false;
                        const double a = std::max(double(s[ch]) - 0.5, 0.0) / maxCode;
                        const double z = (double(s[ch]) + 0.5) / maxCode;
                        lo[ch] = std::min(lo[ch], std::pow(a, 2.2) / expo);
                        hi[ch] = std::max(hi[ch], std::pow(z, 2.2) / expo);
                    }
                    any = true;
                }
                if (!usable || !any) continue;
                ++checked;
                const Decoded d = decode_pixel(r.img, w, x, y);
                const float m = std::max({d.rgb[0], d.rgb[1], d.rgb[2]});
                for (int ch = 0; ch < 3; ++ch) {
                    const double radiance = scene[(size_t(y) * w + size_t(x)) * 3 + size_t(ch)];
                    const double got = d.rgb[ch] / scale;
                    // The mantissa truncation loses up to 1/128 of the largest channel.
                    const double tol = (hi[ch] - lo[ch]) + m / 128.0 / scale + 1e-5 * radiance;
                    ASSERT_NEAR(got, radiance, tol)
                        << "pixel " << x << "," << y << " channel " << ch;
                }
            }
        }
        EXPECT_GT(checked, w * h / 2);
    }
}

TEST(HdrMerge, OneAndEightThreadsGiveIdenticalBytesAndStats) {
    struct Case {
        const char* name;
        int bits;
        float evStep;
    };
    const Case cases[] = {
        {"8 bits, given exposures", 8, -1.0f},
        {"8 bits, estimated exposures", 8, 0.0f},
        {"16 bits, fixed steps", 16, 2.0f},
    };
    const std::vector<double> evs = {-4, -2, 0, 2, 4};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Rows that do not split evenly, more pixels than one band's minimum.
        const lvtest::Bracket b = gamma_bracket(613, 407, evs, c.bits);
        const MergeRun one = merge_bracket(b, true_exposures(evs), c.evStep, 1);
        const MergeRun eight = merge_bracket(b, true_exposures(evs), c.evStep, 8);
        ASSERT_EQ(one.rc, 407);
        ASSERT_EQ(eight.rc, 407);
        EXPECT_TRUE(one.img == eight.img);
        EXPECT_EQ(std::memcmp(&one.stats, &eight.stats, sizeof(MergeStats)), 0);
        EXPECT_EQ(one.ev, eight.ev);
    }
}

// Two photos with exposures 1 and 4 get cut-offs 64000 and 60160: a photo counts as
// over when its luma is above its cut-off, and a pixel over in both is marked
// saturated (mode 2 keeps the mark). Grey pixels have luma 256 x code.
TEST(HdrMerge, CutoffsFollowExposuresAndOverPhotosGiveNoWeight) {
    struct Case {
        const char* name;
        uint8_t dark, bright;
        bool saturated;
        float value;  // stored value when not saturated
    };
    const Case cases[] = {
        {"over in both (64256, 65280)", 251, 255, true, 0},
        {"darker at its cut-off 64000 still counts", 250, 255, false, curve_value(250)},
        {"brighter above 60160 is over", 251, 236, true, 0},
        {"brighter at 60160 still counts", 251, 235, false, curve_value(235) / 4},
        {"brighter at luma 61952 gives no weight", 100, 242, false, curve_value(100)},
    };
    const int n = int(std::size(cases));
    const MergeRun r = merge_grey_cases(cases);
    ASSERT_EQ(r.rc, 1);
    for (int x = 0; x < n; ++x) {
        SCOPED_TRACE(cases[x].name);
        const Decoded d = decode_pixel(r.img, n, x, 0);
        if (cases[x].saturated) {
            EXPECT_EQ(d.e, 255);
            continue;
        }
        ASSERT_NE(d.e, 255);
        for (float v : d.rgb)
            EXPECT_TRUE(near_rgbe(v, cases[x].value)) << v << " vs " << cases[x].value;
    }
}

TEST(HdrMerge, ClipBoundHoldsWhereThePhotoNextDarkerSeesAsMuchWithinAPixel) {
    // A photo that shows a channel at 255 says the scene there is at least its clip level over
    // its exposure: where the photo next darker reaches that bound at the pixel or one of its
    // eight neighbours (a clipped edge shifted by a fraction of a pixel), the pixel is not pulled
    // under it. Where that photo sees the place far below it all round, the clipped photo saw
    // something else there (a bright subject that moved), and the photos' average stands.
    // Each case is a 3 x 3 block: the darker photo (exposure 1) shows `centre` in the middle and
    // `around` elsewhere, the brighter one (exposure 4) is clipped throughout; the middle pixel
    // is read.
    struct Case {
        const char* name;
        uint8_t centre, around;
        float value;  // 0: black, no photo weighs it
    };
    const float bound = curve_value(255) / 4;  // reached from level 136 of the darker photo
    const Case cases[] = {
        {"a neighbour of the darker photo reaches the bound: it holds", 40, 200, bound},
        {"the darker photo itself reaches it: its own value", 250, 250, curve_value(250)},
        {"the darker photo sees the surround all round: its value", 40, 40, curve_value(40)},
        {"just under the bound all round: its value", 130, 130, curve_value(130)},
        {"black all round: no bound, no weight", 0, 0, 0.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> dark(9, c.around), bright(9, 255);
        dark[4] = c.centre;
        const std::vector<uint8_t> stack = grey_stack({dark, bright});
        const MergeRun r = run_merge(1, stack.data(), 2, 3, 3, 3, 8, {1.0f, 4.0f}, -1.0f, 2);
        ASSERT_EQ(r.rc, 3);
        const Decoded d = decode_pixel(r.img, 3, 1, 1);
        if (c.value == 0.0f) {
            EXPECT_EQ(d.e, 0);
            continue;
        }
        ASSERT_NE(d.e, 255);
        for (float v : d.rgb)
            EXPECT_TRUE(near_rgbe(v, c.value)) << v << " vs " << c.value;
    }
}

TEST(HdrMerge, OnePhotoStoresCurveValuesUpToCutoff64000) {
    // Pixels: three colours, a grey at luma 64000 and one above it.
    const std::vector<uint8_t> px = {10, 200, 90, 255, 0, 30, 250, 250, 250, 251, 251, 251};
    const float ignored = std::nanf("");
    const MergeRun r = run_merge(1, px.data(), 1, 4, 1, 3, 8, {ignored}, -1.0f, 2);
    ASSERT_EQ(r.rc, 1);
    for (int x = 0; x < 3; ++x) {
        const Decoded d = decode_pixel(r.img, 4, x, 0);
        const uint8_t* p = &px[size_t(x) * 3];
        const float largest = curve_value(std::max({p[0], p[1], p[2]}));
        for (int c = 0; c < 3; ++c)
            EXPECT_TRUE(near_rgbe(d.rgb[c], curve_value(p[c]), largest))
                << "pixel " << x << " channel " << c;
    }
    EXPECT_EQ(decode_pixel(r.img, 4, 3, 0).e, 255);
    EXPECT_FLOAT_EQ(r.curve[0], r.curve[1]);
    EXPECT_FLOAT_EQ(r.curve[255], curve_value(255));
}

// Mode 0 paints the saturated pixel grey at the brightest counted luminance and the
// black one grey at the dimmest; MergeStats carry the same values x 256.
TEST(HdrMerge, MarkedPixelsBecomeGreyAtTheCountedExtremes) {
    const std::vector<uint8_t> dark = {255, 0, 40, 120};
    const std::vector<uint8_t> bright = {255, 0, 160, 250};
    const std::vector<uint8_t> stack = grey_stack({dark, bright});
    const MergeRun r = run_merge(1, stack.data(), 2, 4, 1, 3, 8, {1.0f, 4.0f}, -1.0f, 0);
    ASSERT_EQ(r.rc, 1);
    const Decoded sat = decode_pixel(r.img, 4, 0, 0);
    const Decoded black = decode_pixel(r.img, 4, 1, 0);
    const Decoded dimmest = decode_pixel(r.img, 4, 2, 0);
    const Decoded brightest = decode_pixel(r.img, 4, 3, 0);
    EXPECT_TRUE(near_rgbe(sat.rgb[0], r.stats.maxLum / 256));
    EXPECT_TRUE(near_rgbe(black.rgb[0], r.stats.minLum / 256));
    for (int c = 1; c < 3; ++c) {
        EXPECT_EQ(sat.rgb[c], sat.rgb[0]);
        EXPECT_EQ(black.rgb[c], black.rgb[0]);
    }
    // The extremes are those of the two proper pixels (luminance 0.2 + 0.7 + 0.1 = 1).
    EXPECT_TRUE(near_rgbe(brightest.rgb[0], r.stats.maxLum / 256));
    EXPECT_TRUE(near_rgbe(dimmest.rgb[0], r.stats.minLum / 256));
    EXPECT_LT(r.stats.minLum, r.stats.maxLum);
}

// A set in which no pixel counts still gives finite statistics and fill: the
// brightest value a photo can give for an all-white set, the dimmest for an
// all-black one; mode 2 keeps the marks.
TEST(HdrMerge, AllWhiteAndAllBlackSetsStayFiniteAndOrdered) {
    const std::vector<uint8_t> white(6 * 3, 255), black(6 * 3, 0);
    std::vector<uint8_t> whites = white, blacks = black;
    whites.insert(whites.end(), white.begin(), white.end());
    blacks.insert(blacks.end(), black.begin(), black.end());
    const std::vector<float> ev = {0.25f, 4.0f};
    const MergeRun w = run_merge(1, whites.data(), 2, 6, 1, 3, 8, ev, -1.0f, 0);
    const MergeRun k = run_merge(1, blacks.data(), 2, 6, 1, 3, 8, ev, -1.0f, 0);
    ASSERT_EQ(w.rc, 1);
    ASSERT_EQ(k.rc, 1);
    for (const MergeRun* r : {&w, &k}) {
        EXPECT_TRUE(std::isfinite(r->stats.minLum));
        EXPECT_TRUE(std::isfinite(r->stats.maxLum));
        EXPECT_TRUE(std::isfinite(r->stats.meanLum));
    }
    // curve[255] / 0.25 and curve[1] / 4.
    EXPECT_FLOAT_EQ(w.stats.maxLum, curve_value(255) * 4 * 256);
    EXPECT_FLOAT_EQ(k.stats.minLum, curve_value(1) / 4 * 256);
    const Decoded bright = decode_pixel(w.img, 6, 0, 0);
    const Decoded dark = decode_pixel(k.img, 6, 0, 0);
    EXPECT_TRUE(near_rgbe(bright.rgb[1], curve_value(255) * 4));
    EXPECT_GT(dark.e, 0);
    EXPECT_LT(dark.rgb[1], bright.rgb[1] / 1000);

    const MergeRun w2 = run_merge(1, whites.data(), 2, 6, 1, 3, 8, ev, -1.0f, 2);
    const MergeRun k2 = run_merge(1, blacks.data(), 2, 6, 1, 3, 8, ev, -1.0f, 2);
    EXPECT_TRUE(std::all_of(w2.img.begin(), w2.img.end(), [](uint8_t v) { return v == 255; }));
    EXPECT_TRUE(std::all_of(k2.img.begin(), k2.img.end(), [](uint8_t v) { return v == 0; }));
}

// Exposures from EXIF can be 0, negative or not a number; they are used as 1e-6.
TEST(HdrMerge, BrokenGivenExposuresGiveFiniteOutput) {
    const std::vector<double> evs = {-2, 0, 2};
    const lvtest::Bracket b = gamma_bracket(40, 30, evs, 8);
    const std::vector<std::vector<float>> broken = {
        {0.0f, 1.0f, 4.0f},      {-1.0f, 1.0f, 4.0f},          {0.25f, std::nanf(""), 4.0f},
        {0.25f, 1.0f, INFINITY}, {0.0f, -1.0f, std::nanf("")},
    };
    for (const auto& ev : broken) {
        SCOPED_TRACE(::testing::PrintToString(ev));
        const MergeRun r = merge_bracket(b, ev, -1.0f);
        ASSERT_EQ(r.rc, 30);
        EXPECT_TRUE(std::isfinite(r.stats.minLum) && r.stats.minLum > 0);
        EXPECT_TRUE(std::isfinite(r.stats.maxLum) && r.stats.maxLum > 0);
        EXPECT_TRUE(std::isfinite(r.stats.meanLum));
        EXPECT_EQ(std::memcmp(r.ev.data(), ev.data(), ev.size() * sizeof(float)), 0)
            << "given exposures are not rewritten";
    }
}

// The darkest photo of an interior can be black in 95 % of its pixels: its
// statistic is 0, and the estimate must still be a finite, smallest exposure.
TEST(HdrMerge, EstimatesStayFinitePositiveWithABlackPhoto) {
    const lvtest::Bracket b = gamma_bracket(40, 30, {0, 2}, 8);
    std::vector<uint8_t> stack(b.photo_bytes(), 0);  // the black photo first
    const std::vector<uint8_t> two = lvtest::stacked_photos8(b);
    stack.insert(stack.end(), two.begin(), two.end());
    const MergeRun r = run_merge(1, stack.data(), 3, 40, 30, 3, 8, {0, 0, 0}, 0.0f);
    ASSERT_EQ(r.rc, 30);
    for (float e : r.ev)
        EXPECT_TRUE(std::isfinite(e) && e > 0) << e;
    EXPECT_LT(r.ev[0], r.ev[1]);
    EXPECT_LT(r.ev[1], r.ev[2]);
    EXPECT_TRUE(std::isfinite(r.stats.meanLum));
}

TEST(HdrMerge, NullExposuresEstimateIntoWorkMemoryOrUseOne) {
    const std::vector<double> evs = {-2, 0, 2};
    const lvtest::Bracket b = gamma_bracket(64, 48, evs, 8);
    const MergeRun estimated = merge_bracket(b, {}, 0.0f);
    const MergeRun unit = merge_bracket(b, {}, -1.0f);
    const MergeRun ones = merge_bracket(b, {1, 1, 1}, -1.0f);
    ASSERT_EQ(estimated.rc, 48);
    ASSERT_EQ(unit.rc, 48);
    EXPECT_TRUE(unit.img == ones.img);
    EXPECT_FALSE(estimated.img == unit.img);
}

namespace {
std::vector<float> g_reports;
int g_stops = 0;
void record_and_ask_to_stop(int32_t* stop, float fraction) {
    g_reports.push_back(fraction);
    *stop = 1;
    ++g_stops;
}
}  // namespace

TEST(HdrMerge, ReportsProgressEverySixteenthFromRow50AndIgnoresStop) {
    struct Case {
        const char* name;
        int height;
        size_t reports;
    };
    const Case cases[] = {
        {"1600 rows", 1600, 16}, {"816 rows", 816, 16}, {"815 rows", 815, 0}, {"15 rows", 15, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<uint8_t> photo(size_t(c.height) * 4 * 3, 128);
        g_reports.clear();
        const MergeRun r =
            run_merge(8, photo.data(), 1, 4, c.height, 3, 8, {}, -1.0f, 0, record_and_ask_to_stop);
        EXPECT_EQ(r.rc, c.height);
        ASSERT_EQ(g_reports.size(), c.reports);
        const int step = c.height / 16;
        for (size_t k = 0; k < g_reports.size(); ++k)
            EXPECT_FLOAT_EQ(g_reports[k], float(50 + int(k) * step) / float(c.height));
    }
}

TEST(HdrMerge, EachFailedAllocationReturnsNoMemory) {
    const lvtest::Bracket b = gamma_bracket(300, 240, {-2, 0, 2}, 8);
    const std::vector<uint8_t> stack = lvtest::stacked_photos8(b);
    for (float evStep : {-1.0f, 0.0f}) {
        SCOPED_TRACE(evStep);
        int failures = 0;
        for (int k = 1; k < 40; ++k) {
            ScopedWorkAllocFailure fail(k);
            const MergeRun r =
                run_merge(8, stack.data(), 3, 300, 240, 3, 8, {0.25f, 1.0f, 4.0f}, evStep);
            if (r.rc == 240) break;
            ASSERT_EQ(r.rc, kErrNoMemory) << "allocation " << k;
            ++failures;
        }
        EXPECT_GE(failures, 6);
        EXPECT_LT(failures, 39);
    }
}

TEST(HdrMerge, RejectsBadArgumentsAndMergesNoRows) {
    const std::vector<uint8_t> px(12 * 3, 100);
    std::vector<float> curve(65536);
    std::vector<uint8_t> out(64);
    MergeStats s{};
    struct Case {
        const char* name;
        int count, width, height, spp, bits;
        int rc;
    };
    const Case cases[] = {
        {"no photo", 0, 4, 3, 3, 8, -2},         {"bits 12", 1, 4, 3, 3, 12, -2},
        {"width 0", 1, 0, 3, 3, 8, -2},          {"spp 0", 1, 4, 3, 0, 8, -2},
        {"negative height", 1, 4, -1, 3, 8, -2}, {"no rows", 1, 4, 0, 3, 8, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(lv_hdr_merge(nullptr, 0, c.count, c.width, c.height, c.spp, -1.0f, c.bits, 0,
                               curve.data(), nullptr, px.data(), &s, out.data()),
                  c.rc);
    }
    EXPECT_FLOAT_EQ(s.minLum, 2.56e11f);
    EXPECT_EQ(s.maxLum, 0.0f);
    EXPECT_EQ(s.meanLum, 0.0f);
}

TEST(HdrMerge, GivenGammaShapesTheCurve) {
    const std::vector<uint8_t> px = {64, 64, 64};
    std::vector<float> curve(256);
    curve[0] = 1.0f;
    std::vector<uint8_t> out(4);
    MergeStats s{};
    ASSERT_EQ(lv_hdr_merge(nullptr, 0, 1, 1, 1, 3, -1.0f, 8, 1, curve.data(), nullptr, px.data(),
                           &s, out.data()),
              1);
    EXPECT_FLOAT_EQ(curve[128], 0.5f);
    EXPECT_FLOAT_EQ(curve[0], curve[1]);
}
