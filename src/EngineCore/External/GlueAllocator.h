#pragma once
#include <cstdint>
#include <cstddef>
#include "EngineCore/LowLevel/Core/MemoryTag.h"

// Size-prefixed blocks shared by the library allocation glue. The header holds the size the
// library asked for; it is 16 bytes rather than one 32-bit word so that the library's bytes
// keep the 16-byte alignment that malloc promises on this 64-bit machine.
class GlueAllocator
{
public:
    static constexpr uint32_t kHeaderSize = 16;

    static void*    Alloc(size_t size, MemoryTag tag, const char* sourcePath, uint32_t sourceLine);
    static void     Free(void* p);
    static uint32_t GetSize(const void* p);
};
