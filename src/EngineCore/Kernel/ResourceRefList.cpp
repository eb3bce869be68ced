#include "EngineCore/Kernel/ResourceRefList.h"
#include <cstring>

bool ResourceRefList::AddUnique(uint8_t kind, const String& name)
{
    // Kind first, then the name's size, then its bytes: the cheap tests reject most entries.
    for (const ResourceRef& item : m_items)
    {
        if (item.kind != kind || item.name.GetSize() != name.GetSize()) continue;
        if (name.GetSize() == 0 || std::memcmp(item.name.GetData(), name.GetData(), name.GetSize()) == 0) return false;
    }
    ResourceRef reference;
    reference.kind = kind;
    reference.name.Assign(name);
    m_items.Add(reference);
    return true;
}

void ResourceRefList::Free() { m_items.RemoveAll(true); }
