/*
 * Tests a segment against planes, boxes, triangles, spheres and capped cylinders, and measures its
 * distance to points. The triangle variants all end in IntersectTriangle and the box test in
 * ClipToBox, so a change there reaches every caller. Most tests solve for the hit along the
 * direction, then compare squared lengths to see whether it lies before the end. Nothing is kept
 * between calls.
 */
#include "EngineCore/LowLevel/Core/Ray.h"
#include "EngineCore/LowLevel/Core/Math.h"
#include <cmath>

// A positive den gives t a lower bound and a negative one an upper bound. With den 2, num 1 and
// [0, 1], t0 becomes 0.5; with den -2 and num -1, t1 becomes 0.5. On false the interval is left as
// it was.
bool Ray::ClipParameter(float den, float num, float& t0, float& t1)
{
    if (den > 0.0f)
    {
        if (den * t1 < num) return false;
        if (num > den * t0) t0 = num / den;
        return true;
    }
    if (den < 0.0f)
    {
        if (den * t0 < num) return false;
        if (num > den * t1) t1 = num / den;
        return true;
    }
    // With den zero the condition no longer depends on t, so it keeps the whole interval or
    // nothing.
    return num <= 0.0f;
}

bool Ray::IntersectPlane(const Plane& plane, float& squaredDistance, bool backFace) const
{
    Vector3 d = GetDirection();
    Vector3 n = plane.GetNormal();
    float   a = Vector3::Dot(d, n);
    // A segment parallel to the plane is a miss, which also keeps the division below away from
    // zero.
    if (std::fabs(a) < 1e-10f) return false;
    // With backFace set, a segment travelling along the normal is refused, so only hits against
    // the normal remain.
    if (backFace && a > 1e-10f) return false;
    float t = -(Vector3::Dot(n, start) + plane.d) / a;
    if (t <= -1e-10f) return false;
    // Written before the length check, so a hit beyond the end still leaves its distance; the
    // earlier returns leave the argument untouched.
    squaredDistance = (d * t).GetSquaredLength();
    return squaredDistance <= d.GetSquaredLength();
}

bool Ray::ClipToBox(const Vector3& start, const Vector3& direction, const BoundingBox& box, float& t0, float& t1)
{
    const Vector3 o = start - box.GetCenter();
    Vector3       e = box.max - box.min;
    e               = Vector3(std::fabs(e.x), std::fabs(e.y), std::fabs(e.z)) * 0.5f;
    const float   dk[3] = {direction.x, direction.y, direction.z}, ok[3] = {o.x, o.y, o.z}, ek[3] = {e.x, e.y, e.z};
    for (int k = 0; k < 3; ++k)
    {
        // The slab -e <= o + t d <= e. Testing a bound by multiplying back (d t1 < -o - e)
        // rounds differently from the division that gave the other bound: with e = 0 the
        // two then disagree and a crossing segment is lost.
        const float low = -ok[k] - ek[k], high = ek[k] - ok[k];
        // Without movement along this axis the start is between the two faces for every t or for
        // none, and dividing would be meaningless.
        if (dk[k] == 0.0f)
        {
            if (low > 0.0f || high < 0.0f) return false;
            continue;
        }
        float enter = low / dk[k], leave = high / dk[k];
        // Moving towards lower coordinates meets the high face first. With o = 3, e = 1 and d = -4
        // the divisions give 1 and 0.5, swapped to enter at 0.5 and leave at 1.
        if (dk[k] < 0.0f)
        {
            const float swap = enter;
            enter            = leave;
            leave            = swap;
        }
        if (enter > t0) t0 = enter;
        if (leave < t1) t1 = leave;
        // Equal bounds still pass, so touching an edge or crossing a flat box counts.
        if (t0 > t1) return false;
    }
    return true;
}

bool Ray::IntersectBox(const BoundingBox& box, float& squaredDistance) const
{
    Vector3 d  = GetDirection();
    float   L  = d.GetLength();
    Vector3 D  = d.GetNormalized() * L;
    // The upper bound starts open rather than at 1; the end of the segment is checked by the last
    // line instead.
    float   t0 = 0.0f, t1 = Math::kMaxFloat;
    if (!ClipToBox(start, D, box, t0, t1)) return false;
    // An interval nothing narrowed means no axis limited the line, as when every component of D is
    // zero and the start is inside; that is a miss.
    if (t0 == 0.0f && t1 == Math::kMaxFloat) return false;
    // D is as long as the segment, so t0 is a fraction of it: with L = 10 and t0 = 0.3 the box is
    // entered at distance 3.
    float s         = t0 * L;
    squaredDistance = t0 > 0.0f ? s * s : 0.0f;
    return s * s <= L * L;
}

