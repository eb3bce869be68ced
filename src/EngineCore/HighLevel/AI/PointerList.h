#pragma once
#include <cstdint>
#include "EngineCore/LowLevel/Core/Array.h"

// A list of distinct pointers that it does not own, read directly by count and index.
class PointerList
{
public:
    PointerList() {}
    virtual ~PointerList();
    PointerList(const PointerList&) = delete;
    PointerList& operator=(const PointerList&) = delete;

    // Appends p unless it is present (false then). True also when the array could not grow.
    bool AddUnique(void* p);

    uint32_t GetCount() const         { return m_items.GetCount(); }
    void*    GetAt(uint32_t i) const  { return m_items[i]; }

protected:
    Array<void*> m_items;
};
