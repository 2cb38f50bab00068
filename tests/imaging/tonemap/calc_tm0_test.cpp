/*
 * Checks stage 0 of the enhancer and its statistics. calc_tm0 turns a PlanarRgbeImage or an 8-bit
 * interleaved source into a plane of natural-log luminances, and fills the first three LogLumStats
 * words, which the tests read as the geometric mean, max over mean and min. enhancer_statistics
 * then derives words 3 to 6 from a histogram of that plane. The helpers build the sources byte by
 * byte, so each expectation can be recomputed here with the same float operations and compared
 * exactly. run supplies the exponent table and the row lengths for a plane as wide as the image
 * unless a stride is given.
 */
#include <cmath>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "imaging/tonemap/enhancer.h"
#include "imaging/tonemap/tonemap.h"

namespace {

// Built fresh for each call; the tests index it by a pixel's exponent byte and multiply the entry
// into the luminance, as log_lum does.
std::vector<float> exponent_table() {
    std::vector<float> t(256);
    exp_lut(t.data(), -8);
    return t;
}

// The camera curve of 8-bit sources: (i / 255)^2.2 x 255, entry 0 = entry 1.
std::vector<float> curve8() {
    std::vector<float> c(256);
    for (int i = 1; i < 256; ++i)
        c[size_t(i)] = float(std::pow(double(float(i) / 255.0f), 2.2) * 255.0);
    // Entry 0 copies entry 1, about 255 x (1/255)^2.2, so an 8-bit black maps to a positive value
    // and its log stays finite; the second test depends on this.
    c[0] = c[1];
    return c;
}

// A w x h PlanarRgbeImage, every pixel grey mantissa m and exponent e.
std::vector<uint8_t> rgbe(int w, int h, uint8_t m, uint8_t e) {
    // Each row is 4 x w bytes: three planes of w mantissas, one per channel, then w exponent
    // bytes.
    std::vector<uint8_t> img(size_t(w) * h * 4);
    for (int y = 0; y < h; ++y) {
        uint8_t* row = &img[size_t(y) * 4 * size_t(w)];
        std::memset(row, m, size_t(3 * w));
        std::memset(row + 3 * w, e, size_t(w));
    }
    return img;
}

// Writes one grey pixel into that planar row layout: the same mantissa at x in each of the three
// channel planes, and the exponent at 3 x w + x.
void set_pixel(std::vector<uint8_t>& img, int w, int x, int y, uint8_t m, uint8_t e) {
    uint8_t* row = &img[size_t(y) * 4 * size_t(w)];
    row[x] = row[w + x] = row[2 * w + x] = m;
    row[3 * w + x] = e;
}

// The weights are added in the same grouping as the expected luminance in the 8-bit test, so float
// results can be compared with EXPECT_EQ.
float log_lum(float m, float factor) {
    const float n = 0.0722f * m + (0.7152f * m + 0.2126f * m);
    return float(std::log(double(n * factor)));
}

// Returns calc_tm0's result, the row count h on success. A stride of 0 means the plane row is w
// floats long, and the plane height passed is always h.
int run(int kind, const std::vector<uint8_t>& src, int w, int h, LogLumStats* st,
        std::vector<float>& plane, int spp = 3, const float* curve = nullptr, int stride = 0) {
    const std::vector<float> table = exponent_table();
    const int s = stride ? stride : w;
    return calc_tm0(kind, spp, w, 0, w * spp, unsigned(w), unsigned(h), unsigned(s), unsigned(h),
                    st, table.data(), curve, src.data(), plane.data());
}

}  // namespace

TEST(EnhancerStage0, PixelsWithoutLuminanceTakeTheMeanAndStayOutOfTheWords) {
    const int w = 12, h = 10;
    std::vector<uint8_t> img = rgbe(w, h, 128, 129);  // luminance ~1
    for (int x = 0; x < w; ++x)
        set_pixel(img, w, x, 9, 128, 131);  // the last row ~4
    set_pixel(img, w, 2, 2, 200, 0);        // exponent 0
    set_pixel(img, w, 3, 3, 0, 140);        // no mantissa
    const std::vector<float> table = exponent_table();
    const float lo = log_lum(128, table[129]), hi = log_lum(128, table[131]);
    // Filled with 7 so that any entry calc_tm0 leaves unwritten would show.
    std::vector<float> plane(size_t(w * h), 7.0f);
    LogLumStats st{};
    ASSERT_EQ(run(0, img, w, h, &st, plane), h);

    // The exponent-0 and mantissa-0 pixels are left out of the count: 12 x 9 - 2 = 106 pixels at
    // lo, plus the 12 of the last row at hi.
    const int64_t nLo = int64_t(w) * 9 - 2, nHi = w;
    const double sum = double(lo) * double(nLo) + double(hi) * double(nHi);
    // The sum is formed pixel by pixel in raster order.
    double rasterSum = 0;
    for (int i = 0; i < nLo; ++i)
        rasterSum += lo;
    for (int i = 0; i < nHi; ++i)
        rasterSum += hi;
    EXPECT_NEAR(rasterSum, sum, 1e-9);
    // The count passes through float before the division, and the mean is exp of the mean log, so
    // st[0] can be compared exactly.
    const float mean = float(std::exp(rasterSum / double(float(nLo + nHi))));
    EXPECT_EQ(st[0], mean);
    EXPECT_EQ(st[1], float(std::exp(double(hi))) / mean);
    EXPECT_EQ(st[2], float(std::exp(double(lo))));
    // Both pixels without luminance, (2, 2) and (3, 3), get the mean log luminance instead of a
    // value of their own.
    EXPECT_EQ(plane[size_t(2 * w + 2)], float(rasterSum / double(nLo + nHi)));
    EXPECT_EQ(plane[size_t(3 * w + 3)], plane[size_t(2 * w + 2)]);
    EXPECT_EQ(plane[0], lo);
    EXPECT_EQ(plane[size_t(9 * w)], hi);
}