bool Ray::IntersectTriangle(const Vector3& v0, const Vector3& v1, const Vector3& v2, const Vector3& n,
                            float& squaredDistance, bool backFace) const
{
    const float s[3] = {start.x, start.y, start.z}, e[3] = {end.x, end.y, end.z};
    const float a[3] = {v0.x, v0.y, v0.z}, b[3] = {v1.x, v1.y, v1.z}, c[3] = {v2.x, v2.y, v2.z};
    for (int k = 0; k < 3; ++k)
    {
        // Comparing extents per axis rejects distant triangles before any plane arithmetic.
        float tmin = std::fmin(a[k], std::fmin(b[k], c[k])), tmax = std::fmax(a[k], std::fmax(b[k], c[k]));
        float smin = std::fmin(s[k], e[k]), smax = std::fmax(s[k], e[k]);
        if (smax < tmin || smin > tmax) return false;
    }
    Vector3 d = GetDirection();
    float   D = Vector3::Dot(d, n);
    if (std::fabs(D) < 1e-10f) return false;
    if (backFace && D > 1e-10f) return false;
    // The plane is taken through v0, so n must be perpendicular to the triangle.
    float t = -(Vector3::Dot(n, start) - Vector3::Dot(n, v0)) / D;
    if (t <= -1e-10f) return false;
    Vector3 P       = start + d * t;
    squaredDistance = (P - start).GetSquaredLength();
    if (squaredDistance > d.GetSquaredLength()) return false;
    const Vector3* v[3] = {&v0, &v1, &v2};
    for (int i = 0; i < 3; ++i)
    {
        const Vector3& vi = *v[i];
        const Vector3& vj = *v[(i + 1) % 3];
        // P must lie on the inner side of each edge. For the edge (0,0) to (1,0) with n along +z,
        // P = (0.2, 0.2) gives 0.2 and passes, while (0.2, -0.2) gives -0.2 and fails. The
        // tolerance keeps points on an edge.
        if (Vector3::Dot(n, Vector3::Cross(vi - vj, vi - P)) < -1e-10f) return false;
    }
    return true;
}

bool Ray::IntersectsTriangle(const Vector3& v0, const Vector3& v1, const Vector3& v2, const Vector3& normal,
                             bool backFace) const
{
    float unused;
    return IntersectTriangle(v0, v1, v2, normal, unused, backFace);
}

Vector3 Ray::ComputeTriangleNormal(const Vector3& v0, const Vector3& v1, const Vector3& v2)
{
    return Vector3::Cross((v1 - v0).GetNormalized(), (v2 - v1).GetNormalized()).GetNormalized();
}

bool Ray::IntersectTriangleVertices(const Vector3& v0, const Vector3& v1, const Vector3& v2, float& squaredDistance,
                                    bool backFace) const
{
    // The normal follows the winding, so swapping two vertices flips the side that backFace
    // refuses.
    return IntersectTriangle(v0, v1, v2, ComputeTriangleNormal(v0, v1, v2), squaredDistance, backFace);
}

bool Ray::IntersectsTriangleVertices(const Vector3& v0, const Vector3& v1, const Vector3& v2, bool backFace) const
{
    float unused;
    return IntersectTriangleVertices(v0, v1, v2, unused, backFace);
}

bool Ray::IntersectSphere(const BoundingSphere& sphere, float& squaredDistance) const
{
    Vector3 d  = GetDirection();
    Vector3 u  = d.GetNormalized();
    Vector3 to = sphere.center - start;
    float   m  = to.GetSquaredLength();
    float   r2 = sphere.radius * sphere.radius;
    // A start inside the sphere hits at distance 0, whatever the direction.
    if (m < r2)
    {
        squaredDistance = 0.0f;
        return true;
    }
    float a = Vector3::Dot(to, u);
    // The start is outside here, so a centre behind it means the sphere cannot be ahead.
    if (a < 0.0f)
    {
        squaredDistance = Math::kMaxFloat;
        return false;
    }
    // This is half the chord, squared. With the centre 5 ahead and radius 3, k = 9 and the entry
    // is at 5 - 3 = 2. A line that only touches gives 0 and misses.
    float k = r2 - m + a * a;
    if (k <= 0.0f)
    {
        squaredDistance = Math::kMaxFloat;
        return false;
    }
    float s         = a - std::sqrt(k);
    squaredDistance = s * s;
    return s * s <= d.GetSquaredLength();
}

