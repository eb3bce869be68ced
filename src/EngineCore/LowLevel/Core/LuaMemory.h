#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>

// The Lua state's memory, taken from the string manager's pools (the state runs on the
// frame thread, the pools' owner).
class LuaMemory
{
public:
    // Gives the block back with the size it was taken with.
    static void  Free(void* block, uint32_t oldSize);
    // A new block of newSize bytes; the smaller of the two sizes is copied from block (when
    // there is one), which is then released with oldSize. A new size of 0 only releases the
    // block and answers null. When no new block can be had for a shrink, the old block is
    // kept and returned (it is large enough): Lua counts on a shrink never failing.
    static void* Realloc(void* block, uint32_t oldSize, uint32_t newSize);
    // The allocator function of the Lua library (lua_Alloc), for lua_newstate.
    static void* Allocate(void* userData, void* block, size_t oldSize, size_t newSize);
    // How many blocks Lua states have asked for so far.
    static uint32_t GetAllocationCount() { return s_allocations.load(std::memory_order_relaxed); }

private:
    static std::atomic<uint32_t> s_allocations;
};
