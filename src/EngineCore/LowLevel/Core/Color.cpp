#include <cmath>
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

void Color::Lerp(uint32_t& color, uint32_t target, float t)
{
    if (t < 1e-6f) return;
    if (t > 0.999999f)
    {
        color = target;
        return;
    }
    const int32_t step = int32_t(std::floor(t * 255.0f));
    uint32_t      out  = 0;
    for (int shift = 24; shift >= 0; shift -= 8)
    {
        const int32_t from = int32_t((color >> shift) & 0xFF);
        const int32_t to   = int32_t((target >> shift) & 0xFF);
        // Integer division truncates toward zero, so a byte moving down stops short like one
        // moving up.
        const int32_t value = from + (to - from) * step / 255;
        out |= uint32_t(value & 0xFF) << shift;
    }
    color = out;
}
