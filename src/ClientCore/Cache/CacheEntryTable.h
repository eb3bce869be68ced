#pragma once
#include "ClientCore/Cache/CacheEntry.h"
#include "EngineCore/LowLevel/Core/HashTable.h"

// The entries of one site, keyed by name in sorted order; the root entry's name is the site.
// The table owns its entries.
class CacheEntryTable
{
public:
    typedef HashTable<String, CacheEntry*, kMemoryTagCache> EntryMap;

    CacheEntryTable() {}
    ~CacheEntryTable();
    CacheEntryTable(const CacheEntryTable&) = delete;
    CacheEntryTable& operator=(const CacheEntryTable&) = delete;

    CacheEntry&  GetRoot() { return m_root; }
    CacheEntry*  Find(const String& name) const;
    // False when the name is present or memory runs out; the caller keeps the entry then.
    bool         Add(const String& name, CacheEntry* entry);
    uint32_t     GetCount() const { return m_entries.GetCount(); }
    CacheEntry*  GetAt(uint32_t index) const { return m_entries.GetValueAt(index); }
    const String& GetNameAt(uint32_t index) const { return m_entries.GetKeyAt(index); }

private:
    CacheEntry m_root;
    EntryMap   m_entries;
};
