/*
 * Tests tm_simple, the global tone compressor, together with its helpers
 * tone_compressor_constants, rgb_interleaved2color_planes and get_log_lum. Hdr pairs a planar RGBE
 * image with an exponent table from exp_lut and the log-luminance statistics from logMinMaxMoy,
 * computed once and reused by every render of that image. render builds the output geometry with
 * make_dim_params and prefills the output with a fill value, so any sample the compressor leaves
 * alone stays visible. Reference recomputes the expected response for one pixel in double
 * precision, and worst_difference compares it against a whole render. The remaining tests pin
 * result codes, layouts, thread independence, adjustment maps and the failure hooks.
 */
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "imaging/core/test_hooks.h"
#include "imaging/tonemap/tone_compressor.h"
#include "imaging/tonemap/tonemap.h"
#include "tests/support/rgbe_images.h"
#include "tests/support/scene.h"

namespace {

// A PlanarRgbeImage with its statistics.
struct Hdr {
    // The members are initialised in declaration order, so table already holds 256 floats when the
    // constructor body runs.
    int w = 0, h = 0;
    std::vector<uint8_t> pixels;
    LogLumStats stats{};
    std::vector<float> table = std::vector<float>(256);

    // exp_lut must fill the table before logMinMaxMoy runs, because logMinMaxMoy reads it; the
    // stats then describe this image for every later render.
    Hdr(std::vector<uint8_t> img, int width, int height)
        : w(width), h(height), pixels(std::move(img)) {
        exp_lut(table.data(), -8);
        logMinMaxMoy(w, h, table.data(), pixels.data(), &stats);
    }
};

// The lvtest interior scene at 96 x 64 unless the caller gives another size.
Hdr scene(int w = 96, int h = 64) {
    return Hdr(lvtest::make_scene_rgbe(w, h), w, h);
}
// A logarithmic ramp from lvtest, by default 128 x 4, converted to planar RGBE.
Hdr ramp(int w = 128, int h = 4) {
    return Hdr(lvtest::to_planar_rgbe(lvtest::make_log_ramp(w, h, true), w, h), w, h);
}

// Only one of s16 and s8 is filled, chosen by dim.bpsOut, and at() reads that one. pixel() counts
// in samples rather than bytes: with spp 4, 5 padding samples and width 30, rowOut is 125, so
// pixel(2, 1) = 125 + 8 = 133.
struct Out {
    int rc = 0;
    DimParams dim{};
    std::vector<uint16_t> s16;
    std::vector<uint8_t> s8;
    int at(size_t i) const { return dim.bpsOut == 16 ? s16[i] : s8[i]; }
    size_t pixel(int x, int y) const {
        return size_t(y) * size_t(dim.rowOut) + size_t(x) * size_t(dim.spp);
    }
};

// pad adds samples at the end of each output row, and map is the two-bytes-a-pixel adjustment map.
// fill prefills the output; in 16 bits it is scaled by 257, so 0xAB becomes 0xABAB.
struct RenderOptions {
    int bits = 8;
    int threads = 1;
    int spp = 3;
    int pad = 0;
    int bgr = 0;
    const uint8_t* map = nullptr;
    uint8_t fill = 0;
};

// The row length is w x spp + pad samples, and the buffer holds rowOut x h samples of the output
// type, padding included, so writes past the pixels can be checked.
Out render(const Hdr& src, const float* settings, const RenderOptions& o = {}) {
    Out out;
    out.dim = make_dim_params(src.w, src.h, o.spp, 8, o.bits, 0, src.w * o.spp + o.pad, o.bgr);
    OptimParams optim;
    init_optim_param(&optim);
    optim.nbProc = o.threads;
    const size_t n = size_t(out.dim.rowOut) * size_t(src.h);
    void* dst;
    if (o.bits == 16) {
        out.s16.assign(n, uint16_t(o.fill * 257));
        dst = out.s16.data();
    } else {
        out.s8.assign(n, o.fill);
        dst = out.s8.data();
    }
    out.rc = tm_simple(settings, o.map, &src.stats, src.table.data(), src.pixels.data(), dst,
                       out.dim, optim);
    return out;
}

// Passes the record's slot array, so the settings block is the single block of this record.
Out render(const Hdr& src, const MethodSettings& s, const RenderOptions& o = {}) {
    return render(src, s.slot, o);
}

// Each Out fills only the vector of its own depth, so comparing both vectors compares the images
// of two renders of the same depth.
bool same(const Out& a, const Out& b) {
    return a.s8 == b.s8 && a.s16 == b.s16;
}

// Steps B and C in double precision, straight from their description, for one pixel.
struct Reference {
    // M is the top output code. A scales the scene so that exp(d50) lands on the adaptation level
    // k; c is the light adaptation and lg = (1 - c) x k is its global term. m is the exponent and
    // f the brightness intensity, while bottom and inv stretch the clipped response onto 0..1. wx
    // and wz scale X and Z for the temperature.
    double M, A, c, lg, m, f, bottom, inv, wx = 1, wz = 1;
    int t, satOn;
    double satFactor;
    bool tables = false;
    std::vector<float> shape = std::vector<float>(3 * kColorTableSize);
    std::vector<float> bright = std::vector<float>(kColorTableSize);
    int brightOn = 0;

