// Hermite splines. Each segment between two control points is the cubic Hermite curve of its
// end points and tangents, h(t) = ((a t + b) t + T0) t + P0 with a = 2 (P0 - P1) + T0 + T1 and
// b = 3 (P1 - P0) - 2 T0 - T1, sampled at 100 steps and filled linearly between the samples
// into a 65536-entry float table; the 16-bit and 8-bit tables derive from it. Every table
// value is clamped to 0..1. An edit only marks the tables stale; the next read rebuilds them.
//
// The interpolated spline keeps key frames (whole sets of points) and blends two neighbouring
// ones under t; the contrast curve is one with five fixed key frames.
//
// Reading the table at x: the index is x x 65535 cut toward zero, clamped to 0..65535, so that
// no argument, NaN included, reads outside the table.
#include "ImagingLibs/ToneBalancer/cHermiteSpline.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "ImagingLibs/ToneBalancer/cException.h"

namespace TmEngine {

namespace {

// The tables are indexed 0..65535. Each float and 16-bit table is allocated with one spare slot
// past this entry.
constexpr int kLastEntry = 65535;

float ClampUnit(float v) {
    if (!(v > 0.0f)) return 0.0f;  // NaN too
    return v > 1.0f ? 1.0f : v;
}

// Table index of an abscissa for the segment walk: below 0 or NaN 0, above 1 the last entry.
int SampleIndex(float x) {
    // NaN fails x >= 0 and lands on entry 0. As an example, x = 0.5 gives int(32767.5) = 32767.
    if (!(x >= 0.0f)) return 0;
    if (x > 1.0f) return kLastEntry;
    return int(x * 65535.0f);
}

// When t is 0 the result is a, and when t is 1 it is b; AddPoint uses this for its de Casteljau
// split.
cVector2 Lerp(const cVector2& a, const cVector2& b, float t) {
    return t * b + (1.0f - t) * a;
}

// The same mix as Lerp, with the weight w on b; it blends two key frames.
cVector2 Blend(const cVector2& a, const cVector2& b, float w) {
    return a * (1.0f - w) + b * w;
}

}  // namespace

// Index checks shared by the point operations; a macro so that each exception names the
// operation that raised it.
#define TM_CHECK_POINT_INDEX(pIndex)                                                   \
    do {                                                                               \
        if ((pIndex) < 0)                                                              \
            TM_THROW(cArgumentException,                                               \
                     "Argument pIndex must be greater than or equal to zero.");        \
        if ((pIndex) >= fCount)                                                        \
            TM_THROW(cArgumentException, "Argument pIndex must be less than fCount."); \
    } while (0)

// fIndexBeforeSort takes part in the comparison. Two splines with the same sorted points, reached
// from different input orders, therefore compare unequal.
bool sControlPoint::operator==(const sControlPoint& pOther) const {
    return fPoint == pOther.fPoint && fNextTangent == pOther.fNextTangent &&
           fPreviousTangent == pOther.fPreviousTangent &&
           fIndexBeforeSort == pOther.fIndexBeforeSort;
}

// A qsort comparator on abscissa alone. qsort is not stable, so the order among points with equal
// x is unspecified until UpdatePointArray pushes them apart.
int CompareControlPointAbscissa(const void* pA, const void* pB) {
    const float a = static_cast<const sControlPoint*>(pA)->fPoint.x;
    const float b = static_cast<const sControlPoint*>(pB)->fPoint.x;
    if (a == b) return 0;
    return a > b ? 1 : -1;
}

// ---------------------------------------------------------------------------------------------
// cHermiteSpline: construction

void cHermiteSpline::Initialize() {
    // The float and 16-bit tables hold 65537 zeroed entries, and the 8-bit ones 257. They are
    // allocated only here, so a pointer from a getter stays valid for the object's lifetime.
    // Initialize leaves no points and fCount 0, so points must be set before any UpdatePointArray,
    // which throws below two.
    fLUT16f.reset(new float[kLastEntry + 2]());
    fLUT16i.reset(new std::uint16_t[kLastEntry + 2]());
    fLUT8f.reset(new float[257]());
    fLUT8i.reset(new std::uint8_t[257]());
    InvalidateLUTs();
    fInterpolationMode = eSplineInterpolation_Auto;
    fControlPoints.reset();
    fCount = 0;
}

// pXY holds pCount x, y pairs. UpdatePointArray then sorts the points and sets tangents for the
// initial Auto mode.
void cHermiteSpline::InitializePoints(int pCount, const float* pXY) {
    Initialize();
    fControlPoints.reset(new sControlPoint[std::size_t(pCount)]);
    for (int i = 0; i < pCount; ++i)
        fControlPoints[i].fPoint = {pXY[2 * i], pXY[2 * i + 1]};
    fCount = pCount;
    UpdatePointArray();
}

// The identity curve from (0, 0) to (1, 1).
cHermiteSpline::cHermiteSpline() {
    const float xy[] = {0.0f, 0.0f, 1.0f, 1.0f};
    InitializePoints(2, xy);
}

cHermiteSpline::cHermiteSpline(float pX0, float pY0, float pX1, float pY1) {
    const float xy[] = {pX0, pY0, pX1, pY1};
    InitializePoints(2, xy);
}

cHermiteSpline::cHermiteSpline(float pX0, float pY0, float pX1, float pY1, float pX2, float pY2) {
    const float xy[] = {pX0, pY0, pX1, pY1, pX2, pY2};
    InitializePoints(3, xy);
}

cHermiteSpline::cHermiteSpline(float pX0, float pY0, float pX1, float pY1, float pX2, float pY2,
                               float pX3, float pY3) {
    const float xy[] = {pX0, pY0, pX1, pY1, pX2, pY2, pX3, pY3};
    InitializePoints(4, xy);
}

// The tables are not copied. This object gets fresh tables and a copy of the points, and the
// tables are rebuilt on the first read.
cHermiteSpline::cHermiteSpline(const cHermiteSpline& pOther) : cTransfer() {
    Initialize();
    SetControlPoints(pOther.fInterpolationMode, pOther.fCount, pOther.fControlPoints.get());
    UpdatePointArray();
}

cHermiteSpline::~cHermiteSpline() = default;

// Always throws; a copy must be made with the copy constructor.
cTransfer* cHermiteSpline::Clone() const {
    TM_THROW(cInvalidOperationException, "Method 'cHermiteSpline::Clone()' is not implemented.");
}

// ---------------------------------------------------------------------------------------------
// cHermiteSpline: points

void cHermiteSpline::SetControlPoints(eSplineInterpolationMode pMode, int pControlPointCount,
                                      const sControlPoint* pCPs) {
    // Both checks run before any allocation, so a throw leaves the curve unchanged.
    if (pControlPointCount < 2)
        TM_THROW(cArgumentException,
                 "Argument pControlPointCount must be greater or equal than two.");
    if (!pCPs) TM_THROW(cArgumentNullException, "Argument pCPs cannot be null.");
    // The new array first: a failed allocation leaves the curve as it was.
    std::unique_ptr<sControlPoint[]> points(new sControlPoint[std::size_t(pControlPointCount)]);
    for (int i = 0; i < pControlPointCount; ++i)
        points[i] = pCPs[i];
    fControlPoints = std::move(points);
    fCount = pControlPointCount;
    fInterpolationMode = pMode;
    // The array is sorted and tangents are recomputed in Auto, Linear and Flat modes. Tangents
    // passed in pCPs survive only in Manual mode or in a mode value the switch does not name.
    UpdatePointArray();
}

// The new tangents take effect at once. Switching to Manual keeps the tangents the previous mode
// computed.
void cHermiteSpline::SetInterpolationMode(eSplineInterpolationMode pMode) {
    fInterpolationMode = pMode;
    UpdatePointArray();
}

// The returned reference allows a direct write, but such a write neither re-sorts nor marks the
// tables stale. Until some edit calls UpdatePointArray, the tables keep the old curve.
cVector2& cHermiteSpline::GetPointAt(int pIndex) {
    TM_CHECK_POINT_INDEX(pIndex);
    return fControlPoints[pIndex].fPoint;
}

cVector2& cHermiteSpline::GetNextTangentAt(int pIndex) {
    TM_CHECK_POINT_INDEX(pIndex);
    return fControlPoints[pIndex].fNextTangent;
}

cVector2& cHermiteSpline::GetPreviousTangentAt(int pIndex) {
    TM_CHECK_POINT_INDEX(pIndex);
    return fControlPoints[pIndex].fPreviousTangent;
}

// Outside Manual mode the tangent is dropped, yet the curve is still re-sorted and its tables
// marked stale.
void cHermiteSpline::SetNextTangentAt(int pIndex, const cVector2& pTangent) {
    TM_CHECK_POINT_INDEX(pIndex);
    if (fInterpolationMode == eSplineInterpolation_Manual)
        fControlPoints[pIndex].fNextTangent = pTangent;
    UpdatePointArray();
}

void cHermiteSpline::SetNextTangentAt(int pIndex, float pX, float pY) {
    SetNextTangentAt(pIndex, cVector2(pX, pY));
}

void cHermiteSpline::SetPreviousTangentAt(int pIndex, const cVector2& pTangent) {
    TM_CHECK_POINT_INDEX(pIndex);
    if (fInterpolationMode == eSplineInterpolation_Manual)
        fControlPoints[pIndex].fPreviousTangent = pTangent;
    UpdatePointArray();
}

void cHermiteSpline::SetPreviousTangentAt(int pIndex, float pX, float pY) {
    SetPreviousTangentAt(pIndex, cVector2(pX, pY));
}

// pIndex is a position in the sorted array, and the result is the point's position after
// re-sorting. For points at x 0, 0.5 and 1, moving index 1 to x 1.2 returns 2.
int cHermiteSpline::MovePoint(int pIndex, const cVector2& pPoint) {
    TM_CHECK_POINT_INDEX(pIndex);
    fControlPoints[pIndex].fPoint = pPoint;
    UpdatePointArray();
    return GetIndexAfterSort(pIndex);
}

int cHermiteSpline::MovePoint(int pIndex, float pX, float pY) {
    return MovePoint(pIndex, cVector2(pX, pY));
}

int cHermiteSpline::AddPoint(const cVector2& pPoint) {
    // The larger array is built first, so a failed allocation leaves the curve as it was.
    std::unique_ptr<sControlPoint[]> points(new sControlPoint[std::size_t(fCount) + 1]);
    for (int i = 0; i < fCount; ++i)
        points[i] = fControlPoints[i];
    sControlPoint& added = points[fCount];
    added = sControlPoint();
    added.fPoint = pPoint;

    // Only Manual mode places tangents here; every other mode recomputes them in UpdatePointArray.
    if (fInterpolationMode == eSplineInterpolation_Manual) {
        const float a = pPoint.x;
        // A point at or beyond either end, or with a NaN x, cannot split a segment, so it gets
        // flat tangents of length 0.25.
        if (!(a > points[0].fPoint.x) || a >= points[fCount - 1].fPoint.x) {
            added.fPreviousTangent = added.fNextTangent = {0.25f, 0.0f};
        } else {
            // Put the point on the curve: the first segment that ends at or beyond a, split
            // where its x first reaches a (de Casteljau on the segment's Bezier form).
            int i = 0;
            // The loop stops inside the array because a is below the last point's x.
            while (points[i + 1].fPoint.x < a)
                ++i;
            const cVector2 p0 = points[i].fPoint, p1 = points[i + 1].fPoint;
            const cVector2 t0 = points[i].fNextTangent, t1 = points[i + 1].fPreviousTangent;
            // These are the cubic and quadratic coefficients of the segment's x polynomial, the a
            // and b of the Hermite form restricted to x.
            const float a3 = 2.0f * (p0.x - p1.x) + t0.x + t1.x;
            const float a2 = 3.0f * p1.x - 3.0f * p0.x - 2.0f * t0.x - t1.x;
            float t = 1.0f;
            // This searches s in steps of 1/300 for the first s whose x reaches a. If no step
            // reaches it, t stays 1 and the split falls on the segment's end point.
            for (int j = 1; j <= 300; ++j) {
                const float s = float(j) * 0.0033333334f;
                if (((a3 * s + a2) * s + t0.x) * s + p0.x >= a) {
                    t = s;
                    break;
                }
            }
            // The Bezier form of a Hermite segment: the inner control points lie a third of each
            // tangent in from the ends.
            const cVector2 b0 = p0, b1 = p0 + t0 * 0.33333334f, b2 = p1 - t1 * 0.33333334f, b3 = p1;
            const cVector2 q0 = Lerp(b0, b1, t), q1 = Lerp(b1, b2, t), q2 = Lerp(b2, b3, t);
            const cVector2 r0 = Lerp(q0, q1, t), r1 = Lerp(q1, q2, t);
            const cVector2 s = Lerp(r0, r1, t);
            added.fPoint = s;
            // Each half of the split is again a unit-parameter cubic, so its end tangents are
            // three times its first or last control leg. The neighbours' tangents shrink the same
            // way, which keeps the curve's shape unchanged.
            added.fPreviousTangent = 3.0f * (s - r0);
            added.fNextTangent = 3.0f * (r1 - s);
            points[i].fNextTangent = 3.0f * (q0 - b0);
            points[i + 1].fPreviousTangent = 3.0f * (b3 - q2);
        }
    }
    fControlPoints = std::move(points);
    ++fCount;
    UpdatePointArray();
    // The added point was at index fCount - 1 before the sort.
    return GetIndexAfterSort(fCount - 1);
}

int cHermiteSpline::AddPoint(float pX, float pY) {
    return AddPoint(cVector2(pX, pY));
}

void cHermiteSpline::RemovePointAt(int pIndex) {
    TM_CHECK_POINT_INDEX(pIndex);
    if (fCount <= 2)
        TM_THROW(cInvalidOperationException,
                 "Cannot remove control point. The curve must have at least two control points.");
    // The last point fills the gap, and the sort restores order. For x 0, 0.3, 0.6 and 1, removing
    // index 1 gives 0, 1, 0.6, which sorts to 0, 0.6, 1.
    fControlPoints[pIndex] = fControlPoints[fCount - 1];
    --fCount;
    UpdatePointArray();
}

// A linear search; returns -1 when no point had that index before the last sort.
int cHermiteSpline::GetIndexAfterSort(int pIndexBeforeSort) const {
    for (int i = 0; i < fCount; ++i)
        if (fControlPoints[i].fIndexBeforeSort == pIndexBeforeSort) return i;
    return -1;
}

bool cHermiteSpline::CanShowTangents() const {
    return fInterpolationMode == eSplineInterpolation_Manual;
}

bool cHermiteSpline::CanEditTangents() const {
    return fInterpolationMode == eSplineInterpolation_Manual;
}

// Compares mode, count and every control point in sorted order. The tables are not compared.
bool cHermiteSpline::operator==(const cHermiteSpline& pOther) const {
    if (fInterpolationMode != pOther.fInterpolationMode || fCount != pOther.fCount) return false;
    for (int i = 0; i < fCount; ++i)
        if (fControlPoints[i] != pOther.fControlPoints[i]) return false;
    return true;
}

void cHermiteSpline::UpdatePointArray() {
    if (fCount < 2)
        TM_THROW(cInvalidOperationException, "The curve must have at least two control points.");
    sControlPoint* p = fControlPoints.get();
    // Positions are recorded before the sort so that callers can find a point after it moves.
    for (int i = 0; i < fCount; ++i)
        p[i].fIndexBeforeSort = i;
    std::qsort(p, std::size_t(fCount), sizeof(sControlPoint), CompareControlPointAbscissa);
    // Abscissas must rise by at least 1e-6. An equal or smaller x is pushed right, so 0.5, 0.5
    // becomes 0.5, 0.500001, and every segment has positive width.
    for (int i = 1; i < fCount; ++i)
        if (!(p[i].fPoint.x - p[i - 1].fPoint.x >= 1e-6f))
            p[i].fPoint.x = p[i - 1].fPoint.x + 1e-6f;

    switch (fInterpolationMode) {
        // An inner tangent is half the chord between its neighbours, and an end tangent is the
        // chord to its one neighbour. For (0, 0), (0.5, 0.8), (1, 1) the middle gets (0.5, 0.5),
        // the first (0.5, 0.8) and the last (0.5, 0.2).
        case eSplineInterpolation_Auto:
        case eSplineInterpolation_Linear: {
            const cVector2 first = p[1].fPoint - p[0].fPoint;
            const cVector2 last = p[fCount - 1].fPoint - p[fCount - 2].fPoint;
            p[0].fNextTangent = p[0].fPreviousTangent = first;
            p[fCount - 1].fNextTangent = p[fCount - 1].fPreviousTangent = last;
            for (int i = 1; i < fCount - 1; ++i)
                p[i].fNextTangent = p[i].fPreviousTangent =
                    (p[i + 1].fPoint - p[i - 1].fPoint) / 2.0f;
            break;
        }
        case eSplineInterpolation_Flat:
            for (int i = 0; i < fCount; ++i)
                p[i].fNextTangent = p[i].fPreviousTangent = {0.2f, 0.0f};
            break;
        default:  // manual, and values no caller uses: tangents as they are
            break;
    }
    // Only marks the tables stale; the rebuild waits for the next read.
    InvalidateLUTs();
}

// ---------------------------------------------------------------------------------------------
// cHermiteSpline: tables

float cHermiteSpline::Function(float x) {
    // Builds the table if stale. For example, 0.5 reads entry 32767, any x at or above 1 reads
    // 65535, and a negative x or NaN reads 0.
    if (!fLUT16fValid) BuildLUT16f();
    const float scaled = x * 65535.0f;
    int index = 0;
    if (scaled >= float(kLastEntry))
        index = kLastEntry;
    else if (scaled > 0.0f)
        index = int(scaled);
    return fLUT16f[index];
}

void cHermiteSpline::InvalidateLUTs() {
    fLUT16fValid = fLUT16iValid = fLUT8fValid = fLUT8iValid = false;
}

// Relies on at least two points sorted by rising x, which UpdatePointArray guarantees.
void cHermiteSpline::Preprocess() {
    float* lut = fLUT16f.get();
    const sControlPoint* p = fControlPoints.get();
    const bool linear = fInterpolationMode == eSplineInterpolation_Linear;
    for (int i = 0; i + 1 < fCount; ++i) {
        const cVector2 p0 = p[i].fPoint, p1 = p[i + 1].fPoint;
        const cVector2 t0 = p[i].fNextTangent, t1 = p[i + 1].fPreviousTangent;
        const cVector2 a = 2.0f * (p0 - p1) + t0 + t1;
        const cVector2 b = 3.0f * p1 - 3.0f * p0 - 2.0f * t0 - t1;
        // anchor is the last sample whose table index moved forward; each fill runs from it to the
        // new sample.
        cVector2 anchor = p0;
        for (int j = 1; j <= 100; ++j) {
            const float t = float(j) / 100.0f;
            cVector2 h = p1;
            // The final step takes p1 itself, so consecutive segments meet exactly. Linear mode
            // replaces the cubic with the straight chord.
            if (j < 100) h = linear ? p0 + t * (p1 - p0) : ((a * t + b) * t + t0) * t + p0;
            const int m = SampleIndex(anchor.x);
            const int o = SampleIndex(h.x);
            // A sample whose index does not advance (the curve staying within one entry or turning
            // back in x) is skipped, and anchor stays put. Entry o is filled by a later step or by
            // the tails below.
            if (o <= m) continue;
            for (int k = m; k < o; ++k) {
                // With m = 100 and o = 104, entries 100 to 103 take u = 0, 0.25, 0.5 and 0.75.
                const float u = float(k - m) / float(o - m);
                lut[k] = ClampUnit((1.0f - u) * anchor.y + u * h.y);
            }
            anchor = h;
        }
    }

    // Flat below the first point and above the last one. A last point beyond x = 1 leaves the
    // last entry to its clamped ordinate too, the value the curve reaches there.
    // Entries 0 up to x0 x 65535 cut toward zero, when that index is not negative.
    const float scaledFirst = p[0].fPoint.x * 65535.0f;
    // With x0 = 0.25, entries 0 to 16383 take the first ordinate. An x0 slightly below zero, above
    // -1/65535, still cuts to index 0 and sets entry 0.
    if (scaledFirst > -1.0f) {
        const int end = scaledFirst >= float(kLastEntry) ? kLastEntry : int(scaledFirst);
        const float y = ClampUnit(p[0].fPoint.y);
        for (int k = 0; k <= end; ++k)
            lut[k] = y;
    }
    // Entries 65535 down to x(n-1) x 65535 cut toward zero, when that index is in the table.
    const float scaledLast = p[fCount - 1].fPoint.x * 65535.0f;
    const float yLast = ClampUnit(p[fCount - 1].fPoint.y);
    if (scaledLast < float(kLastEntry) + 1.0f) {
        // A last x at or below 0 makes every entry take the last ordinate.
        const int begin = scaledLast > 0.0f ? int(scaledLast) : 0;
        for (int k = kLastEntry; k >= begin; --k)
            lut[k] = yLast;
    } else if (!std::isnan(scaledLast)) {
        lut[kLastEntry] = yLast;
    }
    // The spare slot repeats the last entry.
    lut[kLastEntry + 1] = lut[kLastEntry];
}

void cHermiteSpline::BuildLUT16f() {
    if (fLUT16fValid) return;
    // Every other table is derived from this float table, so each of their builders calls this
    // first.
    Preprocess();
    fLUT16fValid = true;
}

void cHermiteSpline::BuildLUT16i() {
    if (fLUT16iValid) return;
    BuildLUT16f();
    for (int i = 0; i <= kLastEntry; ++i)
        fLUT16i[i] = std::uint16_t(fLUT16f[i] * 65535.0f);
    fLUT16iValid = true;
}

void cHermiteSpline::BuildLUT8f() {
    if (fLUT8fValid) return;
    BuildLUT16f();
    for (int i = 0; i < 256; ++i)
        fLUT8f[i] = fLUT16f[257 * i];
    fLUT8fValid = true;
}

void cHermiteSpline::BuildLUT8i() {
    if (fLUT8iValid) return;
    BuildLUT16f();
    for (int i = 0; i < 256; ++i)
        fLUT8i[i] = std::uint8_t(fLUT16f[257 * i] * 255.0f);
    fLUT8iValid = true;
}

// Each getter rebuilds only its own table, and only when it is stale. The pointer stays the same,
// but the contents change after an edit followed by a read.
const float* cHermiteSpline::GetLUT16f() {
    if (!fLUT16fValid) BuildLUT16f();
    return fLUT16f.get();
}

const std::uint16_t* cHermiteSpline::GetLUT16i() {
    if (!fLUT16iValid) BuildLUT16i();
    return fLUT16i.get();
}

const float* cHermiteSpline::GetLUT8f() {
    if (!fLUT8fValid) BuildLUT8f();
    return fLUT8f.get();
}

const std::uint8_t* cHermiteSpline::GetLUT8i() {
    if (!fLUT8iValid) BuildLUT8i();
    return fLUT8i.get();
}

#undef TM_CHECK_POINT_INDEX

// ---------------------------------------------------------------------------------------------
// cInterpolatedHermiteSpline

cInterpolatedHermiteSpline::cInterpolatedHermiteSpline() : cHermiteSpline() {
    // This class's Initialize, not the base one, runs here. Two key frames are made, each a copy
    // of the points the base constructor set.
    Initialize();
}

cInterpolatedHermiteSpline::cInterpolatedHermiteSpline(float pX0, float pY0, float pX1, float pY1)
    : cHermiteSpline(pX0, pY0, pX1, pY1) {
    Initialize();
}

cInterpolatedHermiteSpline::cInterpolatedHermiteSpline(float pX0, float pY0, float pX1, float pY1,
                                                       float pX2, float pY2)
    : cHermiteSpline(pX0, pY0, pX1, pY1, pX2, pY2) {
    Initialize();
}

cInterpolatedHermiteSpline::cInterpolatedHermiteSpline(float pX0, float pY0, float pX1, float pY1,
                                                       float pX2, float pY2, float pX3, float pY3)
    : cHermiteSpline(pX0, pY0, pX1, pY1, pX2, pY2, pX3, pY3) {
    Initialize();
}

cInterpolatedHermiteSpline::~cInterpolatedHermiteSpline() = default;

void cInterpolatedHermiteSpline::Initialize() {
    // -1 matches no point count, so the next UpdatePointArray refills the key frames.
    fLastPointCount = -1;
    SetKeyFrameCount(2);
}

// Every frame becomes a copy of the current points, so earlier frames are lost. The new block is
// allocated before the old one is replaced; 5 frames of 2 points take 10 records.
void cInterpolatedHermiteSpline::SetKeyFrameCount(int pKeyFrameCount) {
    if (pKeyFrameCount < 1)
        TM_THROW(cArgumentException,
                 "Argument pKeyFrameCount must be greater than or equal to one.");
    const std::size_t n = std::size_t(fCount);
    std::unique_ptr<sControlPoint[]> frames(new sControlPoint[std::size_t(pKeyFrameCount) * n]);
    for (std::size_t k = 0; k < std::size_t(pKeyFrameCount); ++k)
        for (std::size_t i = 0; i < n; ++i)
            frames[k * n + i] = fControlPoints[i];
    fKeyFrames = std::move(frames);
    fKeyFrameCount = pKeyFrameCount;
    // The point count the frames were sized for, which lets readers detect a mismatch with fCount.
    fKeyFramePoints = fCount;
}

void cInterpolatedHermiteSpline::SetKeyFrames(eSplineInterpolationMode pMode,
                                              int pControlPointCount, int pKeyFrameCount,
                                              const sControlPoint* pCPs) {
    if (pControlPointCount < 2)
        TM_THROW(cArgumentException,
                 "Argument pControlPointCount must be greater than or equal to two.");
    if (pKeyFrameCount < 1)
        TM_THROW(cArgumentException,
                 "Argument pKeyFrameCount must be greater than or equal to one.");
    if (!pCPs) TM_THROW(cArgumentNullException, "Argument pCPs cannot be null.");
    // The first frame's records become the points. The frames are then sized, and finally
    // overwritten with all pKeyFrameCount x pControlPointCount records as given, unsorted.
    SetControlPoints(pMode, pControlPointCount, pCPs);
    SetKeyFrameCount(pKeyFrameCount);
    const std::size_t records = std::size_t(pKeyFrameCount) * std::size_t(pControlPointCount);
    for (std::size_t r = 0; r < records; ++r)
        fKeyFrames[r] = pCPs[r];
}

void cInterpolatedHermiteSpline::SetKeyFrames(eSplineInterpolationMode pMode,
                                              int pControlPointCount, int pKeyFrameCount,
                                              const float* pCPs) {
    if (pControlPointCount < 2)
        TM_THROW(cArgumentException,
                 "Argument pControlPointCount must be greater or equal than two.");
    if (pKeyFrameCount < 1)
        TM_THROW(cArgumentException, "Argument pKeyFrameCount must be greater or equal than one.");
    if (!pCPs) TM_THROW(cArgumentNullException, "Argument pCPs cannot be null.");
    const std::size_t records = std::size_t(pKeyFrameCount) * std::size_t(pControlPointCount);
    std::vector<sControlPoint> points(records);
    for (std::size_t r = 0; r < records; ++r) {
        // Six floats per record: x, y, then the previous and then the next tangent.
        // kContrastCurveKeyFrames holds 60 floats, or 5 frames of 2 points.
        const float* f = pCPs + 6 * r;
        points[r].fPoint = {f[0], f[1]};
        points[r].fPreviousTangent = {f[2], f[3]};
        points[r].fNextTangent = {f[4], f[5]};
        // The index before sort is the record's position within its frame.
        points[r].fIndexBeforeSort = int(r % std::size_t(pControlPointCount));
    }
    SetKeyFrames(pMode, pControlPointCount, pKeyFrameCount, points.data());
}

// Index checks of the key-frame operations, in the engine's index patterns.
#define TM_CHECK_KEY_FRAME_INDEX(pIndex)                                                       \
    do {                                                                                       \
        if ((pIndex) < 0)                                                                      \
            TM_THROW(cArgumentException,                                                       \
                     "Argument pIndex must be greater than or equal to zero.");                \
        if ((pIndex) >= fKeyFrameCount)                                                        \
            TM_THROW(cArgumentException, "Argument pIndex must be less than fKeyFrameCount."); \
    } while (0)

void cInterpolatedHermiteSpline::RecordKeyFrame(int pIndex) {
    TM_CHECK_KEY_FRAME_INDEX(pIndex);
    // A changed point count refills every frame with the current points before this one is stored.
    if (fKeyFramePoints != fCount) SetKeyFrameCount(fKeyFrameCount);
    for (int i = 0; i < fCount; ++i)
        fKeyFrames[std::size_t(pIndex) * std::size_t(fCount) + std::size_t(i)] = fControlPoints[i];
}

void cInterpolatedHermiteSpline::SetKeyFrame(int pIndex) {
    TM_CHECK_KEY_FRAME_INDEX(pIndex);
    if (fKeyFramePoints != fCount) SetKeyFrameCount(fKeyFrameCount);
    // The frame's records replace the points. UpdatePointArray then re-sorts them and, outside
    // Manual mode, recomputes their tangents.
    for (int i = 0; i < fCount; ++i)
        fControlPoints[i] = fKeyFrames[std::size_t(pIndex) * std::size_t(fCount) + std::size_t(i)];
    UpdatePointArray();
}

#undef TM_CHECK_KEY_FRAME_INDEX

void cInterpolatedHermiteSpline::InterpolateControlPoints(float pT) {
    const int k = fKeyFrameCount;
    // With one frame there is nothing to blend, and the points stay as they are.
    if (k <= 1) return;
    // Key frames sized for another point count (an update that failed to allocate) are
    // refilled from the points rather than read past their end.
    if (fKeyFramePoints != fCount) SetKeyFrameCount(k);
    int a = 0;
    float w = 0.0f;
    if (pT >= 1.0f) {
        a = k - 2;
        w = 1.0f;
    } else if (pT >= 0.0f) {
        // pT spans all frames. For example, with k = 5 and pT = 0.6, s = 2.4 blends frames 2 and 3
        // with weight 0.4. A pT at or above 1 gives the last frame, while a negative pT or NaN
        // keeps a = 0 and w = 0, the first frame.
        const float s = float(k - 1) * pT;
        a = int(s);
        w = s - float(a);
        if (a > k - 2) {  // rounding of s up to k - 1
            a = k - 2;
            w = 1.0f;
        }
    }
    const std::size_t n = std::size_t(fCount);
    const sControlPoint* frameA = fKeyFrames.get() + std::size_t(a) * n;
    const sControlPoint* frameB = frameA + n;
    // Points are blended by array position, so frame A's i-th record pairs with frame B's i-th.
    for (std::size_t i = 0; i < n; ++i) {
        sControlPoint& p = fControlPoints[i];
        p.fPoint = Blend(frameA[i].fPoint, frameB[i].fPoint, w);
        p.fNextTangent = Blend(frameA[i].fNextTangent, frameB[i].fNextTangent, w);
        p.fPreviousTangent = Blend(frameA[i].fPreviousTangent, frameB[i].fPreviousTangent, w);
    }
    UpdatePointArray();
}

void cInterpolatedHermiteSpline::UpdatePointArray() {
    cHermiteSpline::UpdatePointArray();
    // A point count changed by an add or a remove makes every key frame a copy of the new points.
    if (fCount != fLastPointCount) {
        SetKeyFrameCount(fKeyFrameCount);
        fLastPointCount = fCount;
    }
}

// ---------------------------------------------------------------------------------------------
// The contrast curve

cContrastCurve::cContrastCurve() = default;

cContrastCurve::~cContrastCurve() = default;

//                 x  y  previous   next tangent
const float kContrastCurveKeyFrames[60] = {
    0, 0, 1, 1, 0.308f, 1.09f,  1, 1, 1.752f, 2.714f, 1, 1,  // 0: steep S
    0, 0, 1, 1, 0.449f, 0.769f, 1, 1, 2.173f, 2.634f, 1, 1,  // 1
    0, 0, 1, 1, 0,      0,      1, 1, 0,      0,      1, 1,  // 2: the identity
    0, 0, 1, 1, 0.5f,   0,      1, 1, 1.25f,  0,      1, 1,  // 3
    0, 0, 1, 1, 1,      0,      1, 1, 2.22f,  0,      1, 1,  // 4: flat-tangent S
};

// Manual mode keeps the table's tangents. The unique pointer frees the curve if SetKeyFrames
// throws; otherwise the caller owns the result.
cContrastCurve* CreateContrastCurve() {
    std::unique_ptr<cContrastCurve> curve(new cContrastCurve());
    curve->SetKeyFrames(eSplineInterpolation_Manual, 2, 5, kContrastCurveKeyFrames);
    return curve.release();
}

// Both points sit at y 0.5 with flat tangents, so every table entry is 0.5. The caller owns the
// returned curve.
cHermiteSpline* CreateNeutralHueCurve() {
    std::unique_ptr<cHermiteSpline> curve(new cHermiteSpline());
    curve->SetInterpolationMode(eSplineInterpolation_Flat);
    curve->MovePoint(0, 0.0f, 0.5f);
    curve->MovePoint(1, 1.0f, 0.5f);
    return curve.release();
}

}  // namespace TmEngine
