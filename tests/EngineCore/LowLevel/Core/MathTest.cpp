/*
 * Pins down the edge behaviour of the scalar math helpers, vector normalisation and colour
 * packing: ties, tiny divisors, parameters out of range and NaN. Most tests run a table of inputs
 * with expected results and print the input when a case fails.
 */
#include <gtest/gtest.h>
#include <cmath>
#include <limits>
#include "EngineCore/LowLevel/Core/Color.h"
#include "EngineCore/LowLevel/Core/Math.h"
#include "EngineCore/LowLevel/Core/Random.h"
#include "MathTestUtil.h"

TEST(Math, RoundSendsHalvesDown)
{
    // Ties go toward negative infinity, so 2.5 gives 2 and -2.5 gives -3. std::round would give 3
    // for the first, and rounding to even would give -2 for the second.
    struct { float in, out; } cases[] = {
        {0.5f, 0.0f}, {0.51f, 1.0f}, {-0.5f, -1.0f}, {2.5f, 2.0f}, {-2.5f, -3.0f},
        {1.49f, 1.0f}, {-1.2f, -1.0f}, {-1.7f, -2.0f}, {3.0f, 3.0f}, {0.0f, 0.0f},
    };
    for (auto c : cases) EXPECT_EQ(Math::Round(c.in), c.out) << c.in;
}

TEST(Math, SafeReciprocalIsZeroForTinyValues)
{
    EXPECT_EQ(Math::SafeReciprocal(1e-7f), 0.0f);
    EXPECT_EQ(Math::SafeReciprocal(-9e-7f), 0.0f);
    EXPECT_EQ(Math::SafeReciprocal(0.0f), 0.0f);
    EXPECT_EQ(Math::SafeReciprocal(-2.0f), -0.5f);
    // The limit itself is still inverted; only magnitudes below 1e-6 give zero.
    EXPECT_FLOAT_EQ(Math::SafeReciprocal(1e-6f), 1e6f);
}

TEST(Math, Distance)
{
    EXPECT_FLOAT_EQ(Math::Distance(Vector3(1, 2, 3), Vector3(4, 6, 3)), 5.0f);
}

TEST(Math, CubicBlendsFollowTheirBasesAndClampT)
{
    // Values worked out by hand from each basis at t = 0.5 with points 1, 2, 4, 8.
    EXPECT_FLOAT_EQ(Math::CubicBSpline(1, 2, 4, 8, 0.5f), 3.0625f);
    // Weights 1, 3, 3, 1 over 8: (1 + 6 + 12 + 8) / 8 = 3.375.
    EXPECT_FLOAT_EQ(Math::CubicBezier(1, 2, 4, 8, 0.5f), 3.375f);
    // Weights -1, 9, 9, -1 over 16: (-1 + 18 + 36 - 8) / 16 = 2.8125.
    EXPECT_FLOAT_EQ(Math::CatmullRom(1, 2, 4, 8, 0.5f), 2.8125f);

    // Bezier ends on the outer points 1 and 8 and Catmull-Rom on the inner points 2 and 4, while
    // the B-spline passes through none of them. The t values -3 and 7 must match 0 and 1.
    struct { float t; float bspline, bezier, catmull; } ends[] = {
        {0.0f, (1 + 4 * 2 + 4) / 6.0f, 1.0f, 2.0f},
        {-3.0f, (1 + 4 * 2 + 4) / 6.0f, 1.0f, 2.0f},
        {1.0f, (2 + 4 * 4 + 8) / 6.0f, 8.0f, 4.0f},
        {7.0f, (2 + 4 * 4 + 8) / 6.0f, 8.0f, 4.0f},
    };
    for (auto e : ends)
    {
        EXPECT_FLOAT_EQ(Math::CubicBSpline(1, 2, 4, 8, e.t), e.bspline) << e.t;
        EXPECT_FLOAT_EQ(Math::CubicBezier(1, 2, 4, 8, e.t), e.bezier) << e.t;
        EXPECT_FLOAT_EQ(Math::CatmullRom(1, 2, 4, 8, e.t), e.catmull) << e.t;
    }
}

TEST(Math, InitSeedsAndLeavesFeatureFlagsOff)
{
    EXPECT_TRUE(Math::Init());
    EXPECT_FALSE(Math::IsVFPAvailable());
    EXPECT_FALSE(Math::IsVFPUAvailable());
    EXPECT_FALSE(Math::IsNEONAvailable());
    EXPECT_GT(Random::GetSeed(), 0);
    EXPECT_NE(Random::GetGaussianSeed(), 0u);
}

TEST(Vector3, NormalizeGivesZeroAtOrBelowTheThreshold)
{
    struct { Vector3 in, out; } cases[] = {
        {Vector3(0, 0, 0), Vector3(0, 0, 0)},
        {Vector3(1e-5f, 0, 0), Vector3(0, 0, 0)},       // squared length just below 1e-10
        {Vector3(0, -7e-6f, 7e-6f), Vector3(0, 0, 0)},  // 9.8e-11
        {Vector3(2e-5f, 0, 0), Vector3(1, 0, 0)},       // 4e-10: still a direction
        {Vector3(3, 4, 0), Vector3(0.6f, 0.8f, 0)},
        {Vector3(0, 0, -2), Vector3(0, 0, -1)},
    };
    for (auto& c : cases)
    {
        // Normalize works in place, so a copy keeps c.in intact for the failure message.
        Vector3 v = c.in;
        v.Normalize();
        EXPECT_TRUE(Near(v, c.out, 1e-6f)) << c.in.x << " " << c.in.y << " " << c.in.z;
    }
}

TEST(Color, PackRGBATruncatesAndClampsEachChannel)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Red is the top byte and alpha the lowest. 0.5 * 255 = 127.5 is cut to 0x7F and 0.1 * 255 =
    // 25.5 to 0x19; 1e30 saturates at 0xFF and NaN becomes 0.
    struct { float r, g, b, a; uint32_t word; } cases[] = {
        {1.0f, 0.5f, 0.0f, 1.2f, 0xFF7F00FFu},
        {-0.1f, -5.0f, 0.0f, 0.0f, 0x00000000u},
        {0.999f, 0.2f, 1e30f, nan, 0xFE33FF00u},
        {0.0f, 0.0f, 0.0f, 1.0f, 0x000000FFu},
        {200.0f, 0.8f, 0.4f, 0.1f, 0xFFCC6619u},
    };
    for (auto c : cases) EXPECT_EQ(Color::PackRGBA(c.r, c.g, c.b, c.a), c.word) << std::hex << c.word;
}
