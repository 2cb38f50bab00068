/*
 * Tests preserve_aspect_ratio. It takes photos of equal size packed one after another, compares
 * the aligned frame's width-to-height ratio with the source's, and cuts each photo in place back
 * to the source ratio. Right-hand columns or bottom rows are dropped, the photos are repacked at
 * the new size, and the size array is updated. Each sample is computed from photo index, position
 * and sample number, so any pixel that lands in the wrong place shows up. A failed work buffer or
 * crop must leave both photos and size as they were.
 */
#include "imaging/core/core.h"
#include "imaging/core/test_hooks.h"

#include <cstdint>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

namespace {

constexpr int kAlignedW = 2900, kAlignedH = 1900, kCount = 3;

template <typename T>
T sample(int k, int x, int y, int s) {
    // The value wraps into T, and the checks rebuild it with the same formula, so the wrap does no
    // harm.
    return T(x * 7 + y * 13 + k * 29 + s * 3);
}

template <typename T>
std::vector<T> make_set(int spp, int height) {
    std::vector<T> set(size_t(kCount) * kAlignedW * height * spp);
    size_t i = 0;
    for (int k = 0; k < kCount; ++k)
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < kAlignedW; ++x)
                for (int s = 0; s < spp; ++s)
                    set[i++] = sample<T>(k, x, y, s);
    return set;
}

template <typename T>
void check_cut(int spp) {
    std::vector<T> set = make_set<T>(spp, kAlignedH);
    int size[2] = {kAlignedW, kAlignedH};
    // 3000 x 2000 has ratio 1.5 and 2900 x 1900 about 1.526, so the width is cut to 1900 * 1.5 =
    // 2850, which is also the return value.
    ASSERT_EQ(preserve_aspect_ratio(kCount, 3000, 2000, spp, int(8 * sizeof(T)), size,
                                    reinterpret_cast<uint8_t*>(set.data())),
              2850);
    EXPECT_EQ(size[0], 2850);
    EXPECT_EQ(size[1], 1900);
    // Photo k is its own left 2850 columns, packed at k x the new size.
    size_t i = 0;
    for (int k = 0; k < kCount; ++k)
        for (int y = 0; y < 1900; ++y)
            for (int x = 0; x < 2850; ++x)
                for (int s = 0; s < spp; ++s, ++i)
                    if (set[i] != sample<T>(k, x, y, s)) {
                        FAIL() << "photo " << k << " pixel " << x << "," << y;
                    }
}

TEST(ImageOpsAspectRatio, CutsEveryEightBitPhotoToItsLeftColumns) {
    check_cut<uint8_t>(3);
}

TEST(ImageOpsAspectRatio, CutsEverySixteenBitPhotoToItsLeftColumns) {
    check_cut<uint16_t>(1);
}

// 2900 / 1934 is about 1.4995, which equals 1.5 to two decimals, so nothing is cut and 0 is
// returned.
TEST(ImageOpsAspectRatio, SameRatioToTwoDecimalsChangesNothing) {
    std::vector<uint8_t> set = make_set<uint8_t>(1, 1934);
    const std::vector<uint8_t> before = set;
    int size[2] = {kAlignedW, 1934};
    EXPECT_EQ(preserve_aspect_ratio(kCount, 3000, 2000, 1, 8, size, set.data()), 0);
    EXPECT_EQ(size[0], kAlignedW);
    EXPECT_EQ(size[1], 1934);
    EXPECT_TRUE(set == before);
}

TEST(ImageOpsAspectRatio, TallerFrameLosesBottomRows) {
    // 30 x 20 source (1.5), aligned 28 x 20 (1.4): new height 28 / 1.5 = 18.
    std::vector<uint8_t> set(2 * 28 * 20);
    for (size_t i = 0; i < set.size(); ++i)
        set[i] = uint8_t(i % 251);
    const std::vector<uint8_t> before = set;
    int size[2] = {28, 20};
    // When rows are cut the return is still the width, unchanged at 28.
    ASSERT_EQ(preserve_aspect_ratio(2, 30, 20, 1, 8, size, set.data()), 28);
    EXPECT_EQ(size[1], 18);
    EXPECT_TRUE(std::memcmp(set.data(), before.data(), 28 * 18) == 0);
    // The second photo, which began at 28 * 20 in the original, now starts right after the first
    // photo's 18 rows.
    EXPECT_TRUE(std::memcmp(set.data() + 28 * 18, before.data() + 28 * 20, 28 * 18) == 0);
}

TEST(ImageOpsAspectRatio, FailedWorkBufferLeavesPhotosAndSizeUntouched) {
    std::vector<uint8_t> set = make_set<uint8_t>(1, kAlignedH);
    const std::vector<uint8_t> before = set;
    int size[2] = {kAlignedW, kAlignedH};
    {
        // The first work allocation fails, and the guard's scope ends before the size and bytes
        // are checked.
        ScopedWorkAllocFailure failFirst(1);
        EXPECT_EQ(preserve_aspect_ratio(kCount, 3000, 2000, 1, 8, size, set.data()), kErrNoMemory);
    }
    EXPECT_EQ(size[0], kAlignedW);
    EXPECT_EQ(size[1], kAlignedH);
    EXPECT_TRUE(set == before);
}

TEST(ImageOpsAspectRatio, FailedCropLeavesPhotosAndSizeUntouched) {
    // 40 x 10 source (4.0) and an aligned 8 x 4 frame: the cut of 8 x 2 is below the
    // crop's smallest size.
    std::vector<uint8_t> set(2 * 8 * 4, 5);
    int size[2] = {8, 4};
    // A failed crop gives -1, not kErrNoMemory.
    EXPECT_EQ(preserve_aspect_ratio(2, 40, 10, 1, 8, size, set.data()), -1);
    EXPECT_EQ(size[0], 8);
    EXPECT_EQ(size[1], 4);
    EXPECT_EQ(set, std::vector<uint8_t>(2 * 8 * 4, 5));
}

}  // namespace
