/*
 * Tests planes, triangles and oriented boxes for overlap, and measures polygon areas. The overlap
 * tests look for a separating axis: they return false at the first axis on which the projections
 * are apart, and true when none is found. Comparisons are strict on the separating side, so shapes
 * that only touch intersect. TriangleIntersectsBox ends by handing the triangle's plane to
 * PlaneIntersectsBox, in coordinates centred on the box.
 */
#include "EngineCore/LowLevel/Core/Geometry.h"
#include <cmath>

bool Geometry::PlaneIntersectsBox(const Vector3& n, float d, const Vector3& h)
{
    Vector3 vmin, vmax;
    const float nk[3] = {n.x, n.y, n.z}, hk[3] = {h.x, h.y, h.z};
    float lo[3], hi[3];
    for (int k = 0; k < 3; ++k)
    {
        // Picks the corners lying least (lo) and furthest (hi) along the normal; the plane cuts
        // the box when they are not strictly on the same side. For n = (0, 1, 0), h = (1, 2, 3)
        // and d = -1 the values are -3 and 1, so it does; d = -3 gives -5 and -1, so it does not.
        if (nk[k] > 0.0f)
        {
            lo[k] = -hk[k];
            hi[k] = hk[k];
        }
        else
        {
            lo[k] = hk[k];
            hi[k] = -hk[k];
        }
    }
    vmin = Vector3(lo[0], lo[1], lo[2]);
    vmax = Vector3(hi[0], hi[1], hi[2]);
    if (Vector3::Dot(n, vmin) + d > 0.0f) return false;
    return Vector3::Dot(n, vmax) + d >= 0.0f;
}

namespace
{
// One of the nine edge-cross-axis tests: p0, p1 are the projections of the two vertices that
// differ on the axis, rad the box's projected radius.
inline bool Separates(float p0, float p1, float rad)
{
    float lo = std::fmin(p0, p1), hi = std::fmax(p0, p1);
    return lo > rad || hi < -rad;
}

inline float Component(const Vector3& v, int k) { return k == 0 ? v.x : (k == 1 ? v.y : v.z); }
}

bool Geometry::TriangleIntersectsBox(const BoundingBox& box, const Vector3& a, const Vector3& b, const Vector3& c)
{
    Vector3 center = box.GetCenter();
    Vector3 ext    = box.max - box.min;
    Vector3 h      = Vector3(std::fabs(ext.x), std::fabs(ext.y), std::fabs(ext.z)) * 0.5f;
    // Moving the box centre to the origin makes its projection on an axis the symmetric range -rad
    // to rad, which Separates relies on.
    Vector3 v[3]   = {a - center, b - center, c - center};
    Vector3 e[3]   = {v[1] - v[0], v[2] - v[1], v[0] - v[2]};
    // For edge i, vertex i and i+1 project alike on any axis across it; the third differs.
    static const int kOther[3] = {2, 0, 1};

    for (int i = 0; i < 3; ++i)
    {
        const Vector3& E  = e[i];
        const Vector3& p  = v[i];
        const Vector3& q  = v[kOther[i]];
        float          fx = std::fabs(E.x), fy = std::fabs(E.y), fz = std::fabs(E.z);
        // E x X = (0, E.z, -E.y)
        if (Separates(E.z * p.y - E.y * p.z, E.z * q.y - E.y * q.z, fz * h.y + fy * h.z)) return false;
        // E x Y = (-E.z, 0, E.x)
        if (Separates(-E.z * p.x + E.x * p.z, -E.z * q.x + E.x * q.z, fz * h.x + fx * h.z)) return false;
        // E x Z = (E.y, -E.x, 0)
        if (Separates(E.y * p.x - E.x * p.y, E.y * q.x - E.x * q.y, fy * h.x + fx * h.y)) return false;
    }

    const float hk[3] = {h.x, h.y, h.z};
    for (int k = 0; k < 3; ++k)
    {
        float p0 = Component(v[0], k), p1 = Component(v[1], k), p2 = Component(v[2], k);
        if (p0 > hk[k] && p1 > hk[k] && p2 > hk[k]) return false;
        if (p0 < -hk[k] && p1 < -hk[k] && p2 < -hk[k]) return false;
    }

    // A triangle collapsed to a line has a zero normal; the plane test then passes and the earlier
    // axes alone decide.
    Vector3 n = Vector3::Cross(e[0], e[1]);
    return PlaneIntersectsBox(n, -Vector3::Dot(n, v[0]), h);
}

