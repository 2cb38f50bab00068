/*
 * Tests lv_adjust_colors on small synthetic interleaved images in 8 and 16 bits, with red first or
 * blue first. Image keeps a DimParams next to one sample vector per depth and finds red, green and
 * blue from spp and bgrOrder. adjust passes that buffer and those dims in a single call. Results
 * are compared against an untouched copy, against a run with other settings, or against values
 * worked out in the test. The scoped hooks from test_hooks.h force thread start and allocation
 * failures.
 */
#include "imaging/core/core.h"
#include "imaging/core/test_hooks.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include <gtest/gtest.h>

namespace {

// Added to a colour list base (21, 31 or 41), this reaches the list's green entry.
constexpr int kGreen = 3;  // list position of green

// An interleaved image of 8- or 16-bit samples.
struct Image {
    // Input and output get the same depth and row length, because one buffer is passed for both.
    DimParams dim{};
    // Only the vector for the chosen depth is filled; the other stays empty, so comparing both
    // vectors still works.
    std::vector<uint16_t> s16;
    std::vector<uint8_t> s8;

    Image(int width, int height, int bits, int spp = 3, int bgr = 0, int pad = 0) {
        // A row is width x spp samples plus pad unused samples. For example, width 37, spp 4 and
        // pad 3 give 151.
        const int row = width * spp + pad;
        dim = make_dim_params(width, height, spp, bits, bits, row, row, bgr);
        const size_t n = size_t(dim.rowOut) * size_t(height);
        if (bits == 16)
            s16.assign(n, 0);
        else
            s8.assign(n, 0);
    }
    int max() const { return dim.bpsOut == 16 ? 65535 : 255; }
    void* data() { return dim.bpsOut == 16 ? static_cast<void*>(s16.data()) : s8.data(); }
    int get(size_t i) const { return dim.bpsOut == 16 ? s16[i] : s8[i]; }
    void set(size_t i, int v) {
        if (dim.bpsOut == 16)
            s16[i] = static_cast<uint16_t>(v);
        else
            s8[i] = static_cast<uint8_t>(v);
    }
    // Steps by rowOut rather than width x spp, so padding at the end of a row is skipped.
    size_t at(int x, int y, int c) const {
        return size_t(y) * size_t(dim.rowOut) + size_t(x) * size_t(dim.spp) + size_t(c);
    }
    // Channel index of red (0), green (1) or blue (2).
    int channel(int rgb) const {
        // Green is the middle channel, (spp - 1) / 2, which is 1 for both spp 3 and spp 4.
        if (rgb == 1) return (dim.spp - 1) / 2;
        // Red sits at 0 when bgrOrder is 0 and blue sits at 0 otherwise; the other one takes spp -
        // 1. With spp 4 and blue first, red is at 3.
        const bool first = (rgb == 0) == (dim.bgrOrder == 0);
        return first ? 0 : dim.spp - 1;
    }
    int red(int x, int y) const { return get(at(x, y, channel(0))); }
    int green(int x, int y) const { return get(at(x, y, channel(1))); }
    int blue(int x, int y) const { return get(at(x, y, channel(2))); }
    void set_rgb(int x, int y, int r, int g, int b) {
        set(at(x, y, channel(0)), r);
        set(at(x, y, channel(1)), g);
        set(at(x, y, channel(2)), b);
    }
    // dim is not compared, so two images whose bgrOrder differs but whose samples match count as
    // equal.
    bool operator==(const Image& o) const { return s16 == o.s16 && s8 == o.s8; }

    // Every row a grey ramp from black to white.
    static Image grey_ramp(int width, int height, int bits, int bgr = 0) {
        Image im(width, height, bits, 3, bgr);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                // The ramp spreads 0 to max across the row. For width 64 at 8 bits, x 32 gives
                // lround(32 x 255 / 63) = 130.
                const int v = int(std::lround(double(x) * im.max() / (width - 1)));
                im.set_rgb(x, y, v, v, v);
            }
        return im;
    }
    // The seed makes the noise repeatable. Every sample is filled, including a fourth channel and
    // padding.
    static Image noise(int width, int height, int bits, unsigned seed, int spp = 3, int pad = 0) {
        Image im(width, height, bits, spp, 0, pad);
        std::mt19937 rng(seed);
        std::uniform_int_distribution<int> d(0, im.max());
        for (size_t i = 0; i < (bits == 16 ? im.s16.size() : im.s8.size()); ++i)
            im.set(i, d(rng));
        return im;
    }
};

