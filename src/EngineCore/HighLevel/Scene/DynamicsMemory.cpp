/*
 * Serves ODE's memory requests from the engine's allocator, which wants a block's size when the
 * block is freed. Alloc writes that size into a header in front of the block, and Realloc and Free
 * find it there again, so all three must be installed together.
 */
#include "EngineCore/HighLevel/Scene/DynamicsMemory.h"
#include <cstdint>
#include <cstring>
#include <ode/ode.h>
#include "EngineCore/LowLevel/Core/Memory.h"

namespace
{
bool g_installed = false;

unsigned char* HeaderOf(void* block) { return static_cast<unsigned char*>(block) - DynamicsMemory::kHeaderSize; }
size_t StoredSize(void* block)
{
    size_t size;
    std::memcpy(&size, HeaderOf(block), sizeof(size));
    return size;
}
}

void* DynamicsMemory::Alloc(size_t size)
{
    // The engine's allocator takes a 32-bit size. Subtracting the header from the limit avoids an
    // overflow that adding it to size could cause.
    if (size == 0 || size > size_t(UINT32_MAX) - kHeaderSize) return nullptr;
    void* raw = Memory::Alloc(uint32_t(size + kHeaderSize), kMemoryTagDynamics, __FILE__, __LINE__);
    if (!raw) return nullptr;
    std::memcpy(raw, &size, sizeof(size));
    return static_cast<unsigned char*>(raw) + kHeaderSize;
}

void* DynamicsMemory::Realloc(void* block, size_t oldSize, size_t newSize)
{
    if (newSize == 0)
    {
        Free(block, oldSize);
        return nullptr;
    }
    void* fresh = Alloc(newSize);
    if (!fresh) return nullptr; // the old block stays the library's
    if (block)
    {
        // The stored size bounds the copy even when the caller's old size is wrong.
        const size_t stored = StoredSize(block);
        const size_t oldBytes = oldSize < stored ? oldSize : stored;
        // With a passed old size of 100, a stored size of 64 and a new size of 200, 64 bytes are
        // copied.
        std::memcpy(fresh, block, oldBytes < newSize ? oldBytes : newSize);
        Free(block, oldSize);
    }
    return fresh;
}

void DynamicsMemory::Free(void* block, size_t)
{
    if (!block) return;
    Memory::Free(HeaderOf(block), uint32_t(StoredSize(block) + kHeaderSize));
}

void DynamicsMemory::Install()
{
    if (g_installed) return;
    dSetAllocHandler(&DynamicsMemory::Alloc);
    dSetReallocHandler(&DynamicsMemory::Realloc);
    dSetFreeHandler(&DynamicsMemory::Free);
    g_installed = true;
}

bool DynamicsMemory::IsInstalled() { return g_installed; }
