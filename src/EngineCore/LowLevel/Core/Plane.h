#pragma once
#include "EngineCore/LowLevel/Core/Vector3.h"

struct BoundingBox;

// {a, b, c, d}: a point p is in front (inside) when a p.x + b p.y + c p.z + d > 0.
struct Plane
{
    float a, b, c, d;

    Plane() = default;
    constexpr Plane(float a_, float b_, float c_, float d_) : a(a_), b(b_), c(c_), d(d_) {}

    Vector3 GetNormal() const { return Vector3(a, b, c); }
    float   GetDistance(const Vector3& p) const { return a * p.x + b * p.y + c * p.z + d; }

    // Unit normal; a normal within 1e-6 of unit length is kept as it is, and one too short to
    // normalise becomes zero (with d).
    void Normalize();
    void Set(const Vector3& normal, float distance);
    // The plane through the point with the normal scaled to unit length (to zero length when
    // its squared length is at most 1e-10).
    static Plane FromNormalAndPoint(const Vector3& normal, const Vector3& point);
    // Faces 0..2: +X, +Y, +Z at max; 3..5: -X, -Y, -Z at min. The normal points out of the box
    // with outward set, into it otherwise. A face above 5 leaves (0, 1, 0, 0).
    void SetFromBoxFace(const BoundingBox& box, int face, bool outward);
};
