/*
 * Tests alloc_work, which returns a WorkBuffer that converts to false when the allocation failed,
 * and the shared cache of kept large blocks. It also tests WorkCarver, which hands out aligned
 * pieces of one block. Large requests use huge-page alignment and small ones 64 bytes. A freed
 * large block may be kept and served to a later request of at least half its size, so tests that
 * depend on the cache call release_work_cache before and after. ScopedWorkAllocFailure counts
 * allocations made while it lives and fails exactly one of them.
 */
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
    // Only the third of five allocations fails; the ones before and after succeed.
    EXPECT_EQ(got, (std::vector<bool>{true, true, false, true, true}));
    EXPECT_TRUE(alloc_work<uint16_t>(100)) << "disarmed when the scope ends";
}

TEST(WorkMemory, LargeBlocksAreHugePageAlignedAndSmallOnes64Bytes) {
    WorkBuffer<float> small = alloc_work<float>(1000);
    // Three elements past kHugeBlockBytes puts the request on the large path, which must align to
    // 2 MiB.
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
    // A zero-element request is a success, not a failure.
    EXPECT_TRUE(alloc_work<float>(0)) << "an empty buffer is not a failure";
    // Byte counts that overflow size_t, either directly or when rounded up to whole pages, return
    // an empty buffer rather than a short one.
    EXPECT_FALSE(alloc_work<double>(SIZE_MAX / 4)) << "byte count overflows";
    EXPECT_FALSE(alloc_work<unsigned char>(SIZE_MAX - 10)) << "rounding to pages overflows";
}

TEST(WorkMemory, FreedLargeBlocksCanBeAllocatedAgain) {
    const size_t count = size_t(24) << 20;
    for (int i = 0; i < 3; ++i) {
        // Both 24 MiB blocks are live at once, so they must differ. Writing 1 to a's last byte
        // checks that the next round's zero fill also covers a reused block.
        WorkBuffer<uint8_t> a = alloc_work<uint8_t>(count, true);
        WorkBuffer<uint8_t> b = alloc_work<uint8_t>(count, true);
        ASSERT_TRUE(a && b);
        EXPECT_NE(a.get(), b.get());
        EXPECT_EQ(a[count - 1], 0);
        a[count - 1] = 1;
    }
    release_work_cache();
}

TEST(WorkMemory, AKeptBlockServesSmallerRequestsAndComesBackWhole) {
    // Sanitizer builds keep no blocks; there only the sizes and contents are checked.
#if defined(__SANITIZE_ADDRESS__)
    constexpr bool kKeeps = false;
#else
    constexpr bool kKeeps = true;
#endif
    // Starts from an empty cache so that block a is the one kept.
    release_work_cache();
    const size_t big = size_t(24) << 20, smaller = size_t(14) << 20, quarter = size_t(6) << 20;
    void* first = nullptr;
    {
        WorkBuffer<uint8_t> a = alloc_work<uint8_t>(big);
        ASSERT_TRUE(a);
        first = a.get();
        a[big - 1] = 7;
        a[smaller - 1] = 7;
    }
    {
        // 14 MiB is at least half of the kept 24 MiB block, so the block is reused. It must read 0
        // where a wrote 7, because the zero fill was asked for.
        WorkBuffer<uint8_t> b = alloc_work<uint8_t>(smaller, true);
        ASSERT_TRUE(b);
        if (kKeeps) {
            EXPECT_EQ(b.get(), first);
        }
        EXPECT_EQ(b[smaller - 1], 0) << "a kept block is cleared when asked";
    }
    {
        // Freed with the smaller size, the block was kept whole: the first size gets it back.
        WorkBuffer<uint8_t> c = alloc_work<uint8_t>(big);
        ASSERT_TRUE(c);
        if (kKeeps) {
            EXPECT_EQ(c.get(), first);
        }
        c[big - 1] = 1;
    }
    {
        // A request under half the kept block's size leaves it for a larger one.
        WorkBuffer<uint8_t> d = alloc_work<uint8_t>(quarter);
        ASSERT_TRUE(d);
        if (kKeeps) {
            EXPECT_NE(d.get(), first);
        }
    }
    release_work_cache();
}

TEST(WorkMemory, CarvedPiecesStartOnBoundariesWhereverTheBlockStarts) {
    // Odd sizes, as after a 16-bit image of an odd pixel count; the block at every offset.
    const size_t pieces[] = {6 * 9 + 2, 1, 4 * 9, 0, 130};
    // carve_bytes includes the alignment padding for all five pieces, so the same pieces must fit
    // at every starting offset of the block.
    const size_t need = carve_bytes({pieces[0], pieces[1], pieces[2], pieces[3], pieces[4]});
    std::vector<uint8_t> memory(need + kWorkAlignment);
    for (size_t shift = 0; shift < kWorkAlignment; ++shift) {
        SCOPED_TRACE(shift);
        uint8_t* block = memory.data() + shift;
        WorkCarver carver(block, need);
        const uint8_t* end = block;
        for (const size_t bytes : pieces) {
            auto* p = static_cast<uint8_t*>(carver.take_bytes(bytes));
            ASSERT_NE(p, nullptr) << bytes;
            EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % kWorkAlignment, 0u);
            EXPECT_GE(p, end);
            end = p + bytes;
        }
        EXPECT_LE(end, block + need);
        // a piece that does not fit takes nothing
        WorkCarver small(block, 200);
        EXPECT_EQ(small.take<float>(60), nullptr);
        const size_t left = small.rest_bytes();
        EXPECT_EQ(small.take<float>(size_t(-1) / 2), nullptr);
        EXPECT_NE(small.take<float>(left / 4), nullptr);
        EXPECT_LT(small.rest_bytes(), sizeof(float));
    }
    EXPECT_EQ(WorkCarver(nullptr, 100).take_bytes(1), nullptr);
    EXPECT_EQ(work_align_up(0), 0u);
    // work_align_up rounds up to the next multiple of kWorkAlignment, keeping 0 at 0.
    EXPECT_EQ(work_align_up(65), 128u);
}