struct Format {
    const char* name;
    int bits, bgr;
};
constexpr Format kFormats[] = {
    {"8-bit red first", 8, 0},
    {"8-bit blue first", 8, 1},
    {"16-bit red first", 16, 0},
    {"16-bit blue first", 16, 1},
};

// Runs on one thread unless told otherwise. The result is returned as is, and tests compare it
// with row counts, with 1 or with the error codes.
int adjust(Image& im, int method, const MethodSettings* s, const uint8_t* map = nullptr,
           int threads = 1) {
    return lv_adjust_colors(threads, 0, method, s, map, im.data(), im.dim);
}

// Settings that run every per-pixel step.
MethodSettings everything() {
    MethodSettings s{};
    s[2] = 4;   // Details Enhancer saturation
    s[8] = -3;  // brightness
    s[12] = 6;
    // The three colour lists get mixed signs, so most entries differ from one another and from
    // zero.
    for (int i = 0; i < kColorListLength; ++i) {
        s[21 + i] = float(i - 4);
        s[31 + i] = float(7 - 2 * i);
        s[41 + i] = float(2 * i - 6);
    }
    return s;
}

}  // namespace

TEST(ColourAdjust, NothingToDoReturnsOneAndLeavesTheImage) {
    MethodSettings neutralTb{};
    // The Tone Balancer's saturation slot at 5/3 is the value this test treats as neutral.
    neutralTb[13] = 5.0f / 3.0f;
    struct Case {
        const char* name;
        int method;
        MethodSettings s;
    };
    const Case cases[] = {
        {"all zero", kMethodDetailsEnhancer, MethodSettings{}},
        {"Tone Balancer at its neutral saturation", kMethodToneBalancer, neutralTb},
        {"fusion without clips", kMethodFusionNatural, MethodSettings{}},
    };
    for (const Format& f : kFormats) {
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << f.name << ", " << c.name);
            Image im = Image::noise(17, 9, f.bits, 3);
            // noise builds a red-first image, so the order is switched afterwards; the samples
            // themselves stay the same.
            im.dim.bgrOrder = f.bgr;
            const Image before = im;
            EXPECT_EQ(adjust(im, c.method, &c.s, nullptr, 4), 1);
            EXPECT_TRUE(im == before);
        }
    }
}

TEST(ColourAdjust, TemperatureWarmsOrCoolsGreys) {
    for (const Format& f : kFormats) {
        for (float v : {10.0f, -10.0f}) {
            SCOPED_TRACE(testing::Message() << f.name << ", slot 12 = " << v);
            Image im = Image::grey_ramp(64, 2, f.bits, f.bgr);
            MethodSettings s{};
            s[12] = v;
            // At 1 thread the result equals the height, 2 here.
            EXPECT_EQ(adjust(im, kMethodDetailsEnhancer, &s), 2);
            for (int x = 8; x < 56; ++x) {
                const int r = im.red(x, 1), b = im.blue(x, 1);
                if (v > 0) {
                    EXPECT_GT(r, b) << x;
                } else {
                    EXPECT_LT(r, b) << x;
                }
            }
            // Black at x 0 must stay 0 in both directions.
            EXPECT_EQ(im.red(0, 0), 0) << "black stays black";
        }
    }
}

TEST(ColourAdjust, EightAndSixteenBitsAgree) {
    Image im8 = Image::noise(40, 6, 8, 11);
    Image im16(40, 6, 16);
    for (size_t i = 0; i < im8.s8.size(); ++i)
        im16.s16[i] = uint16_t(im8.s8[i] * 257);
    // Without the temperature step, whose 8-bit linear table is coarse in the darks.
    MethodSettings s = everything();
    s[12] = 0;
    adjust(im8, kMethodDetailsEnhancer, &s);
    adjust(im16, kMethodDetailsEnhancer, &s);
    for (size_t i = 0; i < im8.s8.size(); ++i)
        ASSERT_NEAR(im16.s16[i] / 257.0, im8.s8[i], 2.0) << i;
}

