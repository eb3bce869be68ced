/*
 * Allocates float arrays whose element count sits in the four bytes before the returned pointer;
 * Free steps back to that word to rebuild the byte size.
 */
#include "EngineCore/LowLevel/Core/FloatBlock.h"
#include "EngineCore/LowLevel/Core/Memory.h"
#include <cstring>

float* FloatBlock::Alloc(uint32_t count, const char* sourcePath, uint32_t sourceLine)
{
    uint64_t bytes = 4 + uint64_t(count) * sizeof(float);
    // A count of 0x3FFFFFFF needs 0x100000000 bytes and is refused.
    if (count == 0 || bytes > 0xFFFFFFFFull) return nullptr;
    uint8_t* block = static_cast<uint8_t*>(Memory::Alloc(uint32_t(bytes), kMemoryTagNone, sourcePath, sourceLine));
    if (!block) return nullptr;
    std::memcpy(block, &count, 4);
    return reinterpret_cast<float*>(block + 4);
}

void FloatBlock::Free(float* values)
{
    if (!values) return;
    uint8_t* block = reinterpret_cast<uint8_t*>(values) - 4;
    uint32_t count;
    std::memcpy(&count, block, 4);
    Memory::Free(block, 4 + count * uint32_t(sizeof(float)));
}
