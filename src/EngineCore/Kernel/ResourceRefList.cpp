#include "EngineCore/Kernel/ResourceRefList.h"

bool ResourceRefList::Contains(uint8_t kind, const String& name) const
{
    for (const ResourceReference& r : m_items)
        if (r.kind == kind && r.name == name) return true;
    return false;
}

bool ResourceRefList::Add(uint8_t kind, const String& name)
{
    if (Contains(kind, name)) return false;
    uint32_t index = m_items.AddEmpty(true);
    if (index == Array<ResourceReference>::kInvalidIndex) return false;
    m_items[index].kind = kind;
    m_items[index].name.Assign(name);
    return true;
}
