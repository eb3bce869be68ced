/*
 * Derives six planes from a view and a projection matrix and tests boxes, spheres and capsules
 * against them. The planes array is the only state: BuildFromMatrices fills it, Transform rewrites
 * it in place, and the const queries read it, so it must be filled first. The box and sphere tests
 * reject a volume only when one single plane has it wholly behind, so a volume outside near a
 * corner of the frustum can still pass.
 */
#include "EngineCore/LowLevel/Core/Frustum.h"
#include <cmath>

namespace
{
inline void Corners(const BoundingBox& box, Vector3 c[8])
{
    for (int i = 0; i < 8; ++i)
        c[i] = Vector3((i & 1) ? box.max.x : box.min.x, (i & 2) ? box.max.y : box.min.y, (i & 4) ? box.max.z : box.min.z);
}

inline Plane Combine(const float r3[4], const float r[4], float sign)
{
    return Plane(r3[0] + sign * r[0], r3[1] + sign * r[1], r3[2] + sign * r[2], r3[3] + sign * r[3]);
}
}

void Frustum::BuildFromMatrices(const Matrix44& view, const Matrix44& projection)
{
    Matrix44 C;
    C.Multiply(projection, view);
    float row[4][4];
    for (int i = 0; i < 4; ++i)
        for (int c = 0; c < 4; ++c) row[i][c] = C.m[4 * c + i];
    // The rows yield clip x, y, z and w. Inside means -w <= x <= w, so w - x >= 0 is the right
    // plane and w + x >= 0 the left; near is w + z >= 0, a depth range that starts at -w.
    planes[kRight]  = Combine(row[3], row[0], -1.0f);
    planes[kLeft]   = Combine(row[3], row[0], 1.0f);
    planes[kBottom] = Combine(row[3], row[1], 1.0f);
    planes[kTop]    = Combine(row[3], row[1], -1.0f);
    planes[kFar]    = Combine(row[3], row[2], -1.0f);
    planes[kNear]   = Combine(row[3], row[2], 1.0f);
    for (Plane& p : planes) p.Normalize();
}

void Frustum::Transform(const Matrix44& matrix)
{
    Matrix44 N;
    if (!N.SetInverse(matrix)) return;
    // The inverse transpose keeps normals perpendicular to their planes under uneven scale.
    N.Transpose();
    for (Plane& p : planes)
    {
        Vector3 n  = p.GetNormal();
        // With a unit normal this is the plane's point nearest the origin; its image fixes the new
        // d.
        Vector3 p0 = n * -p.d;
        Vector3 n2 = N.TransformVector(n);
        Vector3 q  = matrix.ProjectPoint(p0);
        n2.Normalize();
        p = Plane(n2.x, n2.y, n2.z, -Vector3::Dot(n2, q));
    }
}

int Frustum::ClassifyBox(const BoundingBox& box) const
{
    Vector3 c[8];
    Corners(box, c);
    bool allInside = true;
    for (const Plane& p : planes)
    {
        int front = 0;
        for (int i = 0; i < 8; ++i)
            if (p.GetDistance(c[i]) > 0.0f) ++front;
        if (front == 0) return kOutside;
        if (front != 8) allInside = false;
    }
    return allInside ? kInside : kIntersecting;
}

int Frustum::ClassifySphere(const BoundingSphere& sphere) const
{
    bool allInside = true;
    for (const Plane& p : planes)
    {
        float D = p.GetDistance(sphere.center);
        // With radius 2, a distance of -2 is outside, 2 is intersecting and 2.5 is in front of
        // this plane.
        if (D <= -sphere.radius) return kOutside;
        if (!(D > sphere.radius)) allInside = false;
    }
    return allInside ? kInside : kIntersecting;
}

bool Frustum::IsBoxVisible(const BoundingBox& box) const
{
    for (const Plane& p : planes)
    {
        // The corner furthest along the normal decides: when even it is behind or on the
        // plane, all eight are. Taking the larger product per axis gives exactly the largest
        // of the eight corner distances (rounding is monotonic), also for an inverted box.
        float x0 = p.a * box.min.x, x1 = p.a * box.max.x;
        float y0 = p.b * box.min.y, y1 = p.b * box.max.y;
        float z0 = p.c * box.min.z, z1 = p.c * box.max.z;
        float x = x1 > x0 ? x1 : x0, y = y1 > y0 ? y1 : y0, z = z1 > z0 ? z1 : z0;
        if (x + y + z + p.d <= 0.0f) return false;
    }
    return true;
}

bool Frustum::IsCapsuleVisible(const Capsule& capsule) const
{
    float r2 = capsule.radius * capsule.radius;
    for (const Plane& p : planes)
    {
        float Da = p.GetDistance(capsule.a);
        float Db = p.GetDistance(capsule.b);
        // The product exceeds r2 whenever both ends lie more than a radius away on the same side;
        // a capsule crossing the plane gives a negative product and is kept.
        if (r2 < Da * Db)
        {
            float nearer = std::fabs(Da) <= std::fabs(Db) ? Da : Db;
            if (nearer < -capsule.radius) return false;
        }
    }
    return true;
}

bool Frustum::TestSegmentAgainstPlanes(const Capsule& capsule) const
{
    Vector3 axis = capsule.b - capsule.a;
    float   h    = axis.GetLength() * 0.5f;
    Vector3 u    = axis.GetNormalized();
    Vector3 mid  = (capsule.a + capsule.b) * 0.5f;
    for (const Plane& p : planes)
    {
        Vector3 n = p.GetNormal();
        float   w = Vector3::Dot(u, n);
        float   c = Vector3::Dot(n, mid) - p.d;
        if (std::fabs(w) > 1e-6f)
        {
            float e = std::sqrt(std::fabs(1.0f - w * w));
            if (c < -(e + h) || c > e + h) return false;
        }
        if (c > -capsule.radius) return false;
    }
    return true;
}
