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

uint8_t Color::ChannelToByte16(float v)
{
    const float s = v * 255.0f;
    int32_t     i = 0;
    if (s >= 2147483647.0f) i = 2147483647;
    else if (s <= -2147483648.0f) i = int32_t(-2147483647 - 1);
    else if (s == s) i = int32_t(s);
    const int16_t low = int16_t(uint16_t(uint32_t(i) & 0xFFFFu));
    return low < 0 ? 0 : (low > 255 ? 255 : uint8_t(low));
}

uint32_t Color::PackRGBA(float r, float g, float b, float a)
{
    return (uint32_t(ChannelToByte(r)) << 24) | (uint32_t(ChannelToByte(g)) << 16) |
           (uint32_t(ChannelToByte(b)) << 8) | uint32_t(ChannelToByte(a));
}
