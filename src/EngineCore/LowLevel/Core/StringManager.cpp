#include "EngineCore/LowLevel/Core/StringManager.h"
#include <new>

namespace
{
const char* const kPoolSourcePath       = "src/EngineCore/LowLevel/Core/Pool";
const uint32_t    kPoolSourceLine       = 75;
const char* const kSizeWordSourcePath   = "src/EngineCore/LowLevel/Core/StringManager";
const uint32_t    kSizeWordSourceLine   = 158;

// Static storage that is never destroyed: see StringManager::GetInstance.
alignas(StringManager) unsigned char g_managerStorage[sizeof(StringManager)];

// Builds the manager during static initialisation, on the thread that runs main.
struct ManagerStarter
{
    ManagerStarter() { StringManager::GetInstance(); }
} g_managerStarter;
}

StringManager* StringManager::s_instance = nullptr;

StringManager* StringManager::CreateInstance()
{
    static StringManager* instance = new (g_managerStorage) StringManager();
    s_instance = instance;
    return instance;
}

namespace
{
// Each thread has its own; its address tells the threads apart.
thread_local char t_threadMarker;
}

StringManager::StringManager() : m_ownerMarker(&t_threadMarker), m_returnedCount(0)
{
    m_mutex.Init();
}

bool StringManager::IsOwnerThread() const { return &t_threadMarker == m_ownerMarker; }

StringManager::~StringManager()
{
    // Blocks still parked on the return lists belong to the pages destroyed with the arrays.
    m_mutex.Destroy();
}

// ---- one size class ----

template <uint32_t BlockSize, uint32_t SlotsPerPage>
char* StringManager::SizeClass<BlockSize, SlotsPerPage>::Take(StringManager& manager, uint32_t classIndex)
{
    // The first page, in creation order, with a free slot serves; the pages before firstFree
    // are known to be full.
    const uint32_t count = pages.GetCount();
    for (uint32_t i = firstFree; i < count; ++i)
    {
        if (pages[i].HasFreeSlot())
        {
            firstFree = i;
            return reinterpret_cast<char*>(pages[i].Take()->bytes);
        }
    }
    firstFree = count;

    // Every page is full: a new page. Other threads read the page array and the page index
    // (to recognise a pooled block they release), so they change only under the lock.
    MutexLock lock(manager.m_mutex);
    uint32_t index = pages.AddEmpty(true);
    if (index == Array<Page, kMemoryTagStrings>::kInvalidIndex) return nullptr;
    if (!pages[index].Init(kMemoryTagStrings, kPoolSourcePath, kPoolSourceLine)) return nullptr;
    manager.IndexPage(classIndex, index, pages[index].GetSlotsBegin(), pages[index].GetSlotsEnd());
    return reinterpret_cast<char*>(pages[index].Take()->bytes);
}

template <uint32_t BlockSize, uint32_t SlotsPerPage>
bool StringManager::SizeClass<BlockSize, SlotsPerPage>::Give(void* block)
{
    const uint32_t count = pages.GetCount();
    for (uint32_t i = 0; i < count; ++i)
    {
        Page& page = pages[i];
        if (page.HasSlotsInUse() && page.Contains(block))
        {
            page.Give(static_cast<Block<BlockSize>*>(block));
            if (i < firstFree) firstFree = i;
            return true;
        }
    }
    return false;
}

template <uint32_t BlockSize, uint32_t SlotsPerPage>
bool StringManager::SizeClass<BlockSize, SlotsPerPage>::Contains(const void* block) const
{
    const uint32_t count = pages.GetCount();
    for (uint32_t i = 0; i < count; ++i)
        if (pages[i].Contains(block)) return true;
    return false;
}

template <uint32_t BlockSize, uint32_t SlotsPerPage>
uint32_t StringManager::SizeClass<BlockSize, SlotsPerPage>::FreeSlots() const
{
    uint32_t n = 0;
    for (uint32_t i = 0; i < pages.GetCount(); ++i) n += pages[i].GetFreeCount();
    return n;
}

template <uint32_t BlockSize, uint32_t SlotsPerPage>
uint32_t StringManager::SizeClass<BlockSize, SlotsPerPage>::UsedSlots() const
{
    uint32_t n = 0;
    for (uint32_t i = 0; i < pages.GetCount(); ++i) n += pages[i].GetUsedCount();
    return n;
}

