#pragma once
#include <cstdint>
#include "EngineCore/HighLevel/Scene/SceneSectorPVS.h"
#include "EngineCore/LowLevel/Core/BoundingBox.h"

// One node of a scene's sector tree: a box cut in two along one axis, or a leaf.
struct SceneSector
{
    enum Axis : uint8_t { kAxisNone = 0, kAxisX = 1, kAxisY = 2, kAxisZ = 3 };

    int32_t        parent;     // -1 for the root
    int32_t        upperChild; // the side at and above the split; -1 for a leaf
    int32_t        lowerChild;
    uint16_t       depth;      // 0 for the root
    uint8_t        stamp;      // the manager's stamp at the last visibility update that reached it
    uint8_t        axis;
    float          split;
    BoundingBox    box;
    SceneSectorPVS pvs;
};
