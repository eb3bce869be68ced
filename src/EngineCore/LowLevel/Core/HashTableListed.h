#pragma once
#include <cstdint>
#include "EngineCore/LowLevel/Core/Array.h"
#include "EngineCore/LowLevel/Core/HashTable.h"

// Entries a reader lists in file order (keys[i] with values[i]) and adds to a table at once,
// in time n log n whatever their order: inserting them one at a time would move the table's
// tail for each entry out of order. A key the table holds already, or listed earlier, keeps its
// first entry; release(value) is called for every value the table does not take, also when
// the table finds no room. Both lists are left empty.
template <typename K, typename V, MemoryTag Tag, typename Release>
void AddListedEntries(HashTable<K, V, Tag>& table, Array<K, Tag>& keys, Array<V, Tag>& values, Release release)
{
    const uint32_t  count = keys.GetCount() < values.GetCount() ? keys.GetCount() : values.GetCount();
    Array<uint32_t> order;
    Array<uint8_t>  taken;
    taken.Reserve(count);
    if (taken.GetCapacity() < count || !HashTableSearch<K>::SortedOrder(keys.GetItems(), count, order))
    {
        for (uint32_t i = 0; i < count; ++i) release(values[i]);
        keys.RemoveAll(true);
        values.RemoveAll(true);
        return;
    }
    for (uint32_t i = 0; i < count; ++i) taken.Add(0);
    // Equal keys keep their order in the sort: the first of a run is the first listed.
    uint32_t index = 0;
    for (uint32_t k = 0; k < count; ++k)
    {
        const K& key = keys[order[k]];
        if ((k == 0 || HashKeyOrder<K>::Compare(keys[order[k - 1]], key) != 0) && !table.Find(key, index)) taken[order[k]] = 1;
    }
    // What the table takes is noted, so that it is released should the table find no room.
    Array<V, Tag> kept;
    uint32_t      dropped = 0;
    for (uint32_t i = 0; i < count; ++i)
    {
        if (taken[i]) kept.Add(values[i]);
        else
        {
            release(values[i]);
            ++dropped;
        }
    }
    if (table.AddAll(keys, values) != dropped)
        for (V& value : kept) release(value);
}

// Lists one entry for AddListedEntries; false, nothing listed, when the lists cannot hold it.
template <typename K, typename V, MemoryTag Tag>
bool ListEntry(Array<K, Tag>& keys, Array<V, Tag>& values, const K& key, const V& value)
{
    if (values.Add(value) == Array<V, Tag>::kInvalidIndex) return false;
    if (keys.Add(key) != Array<K, Tag>::kInvalidIndex) return true;
    values.RemoveAt(values.GetCount() - 1);
    return false;
}