    // Reads stats 0 and 1 as the log minimum and maximum and stats 3 and 4 as d50 and d995. k is
    // exp(0.5 - 0.5 x spread) when d995 - d50 passes 4, otherwise exp(-1.5): a spread of 6 gives
    // exp(-2.5). c is (s2 + 10) x 0.05 when either slot is at or below 0, which gives 0.5 at the
    // defaults; with slot 1 = 3 and slot 2 = 5 it is 18 / 26.
    Reference(const LogLumStats& st, const MethodSettings& s, int bits) {
        M = bits == 16 ? 65535 : 255;
        const double lmin = st[0], lmax = st[1], d50 = st[3], d995 = st[4];
        const double k = d995 - d50 > 4 ? std::exp(0.5 - 0.5 * (d995 - d50)) : std::exp(-1.5);
        A = k / std::exp(d50);
        const double lav = std::exp(d50) * A;
        c = (s[2] <= 0 || s[1] <= 0) ? (s[2] + 10) * 0.05 : (10.0 + s[1] + s[2]) / (2 * s[1] + 20);
        lg = (1 - c) * lav;
        const double la = std::log(A);
        const double imin = std::exp(lmin + la), imax = std::exp(lmax + la);
        // Compression moves m linearly: slot 1 = -10 takes it to 0.01 and slot 1 = 10 to 0.9,
        // while slot 1 = 5 leaves it halfway to 0.9.
        m = lmax > lmin ? 0.3 + 0.6 * std::pow((d995 - d50) / (lmax - lmin), 1.4) : 0.3;
        if (s[1] < 0) m = (m - 0.01) * (s[1] + 10) * 0.1 + 0.01;
        if (s[1] > 0) m = (m - 0.9) * (10 - s[1]) * 0.1 + 0.9;
        const double b = s[0];
        // Brightness 5 gives g = 0.35 and f = exp(-1.75). From -6 down, g grows by 0.1 a step, so
        // -8 gives g = 0.7 and f = exp(5.6).
        const double g = b > 0 ? 0.4 - 0.01 * b : (b > -6 ? 0.5 : 0.5 + 0.1 * (-6 - b));
        f = std::exp(-(b * g));
        // The temperature slot is truncated: 2.7 gives t = 2 and a white of 6500 - 520 = 5980 K,
        // and -4 gives 7540 K.
        t = int(s[12]);
        if (t != 0) {
            float xyz[3];
            kelvin2XYZ(6500 - 260 * t, xyz);
            wx = xyz[0] / 0.950456;
            wz = xyz[2] / 1.088754;
        }
        // hi and lo are the responses at the scene's brightest and darkest luminance. Each unit of
        // slot 3 lowers the top by 3 % of that span and each unit of slot 4 raises the bottom by 2
        // %, so 3 x s3 + 2 x s4 at 100 leaves no range.
        const double hi = M * imax / (imax + 1e-20 + std::pow(f * (c * imax + lg), m));
        const double lo = M * imin / (imin + 1e-20 + std::pow(f * (c * imin + lg), m));
        const double top = hi - 0.03 * s[3] * (hi - lo);
        bottom = lo + 0.02 * s[4] * (hi - lo);
        inv = 1 / (top - bottom);
        // Saturation is truncated too: slot 13 = 0.5 turns HSL saturation off, yet the colour
        // tables below are still built because the slot is non-zero.
        satOn = int(s[13]) != 0;
        satFactor = 1 + 0.1 * s[13];
        // Slots 0, 12 and 13 are zeroed in the copy, so only the remaining slots can make
        // has_color_param report 2.
        MethodSettings copy = s;
        copy[0] = copy[12] = copy[13] = 0;
        if (s[13] != 0 || has_color_param(2, &copy) == 2) {
            float a, b2, c2;
            brightOn = getColorAdjustmentLUTs(2, &copy, kColorTableSize, 8, &a, &b2, &c2,
                                              shape.data(), bright.data());
            tables = true;
        }
    }

