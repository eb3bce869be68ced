#pragma once
#include <cstdint>

// The engine's two generators: a uniform one (the minimal standard multiplicative
// congruential generator) and an approximately normal one (sums of xorshift samples).
// Each keeps its own state, which callers may save, reseed and restore to repeat a sequence.
class Random
{
public:
    // The uniform generator's modulus, 2^31 - 1: its states run from 1 to kModulus - 1.
    static constexpr int32_t kModulus = 2147483647;

    static void    SetSeed(int32_t seed);   // 0 becomes 1: the generator would stay at 0
    static int32_t GetSeed();
    static int32_t Next();                  // advances the uniform state and returns it
    static float   Uniform();               // in [0, 1]; the largest states round to 1.0

    static void     SetGaussianSeed(uint32_t seed);
    static uint32_t GetGaussianSeed();
    // Within mean +- deviation, with a standard deviation of deviation / 3.
    static float    Gaussian(float mean, float deviation);
};
