#include "EngineCore/LowLevel/Core/Memory.h"
#include <atomic>
#include <cstdlib>
#include <cstring>

namespace
{
// Atomic so that statistics from worker threads are not lost; nothing depends on them.
std::atomic<uint32_t> g_allocationCount{0};
std::atomic<uint32_t> g_usedBytes{0};
std::atomic<uint32_t> g_graphicBlocks{0};
std::atomic<uint32_t> g_graphicBytes{0};
std::atomic<uint32_t> g_peakGraphicBlocks{0};
std::atomic<uint32_t> g_peakGraphicBytes{0};
std::atomic<uint32_t> g_failNext{0};
std::atomic<uint32_t> g_failSkip{0};

void RaisePeak(std::atomic<uint32_t>& peak, uint32_t value)
{
    uint32_t old = peak.load(std::memory_order_relaxed);
    while (value > old && !peak.compare_exchange_weak(old, value, std::memory_order_relaxed)) {}
}
}

void* Memory::Alloc(uint32_t size, MemoryTag, const char*, uint32_t)
{
    if (g_failNext.load(std::memory_order_relaxed) != 0)
    {
        uint32_t skip = g_failSkip.load();
        while (skip != 0 && !g_failSkip.compare_exchange_weak(skip, skip - 1)) {}
        if (skip == 0)
        {
            uint32_t n = g_failNext.load();
            while (n != 0 && !g_failNext.compare_exchange_weak(n, n - 1)) {}
            if (n != 0) return nullptr;
        }
    }
    // malloc(0) may return null; every block is at least one byte so that a successful
    // allocation is never mistaken for a failure.
    void* block = std::malloc(size ? size : 1);
    if (!block) return nullptr;
    g_allocationCount.fetch_add(1, std::memory_order_relaxed);
    g_usedBytes.fetch_add(size, std::memory_order_relaxed);
    return block;
}

void* Memory::AllocZeroed(uint32_t count, uint32_t size, MemoryTag tag, const char* sourcePath, uint32_t sourceLine)
{
    uint64_t total = uint64_t(count) * size;
    if (total > 0xFFFFFFFFull) return nullptr;
    void* block = Alloc(uint32_t(total), tag, sourcePath, sourceLine);
    if (block) std::memset(block, 0, size_t(total));
    return block;
}

void Memory::Free(void* block, uint32_t size)
{
    g_allocationCount.fetch_sub(1, std::memory_order_relaxed);
    g_usedBytes.fetch_sub(size, std::memory_order_relaxed);
    std::free(block);
}

uint32_t Memory::GetAllocationCount() { return g_allocationCount.load(std::memory_order_relaxed); }
uint32_t Memory::GetUsedBytes()       { return g_usedBytes.load(std::memory_order_relaxed); }

void Memory::AddGraphicBlock(MemoryTag, uint32_t bytes)
{
    uint32_t count = g_graphicBlocks.fetch_add(1, std::memory_order_relaxed) + 1;
    uint32_t total = g_graphicBytes.fetch_add(bytes, std::memory_order_relaxed) + bytes;
    RaisePeak(g_peakGraphicBlocks, count);
    RaisePeak(g_peakGraphicBytes, total);
}

void Memory::RemoveGraphicBlock(MemoryTag, uint32_t bytes)
{
    g_graphicBlocks.fetch_sub(1, std::memory_order_relaxed);
    g_graphicBytes.fetch_sub(bytes, std::memory_order_relaxed);
}

uint32_t Memory::GetGraphicBytes()          { return g_graphicBytes.load(std::memory_order_relaxed); }
uint32_t Memory::GetGraphicBlockCount()     { return g_graphicBlocks.load(std::memory_order_relaxed); }
uint32_t Memory::GetPeakGraphicBlockCount() { return g_peakGraphicBlocks.load(std::memory_order_relaxed); }
uint32_t Memory::GetPeakGraphicBytes()      { return g_peakGraphicBytes.load(std::memory_order_relaxed); }

void Memory::SetTagName(MemoryTag, const char*) {}
void Memory::OnKernelShutdown() {}
void Memory::NotifyClientData(const void*, uint32_t) {}

void* Memory::Copy(void* dst, const void* src, uint32_t n)
{
    if (n) std::memcpy(dst, src, n);
    return dst;
}

void* Memory::Move(void* dst, const void* src, uint32_t n)
{
    if (n) std::memmove(dst, src, n);
    return dst;
}

void Memory::FailNextAllocations(uint32_t n, uint32_t skip)
{
    g_failSkip.store(n ? skip : 0);
    g_failNext.store(n);
}
