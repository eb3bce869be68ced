#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <type_traits>
#include "EngineCore/LowLevel/Core/Memory.h"

// One page of N equal-sized slots. Free slots are linked through their first link word, so
// taking and giving back a slot are a few pointer moves.
// The page's block carries N in a 32-bit word in front of the first slot (the header is
// padded to the slots' alignment). A page holds no pointer to itself, so containers may
// relocate it as raw bytes.
template <typename T, uint32_t N>
class Pool
{
public:
    struct Slot
    {
        Slot* next; // the next free slot while the slot is free
        Slot* prev; // unused; kept so that a page's layout stays two link words per slot
        alignas(T) unsigned char payload[sizeof(T)];

        T* GetValue() { return reinterpret_cast<T*>(payload); }
    };

    static constexpr uint32_t kHeaderSize = alignof(Slot) > 4 ? uint32_t(alignof(Slot)) : 4u;
    static constexpr uint32_t kSlotSize   = uint32_t(sizeof(Slot));
    static constexpr uint32_t kBlockSize  = kHeaderSize + N * kSlotSize;
    static_assert(uint64_t(kHeaderSize) + uint64_t(N) * sizeof(Slot) <= 0xFFFFFFFFull, "page too large");

    // A page without slots; Init gives it its block.
    Pool() : m_slots(nullptr), m_freeHead(nullptr), m_capacity(0), m_usedCount(0) {}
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
            s->prev = nullptr;
            if (!std::is_trivially_default_constructible<T>::value) new (s->payload) T();
        }
        m_freeHead  = N ? &m_slots[0] : nullptr;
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
        m_freeHead  = nullptr;
        m_capacity  = 0;
        m_usedCount = 0;
    }

    // The free head is handed out; null when the page is full. Slots in use are on no list:
    // taking and giving back touch only the slot itself and the page, never a neighbouring
    // slot, so their cost does not grow with the number of live slots (each neighbour would
    // be a cache miss once many are alive). A slot keeps its two link words.
    T* Take()
    {
        Slot* s = m_freeHead;
        if (!s) return nullptr;
        m_freeHead = s->next;
        s->next    = nullptr;
        ++m_usedCount;
        return s->GetValue();
    }

    // The slot of value (taken from this page) becomes the free head (last in, first out).
    void Give(T* value)
    {
        Slot* s    = SlotOf(value);
        s->next    = m_freeHead;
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

    // The address range of the slots (both null for a page without slots).
    const void* GetSlotsBegin() const { return m_slots; }
    const void* GetSlotsEnd() const
    {
        return m_slots ? reinterpret_cast<const uint8_t*>(m_slots) + size_t(N) * kSlotSize : nullptr;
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
    Slot*    m_freeHead;
    uint32_t m_capacity;
    uint32_t m_usedCount;
};
