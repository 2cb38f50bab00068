/*
 * Tests how adjustment maps are rescaled, both whole through rescale_adjustment_map and one
 * halving or doubling at a time. Each map holds two bytes per pixel: a weight, then a label. The
 * checks are that labels never blend and nothing is written past the output size. Mixed directions
 * must return 0, equal sizes must copy, and a failed work allocation (forced through
 * ScopedWorkAllocFailure) must return kErrNoMemory with the output untouched. The last test pins
 * the halving's rounding with exact sums.
 */
#include "imaging/core/core.h"
#include "imaging/core/test_hooks.h"

#include <cstdint>
#include <cstdlib>
#include <vector>

#include <gtest/gtest.h>

namespace {

// Output buffers are filled with this byte first, so any byte still holding it after a call was
// not written; the checks below rely on that for the tail past the map and for refused calls.
constexpr uint8_t kCanary = 0xEE;

// Two regions: label 0 with weight 200 inside an off-centre disc and a stripe,
// label 1 with weight 10 elsewhere.
std::vector<uint8_t> two_labels(int w, int h) {
    // Rows of w pixels, two bytes each, weight at offset 0 and label at offset 1, the layout every
    // test here reads back.
    std::vector<uint8_t> map(size_t(w) * size_t(h) * 2);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // For 64x48, pixel (21, 24) gives dx = -1 and dy = 0, and 1 < 2048, so it is inside;
            // the last column and every row with y % 11 == 3 are label 0 too, giving
            // one-pixel-wide features of that label.
            const int dx = 3 * x - w, dy = 2 * y - h;
            const bool inside = dx * dx + dy * dy < w * w / 2 || x == w - 1 || y % 11 == 3;
            uint8_t* p = map.data() + (size_t(y) * size_t(w) + size_t(x)) * 2;
            p[0] = inside ? 200 : 10;
            p[1] = inside ? 0 : 1;
        }
    return map;
}

// Every pixel has one of the two labels and a weight within 3 of that label's.
void expect_unmixed(const std::vector<uint8_t>& map, size_t pixels) {
    // A blend of the two labels could not pass: an even mix of 200 and 10 is 105, far outside the
    // window of 3 around either weight.
    for (size_t i = 0; i < pixels; ++i) {
        const int weight = map[2 * i], label = map[2 * i + 1];
        ASSERT_TRUE(label == 0 || label == 1) << "pixel " << i;
        ASSERT_LE(std::abs(weight - (label == 0 ? 200 : 10)), 3) << "pixel " << i;
    }
}

// Every size pair is run with wrap 0 and wrap 1, covering reductions and enlargements by powers of
// two and by fractions, unequal ratios per side and a shrink to a single pixel.
TEST(AdjustmentMapsRescale, NeverMixesLabelsAndEndsAtTheOutputSize) {
    struct Case {
        const char* name;
        int inW, inH, outW, outH;
    };
    const Case cases[] = {
        {"halved twice", 64, 48, 16, 12},
        {"fractional reduction", 64, 48, 20, 15},
        {"width ratio a power of two, height ratio not", 64, 48, 16, 24},
        {"unequal ratios", 64, 48, 30, 6},
        {"reduction of one side only", 60, 45, 15, 45},
        {"doubled twice", 16, 12, 64, 48},
        {"fractional enlargement", 10, 10, 37, 23},
        {"enlargement by unequal ratios", 8, 8, 16, 40},
        {"odd sizes doubled", 7, 5, 28, 20},
        {"to one pixel", 9, 9, 1, 1},
    };
    for (int wrap : {0, 1})
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << c.name << ", wrap " << wrap);
            const std::vector<uint8_t> in = two_labels(c.inW, c.inH);
            const size_t outPixels = size_t(c.outW) * size_t(c.outH);
            // 64 canary bytes follow the output map so that a write past outW x outH shows up in
            // the loop at the end.
            std::vector<uint8_t> out(outPixels * 2 + 64, kCanary);
            const int r =
                rescale_adjustment_map(c.inW, c.inH, c.outW, c.outH, wrap, in.data(), out.data());
            EXPECT_GT(r, 0);
            expect_unmixed(out, outPixels);
            for (size_t i = outPixels * 2; i < out.size(); ++i)
                ASSERT_EQ(out[i], kCanary) << "written beyond the output map";
        }
}

