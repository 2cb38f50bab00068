/*
 * Checks the integer pyramid routines. Downsample reduces a level into a coarser one held later in
 * the same buffer. Diff rewrites a fine level as its difference from the expanded coarse level.
 * Upsample expands a coarse level into a separate buffer, and pyram_len and pyram_len2 size whole
 * pyramids. Small cases pin single outputs whose arithmetic is written beside them. The round-trip
 * tests build a pyramid with downsample and diff over four levels, collapse it from the coarsest
 * level with upsample and a 16-bit wrapping add, and require the original samples back exactly.
 */
#include "imaging/core/core.h"

#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

namespace {

// Halving that rounds up, which gives each coarser level's size: 9 gives 4 + 1 = 5, 7 gives 4, 1
// stays 1 and 0 stays 0.
int half(int s) {
    return s / 2 + s % 2;
}

// In a constant image every neighbour holds the same value, so each output shows only the
// routine's rounding. For 16-bit 101 the three groups give 25 + 50 + 25 = 100. For 32767 they give
// 8191 + 16383 + 8191 = 32765, because each shift drops its own remainder.
TEST(PyramidsReduce, ConstantLevelsGroupTheirShifts) {
    struct Case {
        const char* name;
        int bits, wrap, value, interior, border;  // border: first and last output rows
    };
    const Case cases[] = {
        // (v >> 2) + (4v >> 3) + (4v >> 4), each group shifted on its own.
        {"16-bit 100", 16, 0, 100, 100, 100},
        {"16-bit 101", 16, 0, 101, 100, 100},
        {"16-bit 32767", 16, 0, 32767, 32765, 32765},
        {"8-bit 77", 8, 0, 77, 77, 77},
        {"8-bit 255", 8, 0, 255, 255, 255},
        // Wrap renormalises the rows that lack a neighbour row: weights summing
        // to 0.99977, truncated for 16-bit, rounded half up for 8-bit.
        {"16-bit 100 wrapped", 16, 1, 100, 100, 99},
        {"8-bit 255 wrapped", 8, 1, 255, 255, 255},
        {"8-bit 100 wrapped", 8, 1, 100, 100, 100},
    };
    const int w = 9, h = 7, spp = 3;  // odd height: the last output row lacks a row below
    const int wl = half(w), hl = half(h);
    // The buffer holds the 9 x 7 x 3 = 189 input samples at offset 0, followed by the 5 x 4 x 3 =
    // 60 output samples; these are the offsets the downsample calls receive.
    const size_t inSamples = size_t(w) * h * spp, outSamples = size_t(wl) * hl * spp;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<int> out(outSamples);
        if (c.bits == 16) {
            std::vector<int16_t> buf(inSamples + outSamples, int16_t(c.value));
            // With the odd height 7, hl is 4, so the expected result is 3.
            ASSERT_EQ(lv_short_downsample(w, h, wl, hl, spp, c.wrap, 0, inSamples, buf.data()),
                      hl - 1);
            for (size_t i = 0; i < outSamples; ++i)
                out[i] = buf[inSamples + i];
        } else {
            std::vector<uint8_t> buf(inSamples + outSamples, uint8_t(c.value));
            ASSERT_EQ(lv_uchar_downsample(w, h, wl, hl, spp, c.wrap, 0, inSamples, buf.data()),
                      hl - 1);
            for (size_t i = 0; i < outSamples; ++i)
                out[i] = buf[inSamples + i];
        }
        // Rows 0 and hl - 1 are checked against the border value and the others against the
        // interior value. Only the wrapped 16-bit case of 100 sets the two apart, with 99 on the
        // border rows.
        for (int y = 0; y < hl; ++y)
            for (size_t i = 0; i < size_t(wl) * spp; ++i) {
                const bool borderRow = y == 0 || y == hl - 1;
                ASSERT_EQ(out[size_t(y) * wl * spp + i], borderRow ? c.border : c.interior)
                    << "row " << y;
            }
    }
}

