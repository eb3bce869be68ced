#include <gtest/gtest.h>
#include <cmath>
#include <limits>
#include <vector>
#include "EngineCore/LowLevel/Core/Curve3D.h"
#include "EngineCore/LowLevel/Core/Memory.h"

namespace
{
void Fill(Curve3D& curve, uint8_t type, const std::vector<Vector3>& points)
{
    curve.SetType(type);
    for (const Vector3& p : points) ASSERT_TRUE(curve.AddPoint(p));
}

void ExpectNear(const Vector3& a, const Vector3& b, float eps = 1e-5f)
{
    EXPECT_NEAR(a.x, b.x, eps);
    EXPECT_NEAR(a.y, b.y, eps);
    EXPECT_NEAR(a.z, b.z, eps);
}

const std::vector<Vector3> kWave = {Vector3(0, 0, 0), Vector3(1, 2, 0), Vector3(3, -1, 1), Vector3(4, 0, 2),
                                    Vector3(6, 3, 0), Vector3(7, 1, -1), Vector3(9, 0, 0)};
}

TEST(Curve3D, EmptyOneAndTwoPoints)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    for (uint8_t type = 0; type <= 4; ++type)
    {
        Curve3D curve;
        curve.SetType(type);
        EXPECT_EQ(curve.Evaluate(0.5f, true), Vector3::Zero());
        EXPECT_EQ(curve.GetLength(), 0.0f);
        EXPECT_EQ(curve.GetBounds().min, Vector3::Zero());
        EXPECT_EQ(curve.GetBounds().max, Vector3::Zero());

        curve.AddPoint(Vector3(1, 2, 3));
        for (float t : {-1.0f, 0.0f, 0.3f, 2.0f, nan}) EXPECT_EQ(curve.Evaluate(t, false), Vector3(1, 2, 3));
        EXPECT_EQ(curve.GetLength(), 0.0f);

        // Two points: the straight segment, whatever the type and the mode.
        curve.AddPoint(Vector3(3, 2, -1));
        ExpectNear(curve.Evaluate(0.5f, false), Vector3(2, 2, 1));
        ExpectNear(curve.Evaluate(0.5f, true), Vector3(2, 2, 1));
        EXPECT_EQ(curve.Evaluate(-3.0f, false), Vector3(1, 2, 3));
        EXPECT_EQ(curve.Evaluate(nan, true), Vector3(1, 2, 3));
        EXPECT_EQ(curve.Evaluate(7.0f, false), Vector3(3, 2, -1));
    }
}

TEST(Curve3D, PolyLineByParameterAndByLength)
{
    Curve3D corner;
    Fill(corner, Curve3D::kTypePolyLine, {Vector3(0, 0, 0), Vector3(1, 0, 0), Vector3(1, 1, 0)});
    ExpectNear(corner.Evaluate(0.25f, false), Vector3(0.5f, 0, 0));
    ExpectNear(corner.Evaluate(0.5f, false), Vector3(1, 0, 0));
    EXPECT_FLOAT_EQ(corner.GetLength(), 2.0f);
    EXPECT_EQ(corner.GetPoint(0).samples.GetCount(), 0u);

    Curve3D uneven;
    Fill(uneven, Curve3D::kTypePolyLine, {Vector3(0, 0, 0), Vector3(3, 0, 0), Vector3(3, 1, 0)});
    ExpectNear(uneven.Evaluate(0.5f, true), Vector3(2, 0, 0));
    ExpectNear(uneven.Evaluate(0.5f, false), Vector3(3, 0, 0));
    ExpectNear(uneven.Evaluate(0.875f, true), Vector3(3, 0.5f, 0));
    EXPECT_EQ(uneven.Evaluate(1.0f, true), Vector3(3, 1, 0));
    EXPECT_EQ(uneven.Evaluate(-1.0f, true), Vector3(0, 0, 0));

    // An unknown type draws as a polyline, but its lengths come from sampling.
    Curve3D odd;
    Fill(odd, 9, {Vector3(0, 0, 0), Vector3(3, 0, 0), Vector3(3, 1, 0)});
    ExpectNear(odd.Evaluate(0.25f, false), Vector3(1.5f, 0, 0));
    EXPECT_NEAR(odd.GetLength(), 4.0f, 1e-4f);
    EXPECT_EQ(odd.GetPoint(0).samples.GetCount(), 31u);
}

