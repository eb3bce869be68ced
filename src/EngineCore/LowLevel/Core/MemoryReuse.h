#pragma once
#include <atomic>
#include <cstdint>

// Test seam of the allocator: while armed with a size, blocks of exactly that many bytes that
// Memory::Free releases are kept (the last kKeptBlocks of them) and handed back, last freed
// first, to the next Memory::Alloc calls of that size, as an allocator that reuses addresses
// at once would. A test then sees a freed address given to a new object even under a
// sanitizer, whose quarantine never reuses one at once. Engine code never arms it; Memory asks
// it only when the armed size matches (one relaxed load otherwise).
class MemoryReuse
{
public:
    static constexpr uint32_t kKeptBlocks = 64;

    // Arms the seam for blocks of size bytes; 0 disarms it. Either way the blocks kept so far
    // are freed.
    static void Arm(uint32_t size);
    static bool IsArmedFor(uint32_t size) { return size != 0 && s_size.load(std::memory_order_relaxed) == size; }

    // Memory's side: a kept block of the size, or null; and whether a freed block was kept
    // (the caller then does not free it).
    static void* Take(uint32_t size);
    static bool  Keep(void* block, uint32_t size);

private:
    static std::atomic<uint32_t> s_size;
};
