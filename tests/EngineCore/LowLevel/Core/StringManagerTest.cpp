#include <gtest/gtest.h>
#include <cstring>
#include <thread>
#include <vector>
#include "EngineCore/LowLevel/Core/LuaMemory.h"
#include "EngineCore/LowLevel/Core/Pool.h"
#include "EngineCore/LowLevel/Core/StringManager.h"

namespace
{
struct Payload
{
    uint64_t a, b;
};

// Runs f on a thread other than the pools' owner and waits for it.
template <typename F>
void OnOtherThread(F f)
{
    std::thread t(f);
    t.join();
}
}

TEST(Pool, TakeGiveAndLinks)
{
    uint32_t blocks = Memory::GetAllocationCount();
    {
        Pool<Payload, 4> pool(kMemoryTagStrings, "test", 1);
        EXPECT_EQ(pool.GetCapacity(), 4u);
        Payload* p[4];
        for (int i = 0; i < 4; ++i) p[i] = pool.Take();
        // The free list is in address order.
        for (int i = 1; i < 4; ++i) EXPECT_GT(p[i], p[i - 1]);
        EXPECT_EQ(pool.Take(), nullptr); // full
        EXPECT_EQ(pool.GetUsedCount(), 4u);
        EXPECT_TRUE(pool.Contains(p[3]));
        Payload outside;
        EXPECT_FALSE(pool.Contains(&outside));

        // Giving back from the middle, the head and the tail of the used list keeps both lists sound.
        pool.Give(p[1]);
        pool.Give(p[3]); // most recently taken: the used head
        pool.Give(p[0]);
        EXPECT_EQ(pool.GetUsedCount(), 1u);
        EXPECT_EQ(pool.Take(), p[0]); // last in, first out
        EXPECT_EQ(pool.Take(), p[3]);
        EXPECT_EQ(pool.Take(), p[1]);
        EXPECT_EQ(pool.Take(), nullptr);
        for (Payload* q : p) pool.Give(q);
        EXPECT_EQ(pool.GetUsedCount(), 0u);
        EXPECT_EQ(pool.GetFreeCount(), 4u);
    }
    EXPECT_EQ(Memory::GetAllocationCount(), blocks);
}

TEST(Pool, FailedPageHasNoSlots)
{
    Memory::FailNextAllocations(1);
    Pool<Payload, 8> pool(kMemoryTagStrings, "test", 1);
    Memory::FailNextAllocations(0);
    EXPECT_EQ(pool.GetCapacity(), 0u);
    EXPECT_EQ(pool.Take(), nullptr);
    EXPECT_TRUE(pool.Init(kMemoryTagStrings, "test", 1));
    EXPECT_NE(pool.Take(), nullptr);
}

TEST(StringManager, RequestSizesChooseTheirClass)
{
    StringManager m;
    struct Case { uint32_t size; uint32_t classIndex; } cases[] = {
        {0, 0}, {1, 0}, {16, 0}, {17, 1}, {32, 1}, {33, 2}, {64, 2}, {65, 3}, {128, 3}, {129, 4}, {256, 4},
        {257, StringManager::kClassCount}};
    for (const Case& c : cases)
    {
        uint32_t used = Memory::GetUsedBytes();
        char* block = m.Alloc(c.size);
        ASSERT_NE(block, nullptr) << c.size;
        EXPECT_EQ(m.FindBlockClass(block), c.classIndex) << c.size;
        if (c.classIndex == StringManager::kClassCount)
        {
            EXPECT_EQ(Memory::GetUsedBytes(), used + c.size + StringManager::kSizeWordHeader);
        }
        std::memset(block, 0x5A, c.size);
        m.Free(c.size ? c.size : 1, block); // a size of 0 would release nothing
        EXPECT_EQ(block, nullptr);
    }
    EXPECT_EQ(m.GetPageCount(0), 1u);
    EXPECT_EQ(m.GetUsedSlotCount(0), 0u);
}

TEST(StringManager, OtherThreadsGetSizeWordBlocks)
{
    StringManager m;
    uint32_t used = Memory::GetUsedBytes();
    OnOtherThread([&] {
        EXPECT_EQ(m.Alloc(0), nullptr);
        for (uint32_t size : {1u, 16u, 17u, 256u, 257u})
        {
            char* block = m.Alloc(size);
            ASSERT_NE(block, nullptr);
            EXPECT_EQ(m.FindBlockClass(block), StringManager::kClassCount);
            m.Free(size, block);
        }
    });
    for (uint32_t i = 0; i < StringManager::kClassCount; ++i) EXPECT_EQ(m.GetPageCount(i), 0u);
    EXPECT_EQ(Memory::GetUsedBytes(), used);
}

