// Editable curves y = f(x) on 0..1 made of cubic Hermite segments between control points,
// rendered into lookup tables on first use after an edit; the interpolated form blends its
// points between stored key frames; the contrast curve is one of those with a fixed table.
#pragma once

#include <cstdint>
#include <memory>

#include "ImagingLibs/ToneBalancer/cMatrix.h"
#include "ImagingLibs/ToneBalancer/cTransfer.h"

namespace TmEngine {

struct sControlPoint {
    cVector2 fPoint;
    cVector2 fNextTangent;      // used by the segment that starts here
    cVector2 fPreviousTangent;  // used by the segment that ends here
    int fIndexBeforeSort = 0;

    /// Field by field: the six floats and the index.
    bool operator==(const sControlPoint& pOther) const;
    bool operator!=(const sControlPoint& pOther) const { return !(*this == pOther); }
};

/// std::qsort comparator of two sControlPoint by x: -1 below (or unordered), 0 equal, 1 above.
int CompareControlPointAbscissa(const void* pA, const void* pB);

enum eSplineInterpolationMode {
    eSplineInterpolation_Auto = 0,    // tangents from the neighbours on every update
    eSplineInterpolation_Manual = 1,  // tangents as given, editable
    eSplineInterpolation_Linear = 2,  // straight segments
    eSplineInterpolation_Flat = 3,    // every tangent (0.2, 0)
};

class cHermiteSpline : public cTransfer {
  public:
    /// The identity: points (0, 0) and (1, 1), mode 0.
    cHermiteSpline();
    /// Two, three or four points at (x0, y0), (x1, y1), ...
    cHermiteSpline(float pX0, float pY0, float pX1, float pY1);
    cHermiteSpline(float pX0, float pY0, float pX1, float pY1, float pX2, float pY2);
    cHermiteSpline(float pX0, float pY0, float pX1, float pY1, float pX2, float pY2, float pX3,
                   float pY3);
    /// The same mode and points, tables rebuilt on first use.
    cHermiteSpline(const cHermiteSpline& pOther);
    cHermiteSpline& operator=(const cHermiteSpline&) = delete;
    ~cHermiteSpline() override;

    /// Throws cInvalidOperationException: curves are copied with the copy constructor.
    cTransfer* Clone() const override;
    /// The float table at x x 65535 cut toward zero, clamped to 0..65535 (NaN reads entry 0).
    float Function(float x) override;
    /// Inserts a point and returns its index after the sort (-1 if none). In mode 1 a point
    /// strictly between the first and last x is put on the existing curve, which keeps its
    /// shape (the ordinate asked for is not used).
    virtual int AddPoint(const cVector2& pPoint);
    int AddPoint(float pX, float pY);
    /// Sorts the points by x, spaces equal x by 1e-6, sets the tangents by mode, invalidates
    /// the tables. Throws cInvalidOperationException with fewer than two points.
    virtual void UpdatePointArray();
    /// The tables, rebuilt when stale; owned by the curve, valid until the next edit.
    /// 65537 floats (x = i / 65535 and a guard), 65537 16-bit values (entries 0..65535 written),
    /// 257 floats and 257 bytes (entries 0..255 written). Every value is clamped to 0..1.
    virtual const float* GetLUT16f();
    virtual const std::uint16_t* GetLUT16i();
    virtual const float* GetLUT8f();
    virtual const std::uint8_t* GetLUT8i();
    virtual void InvalidateLUTs();
    virtual void BuildLUT16f();
    virtual void BuildLUT16i();
    virtual void BuildLUT8f();
    virtual void BuildLUT8i();

    /// Replaces the points (all fields copied) and the mode. Throws cArgumentException for a
    /// count below 2, then cArgumentNullException for a null array; the curve is unchanged when
    /// the new array cannot be allocated.
    void SetControlPoints(eSplineInterpolationMode pMode, int pControlPointCount,
                          const sControlPoint* pCPs);
    void SetInterpolationMode(eSplineInterpolationMode pMode);
    eSplineInterpolationMode GetInterpolationMode() const { return fInterpolationMode; }
    int GetPointCount() const { return fCount; }

    // Index checks of the operations below: cArgumentException below 0 or at or above fCount.
    /// The stored position or tangent; a change through the reference takes effect after
    /// UpdatePointArray or InvalidateLUTs.
    cVector2& GetPointAt(int pIndex);
    cVector2& GetNextTangentAt(int pIndex);
    cVector2& GetPreviousTangentAt(int pIndex);
    /// Keeps the tangent in mode 1 only; every mode then updates the curve.
    void SetNextTangentAt(int pIndex, const cVector2& pTangent);
    void SetNextTangentAt(int pIndex, float pX, float pY);
    void SetPreviousTangentAt(int pIndex, const cVector2& pTangent);
    void SetPreviousTangentAt(int pIndex, float pX, float pY);
    /// Moves a point and returns its index after the sort.
    int MovePoint(int pIndex, const cVector2& pPoint);
    int MovePoint(int pIndex, float pX, float pY);
    /// Replaces the point by the last one and updates; cInvalidOperationException at 2 points.
    void RemovePointAt(int pIndex);
    /// The index whose point had index pIndexBeforeSort before the last sort, -1 if none.
    int GetIndexAfterSort(int pIndexBeforeSort) const;
    bool CanShowTangents() const;
    bool CanEditTangents() const;