TEST(EnhancerStage0, EightBitBlackCountsWithTheCurveFloorAndFourSamplesReadOffsets013) {
    const int w = 10, h = 10, spp = 4;
    const std::vector<float> curve = curve8();
    std::vector<uint8_t> img(size_t(w * h * spp), 0);
    // Pixel 1: R 10, G 20, B 30 at offsets 0, 1, 3; offset 2 must not be read.
    img[4] = 10;
    img[5] = 20;
    // If the sample at offset 2 were taken as a channel, the 255 here would change plane[1].
    img[6] = 255;
    img[7] = 30;
    std::vector<float> plane(size_t(w * h));
    LogLumStats st{};
    ASSERT_EQ(run(2, img, w, h, &st, plane, spp, curve.data()), h);
    const float D = float(255.0 * std::pow(1.0 / 255.0, 2.2));
    EXPECT_EQ(plane[0], float(std::log(double(D)))) << "(0, 0, 0) is held at D, not 0";
    const float y = 0.0722f * curve[30] + (0.7152f * curve[20] + 0.2126f * curve[10]);
    EXPECT_EQ(plane[1], float(std::log(double(y))));
    // The black pixel is the darkest in the image, so the minimum word is exp of its log.
    EXPECT_EQ(st[2], float(std::exp(double(plane[0]))));
}

TEST(EnhancerStage0, KindsAndSizesItRefuses) {
    struct Case {
        const char* name;
        int kind, w, h, result;
        int spp = 3;
    };
    // Expected results: -1 for a side of 9 and for the 8-bit kind with 0 samples per pixel, 1 for
    // a negative kind, 0 for kind 3. No case may touch the plane or the stats.
    const Case cases[] = {
        {"9 x 500", 0, 9, 500, -1},
        {"500 x 9", 2, 500, 9, -1},
        {"negative kind", -1, 20, 20, 1},
        {"kind 3", 3, 20, 20, 0},
        {"8-bit without samples", 2, 20, 20, -1, 0},
    };
    const std::vector<float> curve = curve8();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<uint8_t> img = rgbe(c.w, c.h, 128, 129);
        std::vector<float> plane(size_t(c.w * c.h), 3.0f);
        LogLumStats st{};
        // A marker: every refused call must leave word 0 as it was.
        st[0] = 42;
        EXPECT_EQ(run(c.kind, img, c.w, c.h, &st, plane, c.spp, curve.data()), c.result);
        for (float v : plane)
            ASSERT_EQ(v, 3.0f) << "nothing written";
        EXPECT_EQ(st[0], 42.0f);
    }
}

TEST(EnhancerStage0, AllBlackIsAFlatPlaneWithWordsAtOne) {
    const int w = 16, h = 12;
    const std::vector<uint8_t> img = rgbe(w, h, 0, 0);
    // Plane rows of 20 floats for a 16-pixel image, so the padding columns are checked too. With
    // no pixel counted, every entry is 0 and all three words are exp(0) = 1.
    std::vector<float> plane(size_t(20 * h), 9.0f);
    LogLumStats st{};
    ASSERT_EQ(run(0, img, w, h, &st, plane, 3, nullptr, 20), h);
    for (float v : plane)
        ASSERT_EQ(v, 0.0f);
    EXPECT_EQ(st[0], 1.0f);
    EXPECT_EQ(st[1], 1.0f);
    EXPECT_EQ(st[2], 1.0f);
}

