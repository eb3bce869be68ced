#pragma once
#include "EngineCore/LowLevel/Core/Array.h"

class GFXRenderMap;
class HUDElement;

// Top-level components drawn into a render map instead of the screen. Owned by its tree.
struct HUDOffscreenOutput
{
    GFXRenderMap*                     targetRenderMap = nullptr; // counted
    Array<HUDElement*, kMemoryTagHUD> components;                // no duplicates
};