TEST(ColourAdjust, GreysKeepTheirValueUnderColourListsButNotUnderBrightness) {
    for (const Format& f : kFormats) {
        SCOPED_TRACE(f.name);
        MethodSettings s{};
        for (int i = 0; i < kColorListLength; ++i) {
            s[21 + i] = 10;
            s[31 + i] = -7;
            s[41 + i] = i % 2 ? 10.0f : -10.0f;
        }
        // With every list and the global saturation active, greys must come back bit for bit.
        s[2] = 8;  // global saturation
        Image im = Image::grey_ramp(300, 2, f.bits, f.bgr);
        const Image before = im;
        EXPECT_GT(adjust(im, kMethodDetailsEnhancer, &s), 0);
        EXPECT_TRUE(im == before);

        // The brightness power 2^(-b / 20) = 1/2 still lifts the greys, and they stay grey.
        s[8] = 20;
        EXPECT_GT(adjust(im, kMethodDetailsEnhancer, &s), 0);
        for (int x = 0; x < 300; ++x) {
            const int v = before.red(x, 0);
            ASSERT_EQ(im.red(x, 0), im.green(x, 0));
            ASSERT_EQ(im.red(x, 0), im.blue(x, 0));
            // The expected grey is the square root on the unit scale. At 8 bits, v = 64 gives
            // sqrt(64 / 255) x 255 ≈ 127.7, truncated to 127.
            const int want = static_cast<int>(std::sqrt(double(v) / im.max()) * im.max());
            ASSERT_NEAR(im.red(x, 0), want, 1) << x;
        }
    }
}

TEST(ColourAdjust, HueShiftMovesGreenTowardAquaAndLeavesRed) {
    for (const Format& f : kFormats) {
        SCOPED_TRACE(f.name);
        Image im(2, 1, f.bits, 3, f.bgr);
        const int top = im.max();
        im.set_rgb(0, 0, 0, top, 0);
        im.set_rgb(1, 0, top, 0, 0);
        MethodSettings s{};
        // This sets the green entry of the list at slot 31; kMethodFusionInterior is run with it.
        s[31 + kGreen] = 10;
        adjust(im, kMethodFusionInterior, &s);
        EXPECT_EQ(im.red(0, 0), 0);
        EXPECT_EQ(im.green(0, 0), top);
        EXPECT_GE(im.blue(0, 0), top - 1) << "green becomes aqua";
        EXPECT_EQ(im.red(1, 0), top);
        EXPECT_EQ(im.green(1, 0), 0);
        EXPECT_EQ(im.blue(1, 0), 0);
    }
}

TEST(ColourAdjust, FusionClipsStretchTheLevels) {
    for (int method : {kMethodFusionNatural, kMethodFusionInterior}) {
        SCOPED_TRACE(method);
        // lo = 10 x 0.015 = 0.15, hi = 1 - 10 x 0.015 = 0.85.
        MethodSettings s{};
        s[4] = 10;
        s[5] = 10;
        // A 16-bit image is used so the stretched levels can be checked within 2.
        Image im(5, 1, 16);
        const int greys[5] = {0, 9830, 32768, 55706, 65535};  // 0, 0.15, 0.5, 0.85, 1
        for (int x = 0; x < 5; ++x)
            im.set_rgb(x, 0, greys[x], greys[x], greys[x]);
        EXPECT_EQ(adjust(im, method, &s), 1);
        // A grey g maps to (g - 0.15) / 0.7 and is held to 0..1, so 0.5 stays at 0.5.
        const int want[5] = {0, 0, 32768, 65535, 65535};
        for (int x = 0; x < 5; ++x) {
            EXPECT_NEAR(im.red(x, 0), want[x], 2) << x;
            EXPECT_EQ(im.red(x, 0), im.blue(x, 0));
        }
    }
    // Other methods have no clip slots there.
    MethodSettings s{};
    s[4] = 10;
    s[5] = 10;
    Image im = Image::grey_ramp(16, 1, 8);
    // Only the return value is checked here.
    EXPECT_EQ(adjust(im, kMethodToneCompressor, &s), 1);
}

