#pragma once
#include <algorithm>
#include <cstdint>
#include <cstring>
#include "EngineCore/LowLevel/Core/Array.h"
#include "EngineCore/LowLevel/Core/String.h"

// A 128-bit key, four 32-bit words, least significant first.
struct HashKey128
{
    uint32_t words[4];
};

// How a key kind orders and compares. Numbers compare unsigned (64-bit keys are uint64_t:
// high word, then low word); 128-bit keys word by word from the most significant; Strings by
// size first (shorter first, the empty String before all) and then by their bytes, so most
// comparisons of different names cost one integer comparison.
template <typename K>
struct HashKeyOrder
{
    static int Compare(const K& a, const K& b) { return a < b ? -1 : (b < a ? 1 : 0); }
    static bool StopsAtEqual() { return false; }
};

template <>
struct HashKeyOrder<HashKey128>
{
    static int Compare(const HashKey128& a, const HashKey128& b)
    {
        for (int i = 3; i >= 0; --i)
            if (a.words[i] != b.words[i]) return a.words[i] < b.words[i] ? -1 : 1;
        return 0;
    }
    static bool StopsAtEqual() { return false; }
};

template <>
struct HashKeyOrder<String>
{
    static int Compare(const String& a, const String& b)
    {
        if (a.GetSize() != b.GetSize()) return a.GetSize() < b.GetSize() ? -1 : 1;
        if (a.GetSize() < 2) return 0;
        int r = std::memcmp(a.GetData(), b.GetData(), a.GetSize() - 1);
        return r < 0 ? -1 : (r > 0 ? 1 : 0);
    }
    // Equal names are common in searches: the binary search reports them at once.
    static bool StopsAtEqual() { return true; }
};

// The search and insertion rules shared by HashTable and InlineHashTable.
template <typename K>
struct HashTableSearch
{
    typedef HashKeyOrder<K> Order;

    // Binary search; index is written only on success.
    static bool Find(const K* keys, uint32_t count, const K& key, uint32_t& index)
    {
        if (count == 0) return false;
        uint32_t lo = 0;
        if (Narrow(keys, count, key, lo))
        {
            index = lo;
            return true;
        }
        if (Order::Compare(keys[lo], key) != 0) return false;
        index = lo;
        return true;
    }

    // The number of keys below key; false when key is present.
    static bool InsertPosition(const K* keys, uint32_t count, const K& key, uint32_t& position)
    {
        if (count == 0)
        {
            position = 0;
            return true;
        }
        // Keys arriving in order (identifiers handed out in sequence) cost one comparison.
        const uint32_t shortcut = Order::StopsAtEqual() ? 2 : 3;
        if (count >= shortcut)
        {
            if (Order::Compare(key, keys[0]) < 0)
            {
                position = 0;
                return true;
            }
            if (Order::Compare(key, keys[count - 1]) > 0)
            {
                position = count;
                return true;
            }
        }
        uint32_t lo = 0;
        if (Narrow(keys, count, key, lo)) return false;
        int c = Order::Compare(key, keys[lo]);
        if (c == 0) return false;
        position = c > 0 ? lo + 1 : lo;
        return true;
    }

    // The positions 0 .. count - 1 ordered by their keys, equal keys in the order given (n log n,
    // however the keys come): readers of files sort their entries once this way instead of
    // inserting them one at a time, which moves half the table for each entry out of order.
    // False, with order empty, when memory runs out.
    static bool SortedOrder(const K* keys, uint32_t count, Array<uint32_t>& order)
    {
        order.RemoveAll(false);
        order.Reserve(count);
        if (order.GetCapacity() < count) return false;
        for (uint32_t i = 0; i < count; ++i) order.Add(i);
        std::stable_sort(order.begin(), order.end(), [keys](uint32_t a, uint32_t b) { return Order::Compare(keys[a], keys[b]) < 0; });
        return true;
    }

private:
    // Narrows [lo, count) to one key; true when it met an equal key on the way (String keys).
    static bool Narrow(const K* keys, uint32_t count, const K& key, uint32_t& lo)
    {
        lo = 0;
        uint32_t hi = count;
        while (lo + 1 != hi)
        {
            uint32_t mid = lo + (hi - lo) / 2;
            int c = Order::Compare(key, keys[mid]);
            if (Order::StopsAtEqual() && c == 0)
            {
                lo = mid;
                return true;
            }
            if (c < 0) hi = mid;
            else       lo = mid;
        }
        return false;
    }
};

