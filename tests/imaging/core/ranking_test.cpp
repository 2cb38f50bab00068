/*
 * Checks two routines that fill an array with indices ordered by value and return a count.
 * fClassementCroissant orders by increasing value and puts absent entries first, in descending
 * index order: -1e8, anything that rounds to it, and NaN. It lists ties higher index first and
 * leaves the values untouched. iclassement orders distinct values decreasing and ranks only values
 * above 0 and below 100000000, taking the first index of a tie. It fills the remaining places with
 * left-over indices in ascending order and returns how many it ranked.
 */
#include "imaging/core/core.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

namespace {

// A value of -1e8 marks an entry as absent.
constexpr float kAbsent = -1e8f;
const float kNaN = std::numeric_limits<float>::quiet_NaN();

struct FloatCase {
    const char* name;
    std::vector<float> values;
    std::vector<int> order;
};

TEST(Ranking, fClassementCroissantOrdersByIncreasingValueAbsentFirst) {
    const FloatCase cases[] = {
        {"three distinct", {3, 1, 2}, {1, 2, 0}},
        {"tie of two: higher index first", {5, 5}, {1, 0}},
        {"tie of three", {5, 5, 5}, {2, 1, 0}},
        {"inner tie", {1, 2, 2, 3}, {0, 2, 1, 3}},
        {"one absent", {3, kAbsent, 1}, {1, 2, 0}},
        {"two absent", {kAbsent, kAbsent, 5}, {1, 0, 2}},
        {"absent in descending index order", {2, kAbsent, kAbsent, 1, kAbsent}, {4, 2, 1, 3, 0}},
        {"-99999998 rounds to -1e8 and is absent", {-99999998.0f, 4}, {0, 1}},
        {"NaN is absent", {kNaN, 2, 1}, {0, 2, 1}},
        // Nothing qualifies at the first pick: every place takes a left-over index.
        {"all absent", {kAbsent, kAbsent, kAbsent}, {2, 1, 0}},
        {"all NaN", {kNaN, kNaN, kNaN, kNaN}, {3, 2, 1, 0}},
        {"negative and infinite values rank", {-5, INFINITY, 0}, {0, 2, 1}},
    };
    for (const FloatCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<float> before = c.values;
        // Prefilled with -7 so that a place left unwritten shows up.
        std::vector<int> order(c.values.size(), -7);
        EXPECT_EQ(fClassementCroissant(int(c.values.size()), c.values.data(), order.data()),
                  int(c.values.size()));
        EXPECT_EQ(order, c.order);
        // memcmp compares the bits, so NaN entries can be checked too, although they never equal
        // themselves under ==.
        for (size_t i = 0; i < before.size(); ++i)  // the caller's values are not changed
            EXPECT_TRUE(std::memcmp(&before[i], &c.values[i], sizeof(float)) == 0);
    }
}

TEST(Ranking, fClassementCroissantWithNoEntriesReturnsZeroAndWritesNothing) {
    int order[2] = {-7, -7};
    const float values[2] = {1, 2};
    EXPECT_EQ(fClassementCroissant(0, values, order), 0);
    // A negative count is treated like zero.
    EXPECT_EQ(fClassementCroissant(-3, values, order), 0);
    EXPECT_EQ(order[0], -7);
}

TEST(Ranking, fClassementCroissantIsAPermutationForLargeMixedInput) {
    std::vector<float> values(200);
    // Every seventh index from 0 to 196 is absent, 29 in all; the others take values 0 to 10, with
    // many ties.
    for (size_t i = 0; i < values.size(); ++i)
        values[i] = (i % 7 == 0) ? kAbsent : float((i * 37) % 11);
    std::vector<int> order(values.size());
    ASSERT_EQ(fClassementCroissant(int(values.size()), values.data(), order.data()), 200);
    std::vector<bool> seen(values.size(), false);
    for (int i : order) {
        ASSERT_TRUE(i >= 0 && i < 200);
        EXPECT_FALSE(seen[size_t(i)]);
        seen[size_t(i)] = true;
    }
    // Non-decreasing among present values, ties by descending index.
    for (size_t k = 30; k + 1 < order.size(); ++k) {
        // Places 0 to 28 hold the 29 absent indices, so the comparison starts past them.
        const float a = values[size_t(order[k])], b = values[size_t(order[k + 1])];
        ASSERT_TRUE(a < b || (a == b && order[k] > order[k + 1])) << k;
    }
}

struct IntCase {
    const char* name;
    std::vector<int> values;
    std::vector<int> order;
    int ranked;
};

TEST(Ranking, iclassementRanksDistinctValuesDescending) {
    const IntCase cases[] = {
        {"ties keep the first index", {1, 2, 2, 3}, {3, 1, 0, 2}, 3},
        {"all equal", {5, 5, 5}, {0, 1, 2}, 1},
        {"zero, negative and 10^8 are never ranked",
         {0, 7, -3, 100000000, 99999999},
         {4, 1, 0, 2, 3},
         2},
        {"nothing ranked at the first pick", {0, 0, 0}, {0, 1, 2}, 0},
    };
    for (const IntCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<int> order(c.values.size(), -7);
        EXPECT_EQ(iclassement(int(c.values.size()), c.values.data(), order.data()), c.ranked);
        EXPECT_EQ(order, c.order);
    }
    // A count of 0 returns 0 even with null arrays.
    EXPECT_EQ(iclassement(0, nullptr, nullptr), 0);
}

}  // namespace
