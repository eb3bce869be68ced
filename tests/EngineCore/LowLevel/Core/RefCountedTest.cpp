/*
 * Follows a reference-counted object made with VEK_NEW: it starts with one reference, outlives an
 * AddRef and Release pair, and the last Release, called through a base pointer, runs the derived
 * destructor and returns its block and bytes.
 */
#include <gtest/gtest.h>
#include "EngineCore/LowLevel/Core/Memory.h"
#include "EngineCore/LowLevel/Core/RefCounted.h"

namespace
{
int g_destroyed = 0;
class Shared : public RefCounted
{
public:
    ~Shared() override { ++g_destroyed; }
    VEK_REFCOUNTED_RELEASE(Shared)
    char payload[40];
};
}

TEST(RefCounted, LastReleaseDestroysAndFrees)
{
    uint32_t blocks = Memory::GetAllocationCount(), bytes = Memory::GetUsedBytes();
    g_destroyed = 0;
    Shared* s = VEK_NEW(Shared, kMemoryTagMisc);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->GetRefCount(), 1u);
    s->AddRef();
    s->Release();
    EXPECT_EQ(s->GetRefCount(), 1u);
    EXPECT_EQ(g_destroyed, 0);
    RefCounted* base = s;
    base->Release();
    EXPECT_EQ(g_destroyed, 1);
    EXPECT_EQ(Memory::GetAllocationCount(), blocks);
    EXPECT_EQ(Memory::GetUsedBytes(), bytes);
}