TEST(PyramidsReduce, EightBitHalfRoundsDown) {
    // Output (1, 1) is centred on input (2, 2); its 3 x 3 neighbourhood of k
    // with the centre raised by 2 sums to 16k + 8, a corner raised by 1 more
    // makes 16k + 9.
    for (int k : {0, 17, 200}) {
        for (int extra : {0, 1}) {
            SCOPED_TRACE(testing::Message() << "k " << k << ", extra " << extra);
            // A 5 x 5 input of 25 samples is followed by the 3 x 3 output, so output (1, 1) sits
            // at 25 + 1 x 3 + 1 = 29. Index 12 is input (2, 2) and index 6 is its upper-left
            // neighbour (1, 1).
            std::vector<uint8_t> buf(25 + 9, uint8_t(k));
            buf[2 * 5 + 2] = uint8_t(k + 2);
            buf[1 * 5 + 1] = uint8_t(k + extra);
            lv_uchar_downsample(5, 5, 3, 3, 1, 0, 0, 25, buf.data());
            // The centre weighs 4 of 16 and a corner 1, so the exact half 16k + 8 stays at k while
            // 16k + 9 gives k + 1.
            EXPECT_EQ(buf[25 + 4], k + extra);
        }
    }
}

TEST(PyramidsReduce, OddWidthTakesTheRightNeighbourFromItselfOrColumnZero) {
    // Every row 160, 0, 0, 0, 80: the last output column is centred on column 4,
    // so with equal rows it is (2 x 80 + 0 + right) / 4.
    const int w = 5, h = 4, wl = 3, hl = 2;
    const int row[w] = {160, 0, 0, 0, 80};
    // Column 4 has no right neighbour. Without wrap it stands in for itself: (160 + 0 + 80) / 4 =
    // 60. With wrap, column 0 takes its place: (160 + 0 + 160) / 4 = 80. The 16-bit samples are
    // the same numbers times 100, giving 6000 and 8000.
    for (int wrap : {0, 1}) {
        SCOPED_TRACE(wrap);
        // Each buffer holds the 20 input samples and then the 3 x 2 output, so output (2, 1) lies
        // at 20 + 3 + 2.
        std::vector<uint8_t> b8(size_t(w * h + wl * hl));
        std::vector<int16_t> b16(b8.size());
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                b8[size_t(y * w + x)] = uint8_t(row[x]);
                b16[size_t(y * w + x)] = int16_t(row[x] * 100);
            }
        lv_uchar_downsample(w, h, wl, hl, 1, wrap, 0, size_t(w * h), b8.data());
        lv_short_downsample(w, h, wl, hl, 1, wrap, 0, size_t(w * h), b16.data());
        // Output row 1 has rows above and below it, so it is not renormalised.
        EXPECT_EQ(b8[size_t(w * h + wl + 2)], wrap ? 80 : 60);
        EXPECT_EQ(b16[size_t(w * h + wl + 2)], wrap ? 8000 : 6000);
    }
}

TEST(PyramidsReduce, ResultIsTheCoarseHeightLessOneForOddHeights) {
    struct Case {
        int w, h, result;
    };
    // Even heights return the coarse height (6 gives 3), and odd heights above 1 return one less
    // (5 gives 3 rows but a result of 2). Height 1 returns 1. The short call runs without wrap and
    // the uchar call with it, and both must give the same count.
    const Case cases[] = {{7, 5, 2}, {6, 6, 3}, {9, 1, 1}, {1, 1, 1}, {4, 2, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << " x " << c.h);
        const size_t in = size_t(c.w) * c.h, out = size_t(half(c.w)) * half(c.h);
        std::vector<int16_t> b16(in + out, 5);
        std::vector<uint8_t> b8(in + out, 5);
        EXPECT_EQ(lv_short_downsample(c.w, c.h, half(c.w), half(c.h), 1, 0, 0, in, b16.data()),
                  c.result);
        EXPECT_EQ(lv_uchar_downsample(c.w, c.h, half(c.w), half(c.h), 1, 1, 0, in, b8.data()),
                  c.result);
    }
}

