/*
 * Keeps insertion order and finds duplicates by a linear scan of addresses.
 */
#include "EngineCore/HighLevel/AI/PointerList.h"

PointerList::~PointerList() { m_items.RemoveAll(true); }

bool PointerList::AddUnique(void* p)
{
    for (void* item : m_items)
        if (item == p) return false;
    m_items.Add(p);
    return true;
}