    // The three output codes of a PlanarRgbeImage pixel.
    void pixel(const uint8_t* scan, int w, int x, int out[3]) const {
        // A planar row is four planes of w bytes (red, green, blue mantissas, then exponents); an
        // exponent of 0 is written as black.
        const int e = scan[3 * w + x];
        if (e == 0) {
            out[0] = out[1] = out[2] = 0;
            return;
        }
        double rgb[3] = {double(scan[x]), double(scan[w + x]), double(scan[2 * w + x])};
        // The mantissa times 2^(e - 136), multiplied by A, is the scaled linear value, and
        // luminance uses the Rec. 709 weights on the mantissas.
        const double s = std::ldexp(1.0, e - 136) * A;
        const double l = 0.2126 * rgb[0] + 0.7152 * rgb[1] + 0.0722 * rgb[2];
        const double sigma = std::pow(f * (l * s * c + lg), m);
        // Temperature scales X and Z by the white ratios, keeps Y as the luminance, converts back
        // to RGB and drops negative channels to 0.
        if (t != 0) {
            const double X = (0.4124 * rgb[0] + 0.3576 * rgb[1] + 0.1805 * rgb[2]) * wx;
            const double Z = (0.0193 * rgb[0] + 0.1192 * rgb[1] + 0.9505 * rgb[2]) * wz;
            const double r = 3.2406 * X - 1.5372 * l - 0.4986 * Z;
            const double g = -0.9689 * X + 1.8758 * l + 0.0415 * Z;
            const double b = 0.0557 * X - 0.2040 * l + 1.0570 * Z;
            rgb[0] = std::max(r, 0.0);
            rgb[1] = std::max(g, 0.0);
            rgb[2] = std::max(b, 0.0);
        }
        float o[3];
        // The per-channel response in codes is shifted by bottom and multiplied by inv, so top
        // maps to 1 and bottom to 0.
        for (int i = 0; i < 3; ++i) {
            const double x = s * rgb[i];
            o[i] = float((M * x / (x + 1e-20 + sigma) - bottom) * inv);
        }
        if (satOn) {
            float hsl[3];
            rgb2hsl_norm(o, hsl);
            hsl[1] = float(std::min(hsl[1] * satFactor, 1.0));
            hsl2rgb_norm(hsl, o);
        }
        // The hue indexes 4096 table entries. A brightness entry of 0.5 gives k = 1 and leaves v
        // unchanged, and the shape table then rescales the chroma part v - wm around the white
        // level wm.
        if (tables) {
            float hsv[3];
            rgb2hsv_norm(o, hsv);
            double v = hsv[2], wm = std::clamp(v * (1 - hsv[1]), 0.0, 1.0);
            const int h = std::clamp(int(hsv[0] * 4095), 0, 4095);
            if (brightOn && v > 0) {
                const double k = (2 * bright[size_t(h)] - 1) * (1 - wm / v) + 1;
                v *= k;
                wm *= k;
            }
            for (int i = 0; i < 3; ++i)
                o[i] =
                    float(std::clamp(shape[3 * size_t(h) + size_t(i)] * (v - wm) + wm, 0.0, 1.0));
        }
        // Codes are truncated toward zero and clamped to 0..M.
        for (int i = 0; i < 3; ++i)
            out[i] = int(std::clamp(double(o[i]) * M, 0.0, M));
    }
};

// Largest difference between a render and the reference over the whole image.
int worst_difference(const Hdr& src, const MethodSettings& s, int bits) {
    // The source row offset is y x w x 4 because a planar RGBE row holds four planes of w bytes.
    const Out out = render(src, s, {.bits = bits});
    EXPECT_EQ(out.rc, src.h);
    const Reference ref(src.stats, s, bits);
    int worst = 0;
    for (int y = 0; y < src.h; ++y)
        for (int x = 0; x < src.w; ++x) {
            int want[3];
            ref.pixel(&src.pixels[size_t(y) * size_t(src.w) * 4], src.w, x, want);
            for (int i = 0; i < 3; ++i)
                worst = std::max(worst, std::abs(out.at(out.pixel(x, y) + size_t(i)) - want[i]));
        }
    return worst;
}

// Starts from an all-zero record rather than the method defaults, then sets only the listed slots.
MethodSettings record(std::initializer_list<std::pair<int, float>> slots) {
    MethodSettings s{};
    for (auto [i, v] : slots)
        s[i] = v;
    return s;
}

// Each setting must stay within one code of the double-precision reference, in 8 and 16 bits, on
// the ramp and on the scene.
TEST(ToneCompressor, MatchesTheDoublePrecisionResponseWithinOneCode) {
    const Hdr images[] = {ramp(), scene()};
    struct Case {
        const char* name;
        MethodSettings s;
    } cases[] = {
        {"defaults", record({})},
        {"brightness -8", record({{0, -8}})},
        {"brightness 5", record({{0, 5}})},
        {"compression -5", record({{1, -5}})},
        {"compression 5", record({{1, 5}})},
        {"contrast -5", record({{2, -5}})},
        {"contrast 5 with compression 3", record({{1, 3}, {2, 5}})},
        {"white clip 5", record({{3, 5}})},
        {"black clip 5", record({{4, 5}})},
        {"temperature 2.7", record({{12, 2.7f}})},
        {"temperature -4", record({{12, -4}})},
        {"saturation 5", record({{13, 5}})},
        {"saturation -5", record({{13, -5}})},
        {"saturation 0.5: tables without HSL", record({{13, 0.5f}})},
        {"colour lists", record({{21, 4}, {34, -3}, {43, 5}})},
    };
    for (const Case& c : cases)
        for (int bits : {8, 16})
            for (const Hdr& img : images) {
                SCOPED_TRACE(testing::Message()
                             << c.name << ", " << bits << " bits, " << img.w << " wide");
                EXPECT_LE(worst_difference(img, c.s, bits), 1);
            }
}

// At the zero record the light adaptation is (0 + 10) x 0.05 = 0.5 and the intensity exp(0) = 1.
TEST(ToneCompressor, DerivedConstants) {
    const Hdr img = scene();
    ToneCompressorConstants k0;
    ASSERT_EQ(tone_compressor_constants(record({}).slot, img.stats, 255, &k0), 1);
    EXPECT_EQ(k0.lightAdapt, 0.5f);
    EXPECT_EQ(k0.intensity, 1.0f);
    EXPECT_EQ(k0.temperature, 0);
    EXPECT_EQ(k0.saturationOn, 0);

    struct Case {
        const char* name;
        MethodSettings s;
        float g, f;
        double m;
    } cases[] = {
        {"brightness -6", record({{0, -6}}), 0.5f, float(std::exp(3.0)), k0.exponent},
        {"brightness 0", record({}), 0.5f, 1.0f, k0.exponent},
        {"brightness 5", record({{0, 5}}), 0.35f, float(std::exp(-1.75)), k0.exponent},
        {"compression -5", record({{1, -5}}), 0.5f, 1.0f, (k0.exponent - 0.01) * 0.5 + 0.01},
        {"compression 5", record({{1, 5}}), 0.5f, 1.0f, (k0.exponent - 0.9) * 0.5 + 0.9},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ToneCompressorConstants k;
        ASSERT_EQ(tone_compressor_constants(c.s.slot, img.stats, 255, &k), 1);
        EXPECT_FLOAT_EQ(k.brightnessG, c.g);
        EXPECT_FLOAT_EQ(k.intensity, c.f);
        EXPECT_NEAR(k.exponent, c.m, 1e-6);
    }

    // Slot 12 = 2.7 is t = 2: the white of 5980 K.
    ToneCompressorConstants kt;
    // int(2.7) = 2, so the white is kelvin2XYZ(6500 - 2 x 260) = 5980 K, normalised by the D65 X
    // and Z.
    ASSERT_EQ(tone_compressor_constants(record({{12, 2.7f}}).slot, img.stats, 255, &kt), 1);
    float xyz[3];
    kelvin2XYZ(5980, xyz);
    EXPECT_EQ(kt.temperature, 2);
    EXPECT_FLOAT_EQ(kt.whiteX, xyz[0] / 0.950456f);
    EXPECT_FLOAT_EQ(kt.whiteZ, xyz[2] / 1.088754f);

    // Slot 13 = 0.5: the tables are built (the render changes) but HSL saturation is off.
    ToneCompressorConstants ks;
    // The record is compared in 16 bits, where a small table effect cannot round away.
    ASSERT_EQ(tone_compressor_constants(record({{13, 0.5f}}).slot, img.stats, 255, &ks), 1);
    EXPECT_EQ(ks.saturationOn, 0);
    EXPECT_FALSE(same(render(img, record({{13, 0.5f}}), {.bits = 16}),
                      render(img, record({}), {.bits = 16})));
}

// Row 1 of the ramp is neutral: each pixel's three codes must be equal and nondecreasing along x,
// including at saturation 6 and with mixed settings.
TEST(ToneCompressor, GreyStaysGreyAndARampStaysMonotone) {
    const Hdr img = ramp(256, 2);
    for (const MethodSettings& s :
         {record({}), record({{13, 6}}), record({{0, 4}, {1, -3}, {2, 6}})}) {
        const Out out = render(img, s, {.bits = 16});
        ASSERT_EQ(out.rc, 2);
        int previous = -1;
        for (int x = 0; x < img.w; ++x) {
            const size_t p = out.pixel(x, 1);
            EXPECT_EQ(out.at(p), out.at(p + 1)) << x;
            EXPECT_EQ(out.at(p), out.at(p + 2)) << x;
            EXPECT_GE(out.at(p), previous) << x;
            previous = out.at(p);
        }
        // With slot 4 at 0, bottom equals the darkest response, so that pixel maps exactly to code
        // 0.
        EXPECT_EQ(out.at(out.pixel(0, 1)), 0);  // the black clip point
        EXPECT_GT(out.at(out.pixel(img.w - 1, 1)), 60000);
    }
}

// Every pixel must take the code of the corner on its side of the edge, on every row.
TEST(ToneCompressor, GlobalOperatorKeepsAStepEdgeAndAVerticalRampInOrder) {
    // A global operator maps equal values to equal codes: no halo at the edge.
    const Hdr edge(lvtest::to_planar_rgbe(lvtest::make_step_edge(16, 6, 0.02f, 50.0f), 16, 6), 16,
                   6);
    const Out e = render(edge, record({}));
    ASSERT_EQ(e.rc, 6);
    for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 16; ++x)
            EXPECT_EQ(e.at(e.pixel(x, y)), e.at(e.pixel(x < 8 ? 0 : 15, 0))) << x << ", " << y;
    EXPECT_LT(e.at(e.pixel(0, 0)), e.at(e.pixel(15, 0)));

