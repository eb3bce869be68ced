#pragma once
#include <cstdint>
#include <cstring>
#include "EngineCore/LowLevel/Core/ArrayElement.h"
#include "EngineCore/LowLevel/Core/Memory.h"

// The engine's growable sequence. It owns one block from Memory whose 32-bit capacity word
// stands just in front of the first element, so the block is released without any other
// record of its size. The header is 4 bytes, or the element's alignment when that is larger
// (pointers are 8 bytes on this machine). Growth: 4, then doubling below 1024, then by half
// the capacity but at least 1024 (1024, 2048, 3072, 4608, ...): an array filled one element at
// a time copies each element a bounded number of times on average, however long it gets.
template <typename T, MemoryTag Tag = kMemoryTagNone>
class Array
{
public:
    static constexpr uint32_t kInvalidIndex = 0xFFFFFFFFu;

    Array() : m_items(nullptr), m_count(0), m_capacity(0) {}
    ~Array() { RemoveAll(true); }

    Array(const Array& other) : m_items(nullptr), m_count(0), m_capacity(0) { Copy(other); }
    Array& operator=(const Array& other)
    {
        if (this != &other) Copy(other);
        return *this;
    }

    uint32_t GetCount() const    { return m_count; }
    uint32_t GetCapacity() const { return m_capacity; }
    bool     IsEmpty() const     { return m_count == 0; }
    T*       GetItems()          { return m_items; }
    const T* GetItems() const    { return m_items; }
    T&       operator[](uint32_t i)       { return m_items[i]; }
    const T& operator[](uint32_t i) const { return m_items[i]; }
    T*       begin()       { return m_items; }
    T*       end()         { return m_items + m_count; }
    const T* begin() const { return m_items; }
    const T* end() const   { return m_items + m_count; }

    bool Grow(uint32_t extra = 0)
    {
        uint64_t newCapacity;
        if (extra != 0)             newCapacity = uint64_t(m_capacity) + extra;
        else if (m_capacity == 0)   newCapacity = 4;
        else if (m_capacity < 1024) newCapacity = uint64_t(m_capacity) * 2;
        else                        newCapacity = uint64_t(m_capacity) + (m_capacity / 2 > 1024 ? m_capacity / 2 : 1024);
        // Near the limit of the 32-bit capacity the step shrinks to what still fits.
        if (extra == 0 && newCapacity > kMaxCapacity && m_capacity < kMaxCapacity) newCapacity = kMaxCapacity;
        if (newCapacity > 0xFFFFFFFFull) return false;

        T* newItems = nullptr;
        if (!AllocBlock(newItems, uint32_t(newCapacity))) return false;
        if (m_items)
        {
            if (m_count) std::memcpy(static_cast<void*>(newItems), static_cast<const void*>(m_items), size_t(m_count) * sizeof(T));
            Free();
        }
        m_items    = newItems;
        m_capacity = uint32_t(newCapacity);
        return true;
    }

    void Reserve(uint32_t extra)
    {
        uint64_t needed = uint64_t(m_count) + extra;
        if (needed > m_capacity && needed <= 0xFFFFFFFFull) Grow(uint32_t(needed - m_capacity));
    }

    uint32_t Add(const T& item)
    {
        if (Holds(item)) return InsertOwn(m_count, item) ? m_count - 1 : kInvalidIndex;
        if (m_count >= m_capacity && !Grow(0)) return kInvalidIndex;
        uint32_t index = m_count++;
        ArrayElement<T>::Construct(&m_items[index]);
        ArrayElement<T>::Copy(&m_items[index], item);
        return index;
    }

    uint32_t AddEmpty(bool construct = true)
    {
        if (m_count >= m_capacity && !Grow(0)) return kInvalidIndex;
        uint32_t index = m_count++;
        if (construct) ArrayElement<T>::Construct(&m_items[index]);
        return index;
    }

    bool InsertAt(uint32_t index, const T& item)
    {
        if (index >= m_count) return Add(item) != kInvalidIndex;
        if (Holds(item)) return InsertOwn(index, item);
        if (m_count >= m_capacity && !Grow(0)) return false;
        MoveSlots(index + 1, index, m_count - index);
        ++m_count;
        ArrayElement<T>::Construct(&m_items[index]);
        ArrayElement<T>::Copy(&m_items[index], item);
        return true;
    }

    bool InsertEmptyAt(uint32_t index)
    {
        if (index >= m_count) return AddEmpty(true) != kInvalidIndex;
        if (AddEmpty(false) == kInvalidIndex) return false;
        MoveSlots(index + 1, index, m_count - 1 - index);
        ArrayElement<T>::Construct(&m_items[index]);
        return true;
    }

    void RemoveAt(uint32_t index)
    {
        if (index >= m_count) return;
        ArrayElement<T>::Destroy(&m_items[index]);
        if (index + 1 < m_count) MoveSlots(index, index + 1, m_count - index - 1);
        --m_count;
    }

    bool RemoveValue(const T& value)
    {
        for (uint32_t i = 0; i < m_count; ++i)
        {
            if (std::memcmp(static_cast<const void*>(&m_items[i]), static_cast<const void*>(&value), sizeof(T)) == 0)
            {
                ArrayElement<T>::Destroy(&m_items[i]);
                if (i + 1 < m_count) MoveSlots(i, i + 1, m_count - i - 1);
                --m_count;
                return true;
            }
        }
        return false;
    }