bool Ray::IntersectsSphere(const BoundingSphere& sphere) const
{
    float unused;
    return IntersectSphere(sphere, unused);
}

bool Ray::IntersectsCylinder(const Capsule& capsule) const
{
    Vector3 W = (capsule.b - capsule.a).GetNormalized();
    Vector3 C = (capsule.a + capsule.b) * 0.5f;
    float   h = (capsule.b - capsule.a).GetLength() * 0.5f;
    float   r = capsule.radius;
    Vector3 U;
    // U is built from z and the larger of x and y, so for a unit axis the root never nears zero.
    if (std::fabs(W.x) >= std::fabs(W.y))
        U = Vector3(-W.z, 0.0f, W.x) * (1.0f / std::sqrt(W.x * W.x + W.z * W.z));
    else
        U = Vector3(0.0f, W.z, -W.y) * (1.0f / std::sqrt(W.y * W.y + W.z * W.z));
    Vector3 V = Vector3::Cross(W, U);

    Vector3 Dw = GetDirection().GetNormalized();
    Vector3 Pw = start - C;
    Vector3 D(Vector3::Dot(Dw, U), Vector3::Dot(Dw, V), Vector3::Dot(Dw, W));
    Vector3 P(Vector3::Dot(Pw, U), Vector3::Dot(Pw, V), Vector3::Dot(Pw, W));

    float r2 = r * r;
    // A line parallel to the axis meets the cylinder exactly when it runs within the radius.
    if (std::fabs(D.z) >= 1.0f) return P.x * P.x + P.y * P.y <= r2;

    float a2   = D.x * D.x + D.y * D.y;
    float a1   = D.x * P.x + D.y * P.y;
    float a0   = P.x * P.x + P.y * P.y - r2;
    // The linear term is a1 without its factor 2, so the discriminant needs no 4 and the roots are
    // (-a1 +- sq) / a2.
    float disc = a1 * a1 - a0 * a2;

    if (std::fabs(D.z) <= 1e-10f)
    {
        // A zero-length segment has no line through it: it hits only when its point lies in
        // the cylinder.
        if (a2 == 0.0f) return std::fabs(P.z) <= h && a0 <= 0.0f;
        return std::fabs(P.z) <= h && disc >= 0.0f;
    }

    // The line crosses the two cap planes at these parameters; a side hit counts only between
    // them.
    float tA = (-h - P.z) / D.z;
    float tB = (h - P.z) / D.z;
    auto  inside = [&](float t) {
        float x = P.x + t * D.x, y = P.y + t * D.y;
        return x * x + y * y <= r2;
    };
    bool capHit = inside(tA) || inside(tB);
    if (disc < 0.0f) return capHit;
    float lo = std::fmin(tA, tB), hi = std::fmax(tA, tB);
    auto  between = [&](float t) { return t >= lo && t <= hi; };
    if (disc > 0.0f)
    {
        float sq = std::sqrt(disc);
        if (between((-a1 + sq) / a2) || between((-a1 - sq) / a2)) return true;
    }
    else if (between(-a1 / a2))
    {
        return true;
    }
    return capHit;
}

bool Ray::IntersectCylinder(const Capsule& capsule, float& squaredDistance) const
{
    if (!IntersectsCylinder(capsule)) return false;
    // Measured to the middle of the axis, not to the point where the line enters.
    squaredDistance = (start - (capsule.a + capsule.b) * 0.5f).GetSquaredLength();
    return true;
}

float Ray::GetSquaredDistanceToPoint(const Vector3& p) const
{
    Vector3 u       = GetDirection().GetNormalized();
    float   s       = Vector3::Dot(p - start, u);
    // A point behind the start is measured from the start itself.
    Vector3 closest = s > 0.0f ? start + u * s : start;
    return (closest - p).GetSquaredLength();
}

bool Ray::GetSkewProduct(const Ray& other, float& product) const
{
    Vector3 u1 = GetDirection().GetNormalized();
    Vector3 u2 = other.GetDirection().GetNormalized();
    float   l  = u1.GetSquaredLength();
    if (l < 1e-6f) return false;
    // For unit directions this is the distance between the two lines times the sine of their
    // angle, signed; it is 0 when they meet or are parallel.
    product = Vector3::Dot(other.start - start, Vector3::Cross(u2, u1)) / l;
    return true;
}
