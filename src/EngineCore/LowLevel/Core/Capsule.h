#pragma once
#include "EngineCore/LowLevel/Core/Vector3.h"

// A segment a -> b with a radius: a capsule to the frustum, a capped cylinder to the rays.
struct Capsule
{
    Vector3 a;
    Vector3 b;
    float   radius;

    Capsule() = default;
    constexpr Capsule(const Vector3& a_, const Vector3& b_, float r) : a(a_), b(b_), radius(r) {}
};
