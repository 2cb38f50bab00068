// The fixed-point acquisition, reduction, upsampling and difference against their float twins
// fed the same values, and their own integer rules.
#include <algorithm>
#include <cmath>
#include <vector>

#include <gtest/gtest.h>

#include "co1_support.h"

namespace {

using namespace co1test;

// True only when all three channels of pixel p reach lo.
bool all_at_least(const Image8& im, size_t p, int lo) {
    return im.rgb[p * 3] >= lo && im.rgb[p * 3 + 1] >= lo && im.rgb[p * 3 + 2] >= lo;
}

TEST(Co1Acquistion, AgreesWithFloatFormWithinOneUnit) {
    const std::vector<Image8> images{interior(64, 48), ramp(300, 2), uniform(5, 5, 128)};
    for (const Image8& im : images) {
        const DimParams d = lvtest::dims(im.w, im.h);
        // The 12345 fill shows any pixel the acquisition left unwritten.
        std::vector<int16_t> q(size_t(im.w) * im.h, 12345);
        std::vector<float> f(q.size(), 0.0f);
        ASSERT_EQ(co1_acquistion(im.rgb.data(), q.data(), d), im.h);
        ASSERT_EQ(co_acquistion(nullptr, im.rgb.data(), f.data(), d), im.h);
        int compared = 0;
        for (size_t p = 0; p < q.size(); ++p) {
            EXPECT_NE(q[p], 12345) << "every pixel is written";
            if (!all_at_least(im, p, 2)) continue;
            ++compared;
            // trunc(x + 0.5) rounds positive x to nearest but moves negative x up to 1.5
            // toward zero
            const double d = double(q[p]) - 5913.0 * double(f[p]);
            EXPECT_TRUE(f[p] >= 0.0f ? std::fabs(d) <= 1.0 : (d > -1.0 && d < 1.5))
                << p << ": " << d;
        }
        EXPECT_GT(compared, 0);
    }
}

TEST(Co1Acquistion, BlackWhiteAndOtherBits) {
    // white: trunc(ln 255 x 5913 + 0.5); black floored at 1/255
    Image8 im = lone_white(2, 1, 0, 0);
    std::vector<int16_t> q(2, 0);
    ASSERT_EQ(co1_acquistion(im.rgb.data(), q.data(), lvtest::dims(2, 1)), 1);
    // Index 0 is the white pixel and index 1 the black one.
    EXPECT_NEAR(q[0], 32765, 1);
    EXPECT_NEAR(q[1], -32764, 1);

    // 16-bit input: all zeros (luminance 1), whatever the buffer held
    std::vector<uint16_t> src16(2 * 2 * 3, 40000);
    std::vector<int16_t> z(4, 99);
    ASSERT_EQ(co1_acquistion(reinterpret_cast<const uint8_t*>(src16.data()), z.data(),
                             lvtest::dims(2, 2, 3, 16)),
              2);
    EXPECT_EQ(z, std::vector<int16_t>(4, 0));

    // 32 bits: nothing written
    std::vector<int16_t> u(4, 99);
    // 32-bit input returns 0 rows and leaves the 99 fill untouched.
    EXPECT_EQ(co1_acquistion(im.rgb.data(), u.data(), lvtest::dims(2, 2, 3, 32)), 0);
    EXPECT_EQ(u, std::vector<int16_t>(4, 99));
}

// The source level is copied and followed by w2 x h2 slots filled with 777; the reduction goes
// from offset 0 into offset v.size(), and only the appended part is returned. Here w2 = ceil(w /
// 2), so a 5-wide level gives 3.
std::vector<int16_t> down16(const std::vector<int16_t>& v, int w, int h, int wrap,
                            int threads = 1) {
    const int w2 = (w + 1) / 2, h2 = (h + 1) / 2;
    std::vector<int16_t> buf(v);
    buf.resize(v.size() + size_t(w2) * h2, 777);
    // Success is reported as the output row count h2.
    EXPECT_EQ(co1_down(w, h, w2, h2, wrap, 0, int64_t(v.size()), threads, buf.data()), h2);
    return std::vector<int16_t>(buf.begin() + int64_t(v.size()), buf.end());
}

// The float twin uses the same layout, with -777 as the filler.
std::vector<float> down_float(const std::vector<float>& v, int w, int h, int wrap) {
    const int w2 = (w + 1) / 2, h2 = (h + 1) / 2;
    std::vector<float> buf(v);
    buf.resize(v.size() + size_t(w2) * h2, -777.0f);
    EXPECT_EQ(co_down(w, h, w2, h2, wrap, 0, int64_t(v.size()), 1, buf.data()), h2);
    return std::vector<float>(buf.begin() + int64_t(v.size()), buf.end());
}

TEST(Co1Down, IntegerRulesWithNegativeValues) {
    // one value in a 5 x 5 level of zeros; the output pixel and its expected value
    struct Case {
        int x, y, v, ox, oy, expect;
    };
    // Interior outputs floor through an arithmetic right shift, so -5 gives -2, -1 and -1 instead
    // of rounding toward zero; border and corner outputs divide by their weight sum and truncate
    // toward zero, so -5 / 6 gives 0.
    const Case cases[] = {
        {2, 2, -5, 1, 1, -2},   // interior centre: -5 >> 2
        {2, 1, -5, 1, 1, -1},   // interior side: -5 >> 3
        {1, 1, -5, 1, 1, -1},   // interior corner: -5 >> 4
        {2, 1, -5, 1, 0, 0},    // top border side: -5 / 6 truncates to 0
        {0, 2, -5, 0, 1, -1},   // left border centre: -5 / 3
        {1, 1, -13, 0, 1, -1},  // left border corner: -13 / 12
        {0, 0, -5, 0, 0, -2},   // image corner: -20 / 9
        {1, 0, -5, 0, 0, -1},   // image corner side: -10 / 9
        {1, 1, -5, 0, 0, 0},    // image corner diagonal: -5 / 9
    };
    for (const Case& c : cases) {
        std::vector<int16_t> v(25, 0);
        v[size_t(c.y) * 5 + c.x] = int16_t(c.v);
        // The 5 x 5 level reduces to 3 x 3, so the output index is oy x 3 + ox.
        EXPECT_EQ(down16(v, 5, 5, 0)[size_t(c.oy) * 3 + c.ox], c.expect)
            << c.x << "," << c.y << " -> " << c.ox << "," << c.oy;
    }
    // the lowest value stays in range: an interior of -32767 floors to -32768 unlimited
    const std::vector<int16_t> low = down16(std::vector<int16_t>(25, -32767), 5, 5, 0);
    // Index 4 is output (1, 1), the only interior output of a 3 x 3 result.
    EXPECT_EQ(low[4], -32767);
    EXPECT_EQ(*std::min_element(low.begin(), low.end()), -32767);
}

TEST(Co1Down, AgreesWithFloatFormWithinStatedBound) {
    const Image8 im = interior(61, 37);
    const std::vector<int16_t> q = log16(im);
    for (int wrap : {0, 1}) {
        const std::vector<int16_t> a = down16(q, im.w, im.h, wrap);
        // The float twin gets the same 16-bit values converted to floats, so only the arithmetic
        // differs.
        const std::vector<float> b = down_float(as_float(q), im.w, im.h, wrap);
        const int w2 = (im.w + 1) / 2;
        for (size_t p = 0; p < a.size(); ++p) {
            const int x = int(p % w2), y = int(p / w2);
            // The error allowed grows with the largest magnitude in the 3 x 3 source neighbourhood
            // around (2x, 2y) that the output pixel draws on.
            const double bound = 3.0 + 0.001 * neighbourhood_max(q, im.w, im.h, 2 * x, 2 * y);
            EXPECT_LT(std::fabs(double(a[p]) - double(b[p])), bound) << x << "," << y;
        }
    }
}

TEST(Co1Down, ThreadsGiveTheSameBytesForAnOddHeight) {
    // 801 rows give h2 = (801 + 1) / 2 = 401.
    const Image8 im = ramp(9, 801);  // h2 = 401: bands of at least 100 rows on 4 threads
    const std::vector<int16_t> q = log16(im);
    const std::vector<int16_t> one = down16(q, im.w, im.h, 0, 1);
    EXPECT_EQ(down16(q, im.w, im.h, 0, 4), one);
    // Wrap mode 1 is also checked, with 3 threads against 1.
    EXPECT_EQ(down16(q, im.w, im.h, 1, 3), down16(q, im.w, im.h, 1, 1));
}

TEST(Co1Up, FloorsHalvesAndAgreesWithFloatForm) {
    // (-3 + 0) >> 1 = -2
    const std::vector<int16_t> coarse{-3, 0};
    std::vector<int16_t> out(4);
    // Even outputs copy coarse values and odd outputs take the floored average of their
    // neighbours; the last output, 3, has no right neighbour and reads 0 here.
    ASSERT_EQ(co1_up(4, 1, 2, 1, 0, coarse.data(), out.data()), 1);
    EXPECT_EQ(out, (std::vector<int16_t>{-3, -2, 0, 0}));

    const Image8 im = interior(40, 30);
    const std::vector<int16_t> fine = log16(im);
    const std::vector<int16_t> c = down16(fine, 40, 30, 0);
    for (int wrap : {0, 1}) {
        std::vector<int16_t> u(fine.size());
        std::vector<float> uf(fine.size());
        const std::vector<float> cf = as_float(c);
        co1_up(40, 30, 20, 15, wrap, c.data(), u.data());
        co_up(40, 30, 20, 15, wrap, cf.data(), uf.data());
        for (size_t p = 0; p < u.size(); ++p) {
            const double d = double(u[p]) - double(uf[p]);
            // The result must lie in (-1, 0]: the integer result is the float result floored.
            EXPECT_TRUE(d > -1.0 && d <= 0.0) << p << ": " << d;
        }
    }
}

TEST(Co1Diff, SaturatesInsteadOfWrappingAndAgreesWithFloatForm) {
    // a lone 32767 on -32767: the difference is 65534, limited to 32767
    std::vector<int16_t> fine(16, -32767), coarse(4, -32767), out(16, 0);
    fine[5] = 32767;
    // A full pass returns its 4 rows. In the later calls, a 1 in the sixth argument selects
    // single-pixel mode at the given index; that mode returns 1, or 0 when the index (16) is past
    // the 4 x 4 level.
    ASSERT_EQ(co1_diff(4, 4, 2, 2, 0, 0, 0, coarse.data(), fine.data(), out.data()), 4);
    EXPECT_EQ(out[5], 32767);
    // Where the fine and upsampled coarse values are both -32767, the difference is 0.
    EXPECT_EQ(out[0], 0);
    int16_t one = 0;
    ASSERT_EQ(co1_diff(4, 4, 2, 2, 0, 1, 5, coarse.data(), fine.data(), &one), 1);
    EXPECT_EQ(one, 32767);
    EXPECT_EQ(co1_diff(4, 4, 2, 2, 0, 1, 16, coarse.data(), fine.data(), &one), 0);

    const Image8 im = interior(40, 30);
    const std::vector<int16_t> f = log16(im);
    const std::vector<int16_t> c = down16(f, 40, 30, 0);
    std::vector<int16_t> d(f.size());
    std::vector<float> df(f.size());
    const std::vector<float> ff = as_float(f), cf = as_float(c);
    co1_diff(40, 30, 20, 15, 1, 0, 0, c.data(), f.data(), d.data());
    co_diff(40, 30, 20, 15, 32, 1, 1.0f, 0, cf.data(), ff.data(), df.data());
    for (size_t p = 0; p < d.size(); ++p) {
        // Float differences at or beyond ±32767 are skipped, because the 16-bit form saturates
        // there.
        if (std::fabs(df[p]) >= 32767.0f) continue;
        EXPECT_LE(std::fabs(double(d[p]) - double(df[p])), 1.0) << p;
        int16_t at = 0;
        // Single-pixel mode must give exactly the value the full pass wrote at p.
        co1_diff(40, 30, 20, 15, 1, 1, int64_t(p), c.data(), f.data(), &at);
        EXPECT_EQ(at, d[p]);
    }
}

}  // namespace
