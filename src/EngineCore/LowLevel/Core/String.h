#pragma once
#include <cstdint>
#include <cstring>
#include "EngineCore/LowLevel/Core/ShortBytes.h"

// The engine's text value: a length that counts the terminating zero (0 when empty) and the
// zero-terminated characters. A text of up to kLocalCapacity bytes (terminator included) is
// kept inside the string itself, so that names and other short texts take no block; a longer
// one lives in a block from the StringManager that the string owns. Texts are bytes (UTF-8 or
// Latin-1 as they come); only the HTML and URL codings interpret them.
// A String holds no pointer to itself, so containers may move it as raw bytes (a short text
// moves with it: pointers into a short text are good only while the string stays where it
// is); copying goes through Assign and destruction through Empty.
class String
{
public:
    static constexpr uint32_t kNotFound = 0xFFFFFFFFu; // also "to the end" for end arguments
    static constexpr uint32_t kFormatBufferSize = 2048;
    // Texts of up to this many bytes, terminator included, are kept inside the string.
    static constexpr uint32_t kLocalCapacity = 20;

    String() : m_size(0), m_capacity(0), m_block(nullptr), m_external(0) {}
    String(const char* text);
    String(const String& other)
    {
        // A short text is copied with the whole value: no block to take.
        if (!other.m_external) std::memcpy(static_cast<void*>(this), static_cast<const void*>(&other), sizeof(String));
        else
        {
            m_size     = 0;
            m_capacity = 0;
            m_external = 0;
            Assign(other);
        }
    }
    ~String() { Empty(); }
    String& operator=(const String& other)
    {
        Assign(other);
        return *this;
    }
    String& operator=(const char* text)
    {
        AssignCString(text);
        return *this;
    }

    // ---- construction, assignment, release ----
    void Empty()
    {
        if (m_external) ReleaseBlock();
        m_size     = 0;
        m_capacity = 0; // also the first character of an empty local text
    }
    void Assign(const String& other);
    void AssignCString(const char* text);
    // Makes the string a view of a C string without copying (size strlen + 1, 0 for a null
    // text), dropping what it held. A view is never released to the string manager (changing
    // one copies its text first); the owner ends it with Empty, which gives back such a copy.
    void AttachCString(const char* text);
    // The same for a text of length characters already followed by its terminator. Inline:
    // a parsed document attaches every name and value it keeps.
    void AttachCString(const char* text, uint32_t length)
    {
        Empty();
        if (!text) return;
        m_block    = const_cast<char*>(text);
        m_capacity = 0;
        m_external = 1;
        m_size     = length + 1;
    }
    // printf-style, cut at kFormatBufferSize - 1 characters.
    void Format(const char* format, ...) __attribute__((format(printf, 2, 3)));

    static String FromInteger(int32_t value);
    // Digits 0-9 and a-f; bases 2 to 16 (the engine uses 10 and 16); other bases give "".
    static String FromUnsigned(uint32_t value, uint32_t base);
    static String FromFloat(float value);
    static String Mid(const String& source, uint32_t start, uint32_t count);
    static String Left(const String& source, uint32_t count);
    static String Concat(const String& a, const String& b);
    static String ConcatCString(const String& a, const char* b);

    // ---- access ----
    // Length plus one, 0 when empty.
    uint32_t    GetSize() const   { return m_size; }
    uint32_t    GetLength() const { return m_size ? m_size - 1 : 0; }
    bool        IsEmpty() const   { return m_size <= 1; }
    // The characters, or "" when empty; never null.
    const char* Chars() const     { return m_external ? m_block : Local(); }
    // The characters (null when empty). Writable ones are the string's own: a view's text is
    // copied first (null when that copy finds no memory).
    const char* GetData() const   { return m_size ? Chars() : nullptr; }
    char*       GetData()         { return m_size ? WritableChars() : nullptr; }
    char        operator[](uint32_t i) const { return Chars()[i]; }

    // ---- appending, inserting, removing ----
    void Append(const String& other);
    void AppendCString(const char* text)
    {
        if (text) AppendBytes(uint32_t(std::strlen(text)), text);
    }
    void AppendNonEmpty(const char* text);
    // Appends are built piece by piece in loops: the case with room where the text is stays
    // inline, and only a growth calls out.
    void AppendChar(char c)
    {
        const uint32_t oldLength = GetLength();
        if (__builtin_expect(uint64_t(oldLength) + 2 <= RoomSize(), 1))
        {
            char* chars          = WritableChars();
            chars[oldLength]     = c;
            chars[oldLength + 1] = 0;
            m_size               = oldLength + 2;
            return;
        }
        GrowAndAppendChar(c);
    }
    // A first byte of zero appends nothing. The bytes may be this string's own.
    void AppendBytes(uint32_t count, const void* bytes)
    {
        const char* src = static_cast<const char*>(bytes);
        if (count == 0 || !src || src[0] == 0) return;
        const uint32_t oldLength = GetLength();
        // In 64 bits, so that a size past 4 GB never passes for one with room.
        if (__builtin_expect(uint64_t(oldLength) + count + 1 <= RoomSize(), 1))
        {
            char* chars = WritableChars();
            ShortBytes::Move(chars + oldLength, src, count);
            chars[oldLength + count] = 0;
            m_size                   = oldLength + count + 1;
            return;
        }
        GrowAndAppendBytes(count, src);
    }
    void Insert(const String& other, uint32_t position);
    void Remove(uint32_t position, uint32_t count);
    void ReplaceChar(char from, char to);
    void Replace(const String& find, const String& replacement, bool bounded = false, const String& separators = String());
    void Reverse();

