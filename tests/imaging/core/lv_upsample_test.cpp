/*
 * Checks lv_upsample on float samples (type 323), whose arguments are output size, input size,
 * samples per pixel, type code and wrap flag, and which returns outH on success. Constant images
 * must stay exactly constant with and without wrap. Wrap makes column 0 the right neighbour of the
 * last column. Type 3232 and an output width of 5 from an input width of 2 both return -2 with dst
 * untouched.
 */
#include "imaging/core/core.h"

#include <vector>

#include <gtest/gtest.h>

namespace {

TEST(ResamplingUpsample, ConstantStaysConstant) {
    struct Case {
        int inW, inH, outW, outH, spp, wrap;
    };
    // The cases include odd output sizes, 9 x 7, under wrap.
    const Case cases[] = {{5, 4, 10, 8, 3, 0}, {5, 4, 9, 7, 3, 1}, {3, 3, 6, 6, 1, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.outW << "x" << c.outH << " wrap " << c.wrap);
        const std::vector<float> src(size_t(c.inW) * c.inH * c.spp, 0.7f);
        std::vector<float> dst(size_t(c.outW) * c.outH * c.spp, 0.0f);
        ASSERT_EQ(
            lv_upsample(c.outW, c.outH, c.inW, c.inH, c.spp, 323, c.wrap, src.data(), dst.data()),
            c.outH);
        // Exact equality: no rounding drift is allowed on a constant.
        EXPECT_EQ(dst, std::vector<float>(dst.size(), 0.7f));
    }
}

TEST(ResamplingUpsample, WrapTakesColumnZeroAsTheRightNeighbourOfTheLast) {
    // One grey row (1, 2, 10) doubled; output column 5 is 0.375 (P + R) + 0.0625 (U +
    // UR + D + DR) with U = D = P and UR = DR = R on a single row: 0.5 (P + R).
    const std::vector<float> src = {1.0f, 2.0f, 10.0f};
    std::vector<float> dst(6 * 2, 0.0f);
    ASSERT_EQ(lv_upsample(6, 2, 3, 1, 1, 323, 1, src.data(), dst.data()), 2);
    // 0.5 x (10 + 1) = 5.5.
    EXPECT_FLOAT_EQ(dst[5], 5.5f) << "R = column 0";
    ASSERT_EQ(lv_upsample(6, 2, 3, 1, 1, 323, 0, src.data(), dst.data()), 2);
    // 0.5 x (10 + 10) = 10.
    EXPECT_FLOAT_EQ(dst[5], 10.0f) << "R = the centre itself";
    // 0.5 x (1 + 2) = 1.5.
    EXPECT_FLOAT_EQ(dst[1], 1.5f) << "between columns 0 and 1";
}

TEST(ResamplingUpsample, OtherTypesAndOversizedOutputsAreRejected) {
    const std::vector<float> src(4, 1.0f);
    std::vector<float> dst(16, 3.0f);
    EXPECT_EQ(lv_upsample(4, 4, 2, 2, 1, 3232, 0, src.data(), dst.data()), -2);
    EXPECT_EQ(lv_upsample(5, 4, 2, 2, 1, 323, 0, src.data(), dst.data()), -2);
    // The 3.0 fill survives both rejected calls.
    EXPECT_EQ(dst, std::vector<float>(16, 3.0f));
}

}  // namespace
