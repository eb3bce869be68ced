#include "EngineCore/HighLevel/AI/API/AIScriptAPI_Math.h"
#include <cmath>
#include <cstdint>
#include "EngineCore/HighLevel/AI/API/AIScriptAPI.h"
#include "EngineCore/LowLevel/Core/BoundingBox.h"
#include "EngineCore/LowLevel/Core/BoundingSphere.h"
#include "EngineCore/LowLevel/Core/Math.h"
#include "EngineCore/LowLevel/Core/Plane.h"
#include "EngineCore/LowLevel/Core/Random.h"
#include "EngineCore/LowLevel/Core/Ray.h"
#include "EngineCore/LowLevel/Core/Vector3.h"

// Scalars, angles in degrees, rounding, the engine's two random generators, vectors passed as
// three numbers, cubic segments and segment intersections. Every operation is a function of its
// numbers alone (the random ones draw from or reseed the process-wide generators), computed in
// engine floats; nothing is validated, logged or allocated: outside their domains the float
// functions give what the C library gives (NaN, infinities).
namespace
{
typedef AIScriptAPI::Call Call;

// A random range narrower than this is its lower end, and nothing is drawn; a divisor smaller
// than this makes math.mod 0.
constexpr float kSmallSpan = 0.000001f;
// The B-spline's 1/6 as a float.
constexpr float kOneSixth = 0.16666667f;

float Number(Call& call, int index) { return call.GetNumber(index); }

Vector3 GetVector(Call& call, int first) { return Vector3(Number(call, first), Number(call, first + 1), Number(call, first + 2)); }

// Equal values and NaN give the second value.
float Smaller(float a, float b) { return a < b ? a : b; }
float Larger(float a, float b) { return a > b ? a : b; }

// ---------------------------------------------------------------- scalars

void Clamp(Call& call)
{
    const float value = Number(call, 0), lo = Number(call, 1);
    // A minimum above the maximum is not an error: values up to it give it, the others the maximum.
    call.PutNumber(value > lo ? Smaller(value, Number(call, 2)) : lo);
}

void Interpolate(Call& call)
{
    const float from = Number(call, 0);
    call.PutNumber(from + (Number(call, 1) - from) * Math::ClampUnit(Number(call, 2)));
}

template <float (*function)(float)>
void FromDegrees(Call& call)
{
    call.PutNumber(function(Number(call, 0) * Math::kDegToRad));
}

template <float (*function)(float)>
void ToDegrees(Call& call)
{
    call.PutNumber(function(Number(call, 0)) * Math::kRadToDeg);
}

float Sine(float x) { return std::sin(x); }
float Cosine(float x) { return std::cos(x); }
float Tangent(float x) { return std::tan(x); }
float ArcSine(float x) { return std::asin(x); }
float ArcCosine(float x) { return std::acos(x); }
float ArcTangent(float x) { return std::atan(x); }

void Sin(Call& call) { FromDegrees<&Sine>(call); }
void Cos(Call& call) { FromDegrees<&Cosine>(call); }
void Tan(Call& call) { FromDegrees<&Tangent>(call); }
void Asin(Call& call) { ToDegrees<&ArcSine>(call); }
void Acos(Call& call) { ToDegrees<&ArcCosine>(call); }
void Atan(Call& call) { ToDegrees<&ArcTangent>(call); }

// The first number is the y component, the second the x component.
void Atan2(Call& call) { call.PutNumber(std::atan2(Number(call, 0), Number(call, 1)) * Math::kRadToDeg); }

void Min(Call& call) { call.PutNumber(Smaller(Number(call, 0), Number(call, 1))); }
void Max(Call& call) { call.PutNumber(Larger(Number(call, 0), Number(call, 1))); }
void Sqrt(Call& call) { call.PutNumber(std::sqrt(Number(call, 0))); }
void Pow(Call& call) { call.PutNumber(std::pow(Number(call, 0), Number(call, 1))); }
void Floor(Call& call) { call.PutNumber(std::floor(Number(call, 0))); }
void Ceil(Call& call) { call.PutNumber(std::ceil(Number(call, 0))); }
void Abs(Call& call) { call.PutNumber(std::fabs(Number(call, 0))); }

// The remainder keeps the sign of the dividend.
void Mod(Call& call)
{
    const float divisor = Number(call, 1);
    call.PutNumber(std::fabs(divisor) < kSmallSpan ? 0.0f : std::fmod(Number(call, 0), divisor));
}

// A negative number is taken as 0, so its logarithm is minus infinity rather than NaN.
void NaturalLog(Call& call)
{
    const float value = Number(call, 0);
    call.PutNumber(std::log(value < 0.0f ? 0.0f : value));
}

void DecimalLog(Call& call)
{
    const float value = Number(call, 0);
    call.PutNumber(std::log10(value < 0.0f ? 0.0f : value));
}

// ---------------------------------------------------------------- rounding

void RoundToNearestInteger(Call& call) { call.PutNumber(Math::Round(Number(call, 0))); }

// Cut toward zero after the given count of decimals (a negative count is 0).
void Trunc(Call& call)
{
    const float    value    = Number(call, 0);
    const uint32_t decimals = call.GetUnsigned(1);
    if (decimals == 0)
    {
        call.PutNumber(value >= 0.0f ? std::floor(value) : std::ceil(value));
        return;
    }
    const float scale = std::pow(10.0f, float(decimals));
    call.PutNumber(value >= 0.0f ? std::floor(value * scale) / scale : std::ceil(value * scale) / scale);
}

// The nearer power of two, the lower one on a tie; 0 gives 2. Searched in 64 bits, so that
// numbers above 2^31 reach 2^32.
void RoundToNearestPowerOfTwo(Call& call)
{
    const uint64_t n = call.GetUnsigned(0);
    uint64_t       result;
    if (n == 0) result = 2;
    else if ((n & (n - 1)) == 0) result = n;
    else
    {
        uint64_t lower = 1;
        while (lower * 2 < n) lower *= 2;
        const uint64_t upper = lower * 2;
        result               = upper - n < n - lower ? upper : lower;
    }
    call.PutNumber(float(result));
}

// ---------------------------------------------------------------- random numbers

// The seed truncated toward zero. 0 would stop the generator and 2^31 - 1 (where large numbers
// saturate) would hold it at its top value, every draw 1.0: both are brought into the
// generator's range. Negative seeds are left to the generator.
void ResetRandomSeed(Call& call)
{
    int32_t seed = call.GetSigned(0);
    if (seed >= Random::kModulus) seed %= Random::kModulus;
    Random::SetSeed(seed);
}

// The uniform value can be 1.0, so the upper end can be given. A minimum above the maximum
// gives a value between them all the same.
void RandomValue(Call& call)
{
    const float lo = Number(call, 0), span = Number(call, 1) - lo;
    call.PutNumber(std::fabs(span) < kSmallSpan ? lo : lo + span * Random::Uniform());
}

void GaussianRandom(Call& call) { call.PutNumber(Random::Gaussian(Number(call, 0), Number(call, 1))); }

// ---------------------------------------------------------------- curves
// One cubic segment of four scalar control values, at the factor held in [0, 1]. The B-spline
// and the Bezier curve are evaluated in their power form (coefficients of t, t^2 and t^3),
// whose float roundings differ from the engine's blend forms: a constant B-spline stays
// exactly constant.

void EvaluateBSpline(Call& call)
{
    const float p0 = Number(call, 0), p1 = Number(call, 1), p2 = Number(call, 2), p3 = Number(call, 3);
    const float t = Math::ClampUnit(Number(call, 4)), t2 = t * t, t3 = t2 * t;
    call.PutNumber(kOneSixth * ((p0 + 4.0f * p1 + p2) + t * (3.0f * p2 - 3.0f * p0) + t2 * (3.0f * p0 - 6.0f * p1 + 3.0f * p2) +
                                t3 * (-p0 + 3.0f * p1 - 3.0f * p2 + p3)));
}

void EvaluateBezier(Call& call)
{
    const float p0 = Number(call, 0), p1 = Number(call, 1), p2 = Number(call, 2), p3 = Number(call, 3);
    const float t = Math::ClampUnit(Number(call, 4)), t2 = t * t, t3 = t2 * t;
    call.PutNumber(p0 + t * (3.0f * p1 - 3.0f * p0) + t2 * (3.0f * p0 - 6.0f * p1 + 3.0f * p2) +
                   t3 * (-p0 + 3.0f * p1 - 3.0f * p2 + p3));
}

// From the second value (factor 0) to the third (factor 1).
void EvaluateCatmullRom(Call& call)
{
    call.PutNumber(Math::CatmullRom(Number(call, 0), Number(call, 1), Number(call, 2), Number(call, 3), Number(call, 4)));
}

// ---------------------------------------------------------------- segment intersections
// The segment runs from its start along the direction times the length (the direction is not
// normalised first). A hit is the point at the hit's distance from the start toward the end;
// a miss is three nils.

Ray GetSegment(Call& call)
{
    const Vector3 start = GetVector(call, 0);
    return Ray(start, start + GetVector(call, 3) * Number(call, 6));
}

void PutContact(Call& call, const Ray& segment, bool hit, float squaredDistance)
{
    if (!hit)
    {
        call.PutNil();
        call.PutNil();
        call.PutNil();
        return;
    }
    // A segment too short to have a direction gives its start.
    call.PutVector(segment.start + segment.GetDirection().GetNormalized() * std::sqrt(squaredDistance));
}

// Slabs on the segment's own direction. Unlike the engine's ray test, a segment of no length
// whose start lies in the box (every clip passed) meets it at its start.
bool IntersectBox(const Ray& segment, const BoundingBox& box, float& squaredDistance)
{
    const Vector3 w  = segment.GetDirection();
    float         t0 = 0.0f, t1 = Math::kMaxFloat;
    if (!Ray::ClipToBox(segment.start, w, box, t0, t1)) return false;
    if (t0 == 0.0f && t1 == Math::kMaxFloat && !w.IsZero()) return false;
    if (t0 > 0.0f)
    {
        squaredDistance = t0 * t0 * w.GetSquaredLength();
        return t0 <= 1.0f;
    }
    squaredDistance = 0.0f;
    return true;
}

// Either side of the plane is met; a plane whose normal is not of unit length is normalised.
void ComputeRayPlaneIntersection(Call& call)
{
    const Ray segment = GetSegment(call);
    Plane     plane(Number(call, 7), Number(call, 8), Number(call, 9), Number(call, 10));
    plane.Normalize();
    float      squaredDistance = 0.0f;
    const bool hit             = segment.IntersectPlane(plane, squaredDistance, false);
    PutContact(call, segment, hit, squaredDistance);
}

// A start inside the sphere is its own contact.
void ComputeRaySphereIntersection(Call& call)
{
    const Ray            segment = GetSegment(call);
    const BoundingSphere sphere(GetVector(call, 7), Number(call, 10));
    float                squaredDistance = 0.0f;
    const bool           hit             = segment.IntersectSphere(sphere, squaredDistance);
    PutContact(call, segment, hit, squaredDistance);
}

// A start inside the box is its own contact.
void ComputeRayAABoxIntersection(Call& call)
{
    const Ray         segment = GetSegment(call);
    const BoundingBox box(GetVector(call, 7), GetVector(call, 10));
    float             squaredDistance = 0.0f;
    const bool        hit             = IntersectBox(segment, box, squaredDistance);
    PutContact(call, segment, hit, squaredDistance);
}

// ---------------------------------------------------------------- vectors

void VectorAdd(Call& call) { call.PutVector(GetVector(call, 0) + GetVector(call, 3)); }
void VectorSubtract(Call& call) { call.PutVector(GetVector(call, 0) - GetVector(call, 3)); }
void VectorDotProduct(Call& call) { call.PutNumber(Vector3::Dot(GetVector(call, 0), GetVector(call, 3))); }
void VectorCrossProduct(Call& call) { call.PutVector(Vector3::Cross(GetVector(call, 0), GetVector(call, 3))); }
// The zero vector when the squared length is at most 1e-10.
void VectorNormalize(Call& call) { call.PutVector(GetVector(call, 0).GetNormalized()); }
void VectorLength(Call& call) { call.PutNumber(GetVector(call, 0).GetLength()); }
void VectorScale(Call& call) { call.PutVector(GetVector(call, 0) * Number(call, 3)); }

// The factor is not clamped: the line goes on past both vectors.
void VectorInterpolate(Call& call)
{
    const Vector3 from = GetVector(call, 0);
    call.PutVector(from + (GetVector(call, 3) - from) * Number(call, 6));
}

// Mirrored at the plane through the origin whose normal is the second vector, taken as it is.
void VectorReflect(Call& call)
{
    const Vector3 v = GetVector(call, 0), n = GetVector(call, 3);
    call.PutVector(v - n * (2.0f * Vector3::Dot(v, n)));
}

void VectorSetLength(Call& call) { call.PutVector(GetVector(call, 0).GetNormalized() * Number(call, 3)); }
} // namespace

// Every entry of the package is bound in the generated records; the operations built so far
// come before them.
#include "EngineCore/HighLevel/AI/API/AIScriptAPI_MathRecords.h"
