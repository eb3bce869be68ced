#pragma once
#include <atomic>
#include <cstdint>
#include "EngineCore/LowLevel/Core/Array.h"
#include "EngineCore/LowLevel/Core/Mutex.h"
#include "EngineCore/LowLevel/Core/Pool.h"

// Hands out the small character blocks of String, the Lua state's memory and the script
// values' texts. Blocks of up to 256 bytes come from pools of equal-sized blocks that belong
// to the thread that built the manager (the main thread) and need no lock there. Any other
// request (another thread, or more than 256 bytes) goes to Memory as a size-word block: the
// requested size in a header in front of the bytes.
//
// A pooled block released on another thread is recognised (its address lies inside a page)
// and parked on a locked return list; the owner thread puts it back into its page on its
// next call. The owner takes the lock only to add a page and to empty that list.
class StringManager
{
public:
    static constexpr uint32_t kClassCount       = 5;
    static constexpr uint32_t kLargestPooledSize = 256;
    // The size word is padded to 8 bytes so that blocks keep the alignment that the Lua
    // state's values (pointers, doubles) need on this 64-bit machine.
    static constexpr uint32_t kSizeWordHeader = 8;

    // The one manager, built before main on the main thread and never destroyed, so that
    // strings held by other static objects can still be released while the process exits.
    static StringManager& GetInstance()
    {
        StringManager* manager = s_instance;
        return __builtin_expect(manager != nullptr, 1) ? *manager : *CreateInstance();
    }

    // The calling thread becomes the owner of the pools.
    StringManager();
    ~StringManager();
    StringManager(const StringManager&) = delete;
    StringManager& operator=(const StringManager&) = delete;

    // A block of at least size bytes, uninitialised; null when memory is exhausted, and for
    // 0 bytes asked on another thread than the owner.
    char* Alloc(uint32_t size);
    // Gives the block back (size must be the size that was asked for) and nulls the pointer.
    // Nothing happens for a size of 0 or a null block.
    void Free(uint32_t size, char*& block);
    void FreeBlock(uint32_t size, void* block);

    // The pools live until process exit: nothing to do.
    static void OnKernelShutdown() {}

    bool IsOwnerThread() const;

    // Index of the class that serves a request of size bytes on the owner thread (0 for 16
    // bytes ... 4 for 256 bytes), or kClassCount for a size-word block.
    static uint32_t GetClassIndex(uint32_t size)
    {
        if (size <= 16) return 0;
        if (size <= 32) return 1;
        if (size <= 64) return 2;
        if (size <= 128) return 3;
        if (size <= 256) return 4;
        return kClassCount;
    }
    static uint32_t GetClassBlockSize(uint32_t classIndex) { return 16u << classIndex; }

    // Inspection, for the owner thread and tests.
    uint32_t GetPageCount(uint32_t classIndex) const;
    uint32_t GetFreeSlotCount(uint32_t classIndex) const;
    uint32_t GetUsedSlotCount(uint32_t classIndex) const;
    // The class whose pages hold the block, or kClassCount when no page does.
    uint32_t FindBlockClass(const void* block) const;
    uint32_t GetReturnedBlockCount() const { return m_returnedCount.load(std::memory_order_acquire); }

private:
    template <uint32_t BlockSize>
    struct Block
    {
        alignas(16) unsigned char bytes[BlockSize];
    };

    // The pages of one size class, in creation order.
    template <uint32_t BlockSize, uint32_t SlotsPerPage>
    struct SizeClass
    {
        typedef Pool<Block<BlockSize>, SlotsPerPage> Page;

        Array<Page, kMemoryTagStrings> pages;
        void*    returned  = nullptr; // blocks released on other threads, linked through their first bytes
        uint32_t firstFree = 0;       // no page before this one has a free slot

        char* Take(StringManager& manager, uint32_t classIndex);
        bool  Give(void* block);
        bool  Contains(const void* block) const;
        uint32_t FreeSlots() const;
        uint32_t UsedSlots() const;
    };

    // Every page's slot range, sorted by address, so that the page of a released block is
    // found by a binary search whatever the number of pages and live blocks. Pages past the
    // index's capacity are found by the linear search over the classes instead.
    struct PageRange
    {
        uintptr_t start;
        uintptr_t end;
        uint32_t  classIndex;
        uint32_t  page;
    };
    static constexpr uint32_t kIndexedPages = 1024;

    // Called under the mutex when a page was added.
    void IndexPage(uint32_t classIndex, uint32_t page, const void* begin, const void* end);
    // The indexed page whose slots hold block; false when none does.
    // entry, when given, receives the index entry.
    bool FindIndexedPage(const void* block, uint32_t& classIndex, uint32_t& page, uint32_t* entry = nullptr) const;
    // Gives block back to the page that holds it, wherever it is; false when no page holds it
    // with slots in use.
    bool GiveToAnyPage(uint32_t preferredClass, void* block);

    static StringManager* CreateInstance();
    // Set once the one manager is built (zero before: static data is zeroed before any
    // constructor runs, so strings built by other static objects still find it).
    static StringManager* s_instance;

    char* AllocSizeWordBlock(uint32_t size);
    static void FreeSizeWordBlock(void* block);
    char* TakeFromClass(uint32_t classIndex);
    bool  GiveToClass(uint32_t classIndex, void* block);
    bool  ClassContains(uint32_t classIndex, const void* block) const;
    void  ReturnFromOtherThread(uint32_t size, void* block);
    void  DrainReturnedBlocks();

    // The address of the owner thread's copy of a thread-local marker: telling the owner
    // apart costs one address comparison instead of a library call per block. (As with
    // thread identifiers, a thread that has ended may share its address with a later one.)
    const void* m_ownerMarker;
    Mutex     m_mutex;
    SizeClass<16, 8192>  m_pages16;
    SizeClass<32, 8192>  m_pages32;
    SizeClass<64, 4096>  m_pages64;
    SizeClass<128, 2048> m_pages128;
    SizeClass<256, 1024> m_pages256;
    std::atomic<uint32_t> m_returnedCount;
    PageRange             m_pageIndex[kIndexedPages];
    uint32_t              m_indexedPages  = 0;
    uint32_t              m_lastGiven[kClassCount] = {}; // index entry of each class's last release
    bool                  m_indexComplete = true;
};
