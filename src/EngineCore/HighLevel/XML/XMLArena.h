#pragma once
#include <cstddef>
#include <cstdint>

// The storage of a parsed document: the nodes, attributes and texts that one parse makes are
// cut from a few large pages instead of one heap block each, and go back with the pages.
//
// Every object cut from the arena holds it, and so does the XMLObject that parsed into it
// until it is cleared: a node detached from its document keeps the pages (and the texts its
// strings view) alive until it is destroyed itself. The count is not atomic: an arena and
// its nodes are used by one thread at a time, as the documents are.
class XMLArena
{
public:
    // An arena whose first page holds at least firstPageSize bytes; null when out of memory.
    static XMLArena* Create(uint32_t firstPageSize);

    void Retain() { ++m_holders; }
    // Frees every page with the arena when the last holder lets go.
    void Release();

    // size bytes aligned for any object of the document model; null when out of memory.
    void* Alloc(size_t size);
    // A zero-terminated copy of count bytes; null when out of memory.
    char* CopyText(const char* bytes, uint32_t count);

    uint32_t GetHolderCount() const { return m_holders; }
    uint32_t GetPageCount() const;

private:
    struct Page
    {
        Page*  next;
        size_t size; // bytes of the whole block, header included
    };
    static constexpr size_t kAlignment = alignof(std::max_align_t);

    XMLArena() = default;
    ~XMLArena() = default;
    bool AddPage(size_t atLeast);

    Page*    m_pages        = nullptr; // newest first
    char*    m_cursor       = nullptr;
    char*    m_end          = nullptr;
    size_t   m_nextPageSize = 0;
    uint32_t m_holders      = 1;
};
