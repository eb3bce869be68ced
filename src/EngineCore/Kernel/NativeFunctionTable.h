#pragma once
#include <cstdint>

// The functions of the native script API, one slot per function at a fixed place. Owned by
// the kernel (all slots empty at creation) and filled by the script host for native code.
class NativeFunctionTable
{
public:
    typedef void (*Function)();
    static constexpr uint32_t kSlotCount = 1542;

    NativeFunctionTable();
    virtual ~NativeFunctionTable();
    NativeFunctionTable(const NativeFunctionTable&) = delete;
    NativeFunctionTable& operator=(const NativeFunctionTable&) = delete;

    // The function in a slot; null for an empty slot or a slot number past the table.
    Function GetFunctionAt(uint32_t slot) const { return slot < kSlotCount ? m_slots[slot] : nullptr; }

private:
    Function m_slots[kSlotCount];
};
