/*
 * Checks mostSuitableTransform, which scores each PhotoFitRecord's transform on reference and
 * current point pairs and returns the best record's index or -1. It also checks the stderr line
 * written for each candidate, and the two comparison functions used for sorting. Pairs differ only
 * in x, and records only in an x shift, so the error per pair is (off - tx)^2. In every case
 * shown, record 0, records with a negative fitError, records whose kept holds a value and the self
 * index are never chosen.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <string>
#include <vector>

#include "ImagingLibs/reglib/reglib.h"

namespace {

// Pairs whose current points sit `off[k]` pixels right of the reference points, so a record
// with the identity transform scores off[k]^2 for pair k.
struct Pairs {
    std::vector<int32_t> xr, yr, xc, yc;
    explicit Pairs(std::vector<int> off) {
        for (size_t k = 0; k < off.size(); ++k) {
            // Pairs sit 50 px apart on row 200, so only the x offset separates a reference point
            // from its current point.
            xr.push_back(100 + 50 * int(k));
            yr.push_back(200);
            xc.push_back(xr.back() + off[k]);
            yc.push_back(200);
        }
    }
    int n() const { return static_cast<int>(xr.size()); }
};

// With tx 0 this is the identity the Pairs comment refers to; fitError -1 marks a failed fit and
// kept marks a pending one.
PhotoFitRecord record(float tx, float fitError = 1.0f, bool kept = false) {
    PhotoFitRecord r;
    r.transform = {1, 0, tx, 0, 1, 0, 0, 0};
    r.fitError = fitError;
    if (kept) r.kept = PairList{};
    return r;
}

int choose(const std::vector<PhotoFitRecord>& recs, int self, const Pairs& p) {
    return mostSuitableTransform(static_cast<int>(recs.size()), recs.data(), self, p.n(),
                                 p.xr.data(), p.yr.data(), p.xc.data(), p.yc.data());
}

TEST(TransformFit, MostSuitableTransformTable) {
    const Pairs seven({0, 0, 0, 0, 0, 10, 10});
    const Pairs four({0, 0, 0, 10});
    struct Case {
        const char* name;
        std::vector<PhotoFitRecord> recs;
        const Pairs* pairs;
        int self;
        int expect;
    };
    // Example for "the five smallest errors decide": shift 2 gives 4,4,4,4,4,64,64, whose five
    // smallest average 4, while shift 0 gives 0 x 5 and 100 x 2, whose five smallest average 0, so
    // record 2 wins.
    const Case cases[] = {
        {"one photo", {record(0)}, &seven, 5, -1},
        {"equal scores keep the earlier photo", {record(0), record(1), record(1)}, &seven, 5, 1},
        // Shift 0 matches five pairs exactly; shift 2 is 2 px off everywhere but the two far
        // pairs come to 8 px: the five smallest decide.
        {"the five smallest errors decide", {record(0), record(2), record(0)}, &seven, 5, 2},
        // Under five pairs all count: shift 0 scores 100 / 4, shift 2 scores (3 x 4 + 64) / 4.
        {"under five pairs all are averaged", {record(0), record(0), record(2)}, &four, 5, 2},
        {"failed, pending and own records are skipped",
         {record(0), record(0, -1.0f), record(0, 1.0f, true), record(0), record(5)},
         &seven,
         3,
         4},
        {"no record qualifies", {record(0), record(0, -1.0f)}, &seven, 5, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(choose(c.recs, c.self, *c.pairs), c.expect);
    }
}

TEST(TransformFit, MostSuitableTransformReportsEachRecord) {
    const Pairs seven({0, 0, 0, 0, 0, 10, 10});
    testing::internal::CaptureStderr();
    choose({record(0), record(0), record(0, -1.0f), record(3)}, 9, seven);
    const std::string err = testing::internal::GetCapturedStderr();
    // Only records 1 and 3 qualify, and the failed record 2 writes no line; 7 matches the pair
    // count.
    EXPECT_EQ(err, "k: 1  - cntMatch2:  7  - max:  2\nk: 3  - cntMatch2:  7  - max:  2\n");
}

TEST(TransformFit, CompareErrorRecSortsDescendingWithNaNFirst) {
    struct Case {
        float a, b;
        int sign;
    };
    for (const Case c : {Case{2, 1, -1}, Case{1, 2, 1}, Case{1, 1, 0}, Case{NAN, 1, -1},
                         Case{1, NAN, 1}, Case{NAN, NAN, 0}, Case{-INFINITY, NAN, 1}}) {
        const ErrorRec a{0, c.a}, b{1, c.b};
        const int r = compareErrorRec(&a, &b);
        EXPECT_EQ((r > 0) - (r < 0), c.sign) << c.a << " " << c.b;
    }
    // Sorted, the two NaNs keep their input order at the front, then 3, then the two 1s in input
    // order, then -2.
    std::vector<ErrorRec> v{{0, 1}, {1, NAN}, {2, 3}, {3, 1}, {4, NAN}, {5, -2}};
    std::stable_sort(v.begin(), v.end(), [](const ErrorRec& a, const ErrorRec& b) {
        return compareErrorRec(&a, &b) < 0;
    });
    const int order[6] = {1, 4, 2, 0, 3, 5};
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(v[size_t(i)].index, order[i]);
}

TEST(TransformFit, CompareIntRevSortsDescendingWithoutOverflow) {
    const int32_t big = INT_MAX, small = INT_MIN, one = 1;
    // INT_MAX against INT_MIN would overflow a subtraction; the sign must still put the larger
    // value first.
    EXPECT_LT(compareIntRev(&big, &small), 0);
    EXPECT_GT(compareIntRev(&small, &big), 0);
    EXPECT_EQ(compareIntRev(&one, &one), 0);
}

}  // namespace
