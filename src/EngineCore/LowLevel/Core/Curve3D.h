#pragma once
#include <cstdint>
#include "EngineCore/LowLevel/Core/Array.h"
#include "EngineCore/LowLevel/Core/BoundingBox.h"
#include "EngineCore/LowLevel/Core/Vector3.h"

// One control point of a curve, with its share of the arc-length cache.
struct Curve3DPoint
{
    // Steps per segment at which the cache samples the arc length.
    static constexpr uint32_t kSampleCount = 31;

    Vector3 position;
    // Arc length from the curve's first point to this one.
    float length;
    // For the segment that starts here: the arc length from the first point at each step
    // 1/31 .. 31/31 of the segment (empty for polylines and for the last point).
    Array<float, kMemoryTagNone> samples;

    Curve3DPoint() : position(Vector3::Zero()), length(0.0f) {}
};

// A parametric curve in space: control points, an interpolation scheme, a bounding box that
// follows every change and a lazily rebuilt arc-length cache so that the curve can be
// evaluated at a fraction of its length. Owners keep curves inside their own arrays, which
// move them as raw bytes; a curve is never copied as a value. Frame thread only.
class Curve3D
{
public:
    enum : uint8_t
    {
        kTypePolyLine   = 0,
        kTypeBSpline    = 1,
        kTypeBezier     = 2,
        kTypeCatmullRom = 3,
    };
    static constexpr uint8_t kFlagLengthsValid = 0x01;

    Curve3D();
    ~Curve3D();
    Curve3D(const Curve3D&) = delete;
    Curve3D& operator=(const Curve3D&) = delete;

    void    SetType(uint8_t type) { m_type = type; }
    uint8_t GetType() const { return m_type; }
    uint8_t GetFlags() const { return m_flags; }

    // False when the point array cannot grow; the curve is then unchanged.
    bool AddPoint(const Vector3& position);
    // index must be below the point count: callers check it first.
    void SetPoint(uint32_t index, const Vector3& position);
    // An index at or beyond the count removes nothing.
    void RemovePoint(uint32_t index);
    void RemoveAllPoints();
    // Frees every point's samples and then the point block itself.
    void FreePoints();

    uint32_t            GetPointCount() const { return m_points.GetCount(); }
    uint32_t            GetPointCapacity() const { return m_points.GetCapacity(); }
    const Curve3DPoint& GetPoint(uint32_t index) const { return m_points[index]; }
    const BoundingBox&  GetBounds() const { return m_bounds; }

    void UpdateBoundingBox();
    void InvalidateLengths() { m_flags &= uint8_t(~kFlagLengthsValid); }
    void ComputeLengths();

    // Total arc length; rebuilds the cache when a point changed since the last build.
    float GetLength();
    // The position at t, clamped to [0, 1]: spread evenly over the segments, or with byLength
    // a fraction of the arc length (which may rebuild the cache).
    Vector3 Evaluate(float t, bool byLength);

private:
    float   ArcLengthToSegment(float u);
    Vector3 EvaluateAt(float s) const;

    uint8_t                               m_type;
    uint8_t                               m_flags;
    BoundingBox                           m_bounds;
    Array<Curve3DPoint, kMemoryTagNone>   m_points;
};