// Insertion into and copying of the two arrays of a keyed table, shared by HashTable and
// InlineHashTable.
template <typename K, typename V, MemoryTag Tag>
struct HashTableArrays
{
    // Inserts key and a copy of *value (a new value when value is null) at position. Room is
    // made in both arrays before either changes, so that running out of memory can never
    // leave a key without its value. A key or value that lies inside the arrays themselves
    // is copied first: growing and shifting the arrays would move it.
    static bool At(Array<K, Tag>& keys, Array<V, Tag>& values, uint32_t position, const K& key, const V* value)
    {
        if (Inside(keys, &key) || Inside(values, &key) || (value && (Inside(keys, value) || Inside(values, value))))
        {
            alignas(K) unsigned char keyStorage[sizeof(K)];
            alignas(V) unsigned char valueStorage[sizeof(V)];
            K* keyCopy   = reinterpret_cast<K*>(keyStorage);
            V* valueCopy = value ? reinterpret_cast<V*>(valueStorage) : nullptr;
            ArrayElement<K>::Construct(keyCopy);
            ArrayElement<K>::Copy(keyCopy, key);
            if (valueCopy)
            {
                ArrayElement<V>::Construct(valueCopy);
                ArrayElement<V>::Copy(valueCopy, *value);
            }
            bool done = Insert(keys, values, position, *keyCopy, valueCopy);
            ArrayElement<K>::Destroy(keyCopy);
            if (valueCopy) ArrayElement<V>::Destroy(valueCopy);
            return done;
        }
        return Insert(keys, values, position, key, value);
    }

private:
    template <typename T, typename P>
    static bool Inside(const Array<T, Tag>& a, const P* p)
    {
        const void* q = p;
        return a.GetItems() && q >= static_cast<const void*>(a.begin()) && q < static_cast<const void*>(a.begin() + a.GetCapacity());
    }

    static bool Insert(Array<K, Tag>& keys, Array<V, Tag>& values, uint32_t position, const K& key, const V* value)
    {
        if (keys.GetCount() >= keys.GetCapacity() && !keys.Grow(0)) return false;
        if (values.GetCount() >= values.GetCapacity() && !values.Grow(0)) return false;
        keys.InsertAt(position, key);
        if (value) values.InsertAt(position, *value);
        else       values.InsertEmptyAt(position);
        // A String key whose characters could not be copied would break the order.
        if (HashKeyOrder<K>::Compare(keys[position], key) != 0)
        {
            keys.RemoveAt(position);
            values.RemoveAt(position);
            return false;
        }
        return true;
    }

public:
    // Exchanges two elements as bytes: elements are relocated as raw bytes, so each is left a
    // whole element of its kind in the other's place.
    template <typename T>
    static void SwapBytes(T& a, T& b)
    {
        alignas(T) unsigned char aside[sizeof(T)];
        std::memcpy(aside, static_cast<void*>(&a), sizeof(T));
        std::memcpy(static_cast<void*>(&a), static_cast<const void*>(&b), sizeof(T));
        std::memcpy(static_cast<void*>(&b), aside, sizeof(T));
    }