TEST(ColourAdjust, ToneBalancerFactorBrightensColoursOnly) {
    MethodSettings s{};
    s[13] = 5.0f / 3.0f;
    s[7] = 5;
    Image im(2, 1, 8);
    im.set_rgb(0, 0, 100, 50, 20);
    im.set_rgb(1, 0, 90, 90, 90);
    EXPECT_EQ(adjust(im, kMethodToneBalancer, &s), 1);
    EXPECT_GT(im.red(0, 0), 100);
    // The grey pixel keeps 90 while the coloured pixel's red rises above 100.
    EXPECT_EQ(im.red(1, 0), 90);
}

// The adjustment map blends a labelled pixel's result of its own record into
// the main record's result by the map weight.
TEST(ColourAdjust, MapBlendsTheLabelsRecordByWeight) {
    const int width = 40, height = 5;
    // Main record, then two further records (labels 0 and 1).
    MethodSettings s[3] = {};
    s[0][12] = 8;
    // Slot 55 of the main record holds 2 here, one for each further record, and 1 in the later
    // tests that use one further record.
    s[0][55] = 2;
    s[1][12] = -8;
    s[1][2] = 6;
    s[2][31 + kGreen] = 10;

    // Each pixel has two map bytes, a weight followed by a label.
    std::vector<uint8_t> map(2 * size_t(width) * height);
    std::mt19937 rng(5);
    const uint8_t labels[] = {0, 1, 7, 255};  // 7 is limited to the last label
    for (size_t i = 0; i < map.size(); i += 2) {
        map[i] = uint8_t(rng() % 4 == 0 ? 255 : rng() % 256);
        map[i + 1] = labels[rng() % 4];
    }
    for (const Format& f : kFormats) {
        SCOPED_TRACE(f.name);
        Image base = Image::noise(width, height, f.bits, 9);
        base.dim.bgrOrder = f.bgr;
        Image mapped = base;
        EXPECT_EQ(adjust(mapped, kMethodDetailsEnhancer, s, map.data(), 1), height);
        Image results[3] = {base, base, base};
        for (int r = 0; r < 3; ++r) {
            MethodSettings alone = s[r];
            // Clearing slot 55 makes each record run on its own, as the reference for the blend.
            alone[55] = 0;
            adjust(results[r], kMethodDetailsEnhancer, &alone);
        }
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                const size_t m = 2 * (size_t(y) * width + size_t(x));
                const int label = map[m + 1];
                // Label 255 or weight byte 0 gives weight 0; any other byte b gives b + 1, from 2
                // to 256.
                const int w = label == 255 || map[m] == 0 ? 0 : map[m] + 1;
                // Label 0 uses record 1, and any label above 1 uses the last record, 2.
                const Image& other = results[label == 255 ? 0 : (label > 1 ? 2 : label + 1)];
                for (int c = 0; c < 3; ++c) {
                    const size_t i = base.at(x, y, c);
                    // For main 100, other 200 and weight 129: (100 x 127 + 200 x 129) >> 8 = 38500
                    // >> 8 = 150.
                    const int want = (results[0].get(i) * (256 - w) + other.get(i) * w) >> 8;
                    ASSERT_EQ(mapped.get(i), want) << x << "," << y << " weight " << w;
                }
            }
    }
}

TEST(ColourAdjust, WithoutMapFurtherRecordsAreIgnored) {
    MethodSettings s[2] = {};
    s[0][55] = 1;
    s[1][12] = 10;
    Image im = Image::grey_ramp(16, 1, 8);
    // With no map, only the main record matters and a one-row image returns 1.
    EXPECT_EQ(adjust(im, kMethodDetailsEnhancer, s), 1);
}

