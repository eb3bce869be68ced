#pragma once
#include <cstdint>

// Float arrays that carry their element count in a 32-bit word in front of the values, so
// they are released without another record of their size (tag 0).
class FloatBlock
{
public:
    static float* Alloc(uint32_t count, const char* sourcePath, uint32_t sourceLine);
    static void   Free(float* values);
};
