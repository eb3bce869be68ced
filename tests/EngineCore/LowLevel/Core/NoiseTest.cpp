/*
 * Checks one-, two- and three-dimensional noise and its octave sums by the properties they must
 * keep. Noise is zero at whole coordinates, bounded and continuous between them, and identical
 * after a second Init. The fixture runs Init before each test. Expected sums are rebuilt from the
 * single-octave functions, so no reference values are stored.
 */
#include <gtest/gtest.h>
#include <cmath>
#include "EngineCore/LowLevel/Core/Noise.h"

class NoiseTest : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(Noise::Init()); }
};

TEST_F(NoiseTest, ZeroAtTheLattice)
{
    // The remainder keeps the sign of i, so -17 gives a second coordinate of -51 % 50 = -1,
    // another lattice point.
    for (int i : {-4000, -17, -1, 0, 1, 2, 255, 256, 1000})
    {
        float x = float(i);
        EXPECT_NEAR(Noise::Noise1(x), 0.0f, 1e-6f) << i;
        EXPECT_NEAR(Noise::Noise2(x, float(i * 3 % 50)), 0.0f, 1e-6f) << i;
        EXPECT_NEAR(Noise::Noise3(x, 7.0f, float(-i)), 0.0f, 1e-6f) << i;
    }
}

TEST_F(NoiseTest, BoundedContinuousAndRepeatable)
{
    float first = Noise::Noise3(0.3f, 1.7f, -2.2f);
    float maxAbs[3] = {0, 0, 0};
    int   nonZero   = 0;
    for (int i = 0; i < 2000; ++i)
    {
        float x = -50.0f + i * 0.0537f, y = 3.1f - i * 0.0213f, z = i * 0.011f;
        float v[3] = {Noise::Noise1(x), Noise::Noise2(x, y), Noise::Noise3(x, y, z)};
        float w[3] = {Noise::Noise1(x + 1e-3f), Noise::Noise2(x + 1e-3f, y), Noise::Noise3(x + 1e-3f, y, z)};
        for (int k = 0; k < 3; ++k)
        {
            maxAbs[k] = std::fmax(maxAbs[k], std::fabs(v[k]));
            // The two samples lie 0.001 apart, so this limits the slope along x to about 10.
            ASSERT_LT(std::fabs(v[k] - w[k]), 0.01f) << k << " at " << x; // no jumps
            if (std::fabs(v[k]) > 1e-3f) ++nonZero;
        }
    }
    for (float m : maxAbs)
    {
        EXPECT_LE(m, 1.5f);
        EXPECT_GT(m, 0.1f);
    }
    // The loop takes 6000 values, so more than half must be clearly nonzero.
    EXPECT_GT(nonZero, 3000);
    ASSERT_TRUE(Noise::Init());
    EXPECT_EQ(Noise::Noise3(0.3f, 1.7f, -2.2f), first);
}

TEST_F(NoiseTest, OctaveSums)
{
    const float x = 0.37f, y = -1.3f, z = 2.9f;
    EXPECT_EQ(Noise::Sum1(x, 0.5f), Noise::Noise1(0.5f * x) / 0.5f); // one octave below frequency 1
    // Frequencies halve while they are at least 1: 4, 2, 1 here, but 3 and 1.5 below, as 0.75 is
    // dropped.
    EXPECT_FLOAT_EQ(Noise::Sum1(x, 4.0f), Noise::Noise1(4 * x) / 4 + Noise::Noise1(2 * x) / 2 + Noise::Noise1(x));
    EXPECT_FLOAT_EQ(Noise::Sum2(x, y, 2.0f), Noise::Noise2(2 * x, 2 * y) / 2 + Noise::Noise2(x, y));
    EXPECT_FLOAT_EQ(Noise::Sum3(x, y, z, 3.0f), Noise::Noise3(3 * x, 3 * y, 3 * z) / 3 + Noise::Noise3(1.5f * x, 1.5f * y, 1.5f * z) / 1.5f);
}

TEST_F(NoiseTest, CoordinatesBeyondIntegersAndEndlessFrequenciesStayDefined)
{
    // Such floats have no fraction: they sit on the lattice, where the noise is 0.
    for (float x : {3e9f, -3e9f, 1e30f, -1e30f, INFINITY, -INFINITY, std::nanf("")})
    {
        EXPECT_EQ(Noise::Noise1(x), 0.0f) << x;
        EXPECT_EQ(Noise::Noise2(x, 0.0f), 0.0f) << x;
        EXPECT_EQ(Noise::Noise3(0.0f, 0.0f, x), 0.0f) << x;
    }
    // An infinite frequency would halve for ever.
    EXPECT_EQ(Noise::Sum1(0.3f, INFINITY), 0.0f);
    EXPECT_EQ(Noise::Sum3(0.3f, 0.2f, 0.1f, INFINITY), 0.0f);
    // Finite but huge: 3e38 halves 127 times to about 1.76, giving 128 octaves.
    EXPECT_TRUE(std::isfinite(Noise::Sum2(0.3f, 0.7f, 3e38f)));
}
