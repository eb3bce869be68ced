#pragma once
#include <cstdint>
#include "EngineCore/LowLevel/Core/String.h"

// One timer of a HUD template.
struct HUDTemplateTimer
{
    uint32_t period = 0; // milliseconds
    String   tickActionName;
};
