/*
 * Checks the bookkeeping of the Memory allocator: live block and byte counts, the largest block
 * seen, and the separate graphic counters with their peaks. The counters belong to the whole
 * process, so most tests read a baseline first and expect changes relative to it. Free is given
 * the size again, and it has to match the size passed to Alloc for the byte count to return to its
 * baseline.
 */
#include <gtest/gtest.h>
#include <algorithm>
#include <thread>
#include <vector>
#include "EngineCore/LowLevel/Core/Memory.h"

TEST(Memory, AllocAndFreeKeepCountersBalanced)
{
    uint32_t blocks = Memory::GetAllocationCount(), bytes = Memory::GetUsedBytes();
    void* p[5];
    for (uint32_t i = 0; i < 5; ++i) p[i] = Memory::Alloc(10 + i, kMemoryTagMisc, __FILE__, __LINE__);
    EXPECT_EQ(Memory::GetAllocationCount(), blocks + 5);
    // The counter grows by the sizes asked for, 60 bytes in total, with no rounding or header
    // added.
    EXPECT_EQ(Memory::GetUsedBytes(), bytes + 10 + 11 + 12 + 13 + 14);
    for (uint32_t i = 0; i < 5; ++i) Memory::Free(p[i], 10 + i);
    EXPECT_EQ(Memory::GetAllocationCount(), blocks);
    EXPECT_EQ(Memory::GetUsedBytes(), bytes);
}

TEST(Memory, FailedAllocChangesNothing)
{
    uint32_t blocks = Memory::GetAllocationCount(), bytes = Memory::GetUsedBytes();
    // Makes just the next allocation fail, so the null path runs without using up memory.
    Memory::FailNextAllocations(1);
    EXPECT_EQ(Memory::Alloc(64, kMemoryTagMisc, __FILE__, __LINE__), nullptr);
    EXPECT_EQ(Memory::GetAllocationCount(), blocks);
    EXPECT_EQ(Memory::GetUsedBytes(), bytes);
}

TEST(Memory, ZeroedAllocationRefusesOverflowingProduct)
{
    uint32_t bytes = Memory::GetUsedBytes();
    // The product is 0x100010000, which does not fit in 32 bits. Cut to 32 bits it would be
    // 0x10000, a far smaller block than the caller asked for, so the call must return null.
    EXPECT_EQ(Memory::AllocZeroed(0x10000, 0x10001, kMemoryTagMisc, __FILE__, __LINE__), nullptr);
    EXPECT_EQ(Memory::GetUsedBytes(), bytes);
    uint8_t* p = static_cast<uint8_t*>(Memory::AllocZeroed(8, 4, kMemoryTagMisc, __FILE__, __LINE__));
    ASSERT_NE(p, nullptr);
    for (int i = 0; i < 32; ++i) EXPECT_EQ(p[i], 0);
    // Free takes the total size, 8 * 4, and not the element count.
    Memory::Free(p, 32);
}

TEST(Memory, CountersStayExactAcrossThreads)
{
    // Blocks taken on one thread and released on another, by threads that have ended (whose
    // counts live on for the next threads), still balance to the last byte when read.
    uint32_t blocks = Memory::GetAllocationCount(), bytes = Memory::GetUsedBytes();
    std::vector<void*> taken(64, nullptr);
    std::vector<std::thread> makers;
    for (int t = 0; t < 4; ++t)
        makers.emplace_back([&taken, t] {
            // Thread t fills slots t, t + 4, t + 8 and so on. No slot is shared between threads,
            // so the vector needs no lock.
            for (int i = t; i < 64; i += 4) taken[size_t(i)] = Memory::Alloc(uint32_t(100 + i), kMemoryTagMisc, __FILE__, __LINE__);
        });
    // Joining first makes the slots written by the threads visible here and keeps the counts
    // steady while they are read.
    for (std::thread& m : makers) m.join();
    EXPECT_EQ(Memory::GetAllocationCount(), blocks + 64);
    uint32_t expected = 0;
    for (int i = 0; i < 64; ++i) expected += uint32_t(100 + i);
    EXPECT_EQ(Memory::GetUsedBytes(), bytes + expected);
    // Half released here, half on new threads.
    for (int i = 0; i < 32; ++i) Memory::Free(taken[size_t(i)], uint32_t(100 + i));
    std::vector<std::thread> releasers;
    for (int t = 0; t < 2; ++t)
        releasers.emplace_back([&taken, t] {
            for (int i = 32 + t; i < 64; i += 2) Memory::Free(taken[size_t(i)], uint32_t(100 + i));
        });
    for (std::thread& r : releasers) r.join();
    EXPECT_EQ(Memory::GetAllocationCount(), blocks);
    EXPECT_EQ(Memory::GetUsedBytes(), bytes);
}

