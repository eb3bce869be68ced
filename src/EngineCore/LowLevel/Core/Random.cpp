#include "EngineCore/LowLevel/Core/Random.h"
#include <atomic>

namespace
{
const int32_t kMultiplier = 16807;
const int32_t kQuotient   = Random::kModulus / kMultiplier; // 127773
const int32_t kRemainder  = Random::kModulus % kMultiplier; // 2836

// The uniform state is shared with the particle updater thread, which draws from it while the
// frame thread does: relaxed atomic reads and writes keep that defined without a lock (two
// threads drawing at once may get the same value, which the particles do not mind).
std::atomic<int32_t> g_uniformState(1);
uint32_t g_gaussianState = 1;
}

void Random::SetSeed(int32_t seed) { g_uniformState.store(seed == 0 ? 1 : seed, std::memory_order_relaxed); }
int32_t Random::GetSeed() { return g_uniformState.load(std::memory_order_relaxed); }

int32_t Random::Next()
{
    int32_t s = g_uniformState.load(std::memory_order_relaxed);
    if (s > 0 && s <= kQuotient)
    {
        // The product stays below 2^31 for such states.
        s = (s * kMultiplier) % kModulus;
    }
    else if (s <= 0)
    {
        // Only a negative seed gets here; its 32-bit product would overflow, so take it in 64
        // bits and bring the state into the positive range the generator runs in.
        int64_t r = (int64_t(s) * kMultiplier) % kModulus;
        if (r <= 0) r += kModulus;
        s = int32_t(r);
    }
    else
    {
        // Schrage's decomposition keeps every intermediate within 32 bits.
        s = kMultiplier * (s % kQuotient) - kRemainder * (s / kQuotient);
        if (s <= 0) s += kModulus;
    }
    g_uniformState.store(s, std::memory_order_relaxed);
    return s;
}

float Random::Uniform() { return float(uint32_t(Next())) * 4.656613e-10f; }

void Random::SetGaussianSeed(uint32_t seed) { g_gaussianState = seed == 0 ? 1u : seed; }
uint32_t Random::GetGaussianSeed() { return g_gaussianState; }

float Random::Gaussian(float mean, float deviation)
{
    uint32_t state = g_gaussianState;
    double   sum   = 0.0;
    for (int i = 0; i < 3; ++i)
    {
        uint32_t n = state ^ (state << 13);
        n ^= n >> 17;
        n ^= n << 5;
        sum += double(int32_t(n + state)) * 4.656612875245797e-10;
        state = n;
    }
    g_gaussianState = state;
    return mean + float(sum) * deviation / 3.0f;
}
