#pragma once
#include <cstdint>

class GFXMaterial;
class Object;

// One entry of a render list: a mesh subset, a particle system, a polygon trail or a shape
// curve of one visible object, with what the passes sort and draw it by.
struct RenderItem
{
    enum : uint8_t
    {
        kFlagBatchable   = 0x1,
        kFlagExtraStream = 0x2,
    };

    // Bit 1: the subset may join a runtime batch; bit 2: the mesh instance supplies an extra
    // vertex stream for this subset. 0 for every item that is not a mesh subset.
    uint8_t      flags;
    uint8_t      vertexFormat;
    uint16_t     sortKey;
    // The item's place in its list as built, before the sort: the sorted list's places, kept,
    // are the order the next build tries first.
    uint32_t     builtIndex;
    Object*      object;
    GFXMaterial* material;
    // The mesh instance, particle-system instance, polygon-trail instance or curve.
    void*        instance;
    uint32_t     subset;
    // Squared distance from the camera to the centre of the object's bounding sphere.
    float        distance;
    float        screenSize;
    float        fade;
};
