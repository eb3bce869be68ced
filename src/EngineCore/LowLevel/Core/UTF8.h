#pragma once
#include <cstdint>

// Code points to and from UTF-8 byte sequences.
class UTF8
{
public:
    // Writes 1 to 4 bytes (no terminator) and returns how many.
    static uint32_t EncodeCodePoint(uint32_t codePoint, uint8_t* output);
    static uint32_t EncodeCodePoint(int32_t codePoint, uint8_t* output);
    // Length of the sequence at the start of text (1 to 6), or 0 with codePoint 0 when malformed.
    static uint32_t DecodeCodePoint(const char* text, uint32_t& codePoint);
    static uint16_t DecodeCodePoint16(const char* text);
    static uint32_t DecodeCodePoint32(const char* text);
    static uint32_t CountCharacters(const char* text);
};
