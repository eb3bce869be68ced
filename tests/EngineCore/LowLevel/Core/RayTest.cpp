#include <gtest/gtest.h>
#include <cmath>
#include "EngineCore/LowLevel/Core/Math.h"
#include "EngineCore/LowLevel/Core/Ray.h"
#include "MathTestUtil.h"

namespace
{
const float kMiss = 3.4028235e38f;
}

TEST(Ray, ClipParameter)
{
    struct { float den, num, t0, t1; bool ok; float t0After, t1After; } cases[] = {
        {2, 1, 0, 1, true, 0.5f, 1},   // raises t0
        {2, -1, 0, 1, true, 0, 1},     // already satisfied
        {2, 3, 0, 1, false, 0, 1},     // beyond t1
        {-2, -1, 0, 1, true, 0, 0.5f}, // lowers t1
        {-2, 1, 0, 1, false, 0, 1},
        {0, 0, 0, 1, true, 0, 1},
        {0, 0.1f, 0, 1, false, 0, 1},
    };
    for (auto c : cases)
    {
        float t0 = c.t0, t1 = c.t1;
        EXPECT_EQ(Ray::ClipParameter(c.den, c.num, t0, t1), c.ok) << c.den << " " << c.num;
        if (c.ok)
        {
            EXPECT_FLOAT_EQ(t0, c.t0After);
            EXPECT_FLOAT_EQ(t1, c.t1After);
        }
    }
}

TEST(Ray, IntersectPlane)
{
    const Plane ground(0, 1, 0, 0);
    float       d = -1.0f;
    EXPECT_TRUE(Ray(Vector3(0, 2, 0), Vector3(4, -2, 0)).IntersectPlane(ground, d, true));
    EXPECT_FLOAT_EQ(d, 8.0f); // hit at (2, 0, 0)

    d = -1.0f;
    EXPECT_FALSE(Ray(Vector3(0, 2, 0), Vector3(5, 2, 0)).IntersectPlane(ground, d, false)); // parallel
    EXPECT_EQ(d, -1.0f);
    EXPECT_FALSE(Ray(Vector3(0, -2, 0), Vector3(0, 2, 0)).IntersectPlane(ground, d, true)); // from behind
    EXPECT_TRUE(Ray(Vector3(0, -2, 0), Vector3(0, 2, 0)).IntersectPlane(ground, d, false));
    EXPECT_FALSE(Ray(Vector3(0, 2, 0), Vector3(0, 4, 0)).IntersectPlane(ground, d, false)); // plane behind the start
    EXPECT_FALSE(Ray(Vector3(0, 4, 0), Vector3(0, 2, 0)).IntersectPlane(ground, d, false)); // beyond the end
    EXPECT_FLOAT_EQ(d, 16.0f);
}

TEST(Ray, IntersectBox)
{
    const BoundingBox box(Vector3(-1, -1, -1), Vector3(1, 1, 1));
    struct { Ray ray; bool hit; float distance; } cases[] = {
        {Ray(Vector3(-5, 0, 0), Vector3(5, 0, 0)), true, 16.0f},
        {Ray(Vector3(0, 0, 0), Vector3(0, 9, 0)), true, 0.0f},       // starts inside
        {Ray(Vector3(-5, 3, 0), Vector3(5, 3, 0)), false, 0.0f},     // passes above
        {Ray(Vector3(-5, 0, 0), Vector3(-3, 0, 0)), false, 0.0f},    // ends before the box
        {Ray(Vector3(3, 0, 0), Vector3(9, 0, 0)), false, 0.0f},      // box behind the start
        {Ray(Vector3(-3, -3, 0), Vector3(0, 0, 0)), true, 8.0f},     // through an edge
    };
    for (auto& c : cases)
    {
        float d = -1.0f;
        EXPECT_EQ(c.ray.IntersectBox(box, d), c.hit) << c.ray.start.x << " " << c.ray.start.y;
        if (c.hit) { EXPECT_NEAR(d, c.distance, 1e-4f); }
    }
    float d = -1.0f;
    EXPECT_FALSE(Ray(Vector3(0.5f, 0, 0), Vector3(0.5f, 0, 0)).IntersectBox(box, d)); // no length, inside
}

