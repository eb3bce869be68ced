#pragma once
#include <cstdint>

// Colour words are 0xRRGGBBAA: red in the most significant byte, alpha in the least.
class Color
{
public:
    // Each channel in [0, 1] times 255, truncated toward zero and clamped to 0..255.
    static uint32_t PackRGBA(float r, float g, float b, float a);
    static uint8_t  ChannelToByte(float v);
    // The conversion script values take: times 255, truncated toward zero (saturating at the
    // integer range, NaN giving 0), the low 16 bits read as a signed number, clamped to
    // 0..255. It matches ChannelToByte in [0, 1] but wraps far outside: 200 gives 0.
    static uint8_t  ChannelToByte16(float v);
};
