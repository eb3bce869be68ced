#pragma once
#include <cstdint>

// What the device needs of one visible light, parallel to the renderer's visible lights.
struct LightRecord
{
    uint16_t type;  // 1 point, 2 directional
    uint16_t flags; // the light's flag bits 0x100, 0x200 and 0x400
    float    position[3];
    float    inverseRange;
    uint32_t color; // 0xRRGGBBAA, faded
};