TEST(PyramidsExpand, ThreeByThreeIntoFiveByFive) {
    // Even fine rows and columns copy coarse samples. The others average their two or four coarse
    // neighbours, and the messages below show negative sums rounding toward minus infinity.
    const int16_t coarse[9] = {-1, -2, 7,  //
                               0,  0,  9,  //
                               4,  6,  -5};
    // Filled with 999 so that any sample left unwritten stands out.
    std::vector<int16_t> fine(25, 999);
    ASSERT_EQ(lv_short_upsample(5, 5, 3, 3, 1, 0, coarse, fine.data()), 5);
    for (int y = 0; y < 5; y += 2)
        EXPECT_EQ(fine[size_t(y * 5 + 4)], coarse[(y / 2) * 3 + 2]) << "row " << y;
    EXPECT_EQ(fine[1 * 5 + 1], -1) << "(-1 - 2 + 0 + 0) / 4 rounds toward minus infinity";
    EXPECT_EQ(fine[1 * 5 + 0], -1) << "(-1 + 0) >> 1";
    EXPECT_EQ(fine[0 * 5 + 1], -2) << "(-1 - 2) >> 1";
    EXPECT_EQ(fine[3 * 5 + 4], 2) << "last coarse column: (9 - 5) >> 1";

    const uint8_t coarse8[9] = {10, 20, 30, 40, 50, 60, 70, 80, 90};
    std::vector<uint8_t> fine8(25, 0);
    ASSERT_EQ(lv_uchar_upsample(5, 5, 3, 3, 1, 1, coarse8, fine8.data()), 5);
    EXPECT_EQ(fine8[0 * 5 + 4], 30);
    EXPECT_EQ(fine8[1 * 5 + 1], 30) << "(10 + 20 + 40 + 50) / 4";
}

TEST(PyramidsExpand, WrapTakesTheRightNeighbourFromColumnZero) {
    // Fine width 6 over coarse width 3: fine column 5 lies right of the last coarse column.
    const int16_t coarse[6] = {100, 0, 50,  //
                               300, 0, 90};
    // Without wrap, the coarse column right of column 2 is column 2 itself; with wrap it is column
    // 0. Row 0 gives 50, or (50 + 100) / 2 = 75 with wrap. Row 1 gives (50 + 50 + 90 + 90) / 4 =
    // 70. Fine row 3 lies below the last coarse row, so it gives 90, or (90 + 300) / 2 = 195 with
    // wrap.
    for (int wrap : {0, 1}) {
        std::vector<int16_t> fine(6 * 4, 0);
        ASSERT_EQ(lv_short_upsample(6, 4, 3, 2, 1, wrap, coarse, fine.data()), 4);
        EXPECT_EQ(fine[5], wrap ? 75 : 50) << "row 0";
        EXPECT_EQ(fine[6 + 5], wrap ? 135 : 70) << "row 1: (50 + 100 + 90 + 300) / 4";
        EXPECT_EQ(fine[3 * 6 + 5], wrap ? 195 : 90) << "last coarse row: D = P";
    }
}

// Subtracting the expanded 1 from -32768 gives -32769, which is stored as 32767. The 8-bit coarse
// sample enters at 128 times its value, so -32768 - 32640 wraps to 128.
TEST(PyramidsExpand, DifferencesWrapModulo65536) {
    const int16_t one = 1;
    int16_t fine = -32768;
    ASSERT_EQ(lv_short_diff(1, 1, 1, 1, 1, 0, &one, &fine), 1);
    EXPECT_EQ(fine, 32767);

    const uint8_t coarse8 = 255;
    int16_t fine16 = -32768;
    ASSERT_EQ(lv_uchar_diff(1, 1, 1, 1, 1, 0, &coarse8, &fine16), 1);
    EXPECT_EQ(fine16, int16_t(uint16_t(-32768 - 255 * 128 + 65536)));
}

