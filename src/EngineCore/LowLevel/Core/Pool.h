#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <type_traits>
#include "EngineCore/LowLevel/Core/Memory.h"

// One page of N equal-sized slots. Every slot is on exactly one of two doubly linked lists,
// the free list or the used list, so taking and giving back a slot are a few pointer moves.
// The page's block carries N in a 32-bit word in front of the first slot (the header is
// padded to the slots' alignment). A page holds no pointer to itself, so containers may
// relocate it as raw bytes.
template <typename T, uint32_t N>
class Pool
{
public:
    struct Slot
    {
        Slot* next;
        Slot* prev;
        alignas(T) unsigned char payload[sizeof(T)];

        T* GetValue() { return reinterpret_cast<T*>(payload); }
    };

    static constexpr uint32_t kHeaderSize = alignof(Slot) > 4 ? uint32_t(alignof(Slot)) : 4u;
    static constexpr uint32_t kSlotSize   = uint32_t(sizeof(Slot));
    static constexpr uint32_t kBlockSize  = kHeaderSize + N * kSlotSize;
    static_assert(uint64_t(kHeaderSize) + uint64_t(N) * sizeof(Slot) <= 0xFFFFFFFFull, "page too large");

    // A page without slots; Init gives it its block.
    Pool() : m_slots(nullptr), m_usedHead(nullptr), m_freeHead(nullptr), m_capacity(0), m_usedCount(0) {}
    Pool(MemoryTag tag, const char* sourcePath, uint32_t sourceLine) : Pool() { Init(tag, sourcePath, sourceLine); }
    ~Pool() { Destroy(); }
    Pool(const Pool&) = delete;
    Pool& operator=(const Pool&) = delete;

    // Allocates the slots, constructs a T in each and links them all, in address order, into
    // the free list. False (and a page with no free slot) when the block cannot be had.
    bool Init(MemoryTag tag, const char* sourcePath, uint32_t sourceLine)
    {
        Destroy();
        uint8_t* block = static_cast<uint8_t*>(Memory::Alloc(kBlockSize, tag, sourcePath, sourceLine));
        if (!block) return false;
        uint32_t n = N;
        std::memcpy(block + kHeaderSize - 4, &n, 4);
        m_slots = reinterpret_cast<Slot*>(block + kHeaderSize);
        for (uint32_t i = 0; i < N; ++i)
        {
            Slot* s = &m_slots[i];
            s->next = (i + 1 < N) ? &m_slots[i + 1] : nullptr;
            s->prev = i ? &m_slots[i - 1] : nullptr;
            if (!std::is_trivially_default_constructible<T>::value) new (s->payload) T();
        }
        m_freeHead  = N ? &m_slots[0] : nullptr;
        m_usedHead  = nullptr;
        m_capacity  = N;
        m_usedCount = 0;
        return true;
    }

    // Destroys every T and releases the block; the page is left without slots.
    void Destroy()
    {
        if (!m_slots) return;
        if (!std::is_trivially_destructible<T>::value)
            for (uint32_t i = 0; i < N; ++i) m_slots[i].GetValue()->~T();
        Memory::Free(reinterpret_cast<uint8_t*>(m_slots) - kHeaderSize, kBlockSize);
        m_slots     = nullptr;
        m_usedHead  = nullptr;
        m_freeHead  = nullptr;
        m_capacity  = 0;
        m_usedCount = 0;
    }

    // The free head moves to the front of the used list; null when the page is full.
    T* Take()
    {
        Slot* s = m_freeHead;
        if (!s) return nullptr;
        m_freeHead = s->next;
        if (m_freeHead) m_freeHead->prev = nullptr;
        s->prev = nullptr;
        s->next = m_usedHead;
        if (m_usedHead) m_usedHead->prev = s;
        m_usedHead = s;
        ++m_usedCount;
        return s->GetValue();
    }

    // The slot of value (taken from this page) moves to the front of the free list.
    void Give(T* value)
    {
        Slot* s = SlotOf(value);
        if (s->prev) s->prev->next = s->next;
        else         m_usedHead = s->next;
        if (s->next) s->next->prev = s->prev;
        s->prev = nullptr;
        s->next = m_freeHead;
        if (m_freeHead) m_freeHead->prev = s;
        m_freeHead = s;
        --m_usedCount;
    }

    bool Contains(const void* value) const
    {
        if (!m_slots) return false;
        const uint8_t* p     = static_cast<const uint8_t*>(value);
        const uint8_t* first = reinterpret_cast<const uint8_t*>(m_slots);
        return p >= first && p < first + size_t(N) * kSlotSize;
    }

    uint32_t GetCapacity() const  { return m_capacity; }
    uint32_t GetUsedCount() const { return m_usedCount; }
    uint32_t GetFreeCount() const { return m_capacity - m_usedCount; }
    bool     HasFreeSlot() const  { return m_freeHead != nullptr; }
    bool     HasSlotsInUse() const { return m_usedCount != 0; }

private:
    static Slot* SlotOf(T* value)
    {
        return reinterpret_cast<Slot*>(reinterpret_cast<unsigned char*>(value) - offsetof(Slot, payload));
    }

    Slot*    m_slots;
    Slot*    m_usedHead;
    Slot*    m_freeHead;
    uint32_t m_capacity;
    uint32_t m_usedCount;
};
