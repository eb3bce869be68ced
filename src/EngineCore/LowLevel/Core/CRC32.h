#pragma once
#include <cstdint>

// The standard reflected CRC-32 (the one zlib computes). Names and paths are hashed with it
// exactly as given: no case folding, no separator normalisation.
class CRC32
{
public:
    static void     InitTable();
    static uint32_t Compute(uint32_t length, const void* bytes, uint32_t previous);
    static uint32_t ComputeString(const char* text, uint32_t previous);
};
