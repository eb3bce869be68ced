#pragma once
#include <cstdint>
#include "EngineCore/LowLevel/Core/String.h"

// An input event bound to one AI model of the user: only bound events are sent once a tree
// holds any binding.
struct HUDEventBinding
{
    uint32_t eventKey = 0; // event type in bits 24-31, filter in bits 0-23
    uint32_t target   = 0;
    String   aiModelName;
};
