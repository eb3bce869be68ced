#pragma once
#include <cstdint>
#include "EngineCore/LowLevel/Core/Vector3.h"

// One contact of a physics step, as the scene's contact generation hands it to each of the
// two controllers of a colliding pair (the second receives the normal negated).
struct DYNContact
{
    Vector3 position; // global
    Vector3 normal;
    // The identifier of the object at the other side, looked up in the owner's scene when it
    // is asked for: the list outlives the frame of its step, and that object may go meanwhile.
    uint32_t otherID;
    // 0 for a geometry without object (a terrain chunk).
    uint8_t  hasOther;
};