// ---- dispatch over the five classes ----

#define VEK_STRING_CLASS_SWITCH(index, expression)          \
    switch (index)                                           \
    {                                                        \
    case 0: { auto& c = m_pages16;  expression; } break;    \
    case 1: { auto& c = m_pages32;  expression; } break;    \
    case 2: { auto& c = m_pages64;  expression; } break;    \
    case 3: { auto& c = m_pages128; expression; } break;    \
    case 4: { auto& c = m_pages256; expression; } break;    \
    default: break;                                          \
    }

char* StringManager::TakeFromClass(uint32_t classIndex)
{
    VEK_STRING_CLASS_SWITCH(classIndex, return c.Take(*this, classIndex));
    return nullptr;
}

bool StringManager::GiveToClass(uint32_t classIndex, void* block)
{
    VEK_STRING_CLASS_SWITCH(classIndex, return c.Give(block));
    return false;
}

bool StringManager::ClassContains(uint32_t classIndex, const void* block) const
{
    VEK_STRING_CLASS_SWITCH(classIndex, return c.Contains(block));
    return false;
}

uint32_t StringManager::GetPageCount(uint32_t classIndex) const
{
    VEK_STRING_CLASS_SWITCH(classIndex, return c.pages.GetCount());
    return 0;
}

uint32_t StringManager::GetFreeSlotCount(uint32_t classIndex) const
{
    VEK_STRING_CLASS_SWITCH(classIndex, return c.FreeSlots());
    return 0;
}

uint32_t StringManager::GetUsedSlotCount(uint32_t classIndex) const
{
    VEK_STRING_CLASS_SWITCH(classIndex, return c.UsedSlots());
    return 0;
}

uint32_t StringManager::FindBlockClass(const void* block) const
{
    uint32_t classIndex = kClassCount, page = 0;
    if (FindIndexedPage(block, classIndex, page)) return classIndex;
    if (m_indexComplete) return kClassCount;
    for (uint32_t i = 0; i < kClassCount; ++i)
        if (ClassContains(i, block)) return i;
    return kClassCount;
}

// ---- the page index ----

void StringManager::IndexPage(uint32_t classIndex, uint32_t page, const void* begin, const void* end)
{
    if (m_indexedPages == kIndexedPages)
    {
        m_indexComplete = false;
        return;
    }
    PageRange range = {reinterpret_cast<uintptr_t>(begin), reinterpret_cast<uintptr_t>(end), classIndex, page};
    uint32_t  at    = m_indexedPages;
    while (at > 0 && m_pageIndex[at - 1].start > range.start)
    {
        m_pageIndex[at] = m_pageIndex[at - 1];
        --at;
    }
    m_pageIndex[at] = range;
    ++m_indexedPages;
}

bool StringManager::FindIndexedPage(const void* block, uint32_t& classIndex, uint32_t& page, uint32_t* entry) const
{
    uintptr_t p = reinterpret_cast<uintptr_t>(block);
    // The last range that starts at or before the block.
    uint32_t low = 0, high = m_indexedPages;
    while (low < high)
    {
        uint32_t middle = (low + high) / 2;
        if (m_pageIndex[middle].start <= p) low = middle + 1;
        else high = middle;
    }
    if (low == 0) return false;
    const PageRange& range = m_pageIndex[low - 1];
    if (p >= range.end) return false;
    classIndex = range.classIndex;
    page       = range.page;
    if (entry) *entry = low - 1;
    return true;
}

