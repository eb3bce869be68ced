/*
 * Holds a sphere as a plain value; default initialisation leaves the radius unset.
 */
#pragma once
#include "EngineCore/LowLevel/Core/Vector3.h"

// A sphere {center, radius}.
struct BoundingSphere
{
    Vector3 center;
    float   radius;

    BoundingSphere() = default;
    constexpr BoundingSphere(const Vector3& c, float r) : center(c), radius(r) {}
};
