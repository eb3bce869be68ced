#pragma once
#include <cstddef>

// The physics library's memory handlers: every block it asks for comes from the engine's
// allocator under the dynamics tag. Each block carries a 16-byte header holding its size, so
// the address handed to the library keeps the allocator's 16-byte alignment (the library stores
// doubles and vectors there) and a block is always freed with the size it was made with.
class DynamicsMemory
{
public:
    static constexpr size_t kHeaderSize = 16;

    // Size 0 gives null; null when the allocator fails.
    static void* Alloc(size_t size);
    // New size 0 frees the old block and gives null. When the new block cannot be made, null is
    // returned and the old block stays. Otherwise min(old, new) bytes move and the old block goes.
    static void* Realloc(void* block, size_t oldSize, size_t newSize);
    // Null does nothing; the size argument is ignored for the stored one.
    static void  Free(void* block, size_t size);

    // Hands the three handlers to the library. Done once, before the library is initialised, so
    // that no block made by one allocator is freed by the other; later calls change nothing.
    static void Install();
    static bool IsInstalled();
};