TEST(Curve3D, CatmullRomPassesThroughEveryPoint)
{
    Curve3D curve;
    Fill(curve, Curve3D::kTypeCatmullRom, kWave);
    const uint32_t n = uint32_t(kWave.size());
    for (uint32_t k = 0; k < n; ++k) ExpectNear(curve.Evaluate(float(k) / float(n - 1), false), kWave[k], 1e-4f);
    // Between points it bends: not the chord midpoint.
    Vector3 mid = curve.Evaluate(0.5f / float(n - 1), false);
    EXPECT_GT(std::fabs(mid.y - 1.0f), 0.01f);
}

TEST(Curve3D, BSplineStartsAndEndsOnItsEndPoints)
{
    Curve3D curve;
    Fill(curve, Curve3D::kTypeBSpline, kWave);
    ExpectNear(curve.Evaluate(0.0f, false), kWave.front());
    EXPECT_EQ(curve.Evaluate(1.0f, false), kWave.back());
    // Near, not through, the points in between: at P1 the uniform B-spline gives (P0 + 4 P1 + P2) / 6.
    Vector3 at1      = curve.Evaluate(1.0f / 6.0f, false);
    Vector3 expected = (kWave[0] + kWave[1] * 4.0f + kWave[2]) * (1.0f / 6.0f);
    ExpectNear(at1, expected, 1e-4f);
    EXPECT_GT((at1 - kWave[1]).GetLength(), 0.1f);
}

TEST(Curve3D, BezierPieces)
{
    Curve3D four;
    Fill(four, Curve3D::kTypeBezier, {Vector3(0, 0, 0), Vector3(0, 4, 0), Vector3(4, 4, 0), Vector3(4, 0, 0)});
    EXPECT_EQ(four.Evaluate(0.0f, false), Vector3(0, 0, 0));
    ExpectNear(four.Evaluate(1.0f, false), Vector3(4, 0, 0));
    ExpectNear(four.Evaluate(0.5f, false), Vector3(2, 3, 0)); // cubic Bezier midpoint

    Curve3D seven;
    Fill(seven, Curve3D::kTypeBezier, kWave);
    ExpectNear(seven.Evaluate(0.5f, false), kWave[3]);
    ExpectNear(seven.Evaluate(1.0f, false), kWave[6]);

    // Five points: the second piece runs P3 -> P4 with both inner controls at P4, so it is
    // the straight line from P3 to P4, eased: at its middle 0.5 of the way, by the blend
    // A + 3f(B - A) + ... with B = C = D = P4: P3 + (1 - (1 - f)^3)(P4 - P3).
    Curve3D five;
    Fill(five, Curve3D::kTypeBezier, {kWave[0], kWave[1], kWave[2], kWave[3], kWave[4]});
    Vector3 quarter = five.Evaluate(0.875f, false); // s = 3.5, f' = 0.5
    ExpectNear(quarter, kWave[3] + (kWave[4] - kWave[3]) * 0.875f);
    ExpectNear(five.Evaluate(1.0f, false), kWave[4]);
}

TEST(Curve3D, LengthCacheMatchesSamplesAndMapsLengths)
{
    for (uint8_t type : {Curve3D::kTypeBSpline, Curve3D::kTypeBezier, Curve3D::kTypeCatmullRom})
    {
        Curve3D curve;
        Fill(curve, type, kWave);
        float length = curve.GetLength();
        EXPECT_TRUE(curve.GetFlags() & Curve3D::kFlagLengthsValid);
        const uint32_t n = curve.GetPointCount();
        EXPECT_EQ(curve.GetPoint(n - 1).samples.GetCount(), 0u);
        for (uint32_t k = 0; k + 1 < n; ++k)
        {
            const Curve3DPoint& p = curve.GetPoint(k);
            ASSERT_EQ(p.samples.GetCount(), 31u);
            EXPECT_EQ(p.samples[30], curve.GetPoint(k + 1).length);
            float prev = p.length;
            for (float s : p.samples)
            {
                EXPECT_GE(s, prev);
                prev = s;
            }
        }
        EXPECT_EQ(length, curve.GetPoint(n - 2).samples[30]);

        // By length: the end, and a length that falls exactly on a sample gives that step.
        ExpectNear(curve.Evaluate(1.0f, true), curve.Evaluate(1.0f, false), 1e-4f);
        const float onSample = curve.GetPoint(2).samples[9]; // segment 2, step 10/31
        ExpectNear(curve.Evaluate(onSample / length, true), curve.Evaluate((2.0f + 10.0f / 31.0f) / 6.0f, false), 1e-3f);
        // Equal steps of length along the curve are (nearly) equal chords.
        Vector3 a = curve.Evaluate(0.40f, true), b = curve.Evaluate(0.41f, true), c = curve.Evaluate(0.42f, true);
        EXPECT_NEAR((b - a).GetLength(), (c - b).GetLength(), 0.1f * 0.01f * length);
    }
}

