#pragma once
#include "EngineCore/LowLevel/Core/Vector3.h"

class Object;

// One contact of a physics step, as the scene's contact generation hands it to each of the
// two controllers of a colliding pair (the second receives the normal negated).
struct DYNContact
{
    Vector3 position; // global
    Vector3 normal;
    // The object at the other side, or null for a geometry without object. Valid for the frame
    // it was recorded in.
    Object* other;
};
