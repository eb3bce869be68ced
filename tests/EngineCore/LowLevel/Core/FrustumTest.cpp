/*
 * Checks planes, bounding boxes and frustum culling, mostly with shapes placed exactly on a limit
 * or just beside it, where the answer changes. Signed distances are positive on the inner side of
 * a frustum plane, and the sphere, box and capsule tests all rest on that sign. Most cases use the
 * box-shaped frustum, whose distances can be read off the coordinates. One test builds a
 * perspective view from a placed camera to pin down the order and direction of the planes.
 */
#include <gtest/gtest.h>
#include "EngineCore/LowLevel/Core/Frustum.h"
#include "EngineCore/LowLevel/Core/Math.h"
#include "MathTestUtil.h"

namespace
{
// An orthographic view gives a box-shaped frustum with unit planes: x, y in [-1, 1] and
// z in [-3, -1], so distances are exact.
Frustum BoxFrustum()
{
    Matrix44 p;
    p.SetOrthographicProjection(Vector2(-1, -1), Vector2(1, 1), 1, 3, false);
    Frustum f;
    // With an identity view the eye sits at the origin looking down -Z, so the depths 1 and 3
    // become z = -1 and z = -3.
    f.BuildFromMatrices(Matrix44::Identity(), p);
    return f;
}

BoundingBox Box(float x0, float y0, float z0, float x1, float y1, float z1)
{
    return BoundingBox(Vector3(x0, y0, z0), Vector3(x1, y1, z1));
}
}

TEST(Plane, NormalizeAndSet)
{
    // Normalizing divides d along with the normal, so the plane stays where it is: (3, 0, 4) has
    // length 5, which turns -10 into -2. A normal too short to give a direction yields an all-zero
    // plane instead of huge values.
    struct { Plane in, out; } cases[] = {
        {Plane(0, 0, 2, 4), Plane(0, 0, 1, 2)},
        {Plane(3, 0, 4, -10), Plane(0.6f, 0, 0.8f, -2)},
        {Plane(1.0000001f, 0, 0, 5), Plane(1.0000001f, 0, 0, 5)}, // close enough to unit: kept
        {Plane(1e-6f, 0, 0, 5), Plane(0, 0, 0, 0)},
    };
    for (auto& c : cases)
    {
        Plane p = c.in;
        p.Normalize();
        EXPECT_FLOAT_EQ(p.a, c.out.a);
        EXPECT_FLOAT_EQ(p.b, c.out.b);
        EXPECT_FLOAT_EQ(p.c, c.out.c);
        EXPECT_FLOAT_EQ(p.d, c.out.d);
    }
    Plane p;
    // Set normalizes as well: the length is 5, so b becomes -5 / 5 and d becomes 10 / 5.
    p.Set(Vector3(0, -5, 0), 10);
    EXPECT_FLOAT_EQ(p.b, -1.0f);
    EXPECT_FLOAT_EQ(p.d, 2.0f);
}

TEST(Plane, SetFromBoxFace)
{
    BoundingBox box = Box(-1, -2, -3, 4, 5, 6);
    // Faces 0 to 2 are the maximum x, y and z sides, and 3 to 5 the minimum ones; inward flips all
    // four signs. Face 0 lies at x = 4, so its outward plane is (1, 0, 0, -4), which gives 0
    // there. Face 6 is out of range and yields (0, 1, 0, 0).
    struct { int face; bool outward; Plane expected; } cases[] = {
        {0, true, Plane(1, 0, 0, -4)},  {3, true, Plane(-1, 0, 0, -1)}, {0, false, Plane(-1, 0, 0, 4)},
        {3, false, Plane(1, 0, 0, 1)},  {1, true, Plane(0, 1, 0, -5)},  {4, false, Plane(0, 1, 0, 2)},
        {2, true, Plane(0, 0, 1, -6)},  {5, true, Plane(0, 0, -1, -3)}, {6, true, Plane(0, 1, 0, 0)},
    };
    for (auto& c : cases)
    {
        // No case expects a 9, so a component left unwritten shows up.
        Plane p(9, 9, 9, 9);
        p.SetFromBoxFace(box, c.face, c.outward);
        EXPECT_EQ(p.a, c.expected.a) << c.face << c.outward;
        EXPECT_EQ(p.b, c.expected.b) << c.face << c.outward;
        EXPECT_EQ(p.c, c.expected.c) << c.face << c.outward;
        EXPECT_EQ(p.d, c.expected.d) << c.face << c.outward;
    }
}

