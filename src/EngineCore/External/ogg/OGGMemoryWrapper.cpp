/*
 * Offers malloc-style calls on top of GlueAllocator, whose size header tells Realloc how much the
 * old block holds.
 */
#include "EngineCore/External/ogg/OGGMemoryWrapper.h"
#include "EngineCore/External/GlueAllocator.h"
#include "EngineCore/LowLevel/Core/Memory.h"
#include <cstring>

static const char* const kSourcePath = "src/EngineCore/External/ogg/OGGMemoryWrapper";

void* OGGMemoryWrapper::Malloc(size_t size) { return GlueAllocator::Alloc(size, kMemoryTagSounds, kSourcePath, 12); }

void* OGGMemoryWrapper::Calloc(size_t count, size_t size)
{
    // Dividing instead of multiplying tests for overflow before the product is formed.
    if (count == 0 || size == 0 || count > SIZE_MAX / size) return nullptr;
    size_t total = count * size;
    void* p = GlueAllocator::Alloc(total, kMemoryTagSounds, kSourcePath, 23);
    if (p) std::memset(p, 0, total);
    return p;
}

void* OGGMemoryWrapper::Realloc(void* p, size_t size)
{
    // Size 0 only frees p and returns null; a null p makes this a plain allocation.
    void* block = nullptr;
    if (size != 0)
    {
        block = GlueAllocator::Alloc(size, kMemoryTagSounds, kSourcePath, 37);
        if (!block) return nullptr; // p stays valid and untouched
    }
    if (p)
    {
        size_t old = GlueAllocator::GetSize(p);
        // The smaller size bounds the copy: growing 100 to 150 bytes copies 100, shrinking to 40
        // copies 40.
        if (block) Memory::Copy(block, p, uint32_t(old < size ? old : size));
        GlueAllocator::Free(p);
    }
    return block;
}

void OGGMemoryWrapper::Free(void* p) { GlueAllocator::Free(p); }