TEST(StringManager, FreeListIsLastInFirstOut)
{
    StringManager m;
    char* a = m.Alloc(20);
    char* b = m.Alloc(20);
    char* kept = b;
    m.Free(20, b);
    EXPECT_EQ(m.Alloc(30), kept);
    m.Free(20, a);
    m.Free(30, kept);
}

TEST(StringManager, A8193rdSmallBlockOpensASecondPage)
{
    StringManager m;
    std::vector<char*> blocks;
    for (int i = 0; i < 8192; ++i) blocks.push_back(m.Alloc(16));
    EXPECT_EQ(m.GetPageCount(0), 1u);
    EXPECT_EQ(m.GetFreeSlotCount(0), 0u);
    blocks.push_back(m.Alloc(1));
    EXPECT_EQ(m.GetPageCount(0), 2u);
    EXPECT_EQ(m.FindBlockClass(blocks.back()), 0u);
    // The first page with a free slot, in creation order, serves.
    char* early = blocks[5];
    m.Free(16, blocks[5]);
    blocks[5] = m.Alloc(16);
    EXPECT_EQ(blocks[5], early);
    for (char*& b : blocks) m.Free(16, b);
    EXPECT_EQ(m.GetPageCount(0), 2u); // pages stay
    EXPECT_EQ(m.GetUsedSlotCount(0), 0u);
    EXPECT_EQ(m.GetFreeSlotCount(0), 2u * 8192u);
}

TEST(StringManager, FailedPageFallsBackToASizeWordBlock)
{
    StringManager m;
    uint32_t count = Memory::GetAllocationCount();
    char* first = m.Alloc(40); // the page array's block and the first page
    EXPECT_EQ(Memory::GetAllocationCount(), count + 2);
    std::vector<char*> fill;
    for (uint32_t i = 1; i < 4096; ++i) fill.push_back(m.Alloc(64));
    // The page array has room for a second record; the second page's block fails.
    Memory::FailNextAllocations(1);
    char* block = m.Alloc(50); // the general allocator serves it
    Memory::FailNextAllocations(0);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(m.FindBlockClass(block), StringManager::kClassCount);
    EXPECT_EQ(m.GetPageCount(2), 2u); // the empty page record stays behind
    uint32_t used = Memory::GetUsedBytes();
    m.Free(50, block); // found in no page: released with its size word
    EXPECT_EQ(Memory::GetUsedBytes(), used - 50 - StringManager::kSizeWordHeader);
    char* again = m.Alloc(64); // the empty record is skipped, a new page serves
    EXPECT_EQ(m.FindBlockClass(again), 2u);
    m.Free(64, again);
    for (char*& b : fill) m.Free(64, b);
    m.Free(40, first);
}

TEST(StringManager, PooledBlockReleasedOnAnotherThreadGoesBackSafely)
{
    StringManager m;
    char* a = m.Alloc(24);
    char* other = m.Alloc(24);
    char* released = a;
    OnOtherThread([&] { m.Free(24, a); });
    EXPECT_EQ(a, nullptr);
    EXPECT_EQ(m.GetReturnedBlockCount(), 1u);
    EXPECT_EQ(m.GetUsedSlotCount(1), 2u); // parked, not yet in its page
    // The owner's next call puts it back; as the newest free block it serves next.
    EXPECT_EQ(m.Alloc(32), released);
    EXPECT_EQ(m.GetReturnedBlockCount(), 0u);
    EXPECT_EQ(m.GetUsedSlotCount(1), 2u);

    // Many releases from several threads at once, while the owner keeps working.
    std::vector<char*> blocks;
    for (int i = 0; i < 4000; ++i) blocks.push_back(m.Alloc(8 + (i % 5) * 50));
    std::vector<std::thread> workers;
    for (int t = 0; t < 4; ++t)
        workers.emplace_back([&, t] {
            for (size_t i = t; i < blocks.size(); i += 4)
            {
                char* b = blocks[i];
                m.Free(8 + uint32_t(i % 5) * 50, b);
            }
        });
    std::vector<char*> mine;
    for (int i = 0; i < 2000; ++i) mine.push_back(m.Alloc(16));
    for (std::thread& w : workers) w.join();
    for (char*& b : mine) m.Free(16, b);
    char* last = m.Alloc(1); // drains the rest
    m.Free(1, last);
    EXPECT_EQ(m.GetReturnedBlockCount(), 0u);
    m.Free(24, other);
    m.Free(32, released);
    for (uint32_t i = 0; i < StringManager::kClassCount; ++i) EXPECT_EQ(m.GetUsedSlotCount(i), 0u) << i;
}

