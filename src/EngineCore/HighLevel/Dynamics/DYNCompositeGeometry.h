#pragma once
#include <cstdint>
#include "EngineCore/LowLevel/Core/Vector3.h"

// One part of a composite rigid body: a sphere, box or capsule placed in the body's local
// space. Stored by value in the controller's part list and in its record.
struct DYNCompositeGeometry
{
    // Kept as read and written; nothing interprets it yet.
    uint16_t flags;
    // 1 sphere, 2 box, 3 capsule; any other type adds no mass and makes no geometry.
    uint8_t  type;
    // Sphere: radius first (the others mean nothing); box: the three sizes; capsule: radius,
    // length and axis (0 X, 1 Y, 2 Z) as a float.
    Vector3  dimensions;
    Vector3  offset;
};