bool Geometry::BoxesIntersect(const Vector3& extentsA, const Vector3& centerA, const Vector3 axesA[3],
                              const Vector3& extentsB, const Vector3& centerB, const Vector3 axesB[3])
{
    const float a[3] = {extentsA.x, extentsA.y, extentsA.z};
    const float b[3] = {extentsB.x, extentsB.y, extentsB.z};
    float R[3][3], AR[3][3];
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
        {
            // Entry [i][j] is the cosine between axis i of A and axis j of B, which holds only for
            // unit axes.
            R[i][j]  = Vector3::Dot(axesA[i], axesB[j]);
            AR[i][j] = std::fabs(R[i][j]);
        }
    Vector3     d    = centerB - centerA;
    const float T[3] = {Vector3::Dot(d, axesA[0]), Vector3::Dot(d, axesA[1]), Vector3::Dot(d, axesA[2])};

    for (int i = 0; i < 3; ++i)
        if (std::fabs(T[i]) > a[i] + b[0] * AR[i][0] + b[1] * AR[i][1] + b[2] * AR[i][2]) return false;
    for (int j = 0; j < 3; ++j)
    {
        // Rebuilds the centre offset along B's axis from its parts in A's frame, so A's axes must
        // also be perpendicular to each other.
        float t = T[0] * R[0][j] + T[1] * R[1][j] + T[2] * R[2][j];
        if (std::fabs(t) > a[0] * AR[0][j] + a[1] * AR[1][j] + a[2] * AR[2][j] + b[j]) return false;
    }
    for (int i = 0; i < 3; ++i)
    {
        int i1 = (i + 1) % 3, i2 = (i + 2) % 3;
        for (int j = 0; j < 3; ++j)
        {
            int   j1 = (j + 1) % 3, j2 = (j + 2) % 3;
            // The axis is A's axis i crossed with B's axis j. For i = j = 0 the offset is T[2] *
            // R[1][0] - T[1] * R[2][0], and only extents 1 and 2 of each box contribute to the
            // radii.
            float t  = T[i2] * R[i1][j] - T[i1] * R[i2][j];
            float ra = a[i1] * AR[i2][j] + a[i2] * AR[i1][j];
            float rb = b[j1] * AR[i][j2] + b[j2] * AR[i][j1];
            if (std::fabs(t) > ra + rb) return false;
        }
    }
    return true;
}

float Geometry::ComputePolygonArea(const Vector3* points, uint32_t count)
{
    if (count == 0) return 0.0f;
    Vector3        n(0.0f, 0.0f, 0.0f);
    // Starting from the last point includes the closing edge.
    const Vector3* prev = &points[count - 1];
    for (uint32_t i = 0; i < count; ++i)
    {
        const Vector3& cur = points[i];
        // Sums signed trapezoids under each edge, projected on the three coordinate planes. The
        // unit square (0,0), (1,0), (1,1), (0,1) in x and y gives n.z = -1; taking the length
        // drops the sign, so either winding gives area 1.
        n.x += 0.5f * (cur.z + prev->z) * (cur.y - prev->y);
        n.y += 0.5f * (cur.x + prev->x) * (cur.z - prev->z);
        n.z += 0.5f * (cur.y + prev->y) * (cur.x - prev->x);
        prev = &cur;
    }
    return n.GetLength();
}
