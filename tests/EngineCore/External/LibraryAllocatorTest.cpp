/*
 * Exercises the JPG and OGG memory wrappers directly and checks their effect on the shared
 * counters in Memory. Three of the tests read a counter first and compare against that start
 * value, so blocks already in use elsewhere do not disturb them. A block costs its requested size
 * plus one GlueAllocator header.
 */
#include <gtest/gtest.h>
#include <cstring>
#include "EngineCore/External/GlueAllocator.h"
#include "EngineCore/External/JPG/JPGMemoryWrapper.h"
#include "EngineCore/External/ogg/OGGMemoryWrapper.h"
#include "EngineCore/LowLevel/Core/Memory.h"

TEST(LibraryAllocator, BlockCountsItsSizeHeaderAndIsAligned)
{
    uint32_t bytes = Memory::GetUsedBytes();
    void* j = JPGMemoryWrapper::Malloc(100);
    void* o = OGGMemoryWrapper::Malloc(7);
    ASSERT_NE(j, nullptr);
    ASSERT_NE(o, nullptr);
    // The count uses the exact request sizes, 100 + 7 = 107 bytes plus two headers, with no
    // rounding up for the 16-byte alignment.
    EXPECT_EQ(Memory::GetUsedBytes(), bytes + 100 + GlueAllocator::kHeaderSize + 7 + GlueAllocator::kHeaderSize);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(j) % 16, 0u);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(o) % 16, 0u);
    JPGMemoryWrapper::Free(j);
    OGGMemoryWrapper::Free(o);
    EXPECT_EQ(Memory::GetUsedBytes(), bytes);
}

TEST(LibraryAllocator, ZeroSizesAndNullReleases)
{
    uint32_t blocks = Memory::GetAllocationCount();
    EXPECT_EQ(JPGMemoryWrapper::Malloc(0), nullptr);
    EXPECT_EQ(OGGMemoryWrapper::Malloc(0), nullptr);
    EXPECT_EQ(OGGMemoryWrapper::Calloc(0, 10), nullptr);
    EXPECT_EQ(OGGMemoryWrapper::Calloc(10, 0), nullptr);
    // The true product does not fit in size_t, so the call must give null and not a block of the
    // wrapped size.
    EXPECT_EQ(OGGMemoryWrapper::Calloc(SIZE_MAX / 2, 4), nullptr);
    JPGMemoryWrapper::Free(nullptr);
    OGGMemoryWrapper::Free(nullptr);
    EXPECT_EQ(Memory::GetAllocationCount(), blocks);
}

TEST(LibraryAllocator, CallocZeroFills)
{
    uint8_t* p = static_cast<uint8_t*>(OGGMemoryWrapper::Calloc(6, 5));
    ASSERT_NE(p, nullptr);
    for (int i = 0; i < 30; ++i) EXPECT_EQ(p[i], 0);
    OGGMemoryWrapper::Free(p);
}

TEST(LibraryAllocator, ReallocKeepsBytesAndReleases)
{
    uint32_t blocks = Memory::GetAllocationCount(), bytes = Memory::GetUsedBytes();
    char* p = static_cast<char*>(OGGMemoryWrapper::Realloc(nullptr, 4)); // from null: a Malloc
    ASSERT_NE(p, nullptr);
    std::memcpy(p, "abcd", 4);
    p = static_cast<char*>(OGGMemoryWrapper::Realloc(p, 8)); // growing keeps the old bytes
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(std::memcmp(p, "abcd", 4), 0);
    p = static_cast<char*>(OGGMemoryWrapper::Realloc(p, 2)); // shrinking keeps the first bytes
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(std::memcmp(p, "ab", 2), 0);
    // The counter follows the latest size: 2 bytes and one header, not the earlier 8.
    EXPECT_EQ(Memory::GetUsedBytes(), bytes + 2 + GlueAllocator::kHeaderSize);

    Memory::FailNextAllocations(1); // a failed growth leaves the old block valid
    EXPECT_EQ(OGGMemoryWrapper::Realloc(p, 100), nullptr);
    EXPECT_EQ(std::memcmp(p, "ab", 2), 0);

    // The null here means released, unlike the null of the failed growth above, so p must not be
    // used afterwards.
    EXPECT_EQ(OGGMemoryWrapper::Realloc(p, 0), nullptr); // to 0 releases
    EXPECT_EQ(Memory::GetAllocationCount(), blocks);
    EXPECT_EQ(Memory::GetUsedBytes(), bytes);
}