TEST(StringManager, SizeWordBlockReleasedOnAnotherThread)
{
    StringManager m;
    char* big = m.Alloc(1000);
    uint32_t used = Memory::GetUsedBytes();
    OnOtherThread([&] { m.Free(1000, big); });
    EXPECT_EQ(Memory::GetUsedBytes(), used - 1000 - StringManager::kSizeWordHeader);
    char* small = nullptr;
    OnOtherThread([&] { small = m.Alloc(10); });
    m.Free(10, small); // a foreign size-word block released by the owner
    EXPECT_EQ(Memory::GetUsedBytes(), used - 1000 - StringManager::kSizeWordHeader);
}

TEST(StringManager, NothingHappensForSizeZeroOrNull)
{
    StringManager m;
    char* none = nullptr;
    m.Free(16, none);
    char* block = m.Alloc(16);
    char* kept  = block;
    m.Free(0, block);
    EXPECT_EQ(block, kept);
    EXPECT_EQ(m.GetUsedSlotCount(0), 1u);
    m.Free(16, block);
}

TEST(LuaMemory, ReallocMovesIntoTheSmallerClass)
{
    StringManager& m = StringManager::GetInstance();
    char* old = static_cast<char*>(LuaMemory::Realloc(nullptr, 0, 40));
    ASSERT_NE(old, nullptr);
    EXPECT_EQ(m.FindBlockClass(old), 2u);
    for (int i = 0; i < 40; ++i) old[i] = char(i + 1);
    char* fresh = static_cast<char*>(LuaMemory::Realloc(old, 40, 20));
    ASSERT_NE(fresh, nullptr);
    EXPECT_NE(fresh, old);
    EXPECT_EQ(m.FindBlockClass(fresh), 1u);
    for (int i = 0; i < 20; ++i) EXPECT_EQ(fresh[i], char(i + 1));
    // The old block went back to the 64-byte class: it is the next one handed out.
    char* next = m.Alloc(40);
    EXPECT_EQ(next, old);
    m.Free(40, next);
    LuaMemory::Free(fresh, 20);
}

TEST(LuaMemory, AllocatorFunctionFreesOnZeroAndKeepsBlocksItCannotShrink)
{
    uint32_t used = Memory::GetUsedBytes();
    void* p = LuaMemory::Allocate(nullptr, nullptr, 0, 300);
    ASSERT_NE(p, nullptr);
    std::memset(p, 7, 300);
    void* grown = LuaMemory::Allocate(nullptr, p, 300, 600);
    ASSERT_NE(grown, nullptr);
    EXPECT_EQ(static_cast<char*>(grown)[299], 7);

    // No memory for the smaller block: the old one is kept and still released correctly.
    Memory::FailNextAllocations(1);
    void* shrunk = LuaMemory::Allocate(nullptr, grown, 600, 280);
    Memory::FailNextAllocations(0);
    EXPECT_EQ(shrunk, grown);
    // No memory to grow: null, the block is untouched.
    Memory::FailNextAllocations(1);
    EXPECT_EQ(LuaMemory::Allocate(nullptr, shrunk, 280, 5000), nullptr);
    Memory::FailNextAllocations(0);

    EXPECT_EQ(LuaMemory::Allocate(nullptr, shrunk, 280, 0), nullptr); // release
    EXPECT_EQ(Memory::GetUsedBytes(), used);
}

TEST(LuaMemory, ReleaseWithSmallerSizeFindsTheRightPage)
{
    StringManager& m = StringManager::GetInstance();
    char* block = m.Alloc(200);
    uint32_t used256 = m.GetUsedSlotCount(4);
    uint32_t used16  = m.GetUsedSlotCount(0);
    LuaMemory::Free(block, 10); // as after a shrink that kept the block
    EXPECT_EQ(m.GetUsedSlotCount(4), used256 - 1);
    EXPECT_EQ(m.GetUsedSlotCount(0), used16);
}
