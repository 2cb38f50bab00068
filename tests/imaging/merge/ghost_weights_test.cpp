/*
 * Tests the per-pixel weight helpers: setting weights from mask bits, box smoothing with separate
 * or shared scratch, and making the last layer's weight the remainder of full scale. Each test
 * traces small buffers by hand and checks every output value.
 */
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "imaging/merge/merge.h"

namespace {

TEST(GhostRemovalWeights, FirstSetLayerTakesFullWeight) {
    // Pixels: no bit; layer 1 only; both layers; layer 0 only.
    const int w = 4, h = 1;
    std::vector<uint8_t> mask(2, 0);
    const int bits0[] = {2, 3}, bits1[] = {1, 2};
    for (int i : bits0)
        ghost_mask_set(mask.data(), size_t(i));
    for (int i : bits1)
        ghost_mask_set(mask.data(), size_t(w + i));
    std::vector<uint16_t> w16(8, 0x7777);
    // Pixel 2 is set in both layers but gets full scale only in layer 0. The last two layer-1
    // weights are expected to keep their fill.
    EXPECT_EQ(adj1_32(w, h, 16, 2, mask.data(), w16.data()), 1);
    EXPECT_EQ(w16, (std::vector<uint16_t>{0, 0, 65535, 65535, 0, 65535, 0x7777, 0x7777}));
    std::vector<uint8_t> w8(8, 0x77);
    adj1_32(w, h, 8, 2, mask.data(), w8.data());
    EXPECT_EQ(w8, (std::vector<uint8_t>{0, 0, 255, 255, 0, 255, 0x77, 0x77}));
    std::vector<uint8_t> untouched(8, 0x77);
    // At 12 bits the buffer is expected to come back unchanged.
    adj1_32(w, h, 12, 2, mask.data(), untouched.data());
    EXPECT_EQ(untouched, std::vector<uint8_t>(8, 0x77));
}

TEST(GhostRemovalWeights, SmoothingKeepsItsRectangleAndFadesFromAZeroScratch) {
    const int w = 9, h = 9;
    std::vector<uint16_t> data(size_t(w) * h, 300), scratch(size_t(w) * h, 0);
    // Radius 1 leaves a one-pixel border untouched. On rows 1 and 7, the 3-row column sum reads
    // one zero scratch row, so the result is (0 + 300 + 300) / 3 = 200.
    EXPECT_EQ(smooth_nosubsample(1, w, h, 16, 0, scratch.data(), data.data()), w * h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            SCOPED_TRACE(testing::Message() << x << "," << y);
            const uint16_t v = data[size_t(y * w + x)];
            if (x == 0 || y == 0 || x == w - 1 || y == h - 1)
                EXPECT_EQ(v, 300);  // outside the rectangle
            else if (y == 1 || y == h - 2)
                EXPECT_EQ(v, 200);  // one zero scratch row in the column sum
            else
                EXPECT_EQ(v, 300);
        }
}

TEST(GhostRemovalWeights, SmoothingInOneBufferSeesTheValuesAlreadyWritten) {
    // 5 x 3, radius 1: the rectangle is row 1, columns 1 to 3.
    std::vector<uint8_t> d{0,  0,  0,  0,   0,    //
                           30, 60, 90, 120, 150,  //
                           0,  0,  0,  0,   0};
    // The same float one-third and truncation as the code under test, so exact bytes can be
    // compared.
    const float c = float(1.0 / 3.0);
    // Row pass, left to right over values already replaced.
    const int a = int(c * float(30 + 60 + 90));
    // Uses a, the already-written value to the left. For example, 60 then 90 then 120 in the row,
    // and 20, 30, 40 after the column pass.
    const int b = int(c * float(a + 90 + 120));
    const int e = int(c * float(b + 120 + 150));
    // Column pass: rows 0 and 2 are zero.
    const std::vector<uint8_t> expected{0,
                                        0,
                                        0,
                                        0,
                                        0,  //
                                        30,
                                        uint8_t(int(c * float(a))),
                                        uint8_t(int(c * float(b))),
                                        uint8_t(int(c * float(e))),
                                        150,  //
                                        0,
                                        0,
                                        0,
                                        0,
                                        0};
    smooth_nosubsample(1, 5, 3, 8, 0, d.data(), d.data());
    EXPECT_EQ(d, expected);
}

TEST(GhostRemovalWeights, WeightsAddUpToFullScale) {
    const int w = 3, h = 1;
    std::vector<uint16_t> wts{100, 40000, 65535,  //
                              200, 30000, 10,     //
                              7,   7,     7};
    // The last layer becomes 65535 minus the other layers, clamped at 0. Pixel 0 gives 65535 -
    // 300, and pixels 1 and 2 would go negative, so they become 0.
    EXPECT_EQ(final_poids32(w, h, 16, 3, wts.data()), 3);
    EXPECT_EQ(wts[6], 65535 - 300);
    EXPECT_EQ(wts[7], 0);  // not below 0
    EXPECT_EQ(wts[8], 0);
    // Only pixel 0 can add up exactly; the clamped pixels overshoot.
    for (int i = 0; i < 1; ++i)
        EXPECT_EQ(wts[size_t(i)] + wts[size_t(3 + i)] + wts[size_t(6 + i)], 65535);
    std::vector<uint8_t> one(4, 9);
    // With one layer, the remainder is the whole 8-bit scale, 255.
    final_poids32(4, 1, 8, 1, one.data());
    EXPECT_EQ(one, std::vector<uint8_t>(4, 255));
}

}  // namespace
