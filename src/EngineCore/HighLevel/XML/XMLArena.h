#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>
#include "EngineCore/LowLevel/Core/ShortBytes.h"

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
    // An arena for a document of textLength bytes (0 when unknown): its first page is sized
    // for the tree of such a text, and the copy of the text (BeginInPlace) is a block of its own.
    // Null when out of memory.
    static XMLArena* Create(uint32_t textLength);

    void Retain() { ++m_holders; }
    // Frees every page with the arena when the last holder lets go. Inline: every parsed
    // node and attribute lets go of it when destroyed.
    void Release()
    {
        if (--m_holders == 0) Destroy();
    }

    // size bytes aligned for the document model's objects (kObjectAlignment); null when out
    // of memory. Inline: a parse cuts every node, attribute and list from here.
    void* AllocObject(size_t size)
    {
        size = RoundUp(size ? size : 1, kObjectAlignment);
        // The cursor always stands on kObjectAlignment (pages start there and every cut is
        // rounded up to it), so one comparison decides; without a page both pointers are null.
        if (size_t(m_end - m_cursor) < size && !AddPage(size)) return nullptr;
        return Take(size);
    }
    // A zero-terminated copy of count bytes; null when out of memory. Inline: a parse copies
    // every name and value it keeps.
    char* CopyText(const char* bytes, uint32_t count)
    {
        // Rounded up so that the cursor stays aligned for the objects cut after the text.
        const size_t size = RoundUp(size_t(count) + 1, kObjectAlignment);
        if (size_t(m_end - m_cursor) < size && !AddPage(size)) return nullptr;
        char* text = m_cursor;
        // Most names and values are a few bytes: a library call for each would cost more than
        // the copy.
        ShortBytes::Move(text, bytes, count);
        text[count] = 0;
        m_cursor += size;
        return text;
    }

    // ---- parsing in place ----
    // A parse copies the whole document here once and keeps its names and values as spans of
    // that copy instead of copying each one. A span's terminator goes over the character that
    // ended it, which the parser may still have to read (the '>' after a tag's name, the '<'
    // after a text). The parser reads forward and finds spans in the order of the text, so
    // when it finds one span it has passed the character that ended the one before: each
    // terminator waits until the next span is kept (or the parse ends).
    //
    // The copy of length bytes of text (which ends there), or null when out of memory or
    // while another parse works in place. The span ends at EndInPlace.
    //
    // The copy's terminator is followed by kInPlacePadding zero bytes, so that a scan of the
    // copy may read a whole block of that many bytes from any position up to the terminator.
    char* BeginInPlace(const char* text, uint32_t length)
    {
        if (m_inPlaceStart) return nullptr;
        const size_t size = RoundUp(size_t(length) + 1 + kInPlacePadding, kObjectAlignment);
        // A copy of a page or more is a block of its own: the pages planned for the tree stay whole.
        if (size_t(m_end - m_cursor) < size && !AddPage(size, size >= kSmallestPageSize)) return nullptr;
        char* copy = m_cursor;
        std::memcpy(copy, text, length);
        std::memset(copy + length, 0, 1 + kInPlacePadding);
        m_cursor += size;
        m_inPlaceStart = copy;
        m_inPlaceEnd   = copy + length;
        return copy;
    }
    void EndInPlace()
    {
        if (m_pending) *m_pending = 0;
        m_pending      = nullptr;
        m_inPlaceStart = nullptr;
        m_inPlaceEnd   = nullptr;
    }
    // True when text lies in the copy being parsed.
    bool IsInPlace(const char* text) const
    {
        const uintptr_t at = reinterpret_cast<uintptr_t>(text);
        return at >= reinterpret_cast<uintptr_t>(m_inPlaceStart) && at < reinterpret_cast<uintptr_t>(m_inPlaceEnd);
    }
    // A span of the copy ends at at: its terminator is written when the next one is kept.
    void TerminateLater(char* at)
    {
        if (m_pending) *m_pending = 0;
        m_pending = at;
    }

    // Set by every change made to a parsed node or attribute after its parse, and by a parse
    // that had to give a parsed item a heap block of its own: while it is clear, every object
    // cut from the arena is still in the tree it was parsed into, and owns nothing but arena
    // memory, so that the tree can go with the pages without visiting a node.
    void MarkChanged() { m_changed = true; }
    bool IsUnchanged() const { return !m_changed; }
    // Frees the arena and every page at once, whatever the count of holders: the parsing
    // holder lets go of it together with every node and attribute of the tree it parsed, none
    // of which is destroyed one by one. Only while IsUnchanged(), and only once the tree's
    // nodes are no longer reachable.
    void Destroy();

    uint32_t GetHolderCount() const { return m_holders; }
    uint32_t GetPageCount() const;

    // What AllocObject aligns to: the document model's own objects (nodes, attributes, arrays
    // of pointers) need no more than a pointer's alignment, and rounding each of them up to a
    // wider one would leave holes that a first parse pays for in fresh pages.
    static constexpr size_t kObjectAlignment = alignof(void*);
    // Zero bytes after the terminator of the copy parsed in place (see BeginInPlace).
    static constexpr size_t kInPlacePadding = 16;
    // The smallest page an arena adds.
    static constexpr size_t kSmallestPageSize = 4096;

private:
    struct Page
    {
        Page*  next;
        size_t size; // bytes of the whole block, header included
    };
    static constexpr size_t kAlignment = alignof(std::max_align_t);
    static size_t RoundUp(size_t size, size_t alignment) { return (size + alignment - 1) & ~(alignment - 1); }

    // size bytes (rounded) at the cursor, which has room for them.
    char* Take(size_t size)
    {
        char* start = m_cursor;
        m_cursor    = start + size;
        return start;
    }
    XMLArena() = default;
    ~XMLArena() = default;
    // A page of at least atLeast bytes, or of exactly that many with exact (which leaves the
    // planned size of the next page as it was).
    bool AddPage(size_t atLeast, bool exact = false);

    Page*    m_pages        = nullptr; // newest first
    char*    m_cursor       = nullptr;
    char*    m_end          = nullptr;
    size_t   m_nextPageSize = 0;
    uint32_t m_holders      = 1;
    bool     m_changed      = false;
    char*    m_inPlaceStart = nullptr;
    char*    m_inPlaceEnd   = nullptr;
    char*    m_pending      = nullptr; // the terminator still to write
};
