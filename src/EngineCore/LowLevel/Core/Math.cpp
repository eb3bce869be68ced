/*
 * Provides start-up seeding, float to integer conversion and cubic curve blends in plain scalar
 * code. Init seeds both generators of Random and clears the feature flags that the queries read;
 * the conversions and blends depend on their arguments alone.
 */
#include "EngineCore/LowLevel/Core/Math.h"
#include "EngineCore/LowLevel/Core/Random.h"
#include <ctime>

namespace
{
// Processor extensions the vector paths could use (the fourth has no query of its own); none
// is queried on this platform.
bool g_hasVFP   = false;
bool g_hasVFPU  = false;
bool g_hasNEON  = false;
bool g_hasSIMD  = false;

int32_t TimeSeed()
{
    // The mask drops the top bit, so the seed is never negative as an int32_t.
    return int32_t(uint32_t(std::time(nullptr)) & 0x7FFFFFFFu);
}
}

bool Math::Init()
{
    g_hasVFP = g_hasVFPU = g_hasNEON = g_hasSIMD = false;
    Random::SetSeed(TimeSeed());
    Random::SetGaussianSeed(uint32_t(TimeSeed()));
    // The first draws of a fresh time seed follow the seed closely; skip them.
    for (int i = 0; i < 8; ++i) Random::Uniform();
    return true;
}

bool Math::IsVFPAvailable() { return g_hasVFP; }
bool Math::IsVFPUAvailable() { return g_hasVFPU; }
bool Math::IsNEONAvailable() { return g_hasNEON; }

float Math::Distance(const Vector3& a, const Vector3& b) { return (a - b).GetLength(); }

float Math::ClampUnit(float t)
{
    if (t <= 0.0f) return 0.0f;
    if (t >= 1.0f) return 1.0f;
    return t;
}

int32_t Math::ToInt32(float x)
{
    if (x != x) return 0;
    // The bound is 2^31, which a float holds exactly; INT32_MAX itself would round up to it.
    if (x >= 2147483648.0f) return INT32_MAX;
    if (x <= -2147483648.0f) return INT32_MIN;
    return int32_t(x);
}

uint32_t Math::ToUInt32(float x)
{
    // Written as a negation so that NaN, for which x > 0 is false, also gives 0.
    if (!(x > 0.0f)) return 0;
    if (x >= 4294967296.0f) return UINT32_MAX;
    return uint32_t(x);
}

float Math::SafeReciprocal(float x) { return std::fabs(x) < 1e-6f ? 0.0f : 1.0f / x; }

float Math::Round(float x)
{
    float f = std::floor(x);
    return x - f > 0.5f ? f + 1.0f : f;
}

float Math::CubicBSpline(float p0, float p1, float p2, float p3, float t)
{
    t = ClampUnit(t);
    float t2 = t * t, t3 = t2 * t, u = 1.0f - t;
    // The weights sum to 6, hence the division. At t = 0 the result is (p0 + 4 p1 + p2) / 6, so
    // the curve need not pass through its points.
    return (u * u * u * p0 + (3.0f * t3 - 6.0f * t2 + 4.0f) * p1 + (-3.0f * t3 + 3.0f * t2 + 3.0f * t + 1.0f) * p2 +
            t3 * p3) / 6.0f;
}

float Math::CubicBezier(float p0, float p1, float p2, float p3, float t)
{
    t = ClampUnit(t);
    float u = 1.0f - t;
    return u * u * u * p0 + 3.0f * t * u * u * p1 + 3.0f * t * t * u * p2 + t * t * t * p3;
}

float Math::CatmullRom(float p0, float p1, float p2, float p3, float t)
{
    t = ClampUnit(t);
    float t2 = t * t, t3 = t2 * t;
    // Gives p1 at t = 0 and p2 at t = 1; p0 and p3 only shape the curve between them.
    return 0.5f * (2.0f * p1 + (p2 - p0) * t + (2.0f * p0 - 5.0f * p1 + 4.0f * p2 - p3) * t2 +
                   (-p0 + 3.0f * p1 - 3.0f * p2 + p3) * t3);
}