    /// Same mode, same count and every point equal.
    bool operator==(const cHermiteSpline& pOther) const;
    bool operator!=(const cHermiteSpline& pOther) const { return !(*this == pOther); }

  protected:
    /// Allocates the four tables (flags cleared), mode 0, no points: the constructors' start.
    void Initialize();
    /// Renders the segments into fLUT16f.
    void Preprocess();

    eSplineInterpolationMode fInterpolationMode = eSplineInterpolation_Auto;
    std::unique_ptr<sControlPoint[]> fControlPoints;
    int fCount = 0;
    std::unique_ptr<float[]> fLUT16f;
    std::unique_ptr<std::uint16_t[]> fLUT16i;
    std::unique_ptr<float[]> fLUT8f;
    std::unique_ptr<std::uint8_t[]> fLUT8i;
    bool fLUT16fValid = false;
    bool fLUT16iValid = false;
    bool fLUT8fValid = false;
    bool fLUT8iValid = false;

  private:
    void InitializePoints(int pCount, const float* pXY);
};

/// A Hermite spline whose points blend between key frames under one parameter t in 0..1.
class cInterpolatedHermiteSpline : public cHermiteSpline {
  public:
    /// As cHermiteSpline's, then two key frames that copy the points.
    cInterpolatedHermiteSpline();
    cInterpolatedHermiteSpline(float pX0, float pY0, float pX1, float pY1);
    cInterpolatedHermiteSpline(float pX0, float pY0, float pX1, float pY1, float pX2, float pY2);
    cInterpolatedHermiteSpline(float pX0, float pY0, float pX1, float pY1, float pX2, float pY2,
                               float pX3, float pY3);
    cInterpolatedHermiteSpline(const cInterpolatedHermiteSpline&) = delete;
    ~cInterpolatedHermiteSpline() override;

    /// Two key frames copied from the current points.
    void Initialize();
    /// pKeyFrameCount key frames, each a copy of the current points. Throws cArgumentException
    /// for a count below 1.
    void SetKeyFrameCount(int pKeyFrameCount);
    /// Makes the first key frame the curve, then stores all key frames as given. Throws
    /// cArgumentException (point count below 2, key-frame count below 1), then
    /// cArgumentNullException (null array).
    void SetKeyFrames(eSplineInterpolationMode pMode, int pControlPointCount, int pKeyFrameCount,
                      const sControlPoint* pCPs);
    /// The same from floats: per point x, y, incoming tangent x, y, outgoing tangent x, y.
    void SetKeyFrames(eSplineInterpolationMode pMode, int pControlPointCount, int pKeyFrameCount,
                      const float* pCPs);
    /// Copies the current points into key frame pIndex / key frame pIndex into the points.
    /// Throw cArgumentException for an index outside 0..fKeyFrameCount - 1.
    void RecordKeyFrame(int pIndex);
    void SetKeyFrame(int pIndex);
    int GetKeyFrameCount() const { return fKeyFrameCount; }
    /// fKeyFrameCount x GetPointCount() records, key frame after key frame; owned by the curve.
    const sControlPoint* GetKeyFrames() const { return fKeyFrames.get(); }
    /// Blends the two key frames around position (count - 1) x t (t at or above 1: the last,
    /// below 0 or NaN: the first) into the points and updates the curve.
    void InterpolateControlPoints(float pT);
    /// The base update; then, when the point count changed, every key frame becomes a copy of
    /// the current points.
    void UpdatePointArray() override;

  protected:
    int fKeyFrameCount = 0;
    std::unique_ptr<sControlPoint[]> fKeyFrames;
    int fLastPointCount = -1;

  private:
    int fKeyFramePoints = 0;  // points a key frame holds
};

/// The renderer's contrast curve: five key frames from a steep S (t = 0) through the identity
/// (t = 0.5) to a flat-tangent S (t = 1).
class cContrastCurve : public cInterpolatedHermiteSpline {
  public:
    cContrastCurve();
    ~cContrastCurve() override;
};

/// The contrast curve's key frames: 5 key frames of 2 points, 6 floats a point (x, y, previous
/// tangent x, y, next tangent x, y).
extern const float kContrastCurveKeyFrames[60];

/// A new contrast curve (mode 1, the key frames above, showing key frame 0); owned by the caller.
cContrastCurve* CreateContrastCurve();
/// A new hue curve flat at 0.5 (mode 3 through (0, 0.5) and (1, 0.5)): its 16-bit table reads
/// 32767 everywhere; owned by the caller.
cHermiteSpline* CreateNeutralHueCurve();

}  // namespace TmEngine
