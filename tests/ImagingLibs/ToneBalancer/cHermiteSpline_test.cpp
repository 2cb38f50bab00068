/*
 * Exercises the tone curve classes. cHermiteSpline keeps its control points sorted by x and
 * derives its tangents from the interpolation mode. It samples the curve into four cached lookup
 * tables (65537 and 256 floats, 65536 16-bit values and 256 bytes), and Function reads from them;
 * the tests expect every table to stay in 0..1 and, after any edit, to equal the tables of a curve
 * built fresh from the same points. cInterpolatedHermiteSpline holds key frames with equal point
 * counts and blends them by a position in 0..1, and cContrastCurve is such a spline built from
 * kContrastCurveKeyFrames. Bad arguments must throw from cHermiteSpline.cpp with fixed messages
 * and leave the curve unchanged.
 */
#include "ImagingLibs/ToneBalancer/ToneBalancer.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

using namespace TmEngine;

namespace {

// The float table has one entry past 65535; the tests expect it to repeat entry 65535.
std::vector<float> Table16f(cHermiteSpline& c) {
    const float* t = c.GetLUT16f();
    return std::vector<float>(t, t + 65537);
}

std::vector<std::uint16_t> Table16i(cHermiteSpline& c) {
    const std::uint16_t* t = c.GetLUT16i();
    return std::vector<std::uint16_t>(t, t + 65536);
}

// The points of a curve, in order.
std::vector<sControlPoint> Points(cHermiteSpline& c) {
    std::vector<sControlPoint> p;
    for (int i = 0; i < c.GetPointCount(); ++i) {
        sControlPoint cp;
        cp.fPoint = c.GetPointAt(i);
        cp.fNextTangent = c.GetNextTangentAt(i);
        cp.fPreviousTangent = c.GetPreviousTangentAt(i);
        cp.fIndexBeforeSort = i;
        p.push_back(cp);
    }
    return p;
}

// A new curve from the same mode and points: what every table must equal after an edit.
std::unique_ptr<cHermiteSpline> Fresh(cHermiteSpline& c) {
    auto fresh = std::make_unique<cHermiteSpline>();
    const std::vector<sControlPoint> p = Points(c);
    fresh->SetControlPoints(c.GetInterpolationMode(), int(p.size()), p.data());
    return fresh;
}

// All four tables are compared exactly, the 8-bit ones byte for byte over 256 entries.
void ExpectSameTables(cHermiteSpline& a, cHermiteSpline& b) {
    EXPECT_EQ(Table16f(a), Table16f(b));
    EXPECT_EQ(Table16i(a), Table16i(b));
    EXPECT_EQ(std::memcmp(a.GetLUT8f(), b.GetLUT8f(), 256 * sizeof(float)), 0);
    EXPECT_EQ(std::memcmp(a.GetLUT8i(), b.GetLUT8i(), 256), 0);
}

// Requires exactly class E thrown from cHermiteSpline.cpp; any other cException class is reported
// as a failure rather than letting the test pass.
template <typename E>
void ExpectThrow(const std::function<void()>& call, const char* message) {
    try {
        call();
        ADD_FAILURE() << "nothing thrown, expected " << message;
    } catch (const E& e) {
        EXPECT_STREQ(e.what(), message);
        EXPECT_STREQ(e.GetFile(), "ImagingLibs/ToneBalancer/cHermiteSpline.cpp");
    } catch (const cException& e) {
        ADD_FAILURE() << "wrong class " << e.GetType() << ": " << e.what();
    }
}

// One key frame of the float layout: two points with the given tangents.
void KeyFrame(float* f, float y0, float next0x, float next0y, float y1, float prev1x,
              float prev1y) {
    // Each point takes six floats, in the order point, previous tangent, next tangent, so a
    // two-point frame holds 12 floats.
    const float frame[12] = {0, y0, 1, 1, next0x, next0y, 1, y1, prev1x, prev1y, 1, 1};
    std::memcpy(f, frame, sizeof frame);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// cHermiteSpline

TEST(cHermiteSpline, DefaultCurveIsTheIdentityInEveryTable) {
    // The default curve has two points in Auto mode, with unit tangents at its ends.
    cHermiteSpline c;
    EXPECT_EQ(c.GetInterpolationMode(), eSplineInterpolation_Auto);
    ASSERT_EQ(c.GetPointCount(), 2);
    EXPECT_EQ(c.GetNextTangentAt(0), cVector2(1, 1));
    EXPECT_EQ(c.GetPreviousTangentAt(1), cVector2(1, 1));
    const float* f = c.GetLUT16f();
    const std::uint16_t* i16 = c.GetLUT16i();
    for (int i = 0; i < 65536; ++i) {
        // Every 16-bit entry must lie within one step of the identity, and every float entry
        // within 1/65535 of it.
        ASSERT_NEAR(f[i], i / 65535.0, 1.0 / 65535) << i;
        ASSERT_LE(std::abs(int(i16[i]) - i), 1) << i;
    }
    EXPECT_EQ(f[0], 0.0f);
    EXPECT_EQ(f[65535], 1.0f);
    EXPECT_EQ(f[65536], 1.0f);
    EXPECT_EQ(c.GetLUT8i()[255], 255);
    EXPECT_EQ(c.GetLUT8f()[255], 1.0f);
    EXPECT_EQ(c.GetLUT8i()[0], 0);
    EXPECT_EQ(c.Function(0.0f), 0.0f);
    EXPECT_EQ(c.Function(1.0f), 1.0f);
    // Function indexes the table by truncating x * 65535, so 0.5 reads entry 32767 because 32767.5
    // is truncated.
    EXPECT_EQ(c.Function(0.5f), f[32767]);
}

TEST(cHermiteSpline, EditsKeepThePointsSortedAndSpaced) {
    // Out of order: sorted; the index before the sort is kept.
    cHermiteSpline c(0.8f, 0.9f, 0.0f, 0.0f, 0.4f, 0.3f, 1.0f, 1.0f);
    const float xs[] = {0.0f, 0.4f, 0.8f, 1.0f};
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(c.GetPointAt(i).x, xs[i]);
    EXPECT_EQ(c.GetIndexAfterSort(0), 2);
    EXPECT_EQ(c.GetIndexAfterSort(9), -1);

    // Equal x: the second moves 1e-6 to the right.
    cHermiteSpline same(0.5f, 0.2f, 0.5f, 0.7f, 1.0f, 1.0f);
    EXPECT_EQ(same.GetPointAt(1).x, 0.5f + 1e-6f);
    EXPECT_LT(same.GetPointAt(0).x, same.GetPointAt(1).x);

    // A point moved past its neighbour gets its new index.
    EXPECT_EQ(c.MovePoint(1, 0.9f, 0.5f), 2);
    EXPECT_EQ(c.GetPointAt(2), cVector2(0.9f, 0.5f));
    // A move that stays between its neighbours keeps the index.
    EXPECT_EQ(c.MovePoint(2, cVector2(0.9f, 0.6f)), 2);

    // Removing: the last point takes the removed one's place, then the sort.
    cHermiteSpline three(0.0f, 0.0f, 0.5f, 0.8f, 1.0f, 1.0f);
    // Removing index 0 from (0, 0.5, 1) first puts the last point, (1, 1), in slot 0; sorting then
    // gives (0.5, 0.8), (1, 1).
    three.RemovePointAt(0);
    ASSERT_EQ(three.GetPointCount(), 2);
    EXPECT_EQ(three.GetPointAt(0), cVector2(0.5f, 0.8f));
    EXPECT_EQ(three.GetPointAt(1), cVector2(1.0f, 1.0f));
    // A curve needs at least two points; the refused removal must leave the count at 2.
    ExpectThrow<cInvalidOperationException>(
        [&] { three.RemovePointAt(1); },
        "Cannot remove control point. The curve must have at least two control points.");
    EXPECT_EQ(three.GetPointCount(), 2);

    // After the moves the x values are 0, 0.8, 0.9, 1, so 0.6 is inserted at index 1 and the count
    // becomes 5.
    EXPECT_EQ(c.AddPoint(0.6f, 0.7f), 1);
    EXPECT_EQ(c.GetPointCount(), 5);
}

TEST(cHermiteSpline, ChecksAndMessages) {
    cHermiteSpline c;
    const char* const below = "Argument pIndex must be greater than or equal to zero.";
    const char* const above = "Argument pIndex must be less than fCount.";
    // Every index-taking member is checked at both ends; with two points, 2 is the first index out
    // of range.
    const std::function<void(int)> calls[] = {
        [&](int i) { c.GetPointAt(i); },
        [&](int i) { c.GetNextTangentAt(i); },
        [&](int i) { c.GetPreviousTangentAt(i); },
        [&](int i) { c.SetNextTangentAt(i, 1, 1); },
        [&](int i) { c.SetPreviousTangentAt(i, cVector2(1, 1)); },
        [&](int i) { c.MovePoint(i, 0.5f, 0.5f); },
        [&](int i) { c.RemovePointAt(i); },
    };
    for (const auto& call : calls) {
        ExpectThrow<cArgumentException>([&] { call(-1); }, below);
        ExpectThrow<cArgumentException>([&] { call(2); }, above);
    }
    // The count is checked before the pointer, so a count of 1 with a null pointer reports the
    // count.
    ExpectThrow<cArgumentException>(
        [&] { c.SetControlPoints(eSplineInterpolation_Auto, 1, nullptr); },
        "Argument pControlPointCount must be greater or equal than two.");
    ExpectThrow<cArgumentNullException>(
        [&] { c.SetControlPoints(eSplineInterpolation_Auto, 2, nullptr); },
        "Argument pCPs cannot be null.");
    ExpectThrow<cInvalidOperationException>([&] { std::unique_ptr<cTransfer>(c.Clone()); },
                                            "Method 'cHermiteSpline::Clone()' is not implemented.");
    // Nothing changed.
    EXPECT_EQ(c, cHermiteSpline());
}

TEST(cHermiteSpline, TangentsFollowTheMode) {
    for (eSplineInterpolationMode mode : {eSplineInterpolation_Auto, eSplineInterpolation_Manual,
                                          eSplineInterpolation_Linear, eSplineInterpolation_Flat}) {
        SCOPED_TRACE(int(mode));
        cHermiteSpline c(0.0f, 0.0f, 0.5f, 0.8f, 1.0f, 1.0f);
        c.SetInterpolationMode(mode);
        // The tangents are set in every mode, but only Manual keeps them; the other modes report
        // tangents computed from the points.
        c.SetNextTangentAt(1, 0.3f, -0.1f);
        c.SetPreviousTangentAt(1, cVector2(0.4f, 0.2f));
        const bool manual = mode == eSplineInterpolation_Manual;
        EXPECT_EQ(c.CanShowTangents(), manual);
        EXPECT_EQ(c.CanEditTangents(), manual);
        if (manual) {
            EXPECT_EQ(c.GetNextTangentAt(1), cVector2(0.3f, -0.1f));
            EXPECT_EQ(c.GetPreviousTangentAt(1), cVector2(0.4f, 0.2f));
        } else if (mode == eSplineInterpolation_Flat) {
            // Flat reports horizontal tangents of (0.2, 0).
            EXPECT_EQ(c.GetNextTangentAt(1), cVector2(0.2f, 0.0f));
            EXPECT_EQ(c.GetPreviousTangentAt(0), cVector2(0.2f, 0.0f));
        } else {
            EXPECT_EQ(c.GetNextTangentAt(1), cVector2(0.5f, 0.5f));  // (P2 - P0) / 2
            // End points use a one-sided difference: P1 - P0 = (0.5, 0.8).
            EXPECT_EQ(c.GetPreviousTangentAt(0), cVector2(0.5f, 0.8f));
        }
    }
    // Linear mode draws straight lines between the points.
    cHermiteSpline linear(0.0f, 0.0f, 0.5f, 0.8f, 1.0f, 1.0f);
    linear.SetInterpolationMode(eSplineInterpolation_Linear);
    // Straight segments: at 0.25 the value is halfway from 0 to 0.8, giving 0.4; at 0.75 it is
    // halfway from 0.8 to 1, giving 0.9.
    EXPECT_NEAR(linear.Function(0.25f), 0.4f, 1e-4f);
    EXPECT_NEAR(linear.Function(0.75f), 0.9f, 1e-4f);
}

TEST(cHermiteSpline, FlatHalfIsConstantAndValuesAreClamped) {
    // The neutral hue curve is flat at 0.5.
    std::unique_ptr<cHermiteSpline> hue(CreateNeutralHueCurve());
    EXPECT_EQ(hue->GetInterpolationMode(), eSplineInterpolation_Flat);
    const float* f = hue->GetLUT16f();
    const std::uint16_t* i16 = hue->GetLUT16i();
    for (int i = 0; i < 65536; ++i) {
        ASSERT_EQ(f[i], 0.5f) << i;
        // 0.5 * 65535 = 32767.5 is truncated to 32767, just as 0.5 * 255 gives 127 in the 8-bit
        // table below.
        ASSERT_EQ(i16[i], 32767) << i;  // "no hue shift"
    }
    EXPECT_EQ(hue->GetLUT8i()[128], 127);

    // A point above 1 and one below 0: every table stays in 0..1.
    cHermiteSpline peak(0.0f, 0.0f, 0.5f, 1.5f, 1.0f, -0.5f);
    const float* pf = peak.GetLUT16f();
    EXPECT_EQ(*std::max_element(pf, pf + 65537), 1.0f);
    EXPECT_EQ(*std::min_element(pf, pf + 65537), 0.0f);
    // Entry 32767 sits at the peak, x = 0.5, so it holds the clamped 1.
    EXPECT_EQ(pf[32767], 1.0f);
    EXPECT_EQ(pf[65535], 0.0f);
    EXPECT_EQ(peak.GetLUT16i()[32767], 65535);
    EXPECT_EQ(peak.GetLUT8i()[128], 255);
    EXPECT_EQ(peak.GetLUT8f()[255], 0.0f);
}

TEST(cHermiteSpline, EndsBeyondTheUnitRange) {
    // Flat fills below the first point and above the last one.
    cHermiteSpline inner(0.25f, 0.2f, 0.75f, 0.6f);
    const float* f = inner.GetLUT16f();
    EXPECT_EQ(f[0], 0.2f);
    EXPECT_EQ(f[16383], 0.2f);
    EXPECT_EQ(f[49151], 0.6f);
    EXPECT_EQ(f[65535], 0.6f);
    EXPECT_EQ(f[65536], 0.6f);

    // A last point beyond x = 1: entry 65535 holds its ordinate clamped to 0..1.
    cHermiteSpline wide(-0.5f, -1.0f, 2.0f, 3.0f);
    const float* w = wide.GetLUT16f();
    EXPECT_EQ(w[65535], 1.0f);
    EXPECT_EQ(w[65536], 1.0f);
    EXPECT_EQ(w[0], 0.0f);
    for (int i = 1; i < 65536; ++i)
        ASSERT_GE(w[i], w[i - 1]) << i;
}

TEST(cHermiteSpline, FunctionNeverReadsOutsideTheTable) {
    cHermiteSpline c(0.0f, 0.25f, 1.0f, 0.75f);
    const float* f = c.GetLUT16f();
    struct Case {
        float x;
        int entry;
    };
    // Every out-of-range x is clamped to an end entry: negative values and NaN read entry 0, and
    // values above 1 read entry 65535.
    const Case cases[] = {
        {-0.5f, 0},    {1.5f, 65535},  {std::numeric_limits<float>::quiet_NaN(), 0},
        {-1e30f, 0},   {1e30f, 65535}, {0.5f, 32767},
        {1.0f, 65535}, {0.0f, 0}};
    for (const Case& c2 : cases)
        EXPECT_EQ(c.Function(c2.x), f[c2.entry]) << c2.x;
}

TEST(cHermiteSpline, ManualAddPointLiesOnTheCurve) {
    std::unique_ptr<cContrastCurve> curve(CreateContrastCurve());  // key frame 0, mode 1
    // A plain spline copied from the contrast curve, in Manual mode.
    cHermiteSpline c(*curve);
    const std::vector<float> before = Table16f(c);
    const int index = c.AddPoint(0.3f, 0.9f);  // the ordinate is not used
    EXPECT_EQ(index, 1);
    ASSERT_EQ(c.GetPointCount(), 3);
    // In Manual mode the new point is placed on the existing curve, so its y comes from the curve
    // and not from the argument.
    const cVector2 p = c.GetPointAt(1);
    // x is where the segment's x first reaches 0.3 on a 1/300 grid of t.
    EXPECT_NEAR(p.x, 0.3f, 0.01f);
    // The new ordinate must equal the old table's value at the new x.
    EXPECT_NEAR(p.y, before[std::size_t(p.x * 65535.0f)], 1e-4f);
    // The split keeps the shape: the table moves only by the sampling of 100 steps a segment.
    const std::vector<float> after = Table16f(c);
    float worst = 0;
    // The largest change in any entry of the float table, across the split.
    for (std::size_t i = 0; i < after.size(); ++i)
        worst = std::max(worst, std::fabs(after[i] - before[i]));
    EXPECT_LT(worst, 5e-4f);

    // Outside the curve's x range: tangents (0.25, 0) and the point as asked.
    cHermiteSpline inner(0.2f, 0.2f, 0.8f, 0.8f);
    inner.SetInterpolationMode(eSplineInterpolation_Manual);
    EXPECT_EQ(inner.AddPoint(cVector2(0.9f, 0.3f)), 2);
    EXPECT_EQ(inner.GetPointAt(2), cVector2(0.9f, 0.3f));
    EXPECT_EQ(inner.GetNextTangentAt(2), cVector2(0.25f, 0.0f));
    EXPECT_EQ(inner.GetPreviousTangentAt(2), cVector2(0.25f, 0.0f));
}

TEST(cHermiteSpline, TablesAreRebuiltAfterEveryKindOfEdit) {
    cHermiteSpline c(0.0f, 0.1f, 0.4f, 0.7f, 1.0f, 0.9f);
    struct Edit {
        const char* name;
        std::function<void()> apply;
    };
    const Edit edits[] = {
        {"move", [&] { c.MovePoint(1, 0.5f, 0.3f); }},
        {"add", [&] { c.AddPoint(0.8f, 0.95f); }},
        {"remove", [&] { c.RemovePointAt(2); }},
        {"mode", [&] { c.SetInterpolationMode(eSplineInterpolation_Flat); }},
        {"interpolation", [&] { c.SetInterpolationMode(eSplineInterpolation_Manual); }},
        {"tangent", [&] { c.SetNextTangentAt(0, 0.5f, 2.0f); }},
        {"through a reference",
         [&] {
             // GetPointAt returns a writable reference; a direct edit like this one must be
             // followed by InvalidateLUTs to rebuild the tables.
             c.GetPointAt(1).y = 0.2f;
             c.InvalidateLUTs();
         }},
    };
    for (const Edit& e : edits) {
        SCOPED_TRACE(e.name);
        // Read every table first so that each is cached when the edit comes.
        Table16f(c);
        Table16i(c);
        c.GetLUT8f();
        c.GetLUT8i();
        e.apply();
        // Each edited curve is checked against a curve built fresh from its points, which catches
        // stale cached tables.
        std::unique_ptr<cHermiteSpline> fresh = Fresh(c);
        ExpectSameTables(c, *fresh);
        EXPECT_EQ(c.Function(0.3f), fresh->Function(0.3f));
    }
}

TEST(cHermiteSpline, CopiesCompareEqual) {
    cHermiteSpline c(0.0f, 0.1f, 0.4f, 0.7f, 1.0f, 0.9f);
    c.SetInterpolationMode(eSplineInterpolation_Manual);
    c.SetNextTangentAt(1, 0.2f, 0.1f);
    // A copy must compare equal and have identical tables.
    cHermiteSpline copy(c);
    EXPECT_TRUE(copy == c);
    EXPECT_FALSE(copy != c);
    ExpectSameTables(copy, c);
    // Changing one ordinate from 0.7 to 0.71 is enough to make the curves unequal.
    copy.MovePoint(1, 0.4f, 0.71f);
    EXPECT_TRUE(copy != c);
    cHermiteSpline other(c);
    // A change of mode alone also makes the curves unequal.
    other.SetInterpolationMode(eSplineInterpolation_Auto);
    EXPECT_TRUE(other != c);
    std::unique_ptr<cHermiteSpline> h1(CreateNeutralHueCurve()), h2(CreateNeutralHueCurve());
    EXPECT_TRUE(*h1 == *h2);
}

// ---------------------------------------------------------------------------------------------
// cInterpolatedHermiteSpline

TEST(cInterpolatedHermiteSpline, KeyFramesByPosition) {
    // Five key frames of two points (0, y0) and (1, y1) with distinct tangents.
    float table[60];
    const float y0s[] = {0.0f, 0.1f, 0.2f, 0.3f, 0.4f};
    // Frame k has y0 = 0.1k, a next tangent x of 0.1k on point 0, and a previous tangent y of 0.2k
    // on point 1, so each quantity shows which frame was chosen.
    for (int k = 0; k < 5; ++k)
        KeyFrame(table + 12 * k, y0s[k], 0.1f * float(k), 1.0f, 1.0f - y0s[k], 0.5f,
                 0.2f * float(k));
    cInterpolatedHermiteSpline c;
    // Two points per frame and five frames; the curve starts as frame 0.
    c.SetKeyFrames(eSplineInterpolation_Manual, 2, 5, table);
    EXPECT_EQ(c.GetKeyFrameCount(), 5);
    EXPECT_EQ(c.GetPointAt(0).y, 0.0f);  // the first key frame is the curve
    // Records are stored frame by frame, so record 9 is frame 4, point 1, with y = 1 - 0.4 = 0.6.
    EXPECT_EQ(c.GetKeyFrames()[9].fPoint.y, 0.6f);
    EXPECT_EQ(c.GetKeyFrames()[9].fIndexBeforeSort, 1);

    struct Case {
        float t;
        float y0;  // of point 0
        float next0x;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // The position is scaled by frameCount - 1 = 4: 0.5 gives frame 2 (y0 = 0.2), and 0.625 gives
    // 2.5, halfway between frames 2 and 3 (y0 = 0.25); positions above 1 clamp to frame 4, while
    // NaN and positions below 0 clamp to frame 0.
    const Case cases[] = {{0.0f, 0.0f, 0.0f}, {0.5f, 0.2f, 0.2f}, {0.625f, 0.25f, 0.25f},
                          {1.0f, 0.4f, 0.4f}, {3.0f, 0.4f, 0.4f}, {nan, 0.0f, 0.0f},
                          {-2.0f, 0.0f, 0.0f}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.t);
        c.InterpolateControlPoints(k.t);
        EXPECT_NEAR(c.GetPointAt(0).y, k.y0, 1e-6f);
        EXPECT_NEAR(c.GetPointAt(1).y, 1.0f - k.y0, 1e-6f);
        EXPECT_NEAR(c.GetNextTangentAt(0).x, k.next0x, 1e-6f);
        // In every frame the previous tangent y of point 1 is twice the next tangent x of point 0.
        EXPECT_NEAR(c.GetPreviousTangentAt(1).y, 2.0f * k.next0x, 1e-6f);
        EXPECT_EQ(c.GetPointAt(1).x, 1.0f);
    }
    // Key frame 2 exactly, and its table is that of a curve made from it.
    c.InterpolateControlPoints(0.5f);
    cInterpolatedHermiteSpline direct;
    direct.SetKeyFrames(eSplineInterpolation_Manual, 2, 1, table + 24);
    ExpectSameTables(c, direct);
}

TEST(cInterpolatedHermiteSpline, OneKeyFrameLeavesTheCurve) {
    float table[12];
    KeyFrame(table, 0.0f, 0.5f, 0.0f, 1.0f, 0.5f, 0.0f);
    cInterpolatedHermiteSpline c;
    // With one key frame there is nothing to blend, so interpolation must leave the edited curve
    // and its table as they are.
    c.SetKeyFrames(eSplineInterpolation_Manual, 2, 1, table);
    c.MovePoint(1, 1.0f, 0.8f);
    const std::vector<float> before = Table16f(c);
    c.InterpolateControlPoints(0.7f);
    EXPECT_EQ(c.GetPointAt(1).y, 0.8f);
    EXPECT_EQ(Table16f(c), before);
}

TEST(cInterpolatedHermiteSpline, ChecksAndMessages) {
    cInterpolatedHermiteSpline c;
    const float floats[12] = {};
    const sControlPoint records[2] = {};
    // The float overload, the record overload and SetKeyFrameCount word their messages
    // differently; each exact text is checked.
    ExpectThrow<cArgumentException>(
        [&] { c.SetKeyFrames(eSplineInterpolation_Manual, 1, 0, floats); },
        "Argument pControlPointCount must be greater or equal than two.");
    ExpectThrow<cArgumentException>(
        [&] { c.SetKeyFrames(eSplineInterpolation_Manual, 2, 0, floats); },
        "Argument pKeyFrameCount must be greater or equal than one.");
    ExpectThrow<cArgumentNullException>(
        [&] {
            c.SetKeyFrames(eSplineInterpolation_Manual, 2, 1, static_cast<const float*>(nullptr));
        },
        "Argument pCPs cannot be null.");
    ExpectThrow<cArgumentException>(
        [&] { c.SetKeyFrames(eSplineInterpolation_Manual, 1, 0, records); },
        "Argument pControlPointCount must be greater than or equal to two.");
    ExpectThrow<cArgumentException>(
        [&] { c.SetKeyFrames(eSplineInterpolation_Manual, 2, 0, records); },
        "Argument pKeyFrameCount must be greater than or equal to one.");
    ExpectThrow<cArgumentNullException>(
        [&] {
            c.SetKeyFrames(eSplineInterpolation_Manual, 2, 1,
                           static_cast<const sControlPoint*>(nullptr));
        },
        "Argument pCPs cannot be null.");
    ExpectThrow<cArgumentException>(
        [&] { c.SetKeyFrameCount(0); },
        "Argument pKeyFrameCount must be greater than or equal to one.");
    // Both members are checked against the key frame count, which is 2 by default.
    for (const auto& call : {std::function<void(int)>([&](int k) { c.RecordKeyFrame(k); }),
                             std::function<void(int)>([&](int k) { c.SetKeyFrame(k); })}) {
        ExpectThrow<cArgumentException>([&] { call(-1); },
                                        "Argument pIndex must be greater than or equal to zero.");
        ExpectThrow<cArgumentException>([&] { call(2); },
                                        "Argument pIndex must be less than fKeyFrameCount.");
    }
    // Nothing changed: still the identity with two key frames.
    EXPECT_EQ(c.GetKeyFrameCount(), 2);
    // The spline part must still equal a default curve.
    EXPECT_TRUE(static_cast<cHermiteSpline&>(c) == cHermiteSpline());
}

TEST(cInterpolatedHermiteSpline, RecordAndRecallKeyFrames) {
    cInterpolatedHermiteSpline c;
    c.SetInterpolationMode(eSplineInterpolation_Manual);
    c.MovePoint(1, 1.0f, 0.6f);
    // RecordKeyFrame stores the current curve in frame 1, and SetKeyFrame(1) copies frame 1 back
    // into the curve.
    c.RecordKeyFrame(1);
    c.MovePoint(1, 1.0f, 0.2f);
    c.SetKeyFrame(1);
    EXPECT_EQ(c.GetPointAt(1).y, 0.6f);
    c.InterpolateControlPoints(0.5f);  // frame 0 (the identity) halfway to frame 1
    // Halfway from 1.0 to 0.6 gives 0.8.
    EXPECT_NEAR(c.GetPointAt(1).y, 0.8f, 1e-6f);
}

TEST(cInterpolatedHermiteSpline, ChangingThePointCountReplacesEveryKeyFrame) {
    std::unique_ptr<cContrastCurve> c(CreateContrastCurve());
    // Adding a point changes the point count, so every key frame is replaced by the current
    // three-point curve.
    c->AddPoint(0.5f, 0.5f);
    ASSERT_EQ(c->GetPointCount(), 3);
    ASSERT_EQ(c->GetKeyFrameCount(), 5);
    const std::vector<sControlPoint> now = Points(*c);
    for (int k = 0; k < 5; ++k)
        for (int i = 0; i < 3; ++i) {
            // Frame k, point i sits at record 3k + i.
            const sControlPoint& kf = c->GetKeyFrames()[3 * k + i];
            EXPECT_EQ(kf.fPoint, now[std::size_t(i)].fPoint);
            EXPECT_EQ(kf.fNextTangent, now[std::size_t(i)].fNextTangent);
        }
    const std::vector<float> before = Table16f(*c);
    c->InterpolateControlPoints(0.9f);  // every key frame alike: the curve stays
    EXPECT_EQ(Table16f(*c), before);
}

// ---------------------------------------------------------------------------------------------
// cContrastCurve

TEST(cContrastCurve, KeyFrameTable) {
    // The first frame of kContrastCurveKeyFrames is compared bit for bit.
    const float first[12] = {0, 0, 1, 1, 0.308f, 1.09f, 1, 1, 1.752f, 2.714f, 1, 1};
    EXPECT_EQ(std::memcmp(kContrastCurveKeyFrames, first, sizeof first), 0);
    std::unique_ptr<cContrastCurve> c(CreateContrastCurve());
    EXPECT_EQ(c->GetInterpolationMode(), eSplineInterpolation_Manual);
    EXPECT_EQ(c->GetKeyFrameCount(), 5);
    const float nextOfFirst[5][2] = {{0.308f, 1.09f}, {0.449f, 0.769f}, {0, 0}, {0.5f, 0}, {1, 0}};
    const float prevOfSecond[5][2] = {
        {1.752f, 2.714f}, {2.173f, 2.634f}, {0, 0}, {1.25f, 0}, {2.22f, 0}};
    for (int k = 0; k < 5; ++k) {
        // Two records per frame, so frame k starts at record 2k.
        const sControlPoint* frame = c->GetKeyFrames() + 2 * k;
        EXPECT_EQ(frame[0].fPoint, cVector2(0, 0));
        EXPECT_EQ(frame[0].fPreviousTangent, cVector2(1, 1));
        EXPECT_EQ(frame[0].fNextTangent, cVector2(nextOfFirst[k][0], nextOfFirst[k][1]));
        EXPECT_EQ(frame[1].fPoint, cVector2(1, 1));
        EXPECT_EQ(frame[1].fPreviousTangent, cVector2(prevOfSecond[k][0], prevOfSecond[k][1]));
        EXPECT_EQ(frame[1].fNextTangent, cVector2(1, 1));
    }
}

TEST(cContrastCurve, ShapesAlongTheKey) {
    std::unique_ptr<cContrastCurve> c(CreateContrastCurve());
    // Position 0.5 of five frames is frame 2.
    c->InterpolateControlPoints(0.5f);  // key frame 2: the identity
    const std::uint16_t* mid = c->GetLUT16i();
    for (int i = 0; i < 65536; ++i)
        ASSERT_LE(std::abs(int(mid[i]) - i), 1) << i;

    // Between frame 2 and frame 4 the curve must keep its ends and stay non-decreasing.
    for (float t : {0.6f, 0.81f, 1.0f}) {
        SCOPED_TRACE(t);
        c->InterpolateControlPoints(t);
        const std::vector<std::uint16_t> lut = Table16i(*c);
        EXPECT_EQ(lut[0], 0);
        EXPECT_EQ(lut[65535], 65535);
        EXPECT_TRUE(std::is_sorted(lut.begin(), lut.end()));
        // An S-curve: darker shadows (x = 0.1), brighter highlights (x = 0.9).
        EXPECT_LT(lut[6554], 6554);
        EXPECT_GT(lut[58982], 58982);
    }
    c->InterpolateControlPoints(0.0f);  // the other bend
    const std::vector<std::uint16_t> low = Table16i(*c);
    // Frame 0 bends the opposite way: shadows rise and highlights fall, while the ends stay fixed.
    EXPECT_GT(low[6554], 6554);
    EXPECT_LT(low[58982], 58982);
    EXPECT_EQ(low[0], 0);
    EXPECT_EQ(low[65535], 65535);
}
