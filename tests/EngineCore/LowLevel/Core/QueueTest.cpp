/*
 * Exercises a ring of fixed capacity: filling, wrapping, indexing from the front, resizing and
 * running without a block. Memory's allocation count and forced failures show when a block is
 * taken or refused.
 */
#include <gtest/gtest.h>
#include "EngineCore/LowLevel/Core/Queue.h"

TEST(Queue, FillsWrapsAndKeepsOrder)
{
    Queue<uint32_t> q(4);
    for (uint32_t i = 1; i <= 4; ++i) EXPECT_TRUE(q.Push(i));
    EXPECT_TRUE(q.IsFull());
    EXPECT_FALSE(q.Push(5));
    EXPECT_EQ(q.Front(), 1u);
    q.Pop();
    uint32_t blocks = Memory::GetAllocationCount();
    // The ring holds 2, 3, 4 after the pop, so 5 goes into the slot that 1 left.
    EXPECT_TRUE(q.Push(5)); // wraps into the first slot, allocating nothing
    EXPECT_EQ(Memory::GetAllocationCount(), blocks);
    std::vector<uint32_t> out;
    for (uint32_t i = 0; i < q.GetCount(); ++i) out.push_back(*q.At(i));
    EXPECT_EQ(out, (std::vector<uint32_t>{2, 3, 4, 5}));
    EXPECT_EQ(q.At(q.GetCount()), nullptr);
    // Ten rounds pass the four slots more than twice; the first turns 2, 3, 4, 5 into 3, 4, 5,
    // 102.
    for (int round = 0; round < 10; ++round) // At(0) is the front after any number of wraps
    {
        uint32_t front = q.Front();
        q.Pop();
        q.Push(front + 100);
        EXPECT_EQ(*q.At(0), q.Front());
    }
}

TEST(Queue, PopOnEmptyAndClear)
{
    Queue<uint32_t> q(2);
    // Must leave the count at 0 rather than let the unsigned value run below zero.
    q.Pop();
    EXPECT_EQ(q.GetCount(), 0u);
    q.Push(1);
    *q.At(0) = 0; // slots may be overwritten in place
    EXPECT_EQ(q.Front(), 0u);
    q.Clear();
    EXPECT_TRUE(q.IsEmpty());
    EXPECT_EQ(q.GetCapacity(), 2u);
}

TEST(Queue, SetCapacityReplacesTheBlockOnlyWhenItChanges)
{
    Queue<uint32_t> q(4);
    q.Push(1);
    uint32_t blocks = Memory::GetAllocationCount();
    // Asking for the current capacity still drops the contents but keeps the block.
    EXPECT_TRUE(q.SetCapacity(4));
    EXPECT_TRUE(q.IsEmpty());
    EXPECT_EQ(Memory::GetAllocationCount(), blocks);
    EXPECT_TRUE(q.SetCapacity(8));
    EXPECT_EQ(q.GetCapacity(), 8u);
    // An unchanged count means the old block was given back when the new one was taken.
    EXPECT_EQ(Memory::GetAllocationCount(), blocks);
    Memory::FailNextAllocations(1);
    EXPECT_FALSE(q.SetCapacity(16));
    // The old block isn't kept as a fallback: after a failure the capacity is 0, not 8.
    EXPECT_EQ(q.GetCapacity(), 0u);
    EXPECT_TRUE(q.IsFull());
}

TEST(Queue, FailedAllocationGivesARingThatRefusesEverything)
{
    Memory::FailNextAllocations(1);
    Queue<uint64_t> q(128);
    EXPECT_EQ(q.GetCapacity(), 0u);
    // With no slots, zero entries already fill the ring, which is what makes Push refuse.
    EXPECT_TRUE(q.IsFull());
    EXPECT_FALSE(q.Push(1));
    q.Pop();
}
