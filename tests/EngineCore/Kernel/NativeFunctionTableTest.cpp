/*
 * Checks the table that maps native function identifiers to fixed slots, and the generated list of
 * identifiers behind it. Functions are registered by identifier and read back by slot index, so
 * the two views must agree.
 */
#include <gtest/gtest.h>
#include <set>
#include "EngineCore/Kernel/NativeFunctionIds.h"
#include "EngineCore/Kernel/NativeFunctionTable.h"

namespace
{
void First() {}
void Second() {}
}

TEST(NativeFunctionTable, IdentifiersReachTheirFixedSlots)
{
    NativeFunctionTable t;
    for (uint32_t i = 0; i < NativeFunctionTable::kSlotCount; ++i) ASSERT_EQ(t.GetFunctionAt(i), nullptr);
    t.SetFunction(0x0C0B94C3, &First);
    EXPECT_EQ(t.GetFunctionAt(0), &First);
    t.SetFunction(0x81EDCD7D, &First);
    EXPECT_EQ(t.GetFunctionAt(3), &First);
    t.SetFunction(0x0C0B94C3, &Second); // the second registration wins
    EXPECT_EQ(t.GetFunctionAt(0), &Second);

    // An identifier of no slot changes nothing.
    t.SetFunction(0x12345678, &First);
    // Three registrations have reached two slots, 0 and 3, because slot 0 was written twice.
    uint32_t filled = 0;
    for (uint32_t i = 0; i < NativeFunctionTable::kSlotCount; ++i) filled += t.GetFunctionAt(i) != nullptr;
    EXPECT_EQ(filled, 2u);
    // The index just past the last slot answers null.
    EXPECT_EQ(t.GetFunctionAt(NativeFunctionTable::kSlotCount), nullptr);

    // Through the receiver interface, as the native API registration calls it.
    NativeFunctionReceiver& receiver = t;
    receiver.SetFunction(0x731527B4, &First);
    EXPECT_EQ(t.GetFunctionAt(1), &First);
}

TEST(NativeFunctionTable, GeneratedIdentifierTableIsConsistent)
{
    std::set<uint32_t> slots, identifiers;
    for (uint32_t i = 0; i < kNativeFunctionIdCount; ++i)
    {
        const NativeFunctionId& row = kNativeFunctionIds[i];
        EXPECT_LT(row.slot, NativeFunctionTable::kSlotCount);
        // Slots must rise strictly from row to row, which also rules out two rows sharing one.
        if (i) { EXPECT_GT(row.slot, kNativeFunctionIds[i - 1].slot); }
        // insert reports false for an identifier already in the set, so a duplicate fails here
        // with its name.
        EXPECT_TRUE(identifiers.insert(row.identifier).second) << row.name;
        EXPECT_EQ(NativeFunctionTable::FindSlot(row.identifier), row.slot) << row.name;
    }
    EXPECT_STREQ(kNativeFunctionIds[0].name, "animation.setCurrentClip");
    // kSlotCount, one more than the last valid slot, is the answer for not found.
    EXPECT_EQ(NativeFunctionTable::FindSlot(0xDEADBEEF), NativeFunctionTable::kSlotCount);
}
