#pragma once
#include <cstddef>
#include <cstdint>
#include <new>
#include <utility>
#include "EngineCore/LowLevel/Core/MemoryTag.h"

// The engine's one allocator. Every allocation passes its size, tag, source path and line;
// every release passes the size that was asked for. Counters are process-wide statistics.
class Memory
{
public:
    static void* Alloc(uint32_t size, MemoryTag tag, const char* sourcePath, uint32_t sourceLine);
    // Zero-filled block of count x size bytes; null when the product does not fit in 32 bits.
    static void* AllocZeroed(uint32_t count, uint32_t size, MemoryTag tag, const char* sourcePath, uint32_t sourceLine);
    static void  Free(void* block, uint32_t size);

    static uint32_t GetAllocationCount();
    static uint32_t GetUsedBytes();
    // The largest block allocated on any thread since the last reset (a block freed since
    // counts too): what an operation asked for at most, whatever it gave back.
    static uint32_t GetLargestAllocation();
    static void     ResetLargestAllocation();

    static void     AddGraphicBlock(MemoryTag tag, uint32_t bytes);
    static void     RemoveGraphicBlock(MemoryTag tag, uint32_t bytes);
    static uint32_t GetGraphicBytes();
    static uint32_t GetGraphicBlockCount();
    static uint32_t GetPeakGraphicBlockCount();
    static uint32_t GetPeakGraphicBytes();

    static void SetTagName(MemoryTag tag, const char* name);
    static void OnKernelShutdown();
    static void NotifyClientData(const void* data, uint32_t size);

    static void* Copy(void* dst, const void* src, uint32_t n);
    static void* Move(void* dst, const void* src, uint32_t n);

    // Objects are allocated with the allocator and constructed in place; owners destroy them
    // and free them with their size.
    template <typename T, typename... Args>
    static T* New(MemoryTag tag, const char* sourcePath, uint32_t sourceLine, Args&&... args)
    {
        void* p = Alloc(sizeof(T), tag, sourcePath, sourceLine);
        return p ? new (p) T(std::forward<Args>(args)...) : nullptr;
    }
    template <typename T>
    static void Delete(T* object)
    {
        if (!object) return;
        object->~T();
        Free(object, sizeof(T));
    }

    // Test seam: makes the next n calls of Alloc fail (0 turns it off); with skip, the first
    // `skip` calls succeed before the failures start.
    static void FailNextAllocations(uint32_t n, uint32_t skip = 0);
};

#define VEK_NEW(T, tag, ...) Memory::New<T>(tag, __FILE__, __LINE__, ##__VA_ARGS__)
#define VEK_DELETE(p) Memory::Delete(p)
