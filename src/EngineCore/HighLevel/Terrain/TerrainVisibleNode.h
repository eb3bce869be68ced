#pragma once
#include <cstdint>

class GFXTexture;
class Object;

// A node chosen by the chunk tree for this frame, as the renderer draws it.
struct TerrainVisibleNode
{
    int32_t     node;
    Object*     object;           // the node's object (a leaf's chunk object or an interior shape); the node holds it
    float       distance;         // smallest squared distance from a camera to the node object
    uint8_t     inView;           // 1 when the node box is inside or crosses a camera frustum
    GFXTexture* textures[3];      // the node's own or an ancestor's, layers 0 to 2
    float       textureTransform[4]; // offset z, offset x, scale z, scale x; (0, 0, 1, 1) for its own
};
