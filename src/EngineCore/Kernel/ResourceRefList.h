#pragma once
#include <cstdint>
#include "EngineCore/LowLevel/Core/Array.h"
#include "EngineCore/LowLevel/Core/String.h"

// A resource named by kind and name, as objects, models and scenes list what they need.
struct ResourceReference
{
    uint8_t kind;
    String  name;
};

// The resources something refers to, each (kind, name) pair at most once. Collections
// append to it; model and scene files store it.
class ResourceRefList
{
public:
    // True when the pair was appended; false when an equal pair is listed or memory ran out.
    bool Add(uint8_t kind, const String& name);
    bool Contains(uint8_t kind, const String& name) const;

    uint32_t                 GetCount() const { return m_items.GetCount(); }
    const ResourceReference& operator[](uint32_t i) const { return m_items[i]; }
    void                     Empty() { m_items.RemoveAll(true); }

private:
    Array<ResourceReference> m_items;
};