TEST(Ray, IntersectBoxOfNoThickness)
{
    // A wall with no thickness along each axis in turn, crossed by 3,000 segments of every
    // slant: each is stopped where it crosses, as by a thick wall. Segments that stop short
    // of it, or pass beside it, are not.
    uint32_t seed = 12345;
    auto     next = [&seed](float low, float high) {
        seed = seed * 1103515245u + 12345u;
        return low + (high - low) * float((seed >> 8) & 0xFFFF) / 65535.0f;
    };
    for (int axis = 0; axis < 3; ++axis)
    {
        auto place = [axis](float across, float a, float b) {
            float v[3];
            v[axis]           = across;
            v[(axis + 1) % 3] = a;
            v[(axis + 2) % 3] = b;
            return Vector3(v[0], v[1], v[2]);
        };
        const BoundingBox wall(place(0.3f, -1, -1), place(0.3f, 1, 1));
        int missed = 0;
        for (int i = 0; i < 1000; ++i)
        {
            const Vector3 from = place(next(-5.0f, 0.2f), next(-0.9f, 0.9f), next(-0.9f, 0.9f));
            const Vector3 to   = place(next(0.4f, 5.0f), next(-0.9f, 0.9f), next(-0.9f, 0.9f));
            const Ray     ray(from, to);
            float         d = -1.0f;
            if (!ray.IntersectBox(wall, d))
            {
                ++missed;
                continue;
            }
            // The crossing lies on the wall's plane.
            const Vector3 at = from + ray.GetDirection().GetNormalized() * std::sqrt(d);
            const float   v[3] = {at.x, at.y, at.z};
            EXPECT_NEAR(v[axis], 0.3f, 1e-4f) << "axis " << axis << ", segment " << i;
        }
        EXPECT_EQ(missed, 0) << "axis " << axis;
        float d = -1.0f;
        EXPECT_FALSE(Ray(place(-5, 0, 0), place(0.2f, 0, 0)).IntersectBox(wall, d)) << "stops short, axis " << axis;
        EXPECT_FALSE(Ray(place(-5, 2, 0), place(5, 2, 0)).IntersectBox(wall, d)) << "passes beside, axis " << axis;
        EXPECT_FALSE(Ray(place(-5, 0, 0), place(-4, 0, 0)).IntersectBox(wall, d)) << "parallel behind, axis " << axis;
    }
}

TEST(Ray, IntersectTriangle)
{
    const Vector3 v0(0, 0, 0), v1(2, 0, 0), v2(0, 2, 0); // counter-clockwise seen from +Z
    const Vector3 n = Ray::ComputeTriangleNormal(v0, v1, v2);
    EXPECT_TRUE(Near(n, Vector3(0, 0, 1)));
    float d = -1.0f;
    EXPECT_TRUE(Ray(Vector3(0.5f, 0.5f, 3), Vector3(0.5f, 0.5f, -1)).IntersectTriangle(v0, v1, v2, n, d, true));
    EXPECT_FLOAT_EQ(d, 9.0f);
    EXPECT_TRUE(Ray(Vector3(1, 1, 3), Vector3(1, 1, -1)).IntersectsTriangleVertices(v0, v1, v2, true)); // on the edge
    EXPECT_FALSE(Ray(Vector3(1.1f, 1, 3), Vector3(1.1f, 1, -1)).IntersectsTriangle(v0, v1, v2, n, false));
    EXPECT_FALSE(Ray(Vector3(0.5f, 0.5f, -1), Vector3(0.5f, 0.5f, 3)).IntersectsTriangle(v0, v1, v2, n, true)); // back face
    EXPECT_TRUE(Ray(Vector3(0.5f, 0.5f, -1), Vector3(0.5f, 0.5f, 3)).IntersectTriangleVertices(v0, v1, v2, d, false));
    EXPECT_FLOAT_EQ(d, 1.0f);

    // Hit beyond the end: the plane distance is still written, measured along the whole line.
    d = -1.0f;
    EXPECT_FALSE(Ray(Vector3(0.5f, 0.5f, 4), Vector3(0.5f, 0.5f, 0.001f)).IntersectTriangle(v0, v1, v2, n, d, false));
    EXPECT_EQ(d, -1.0f); // the ranges do not overlap: nothing written
    Vector3 w0(0, 0, -1), w1(2, 0, -1), w2(0, 2, 3); // leans, so the ranges overlap
    Vector3 wn = Ray::ComputeTriangleNormal(w0, w1, w2);
    EXPECT_FALSE(Ray(Vector3(0.2f, 0.2f, 3), Vector3(0.2f, 0.2f, 2)).IntersectTriangle(w0, w1, w2, wn, d, false));
    EXPECT_GT(d, 1.0f);
    EXPECT_LT(d, kMiss);
}

