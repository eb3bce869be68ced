/*
 * Keeps each block's requested size in a header in front of it, so that blocks can be freed or
 * measured from the pointer alone.
 */
#include "EngineCore/External/GlueAllocator.h"
#include "EngineCore/LowLevel/Core/Memory.h"

void* GlueAllocator::Alloc(size_t size, MemoryTag tag, const char* sourcePath, uint32_t sourceLine)
{
    // Size plus header must fit in 32 bits: 0xFFFFFFEF is the largest request that passes.
    if (size == 0 || size > 0xFFFFFFFFu - kHeaderSize) return nullptr;
    uint8_t* block = static_cast<uint8_t*>(Memory::Alloc(uint32_t(size) + kHeaderSize, tag, sourcePath, sourceLine));
    if (!block) return nullptr;
    *reinterpret_cast<uint32_t*>(block) = uint32_t(size);
    return block + kHeaderSize;
}

void GlueAllocator::Free(void* p)
{
    if (!p) return;
    uint8_t* block = static_cast<uint8_t*>(p) - kHeaderSize;
    Memory::Free(block, *reinterpret_cast<uint32_t*>(block) + kHeaderSize);
}

uint32_t GlueAllocator::GetSize(const void* p)
{
    return *reinterpret_cast<const uint32_t*>(static_cast<const uint8_t*>(p) - kHeaderSize);
}
