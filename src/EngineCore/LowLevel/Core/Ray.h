#pragma once
#include "EngineCore/LowLevel/Core/BoundingBox.h"
#include "EngineCore/LowLevel/Core/BoundingSphere.h"
#include "EngineCore/LowLevel/Core/Capsule.h"
#include "EngineCore/LowLevel/Core/Plane.h"
#include "EngineCore/LowLevel/Core/Vector3.h"

// A segment {start, end}. Its direction is end - start, parameters run from 0 at the start to
// 1 at the end, and the squared distances the tests return are measured from the start.
// A miss reports the largest float as its distance where a distance is written.
struct Ray
{
    Vector3 start;
    Vector3 end;

    Ray() = default;
    constexpr Ray(const Vector3& s, const Vector3& e) : start(s), end(e) {}

    Vector3 GetDirection() const { return end - start; }

    // One step of parametric clipping against den . t >= num; narrows [t0, t1].
    static bool ClipParameter(float den, float num, float& t0, float& t1);
    // Narrows [t0, t1] to the parameters t at which start + t x direction lies in the box
    // (its corners in either order); false when none is left. Both bounds of an axis come from
    // the same kind of division, so a box of no thickness along an axis (a flat wall) still
    // stops the segments that cross it.
    static bool ClipToBox(const Vector3& start, const Vector3& direction, const BoundingBox& box, float& t0, float& t1);

    bool IntersectPlane(const Plane& plane, float& squaredDistance, bool backFace) const;
    bool IntersectBox(const BoundingBox& box, float& squaredDistance) const;
    // Counter-clockwise vertices seen from the side normal points to. The distance is written
    // once the plane is hit, also when the hit lies beyond the end.
    bool IntersectTriangle(const Vector3& v0, const Vector3& v1, const Vector3& v2, const Vector3& normal,
                           float& squaredDistance, bool backFace) const;
    bool IntersectsTriangle(const Vector3& v0, const Vector3& v1, const Vector3& v2, const Vector3& normal,
                            bool backFace) const;
    bool IntersectTriangleVertices(const Vector3& v0, const Vector3& v1, const Vector3& v2, float& squaredDistance,
                                   bool backFace) const;
    bool IntersectsTriangleVertices(const Vector3& v0, const Vector3& v1, const Vector3& v2, bool backFace) const;
    bool IntersectsSphere(const BoundingSphere& sphere) const;
    bool IntersectSphere(const BoundingSphere& sphere, float& squaredDistance) const;
    // The whole line through the segment, both ways, against the capped cylinder a -> b.
    bool IntersectsCylinder(const Capsule& capsule) const;
    bool IntersectCylinder(const Capsule& capsule, float& squaredDistance) const;

    // Not limited by the end of the segment.
    float GetSquaredDistanceToPoint(const Vector3& p) const;
    bool  GetSkewProduct(const Ray& other, float& product) const;

    // The triangle normal the triangle tests expect (also stored by the triangle tree).
    static Vector3 ComputeTriangleNormal(const Vector3& v0, const Vector3& v1, const Vector3& v2);
};
