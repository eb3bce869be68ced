#pragma once
#include <cstdint>

class HUDAction;
class HUDTree;

// A repeating HUD timer: every `period` seconds it starts its tick action. Owned by its tree.
struct HUDTimer
{
    float      elapsed    = 0.0f;
    uint32_t   state      = 0;
    float      period     = 1.0f;
    HUDAction* tickAction = nullptr; // not owned; may name a destroyed action
    HUDTree*   tree       = nullptr;
};
