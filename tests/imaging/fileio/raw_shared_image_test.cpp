/*
 * Checks the shared-image routines (PPG demosaicing, conversion to RGB with and without a
 * histogram, and highlight recovery) against LibRaw's own steps on the same data. The steps are
 * captured once at 96 x 70. Each test copies the captured pixels and copies the captured record,
 * then points the record's image, and histogram where needed, at those copies, because the
 * captured records hold null pointers. It then runs the routine and compares the result with
 * LibRaw's. ScopedThreadStartFailure makes a chosen thread start fail, which shows that the result
 * depends neither on the thread count nor on a refused start. Small hand-built images cover flat
 * mosaics, raw colour modes, clamping in the matrix, and the highlight blend.
 */
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "imaging/core/core.h"
#include "imaging/fileio/raw_shared_image.h"
#include "tests/imaging/fileio/raw_capture.h"

namespace {

using lvtest_raw::Pixels;

// The function-local static runs the capture on the first call only, and all the tests share it.
const lvtest_raw::CapturedSteps& captured() {
    static const lvtest_raw::CapturedSteps c = lvtest_raw::capture_libraw_steps(96, 70);
    return c;
}

}  // namespace

TEST(RawSharedImage, PpgEqualsLibRawsOwnForAnyThreadCount) {
    const lvtest_raw::CapturedSteps& c = captured();
    ASSERT_FALSE(c.ppg.empty());
    ASSERT_GT(c.atMosaic.filters, 1000u);
    ASSERT_EQ(c.atMosaic.colors, 3);
    // These guards make sure the capture produced data and that PPG really changed the mosaic, so
    // the equality checks below cannot pass trivially.
    ASSERT_TRUE(c.ppg != c.mosaic);
    struct Case {
        const char* name;
        int threads;
        int failingStart;  // 0: none
    };
    const Case cases[] = {{"1 thread", 1, 0},
                          {"2 threads", 2, 0},
                          {"8 threads", 8, 0},
                          {"32 threads", 32, 0},
                          {"8, third start refused", 8, 3}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        Pixels img = c.mosaic;
        RawSharedImage m = c.atMosaic;
        m.image = reinterpret_cast<uint16_t(*)[4]>(img.data());
        std::unique_ptr<ScopedThreadStartFailure> fail;
        if (k.failingStart) fail = std::make_unique<ScopedThreadStartFailure>(k.failingStart);
        ASSERT_EQ(ppg_interpolate(&m, k.threads), 0);
        // Ends the start failure before the comparison and before the next case.
        fail.reset();
        EXPECT_TRUE(img == c.ppg);
    }
}

TEST(RawSharedImage, ConversionAndHistogramEqualLibRaws) {
    const lvtest_raw::CapturedSteps& c = captured();
    ASSERT_FALSE(c.afterConvert.empty());
    ASSERT_EQ(c.atConvert.output_color, 1);
    // -8 means 8 threads with the fourth thread start refused.
    for (int threads : {1, 2, 8, -8}) {
        SCOPED_TRACE(threads);
        Pixels img = c.beforeConvert;
        // The histogram is prefilled with 7. convert_to_rgb must leave every bin at zero, which
        // shows it clears the histogram without counting into it.
        std::vector<int> hist(4 * kRawHistogramSize, 7);
        RawSharedImage m = c.atConvert;
        m.image = reinterpret_cast<uint16_t(*)[4]>(img.data());
        m.histogram = reinterpret_cast<int(*)[kRawHistogramSize]>(hist.data());
        std::unique_ptr<ScopedThreadStartFailure> fail;
        if (threads < 0) fail = std::make_unique<ScopedThreadStartFailure>(4);
        ASSERT_EQ(convert_to_rgb(&m, std::abs(threads)), 0);
        fail.reset();
        EXPECT_TRUE(img == c.afterConvert);
        EXPECT_EQ(std::count(hist.begin(), hist.end(), 0), std::ptrdiff_t(hist.size()));
        EXPECT_EQ(m.colors, 3);
    }
    Pixels img = c.beforeConvert;
    std::vector<int> hist(4 * kRawHistogramSize, 7);
    RawSharedImage m = c.atConvert;
    m.image = reinterpret_cast<uint16_t(*)[4]>(img.data());
    m.histogram = reinterpret_cast<int(*)[kRawHistogramSize]>(hist.data());
    // The histogram variant must match both LibRaw's pixels and LibRaw's 4 x kRawHistogramSize
    // histogram.
    ASSERT_EQ(convert_to_rgb_with_histo(&m), 0);
    EXPECT_TRUE(img == c.afterConvert);
    EXPECT_TRUE(hist == c.histogram);
}