    // ---- trimming and paths ----
    void TrimLeft(const char* set);
    void TrimRight(const char* set);
    static String ExtractDirectory(const String& path, bool withoutSlash, bool emptyWhenNone);
    bool SplitPath(String& directory, String& fileName, bool withoutSlash) const;

    // ---- comparison and search ----
    int32_t  Compare(const String& other, bool caseSensitive = true) const;
    bool     EqualsCString(const char* text) const;
    bool     operator==(const String& other) const;
    bool     operator!=(const String& other) const { return !(*this == other); }
    bool     operator==(const char* text) const { return EqualsCString(text); }
    bool     operator!=(const char* text) const { return !EqualsCString(text); }
    bool     Contains(const String& other) const;
    bool     StartsWith(const String& prefix) const;
    bool     EndsWith(const String& suffix) const;
    uint32_t Find(const char* text, uint32_t start = 0, uint32_t end = kNotFound, bool caseSensitive = true, bool wholeWord = false) const;
    uint32_t FindLast(const char* text, uint32_t start = 0, uint32_t end = kNotFound, bool caseSensitive = true, bool wholeWord = false) const;
    uint32_t FindFirstOf(const char* set, uint32_t start = 0, uint32_t end = kNotFound, bool caseSensitive = true) const;
    uint32_t FindLastOf(const char* set, uint32_t start = 0, uint32_t end = kNotFound, bool caseSensitive = true) const;
    bool     MatchesWildcard(const char* pattern, uint32_t position = 0, bool caseSensitive = true) const;
    // First match of a pattern (see StringPattern) in [start, end); end kNotFound or past the
    // text means its length. The match is [*matchStart, *matchEnd); outputs untouched on failure.
    bool     FindPattern(const char* pattern, int32_t* matchStart, int32_t* matchEnd, uint32_t start = 0, uint32_t end = kNotFound) const;

    // ---- number and boolean conversions ----
    static bool ParseFloat(const char* text, uint32_t length, bool strict, float* out);
    bool ToFloat(float* out = nullptr) const;
    bool ToInteger(int32_t* out = nullptr) const;
    bool ToUnsigned(uint32_t* out = nullptr) const;
    bool ToBoolean(bool* out) const;

    // ---- HTML and URL codings ----
    // In place; false, with the string unchanged, when the coded text finds no memory or
    // would pass the size limit.
    bool DecodeHTML();
    bool EncodeHTML();
    bool DecodeURL();
    bool EncodeURL();

private:
    // A short text occupies the bytes behind m_size (4 to 23). Its last byte is m_external,
    // which a text of kLocalCapacity bytes fills with its terminator: a local text always
    // leaves it 0. An empty string keeps a zero first character there, so the characters are
    // never null.
    char* Local() const { return const_cast<char*>(reinterpret_cast<const char*>(this) + 4); }
    // The characters, for the string's own changes in place. Every change writes through
    // here, so a view's text (the caller's, perhaps read-only) is copied first; null, with the
    // view kept, when the copy finds no memory.
    char* WritableChars()
    {
        if (m_external && !m_capacity && !CopyViewedText()) return nullptr;
        return m_external ? m_block : Local();
    }
    // Replaces a view by a copy of its text; false, with the view kept, when no block can be had.
    bool CopyViewedText();
    // Gives an owned block back (a view is only dropped) and leaves the string local.
    void ReleaseBlock();
    // Takes a filled block of blockSize bytes holding a text of newSize bytes, giving back
    // the block owned before (a view is only dropped).
    void AdoptBlock(char* block, uint32_t blockSize, uint32_t newSize);
    // Replaces the contents with count bytes (a zero is added); false, with the string
    // unchanged, when no block can be had.
    bool SetBytes(const char* bytes, uint32_t count);
    // SetBytes kept out of line, for the constructor of a long text.
    void SetBytesOutOfLine(const char* bytes, uint32_t count);
    // Makes the string own a new block for a text of newSize bytes whose first keep bytes are
    // the current ones (and whose rest the caller writes); false, with the string unchanged,
    // when no block can be had.
    bool MoveToBlock(uint32_t newSize, uint32_t keep);
    // The largest size the text may reach where it is: 0 for a view, which copies first.
    uint32_t RoomSize() const { return m_external ? m_capacity : kLocalCapacity; }
    // The appends that need a larger block (or the first block of a view).
    void GrowAndAppendChar(char c);
    void GrowAndAppendBytes(uint32_t count, const char* src);

    // Aligned as the block pointer is, so the value stays 24 bytes wherever it is kept.
    alignas(8) uint32_t m_size;
    uint32_t m_capacity;   // bytes of the owned block; 0 for a view
    char*    m_block;      // the characters when m_external is set
    char     m_spare[7];   // local text only
    uint8_t  m_external;   // 1: the characters are at m_block (an owned block or a view)
};
static_assert(sizeof(String) == 24 && alignof(String) == 8 && String::kLocalCapacity == sizeof(String) - 4, "a local text fills the string");