TEST(Curve3D, EditsInvalidateTheCacheAndKeepTheBounds)
{
    Curve3D curve;
    Fill(curve, Curve3D::kTypeCatmullRom, {Vector3(0, 0, 0), Vector3(5, 1, 0), Vector3(2, 7, -3)});
    EXPECT_EQ(curve.GetBounds().min, Vector3(0, 0, -3));
    EXPECT_EQ(curve.GetBounds().max, Vector3(5, 7, 0));

    float before = curve.GetLength();
    // A second query reuses the cache: nothing is allocated.
    uint64_t blocks = Memory::GetAllocationCount();
    EXPECT_EQ(curve.GetLength(), before);
    EXPECT_EQ(Memory::GetAllocationCount(), blocks);

    // Moving the only point at the maximum shrinks the box and the length changes.
    curve.SetPoint(2, Vector3(2, 3, -3));
    EXPECT_FALSE(curve.GetFlags() & Curve3D::kFlagLengthsValid);
    EXPECT_EQ(curve.GetBounds().max, Vector3(5, 3, 0));
    EXPECT_LT(curve.GetLength(), before);
    // Rebuilding keeps the sample blocks: no new allocation.
    curve.InvalidateLengths();
    blocks = Memory::GetAllocationCount();
    curve.GetLength();
    EXPECT_EQ(Memory::GetAllocationCount(), blocks);

    curve.RemovePoint(7); // beyond the count: nothing removed, cache still invalidated
    EXPECT_EQ(curve.GetPointCount(), 3u);
    EXPECT_FALSE(curve.GetFlags() & Curve3D::kFlagLengthsValid);

    curve.RemovePoint(1);
    ASSERT_EQ(curve.GetPointCount(), 2u);
    EXPECT_EQ(curve.GetPoint(1).position, Vector3(2, 3, -3));
    EXPECT_EQ(curve.GetBounds().max, Vector3(2, 3, 0));
    EXPECT_FLOAT_EQ(curve.GetLength(), std::sqrt(4.0f + 9.0f + 9.0f) * 1.0f);

    curve.RemovePoint(0);
    curve.RemovePoint(0);
    EXPECT_EQ(curve.GetBounds().min, Vector3::Zero());
    EXPECT_EQ(curve.GetBounds().max, Vector3::Zero());

    Fill(curve, Curve3D::kTypeCatmullRom, kWave);
    curve.GetLength();
    curve.RemoveAllPoints();
    EXPECT_EQ(curve.GetPointCount(), 0u);
    EXPECT_EQ(curve.GetBounds().max, Vector3::Zero());
    EXPECT_EQ(curve.GetLength(), 0.0f);
    curve.AddPoint(Vector3(-1, 0, 0));
    EXPECT_EQ(curve.GetBounds().min, Vector3(-1, 0, 0));
    EXPECT_EQ(curve.GetBounds().max, Vector3(-1, 0, 0));
}

TEST(Curve3D, AddPointFailsCleanlyWhenMemoryRunsOut)
{
    Curve3D curve;
    Fill(curve, Curve3D::kTypePolyLine, {Vector3(0, 0, 0), Vector3(1, 0, 0), Vector3(2, 0, 0), Vector3(3, 0, 0)});
    curve.GetLength();
    Memory::FailNextAllocations(1);
    EXPECT_FALSE(curve.AddPoint(Vector3(9, 9, 9)));
    EXPECT_EQ(curve.GetPointCount(), 4u);
    EXPECT_EQ(curve.GetBounds().max, Vector3(3, 0, 0));
    EXPECT_TRUE(curve.GetFlags() & Curve3D::kFlagLengthsValid);
    EXPECT_TRUE(curve.AddPoint(Vector3(9, 9, 9)));
}
