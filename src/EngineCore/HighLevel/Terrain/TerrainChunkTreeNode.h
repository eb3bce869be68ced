#pragma once
#include <cstdint>
#include "EngineCore/LowLevel/Core/BoundingBox.h"
#include "EngineCore/LowLevel/Core/String.h"

class GFXTexture;
class Object;

// A node of the terrain's chunk quadtree. A leaf stands for one chunk (chunk index, no
// children) and holds that chunk's object; an interior node stands for the block of chunks
// below its four children and holds a shape object of its own at its box centre (height 0).
// Either way the node holds one reference on its object.
struct TerrainChunkTreeNode
{
    enum Flag : uint32_t
    {
        kFlagGeometryOutOfDate = 0x02, // the node mesh must be rebuilt
        kFlagTexture0Failed    = 0x04, // texture layer 0, 1, 2 failed to load: no further attempt
        kFlagTexture1Failed    = 0x08,
        kFlagTexture2Failed    = 0x10,
        kFlagsTextureFailed    = 0x1C,
        kFlagTexture0Preloading = 0x20, // the file of texture layer 0, 1, 2 is being preloaded
        kFlagTexture1Preloading = 0x40,
        kFlagTexture2Preloading = 0x80,
    };

    TerrainChunkTreeNode()
        : parent(-1), chunk(-1), flags(kFlagGeometryOutOfDate), box(Vector3::Zero(), Vector3::Zero()), level(0), object(nullptr)
    {
        for (int i = 0; i < 4; ++i) children[i] = -1;
        for (int i = 0; i < 3; ++i)
        {
            textures[i]    = nullptr;
            textureKeys[i] = 0;
        }
    }
    bool IsLeaf() const { return children[0] < 0; }

    int32_t     parent;      // -1 for a root
    int32_t     children[4]; // -1 for a leaf
    int32_t     chunk;       // -1 for an interior node
    uint32_t    flags;
    BoundingBox box;
    uint8_t     level;       // 0 for a leaf, child 0's level + 1 above
    Object*     object;
    String      textureNames[3]; // colour, normal and lightmap layers; empty: no such layer
    GFXTexture* textures[3];     // null until loaded
    uint32_t    textureKeys[3];  // keys in the tree's texture table, 0 for none
};