// Sample counts 2 and 4 return -1, as does a coarse width of 2 under a fine width of 5. A fine
// height of 0 returns 0. The final check shows that none of these calls touched the fine buffer.
TEST(PyramidsExpand, BadSampleCountsAndSizesWriteNothing) {
    const int16_t coarse[12] = {};
    std::vector<int16_t> fine(5 * 5 * 2, 7);
    EXPECT_EQ(lv_short_upsample(5, 5, 3, 3, 2, 0, coarse, fine.data()), -1);
    EXPECT_EQ(lv_short_diff(5, 5, 3, 3, 4, 0, coarse, fine.data()), -1);
    EXPECT_EQ(lv_short_upsample(5, 5, 2, 3, 1, 0, coarse, fine.data()), -1) << "coarse too narrow";
    EXPECT_EQ(lv_short_upsample(5, 0, 3, 3, 1, 0, coarse, fine.data()), 0);
    EXPECT_EQ(fine, std::vector<int16_t>(fine.size(), 7));
}

// Levels of a pyramid in one buffer: offsets in samples.
struct Levels {
    // Per-level width, height and starting offset in samples; total is the number of samples in
    // all levels together.
    std::vector<int> w, h;
    std::vector<size_t> offset;
    size_t total = 0;
    // Each level halves the one before, rounding up. For 13 x 9 x 1 and four levels: 117 samples
    // at offset 0, 7 x 5 = 35 at 117, 4 x 3 = 12 at 152 and 2 x 2 = 4 at 164, for a total of 168.
    Levels(int width, int height, int spp, int count) {
        for (int i = 0; i < count; ++i) {
            w.push_back(width);
            h.push_back(height);
            offset.push_back(total);
            total += size_t(width) * size_t(height) * size_t(spp);
            width = half(width);
            height = half(height);
        }
    }
};

TEST(PyramidsRoundTrip, BandPassPyramidCollapsesToTheOriginal) {
    struct Case {
        int w, h, spp, wrap;
    };
    // The cases cover a one-row and a one-column image, three samples a pixel and both wrap
    // settings.
    const Case cases[] = {{13, 9, 1, 0}, {13, 9, 3, 1}, {16, 11, 3, 0}, {7, 1, 1, 1}, {1, 6, 3, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << c.w << " x " << c.h << " x " << c.spp << " wrap " << c.wrap);
        const Levels lv(c.w, c.h, c.spp, 4);
        std::vector<int16_t> buf(lv.total, 0);
        // The seed depends on the size, so each case gets its own reproducible samples, all from 0
        // to 32767.
        uint32_t seed = uint32_t(c.w * 31 + c.h);
        const size_t level0 = size_t(c.w) * c.h * c.spp;
        for (size_t i = 0; i < level0; ++i) {
            seed = seed * 1103515245u + 12345u;
            buf[i] = int16_t((seed >> 8) % 32768);
        }
        const std::vector<int16_t> original(buf.begin(), buf.begin() + long(level0));
        // Level i must be reduced into level i + 1 before diff rewrites it. Diff also reads level
        // i + 1 while it is still a plain reduced image, before the next pass turns it into a
        // band.
        for (int i = 0; i + 1 < 4; ++i) {
            lv_short_downsample(lv.w[i], lv.h[i], lv.w[i + 1], lv.h[i + 1], c.spp, c.wrap,
                                lv.offset[i], lv.offset[i + 1], buf.data());
            ASSERT_EQ(lv_short_diff(lv.w[i], lv.h[i], lv.w[i + 1], lv.h[i + 1], c.spp, c.wrap,
                                    buf.data() + lv.offset[i + 1], buf.data() + lv.offset[i]),
                      lv.h[i]);
        }
        // The collapse runs from level 2 down because level 3 is the untouched coarse image. Each
        // level i + 1 is rebuilt before it is expanded into level i.
        for (int i = 2; i >= 0; --i) {
            std::vector<int16_t> up(size_t(lv.w[i]) * lv.h[i] * c.spp);
            ASSERT_EQ(lv_short_upsample(lv.w[i], lv.h[i], lv.w[i + 1], lv.h[i + 1], c.spp, c.wrap,
                                        buf.data() + lv.offset[i + 1], up.data()),
                      lv.h[i]);
            // The add goes through uint16_t, so it wraps modulo 65536 and undoes the wrapping
            // subtraction done by diff.
            for (size_t k = 0; k < up.size(); ++k)
                buf[lv.offset[i] + k] = int16_t(uint16_t(buf[lv.offset[i] + k] + up[k]));
        }
        EXPECT_EQ(std::vector<int16_t>(buf.begin(), buf.begin() + long(level0)), original);
    }
}