bool StringManager::GiveToAnyPage(uint32_t preferredClass, void* block)
{
    uint32_t classIndex = kClassCount, page = 0;
    // Blocks of a class are mostly released into the page the class's last one went to: that
    // range is tried before the search. (Entries move when a page is indexed; a stale entry
    // only misses.)
    uintptr_t address = reinterpret_cast<uintptr_t>(block);
    bool      found   = false;
    uint32_t  hint    = preferredClass < kClassCount ? preferredClass : 0;
    uint32_t& last    = m_lastGiven[hint];
    if (last < m_indexedPages && address >= m_pageIndex[last].start && address < m_pageIndex[last].end)
    {
        classIndex = m_pageIndex[last].classIndex;
        page       = m_pageIndex[last].page;
        found      = true;
    }
    else
        found = FindIndexedPage(block, classIndex, page, &last);
    if (found)
    {
        bool given = false;
        VEK_STRING_CLASS_SWITCH(classIndex, {
            auto& p = c.pages[page];
            if (p.HasSlotsInUse())
            {
                p.Give(reinterpret_cast<decltype(p.Take())>(block));
                if (page < c.firstFree) c.firstFree = page;
                given = true;
            }
        });
        return given;
    }
    if (m_indexComplete) return false;
    // Pages beyond the index: the search over the classes, the block's own class first.
    if (GiveToClass(preferredClass, block)) return true;
    for (uint32_t i = 0; i < kClassCount; ++i)
        if (i != preferredClass && GiveToClass(i, block)) return true;
    return false;
}

// ---- size-word blocks ----

char* StringManager::AllocSizeWordBlock(uint32_t size)
{
    if (size == 0 || size > 0xFFFFFFFFu - kSizeWordHeader) return nullptr;
    uint8_t* block = static_cast<uint8_t*>(
        Memory::Alloc(size + kSizeWordHeader, kMemoryTagStrings, kSizeWordSourcePath, kSizeWordSourceLine));
    if (!block) return nullptr;
    std::memcpy(block, &size, 4);
    return reinterpret_cast<char*>(block + kSizeWordHeader);
}

void StringManager::FreeSizeWordBlock(void* block)
{
    uint8_t* start = static_cast<uint8_t*>(block) - kSizeWordHeader;
    uint32_t size;
    std::memcpy(&size, start, 4);
    Memory::Free(start, size + kSizeWordHeader);
}

// ---- blocks released on other threads ----

void StringManager::ReturnFromOtherThread(uint32_t size, void* block)
{
    {
        MutexLock lock(m_mutex);
        uint32_t classIndex = FindBlockClass(block);
        if (classIndex < kClassCount)
        {
            void** link = static_cast<void**>(block);
            VEK_STRING_CLASS_SWITCH(classIndex, *link = c.returned; c.returned = block);
            m_returnedCount.fetch_add(1, std::memory_order_release);
            return;
        }
    }
    FreeSizeWordBlock(block);
}

void StringManager::DrainReturnedBlocks()
{
    void* lists[kClassCount];
    {
        MutexLock lock(m_mutex);
        for (uint32_t i = 0; i < kClassCount; ++i)
        {
            VEK_STRING_CLASS_SWITCH(i, lists[i] = c.returned; c.returned = nullptr);
        }
        m_returnedCount.store(0, std::memory_order_release);
    }
    for (uint32_t i = 0; i < kClassCount; ++i)
    {
        void* block = lists[i];
        while (block)
        {
            void* next = *static_cast<void**>(block);
            GiveToAnyPage(i, block);
            block = next;
        }
    }
}

#undef VEK_STRING_CLASS_SWITCH

// ---- the block operations ----

char* StringManager::Alloc(uint32_t size)
{
    if (size > kLargestPooledSize || !IsOwnerThread()) return AllocSizeWordBlock(size);
    if (m_returnedCount.load(std::memory_order_relaxed) != 0) DrainReturnedBlocks();
    char* block = TakeFromClass(GetClassIndex(size));
    // A page that could not be added leaves the request to the general allocator.
    return block ? block : AllocSizeWordBlock(size);
}

void StringManager::FreeBlock(uint32_t size, void* block)
{
    if (size == 0 || !block) return;
    if (size > kLargestPooledSize)
    {
        FreeSizeWordBlock(block);
        return;
    }
    if (!IsOwnerThread())
    {
        ReturnFromOtherThread(size, block);
        return;
    }
    if (m_returnedCount.load(std::memory_order_relaxed) != 0) DrainReturnedBlocks();
    // The page that holds the block, whatever size it is released with (the Lua hook keeps a
    // block it cannot move); in no page, it is a fallback size-word block.
    if (GiveToAnyPage(GetClassIndex(size), block)) return;
    FreeSizeWordBlock(block);
}

void StringManager::Free(uint32_t size, char*& block)
{
    if (size == 0 || !block) return;
    FreeBlock(size, block);
    block = nullptr;
}