    // Merges the entries of keys and values (given in any order) into the table's sorted
    // arrays in one pass after one stable sort. A key already present, or given again later,
    // keeps its first value, as Add does. The entries are moved, never copied: each slot they
    // leave holds a new value of its kind. Both given arrays are emptied. Returns the number of
    // entries not added (repeated keys, or all of them when memory runs out, the table then
    // unchanged).
    static uint32_t MergeAll(Array<K, Tag>& tableKeys, Array<V, Tag>& tableValues, Array<K, Tag>& keys, Array<V, Tag>& values)
    {
        const uint32_t   given = keys.GetCount() < values.GetCount() ? keys.GetCount() : values.GetCount();
        const uint32_t   held  = tableKeys.GetCount();
        Array<uint32_t>  order;
        Array<K, Tag>    mergedKeys;
        Array<V, Tag>    mergedValues;
        const uint64_t   total = uint64_t(held) + given;
        uint32_t         dropped = given;
        if (total <= 0xFFFFFFFFull && HashTableSearch<K>::SortedOrder(keys.GetItems(), given, order))
        {
            mergedKeys.Reserve(uint32_t(total));
            mergedValues.Reserve(uint32_t(total));
        }
        if (given != 0 && order.GetCount() == given && mergedKeys.GetCapacity() >= total && mergedValues.GetCapacity() >= total)
        {
            dropped = 0;
            uint32_t i = 0, j = 0;
            while (i < held || j < given)
            {
                const bool fromTable = j == given || (i < held && HashKeyOrder<K>::Compare(tableKeys[i], keys[order[j]]) <= 0);
                K&         key       = fromTable ? tableKeys[i] : keys[order[j]];
                V&         value     = fromTable ? tableValues[i] : values[order[j]];
                if (fromTable) ++i;
                else ++j;
                const uint32_t last = mergedKeys.GetCount();
                if (!fromTable && last && HashKeyOrder<K>::Compare(mergedKeys[last - 1], key) == 0)
                {
                    ++dropped;
                    continue;
                }
                SwapBytes(mergedKeys[mergedKeys.AddEmpty(true)], key);
                SwapBytes(mergedValues[mergedValues.AddEmpty(true)], value);
            }
            // The table takes the merged arrays; what it held (now new values) goes with these.
            SwapBytes(tableKeys, mergedKeys);
            SwapBytes(tableValues, mergedValues);
        }
        keys.RemoveAll(true);
        values.RemoveAll(true);
        return dropped;
    }

    // Makes keys and values copies of the source arrays. False, with both empty, when memory
    // runs out.
    static bool CopyAll(Array<K, Tag>& keys, Array<V, Tag>& values, const Array<K, Tag>& sourceKeys, const Array<V, Tag>& sourceValues)
    {
        keys.RemoveAll(false);
        values.RemoveAll(false);
        const uint32_t n = sourceKeys.GetCount();
        keys.Reserve(n);
        values.Reserve(n);
        bool complete = keys.GetCapacity() >= n && values.GetCapacity() >= n;
        for (uint32_t i = 0; complete && i < n; ++i)
        {
            keys.Add(sourceKeys[i]);
            values.Add(sourceValues[i]);
            complete = HashKeyOrder<K>::Compare(keys[i], sourceKeys[i]) == 0;
        }
        if (complete) return true;
        keys.RemoveAll(false);
        values.RemoveAll(false);
        return false;
    }
};

// The engine's associative container: keys kept strictly ascending in one Array, values in a
// second Array in step with them (values[i] belongs to keys[i]), both with the table's tag.
// Code that holds any instance reaches it through its nine virtual operations. A table holds
// no pointer to itself, so containers may relocate it as raw bytes.
template <typename K, typename V, MemoryTag Tag = kMemoryTagNone>
class HashTable
{
public:
    typedef Array<K, Tag> KeyArray;
    typedef Array<V, Tag> ValueArray;

    HashTable() {}
    // Copying a table (as a value of another table or an Array element) builds an empty table
    // and copies into it.
    HashTable(const HashTable& other) { Copy(other); }
    HashTable& operator=(const HashTable& other)
    {
        if (this != &other) Copy(other);
        return *this;
    }

