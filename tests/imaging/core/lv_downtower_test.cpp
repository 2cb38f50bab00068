/*
 * Checks lv_downtower, a radius-driven filter on single-sample 8-bit planes that returns the row
 * count. A constant plane must pass through exactly, even where the kernel is cut at the borders.
 * An impulse must spread the same way along both axes and fade to zero beyond the radius. Rejected
 * arguments and failed work allocations must leave the destination unchanged.
 */
#include "imaging/core/core.h"
#include "imaging/core/test_hooks.h"

#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

namespace {

TEST(ResamplingDowntower, ConstantPlaneStaysConstantBordersIncluded) {
    struct Case {
        int radius, w, h;
        uint8_t value;
    };
    // Radius 6 on 9 rows cuts the kernel at both ends of every column.
    const Case cases[] = {{2, 17, 11, 100}, {4, 20, 20, 255}, {6, 13, 9, 37}, {6, 1, 1, 9}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "radius " << c.radius << " value " << int(c.value));
        const std::vector<uint8_t> src(size_t(c.w) * c.h, c.value);
        std::vector<uint8_t> dst(src.size(), 0);
        // A successful call returns h.
        ASSERT_EQ(lv_downtower(c.radius, c.w, c.h, 1, 8, 0, src.data(), dst.data()), c.h);
        EXPECT_EQ(dst, src);
    }
}

TEST(ResamplingDowntower, ImpulseSpreadsSymmetricallyAndDecays) {
    const int n = 15;
    std::vector<uint8_t> src(size_t(n) * n, 0);
    src[size_t(7 * n + 7)] = 255;
    std::vector<uint8_t> dst(src.size(), 0);
    ASSERT_EQ(lv_downtower(2, n, n, 1, 8, 0, src.data(), dst.data()), n);
    // Equal at distance d to the left and right, up and down, and across the two axes.
    for (int d = 0; d <= 2; ++d) {
        EXPECT_EQ(dst[size_t(7 * n + 7 + d)], dst[size_t(7 * n + 7 - d)]);
        EXPECT_EQ(dst[size_t((7 + d) * n + 7)], dst[size_t((7 - d) * n + 7)]);
        EXPECT_EQ(dst[size_t((7 + d) * n + 7)], dst[size_t(7 * n + 7 + d)]);
    }
    EXPECT_GT(dst[size_t(7 * n + 7)], dst[size_t(7 * n + 8)]);
    EXPECT_EQ(dst[size_t(7 * n + 10)], 0) << "beyond the radius";
}

TEST(ResamplingDowntower, BadArgumentsAndMissingMemoryWriteNothing) {
    const std::vector<uint8_t> src(8 * 8, 50);
    std::vector<uint8_t> dst(8 * 8, 1);
    // Rejected with -2: type 16, then radius 0, then a 3 in the fourth place, where the other
    // calls pass 1.
    EXPECT_EQ(lv_downtower(2, 8, 8, 1, 16, 0, src.data(), dst.data()), -2);
    EXPECT_EQ(lv_downtower(0, 8, 8, 1, 8, 0, src.data(), dst.data()), -2);
    EXPECT_EQ(lv_downtower(2, 8, 8, 3, 8, 0, src.data(), dst.data()), -2);
    for (int k = 1; k <= 2; ++k) {
        ScopedWorkAllocFailure fail(k);
        EXPECT_EQ(lv_downtower(2, 8, 8, 1, 8, 0, src.data(), dst.data()), kErrNoMemory);
    }
    // The destination still holds its fill of 1 after every failed call.
    EXPECT_EQ(dst, std::vector<uint8_t>(8 * 8, 1));
}

}  // namespace
