#pragma once
#include <cstdint>
#include "EngineCore/LowLevel/Core/Array.h"
#include "EngineCore/LowLevel/Core/String.h"

// One resource that another one refers to: its kind and name.
struct ResourceRef
{
    uint8_t kind = 0;
    String  name;
};

// A resource's dependencies as every kind's GetDependencies fills them: each (kind, name) at
// most once, in the order added.
class ResourceRefList
{
public:
    ResourceRefList() {}
    ~ResourceRefList() { Free(); }
    ResourceRefList(const ResourceRefList&) = delete;
    ResourceRefList& operator=(const ResourceRefList&) = delete;

    // False when the same kind with a byte-equal name is listed; otherwise appends a copy (nothing
    // when the list cannot grow) and returns true.
    bool AddUnique(uint8_t kind, const String& name);
    // Empties every name and frees the block.
    void Free();

    uint32_t           GetCount() const { return m_items.GetCount(); }
    const ResourceRef& GetAt(uint32_t i) const { return m_items[i]; }

private:
    Array<ResourceRef> m_items;
};