TEST(Memory, TheLargestBlockIsKeptUntilReset)
{
    // Freed blocks count, and so do those of other threads.
    Memory::ResetLargestAllocation();
    EXPECT_EQ(Memory::GetLargestAllocation(), 0u);
    Memory::Free(Memory::Alloc(5000, kMemoryTagMisc, __FILE__, __LINE__), 5000);
    Memory::Free(Memory::Alloc(700, kMemoryTagMisc, __FILE__, __LINE__), 700);
    // The later block of 700 must not replace the larger value, although the 5000 bytes are
    // already freed.
    EXPECT_EQ(Memory::GetLargestAllocation(), 5000u);
    std::thread([] { Memory::Free(Memory::Alloc(9000, kMemoryTagMisc, __FILE__, __LINE__), 9000); }).join();
    EXPECT_EQ(Memory::GetLargestAllocation(), 9000u);
    Memory::ResetLargestAllocation();
    // The record set by the thread that has ended must be cleared too, not just the one of the
    // calling thread.
    EXPECT_EQ(Memory::GetLargestAllocation(), 0u);
}

TEST(Memory, GraphicCountersKeepTheirPeaks)
{
    // Other tests of the same process may have left blocks and raised the peaks: every
    // expectation is growth from what was there before.
    uint32_t bytes = Memory::GetGraphicBytes(), blocks = Memory::GetGraphicBlockCount();
    uint32_t peakBytes = Memory::GetPeakGraphicBytes(), peakBlocks = Memory::GetPeakGraphicBlockCount();
    ASSERT_GE(peakBytes, bytes);
    ASSERT_GE(peakBlocks, blocks);
    // Large enough that the total passes any earlier peak.
    uint32_t big = peakBytes - bytes + 100;
    Memory::AddGraphicBlock(kMemoryTagTextures, big);
    Memory::AddGraphicBlock(kMemoryTagMeshes, 50);
    Memory::RemoveGraphicBlock(kMemoryTagTextures, big);
    EXPECT_EQ(Memory::GetGraphicBytes(), bytes + 50);
    EXPECT_EQ(Memory::GetGraphicBlockCount(), blocks + 1);
    // The peak was reached while both blocks were live, so removing the large one does not lower
    // it.
    EXPECT_EQ(Memory::GetPeakGraphicBytes(), bytes + big + 50);
    // Unlike the byte peak, the block peak may have been higher before this test, so the larger of
    // the two values is expected.
    EXPECT_EQ(Memory::GetPeakGraphicBlockCount(), std::max(peakBlocks, blocks + 2));
    Memory::RemoveGraphicBlock(kMemoryTagMeshes, 50);
    EXPECT_EQ(Memory::GetGraphicBytes(), bytes);
    EXPECT_EQ(Memory::GetPeakGraphicBytes(), bytes + big + 50);
}

TEST(Memory, CopyAndMove)
{
    char buffer[8] = {'a', 'b', 'c', 'd', 'e', 'f', 'g', 0};
    // The ranges overlap: a plain forward copy could read bytes it had already overwritten. Moving
    // "abcd" up by one replaces b to e and leaves f and g.
    EXPECT_EQ(Memory::Move(buffer + 1, buffer, 4), buffer + 1);
    EXPECT_STREQ(buffer, "aabcdfg");
    char out[4] = {};
    // Only three bytes are copied; the zero already in out[3] ends the string.
    EXPECT_EQ(Memory::Copy(out, "xyz", 3), out);
    EXPECT_STREQ(out, "xyz");
}