    // A 3 x 200 ramp running down the columns; column 1 must be nondecreasing from top to bottom.
    const Hdr ramp(lvtest::to_planar_rgbe(lvtest::make_log_ramp(3, 200, false), 3, 200), 3, 200);
    const Out r = render(ramp, record({}), {.bits = 16});
    ASSERT_EQ(r.rc, 200);
    for (int y = 1; y < 200; ++y)
        EXPECT_GE(r.at(r.pixel(1, y)), r.at(r.pixel(1, y - 1))) << y;
}

// The exponent plane of row 3 starts at 3 x 40 x 4 + 3 x 40; the 0xAB fill proves the zeros were
// written.
TEST(ToneCompressor, ExponentZeroWritesBlack) {
    Hdr img = scene(40, 20);
    for (int x = 5; x < 15; ++x)
        img.pixels[size_t(3) * 40 * 4 + 3 * 40 + size_t(x)] = 0;  // row 3, exponents 0
    const Out out = render(img, record({{0, 5}}), {.fill = 0xAB});
    ASSERT_EQ(out.rc, 20);
    for (int x = 5; x < 15; ++x)
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(out.at(out.pixel(x, 3) + size_t(i)), 0);
}

// rowOut is 30 x 4 + 5 = 125, so pixel(30, y) is the first of the 5 padding samples at the end of
// row y.
TEST(ToneCompressor, ChannelOrderPaddingAndSamplesPerPixel) {
    const Hdr img = scene(30, 10);
    const Out rgb = render(img, record({}));
    const Out bgr4 = render(img, record({}), {.spp = 4, .pad = 5, .bgr = 1, .fill = 0x5A});
    ASSERT_EQ(bgr4.rc, 10);
    for (int y = 0; y < 10; ++y) {
        for (int x = 0; x < 30; ++x) {
            const size_t a = rgb.pixel(x, y), b = bgr4.pixel(x, y);
            EXPECT_EQ(bgr4.at(b + 3), rgb.at(a));      // red last
            EXPECT_EQ(bgr4.at(b + 1), rgb.at(a + 1));  // green at (spp - 1) / 2
            EXPECT_EQ(bgr4.at(b), rgb.at(a + 2));      // blue first
            EXPECT_EQ(bgr4.at(b + 2), 0x5A);           // the extra sample is not written
        }
        for (int i = 0; i < 5; ++i)
            EXPECT_EQ(bgr4.at(bgr4.pixel(30, y) + size_t(i)), 0x5A);  // padding untouched
    }
}

