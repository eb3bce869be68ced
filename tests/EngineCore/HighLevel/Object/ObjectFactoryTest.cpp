/*
 * Checks how the object factory hands out and takes back objects, mostly by comparing counters.
 * Objects come from a fixed pool first and from single allocations once it is full, and an
 * object's last Release gives its place back. The tests read the factory's used count and the
 * allocator's block and byte counts around each step, so a leak or a stray allocation shows as a
 * changed number. Cloning, depth-first numbering and the log dump are checked on small sets of
 * objects, which each test releases before it ends.
 */
#include <gtest/gtest.h>
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectGroupAttributes.h"
#include "EngineCore/LowLevel/Core/Memory.h"
#include "ObjectTestSupport.h"
#include "support/LogCapture.h"

TEST_F(KernelObjectsTest, PoolServesFirstThenSingleAllocations)
{
    std::vector<Object*> live;
    for (uint32_t i = 0; i < ObjectFactory::kPoolCapacity; ++i) live.push_back(Factory().CreateObject(0, 0));
    EXPECT_EQ(Factory().GetUsedCount(), ObjectFactory::kPoolCapacity);
    for (Object* o : live) ASSERT_TRUE(Factory().IsPooled(o));

    // Read only after the pool is full, so the differences below belong to the one extra object.
    const uint32_t blocks = Memory::GetAllocationCount();
    Object* alone = Factory().CreateObject(ObjectAttributes::kTypeCamera, 0);
    ASSERT_NE(alone, nullptr);
    EXPECT_FALSE(Factory().IsPooled(alone));
    EXPECT_EQ(Memory::GetAllocationCount(), blocks + 2); // the object and its camera
    // The used count covers pool slots only, so it stays at capacity although one more object is
    // alive.
    EXPECT_EQ(Factory().GetUsedCount(), ObjectFactory::kPoolCapacity);
    alone->Release();
    EXPECT_EQ(Memory::GetAllocationCount(), blocks); // freed, not pooled

    // A released slot is the next one handed out, holding a freshly made object.
    Object* recycled = live[500];
    // ID, attributes and state are all changed first, so the zeroes read after Release show that
    // the slot is reset on release and not on the next creation.
    recycled->SetID(9);
    recycled->CreateAttributes(ObjectAttributes::kTypeLight, true);
    recycled->SetStateFlag(Object::kStateVisible, true);
    recycled->Release();
    EXPECT_EQ(Factory().GetUsedCount(), ObjectFactory::kPoolCapacity - 1);
    EXPECT_EQ(recycled->GetID(), 0u);
    EXPECT_EQ(recycled->GetKindFlags(), 0u);
    EXPECT_EQ(recycled->GetStateFlags(), 0u);
    // A free slot already carries the one reference that its next owner will receive.
    EXPECT_EQ(recycled->GetRefCount(), 1u);
    Object* again = Factory().CreateObject(0, 0);
    EXPECT_EQ(again, recycled);
    live[500] = again;
    for (Object* o : live) o->Release();
    EXPECT_EQ(Factory().GetUsedCount(), 0u);
}

TEST_F(KernelObjectsTest, PooledDummyCostsNoAllocation)
{
    // One round before the baseline keeps anything set up by a first creation out of the
    // comparison.
    Factory().CreateObject(0, 0)->Release();
    const uint32_t blocks = Memory::GetAllocationCount();
    const uint32_t bytes  = Memory::GetUsedBytes();
    for (int i = 0; i < 100; ++i) Factory().CreateObject(0, 0)->Release();
    EXPECT_EQ(Memory::GetAllocationCount(), blocks);
    EXPECT_EQ(Memory::GetUsedBytes(), bytes);
}

TEST_F(KernelObjectsTest, CloneAndNumbering)
{
    EXPECT_EQ(Factory().CloneObject(nullptr, 1), nullptr);

    // a(b(c, d), e): numbered depth first.
    Object* a = Factory().CreateObject(ObjectAttributes::kTypeGroup, 0);
    Object* b = Factory().CreateObject(ObjectAttributes::kTypeGroup, 0);
    Object* c = Factory().CreateObject(0, 0);
    Object* d = Factory().CreateObject(0, 0);
    Object* e = Factory().CreateObject(0, 0);
    a->GetGroupAttributes()->AddChild(b, false, -1);
    b->GetGroupAttributes()->AddChild(c, false, -1);
    b->GetGroupAttributes()->AddChild(d, false, -1);
    a->GetGroupAttributes()->AddChild(e, false, -1);
    // Each child had two references, the creator's and the parent link's. Dropping the creator's
    // leaves the tree owned by a, so releasing a frees all five.
    for (Object* o : {b, c, d, e}) o->Release();
    // The result is the next unused number: five objects starting at 10 take 10 to 14, which gives
    // 15.
    EXPECT_EQ(Factory().NumberHierarchy(a, 10), 15u);
    EXPECT_EQ(a->GetID(), 10u);
    EXPECT_EQ(b->GetID(), 11u);
    EXPECT_EQ(c->GetID(), 12u);
    EXPECT_EQ(d->GetID(), 13u);
    EXPECT_EQ(e->GetID(), 14u);

    // A clone numbered on creation: only the new object itself is numbered (its children
    // come with the copy that follows).
    Object* clone = Factory().CloneObject(a, 40);
    EXPECT_EQ(clone->GetID(), 40u);
    // The source child b has ID 11 by now, so a 0 here means that IDs are not copied to cloned
    // children.
    EXPECT_EQ(clone->GetGroupAttributes()->GetChildAt(0)->GetID(), 0u);
    clone->Release();
    a->Release();
    EXPECT_EQ(Factory().GetUsedCount(), 0u);
}

TEST_F(KernelObjectsTest, DumpListsThePooledLiveObjects)
{
    Object* objects[3];
    for (Object*& o : objects) o = Factory().CreateObject(0, 0);
    // Leaves object 0 with two references, object 1 released and object 2 with one. The dump
    // prints the count in brackets, so object 2 comes first with (1), then object 0 with (2).
    objects[0]->AddRef();
    objects[1]->Release();
    LogCapture log;
    Factory().Dump();
    std::vector<std::string> lines;
    for (const LogCapture::Entry& e : log.Entries())
    {
        EXPECT_EQ(e.channel, 1u);
        EXPECT_EQ(e.level, 'M');
        lines.push_back(e.text);
    }
    // The most recently taken slot first.
    EXPECT_EQ(lines, (std::vector<std::string>{"========================", "Dumping Object Factory :", "========================",
                                               "2 Objects :", "    -> '' (1)", "    -> '' (2)", "========================"}));
    objects[0]->Release();
    objects[0]->Release();
    objects[2]->Release();
}