TEST(BoundingBox, SetFromPoints)
{
    // No single point holds either corner: the minimum takes x and y from the second point and z
    // from the third, and the maximum draws on all three.
    Array<Vector3> points;
    points.Add(Vector3(1, 5, -2));
    points.Add(Vector3(-3, 2, 0));
    points.Add(Vector3(0, 7, -9));
    BoundingBox b;
    b.SetFromPoints(points);
    EXPECT_EQ(b.min, Vector3(-3, 2, -9));
    EXPECT_EQ(b.max, Vector3(1, 7, 0));
}

TEST(Frustum, PlanesOfAPerspectiveViewPointInward)
{
    Matrix44 p;
    p.SetPerspectiveProjection(0.6f, 0.6f, 1.0f, 100.0f, false);
    Matrix44 camera;
    camera.SetTranslationRotation(Vector3(0, 0, 10), Quaternion::Identity());
    Matrix44 view;
    // The view matrix is the inverse of the camera's placement. With the camera at z = 10, the
    // near plane falls at z = 9 and the far plane at z = -90.
    view.SetInverse(camera);
    Frustum f;
    f.BuildFromMatrices(view, p);
    // Each plane, in order, culls a point just beyond its side.
    const Vector3 beyond[] = {Vector3(50, 0, -20), Vector3(-50, 0, -20), Vector3(0, -50, -20),
                              Vector3(0, 50, -20), Vector3(0, 0, -95), Vector3(0, 0, 9.5f)};
    // The points fix the plane order as +x, -x, -y, +y, far, near; swapping two planes would fail
    // here.
    for (int i = 0; i < Frustum::kPlaneCount; ++i)
    {
        EXPECT_LT(f.planes[i].GetDistance(beyond[i]), 0.0f) << i;
        // The origin lies 10 units in front of the camera, inside all the planes.
        EXPECT_GT(f.planes[i].GetDistance(Vector3(0, 0, 0)), 0.0f) << i;
        EXPECT_NEAR(f.planes[i].GetNormal().GetLength(), 1.0f, 1e-5f);
    }
    EXPECT_NEAR(f.planes[Frustum::kNear].GetDistance(Vector3(0, 0, 9)), 0.0f, 1e-4f);
}

TEST(Frustum, ClassifySphereBoundaries)
{
    Frustum f = BoxFrustum();
    // Inside needs a distance greater than the radius from all planes, while -radius or less from
    // one plane is enough for outside. A center at x = 2.4 is 1 - 2.4 = -1.4 from the right plane,
    // still above -1.5, so that sphere intersects.
    struct { Vector3 center; float radius; int expected; } cases[] = {
        {Vector3(0, 0, -2), 0.5f, Frustum::kInside},
        {Vector3(0, 0, -2), 1.0f, Frustum::kIntersecting}, // exactly radius from every plane
        {Vector3(2.5f, 0, -2), 1.5f, Frustum::kOutside},   // exactly -radius from the right plane
        {Vector3(2.4f, 0, -2), 1.5f, Frustum::kIntersecting},
        {Vector3(0, 0, 5), 1.0f, Frustum::kOutside},
    };
    for (auto& c : cases)
        EXPECT_EQ(f.ClassifySphere(BoundingSphere(c.center, c.radius)), c.expected) << c.center.x << " " << c.radius;
}

