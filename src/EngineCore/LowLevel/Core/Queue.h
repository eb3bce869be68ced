/*
 * Hands plain values from Push to Front and Pop in arrival order without moving them in memory.
 * The live items start at m_head and run for m_count slots, wrapping at the end of the block. No
 * constructor or destructor of T runs, so T must work as raw memory.
 */
#pragma once
#include <cstdint>
#include <cstring>
#include "EngineCore/LowLevel/Core/Memory.h"

// Fixed-capacity first-in first-out ring of plain values. Its block is allocated once and
// only SetCapacity replaces it; a full ring refuses new items instead of growing.
template <typename T, MemoryTag Tag = kMemoryTagNone>
class Queue
{
public:
    explicit Queue(uint32_t capacity = 0) : m_items(nullptr), m_count(0), m_capacity(0), m_head(0)
    {
        // A failed allocation leaves capacity 0, which GetCapacity shows.
        AllocBlock(capacity);
    }
    ~Queue()
    {
        Clear();
        FreeBlock();
    }
    Queue(const Queue&) = delete;
    Queue& operator=(const Queue&) = delete;

    uint32_t GetCount() const    { return m_count; }
    uint32_t GetCapacity() const { return m_capacity; }
    bool     IsEmpty() const     { return m_count == 0; }
    bool     IsFull() const      { return m_count == m_capacity; }

    bool Push(const T& item)
    {
        // With capacity 0 the ring counts as full, so Slot never divides by zero.
        if (IsFull()) return false;
        m_items[Slot(m_count)] = item;
        ++m_count;
        return true;
    }

    // The ring must not be empty; callers test IsEmpty first.
    T Front() const { return m_items[m_head]; }

    void Pop()
    {
        if (m_count == 0) return;
        --m_count;
        m_head = (m_head + 1) % m_capacity;
    }

    T* At(uint32_t i)
    {
        return i < m_count ? &m_items[Slot(i)] : nullptr;
    }
    const T* At(uint32_t i) const
    {
        return i < m_count ? &m_items[Slot(i)] : nullptr;
    }

    void Clear()
    {
        m_count = 0;
        m_head  = 0;
    }

    bool SetCapacity(uint32_t n)
    {
        // The items are dropped even when the capacity stays the same; a false result leaves a
        // ring of capacity 0.
        Clear();
        if (n == m_capacity) return true;
        FreeBlock();
        return AllocBlock(n);
    }

    static constexpr uint32_t kHeaderSize = alignof(T) > 4 ? uint32_t(alignof(T)) : 4u;

private:
    // With capacity 4 and head 3, item 1 sits in slot (3 + 1) % 4 = 0. The 64-bit sum cannot wrap.
    uint32_t Slot(uint32_t i) const { return uint32_t((uint64_t(m_head) + i) % m_capacity); }

    bool AllocBlock(uint32_t n)
    {
        if (n == 0) return true;
        uint64_t bytes = uint64_t(kHeaderSize) + uint64_t(n) * sizeof(T);
        if (bytes > 0xFFFFFFFFull) return false;
        uint8_t* block = static_cast<uint8_t*>(Memory::Alloc(uint32_t(bytes), Tag, "src/EngineCore/LowLevel/Core/Queue", 20));
        if (!block) return false;
        // n fills the four bytes before the first item; with a header of 8 those are bytes 4 to 7.
        std::memcpy(block + kHeaderSize - 4, &n, 4);
        m_items    = reinterpret_cast<T*>(block + kHeaderSize);
        m_capacity = n;
        return true;
    }

    void FreeBlock()
    {
        // The block size is rebuilt from m_capacity, so the block must go before that is reset.
        if (m_items) Memory::Free(reinterpret_cast<uint8_t*>(m_items) - kHeaderSize, kHeaderSize + m_capacity * uint32_t(sizeof(T)));
        m_items    = nullptr;
        m_count    = 0;
        m_capacity = 0;
        m_head     = 0;
    }

    T*       m_items;
    uint32_t m_count;
    uint32_t m_capacity;
    uint32_t m_head;
};
