/*
 * Tests find_paires, which pairs reference features with current features by descriptor distance
 * inside x, y and scale-code windows and writes the closest pairs it accepts. Features builds the
 * parallel coordinate, code and descriptor arrays the call takes. match fills every output slot
 * with -7 before the call, so a test can tell written slots from untouched ones. The cases cover
 * the ratio test, which reference a current feature keeps, when the scan stops or skips, the order
 * of written pairs, and empty inputs.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "ImagingLibs/reglib/reglib.h"

namespace {

// A feature list; a descriptor is given by its first values (the rest 0), so the squared
// distance between two features is exact for the values used here.
struct Features {
    std::vector<int32_t> x, y, code;
    std::vector<float> desc;
    int n() const { return static_cast<int>(x.size()); }
    // Pads d with zeros to kDescriptorLength before appending, so desc always holds n() *
    // kDescriptorLength floats in feature order; returning *this lets calls chain.
    Features& add(int32_t fx, int32_t fy, int32_t c, std::vector<float> d = {}) {
        x.push_back(fx);
        y.push_back(fy);
        code.push_back(c);
        d.resize(kDescriptorLength, 0.0f);
        desc.insert(desc.end(), d.begin(), d.end());
        return *this;
    }
};

struct Out {
    std::vector<int32_t> xr, yr, xc, yc;
    std::vector<float> d;
    int k = 0;
};

// The default windows of 100 are the ones the window cases rely on: around a reference at 1000,
// positions 1101 and 899 lie just outside them.
Out match(const Features& ref, const Features& cur, int maxPairs = 10, int tolX = 100,
          int tolY = 100) {
    Out o;
    // At least one slot is kept so that with maxPairs 0 the test can still read slot 0 and see it
    // untouched.
    const size_t cap = static_cast<size_t>(maxPairs > 0 ? maxPairs : 1);
    o.xr.assign(cap, -7);
    o.yr.assign(cap, -7);
    o.xc.assign(cap, -7);
    o.yc.assign(cap, -7);
    o.d.assign(cap, -7.0f);
    o.k = find_paires(maxPairs, tolX, tolY, ref.n(), ref.x.data(), ref.y.data(), ref.code.data(),
                      ref.desc.data(), cur.n(), cur.x.data(), cur.y.data(), cur.code.data(),
                      cur.desc.data(), o.xr.data(), o.yr.data(), o.xc.data(), o.yc.data(),
                      o.d.data());
    return o;
}

// Squared distances to a zero descriptor: 0.25 = 0.5^2, 0.625 = 0.75^2 + 0.25^2.
const std::vector<float> k025 = {0.5f};
const std::vector<float> k0625 = {0.75f, 0.25f};
const std::vector<float> k06 = {0.75f, 0.1875f, 0.0f};  // 0.5625 + 0.03515625 = 0.59765625

TEST(FeatureMatching, AcceptsByTheRatioTestInDouble) {
    struct Case {
        const char* name;
        std::vector<std::vector<float>> cur;  // descriptors of current features, in list order
        int expectK;
        float expectDist;
    };
    const Case cases[] = {
        {"one candidate, however far", {{1.0f, 1.0f, 1.0f}}, 1, 3.0f},
        {"ratio exactly 0.4 (0.25 after 0.625)", {k0625, k025}, 1, 0.25f},
        {"best first: the later one displaces nothing", {k025, k0625}, 1, 0.25f},
        {"ratio above 0.4 is refused", {k06, k025}, 0, 0.0f},
        {"second of distance 0 accepts", {{}, {}}, 1, 0.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Features ref, cur;
        ref.add(500, 500, 10);
        // Current features sit 10 + j px right of and 5 px below the reference, with code 12, well
        // inside every window.
        for (size_t j = 0; j < c.cur.size(); ++j)
            cur.add(510 + static_cast<int>(j), 505, 12, c.cur[j]);
        const Out o = match(ref, cur);
        ASSERT_EQ(o.k, c.expectK);
        if (c.expectK == 1) {
            // Exact float equality holds because the distances here are sums of squares of exactly
            // representable values.
            EXPECT_EQ(o.d[0], c.expectDist);
            EXPECT_EQ(o.xr[0], 500);
            EXPECT_EQ(o.yr[0], 500);
        }
    }
}

// Both references are equally far from the current feature in x, so only descriptor distance
// decides which one the single pair keeps; a tie leaves the earlier reference in place.
TEST(FeatureMatching, CurrentFeatureGoesToTheStrictlyCloserReference) {
    struct Case {
        const char* name;
        std::vector<float> first, second;
        int32_t expectRefX;
        float expectDist;
    };
    const Case cases[] = {
        {"closer later reference takes over", k0625, k025, 200, 0.25f},
        {"equal distance keeps the earlier pair", k025, k025, 100, 0.25f},
        {"farther later reference is dropped", k025, k0625, 100, 0.25f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Features ref, cur;
        ref.add(100, 300, 0, c.first).add(200, 300, 0, c.second);
        cur.add(150, 300, 0);
        const Out o = match(ref, cur);
        ASSERT_EQ(o.k, 1);
        EXPECT_EQ(o.xr[0], c.expectRefX);
        EXPECT_EQ(o.xc[0], 150);
        EXPECT_EQ(o.d[0], c.expectDist);
    }
}

TEST(FeatureMatching, ScanStopsOnlyOnTheYWindowAndSkipsOnCodeAndX) {
    // The reference feature (1000, 1000, code 10) and, after the blocker, a perfect match.
    struct Case {
        const char* name;
        int32_t bx, by, bcode;  // the feature before the match
        bool found;
    };
    const Case cases[] = {
        // Lists come in row order, not by scale code: a code above the window must not hide
        // the features after it.
        {"code above the window is skipped", 1000, 1000, 61, true},
        {"code at the window's edge is compared", 1000, 1000, 60, true},
        {"code below the window is skipped", 1000, 1000, -41, true},
        {"y above the window stops", 1000, 1101, 10, false},
        {"y below the window is skipped", 1000, 899, 10, true},
        {"x right of the window is skipped", 1101, 1000, 10, true},
        {"x left of the window is skipped", 899, 1000, 10, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Features ref, cur;
        ref.add(1000, 1000, 10, k025);
        // The blocker is 4.25 away from the reference (0.25 + 2 squared), so a written d[0] of 0
        // with xc 1005 can only come from the later match.
        cur.add(c.bx, c.by, c.bcode, {0.0f, 0.0f, 0.0f, 2.0f}).add(1005, 1003, 10, k025);
        const Out o = match(ref, cur);
        if (c.found) {
            ASSERT_GE(o.k, 1);
            EXPECT_EQ(o.d[0], 0.0f);
            EXPECT_EQ(o.xc[0], 1005);
        } else {
            EXPECT_EQ(o.k, 0);
        }
    }
}

// Sorted, the distances give indices 1 (0.01), 3 (0.04), 0 and 2 (0.09 each, earlier first), then
// 4 (0.25); a cap of 4 drops index 4.
TEST(FeatureMatching, WritesTheKSmallestAscendingEarlierFirstOnTies) {
    Features ref, cur;
    // Reference i matches current i only (far apart in y, windows of 100).
    const float d[5] = {0.09f, 0.01f, 0.09f, 0.04f, 0.25f};
    for (int i = 0; i < 5; ++i) {
        ref.add(100 + i, 1000 * i, 0, {std::sqrt(d[i])});
        cur.add(100 + i, 1000 * i, 0);
    }
    const Out o = match(ref, cur, 4);
    ASSERT_EQ(o.k, 4);
    const int order[4] = {1, 3, 0, 2};
    for (int q = 0; q < 4; ++q) {
        EXPECT_EQ(o.yr[q], 1000 * order[q]);
        EXPECT_EQ(o.yc[q], 1000 * order[q]);
        // The expectation squares the stored float sqrt rather than using d[i], since that square
        // need not equal d[i] exactly.
        EXPECT_EQ(o.d[q], std::sqrt(d[order[q]]) * std::sqrt(d[order[q]]));
    }
    for (int q = 1; q < 4; ++q)
        EXPECT_LE(o.d[q - 1], o.d[q]);
}

// Three ways to get nothing: no references, no current features, or a cap of 0; each returns 0 and
// leaves slot 0 at -7.
TEST(FeatureMatching, EmptyInputsGiveNoPairsAndWriteNothing) {
    Features ref, cur, none;
    ref.add(10, 10, 0);
    cur.add(10, 10, 0);
    for (const Out& o : {match(none, cur), match(ref, none), match(ref, cur, 0)}) {
        EXPECT_EQ(o.k, 0);
        EXPECT_EQ(o.xr[0], -7);
        EXPECT_EQ(o.d[0], -7.0f);
    }
}

}  // namespace