// Slots 56 and 57 give the column range 10..19; every other column keeps the 0xAB fill.
TEST(ToneCompressor, ColumnRangeWritesOnlyItsColumns) {
    const Hdr img =
        Hdr(lvtest::to_planar_rgbe(lvtest::make_log_ramp(100, 3, true), 100, 3), 100, 3);
    const Out full = render(img, record({}));
    const Out part = render(img, record({{56, 10}, {57, 20}}), {.fill = 0xAB});
    ASSERT_EQ(part.rc, 3);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 100; ++x)
            for (int i = 0; i < 3; ++i) {
                const size_t p = part.pixel(x, y) + size_t(i);
                EXPECT_EQ(part.at(p), x >= 10 && x < 20 ? full.at(p) : 0xAB) << x;
            }
}

// rc is the row count of the last band, h - (threads - 1) x (h / threads): 37 rows on 8 threads
// give 37 - 7 x 4 = 9; 5 rows give 5 on 8 threads and 3 on 2.
TEST(ToneCompressor, OutputDoesNotDependOnTheThreadCount) {
    const MethodSettings s = record({{0, 2}, {13, 3}, {21, 4}});
    for (const Hdr& img : {scene(64, 37), scene(64, 5)}) {  // 5 rows: bands 0-6 of 8 are empty
        const Out one = render(img, s, {.bits = 16});
        for (int threads : {2, 8}) {
            const Out n = render(img, s, {.bits = 16, .threads = threads});
            EXPECT_EQ(n.rc, img.h - (threads - 1) * (img.h / threads));  // the last band's rows
            EXPECT_TRUE(same(n, one)) << threads << " threads, " << img.h << " rows";
        }
    }
}