    // Index of the first element equal to value (compared as bytes), or kInvalidIndex.
    uint32_t Find(const T& value) const
    {
        for (uint32_t i = 0; i < m_count; ++i)
            if (std::memcmp(static_cast<const void*>(&m_items[i]), static_cast<const void*>(&value), sizeof(T)) == 0) return i;
        return kInvalidIndex;
    }

    void RemoveAll(bool freeMemory = true)
    {
        for (uint32_t i = 0; i < m_count; ++i) ArrayElement<T>::Destroy(&m_items[i]);
        m_count = 0;
        if (freeMemory)
        {
            Free();
            m_capacity = 0;
        }
    }

    void Copy(const Array& other)
    {
        if (this == &other) return;
        RemoveAll(false);
        if (m_capacity < other.m_count) Grow(other.m_count - m_capacity);
        for (uint32_t i = 0; i < other.m_count; ++i) Add(other.m_items[i]);
    }

    // Exchanges the two arrays' elements and blocks (nothing is copied or allocated).
    void Swap(Array& other)
    {
        T* const       items    = m_items;
        const uint32_t count    = m_count;
        const uint32_t capacity = m_capacity;
        m_items          = other.m_items;
        m_count          = other.m_count;
        m_capacity       = other.m_capacity;
        other.m_items    = items;
        other.m_count    = count;
        other.m_capacity = capacity;
    }

    bool Free()
    {
        if (!m_items) return false;
        uint8_t* block = reinterpret_cast<uint8_t*>(m_items) - kHeaderSize;
        uint32_t word;
        std::memcpy(&word, reinterpret_cast<uint8_t*>(m_items) - 4, 4);
        // A borrowed block (capacity word 0, which no block of our own has) is not ours to free.
        if (word) Memory::Free(block, kHeaderSize + word * uint32_t(sizeof(T)));
        m_items = nullptr;
        return true;
    }

    static constexpr uint32_t kHeaderSize = alignof(T) > 4 ? uint32_t(alignof(T)) : 4u;
    // The most elements a block of 32-bit size holds.
    static constexpr uint64_t kMaxCapacity = (0xFFFFFFFFull - kHeaderSize) / sizeof(T) < 0xFFFFFFFFull
                                                 ? (0xFFFFFFFFull - kHeaderSize) / sizeof(T)
                                                 : 0xFFFFFFFFull;

    // Bytes of a block that UseBorrowedBlock fills with count items.
    static constexpr size_t GetBorrowedBlockSize(uint32_t count) { return size_t(kHeaderSize) + size_t(count) * sizeof(T); }
    // Copies count items (as bytes, like every move of the array) into block, which holds
    // GetBorrowedBlockSize(count) bytes aligned for T and outlives the array (an arena's), and
    // makes them the array's elements without owning the block: the array never releases it,
    // and growing moves the items to a block of its own. Only for an array without a block.
    bool UseBorrowedBlock(void* block, const T* items, uint32_t count)
    {
        if (m_items || !block || count == 0) return false;
        uint8_t* bytes = static_cast<uint8_t*>(block);
        const uint32_t zero = 0;
        std::memcpy(bytes + kHeaderSize - 4, &zero, 4);
        m_items = reinterpret_cast<T*>(bytes + kHeaderSize);
        std::memcpy(static_cast<void*>(m_items), static_cast<const void*>(items), size_t(count) * sizeof(T));
        m_count    = count;
        m_capacity = count;
        return true;
    }

private:
    // Whether item is one of this array's elements.
    bool Holds(const T& item) const
    {
        uintptr_t at = reinterpret_cast<uintptr_t>(&item), first = reinterpret_cast<uintptr_t>(m_items);
        return m_items && at >= first && at < first + uintptr_t(m_count) * sizeof(T);
    }

    // Insertion of one of our own elements: growing releases the block it is in and shifting
    // moves it, so the value is copied aside first and the copy moved into its slot as bytes.
    bool InsertOwn(uint32_t index, const T& item)
    {
        alignas(T) unsigned char aside[sizeof(T)];
        T* copy = reinterpret_cast<T*>(aside);
        ArrayElement<T>::Construct(copy);
        ArrayElement<T>::Copy(copy, item);
        if (m_count >= m_capacity && !Grow(0))
        {
            ArrayElement<T>::Destroy(copy);
            return false;
        }
        MoveSlots(index + 1, index, m_count - index);
        ++m_count;
        std::memcpy(static_cast<void*>(&m_items[index]), static_cast<const void*>(copy), sizeof(T));
        return true;
    }

    static bool AllocBlock(T*& items, uint32_t n)
    {
        items = nullptr;
        if (n == 0) return true;
        uint64_t bytes = uint64_t(kHeaderSize) + uint64_t(n) * sizeof(T);
        if (bytes > 0xFFFFFFFFull) return false;
        uint8_t* block = static_cast<uint8_t*>(Memory::Alloc(uint32_t(bytes), Tag, "src/EngineCore/LowLevel/Core/Array", 29));
        if (!block) return false;
        std::memcpy(block + kHeaderSize - 4, &n, 4);
        items = reinterpret_cast<T*>(block + kHeaderSize);
        return true;
    }

    void MoveSlots(uint32_t to, uint32_t from, uint32_t n)
    {
        if (n) std::memmove(static_cast<void*>(&m_items[to]), static_cast<const void*>(&m_items[from]), size_t(n) * sizeof(T));
    }

    T*       m_items;
    uint32_t m_count;
    uint32_t m_capacity;
};
