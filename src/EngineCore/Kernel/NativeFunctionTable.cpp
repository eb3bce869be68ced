/*
 * Stores native API functions by slot. SetFunction turns an identifier into a slot through
 * FindSlot, whose answer kSlotCount means "none" and must be tested before indexing.
 */
#include "EngineCore/Kernel/NativeFunctionTable.h"
#include "EngineCore/HighLevel/AI/AIScriptHost.h"
#include "EngineCore/Kernel/NativeFunctionIds.h"

static_assert(kNativeFunctionSlotCount == NativeFunctionTable::kSlotCount, "the identifier table has another size");

NativeFunctionTable::NativeFunctionTable() : m_slots{} {}

// The script host is told first, so that it does not keep a pointer to a destroyed table.
NativeFunctionTable::~NativeFunctionTable() { AIScriptHost::ForgetNativeFunctionTable(this); }

uint32_t NativeFunctionTable::FindSlot(uint32_t identifier)
{
    // Runs once per native function when a game is created: a straight scan is enough.
    for (const NativeFunctionId& row : kNativeFunctionIds)
        if (row.identifier == identifier) return row.slot;
    return kSlotCount;
}

void NativeFunctionTable::SetFunction(uint32_t identifier, Function function)
{
    uint32_t slot = FindSlot(identifier);
    if (slot < kSlotCount) m_slots[slot] = function;
}
