#pragma once
#include <cstdint>
#include "EngineCore/LowLevel/Core/Vector3.h"

// One walkable point of a navigation mesh, linked to up to eight grid neighbours.
// Neighbour slots: 0 (z - spacing), 1 (z + spacing), 2 (x + spacing), 3 (x - spacing),
// 4 (x + s, z - s), 5 (x + s, z + s), 6 (x - s, z - s), 7 (x - s, z + s).
struct SceneNavigationNode
{
    enum Flags : uint16_t
    {
        kFlagBorder   = 0x0001,  // one of the four axis neighbours is missing
        kFlagInUse    = 0x0100,  // claimed by a navigation controller
        kFlagDisabled = 0x0200,
    };
    static constexpr uint32_t kNeighbourCount = 8;

    uint16_t             flags;
    uint8_t              selection;    // bit 0: selected for removal
    uint8_t              searchStamp;  // open or closed stamp of the search that last reached it
    int32_t              cluster;      // -1 before the clusters are built
    float                estimate;     // path search: cost so far plus the remaining estimate
    float                cost;
    float                remaining;
    uint32_t             openPosition; // path search: its place in the open list while open
    SceneNavigationNode* parent;
    Vector3              position;
    int32_t              neighbours[kNeighbourCount];

    void Reset(const Vector3& at)
    {
        flags = 0; selection = 0; searchStamp = 0; cluster = -1;
        estimate = cost = remaining = 0.0f; openPosition = 0; parent = nullptr; position = at;
        for (int32_t& n : neighbours) n = -1;
    }
    bool IsDisabled() const { return (flags & kFlagDisabled) != 0; }
    bool IsInUse() const { return (flags & kFlagInUse) != 0; }
};