// 12x10 to 24x5 widens and shortens at once, and 12x10 to 6x20 does the reverse; both must return
// 0 and leave the whole buffer as it was.
TEST(AdjustmentMapsRescale, MixedDirectionsWriteNothingAndEqualSizesCopy) {
    const std::vector<uint8_t> in = two_labels(12, 10);
    std::vector<uint8_t> out(40 * 40 * 2, kCanary);
    EXPECT_EQ(rescale_adjustment_map(12, 10, 24, 5, 0, in.data(), out.data()), 0);
    EXPECT_EQ(rescale_adjustment_map(12, 10, 6, 20, 1, in.data(), out.data()), 0);
    EXPECT_EQ(out, std::vector<uint8_t>(out.size(), kCanary));
    // For equal sizes the call returns 10, the output height here, as the single steps below
    // return their output heights (3 and 10).
    EXPECT_EQ(rescale_adjustment_map(12, 10, 12, 10, 0, in.data(), out.data()), 10);
    EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + long(in.size())), in);
}

// ScopedWorkAllocFailure(k) fails the k-th work allocation, and blocks is how many of them each
// path makes, so each one is made to fail in turn.
TEST(AdjustmentMapsRescale, MissingWorkMemoryGivesMinusFourAndWritesNothing) {
    struct Case {
        int inW, inH, outW, outH, blocks;
    };
    // Fractional reduction by 3.2: one resampled map, then one halving.
    // Doubling twice and resampling: two alternating work maps.
    const Case cases[] = {{64, 48, 20, 15, 1}, {64, 48, 8, 6, 2}, {10, 10, 37, 23, 2}};
    for (const Case& c : cases) {
        const std::vector<uint8_t> in = two_labels(c.inW, c.inH);
        for (int k = 1; k <= c.blocks; ++k) {
            SCOPED_TRACE(testing::Message() << c.inW << "x" << c.inH << " to " << c.outW << "x"
                                            << c.outH << ", block " << k);
            std::vector<uint8_t> out(size_t(c.outW) * c.outH * 2, kCanary);
            ScopedWorkAllocFailure fail(k);
            EXPECT_EQ(
                rescale_adjustment_map(c.inW, c.inH, c.outW, c.outH, 0, in.data(), out.data()),
                kErrNoMemory);
            EXPECT_EQ(out, std::vector<uint8_t>(out.size(), kCanary));
        }
    }
}

// Index 12 of the 5x5 map is pixel (2, 2), so the halved 3x3 map keeps it at index 4 (1, 1), and
// the doubled 10x10 map at (4, 4) and its right neighbour (5, 4).
TEST(AdjustmentMapsSteps, NeighboursOfAnotherLabelStandInWithTheCentresWeight) {
    // A label-0 pixel of 200 surrounded by label 1 of weight 10 keeps 200 and
    // its label when halved and when doubled.
    std::vector<uint8_t> in(5 * 5 * 2);
    for (size_t i = 0; i < 25; ++i) {
        in[2 * i] = 10;
        in[2 * i + 1] = 1;
    }
    in[2 * 12] = 200;
    in[2 * 12 + 1] = 0;
    std::vector<uint8_t> half(3 * 3 * 2);
    ASSERT_EQ(downsample_map_one_level(1, 5, 5, 3, 3, in.data(), half.data()), 3);
    EXPECT_EQ(half[2 * 4], 200);
    EXPECT_EQ(half[2 * 4 + 1], 0);
    EXPECT_EQ(half[0], 10);
    std::vector<uint8_t> twice(10 * 10 * 2);
    ASSERT_EQ(upsample_map_one_level(1, 5, 5, 10, 10, 0, in.data(), twice.data()), 10);
    const size_t centre = 4 * 10 + 4;  // from input (2, 2)
    EXPECT_EQ(twice[2 * centre + 1], 0);
    EXPECT_GE(twice[2 * centre], 197);
    EXPECT_EQ(twice[2 * (centre + 1) + 1], 0);
}

// With all weights 50, extra 0 must give 50 at the halved centre and extra 1 must give 51, so a
// single unit decides whether the sum rounds up.
TEST(AdjustmentMapsSteps, HalvingRoundsLikeTheEightBitReduction) {
    // One label; the centre 2 above its neighbours sums to 16k + 8 (rounds
    // down), a corner 1 above as well to 16k + 9 (rounds up).
    for (int extra : {0, 1}) {
        std::vector<uint8_t> in(5 * 5 * 2, 0);
        for (size_t i = 0; i < 25; ++i)
            in[2 * i] = 50;
        in[2 * 12] = 52;
        in[2 * 6] = uint8_t(50 + extra);
        std::vector<uint8_t> out(3 * 3 * 2);
        downsample_map_one_level(1, 5, 5, 3, 3, in.data(), out.data());
        EXPECT_EQ(out[2 * 4], 50 + extra);
    }
}

}  // namespace