    virtual ~HashTable()
    {
        m_values.RemoveAll(true);
        m_keys.RemoveAll(true);
    }

    // Inserts key at its sorted place with a copy of value; false, with nothing changed, when
    // the key is present or when memory runs out.
    virtual bool Add(const K& key, const V& value)
    {
        uint32_t position;
        if (!HashTableSearch<K>::InsertPosition(m_keys.GetItems(), m_keys.GetCount(), key, position)) return false;
        return HashTableArrays<K, V, Tag>::At(m_keys, m_values, position, key, &value);
    }

    // As Add, with a new value of its kind (empty String, nil script value, empty table;
    // plain kinds are left for the caller to fill).
    virtual bool AddEmpty(const K& key)
    {
        uint32_t position;
        if (!HashTableSearch<K>::InsertPosition(m_keys.GetItems(), m_keys.GetCount(), key, position)) return false;
        return HashTableArrays<K, V, Tag>::At(m_keys, m_values, position, key, nullptr);
    }

    virtual bool Remove(const K& key)
    {
        uint32_t index;
        if (!Find(key, index)) return false;
        m_keys.RemoveAt(index);
        m_values.RemoveAt(index);
        return true;
    }

    // An index at or beyond the size changes nothing.
    virtual void RemoveAt(uint32_t index)
    {
        m_keys.RemoveAt(index);
        m_values.RemoveAt(index);
    }

    virtual void Empty(bool freeMemory)
    {
        m_keys.RemoveAll(freeMemory);
        m_values.RemoveAll(freeMemory);
    }

    // Makes the table a copy of other. False, with an empty table, when memory runs out.
    virtual bool Copy(const HashTable& other)
    {
        if (this == &other) return true;
        return HashTableArrays<K, V, Tag>::CopyAll(m_keys, m_values, other.m_keys, other.m_values);
    }

    // Adds the entries of keys and values, given in any order (keys[i] with values[i]), at
    // once: n log n however they are ordered, where adding them one at a time costs a move of
    // the table's tail for each. A key present, or given again, keeps its first value, as Add.
    // The values are moved in; both arrays are left empty. Returns the number not added
    // (repeated keys, or all when memory runs out).
    uint32_t AddAll(KeyArray& keys, ValueArray& values) { return HashTableArrays<K, V, Tag>::MergeAll(m_keys, m_values, keys, values); }

    // Binary search; index receives the key's position, and is not written when it is absent.
    virtual bool Find(const K& key, uint32_t& index) const
    {
        return HashTableSearch<K>::Find(m_keys.GetItems(), m_keys.GetCount(), key, index);
    }

    // The value stored under key (valid until the table changes), or null.
    V* Get(const K& key)
    {
        uint32_t index;
        return Find(key, index) ? &m_values[index] : nullptr;
    }
    const V* Get(const K& key) const
    {
        uint32_t index;
        return Find(key, index) ? &m_values[index] : nullptr;
    }

    // Replaces the value of a present key with a copy of value; false when key is absent.
    bool Set(const K& key, const V& value)
    {
        uint32_t index;
        if (!Find(key, index)) return false;
        ArrayElement<V>::Copy(&m_values[index], value);
        return true;
    }

    uint32_t GetCount() const { return m_keys.GetCount(); }
    bool     IsEmpty() const  { return m_keys.GetCount() == 0; }
    const K& GetKeyAt(uint32_t index) const { return m_keys[index]; }
    V&       GetValueAt(uint32_t index)     { return m_values[index]; }
    const V& GetValueAt(uint32_t index) const { return m_values[index]; }
    const KeyArray&   GetKeys() const   { return m_keys; }
    const ValueArray& GetValues() const { return m_values; }

protected:
    KeyArray   m_keys;
    ValueArray m_values;
};
