#include "EngineCore/HighLevel/XML/XMLArena.h"
#include <cstring>
#include <new>
#include "EngineCore/LowLevel/Core/Memory.h"

namespace
{
const char* const kSourcePath = "src/EngineCore/HighLevel/XML/XMLArena";
// Pages start between these sizes and double as a document outgrows them.
const size_t kSmallestPage = 4096;
const size_t kLargestFirstPage = size_t(4) << 20;
const size_t kLargestPage = size_t(16) << 20;
}

XMLArena* XMLArena::Create(uint32_t firstPageSize)
{
    void* block = Memory::Alloc(sizeof(XMLArena), kMemoryTagXML, kSourcePath, __LINE__);
    if (!block) return nullptr;
    XMLArena* arena = new (block) XMLArena();
    size_t    first = firstPageSize < kSmallestPage ? kSmallestPage : size_t(firstPageSize);
    arena->m_nextPageSize = first > kLargestFirstPage ? kLargestFirstPage : first;
    return arena;
}

void XMLArena::Destroy()
{
    for (Page* page = m_pages; page;)
    {
        Page* next = page->next;
        Memory::Free(page, uint32_t(page->size));
        page = next;
    }
    this->~XMLArena();
    Memory::Free(this, sizeof(XMLArena));
}

bool XMLArena::AddPage(size_t atLeast)
{
    const size_t header = RoundUp(sizeof(Page), kAlignment);
    size_t       size   = m_nextPageSize;
    if (size < header + atLeast) size = header + atLeast;
    if (size > 0xFFFFFFFFu) return false;
    void* block = Memory::Alloc(uint32_t(size), kMemoryTagXML, kSourcePath, __LINE__);
    if (!block) return false;
    Page* page = static_cast<Page*>(block);
    page->next = m_pages;
    page->size = size;
    m_pages    = page;
    m_cursor   = static_cast<char*>(block) + header;
    m_end      = static_cast<char*>(block) + size;
    if (m_nextPageSize < kLargestPage) m_nextPageSize *= 2;
    return true;
}

uint32_t XMLArena::GetPageCount() const
{
    uint32_t n = 0;
    for (const Page* page = m_pages; page; page = page->next) ++n;
    return n;
}
