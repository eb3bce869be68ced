/*
 * Checks that an engine array can own AIVariable values whose payload is a nested table. One test
 * compares the allocation count before and after arrays grow, are copied, lose an item and are
 * cleared, so a leaked payload shows up; the other copies a boolean and an object value.
 */
#include <gtest/gtest.h>
#include "EngineCore/HighLevel/AI/AIVariable.h"

TEST(AIVariableInArray, NewSlotIsNilAndRemovalReleasesNestedTables)
{
    uint32_t blocks = Memory::GetAllocationCount();
    {
        Array<AIVariable, kMemoryTagAI> a;
        uint32_t i = a.AddEmpty(true);
        EXPECT_TRUE(a[i].IsNil());

        AIVariable table;
        AIVariable::SetType(table, AIVariable::kTypeTable);
        AIVariable inner;
        inner.SetNumber(2.5f);
        // The number goes in first and inner is then reused as a table, so table ends up as {2.5,
        // {}}.
        table.GetTable()->Add(inner);
        AIVariable::SetType(inner, AIVariable::kTypeTable);
        table.GetTable()->Add(inner); // a table inside the table
        AIVariable::SetType(inner, AIVariable::kTypeNil);

        for (int k = 0; k < 10; ++k) a.Add(table); // deep copies, moved as bytes while growing
        // The ten copies in a stay valid, because each has a payload of its own.
        AIVariable::SetType(table, AIVariable::kTypeNil);

        ASSERT_EQ(a.GetCount(), 11u);
        ASSERT_NE(a[5].GetTable(), nullptr);
        EXPECT_NE(a[5].GetTable(), a[6].GetTable()); // independent copies
        EXPECT_FLOAT_EQ((*a[5].GetTable())[0].GetNumber(), 2.5f);
        EXPECT_EQ((*a[5].GetTable())[1].GetType(), AIVariable::kTypeTable);

        a.RemoveAt(5);
        EXPECT_EQ(a.GetCount(), 10u);
        Array<AIVariable, kMemoryTagAI> b;
        b.Copy(a);
        // Index 0 is the nil slot, so b[3] is one of the tables; it must outlive the contents of
        // a.
        a.RemoveAll(true);
        EXPECT_FLOAT_EQ((*b[3].GetTable())[0].GetNumber(), 2.5f);
    }
    EXPECT_EQ(Memory::GetAllocationCount(), blocks); // every nested payload released
}

TEST(AIVariableInArray, CopyOfPlainKinds)
{
    Array<AIVariable> a;
    a.AddEmpty(true);
    a[0].SetBoolean(true);
    a.AddEmpty(true);
    a[1].SetObjectIds(3, 0x80000005u);
    Array<AIVariable> b;
    b.Copy(a);
    EXPECT_TRUE(b[0].GetBoolean());
    // An object value copies what it resolves to: without a game, no object.
    EXPECT_EQ(b[1].GetType(), AIVariable::kTypeObject);
    EXPECT_EQ(b[1].GetObjectSceneId(), 0u);
    EXPECT_EQ(b[1].GetObjectId(), 0u);
}
