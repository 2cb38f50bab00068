#include "imaging/core/core.h"
#include "imaging/core/test_hooks.h"

#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

TEST(WorkMemory, AllocationHookFailsExactlyTheKthAllocation) {
    std::vector<bool> got;
    {
        ScopedWorkAllocFailure failThird(3);
        for (int i = 0; i < 5; ++i)
            got.push_back(bool(alloc_work<uint16_t>(100)));
    }
    EXPECT_EQ(got, (std::vector<bool>{true, true, false, true, true}));
    EXPECT_TRUE(alloc_work<uint16_t>(100)) << "disarmed when the scope ends";
}

TEST(WorkMemory, LargeBlocksAreHugePageAlignedAndSmallOnes64Bytes) {
    WorkBuffer<float> small = alloc_work<float>(1000);
    WorkBuffer<float> large = alloc_work<float>(kHugeBlockBytes / sizeof(float) + 3);
    ASSERT_TRUE(small && large);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(small.get()) % 64, 0u);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(large.get()) % (size_t(2) << 20), 0u);
    // The whole requested size is usable.
    large[kHugeBlockBytes / sizeof(float) + 2] = 1.0f;
    small[999] = 1.0f;
}

TEST(WorkMemory, ZeroFillAndEdgeSizes) {
    WorkBuffer<int32_t> zeroed = alloc_work<int32_t>(kHugeBlockBytes / 4 + 5, true);
    ASSERT_TRUE(zeroed);
    EXPECT_EQ(zeroed[0], 0);
    EXPECT_EQ(zeroed[kHugeBlockBytes / 4 + 4], 0);
    EXPECT_TRUE(alloc_work<float>(0)) << "an empty buffer is not a failure";
    EXPECT_FALSE(alloc_work<double>(SIZE_MAX / 4)) << "byte count overflows";
    EXPECT_FALSE(alloc_work<unsigned char>(SIZE_MAX - 10)) << "rounding to pages overflows";
}

TEST(WorkMemory, FreedLargeBlocksCanBeAllocatedAgain) {
    const size_t count = size_t(24) << 20;
    for (int i = 0; i < 3; ++i) {
        WorkBuffer<uint8_t> a = alloc_work<uint8_t>(count, true);
        WorkBuffer<uint8_t> b = alloc_work<uint8_t>(count, true);
        ASSERT_TRUE(a && b);
        EXPECT_NE(a.get(), b.get());
        EXPECT_EQ(a[count - 1], 0);
        a[count - 1] = 1;
    }
    release_work_cache();
}
