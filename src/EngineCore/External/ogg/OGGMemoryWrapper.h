#pragma once
#include <cstdint>
#include <cstddef>

// Allocation functions of the Ogg, Vorbis and Theora libraries, routed to the engine's
// allocator with a size header in front of each block (the libraries free without a size).
//
// Not installed: the system's libogg, libvorbis and libtheora offer no way to set their
// allocator at run time. Their _ogg_malloc family is a compile-time macro naming malloc,
// calloc, realloc and free (ogg/os_types.h), so the built libraries call the C library
// directly. Routing them here needs libraries built with these names in that header, or the
// static archives relinked with those four symbols renamed (libtheoradec.a also pulls in
// cairo for its debugging output).
class OGGMemoryWrapper
{
public:
    static void* Malloc(size_t size);
    static void* Calloc(size_t count, size_t size);
    static void* Realloc(void* p, size_t size);
    static void  Free(void* p);
};