TEST(Ray, IntersectSphere)
{
    const BoundingSphere s(Vector3(10, 0, 0), 2.0f);
    struct { Ray ray; bool hit; float distance; } cases[] = {
        {Ray(Vector3(0, 0, 0), Vector3(20, 0, 0)), true, 64.0f},
        {Ray(Vector3(0, 0, 0), Vector3(5, 0, 0)), false, 64.0f},   // beyond the end: s^2 with false
        {Ray(Vector3(20, 0, 0), Vector3(30, 0, 0)), false, kMiss}, // behind the start
        {Ray(Vector3(0, 5, 0), Vector3(20, 5, 0)), false, kMiss},  // misses
        {Ray(Vector3(9, 0, 0), Vector3(9, 100, 0)), true, 0.0f},   // starts inside
    };
    for (auto& c : cases)
    {
        float d = -1.0f;
        EXPECT_EQ(c.ray.IntersectSphere(s, d), c.hit) << c.ray.start.x << " " << c.ray.end.x;
        EXPECT_FLOAT_EQ(d, c.distance) << c.ray.start.x << " " << c.ray.end.x;
        EXPECT_EQ(c.ray.IntersectsSphere(s), c.hit);
    }
}

TEST(Ray, IntersectsCylinderUsesTheWholeLine)
{
    const Capsule c(Vector3(0, -2, 0), Vector3(0, 2, 0), 1.0f); // axis along Y, caps at +-2
    struct { Ray ray; bool hit; } cases[] = {
        {Ray(Vector3(-5, 0, 0), Vector3(5, 0, 0)), true},
        {Ray(Vector3(-5, 0, 0), Vector3(-4, 0, 0)), true},      // ends before the cylinder
        {Ray(Vector3(5, 0, 0), Vector3(6, 0, 0)), true},        // points away from it
        {Ray(Vector3(-5, 3, 0), Vector3(5, 3, 0)), false},      // across, above the caps
        {Ray(Vector3(-5, 0, 1.5f), Vector3(5, 0, 1.5f)), false}, // across, beside it
        {Ray(Vector3(0.5f, 9, 0), Vector3(0.5f, 8, 0)), true},  // along the axis, inside the radius
        {Ray(Vector3(1.5f, 9, 0), Vector3(1.5f, 8, 0)), false},
        {Ray(Vector3(-3, -4.5f, 0), Vector3(-2, -3.5f, 0)), true}, // oblique, through a cap
        {Ray(Vector3(-5, -9, 0), Vector3(-4, -8, 0)), false},   // oblique, passing below
        {Ray(Vector3(5, 0, 0), Vector3(5, 0, 0)), false},       // no length, outside
        {Ray(Vector3(0.5f, 0, 0), Vector3(0.5f, 0, 0)), true},  // no length, inside
    };
    for (auto& t : cases)
        EXPECT_EQ(t.ray.IntersectsCylinder(c), t.hit) << t.ray.start.x << " " << t.ray.start.y << " " << t.ray.start.z;

    float d = -1.0f;
    EXPECT_TRUE(Ray(Vector3(-5, 1, 0), Vector3(-4, 1, 0)).IntersectCylinder(c, d));
    EXPECT_FLOAT_EQ(d, 26.0f); // from the start to the cylinder's centre
    d = -1.0f;
    EXPECT_FALSE(Ray(Vector3(-5, 3, 0), Vector3(5, 3, 0)).IntersectCylinder(c, d));
    EXPECT_EQ(d, -1.0f);
}

TEST(Ray, PointDistanceAndSkewProduct)
{
    Ray r(Vector3(0, 0, 0), Vector3(2, 0, 0));
    EXPECT_FLOAT_EQ(r.GetSquaredDistanceToPoint(Vector3(1, 3, 0)), 9.0f);
    EXPECT_FLOAT_EQ(r.GetSquaredDistanceToPoint(Vector3(-2, 1, 0)), 5.0f); // behind: from the start
    EXPECT_FLOAT_EQ(r.GetSquaredDistanceToPoint(Vector3(10, 1, 0)), 1.0f); // the end does not limit it

    float p = 0.0f;
    EXPECT_TRUE(r.GetSkewProduct(Ray(Vector3(0, 0, 3), Vector3(0, 1, 3)), p));
    EXPECT_FLOAT_EQ(p, -3.0f);
    EXPECT_FALSE(Ray(Vector3(1, 1, 1), Vector3(1, 1, 1)).GetSkewProduct(r, p));
}
