/*
 * Tests `fqs`, an in-place selection that returns element (n - 1) / 2 of the sorted order, the
 * lower median for even n. `fqs2` performs the same exchanges while moving an int companion array
 * alongside. Both must stay inside the array when NaN entries break comparisons. Both must return
 * 0 without touching either array when n is zero or negative.
 */
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "imaging/merge/merge.h"

TEST(Quickselect, ReturnsElementNMinusOneHalvedOfTheSortedOrder) {
    struct Case {
        const char* name;
        std::vector<float> v;
        float median;
    };
    const Case cases[] = {
        {"one", {7}, 7},
        {"two", {5, 3}, 3},
        {"odd", {3, 1, 2}, 2},
        {"even", {4, 1, 3, 2}, 2},
        {"repeats", {2, 2, 1, 2, 3, 2}, 2},
        {"sorted descending", {9, 8, 7, 6, 5, 4, 3, 2, 1}, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<float> v = c.v;
        EXPECT_EQ(fqs(v.data(), int(v.size())), c.median);
    }
    // Values below 50 force many repeats once n grows past 50. Sizes step by 7 from 1 to 197,
    // covering odd and even n.
    std::mt19937 rng(7);
    for (int n = 1; n < 200; n += 7) {
        std::vector<float> v(static_cast<size_t>(n));
        for (float& x : v)
            x = float(rng() % 50);
        std::vector<float> sorted = v;
        std::sort(sorted.begin(), sorted.end());
        EXPECT_EQ(fqs(v.data(), n), sorted[size_t((n - 1) / 2)]) << n;
    }
}

TEST(Quickselect, CompanionFollowsEveryExchange) {
    std::mt19937 rng(11);
    for (int n : {1, 2, 3, 10, 101}) {
        std::vector<float> v(static_cast<size_t>(n));
        for (float& x : v)
            x = float(rng() % 1000) * 0.5f;
        const std::vector<float> original = v;
        // With the identity as companion, idx[i] afterwards names the original position of the
        // value now at i.
        std::vector<int> idx(static_cast<size_t>(n));
        for (int i = 0; i < n; ++i)
            idx[size_t(i)] = i;
        std::vector<float> copy = v;
        const float m = fqs2(v.data(), idx.data(), n);
        EXPECT_EQ(m, fqs(copy.data(), n));
        // Equal arrays show that `fqs2` reorders the values exactly as `fqs` does.
        EXPECT_EQ(v, copy);  // the same exchanges
        for (int i = 0; i < n; ++i)
            EXPECT_EQ(v[size_t(i)], original[size_t(idx[size_t(i)])]);
    }
}

// NaN compares false both ways; the search must still end inside the array (ASan).
TEST(Quickselect, NanEntriesAndEmptyInput) {
    for (int n : {1, 2, 3, 8, 33}) {
        std::vector<float> v(static_cast<size_t>(n));
        for (int i = 0; i < n; ++i)
            v[size_t(i)] = i % 3 == 0 ? NAN : float(n - i);
        // The companion's contents do not matter here; only bounded memory access is checked.
        std::vector<int> idx(static_cast<size_t>(n), 0);
        std::vector<float> w = v;
        fqs(v.data(), n);
        fqs2(w.data(), idx.data(), n);
    }
    std::vector<float> allNan(17, NAN);
    EXPECT_TRUE(std::isnan(fqs(allNan.data(), 17)));

    float untouched[2] = {3, 1};
    int companion[2] = {5, 6};
    EXPECT_EQ(fqs(untouched, 0), 0.0f);
    // A negative count is treated like zero.
    EXPECT_EQ(fqs2(untouched, companion, -3), 0.0f);
    EXPECT_EQ(fqs(nullptr, 0), 0.0f);
    EXPECT_EQ(untouched[0], 3.0f);
    EXPECT_EQ(companion[0], 5);
}
