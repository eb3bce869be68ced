#pragma once
#include <cstdint>
#include "EngineCore/Kernel/NativeFunctionReceiver.h"

// The functions of the native script API, one slot per function at a fixed place reached
// through the function's fixed 32-bit identifier (NativeFunctionIds.h). Owned by the kernel
// (all slots empty at creation) and filled by the script host for native code.
class NativeFunctionTable : public NativeFunctionReceiver
{
public:
    static constexpr uint32_t kSlotCount = 1542;

    NativeFunctionTable();
    ~NativeFunctionTable() override;
    NativeFunctionTable(const NativeFunctionTable&) = delete;
    NativeFunctionTable& operator=(const NativeFunctionTable&) = delete;

    // Stores the function in the slot of the identifier, replacing what was there; an
    // identifier of no slot changes nothing.
    void SetFunction(uint32_t identifier, Function function) override;

    // The function in a slot; null for an empty slot or a slot number past the table.
    Function GetFunctionAt(uint32_t slot) const { return slot < kSlotCount ? m_slots[slot] : nullptr; }
    // The slot of an identifier, or kSlotCount when it has none.
    static uint32_t FindSlot(uint32_t identifier);

private:
    Function m_slots[kSlotCount];
};