// Each failing case must leave the 0x11 fill untouched; a single 8-pixel row still renders and
// returns 1.
TEST(ToneCompressor, ResultCodes) {
    const Hdr img = scene(32, 16);
    struct Case {
        const char* name;
        Hdr src;
        int rc;
    } cases[] = {
        {"all black", Hdr(lvtest::make_black_rgbe(8, 8), 8, 8), kErrNoRange},
        {"one pixel", Hdr(lvtest::to_planar_rgbe({4.0f, 4.0f, 4.0f}, 1, 1), 1, 1), kErrNoRange},
        {"one dim pixel", Hdr(lvtest::to_planar_rgbe({0.5f, 0.5f, 0.5f}, 1, 1), 1, 1), kErrNoRange},
        {"one row", Hdr(lvtest::to_planar_rgbe(lvtest::make_log_ramp(8, 1, true), 8, 1), 8, 1), 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Out out = render(c.src, record({}), {.fill = 0x11});
        EXPECT_EQ(out.rc, c.rc);
        if (c.rc < 0) {
            for (uint8_t v : out.s8)
                ASSERT_EQ(v, 0x11);  // nothing written
        }
    }

    // Clips that leave no range: 3 x slot 3 + 2 x slot 4 at 100 and beyond.
    for (const MethodSettings& s : {record({{3, 20}, {4, 20}}), record({{3, 40}}),
                                    record({{4, 50}}), record({{3, 19}, {4, 21.5f}})}) {
        EXPECT_EQ(render(img, s).rc, kErrNoRange);
    }
    EXPECT_GT(render(img, record({{3, 19}, {4, 20}})).rc, 0);

    // Float pixels that are all infinite or all NaN leave no range either.
    for (float v : {INFINITY, NAN}) {
        // Twelve RGB float pixels, read through the float layout without an exponent table; stats
        // 0 and 1 are set before logMinMaxMoy as in the float test below.
        const std::vector<float> px(4 * 3 * 3, v);
        LogLumStats stats{};
        stats[0] = 32.0f;
        stats[1] = 3.0f;
        const auto* bytes = reinterpret_cast<const uint8_t*>(px.data());
        ASSERT_EQ(logMinMaxMoy(4, 3, nullptr, bytes, &stats), 3);
        DimParams dim = lvtest::rgbe_dims(4, 3);
        dim.layout2 = kLayoutFloatInput;
        OptimParams optim;
        init_optim_param(&optim);
        std::vector<uint8_t> out(4 * 3 * 3, 0x11);
        const MethodSettings s = record({});
        EXPECT_EQ(tm_simple(s.slot, nullptr, &stats, nullptr, px.data(), out.data(), dim, optim),
                  kErrNoRange)
            << v;
    }
}

// ldexp scales every channel by an exact power of two; each scaled picture must stay within one
// 8-bit code of the unscaled one.
TEST(ToneCompressor, ScaleInvarianceOfThePicture) {
    // The merge's scale is arbitrary (exposure time, ISO, base photo): the same scene at
    // 2^-12 to 2^4, its brightest luminance from 0.006 to 400, gives the same picture.
    const int w = 48, h = 32;
    const std::vector<float> rgb = lvtest::make_scene(w, h);
    auto at_scale = [&](int k) {
        std::vector<float> scaled = rgb;
        for (float& v : scaled)
            v = std::ldexp(v, k);
        return Hdr(lvtest::to_planar_rgbe(scaled, w, h), w, h);
    };
    const Hdr one = at_scale(0);
    const MethodSettings strong = record({{0, 3}, {1, -4}, {3, 2}, {4, 3}, {13, 4}});
    for (const MethodSettings& s : {record({}), strong}) {
        const Out ref = render(one, s);
        ASSERT_EQ(ref.rc, h);
        for (int k : {-12, -8, -4, 4}) {
            const Out out = render(at_scale(k), s);
            ASSERT_EQ(out.rc, h);
            int worst = 0;
            for (size_t i = 0; i < out.s8.size(); ++i)
                worst = std::max(worst, std::abs(int(out.s8[i]) - int(ref.s8[i])));
            EXPECT_LE(worst, 1) << "2^" << k;
        }
    }
}

TEST(ToneCompressor, FlatSceneRendersMidGreyThatBrightnessMoves) {
    // A flat scene has no range of its own: at Brightness 0 it lands in the middle of the
    // output, at any level, also in 16 bits and from an extra block of an adjustment map;
    // the Brightness setting moves it.
    for (float level : {1e-10f, 0.18f, 1e6f}) {
        // Levels from 1e-10 to 1e6 must all land within 2 codes of 32767.
        const Hdr img(lvtest::to_planar_rgbe(lvtest::make_uniform(6, 4, level), 6, 4), 6, 4);
        const Out out = render(img, record({}), {.bits = 16});
        ASSERT_EQ(out.rc, 4) << level;
        for (uint16_t v : out.s16)
            EXPECT_NEAR(v, 32767, 2) << level;
    }
    const Hdr grey(lvtest::to_planar_rgbe(lvtest::make_uniform(6, 4, 0.18f), 6, 4), 6, 4);
    // Brightness must raise the grey code strictly at every step from -6 to 6.
    int previous = -1;
    for (float brightness : {-6.0f, -2.0f, 0.0f, 2.0f, 6.0f}) {
        const Out out = render(grey, record({{0, brightness}}));
        ASSERT_EQ(out.rc, 4);
        EXPECT_GT(out.s8[0], previous) << brightness;
        previous = out.s8[0];
    }
    // Two settings blocks: slot 55 is 1, and the second block sets brightness 4. Map pixels with
    // block byte 255 render as without a map, so pixel 1 stays at 127 while pixel 0 matches a
    // plain render at brightness 4.
    std::vector<float> settings(2 * kMethodSettingsSlots, 0.0f);
    settings[55] = 1;
    settings[kMethodSettingsSlots + 0] = 4;  // the block is brighter
    std::vector<uint8_t> map(6 * 4 * 2, 255);
    map[0] = 255, map[1] = 0;  // pixel 0 wholly the block's
    const Out mapped = render(grey, settings.data(), {.map = map.data()});
    ASSERT_EQ(mapped.rc, 4);
    EXPECT_EQ(mapped.s8[3], 127);
    EXPECT_EQ(mapped.s8[0], render(grey, record({{0, 4}})).s8[0]);
}

// Cases: slot 1 = 2 with slot 2 = 20 gives 32 / 24, slot 2 = 30 gives 2, and -30 gives -1; they
// are held to 1, 1 and 0.
TEST(ToneCompressor, LightAdaptationIsHeldToZeroToOne) {
    // Slot 2 above slot 1 + 10, above 10 with slot 1 <= 0, or below -10 pushed c out of 0..1
    // and made (f Ia)^m NaN for part of the pixels.
    const Hdr img = scene(48, 32);
    struct Case {
        const char* name;
        MethodSettings s;
        float c;
    } cases[] = {
        {"contrast 20 over compression 2", record({{1, 2}, {2, 20}}), 1.0f},
        {"contrast 30 without compression", record({{2, 30}}), 1.0f},
        {"contrast -30", record({{2, -30}}), 0.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ToneCompressorConstants k;
        ASSERT_EQ(tone_compressor_constants(c.s.slot, img.stats, 255, &k), 1);
        EXPECT_EQ(k.lightAdapt, c.c);
        const Out out = render(img, c.s);
        EXPECT_EQ(out.rc, img.h);
        // Slot 2 = 10 or -10 gives c = 1 or 0 inside the formula, so clamping must render the same
        // bytes.
        if (c.s[1] == 0) {  // the same c reached from inside the range renders the same
            const Out inside = render(img, record({{2, c.c == 1.0f ? 10.0f : -10.0f}}));
            EXPECT_TRUE(same(out, inside));
        }
    }
}

// Every listed slot, the colour slots 21..48 included, takes each extreme value in the main block
// and in blocks 1 and 2, with and without a map, on 3 threads.
TEST(ToneCompressor, HostileSlotsRenderOrReportNoRange) {
    const Hdr img = scene(24, 12);
    const float values[] = {1e30f, -1e30f, std::numeric_limits<float>::infinity(),
                            -std::numeric_limits<float>::infinity(),
                            std::numeric_limits<float>::quiet_NaN()};
    std::vector<int> slots = {0, 1, 2, 3, 4, 12, 13, 55, 56, 57};
    for (int i = 21; i <= 48; ++i)
        slots.push_back(i);
    // Room for every block a map can name.
    std::vector<float> settings(size_t(kMaxExtraBlocks + 1) * kMethodSettingsSlots, 0.0f);
    std::vector<uint8_t> map(size_t(img.w) * img.h * 2);
    // The weight byte is the low byte of 7 x i; the block byte is 255 where i is a multiple of 6
    // and otherwise the low byte of i, so many pixels name blocks beyond the two that are filled.
    for (size_t i = 0; i < map.size(); i += 2) {
        map[i] = uint8_t(i * 7);
        map[i + 1] = uint8_t(i % 3 == 0 ? 255 : i);
    }
    for (int slot : slots)
        for (float v : values)
            for (bool withMap : {false, true}) {
                SCOPED_TRACE(testing::Message()
                             << "slot " << slot << " = " << v << (withMap ? ", map" : ""));
                std::fill(settings.begin(), settings.end(), 0.0f);
                settings[size_t(slot)] = v;
                if (withMap && slot != 55) settings[55] = 2;
                for (size_t b = 1; b <= 2; ++b)
                    settings[b * kMethodSettingsSlots + size_t(slot)] = v;
                const Out out =
                    render(img, settings.data(),
                           {.bits = 16, .threads = 3, .map = withMap ? map.data() : nullptr});
                // 12 rows on 3 threads leave 4 rows in the last band.
                EXPECT_TRUE(out.rc == img.h / 3 || out.rc == kErrNoRange) << out.rc;
            }
}

// ScopedWorkAllocFailure(k) makes the k-th work allocation fail; each of the first four must end
// the render with kErrNoMemory.
TEST(ToneCompressor, FailuresReleaseEverythingAndWriteNothing) {
    const Hdr img = scene(32, 16);
    // Allocations: the shape, brightness, built and flag tables, then the colour curve.
    for (int k : {1, 2, 3, 4}) {
        ScopedWorkAllocFailure fail(k);
        EXPECT_EQ(render(img, record({}), {.fill = 0x11}).rc, kErrNoMemory) << k;
    }
    {
        // A colour table that cannot be built fails the render instead of dropping the user's
        // per-colour settings.
        ScopedWorkAllocFailure fail(5);
        const Out out = render(img, record({{21, 5}}), {.fill = 0x11});
        EXPECT_EQ(out.rc, kErrNoMemory);
        EXPECT_TRUE(std::all_of(out.s8.begin(), out.s8.end(), [](uint8_t v) { return v == 0x11; }));
    }
    {
        // The third thread start fails on a 4-thread render, and the render reports
        // kErrThreadStart.
        ScopedThreadStartFailure fail(3);
        EXPECT_EQ(render(img, record({}), {.threads = 4}).rc, kErrThreadStart);
    }
}

// Map pairs are weight, block: 200 with block 255 matches no map, 255 with block 0 is wholly the
// block, and 127 must land within one code of the mean of plain and block.
TEST(ToneCompressor, AdjustmentMapBlendsTheExtraBlock) {
    const Hdr img = scene(40, 24);
    std::vector<float> settings(2 * kMethodSettingsSlots, 0.0f);
    settings[55] = 1;
    settings[kMethodSettingsSlots + 0] = 6;   // the block is brighter
    settings[kMethodSettingsSlots + 13] = 4;  // and more saturated
    auto with_map = [&](uint8_t weight, uint8_t block) {
        std::vector<uint8_t> map(size_t(img.w) * img.h * 2);
        for (size_t i = 0; i < map.size(); i += 2) {
            map[i] = weight;
            map[i + 1] = block;
        }
        return render(img, settings.data(), {.bits = 16, .map = map.data()});
    };
    const Out plain = render(img, settings.data(), {.bits = 16});
    const Out none = with_map(200, 255);
    const Out block = with_map(255, 0);
    const Out half = with_map(127, 0);
    // Only one extra block exists, so block 9 must render exactly as block 0.
    const Out capped = with_map(255, 9);  // beyond the last block: the last block
    EXPECT_TRUE(same(none, plain));
    EXPECT_TRUE(same(capped, block));
    EXPECT_FALSE(same(block, plain));
    int worst = 0;
    for (size_t i = 0; i < half.s16.size(); ++i)
        worst = std::max(worst,
                         std::abs(int(half.s16[i]) - (int(plain.s16[i]) + int(block.s16[i])) / 2));
    EXPECT_LE(worst, 1);
}

// Float input has no exponent table; the interleaved 16-bit render is the reference for the planar
// renders on 1 and 4 threads and for the BGR render.
TEST(ToneCompressor, FloatInputAndPlanarOutput) {
    const int w = 20, h = 6;
    const std::vector<float> rgb = lvtest::make_scene(w, h);
    const std::vector<float> before = rgb;
    LogLumStats stats{};
    stats[0] = 32.0f;
    stats[1] = 3.0f;
    ASSERT_EQ(logMinMaxMoy(w, h, nullptr, reinterpret_cast<const uint8_t*>(rgb.data()), &stats), h);

    DimParams dim;
    init_dim_param(&dim);
    dim.width = w;
    dim.height = h;
    dim.rowOut = w * 3;
    dim.bpsOut = 16;
    dim.layout2 = kLayoutFloatInput;
    OptimParams optim;
    init_optim_param(&optim);
    const MethodSettings s{};
    std::vector<uint16_t> inter(size_t(w) * h * 3), planes(size_t(w) * h * 3);
    ASSERT_EQ(tm_simple(s.slot, nullptr, &stats, nullptr, rgb.data(), inter.data(), dim, optim), h);
    for (int threads : {1, 4}) {
        dim.layout1 = kLayoutPlanar;
        optim.nbProc = threads;
        std::fill(planes.begin(), planes.end(), 0);
        ASSERT_EQ(
            tm_simple(s.slot, nullptr, &stats, nullptr, rgb.data(), planes.data(), dim, optim), h);
        EXPECT_EQ(rgb, before);  // the caller's source is never the conversion's scratch
        const size_t n = size_t(w) * h;
        // Planar output puts channel c of pixel i at c x n + i.
        for (size_t i = 0; i < n; ++i)
            for (size_t c = 0; c < 3; ++c)
                ASSERT_EQ(planes[c * n + i], inter[i * 3 + c])
                    << threads << " threads, pixel " << i;
    }
    // Red first and blue last in the source whatever the output order.
    dim.layout1 = 0;
    dim.bgrOrder = 1;
    optim.nbProc = 1;
    std::vector<uint16_t> bgr(inter.size());
    ASSERT_EQ(tm_simple(s.slot, nullptr, &stats, nullptr, rgb.data(), bgr.data(), dim, optim), h);
    // Swapping the order swaps the first and third samples of each pixel and keeps the middle one.
    for (size_t i = 0; i < inter.size(); i += 3) {
        EXPECT_EQ(bgr[i], inter[i + 2]);
        EXPECT_EQ(bgr[i + 2], inter[i]);
    }
}

// The conversion writes the planes back over the image and uses the second buffer as scratch.
// Pixel 0 is 1, 2, 3, 4 with blue first, so red is sample 3: the red plane reads 4, 8, 14, 18.
TEST(ToneCompressorPlanes, ConversionReadsRealRowsAndRefusesWhatCannotHoldThreePlanes) {
    // Two rows of 2 pixels, 4 samples a pixel (blue first), 3 padding samples a row.
    DimParams dim;
    init_dim_param(&dim);
    dim.width = 2;
    dim.height = 2;
    dim.spp = 4;
    dim.bpsOut = 8;
    dim.rowOut = 11;
    dim.bgrOrder = 1;
    std::vector<uint8_t> img = {1,  2,  3,  4,  5,  6,  7,  8,  90, 91, 92,  //
                                11, 12, 13, 14, 15, 16, 17, 18, 93, 94, 95};
    std::vector<uint8_t> scratch(img.size());
    ASSERT_EQ(rgb_interleaved2color_planes(scratch.data(), img.data(), dim), 2);
    const std::vector<uint8_t> planes = {4, 8, 14, 18, 2, 6, 12, 16, 1, 5, 11, 15};
    EXPECT_TRUE(std::equal(planes.begin(), planes.end(), img.begin()));

    struct Case {
        const char* name;
        int spp, row, bits;
    } refused[] = {{"one sample", 1, 2, 8}, {"two samples", 2, 4, 16}, {"float", 3, 6, 32}};
    // With fewer than three 8- or 16-bit samples, or with float samples, the call returns 0 and
    // leaves the image byte for byte unchanged.
    for (const Case& c : refused) {
        SCOPED_TRACE(c.name);
        dim.spp = c.spp;
        dim.rowOut = c.row;
        dim.bpsOut = c.bits;
        std::vector<uint8_t> small(size_t(c.row) * 2 * 4, 9), copy = small, room(small.size());
        EXPECT_EQ(rgb_interleaved2color_planes(room.data(), small.data(), dim), 0);
        EXPECT_EQ(small, copy);
    }
}

TEST(ToneCompressorLogLum, GeometricMeanRangeAndDarkPixels) {
    // Three pixels of 8-bit samples through an identity-like table: L = 1, 4, 0.
    std::vector<float> table(256);
    for (int i = 0; i < 256; ++i)
        table[size_t(i)] = float(i);
    // The Rec. 709 weights sum to 1, so through the identity table the first two pixels have
    // luminance 1 and 4.
    const std::vector<uint8_t> px = {1, 1, 1, 4, 4, 4, 0, 0, 0};
    float result[3] = {};
    std::vector<float> ln(3);
    ASSERT_EQ(get_log_lum(2, 3, 1, 3, 9, result, table.data(), px.data(), ln.data()), 2);
    const float l1 = float(std::log(double(0.2126f + 0.7152f + 0.0722f)));
    const float l4 = float(std::log(double(0.2126f * 4 + 0.7152f * 4 + 0.0722f * 4)));
    EXPECT_EQ(ln[0], l1);
    EXPECT_EQ(ln[1], l4);
    EXPECT_EQ(ln[2], l1);  // the dark pixel takes the minimum
    // 2 is the geometric mean sqrt(1 x 4) of the two lit pixels, and 1 is the lower of them.
    EXPECT_NEAR(result[0], 2.0f, 1e-5);
    EXPECT_NEAR(result[1], 2.0f, 1e-5);
    EXPECT_NEAR(result[2], 1.0f, 1e-5);
    // These two variations of the call report 0.
    EXPECT_EQ(get_log_lum(1, 3, 1, 3, 9, result, nullptr, px.data(), ln.data()), 0);
    EXPECT_EQ(get_log_lum(2, 3, 1, 3, 8, result, table.data(), px.data(), ln.data()), 0);
}

}  // namespace
