#pragma once
#include <cstdint>
#include "EngineCore/LowLevel/Core/Vector3.h"

// Scalar helpers, the cubic blends of the curves and the processor feature flags.
class Math
{
public:
    static constexpr float kPi        = 3.14159265358979323846f;
    static constexpr float kHalfPi    = 1.57079632679489661923f;
    static constexpr float kMaxFloat  = 3.4028235e38f;
    static constexpr float kDegToRad  = 0.017453292f;
    static constexpr float kRadToDeg  = 57.29578f;

    // Start-up: the feature flags and the seeds of both random generators. Always true.
    static bool Init();

    static bool IsVFPAvailable();
    static bool IsVFPUAvailable();
    static bool IsNEONAvailable();

    static float Distance(const Vector3& a, const Vector3& b);
    // A factor held in [0, 1]: at or below 0 it is 0, at or above 1 it is 1 (NaN passes).
    static float ClampUnit(float t);
    // 0 when |x| < 1e-6, so callers can scale by a span without testing it for zero.
    static float SafeReciprocal(float x);
    // Halves round down: 2.5 gives 2, -2.5 gives -3.
    static float Round(float x);
    // Numbers from scripts and hosts turned into integers: truncated toward zero, held at the
    // type's ends when out of range, 0 for NaN (a plain cast of those is undefined).
    static int32_t  ToInt32(float x);
    static uint32_t ToUInt32(float x);

    // One scalar component of a cubic segment; t is clamped to [0, 1] first.
    static float CubicBSpline(float p0, float p1, float p2, float p3, float t);
    static float CubicBezier(float p0, float p1, float p2, float p3, float t);
    static float CatmullRom(float p0, float p1, float p2, float p3, float t);
};