TEST(ColourAdjust, ThreadCountDoesNotChangeTheResult) {
    MethodSettings s[2] = {everything(), everything()};
    s[0][55] = 1;
    s[1][12] = -4;
    s[1][34] = 9;
    for (int bits : {8, 16}) {
        for (int height : {7, 24, 1001}) {
            SCOPED_TRACE(testing::Message() << bits << " bits, height " << height);
            const int width = 37;
            std::vector<uint8_t> map(2 * size_t(width) * height);
            for (size_t i = 0; i < map.size(); ++i)
                map[i] = uint8_t(i * 37 % 256);
            // Padded rows (spp 4) check the row offsets of the bands.
            const Image input = Image::noise(width, height, bits, 21, 4, 3);
            // The one-thread and eight-thread runs start from identical copies, and their outputs
            // must match sample for sample.
            Image one = input, eight = input;
            const int r1 = adjust(one, kMethodDetailsEnhancer, s, map.data(), 1);
            const int r8 = adjust(eight, kMethodDetailsEnhancer, s, map.data(), 8);
            EXPECT_EQ(r1, height);
            // Height 7: one band; 24: bands of 3; 1001: the last band 126 rows.
            EXPECT_EQ(r8, height == 7 ? 7 : (height == 24 ? 3 : 126));
            EXPECT_TRUE(one == eight);
            // This confirms the settings changed something, so the match above is not trivial.
            EXPECT_FALSE(one == input);
        }
    }
}

TEST(ColourAdjust, ThreadStartFailureGivesMinusTwo) {
    const MethodSettings s = everything();
    Image im = Image::noise(20, 64, 16, 4);
    // With the thread hook armed, the eight-thread call must return kErrThreadStart.
    ScopedThreadStartFailure fail(3);
    EXPECT_EQ(adjust(im, kMethodDetailsEnhancer, &s, nullptr, 8), kErrThreadStart);
}

TEST(ColourAdjust, MemoryFailureGivesMinusFourAndLeavesTheImage) {
    MethodSettings s[2] = {everything(), everything()};
    s[0][55] = 1;
    std::vector<uint8_t> map(2 * 20 * 30, 200);
    const Image input = Image::noise(20, 30, 16, 8);
    // Each k arms the allocation hook differently; the loop stops at the first k where the call
    // succeeds.
    for (int k = 1;; ++k) {
        SCOPED_TRACE(k);
        Image im = input;
        int r;
        {
            ScopedWorkAllocFailure fail(k);
            r = adjust(im, kMethodDetailsEnhancer, s, map.data(), 4);
        }
        if (r > 0) break;
        EXPECT_EQ(r, kErrNoMemory);
        // Every failing run must return kErrNoMemory and leave the image exactly as it was.
        EXPECT_TRUE(im == input);
        // The loop gives up if 40 settings of the hook all fail.
        ASSERT_LT(k, 40);
    }
}

// Slot 12 reaches this code from presets and photos: beyond -10..10 the
// temperature fell to 0 K and below, and a NaN made the conversion undefined.
TEST(ColourAdjust, TemperatureOutsideTheControlRangeIsHeldToIt) {
    for (const Format& f : kFormats) {
        SCOPED_TRACE(f.name);
        const Image input = Image::noise(33, 4, f.bits, 17);
        struct Case {
            float value, same_as;
        };
        // Values outside -10..10, even 1e9, must give the same image as the nearest end of the
        // range.
        for (const Case c : {Case{30, 10}, Case{1e9f, 10}, Case{-25, -10}}) {
            SCOPED_TRACE(c.value);
            Image got = input, want = input;
            got.dim.bgrOrder = want.dim.bgrOrder = f.bgr;
            MethodSettings s{};
            s[12] = c.value;
            adjust(got, kMethodDetailsEnhancer, &s);
            s[12] = c.same_as;
            adjust(want, kMethodDetailsEnhancer, &s);
            EXPECT_TRUE(got == want);
        }
        for (float bad :
             {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity()}) {
            SCOPED_TRACE(bad);
            MethodSettings s{};
            s[12] = bad;
            Image greys = Image::grey_ramp(50, 2, f.bits, f.bgr);
            const Image before = greys;
            adjust(greys, kMethodDetailsEnhancer, &s);
            // NaN and infinity must leave a grey ramp unchanged.
            EXPECT_TRUE(greys == before) << "no temperature shift";
        }
    }
}
