#pragma once
#include <cstdint>

// Colour words are 0xRRGGBBAA: red in the most significant byte, alpha in the least.
class Color
{
public:
    // Each channel in [0, 1] times 255, truncated toward zero and clamped to 0..255.
    static uint32_t PackRGBA(float r, float g, float b, float a);
    static uint8_t  ChannelToByte(float v);
    // Moves each byte of the colour toward the target's by the factor in 255ths: nothing below
    // 1e-6, the target itself above 0.999999.
    static void     Lerp(uint32_t& color, uint32_t target, float t);
};
