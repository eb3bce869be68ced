/*
 * Checks the integer generator against its exact recurrence, then the uniform and Gaussian draws
 * built on stored state. Setting a seed fixes the whole sequence that follows, which makes the
 * expected values repeatable.
 */
#include <gtest/gtest.h>
#include <cmath>
#include <cstdint>
#include "EngineCore/LowLevel/Core/Random.h"

TEST(Random, MinimalStandardSequence)
{
    Random::SetSeed(0);
    // Zero is replaced by 1, because a state of 0 multiplied by 16807 would stay 0 forever.
    EXPECT_EQ(Random::GetSeed(), 1);
    EXPECT_EQ(Random::Next(), 16807);
    EXPECT_EQ(Random::Next(), 282475249);
    EXPECT_EQ(Random::Next(), 1622650073);
    EXPECT_EQ(Random::GetSeed(), 1622650073);
}

TEST(Random, EveryBranchMatchesTheExactRecurrence)
{
    // 2147483647 / 16807 is 127773 with a remainder, so the seeds 127773 and 127774 lie on either
    // side of the point where a state's quotient by 127773 changes. 2147483646 is the largest
    // state.
    const int32_t seeds[] = {1, 127773, 127774, 2147483646, 1043618065};
    for (int32_t seed : seeds)
    {
        Random::SetSeed(seed);
        // Kept in 64 bits because the product reaches about 3.6e13 before the modulo.
        int64_t expected = seed;
        for (int i = 0; i < 20000; ++i)
        {
            expected = expected * 16807 % 2147483647;
            int32_t v = Random::Next();
            ASSERT_EQ(v, expected) << seed << " step " << i;
            ASSERT_GT(v, 0);
        }
    }
    // A negative seed still leads into the positive range.
    Random::SetSeed(-123456789);
    for (int i = 0; i < 1000; ++i) ASSERT_GT(Random::Next(), 0);
}

TEST(Random, UniformCoversZeroToOneInclusive)
{
    // 739806647 x 16807 = 2^31 - 2 modulo 2^31 - 1: the largest state, which rounds to 1.
    Random::SetSeed(739806647);
    EXPECT_EQ(Random::Uniform(), 1.0f);
    EXPECT_EQ(Random::GetSeed(), 2147483646);
    Random::SetSeed(1);
    // The first state after seed 1 is 16807, which shows that the divisor is 2^31.
    EXPECT_FLOAT_EQ(Random::Uniform(), 16807.0f / 2147483648.0f);
    double sum = 0;
    for (int i = 0; i < 100000; ++i)
    {
        float v = Random::Uniform();
        ASSERT_GE(v, 0.0f);
        ASSERT_LE(v, 1.0f);
        sum += v;
    }
    EXPECT_NEAR(sum / 100000, 0.5, 0.01);
}

TEST(Random, GaussianStaysWithinThreeSigma)
{
    Random::SetGaussianSeed(0);
    EXPECT_EQ(Random::GetGaussianSeed(), 1u);
    // A deviation of 0 returns the mean exactly.
    EXPECT_EQ(Random::Gaussian(5.0f, 0.0f), 5.0f);

    Random::SetGaussianSeed(12345);
    double sum = 0, squares = 0;
    const int n = 100000;
    for (int i = 0; i < n; ++i)
    {
        // The second argument is the farthest a draw may lie from the mean, not the standard
        // deviation: 3 gives a measured spread of 1.
        float v = Random::Gaussian(0.0f, 3.0f);
        ASSERT_GE(v, -3.0f);
        ASSERT_LE(v, 3.0f);
        sum += v;
        squares += double(v) * v;
    }
    double mean = sum / n;
    // The mean of 100000 draws with spread 1 varies by about 0.003, so 0.02 leaves ample room.
    EXPECT_NEAR(mean, 0.0, 0.02);
    EXPECT_NEAR(std::sqrt(squares / n - mean * mean), 1.0, 0.02); // deviation / 3

    // Saving and restoring the state repeats the draws.
    uint32_t saved = Random::GetGaussianSeed();
    float    a     = Random::Gaussian(1.0f, 2.0f);
    Random::SetGaussianSeed(saved);
    EXPECT_EQ(Random::Gaussian(1.0f, 2.0f), a);
    // The state must have moved on, or the equality above would prove nothing.
    EXPECT_NE(Random::GetGaussianSeed(), saved);
}
