/*
 * Checks polygon clipping, polygon area, and overlap tests of planes, triangles and boxes. Fixed
 * cases sit on both sides of the touching limit. The box against box test is also run on random
 * turned boxes and compared with SeparationMargin, which computes the answer in a longer and more
 * direct way. Both take a box as half sizes, a center and three unit axes, and Axes produces those
 * axes from a rotation.
 */
#include <gtest/gtest.h>
#include <cmath>
#include <random>
#include "EngineCore/LowLevel/Core/Geometry.h"
#include "EngineCore/LowLevel/Core/Math.h"
#include "MathTestUtil.h"

TEST(Geometry, ClipPolygonByPlane)
{
    const Plane    keepPositiveX(1, 0, 0, 0);
    Array<Vector3> in, out;
    in.Add(Vector3(-1, -1, 0));
    in.Add(Vector3(1, -1, 0));
    in.Add(Vector3(1, 1, 0));
    in.Add(Vector3(-1, 1, 0));
    ASSERT_TRUE(Geometry::ClipPolygonByPlane(keepPositiveX, in, out));
    ASSERT_EQ(out.GetCount(), 4u);
    // The walk starts with the edge from the last point to the first.
    EXPECT_TRUE(Near(out[0], Vector3(0, -1, 0)));
    EXPECT_TRUE(Near(out[1], Vector3(1, -1, 0)));
    EXPECT_TRUE(Near(out[2], Vector3(1, 1, 0)));
    EXPECT_TRUE(Near(out[3], Vector3(0, 1, 0)));
    // Half of the 2 by 2 square remains, 1 wide and 2 high.
    EXPECT_FLOAT_EQ(Geometry::ComputePolygonArea(out.GetItems(), out.GetCount()), 2.0f);

    // A vertex exactly on the plane counts as outside: it comes back only as a crossing.
    Array<Vector3> tri;
    tri.Add(Vector3(0, 0, 0));
    tri.Add(Vector3(2, 0, 0));
    tri.Add(Vector3(2, 2, 0));
    uint32_t capacity = out.GetCapacity();
    ASSERT_TRUE(Geometry::ClipPolygonByPlane(keepPositiveX, tri, out));
    // The edges on both sides of the origin each add a crossing there, so the result is the origin
    // twice, then (2, 0, 0) and (2, 2, 0). Callers must accept repeated points.
    EXPECT_EQ(out.GetCount(), 4u);
    EXPECT_EQ(out.GetCapacity(), capacity); // storage kept

    Array<Vector3> behind, empty;
    behind.Add(Vector3(-1, 0, 0));
    behind.Add(Vector3(-2, 0, 0));
    behind.Add(Vector3(-2, 1, 0));
    EXPECT_FALSE(Geometry::ClipPolygonByPlane(keepPositiveX, behind, out));
    // The array still held four points from the call before, so a count of 0 shows that the output
    // is cleared even when nothing is left.
    EXPECT_EQ(out.GetCount(), 0u);
    EXPECT_FALSE(Geometry::ClipPolygonByPlane(keepPositiveX, empty, out));
}

TEST(Geometry, PlaneIntersectsBox)
{
    const Vector3 h(1, 2, 3);
    // The box is centered on the origin with half sizes h, and its reach along n is the sum of |n|
    // times h on each axis. For (1, 1, 1) that is 1 + 2 + 3 = 6, so a d of 5.9 hits and 6.1
    // misses. Touching counts as a hit, and n need not have unit length.
    struct { Vector3 n; float d; bool hit; } cases[] = {
        {Vector3(1, 0, 0), 0.0f, true},  {Vector3(1, 0, 0), -1.0f, true}, {Vector3(1, 0, 0), -1.01f, false},
        {Vector3(-1, 0, 0), 1.5f, false}, {Vector3(1, 1, 1), 5.9f, true}, {Vector3(1, 1, 1), 6.1f, false},
    };
    for (auto c : cases) EXPECT_EQ(Geometry::PlaneIntersectsBox(c.n, c.d, h), c.hit) << c.n.x << " " << c.d;
}