TEST(Frustum, ClassifyAndCullBoxes)
{
    Frustum f = BoxFrustum();
    // A corner at distance 0 does not count as in front of a plane. That is why a box ending at x
    // = 1 only intersects, and one starting there is outside. The last box has all its corners
    // outside the frustum but stays visible, because no single plane has all eight behind it.
    struct { BoundingBox box; int expected; bool visible; } cases[] = {
        {Box(-0.5f, -0.5f, -2.5f, 0.5f, 0.5f, -1.5f), Frustum::kInside, true},
        {Box(0, -0.5f, -2.5f, 1, 0.5f, -1.5f), Frustum::kIntersecting, true}, // a face on the right plane
        {Box(0.5f, -0.5f, -2.5f, 3, 0.5f, -1.5f), Frustum::kIntersecting, true},
        {Box(1, -0.5f, -2.5f, 2, 0.5f, -1.5f), Frustum::kOutside, false},     // touching from outside
        {Box(-0.5f, -0.5f, 4, 0.5f, 0.5f, 5), Frustum::kOutside, false},
        {Box(-5, -5, -5, 5, 5, 5), Frustum::kIntersecting, true},
    };
    for (auto& c : cases)
    {
        EXPECT_EQ(f.ClassifyBox(c.box), c.expected) << c.box.min.x << " " << c.box.max.x;
        EXPECT_EQ(f.IsBoxVisible(c.box), c.visible) << c.box.min.x << " " << c.box.max.x;
    }
    // An inverted box is judged by its eight corners like any other.
    EXPECT_TRUE(f.IsBoxVisible(Box(3, 0.5f, -1.5f, 0.5f, -0.5f, -2.5f)));
}

TEST(Frustum, CapsuleVisibility)
{
    Frustum f = BoxFrustum();
    // The radius is weighed against the end nearer to the inner side: 1 - 2.2 = -1.2 is culled at
    // radius 1 but not at 1.5. The third capsule has both ends outside on opposite sides, so
    // testing the ends as separate spheres would lose it.
    struct { Capsule c; bool visible; } cases[] = {
        {Capsule(Vector3(2.2f, 0, -2), Vector3(4, 0, -2), 1.0f), false}, // nearer end 1.2 beyond the right plane
        {Capsule(Vector3(2.2f, 0, -2), Vector3(4, 0, -2), 1.5f), true},
        {Capsule(Vector3(-4, 0, -2), Vector3(4, 0, -2), 0.1f), true},   // crosses the frustum
        {Capsule(Vector3(0, 0, -2), Vector3(0, 0, -2.5f), 0.1f), true},
        {Capsule(Vector3(5, 5, -2), Vector3(5, 6, -2), 1.0f), false},
    };
    for (auto& c : cases) EXPECT_EQ(f.IsCapsuleVisible(c.c), c.visible) << c.c.a.x << " " << c.c.radius;
}

TEST(Frustum, TransformMovesThePlanes)
{
    Frustum  f = BoxFrustum();
    Matrix44 m;
    // The quarter turn maps the square cross-section onto itself, so the moved frustum covers x
    // from 9 to 11 and y from -1 to 1.
    m.SetTranslationRotation(Vector3(10, 0, 0), AxisAngle(Vector3(0, 0, 1), Math::kHalfPi));
    f.Transform(m);
    EXPECT_EQ(f.ClassifySphere(BoundingSphere(Vector3(10, 0, -2), 0.5f)), Frustum::kInside);
    EXPECT_EQ(f.ClassifySphere(BoundingSphere(Vector3(0, 0, -2), 0.5f)), Frustum::kOutside);
    // 0.8 + 0.5 reaches y = 1.3, past the side at y = 1.
    EXPECT_EQ(f.ClassifySphere(BoundingSphere(Vector3(10, 0.8f, -2), 0.5f)), Frustum::kIntersecting);

    Frustum  same = BoxFrustum();
    Matrix44 singular = Matrix44::Identity();
    // Clearing the x scale leaves a matrix without an inverse. Transform must then keep the planes
    // as they were, and the loop below compares their distances.
    singular.m[0]     = 0.0f;
    same.Transform(singular);
    Frustum original = BoxFrustum();
    for (int i = 0; i < Frustum::kPlaneCount; ++i) EXPECT_EQ(same.planes[i].d, original.planes[i].d);
}