TEST(PyramidsRoundTrip, EightBitLevelsCollapseAtTheSixteenBitScale) {
    struct Case {
        int w, h, spp, wrap;
    };
    const Case cases[] = {{13, 9, 1, 0}, {13, 9, 3, 1}, {10, 7, 3, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << c.w << " x " << c.h << " x " << c.spp << " wrap " << c.wrap);
        const int wl = half(c.w), hl = half(c.h);
        const size_t fineSamples = size_t(c.w) * c.h * c.spp;
        std::vector<uint8_t> buf(fineSamples + size_t(wl) * hl * c.spp, 0);
        uint32_t seed = 99;
        for (size_t i = 0; i < fineSamples; ++i) {
            seed = seed * 1103515245u + 12345u;
            buf[i] = uint8_t(seed >> 24);
        }
        lv_uchar_downsample(c.w, c.h, wl, hl, c.spp, c.wrap, 0, fineSamples, buf.data());
        // The fine level is scaled by 128 into 16 bits, since the 8-bit diff subtracts the
        // expanded coarse level at that scale; 255 x 128 = 32640 still fits an int16_t.
        std::vector<int16_t> band(fineSamples);
        for (size_t i = 0; i < fineSamples; ++i)
            band[i] = int16_t(buf[i] * 128);
        ASSERT_EQ(
            lv_uchar_diff(c.w, c.h, wl, hl, c.spp, c.wrap, buf.data() + fineSamples, band.data()),
            c.h);
        std::vector<uint8_t> up(fineSamples);
        ASSERT_EQ(
            lv_uchar_upsample(c.w, c.h, wl, hl, c.spp, c.wrap, buf.data() + fineSamples, up.data()),
            c.h);
        // Adding the expanded 8-bit level back at 128 times its value must reproduce the scaled
        // fine sample, modulo 65536.
        for (size_t i = 0; i < fineSamples; ++i)
            ASSERT_EQ(int16_t(uint16_t(band[i] + up[i] * 128)), buf[i] * 128) << i;
    }
}

// The exact number of samples per channel of a pyramid halved down to 1 x 1.
int64_t deepest(int w, int h) {
    // Sums the levels down to 1 x 1. For 3 x 1000: 3000 + 2 x 500 + 250 + 125 + 63 + 32 + 16 + 8 +
    // 4 + 2 + 1 = 4501.
    int64_t n = int64_t(w) * h;
    while (w > 1 || h > 1) {
        w = half(w);
        h = half(h);
        n += int64_t(w) * h;
    }
    return n;
}

// For 1000 x 1000 and 6000 x 4000, pyram_len2 gives exactly 1.5 w h, above the exact sum of 1 333
// 459 for 1000 x 1000. For 3 x 1000 that product (4500) would fall one short of the exact 4501,
// and 4501 is what it returns. pyram_len stops sooner: 8 x 8 counts down only to 2 x 2, and 9 x 5
// takes a single halving to 5 x 3.
TEST(PyramidsSizes, LengthsOfWholePyramids) {
    EXPECT_EQ(pyram_len2(1000, 1000), 1500000);
    EXPECT_EQ(pyram_len2(3, 1000), 4501) << "narrow pyramids take more than 1.5 w h";
    EXPECT_EQ(pyram_len2(1, 1000), 2001);
    EXPECT_EQ(pyram_len2(6000, 4000), 36000000);
    EXPECT_EQ(pyram_len2(0, 10), 0);
    EXPECT_EQ(pyram_len(8, 8), 64 + 16 + 4);
    EXPECT_EQ(pyram_len(3, 1000), 3000) << "log2(3) - 1 = 0 halvings";
    EXPECT_EQ(pyram_len(9, 5), 45 + 5 * 3);
    for (int w : {1, 2, 3, 5, 17, 100, 1023})
        for (int h : {1, 2, 7, 64, 999}) {
            EXPECT_GE(pyram_len2(w, h), deepest(w, h)) << w << " x " << h;
            EXPECT_GE(pyram_len2(w, h), pyram_len(w, h)) << w << " x " << h;
        }
}

}  // namespace
