#include "EngineCore/LowLevel/Core/Memory.h"
#include "EngineCore/LowLevel/Core/MemoryReuse.h"
#include <atomic>
#include <cstdlib>
#include <cstring>

namespace
{
// Block and byte counts are kept per thread: each thread adds to its own record with a plain
// load and store (it is the only writer), and a reader sums every record. A block freed on
// another thread than the one that allocated it lowers that thread's record, so a record may
// go below zero while the sum stays exact. Records are never freed: a thread that ends gives
// its record back for the next new thread, counts included.
struct ThreadCounters
{
    std::atomic<int64_t>  blocks{0};
    std::atomic<int64_t>  bytes{0};
    std::atomic<uint32_t> largest{0}; // the largest block asked for since the last reset
    std::atomic<bool>     inUse{true};
    ThreadCounters*       next = nullptr;
};

std::atomic<ThreadCounters*> g_counterRecords{nullptr};
thread_local ThreadCounters* t_counters = nullptr;

ThreadCounters* ClaimCounters()
{
    for (ThreadCounters* r = g_counterRecords.load(std::memory_order_acquire); r; r = r->next)
    {
        bool expected = false;
        if (!r->inUse.load(std::memory_order_relaxed) && r->inUse.compare_exchange_strong(expected, true))
            return r;
    }
    ThreadCounters* r = new ThreadCounters;
    r->next = g_counterRecords.load(std::memory_order_relaxed);
    while (!g_counterRecords.compare_exchange_weak(r->next, r, std::memory_order_release, std::memory_order_relaxed)) {}
    return r;
}

// Gives the thread's record back when the thread ends.
struct CounterRelease
{
    ThreadCounters* record = nullptr;
    ~CounterRelease()
    {
        if (!record) return;
        if (t_counters == record) t_counters = nullptr;
        record->inUse.store(false, std::memory_order_release);
    }
};

ThreadCounters& ThisThreadCounters()
{
    ThreadCounters* r = t_counters;
    if (__builtin_expect(r != nullptr, 1)) return *r;
    r          = ClaimCounters();
    t_counters = r;
    static thread_local CounterRelease release;
    release.record = r;
    return *r;
}

inline void AddToCounters(int64_t blocks, int64_t bytes)
{
    ThreadCounters& c = ThisThreadCounters();
    c.blocks.store(c.blocks.load(std::memory_order_relaxed) + blocks, std::memory_order_relaxed);
    c.bytes.store(c.bytes.load(std::memory_order_relaxed) + bytes, std::memory_order_relaxed);
}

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

// The next n allocations fail, after the first `skip` (the test seam).
bool InjectedFailure()
{
    uint32_t skip = g_failSkip.load();
    while (skip != 0 && !g_failSkip.compare_exchange_weak(skip, skip - 1)) {}
    if (skip != 0) return false;
    uint32_t n = g_failNext.load();
    while (n != 0 && !g_failNext.compare_exchange_weak(n, n - 1)) {}
    return n != 0;
}
}

void* Memory::Alloc(uint32_t size, MemoryTag, const char*, uint32_t)
{
    // A plain load on the common path; the injection seam is taken only when armed.
    if (__builtin_expect(g_failNext.load(std::memory_order_relaxed) != 0, 0) && InjectedFailure()) return nullptr;
    void* block = __builtin_expect(MemoryReuse::IsArmedFor(size), 0) ? MemoryReuse::Take(size) : nullptr;
    // malloc(0) may return null; every block is at least one byte so that a successful
    // allocation is never mistaken for a failure.
    if (!block) block = std::malloc(size ? size : 1);
    if (!block) return nullptr;
    AddToCounters(1, size);
    ThreadCounters& c = ThisThreadCounters();
    if (size > c.largest.load(std::memory_order_relaxed)) c.largest.store(size, std::memory_order_relaxed);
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
    AddToCounters(-1, -int64_t(size));
    if (__builtin_expect(MemoryReuse::IsArmedFor(size), 0) && MemoryReuse::Keep(block, size)) return;
    std::free(block);
}

namespace
{
int64_t SumCounters(std::atomic<int64_t> ThreadCounters::*field)
{
    int64_t total = 0;
    for (ThreadCounters* r = g_counterRecords.load(std::memory_order_acquire); r; r = r->next)
        total += (r->*field).load(std::memory_order_relaxed);
    return total;
}
}

uint32_t Memory::GetLargestAllocation()
{
    uint32_t largest = 0;
    for (ThreadCounters* r = g_counterRecords.load(std::memory_order_acquire); r; r = r->next)
        if (r->largest.load(std::memory_order_relaxed) > largest) largest = r->largest.load(std::memory_order_relaxed);
    return largest;
}

void Memory::ResetLargestAllocation()
{
    for (ThreadCounters* r = g_counterRecords.load(std::memory_order_acquire); r; r = r->next)
        r->largest.store(0, std::memory_order_relaxed);
}

uint32_t Memory::GetAllocationCount() { return uint32_t(SumCounters(&ThreadCounters::blocks)); }
uint32_t Memory::GetUsedBytes()       { return uint32_t(SumCounters(&ThreadCounters::bytes)); }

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
