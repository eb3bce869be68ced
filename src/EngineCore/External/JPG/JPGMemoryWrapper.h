#pragma once
#include <cstdint>
#include <cstddef>

// Allocation functions handed to the JPEG library, whose release calls do not pass a size:
// each block carries the requested size in a header in front of the library's bytes.
class JPGMemoryWrapper
{
public:
    static void* Malloc(size_t size);
    static void  Free(void* p);
};
