#pragma once
#include <cstdint>
#include "EngineCore/LowLevel/Core/Array.h"
#include "EngineCore/LowLevel/Core/String.h"

class GFXTexture;
class HUDElement;

// One row of a List component. The three arrays grow independently: a cell exists in an array
// only up to that array's count.
struct HUDListItem
{
    enum : uint32_t { kFlagSelected = 0x02, kFlagSelectionDisabled = 0x04 };

    uint32_t                              flags = 0;
    Array<String, kMemoryTagHUD>          texts;
    Array<GFXTexture*, kMemoryTagHUD>     icons;    // counted references, null where none
    Array<HUDElement*, kMemoryTagHUD>     children; // components placed in cells, null where none
};