TEST(Geometry, TriangleIntersectsBox)
{
    const BoundingBox box(Vector3(0, 0, 0), Vector3(2, 2, 2));
    // The misses need different kinds of axis. The triangle at 6.5 overlaps the box in its bounds,
    // but its plane x + y + z = 6.5 passes the far corner, whose sum is 6. For "edge passes beside
    // a box edge" the bounds overlap and the triangle's plane cuts the box; only the line x + y =
    // 4.5 against the corner's 4 tells them apart.
    struct { Vector3 v0, v1, v2; bool hit; const char* what; } cases[] = {
        {Vector3(0.5f, 0.5f, 1), Vector3(1.5f, 0.5f, 1), Vector3(1, 1.5f, 1), true, "inside"},
        {Vector3(5, 5, 5), Vector3(6, 5, 5), Vector3(5, 6, 5), false, "far away"},
        {Vector3(-10, -10, 1), Vector3(10, -10, 1), Vector3(0, 10, 1), true, "large, through the middle"},
        {Vector3(1, 1, -1), Vector3(1, 1, 3), Vector3(1, 5, 1), true, "piercing two faces"},
        {Vector3(3, 0, 0), Vector3(0, 3, 0), Vector3(0, 0, 3), true, "cutting a corner"},
        {Vector3(6.5f, 0, 0), Vector3(0, 6.5f, 0), Vector3(0, 0, 6.5f), false, "plane beyond the far corner"},
        {Vector3(5, -0.5f, 1), Vector3(-0.5f, 5, 1), Vector3(5, 5, 1), false, "edge passes beside a box edge"},
        {Vector3(2.5f, 0, 0), Vector3(2.5f, 2, 0), Vector3(2.5f, 0, 2), false, "beside a face"},
    };
    for (auto& c : cases) EXPECT_EQ(Geometry::TriangleIntersectsBox(box, c.v0, c.v1, c.v2), c.hit) << c.what;
}

namespace
{
// An independent separating-axis check over explicit axes, for comparison.
float SeparationMargin(const Vector3& ea, const Vector3& ca, const Vector3 A[3], const Vector3& eb, const Vector3& cb,
                       const Vector3 B[3])
{
    // Three face normals of each box plus nine cross products of their edges make 15. Two boxes
    // are apart exactly when their projections on one of these axes are apart.
    Vector3 axes[15];
    int     n = 0;
    for (int i = 0; i < 3; ++i) axes[n++] = A[i];
    for (int i = 0; i < 3; ++i) axes[n++] = B[i];
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) axes[n++] = Vector3::Cross(A[i], B[j]);
    const float a[3] = {ea.x, ea.y, ea.z}, b[3] = {eb.x, eb.y, eb.z};
    float       best = -1e30f;
    for (const Vector3& axis : axes)
    {
        float l = axis.GetLength();
        // Parallel edges give a cross product near zero, which has no direction to test and would
        // spoil the division below. Skipping it loses nothing, since the face normals then decide.
        if (l < 1e-3f) continue;
        // Unit length makes the margin a true distance, so the caller's tolerance means the same
        // on each axis.
        Vector3 u  = axis * (1.0f / l);
        float   ra = 0, rb = 0;
        for (int i = 0; i < 3; ++i)
        {
            ra += a[i] * std::fabs(Vector3::Dot(A[i], u));
            rb += b[i] * std::fabs(Vector3::Dot(B[i], u));
        }
        // The gap along one axis is the distance between centers minus the reach of both boxes.
        // The largest gap is kept, because a single separating axis is enough.
        best = std::fmax(best, std::fabs(Vector3::Dot(cb - ca, u)) - ra - rb);
    }
    return best; // > 0: separated
}

void Axes(const Quaternion& q, Vector3 out[3])
{
    Matrix44 m;
    m.SetTranslationRotation(Vector3(0, 0, 0), q);
    // Each group of four matrix entries starts with one turned axis. The translation is zero and
    // is not read.
    for (int c = 0; c < 3; ++c) out[c] = Vector3(m.m[4 * c], m.m[4 * c + 1], m.m[4 * c + 2]);
}
}

TEST(Geometry, BoxesIntersectTouchingCountsAndApartDoesNot)
{
    const Vector3 unit[3] = {Vector3(1, 0, 0), Vector3(0, 1, 0), Vector3(0, 0, 1)};
    const Vector3 e(1, 1, 1);
    // The reaches 1 + 1 equal the center distance 2 exactly; 2.001 leaves a small gap.
    EXPECT_TRUE(Geometry::BoxesIntersect(e, Vector3(0, 0, 0), unit, e, Vector3(2, 0, 0), unit));
    EXPECT_FALSE(Geometry::BoxesIntersect(e, Vector3(0, 0, 0), unit, e, Vector3(2.001f, 0, 0), unit));
    EXPECT_TRUE(Geometry::BoxesIntersect(e, Vector3(0, 0, 0), unit, e, Vector3(0.5f, 0.5f, 0), unit));

    // A box turned 45 degrees about Z reaches sqrt(2) along X.
    Vector3 turned[3];
    Axes(AxisAngle(Vector3(0, 0, 1), Math::kPi / 4), turned);
    // The reaches add up to 1 + 1.4142 = 2.4142, which lies between 2.4 and 2.42.
    EXPECT_TRUE(Geometry::BoxesIntersect(e, Vector3(0, 0, 0), unit, e, Vector3(2.4f, 0, 0), turned));
    EXPECT_FALSE(Geometry::BoxesIntersect(e, Vector3(0, 0, 0), unit, e, Vector3(2.42f, 0, 0), turned));
}

