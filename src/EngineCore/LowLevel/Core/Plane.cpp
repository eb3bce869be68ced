/*
 * Builds planes from a normal and distance, a point or a box face, scaling the normal to unit
 * length so that GetDistance measures real lengths.
 */
#include "EngineCore/LowLevel/Core/Plane.h"
#include "EngineCore/LowLevel/Core/BoundingBox.h"
#include <cmath>

void Plane::Normalize()
{
    float l = a * a + b * b + c * c;
    if (std::fabs(l - 1.0f) < 1e-6f) return;
    float k = l > 1e-10f ? 1.0f / std::sqrt(l) : 0.0f;
    a *= k;
    b *= k;
    c *= k;
    // d shrinks with the normal, or the plane would move: (0, 2, 0, 6) becomes (0, 1, 0, 3), still
    // y = -3.
    d *= k;
}

void Plane::Set(const Vector3& normal, float distance)
{
    a = normal.x;
    b = normal.y;
    c = normal.z;
    d = distance;
    Normalize();
}

void Plane::SetFromBoxFace(const BoundingBox& box, int face, bool outward)
{
    Vector3 n(0.0f, 1.0f, 0.0f);
    float   dist = 0.0f;
    // Outward normal and the coordinate of the face along it.
    switch (face)
    {
    // dist is the negated face coordinate along n: with max.x = 2, a point at x = 3 gets 3 - 2 =
    // 1, in front.
    case 0: n = Vector3(1.0f, 0.0f, 0.0f);  dist = -box.max.x; break;
    case 1: n = Vector3(0.0f, 1.0f, 0.0f);  dist = -box.max.y; break;
    case 2: n = Vector3(0.0f, 0.0f, 1.0f);  dist = -box.max.z; break;
    case 3: n = Vector3(-1.0f, 0.0f, 0.0f); dist = box.min.x; break;
    case 4: n = Vector3(0.0f, -1.0f, 0.0f); dist = box.min.y; break;
    case 5: n = Vector3(0.0f, 0.0f, -1.0f); dist = box.min.z; break;
    default: break;
    }
    // Negating both turns the plane round in place; the range test keeps the fallback plane
    // unflipped.
    if (!outward && face >= 0 && face <= 5)
    {
        n    = -n;
        dist = -dist;
    }
    Set(n, dist);
}

Plane Plane::FromNormalAndPoint(const Vector3& normal, const Vector3& point)
{
    const float l = normal.GetSquaredLength();
    const float k = l > 1e-10f ? 1.0f / std::sqrt(l) : 0.0f;
    const Vector3 n(normal.x * k, normal.y * k, normal.z * k);
    return Plane(n.x, n.y, n.z, -Vector3::Dot(n, point));
}
