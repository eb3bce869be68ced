#pragma once
#include <cstdint>
#include <cstddef>

// Allocation functions of the Ogg, Vorbis and Theora libraries, routed to the engine's
// allocator with a size header in front of each block (the libraries free without a size).
class OGGMemoryWrapper
{
public:
    static void* Malloc(size_t size);
    static void* Calloc(size_t count, size_t size);
    static void* Realloc(void* p, size_t size);
    static void  Free(void* p);
};
