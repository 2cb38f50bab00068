/*
 * Checks the pyramid blending steps on small, hand-built levels: the reduce step (fusion21a) that
 * halves a level, the expand step (fusion_expand_row) that interpolates one fine row from a coarse
 * level, accumulation of a weighted photo's Laplacian pyramid (fusion22), and the collapse into 8-
 * or 16-bit output (fusion3_main) with its detail gain and level count. Levels hold 16-bit samples
 * interleaved n to a pixel and stacked one level after another. In accumulators every level but
 * the coarsest keeps detail around a zero point of 32767, and 16-bit output is twice the 15-bit
 * collapsed value. Reduce and expand are checked against rules written out here, and the later
 * steps against hand-traced values.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "imaging/fusion/fusion_internal.h"

using namespace lv_fusion_internal;

namespace {

// Reduce of a w x h level of one sample a pixel; returns the ceil(w/2) x ceil(h/2) result.
std::vector<uint16_t> reduce(const std::vector<uint16_t>& level, int w, int h, int wrap,
                             int threads = 1) {
    const int ow = (w + 1) / 2, oh = (h + 1) / 2;
    std::vector<uint16_t> buf(level);
    // Each output side is half the input side rounded up, so 5 gives 3 and 4 gives 2. The level
    // sits at the start of buf and the result is written after it, at sample offset level.size(),
    // which is where the return statement copies it from.
    buf.resize(level.size() + size_t(ow) * oh);
    EXPECT_EQ(fusion21a(threads, w, h, ow, oh, 1, 16, wrap, 0, int64_t(level.size()), buf.data()),
              oh);
    return std::vector<uint16_t>(buf.begin() + int64_t(level.size()), buf.end());
}

// These are what a level of all 65535 reduces to at an interior output pixel, at a pixel on the
// first row or column (or on the last one of an odd side), and at a pixel where two such edges
// meet.
constexpr uint16_t kInterior = 65533, kEdge = 65519, kCorner = 65534;

}  // namespace

TEST(PyramidBlend, ReduceRulesOfAConstantLevel) {
    struct Case {
        const char* name;
        int w, h;
        std::vector<uint16_t> expected;
    };
    const uint16_t I = kInterior, E = kEdge, C = kCorner;
    // An even side takes the edge rule only on its first output row or column, so 4 x 4 gives one
    // corner, two edges and an interior pixel. An odd side has edges at both ends.
    const Case cases[] = {
        {"5 x 5", 5, 5, {C, E, C, E, I, E, C, E, C}},
        {"4 x 4", 4, 4, {C, E, E, I}},
        {"8 x 6", 8, 6, {C, E, E, E, E, I, I, I, E, I, I, I}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(reduce(std::vector<uint16_t>(size_t(c.w) * c.h, 65535), c.w, c.h, 0), c.expected);
    }
}

TEST(PyramidBlend, ReduceWithWrap) {
    const int w = 6, h = 5;
    // Row 0 (and the last row of an odd height) take the edge rule across the whole width,
    // the rows between the interior rule, first and last columns included.
    const auto r = reduce(std::vector<uint16_t>(size_t(w) * h, 65535), w, h, 1);
    const std::vector<uint16_t> expected = {kEdge,     kEdge, kEdge, kInterior, kInterior,
                                            kInterior, kEdge, kEdge, kEdge};
    EXPECT_EQ(r, expected);
    // A bright last column reaches output column 0 only with wrap.
    std::vector<uint16_t> level(size_t(w) * h, 0);
    for (int y = 0; y < h; ++y)
        level[size_t(y) * w + w - 1] = 16000;
    // Index 3 is output row 1, column 0. Without wrap nothing of the bright column 5 reaches it;
    // with wrap it yields 2000 + 2000 = 4000.
    EXPECT_EQ(reduce(level, w, h, 0)[3], 0);
    EXPECT_EQ(reduce(level, w, h, 1)[3], (16000 >> 3) + (32000 >> 4));
}

TEST(PyramidBlend, ReduceThreadsGiveTheSameBytes) {
    const int w = 301, h = 203;
    std::vector<uint16_t> level(size_t(w) * h * 3);
    for (size_t i = 0; i < level.size(); ++i)
        level[i] = uint16_t((i * 2654435761u) >> 17);
    for (int wrap : {0, 1}) {
        std::vector<uint16_t> buf1(level), buf8(level);
        const int ow = (w + 1) / 2, oh = (h + 1) / 2;
        buf1.resize(level.size() + size_t(ow) * oh * 3);
        buf8.resize(buf1.size());
        fusion21a(1, w, h, ow, oh, 3, 16, wrap, 0, int64_t(level.size()), buf1.data());
        fusion21a(8, w, h, ow, oh, 3, 16, wrap, 0, int64_t(level.size()), buf8.data());
        EXPECT_EQ(buf1, buf8) << wrap;
    }
}

TEST(PyramidBlend, ExpandOfAConstantLevel) {
    struct Case {
        int v, evenEven;
    };
    // The even/even weights 4·0.0156 + 4·0.09375 + 0.5626 add up to 1, yet 100 expands to 99
    // because the truncated sum falls just below 100. The other values come back whole.
    for (const Case c : {Case{1, 1}, Case{100, 99}, Case{1000, 1000}, Case{32767, 32767}}) {
        SCOPED_TRACE(c.v);
        const int cw = 3, ch = 3, fw = 6;
        const std::vector<uint16_t> coarse(size_t(cw) * ch * 3, uint16_t(c.v));
        std::vector<int32_t> J(size_t(fw) * 3);
        // Rows 0 and 5 reach past the top and bottom of the 3-row coarse level; rows 1 and 2 stay
        // inside it.
        for (int y : {0, 1, 2, 5}) {
            fusion_expand_row(coarse.data(), cw, ch, 3, 0, y, fw, J.data());
            for (int x = 0; x < fw; ++x)
                for (int s = 0; s < 3; ++s)
                    EXPECT_EQ(J[size_t(x) * 3 + size_t(s)],
                              (x % 2 == 0 && y % 2 == 0) ? c.evenEven : c.v)
                        << x << "," << y;
        }
    }
}

TEST(PyramidBlend, ExpandMatchesThePerPixelRule) {
    // Random coarse levels of odd and even fine sizes, with and without wrap, against the rule
    // written out for one pixel at a time.
    for (int n : {1, 3})
        for (int wrap : {0, 1})
            for (int fw : {1, 2, 7, 10, 33})
                for (int fh : {1, 4, 9}) {
                    SCOPED_TRACE(testing::Message() << n << " " << wrap << " " << fw << "x" << fh);
                    const int cw = (fw + 1) / 2, ch = (fh + 1) / 2;
                    std::vector<uint16_t> coarse(size_t(cw) * ch * n);
                    for (size_t i = 0; i < coarse.size(); ++i)
                        coarse[i] = uint16_t((i * 2654435761u + size_t(fw * 7 + fh)) % 32768);
                    // Rows are always clamped. Columns wrap when wrap is set, so cx of −1 reads
                    // the last coarse column and cw reads column 0; otherwise columns are clamped
                    // too.
                    auto at = [&](int cx, int cy, int s) -> int {
                        cy = std::clamp(cy, 0, ch - 1);
                        cx = wrap ? (cx + cw) % cw : std::clamp(cx, 0, cw - 1);
                        return coarse[(size_t(cy) * cw + size_t(cx)) * n + size_t(s)];
                    };
                    std::vector<int32_t> J(size_t(fw) * n);
                    for (int y = 0; y < fh; ++y) {
                        fusion_expand_row(coarse.data(), cw, ch, n, wrap, y, fw, J.data());
                        for (int x = 0; x < fw; ++x)
                            for (int s = 0; s < n; ++s) {
                                const int cx = x >> 1, cy = y >> 1;
                                const int Q = at(cx, cy, s), L = at(cx - 1, cy, s),
                                          R = at(cx + 1, cy, s), U = at(cx, cy - 1, s),
                                          D = at(cx, cy + 1, s), UL = at(cx - 1, cy - 1, s),
                                          UR = at(cx + 1, cy - 1, s), DL = at(cx - 1, cy + 1, s),
                                          DR = at(cx + 1, cy + 1, s);
                                int e;
                                // An even/even pixel takes the full 3 x 3 neighbourhood with
                                // centre weight 0.5626. An odd/odd pixel takes the mean of the 2 x
                                // 2 block to its right and below, truncated by the shift. The
                                // mixed cases weigh the two nearest samples by 3/8 and their four
                                // neighbours by 1/16.
                                if (x % 2 == 0 && y % 2 == 0)
                                    e = int((UL + UR + DL + DR) * 0.0156 +
                                            ((L + R + U + D) * 0.09375 + Q * 0.5626));
                                else if (x % 2 == 1 && y % 2 == 1)
                                    e = (Q + R + D + DR) >> 2;
                                else if (x % 2 == 0)
                                    e = int((L + R + DL + DR) * 0.0625 + (Q + D) * 0.375);
                                else
                                    e = int((U + UR + D + DR) * 0.0625 + (Q + R) * 0.375);
                                ASSERT_EQ(J[size_t(x) * n + size_t(s)], e) << x << "," << y;
                            }
                    }
                }
}

TEST(PyramidBlend, PhotoOfWeightZeroAddsNothing) {
    const int w = 16, h = 12, levels = 2;
    const int64_t P = pyram_len2(w, h);
    std::vector<uint16_t> weights(size_t(P), 0);
    std::vector<uint16_t> photo(size_t(P) * 3, 0);
    for (int i = 0; i < w * h * 3; ++i)
        photo[size_t(i)] = uint16_t((i * 977) % 32768);
    std::vector<uint16_t> acc(size_t(P) * 3, 0);
    const PyramidLevels pl = pyramid_levels(w, h, levels);
    // Levels 0 and 1 start at the 32767 zero point and the coarsest level, from offset[2], starts
    // at 0, so any weighted addition would change acc.
    const int64_t coarsest = pl.offset[2] * 3;
    std::fill(acc.begin(), acc.begin() + coarsest, 32767);
    const auto before = acc;
    // fusion22 returns the coarsest level's sample count, pl.w[2] · pl.h[2] · 3.
    EXPECT_EQ(fusion22(1, levels, w, h, 3, 16, 16, 0, weights.data(), photo.data(), acc.data()),
              pl.w[2] * pl.h[2] * 3);
    EXPECT_EQ(acc, before);
    EXPECT_EQ(fusion22(1, levels, w, h, 3, 16, 16, 0, nullptr, photo.data(), acc.data()), -1);
}

TEST(PyramidBlend, FullWeightAccumulatesTheLaplacianPyramid) {
    // One photo of weight ~1 (65535): collapsing its Laplacian pyramid without gain gives the
    // photo back within the truncation of the weights.
    const int w = 40, h = 30, levels = fusion_levels(w, h);
    const int64_t P = pyram_len2(w, h);
    std::vector<uint16_t> photo(size_t(P) * 3, 0), acc(size_t(P) * 3, 0);
    for (int i = 0; i < w * h * 3; ++i)
        photo[size_t(i)] = uint16_t(((i / 3) % w) * 800 + (i % 3) * 100);
    const auto original = photo;
    const PyramidLevels pl = pyramid_levels(w, h, levels);
    std::fill(acc.begin(), acc.begin() + pl.offset[size_t(levels)] * 3, 32767);
    std::vector<uint16_t> weights(size_t(P), 65535);
    ASSERT_GT(fusion22(2, levels, w, h, 3, 16, 16, 0, weights.data(), photo.data(), acc.data()), 0);
    MethodSettings s{};
    std::vector<uint16_t> out(size_t(w) * h * 3);
    // All settings are zero, so there is no detail gain. fusion3_main returns the w·h·3 samples it
    // wrote, with the row stride counted in samples.
    EXPECT_EQ(fusion3_main(2, &s, levels, w, h, 3, 16, 16, w * 3, 0, 0, acc.data(), out.data()),
              w * h * 3);
    for (int i = 0; i < w * h * 3; ++i)
        EXPECT_NEAR(out[size_t(i)], 2 * original[size_t(i)], 2 * (levels + 1)) << i;
}

TEST(PyramidBlend, DetailGain) {
    EXPECT_EQ(fusion_detail_gain(0, 7, 1), 0.0f);
    // For hs 2 the gain is 2 · 0.2 = 0.4, at both the finest and the coarsest of 7 levels.
    EXPECT_FLOAT_EQ(fusion_detail_gain(2, 7, 1), 0.4f);
    EXPECT_FLOAT_EQ(fusion_detail_gain(2, 7, 7), 0.4f);
    // Above 5: the finest level hs (0.6 + 0.08 hs) 0.2, the middle hs 0.2, the coarsest less.
    EXPECT_NEAR(fusion_detail_gain(10, 8, 1), 10 * (0.6 + 0.8) * 0.2, 1e-5);
    EXPECT_NEAR(fusion_detail_gain(10, 8, 5), 2.0, 1e-5);
    EXPECT_LT(fusion_detail_gain(10, 8, 8), 2.0f);
    // One step: no middle, the finest level's gain.
    EXPECT_NEAR(fusion_detail_gain(10, 1, 1), 10 * (0.6 + 0.8) * 0.2, 1e-5);
    EXPECT_EQ(fusion_detail_gain(NAN, 7, 1), 0.0f);
}

namespace {

// Collapses a 4 x 4 accumulator over a constant 2 x 2 coarse level of 16384: the odd/odd fine
// pixel (1, 1) expands to exactly 16384, so it shows 16384 + D'.
struct Collapse {
    std::vector<uint16_t> acc;
    // The buffer holds 20 pixels: the 4 x 4 detail level at the zero point, then, from sample 48,
    // the 2 x 2 coarse level. Pixel (1, 1) is samples 15 to 17 and gets A, A + 1, A + 2, so its
    // detail is A − 32767.
    Collapse(int A) : acc(size_t(16 + 4) * 3, 32767) {
        for (size_t i = 48; i < acc.size(); ++i)
            acc[i] = 16384;
        for (int s = 0; s < 3; ++s)
            acc[size_t(5 * 3 + s)] = uint16_t(A + s);
    }
    int run(float hs, int bpsOut, int bgr, void* out, int rowOut) {
        MethodSettings st{};
        // Setting 8 carries hs. The collapse runs over one level on one thread, with 16-bit input
        // and the row stride rowOut counted in samples.
        st[8] = hs;
        return int(fusion3_main(1, &st, 1, 4, 4, 3, bpsOut, 16, rowOut, bgr, 0, acc.data(), out));
    }
};

}  // namespace

TEST(PyramidBlend, CollapseGainClipAndChannelOrder) {
    struct Case {
        const char* name;
        float hs;
        int delta;
        int expected;  // collapsed value of pixel (1, 1), sample 0
    };
    // With hs 2, the gain 0.4 scales a detail of 10 by 1.4 to 13.9998, truncated to 13, and −10 to
    // −13, so truncation goes toward zero. A detail of 3277 grows by only 8. The clip cases hold
    // the sum to 0..32767: 16384 + 32768 becomes 32767, and 16384 − 32767 becomes 0.
    const Case cases[] = {
        {"no gain", 0, 10, 16394},       {"x1.4 near 0 (13.9998 truncated)", 2, 10, 16397},
        {"x1.4 below 0", 2, -10, 16371}, {"about x1.003 at 3277", 2, 3277, 16384 + 3285},
        {"clip high", 0, 32768, 32767},  {"clip low", 0, -32767, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Collapse col(32767 + c.delta);
        std::vector<uint16_t> out(4 * 14, 0xBEEF);
        EXPECT_EQ(col.run(c.hs, 16, 0, out.data(), 14), 48);
        // Output row 1 starts at sample 14, so index 17 is pixel (1, 1), sample 0. acc[15] shows
        // the collapse also stores its result back into the accumulator.
        EXPECT_EQ(out[14 + 3], 2 * c.expected);
        EXPECT_EQ(col.acc[15], c.expected);
    }
    // 8-bit output, clip to 255 and 0, channel order, samples past w x 3 untouched.
    for (int bgr : {0, 1}) {
        Collapse hi(65535);
        std::vector<uint8_t> out(4 * 14, 0xA5);
        hi.run(0, 8, bgr, out.data(), 14);
        // A detail of 32768 clips to 32767, which is 255 in 8 bits. With bgr, sample 0 lands in
        // the pixel's third slot, and the two samples past 12 in each row keep their fill.
        EXPECT_EQ(out[14 + 3 + (bgr ? 2 : 0)], 255);
        for (int y = 0; y < 4; ++y)
            for (int x = 12; x < 14; ++x)
                EXPECT_EQ(out[size_t(y * 14 + x)], 0xA5);
        // Samples 0, 1 and 2 carry distinct details, so their output positions show whether bgr
        // swaps the first and third.
        Collapse ramp(32767 + 1000);  // R, G, B coefficients 1000, 1001, 1002
        std::vector<uint16_t> o16(4 * 12);
        ramp.run(0, 16, bgr, o16.data(), 12);
        EXPECT_EQ(o16[12 + 3 + (bgr ? 2 : 0)], 2 * (16384 + 1000));
        EXPECT_EQ(o16[12 + 3 + 1], 2 * (16384 + 1001));
        EXPECT_EQ(o16[12 + 3 + (bgr ? 0 : 2)], 2 * (16384 + 1002));
    }
    Collapse lo(0);
    std::vector<uint8_t> out(4 * 12, 0xA5);
    lo.run(0, 8, 0, out.data(), 12);
    // A detail of −32767 clips the pixel to 0.
    EXPECT_EQ(out[12 + 3], 0);
}

TEST(PyramidBlend, NoReduceStepWritesTheSingleLevel) {
    // With no reduce step, each value is clipped to 32767 and doubled, so 40000 and 32767 both
    // give 65534. hs 2 changes nothing, since there is no detail level to scale.
    std::vector<uint16_t> acc = {100, 200, 40000, 32767, 0, 12800};
    std::vector<uint16_t> out(6);
    MethodSettings s{};
    s[8] = 2;
    EXPECT_EQ(fusion3_main(1, &s, 0, 2, 1, 3, 16, 16, 6, 0, 0, acc.data(), out.data()), 6);
    EXPECT_EQ(out, (std::vector<uint16_t>{200, 400, 65534, 65534, 0, 25600}));
}

TEST(PyramidBlend, LevelCount) {
    struct Case {
        int w, h, levels;
    };
    // Every case equals floor(log2) of the shorter side minus 1: 427 gives 8 − 1 = 7, 4000 gives
    // 11 − 1 = 10, and 1 gives −1.
    for (const Case c : {Case{640, 427, 7}, Case{4, 4, 1}, Case{7, 100, 1}, Case{8, 8, 2},
                         Case{3, 3, 0}, Case{1, 1, -1}, Case{6000, 4000, 10}}) {
        EXPECT_EQ(fusion_levels(c.w, c.h), c.levels) << c.w << " x " << c.h;
    }
}
