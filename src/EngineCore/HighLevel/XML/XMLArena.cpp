#include "EngineCore/HighLevel/XML/XMLArena.h"
#include <cstring>
#include <new>
#include "EngineCore/LowLevel/Core/Memory.h"

namespace
{
const char* const kSourcePath = "src/EngineCore/HighLevel/XML/XMLArena";
// Pages start between these sizes and double as a document outgrows them.
const size_t kSmallestPage = XMLArena::kSmallestPageSize;
const size_t kLargestFirstPage = size_t(16) << 20;
// The first page of a document's tree, in bytes per byte of its text (see Create).
const size_t kTreePerTextByte = 5;
const size_t kLargestPage = size_t(16) << 20;
}

XMLArena* XMLArena::Create(uint32_t textLength)
{
    void* block = Memory::Alloc(sizeof(XMLArena), kMemoryTagXML, kSourcePath, __LINE__);
    if (!block) return nullptr;
    XMLArena* arena = new (block) XMLArena();
    // The page sizes decide what a parse costs beyond its own work once the tree is freed. The
    // system allocator keeps freed blocks for later only while the free space at the top of its
    // heap stays below twice the largest block it ever handed back to the system; beyond that it
    // gives the memory back, and the next parse of such a document meets fresh memory and pays
    // a page fault for every page it writes. Pages that double from the first stay below twice
    // the largest of them, with the first page to spare; the copy of the text comes on top of
    // them (a block of its own, see BeginInPlace). A first page of twice the text leaves
    // almost nothing to spare once the copy is counted; five times the text leaves four
    // copies' worth, and holds the tree of an ordinary document (elements with a few
    // attributes and short texts parse into about four times their text) in one page.
    size_t    first = size_t(textLength) * kTreePerTextByte;
    if (first < kSmallestPage) first = kSmallestPage;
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

bool XMLArena::AddPage(size_t atLeast, bool exact)
{
    // An exact block (the copy of a text) takes nothing from the pages planned for the tree.
    const size_t header = RoundUp(sizeof(Page), kAlignment);
    size_t       size   = exact ? 0 : m_nextPageSize;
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
    if (!exact && m_nextPageSize < kLargestPage) m_nextPageSize *= 2;
    return true;
}

uint32_t XMLArena::GetPageCount() const
{
    uint32_t n = 0;
    for (const Page* page = m_pages; page; page = page->next) ++n;
    return n;
}
