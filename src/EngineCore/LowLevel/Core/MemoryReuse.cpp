/*
 * Holds freed blocks of the armed size on a stack behind one lock: Keep pushes, Take pops the
 * latest.
 */
#include "EngineCore/LowLevel/Core/MemoryReuse.h"
#include <cstdlib>

std::atomic<uint32_t> MemoryReuse::s_size{0};

namespace
{
// The kept blocks, behind a spin lock: only tests arm the seam.
std::atomic_flag g_lock = ATOMIC_FLAG_INIT;
void*            g_blocks[MemoryReuse::kKeptBlocks];
uint32_t         g_count = 0;

struct Lock
{
    Lock()
    {
        while (g_lock.test_and_set(std::memory_order_acquire)) {}
    }
    ~Lock() { g_lock.clear(std::memory_order_release); }
};
} // namespace

void MemoryReuse::Arm(uint32_t size)
{
    Lock lock;
    // Changing the size and emptying the stack under one lock keeps a block of the old size from
    // being handed out for the new one.
    s_size.store(size, std::memory_order_relaxed);
    while (g_count != 0) std::free(g_blocks[--g_count]);
}

void* MemoryReuse::Take(uint32_t size)
{
    Lock lock;
    // Arm may have changed the size since the caller's unlocked IsArmedFor, so it is compared
    // again here.
    if (s_size.load(std::memory_order_relaxed) != size || g_count == 0) return nullptr;
    return g_blocks[--g_count];
}

bool MemoryReuse::Keep(void* block, uint32_t size)
{
    Lock lock;
    if (!block || s_size.load(std::memory_order_relaxed) != size || g_count == kKeptBlocks) return false;
    g_blocks[g_count++] = block;
    return true;
}
