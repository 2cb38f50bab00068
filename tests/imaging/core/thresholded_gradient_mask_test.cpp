#include "imaging/core/core.h"

#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

namespace {

bool bit(const std::vector<uint8_t>& mask, int i) {
    return mask[size_t(i >> 3)] & (0x80 >> (i & 7));
}

TEST(ImageOpsGradientMask, MarksStepsAboveTheThresholdAndTheBorders) {
    // 12 x 6, a vertical step at column 6 (0 -> 100).
    const int w = 12, h = 6;
    std::vector<uint8_t> grey(size_t(w) * h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            grey[size_t(y * w + x)] = x < 6 ? 0 : 100;
    std::vector<uint8_t> mask((w * h + 7) / 8, 0);
    ASSERT_EQ(thresholded_gradient_mask(20, w, h, grey.data(), mask.data()), h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            SCOPED_TRACE(testing::Message() << x << "," << y);
            const int i = y * w + x;
            // Column 5 sees 100 upper-right (sum 100 > 80), column 6 sees 0 left and
            // upper-left (200); the others see no step.
            const bool edge = y >= 1 && (x == 5 || x == 6);
            const bool border = x == 0 || x == w - 1;
            const bool firstBytes =
                i < 8 || (i >= (h - 1) * w / 8 * 8 && i < (h - 1) * w / 8 * 8 + 8);
            EXPECT_EQ(bit(mask, i), edge || border || firstBytes);
        }
    // Threshold 25: 4 x 25 = 100 is not exceeded by column 5's sum of 100.
    std::vector<uint8_t> mask2((w * h + 7) / 8, 0);
    thresholded_gradient_mask(25, w, h, grey.data(), mask2.data());
    EXPECT_FALSE(bit(mask2, 3 * w + 5));
    EXPECT_TRUE(bit(mask2, 3 * w + 6));
}

}  // namespace
