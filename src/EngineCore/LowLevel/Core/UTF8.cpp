/*
 * Converts between code points and UTF-8 bytes using the bit patterns of the lead and continuation
 * bytes. The 16-bit and 32-bit decoders rely on DecodeCodePoint, which sets its result to 0 before
 * it can fail, and they drop the length it returns.
 */
#include "EngineCore/LowLevel/Core/UTF8.h"

uint32_t UTF8::EncodeCodePoint(uint32_t v, uint8_t* out)
{
    if (v < 0x80)
    {
        out[0] = uint8_t(v);
        return 1;
    }
    if (v < 0x800)
    {
        out[0] = uint8_t(0xC0 | (v >> 6));
        out[1] = uint8_t(0x80 | (v & 0x3F));
        return 2;
    }
    if (v < 0x10000)
    {
        // Example: 0x20AC splits into 2, 0x02 and 0x2C, written as E2 82 AC.
        out[0] = uint8_t(0xE0 | (v >> 12));
        out[1] = uint8_t(0x80 | ((v >> 6) & 0x3F));
        out[2] = uint8_t(0x80 | (v & 0x3F));
        return 3;
    }
    // Up to 0x10FFFF the shifted bits are at most 4 and don't overlap 0xF0, so the XOR acts as an
    // OR.
    out[0] = uint8_t(0xF0 ^ ((v >> 18) & 0x0F));
    out[1] = uint8_t(0x80 | ((v >> 12) & 0x3F));
    out[2] = uint8_t(0x80 | ((v >> 6) & 0x3F));
    out[3] = uint8_t(0x80 | (v & 0x3F));
    return 4;
}

uint32_t UTF8::EncodeCodePoint(int32_t v, uint8_t* out) { return EncodeCodePoint(uint32_t(v), out); }

uint32_t UTF8::DecodeCodePoint(const char* text, uint32_t& codePoint)
{
    codePoint = 0;
    if (!text) return 0;
    const uint8_t* p = reinterpret_cast<const uint8_t*>(text);
    uint8_t first = p[0];
    // A terminating zero also lands here and returns length 1, so a loop over text must test for
    // the end itself.
    if (first < 0x80)
    {
        codePoint = first;
        return 1;
    }
    uint32_t length, value;
    if      ((first & 0xE0) == 0xC0) { length = 2; value = first & 0x1F; }
    else if ((first & 0xF0) == 0xE0) { length = 3; value = first & 0x0F; }
    else if ((first & 0xF8) == 0xF0) { length = 4; value = first & 0x07; }
    else if ((first & 0xFC) == 0xF8) { length = 5; value = first & 0x03; }
    else if ((first & 0xFE) == 0xFC) { length = 6; value = first & 0x01; }
    else return 0;
    for (uint32_t i = 1; i < length; ++i)
    {
        // The terminating zero is not a continuation byte, so a cut sequence stops here.
        if ((p[i] & 0xC0) != 0x80) return 0;
        // Each byte adds six bits: E2 82 AC goes from 2 to 0x82 to 0x20AC.
        value = (value << 6) | (p[i] & 0x3F);
    }
    codePoint = value;
    return length;
}

uint16_t UTF8::DecodeCodePoint16(const char* text)
{
    uint32_t v;
    DecodeCodePoint(text, v);
    // Larger code points keep only their low 16 bits: 0x1F600 becomes 0xF600.
    return uint16_t(v & 0xFFFF);
}

uint32_t UTF8::DecodeCodePoint32(const char* text)
{
    uint32_t v;
    DecodeCodePoint(text, v);
    return v;
}

// Counts the bytes that are not continuation bytes, without validating sequences.
uint32_t UTF8::CountCharacters(const char* text)
{
    if (!text) return 0;
    uint32_t n = 0;
    for (const uint8_t* p = reinterpret_cast<const uint8_t*>(text); *p; ++p)
        if ((*p & 0xC0) != 0x80) ++n;
    return n;
}
