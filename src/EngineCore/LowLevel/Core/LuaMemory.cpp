/*
 * Serves Lua's allocator callback from StringManager's blocks: Allocate checks the sizes, then
 * Realloc takes a new block, copies and releases the old one.
 */
#include "EngineCore/LowLevel/Core/LuaMemory.h"
#include <cstring>
#include "EngineCore/LowLevel/Core/StringManager.h"

std::atomic<uint32_t> LuaMemory::s_allocations{0};

void LuaMemory::Free(void* block, uint32_t oldSize)
{
    StringManager::GetInstance().FreeBlock(oldSize, block);
}

void* LuaMemory::Realloc(void* block, uint32_t oldSize, uint32_t newSize)
{
    if (newSize == 0)
    {
        Free(block, oldSize);
        return nullptr;
    }
    StringManager& manager = StringManager::GetInstance();
    s_allocations.fetch_add(1, std::memory_order_relaxed);
    char* fresh = manager.Alloc(newSize);
    // The old block is released only after the copy, so when growing fails Lua still owns it
    // unchanged.
    if (!fresh) return (block && newSize <= oldSize) ? block : nullptr;
    if (block)
    {
        std::memcpy(fresh, block, oldSize < newSize ? oldSize : newSize);
        manager.FreeBlock(oldSize, block);
    }
    return fresh;
}

void* LuaMemory::Allocate(void*, void* block, size_t oldSize, size_t newSize)
{
    // The engine's blocks are sized with 32 bits.
    if (newSize > 0xFFFFFFFFu) return nullptr;
    // Without a block, Lua may pass a type tag in oldSize instead of a size.
    if (!block) oldSize = 0;
    if (oldSize > 0xFFFFFFFFu) return nullptr;
    return Realloc(block, uint32_t(oldSize), uint32_t(newSize));
}
