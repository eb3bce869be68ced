#pragma once
#include "EngineCore/LowLevel/Core/HashTable.h"

// The keyed table for owners that know its types: the same layout, key order and rules as
// HashTable, but its operations are plain members and only its destructors are virtual.
template <typename K, typename V, MemoryTag Tag = kMemoryTagNone>
class InlineHashTable
{
public:
    InlineHashTable() {}
    InlineHashTable(const InlineHashTable& other) { Copy(other); }
    InlineHashTable& operator=(const InlineHashTable& other)
    {
        if (this != &other) Copy(other);
        return *this;
    }

    // Releases the values' block, then the keys' block.
    virtual ~InlineHashTable()
    {
        m_values.RemoveAll(true);
        m_keys.RemoveAll(true);
    }

    // False, with nothing changed, when the key is present (the stored value stays) or when
    // memory runs out.
    bool Add(const K& key, const V& value)
    {
        uint32_t position;
        if (!HashTableSearch<K>::InsertPosition(m_keys.GetItems(), m_keys.GetCount(), key, position)) return false;
        return HashTableArrays<K, V, Tag>::At(m_keys, m_values, position, key, &value);
    }

    bool AddEmpty(const K& key)
    {
        uint32_t position;
        if (!HashTableSearch<K>::InsertPosition(m_keys.GetItems(), m_keys.GetCount(), key, position)) return false;
        return HashTableArrays<K, V, Tag>::At(m_keys, m_values, position, key, nullptr);
    }

    bool Find(const K& key, uint32_t& index) const
    {
        return HashTableSearch<K>::Find(m_keys.GetItems(), m_keys.GetCount(), key, index);
    }

    bool Remove(const K& key)
    {
        uint32_t index;
        if (!Find(key, index)) return false;
        RemoveAt(index);
        return true;
    }

    void RemoveAt(uint32_t index)
    {
        m_keys.RemoveAt(index);
        m_values.RemoveAt(index);
    }

    void Empty(bool freeMemory)
    {
        m_keys.RemoveAll(freeMemory);
        m_values.RemoveAll(freeMemory);
    }

    bool Copy(const InlineHashTable& other)
    {
        if (this == &other) return true;
        return HashTableArrays<K, V, Tag>::CopyAll(m_keys, m_values, other.m_keys, other.m_values);
    }

    V* Get(const K& key)
    {
        uint32_t index;
        return Find(key, index) ? &m_values[index] : nullptr;
    }

    uint32_t GetCount() const { return m_keys.GetCount(); }
    const K& GetKeyAt(uint32_t index) const { return m_keys[index]; }
    V&       GetValueAt(uint32_t index)     { return m_values[index]; }
    const V& GetValueAt(uint32_t index) const { return m_values[index]; }

private:
    Array<K, Tag> m_keys;
    Array<V, Tag> m_values;
};
