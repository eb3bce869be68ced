/*
 * Deletes the entries that the table holds by pointer, and turns a failed lookup into null, so
 * callers of Find test its result.
 */
#include "ClientCore/Cache/CacheEntryTable.h"
#include "EngineCore/LowLevel/Core/Memory.h"

CacheEntryTable::~CacheEntryTable()
{
    for (uint32_t i = 0; i < m_entries.GetCount(); ++i) VEK_DELETE(m_entries.GetValueAt(i));
    m_entries.Empty(true);
}

CacheEntry* CacheEntryTable::Find(const String& name) const
{
    CacheEntry* const* entry = m_entries.Get(name);
    return entry ? *entry : nullptr;
}

bool CacheEntryTable::Add(const String& name, CacheEntry* entry) { return m_entries.Add(name, entry); }