// A mosaic of one colour demosaics to that colour everywhere, border included.
TEST(RawSharedImage, FlatMosaicKeepsItsColour) {
    const int w = 23, h = 17;
    const uint16_t rgb[3] = {12000, 30000, 4500};
    // Four filter patterns, each run with one thread and with three.
    for (uint32_t filters : {0x94949494u, 0x16161616u, 0x61616161u, 0x49494949u}) {
        for (int threads : {1, 3}) {
            Pixels img(size_t(w) * h, std::array<uint16_t, 4>{});
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x) {
                    // Only the component of the filter colour is set; the others stay 0 until PPG
                    // fills them.
                    const int f = raw_bayer_colour(filters, y, x);
                    img[size_t(y) * w + size_t(x)][f] = rgb[f];
                }
            RawSharedImage m;
            m.image = reinterpret_cast<uint16_t(*)[4]>(img.data());
            m.width = w;
            m.height = h;
            m.filters = filters;
            ASSERT_EQ(ppg_interpolate(&m, threads), 0);
            for (const auto& px : img)
                ASSERT_EQ((std::array<uint16_t, 3>{px[0], px[1], px[2]}),
                          (std::array<uint16_t, 3>{rgb[0], rgb[1], rgb[2]}))
                    << std::hex << filters << " threads " << threads;
        }
    }
    RawSharedImage none;
    // A default record with no image is refused with -2 by all three routines.
    EXPECT_EQ(ppg_interpolate(&none, 1), -2);
    EXPECT_EQ(convert_to_rgb(&none, 1), -2);
    EXPECT_EQ(convert_to_rgb_with_histo(&none), -2);
}

TEST(RawSharedImage, RawColourModesAndColourCount) {
    // Document mode: component 0 takes the filter colour's value; then one colour.
    Pixels img = {{1, 2, 3, 4}, {5, 6, 7, 8}};
    RawSharedImage m;
    m.image = reinterpret_cast<uint16_t(*)[4]>(img.data());
    m.width = 2;
    m.height = 1;
    m.filters = 0x94949494u;  // row 0: R G
    m.document_mode = 1;
    // Pixel 0 sits on R, so component 0 keeps 1; pixel 1 sits on G, so component 0 takes 6.
    ASSERT_EQ(convert_to_rgb(&m, 1), 0);
    EXPECT_EQ(img[0][0], 1);
    EXPECT_EQ(img[1][0], 6);
    EXPECT_EQ(m.colors, 1);
    // Mixed green in raw colour (output space 0): green is the mean of components 1 and 3.
    img = {{1, 10, 3, 21}, {5, 6, 7, 8}};
    m.document_mode = 0;
    m.colors = 4;
    m.mix_green = 1;
    m.output_color = 0;
    ASSERT_EQ(convert_to_rgb(&m, 1), 0);
    // Green is the integer mean of components 1 and 3: (10 + 21) / 2 = 15 and (6 + 8) / 2 = 7.
    EXPECT_EQ(img[0][1], 15);
    EXPECT_EQ(img[1][1], 7);
    EXPECT_EQ(m.colors, 3);
    // The matrix: limited to 0..65535, a huge sum included.
    img = {{1000, 2000, 3000, 0}, {65535, 65535, 65535, 0}};
    m = RawSharedImage{};
    m.image = reinterpret_cast<uint16_t(*)[4]>(img.data());
    m.width = 2;
    m.height = 1;
    const float cam[3][4] = {{2, -1, 0, 0}, {0, 1, 0, 0}, {-1, 0, 1e6f, 0}};
    std::memcpy(m.rgb_cam, cam, sizeof cam);
    ASSERT_EQ(convert_to_rgb(&m, 1), 0);
    // Pixel 0 gives R = 2*1000 - 2000 = 0 and G = 2000, while B = -1000 + 1e6*3000 clamps to
    // 65535. Pixel 1 gives R = 2*65535 - 65535 = 65535.
    EXPECT_EQ(img[0], (std::array<uint16_t, 4>{0, 2000, 65535, 0}));
    EXPECT_EQ(img[1][0], 65535);
}

// The plain blend gives the converter's pixel results: smallest scaled component 49535
// blends halfway and counts; 65535 and above take the reference component, uncounted.
TEST(RawSharedImage, HighlightRecoverySharesTheConvertersBlend) {
    const Pixels start = {{49535, 60000, 65535, 0},
                          {40000, 20000, 30000, 0},
                          {65535, 65535, 65535, 0},
                          {20000, 50000, 65535, 0}};
    Pixels plain = start, ours = start;
    RawSharedImage m;
    m.image = reinterpret_cast<uint16_t(*)[4]>(plain.data());
    m.width = 4;
    m.height = 1;
    const float mul[4] = {1, 1, 2, 1};
    std::memcpy(m.pre_mul, mul, sizeof mul);
    // The return value counts the partly blended pixels, and only pixel 0 is one of them.
    EXPECT_EQ(highlight_recovery(&m), 1);
    EXPECT_EQ(plain[0], (std::array<uint16_t, 4>{57535, 62767, 65535, 0}));
    EXPECT_EQ(plain[1], start[1]);
    EXPECT_EQ(plain[2], start[2]);
    EXPECT_EQ(plain[3], start[3]);

    // LibRaw's own recovery, given the same row, three colours and the same multipliers, must give
    // the same count and the same pixels.
    EXPECT_EQ(lvtest_raw::lvlibraw_highlight_recovery(ours, 3, mul), 1);
    EXPECT_TRUE(plain == ours);

    // Multipliers 0.5, 1, 2, 1 scale by 2: 33000 scales to 66000, fully blended.
    Pixels full = {{40000, 50000, 33000, 0}};
    m.image = reinterpret_cast<uint16_t(*)[4]>(full.data());
    m.width = 1;
    const float mul2[4] = {0.5f, 1, 2, 1};
    std::memcpy(m.pre_mul, mul2, sizeof mul2);
    EXPECT_EQ(highlight_recovery(&m), 0);
    EXPECT_EQ(full[0], (std::array<uint16_t, 4>{33000, 33000, 33000, 0}));
}