TEST(Geometry, BoxesIntersectAgreesWithAnExplicitAxisCheck)
{
    // The fixed seed makes a failing index come up again on the next run of the same build.
    std::mt19937                          rng(7);
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    int                                   separatedByCrossAxis = 0;
    for (int i = 0; i < 2000; ++i)
    {
        Vector3 A[3], B[3];
        Axes(AxisAngle(Vector3(u(rng), u(rng), u(rng)), 3.0f * u(rng)), A);
        Axes(AxisAngle(Vector3(u(rng), u(rng), u(rng)), 3.0f * u(rng)), B);
        // The ranges keep all half sizes above zero and make the boxes uneven, so swapped axes
        // change the answer. The centers lie up to 6 apart on each axis, which gives both
        // overlapping and separate pairs.
        Vector3 ea(1.0f + u(rng) * 0.5f, 1.0f + u(rng) * 0.5f, 2.0f + u(rng)), eb(0.5f + u(rng) * 0.2f, 3.0f + u(rng), 1.0f);
        Vector3 ca(u(rng), u(rng), u(rng)), cb = ca + Vector3(u(rng), u(rng), u(rng)) * 6.0f;
        float   margin = SeparationMargin(ea, ca, A, eb, cb, B);
        if (std::fabs(margin) < 1e-3f) continue; // too close to call in float
        EXPECT_EQ(Geometry::BoxesIntersect(ea, ca, A, eb, cb, B), margin < 0.0f) << i;
        if (margin > 0.0f)
        {
            // Count cases only the edge-cross axes separate, so the test exercises them.
            bool        faces = false;
            const float a[3] = {ea.x, ea.y, ea.z}, b[3] = {eb.x, eb.y, eb.z};
            // Repeats the check with the six face normals only. They already have unit length, so
            // no scaling is needed.
            for (int k = 0; k < 6 && !faces; ++k)
            {
                Vector3 axis = k < 3 ? A[k] : B[k - 3];
                float   ra = 0, rb = 0;
                for (int j = 0; j < 3; ++j)
                {
                    ra += a[j] * std::fabs(Vector3::Dot(A[j], axis));
                    rb += b[j] * std::fabs(Vector3::Dot(B[j], axis));
                }
                faces = std::fabs(Vector3::Dot(cb - ca, axis)) > ra + rb;
            }
            if (!faces) ++separatedByCrossAxis;
        }
    }
    // Without such a case the comparison would say nothing about the edge axes, and a box test
    // lacking them could pass.
    EXPECT_GT(separatedByCrossAxis, 0);
}

TEST(Geometry, PolygonArea)
{
    const Vector3 square[4] = {Vector3(0, 0, 0), Vector3(1, 0, 0), Vector3(1, 1, 0), Vector3(0, 1, 0)};
    EXPECT_FLOAT_EQ(Geometry::ComputePolygonArea(square, 4), 1.0f);
    const Quaternion turns[] = {AxisAngle(Vector3(1, 0, 0), 1.0f), AxisAngle(Vector3(1, 2, 3), 2.0f), AxisAngle(Vector3(0, 1, 0), -0.4f)};
    // Turning and moving the square must not change its area, which rules out measuring only its
    // projection on one coordinate plane.
    for (const Quaternion& q : turns)
    {
        Matrix44 m;
        m.SetTranslationRotation(Vector3(3, -2, 7), q);
        Vector3 moved[4];
        for (int i = 0; i < 4; ++i) moved[i] = m.TransformPoint(square[i]);
        EXPECT_NEAR(Geometry::ComputePolygonArea(moved, 4), 1.0f, 1e-5f);
    }
    // Points on one line enclose nothing.
    const Vector3 line[3] = {Vector3(0, 0, 0), Vector3(1, 1, 1), Vector3(2, 2, 2)};
    EXPECT_FLOAT_EQ(Geometry::ComputePolygonArea(line, 3), 0.0f);
    const Vector3 tri[3] = {Vector3(0, 0, 1), Vector3(4, 0, 1), Vector3(0, 3, 1)};
    // Half of 4 times 3.
    EXPECT_FLOAT_EQ(Geometry::ComputePolygonArea(tri, 3), 6.0f);
    EXPECT_EQ(Geometry::ComputePolygonArea(square, 0), 0.0f);
}
