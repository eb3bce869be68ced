#include "EngineCore/LowLevel/Core/Color.h"

uint8_t Color::ChannelToByte(float v)
{
    float s = v * 255.0f;
    // Compare before converting: a float beyond the integer range (or NaN) has no defined
    // integer value, and both ends clamp anyway.
    if (!(s > 0.0f)) return 0;
    if (s >= 255.0f) return 255;
    return uint8_t(int32_t(s));
}

uint32_t Color::PackRGBA(float r, float g, float b, float a)
{
    return (uint32_t(ChannelToByte(r)) << 24) | (uint32_t(ChannelToByte(g)) << 16) |
           (uint32_t(ChannelToByte(b)) << 8) | uint32_t(ChannelToByte(a));
}