TEST(EnhancerStage0, RowPaddingRepeatsTheLastValue) {
    const int w = 10, h = 10, stride = 13;
    std::vector<uint8_t> img = rgbe(w, h, 128, 129);
    set_pixel(img, w, 9, 4, 128, 133);
    // Rows of 13 floats and 12 rows for a 10 x 10 image: columns 10 to 12 and rows 10 and 11 are
    // padding, pre-filled with -5.
    std::vector<float> plane(size_t(stride * (h + 2)), -5.0f);
    LogLumStats st{};
    const std::vector<float> table = exponent_table();
    // Called directly because run always passes h as the plane height.
    ASSERT_EQ(calc_tm0(0, 3, w, 0, 0, w, h, stride, h + 2, &st, table.data(), nullptr, img.data(),
                       plane.data()),
              h);
    // Row 4's padding copies its own last pixel (exponent 133), so it differs from row 3's
    // padding.
    EXPECT_EQ(plane[size_t(4 * stride + 12)], plane[size_t(4 * stride + 9)]);
    EXPECT_NE(plane[size_t(4 * stride + 12)], plane[size_t(3 * stride + 12)]);
    // Padding rows copy the last image row across the whole stride.
    for (int x = 0; x < stride; ++x)
        EXPECT_EQ(plane[size_t(11 * stride + x)], plane[size_t(9 * stride + x)]);
}

TEST(EnhancerStatistics, QuantileFitKeepsACentredMedianAndPullsDownACrowdedTop) {
    // Equal counts over bins 16384 to 58981: the median already lies mid-range, so 0.5 comes back
    // unchanged.
    std::vector<int> centred(65536, 0);
    for (int i = 16384; i < 58982; ++i)
        centred[size_t(i)] = 1;
    const int64_t total = 58982 - 16384;
    EXPECT_EQ(adjust_percentile(total, 65536, centred.data(), 0.5f), 0.5f);

    std::vector<int> top(65536, 0);
    // All 1000 samples sit near the top. f shrinks by a factor of 0.99 per step and stops after 40
    // steps.
    top[65000] = 1000;
    float expected = 0.5f;
    for (int i = 0; i < 40; ++i)
        expected *= 0.99f;
    EXPECT_EQ(adjust_percentile(1000, 65536, top.data(), 0.5f), expected) << "40 steps at most";

    std::vector<int> low(65536, 0);
    low[100] = 600;
    low[30000] = 400;
    // 0.5 lands in bin 100; steps of 1.01 until t reaches 600 and the quantile bin 30000.
    float f = 0.5f;
    // Repeats the growth with the same float operations, so the result can be compared exactly.
    while (int64_t(1000.0f * f) < 600)
        f *= 1.01f;
    EXPECT_EQ(adjust_percentile(1000, 65536, low.data(), 0.5f), f);
}

TEST(EnhancerStatistics, WordsThreeToSixFromTheHistogram) {
    const int w = 100, h = 100;
    std::vector<float> plane(size_t(w * h));
    for (size_t i = 0; i < plane.size(); ++i)
        plane[i] = float(i) / float(plane.size() - 1) * 10.0f - 5.0f;  // uniform -5 .. 5
    LogLumStats st{};
    // These words set the histogram range to exp(-5) .. exp(5): low = -5 and high = 5 in log
    // terms, and the bin width d is 10 / 65536.
    st[2] = float(std::exp(-5.0));
    st[0] = 1.0f;
    st[1] = float(std::exp(5.0));
    enhancer_statistics(&st, plane.data(), w, h, 0.25f);
    const float low = float(std::log(double(st[2])));
    const float d = float((std::log(double(st[1] * st[0])) - std::log(double(st[2]))) / 65536.0);
    // Rebuilds the histogram over the same range and turns a quantile's bin back into a log value,
    // using these exact casts so the results compare equal.
    auto at = [&](float q) {
        std::vector<int> hist(65536, 0);
        log_histo(int64_t(w) * h, 65536, plane.data(), hist.data(), low,
                  float(std::log(double(st[1] * st[0]))));
        return float(double(low) +
                     double(float(percentile(int64_t(w) * h, 65536, hist.data(), q)) * d));
    };
    EXPECT_EQ(st[3], at(0.5f)) << "a uniform plane keeps f = 0.5";
    EXPECT_EQ(st[4], at(0.25f));
    // Word 5 uses the quantile (0.5 - 1) x 0.5 + 1 = 0.75. Word 6 uses (100 - 0.25) x 0.01 =
    // 0.9975, which on -5 .. 5 is about 4.975.
    EXPECT_EQ(st[5], at(float((0.5 - 1.0) * 0.5 + 1.0)));
    EXPECT_EQ(st[6], at(float((100.0 - 0.25) * 0.01)));
    EXPECT_NEAR(st[6], 4.975f, 0.01f) << "the 0.9975 quantile";

    LogLumStats flat{};
    // Here min = 2 and max = mean x 2 = 2, so the range from low to high is empty.
    flat[0] = 2.0f;
    flat[1] = 1.0f;
    flat[2] = 2.0f;
    flat[3] = flat[4] = flat[5] = flat[6] = -7.0f;
    enhancer_statistics(&flat, plane.data(), w, h, 0.25f);
    EXPECT_EQ(flat[3], -7.0f) << "low is not below high: words 3 to 6 untouched";
    EXPECT_EQ(flat[6], -7.0f);
}
