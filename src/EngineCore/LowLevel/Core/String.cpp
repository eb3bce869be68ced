#include "EngineCore/LowLevel/Core/String.h"
#include <cctype>
#include <cfloat>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include "EngineCore/LowLevel/Core/Array.h"
#include "EngineCore/LowLevel/Core/StringManager.h"
#include "EngineCore/LowLevel/Core/UTF8.h"

namespace
{
// A growing run of bytes for the operations that rebuild a text piece by piece. A byte that
// finds no room (memory, or a text past the String limit) marks the run as failed. The run
// grows as its Array does, geometrically: reserving each piece's exact room would copy the
// whole run at every coded character.
class TextBuilder
{
public:
    void Add(const char* bytes, uint32_t count)
    {
        if (count == 0) return;
        if (uint64_t(m_bytes.GetCount()) + count >= 0xFFFFFFFFull)
        {
            m_failed = true;
            return;
        }
        for (uint32_t i = 0; i < count; ++i) Add(bytes[i]);
    }
    void Add(char c)
    {
        if (m_bytes.Add(c) == Array<char, kMemoryTagStrings>::kInvalidIndex) m_failed = true;
    }
    void AddText(const char* text) { Add(text, uint32_t(std::strlen(text))); }
    uint32_t    GetCount() const { return m_bytes.GetCount(); }
    const char* GetBytes() const { return m_bytes.GetItems(); }
    bool        Failed() const { return m_failed; }

private:
    Array<char, kMemoryTagStrings> m_bytes;
    bool                           m_failed = false;
};

inline bool IsAsciiAlnum(unsigned char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

inline char Fold(char c, bool caseSensitive)
{
    return caseSensitive ? c : char(std::toupper(static_cast<unsigned char>(c)));
}

inline bool SameChars(const char* a, const char* b, uint32_t n, bool caseSensitive)
{
    if (caseSensitive) return std::memcmp(a, b, n) == 0;
    for (uint32_t i = 0; i < n; ++i)
        if (Fold(a[i], false) != Fold(b[i], false)) return false;
    return true;
}

inline bool InSet(char c, const char* set, bool caseSensitive)
{
    char fc = Fold(c, caseSensitive);
    for (const char* s = set; *s; ++s)
        if (Fold(*s, caseSensitive) == fc) return true;
    return false;
}

inline bool IsBlank(char c) { return c == ' ' || (c >= 9 && c <= 13); }
}

// ---------------------------------------------------------------- construction, release

String::String(const char* text) : m_size(0), m_capacity(0), m_block(nullptr), m_external(0)
{
    const size_t length = text ? std::strlen(text) : 0;
    if (length == 0) return;
    if (length < kLocalCapacity)
    {
        // The terminator is copied with the text (and is what a 19-character text leaves in
        // m_external).
        ShortBytes::Move(Local(), text, length + 1);
        m_size = uint32_t(length + 1);
        return;
    }
    SetBytesOutOfLine(text, uint32_t(length));
}

// Out of line, so that the constructor of a short text saves no more than it needs.
__attribute__((noinline)) void String::SetBytesOutOfLine(const char* bytes, uint32_t count) { SetBytes(bytes, count); }

// A long text's block holds more than its size asks, so that appends grow it in place: up to
// the pools' largest class the block is its class's whole slot; above, sizes step by a half or
// a third (256, 384, 512, 768, 1024, ...). The block of a long text of size n is always
// GetBlockSize(n) bytes, kept in m_capacity and given back with that size.
namespace
{
inline uint32_t GetBlockSize(uint32_t size)
{
    // The pool classes are the powers of two from 16 to 256.
    static_assert(StringManager::kLargestPooledSize == 256 && StringManager::kClassCount == 5, "pool classes");
    if (size <= 16) return 16;
    uint32_t power = 1u << (31 - __builtin_clz(size - 1)); // the largest power of two below size
    if (size <= StringManager::kLargestPooledSize) return power * 2;
    if (size > 0xC0000000u) return size;
    uint32_t step = power + power / 2;
    return size <= step ? step : power * 2;
}

inline char* TakeBlock(uint32_t blockSize) { return StringManager::GetInstance().Alloc(blockSize); }

inline void GiveBlock(uint32_t blockSize, char* block) { StringManager::GetInstance().FreeBlock(blockSize, block); }
}

void String::ReleaseBlock()
{
    if (m_capacity) GiveBlock(m_capacity, m_block);
    m_external = 0;
    m_capacity = 0;
}

void String::AdoptBlock(char* block, uint32_t blockSize, uint32_t newSize)
{
    if (m_external && m_capacity) GiveBlock(m_capacity, m_block);
    m_block    = block;
    m_capacity = blockSize;
    m_external = 1;
    m_size     = newSize;
}

__attribute__((noinline)) bool String::MoveToBlock(uint32_t newSize, uint32_t keep)
{
    const uint32_t blockSize = GetBlockSize(newSize);
    char*          block     = TakeBlock(blockSize);
    if (!block) return false;
    if (keep) std::memcpy(block, Chars(), keep);
    AdoptBlock(block, blockSize, newSize);
    return true;
}

bool String::SetBytes(const char* bytes, uint32_t count)
{
    if (count == 0)
    {
        Empty();
        return true;
    }
    const uint32_t newSize = count + 1;
    if (newSize <= kLocalCapacity)
    {
        if (!m_external)
        {
            std::memmove(Local(), bytes, count);
            Local()[count] = 0;
            m_size         = newSize;
            return true;
        }
        // The bytes may lie in the block: they are copied out before it is released, and the
        // local text overwrites the block's fields.
        char local[kLocalCapacity];
        std::memcpy(local, bytes, count);
        ReleaseBlock();
        std::memcpy(Local(), local, count);
        Local()[count] = 0;
        m_external     = 0;
        m_size         = newSize;
        return true;
    }
    if (m_external && m_capacity == GetBlockSize(newSize))
    {
        // The bytes may lie inside the current block.
        std::memmove(m_block, bytes, count);
        m_block[count] = 0;
        m_size         = newSize;
        return true;
    }
    // The bytes may lie in the current text: the new block is filled before it is released.
    const uint32_t blockSize = GetBlockSize(newSize);
    char*          block     = TakeBlock(blockSize);
    if (!block) return false;
    std::memcpy(block, bytes, count);
    block[count] = 0;
    AdoptBlock(block, blockSize, newSize);
    return true;
}

bool String::CopyViewedText()
{
    if (m_size > 1) return SetBytes(Chars(), m_size - 1);
    // A view of "" becomes the empty text of size 1 kept inside the string.
    Empty();
    m_size = 1;
    return true;
}

void String::Assign(const String& other)
{
    if (this == &other) return;
    if (!m_external && !other.m_external)
    {
        std::memcpy(static_cast<void*>(this), static_cast<const void*>(&other), sizeof(String));
        return;
    }
    if (other.m_size == 0)
    {
        Empty();
        return;
    }
    SetBytes(other.Chars(), other.m_size - 1);
}

void String::AttachCString(const char* text)
{
    AttachCString(text, text ? uint32_t(std::strlen(text)) : 0);
}

void String::AssignCString(const char* text)
{
    if (!text || !*text)
    {
        Empty();
        return;
    }
    SetBytes(text, uint32_t(std::strlen(text)));
}

void String::Format(const char* format, ...)
{
    // Bounded: a longer text is cut at kFormatBufferSize - 1 characters.
    char buffer[kFormatBufferSize];
    va_list args;
    va_start(args, format);
    int n = format ? std::vsnprintf(buffer, sizeof(buffer), format, args) : -1;
    va_end(args);
    if (n < 0) buffer[0] = 0;
    // A zero written by a %c ends the text there, as a C string would.
    SetBytes(buffer, uint32_t(std::strlen(buffer)));
}

String String::FromInteger(int32_t value)
{
    // The magnitude is taken in unsigned arithmetic so that the most negative value works.
    char digits[12];
    uint32_t magnitude = value < 0 ? 0u - uint32_t(value) : uint32_t(value);
    uint32_t n = 0;
    do
    {
        digits[n++] = char('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude);
    if (value < 0) digits[n++] = '-';
    String s;
    s.SetBytes(digits, n);
    s.Reverse();
    return s;
}

String String::FromUnsigned(uint32_t value, uint32_t base)
{
    String s;
    if (base < 2 || base > 16) return s;
    static const char kDigits[] = "0123456789abcdef";
    char digits[32];
    uint32_t n = 0;
    do
    {
        digits[n++] = kDigits[value % base];
        value /= base;
    } while (value);
    s.SetBytes(digits, n);
    s.Reverse();
    return s;
}

String String::FromFloat(float value)
{
    char buffer[255];
    std::snprintf(buffer, sizeof(buffer), "%f", double(value));
    return String(buffer);
}

String String::Mid(const String& source, uint32_t start, uint32_t count)
{
    // Clamped to the source's characters, so that a range past the end copies what exists.
    String s;
    uint32_t length = source.GetLength();
    if (start >= length) return s;
    if (count > length - start) count = length - start;
    s.AppendBytes(count, source.Chars() + start);
    return s;
}

String String::Left(const String& source, uint32_t count) { return Mid(source, 0, count); }

String String::Concat(const String& a, const String& b)
{
    // One block of the joined size, rather than a copy of a grown again for b.
    String   s;
    uint32_t la = a.GetLength(), lb = b.GetLength();
    // Every path returns s, so that the result is built where the caller keeps it.
    if (la + lb == 0)
    {
        s.Assign(a);
        return s;
    }
    if (uint64_t(la) + lb + 1 > 0xFFFFFFFFull) return s;
    const uint32_t newSize = la + lb + 1;
    char* out;
    if (newSize <= kLocalCapacity) out = s.Local();
    else
    {
        if (!s.MoveToBlock(newSize, 0)) return s;
        out = s.m_block;
    }
    if (la) std::memcpy(out, a.Chars(), la);
    if (lb) std::memcpy(out + la, b.Chars(), lb);
    out[la + lb] = 0;
    s.m_size     = newSize;
    return s;
}

String String::ConcatCString(const String& a, const char* b)
{
    String s(a);
    s.AppendCString(b);
    return s;
}

// ---------------------------------------------------------------- appending, removing

__attribute__((noinline)) void String::GrowAndAppendBytes(uint32_t count, const char* src)
{
    const uint32_t oldLength = GetLength();
    if (uint64_t(oldLength) + count + 1 > 0xFFFFFFFFull) return;
    const uint32_t newSize = oldLength + count + 1;
    // The bytes may be this string's own: they are copied from the old text before it goes.
    const uint32_t blockSize = GetBlockSize(newSize);
    char*          block     = TakeBlock(blockSize);
    if (!block) return;
    if (oldLength) std::memcpy(block, Chars(), oldLength);
    std::memcpy(block + oldLength, src, count);
    block[newSize - 1] = 0;
    AdoptBlock(block, blockSize, newSize);
}

void String::Append(const String& other)
{
    if (other.m_size <= 1) return;
    if (this == &other)
    {
        String copy(other);
        Append(copy);
        return;
    }
    AppendBytes(other.m_size - 1, other.Chars());
}

void String::AppendNonEmpty(const char* text)
{
    if (text && *text) AppendCString(text);
}

__attribute__((noinline)) void String::GrowAndAppendChar(char c)
{
    const uint32_t oldLength = GetLength();
    if (oldLength > 0xFFFFFFFDu) return;
    if (!MoveToBlock(oldLength + 2, oldLength)) return;
    m_block[oldLength]     = c;
    m_block[oldLength + 1] = 0;
}

void String::Insert(const String& other, uint32_t position)
{
    if (other.m_size <= 1) return;
    if (m_size == 0)
    {
        Assign(other);
        return;
    }
    if (this == &other)
    {
        String copy(other);
        Insert(copy, position);
        return;
    }
    uint32_t oldLength = GetLength();
    if (position > oldLength) position = oldLength;
    uint32_t insertLength = other.m_size - 1;
    if (uint64_t(oldLength) + insertLength + 1 > 0xFFFFFFFFull) return;
    uint32_t newSize = oldLength + insertLength + 1;
    if (m_external ? newSize <= m_capacity : newSize <= kLocalCapacity)
    {
        char* chars = WritableChars();
        std::memmove(chars + position + insertLength, chars + position, oldLength - position);
        std::memcpy(chars + position, other.Chars(), insertLength);
        chars[newSize - 1] = 0;
        m_size             = newSize;
        return;
    }
    const uint32_t blockSize = GetBlockSize(newSize);
    char*          block     = TakeBlock(blockSize);
    if (!block) return;
    const char* chars = Chars();
    std::memcpy(block, chars, position);
    std::memcpy(block + position, other.Chars(), insertLength);
    std::memcpy(block + position + insertLength, chars + position, oldLength - position);
    block[newSize - 1] = 0;
    AdoptBlock(block, blockSize, newSize);
}

void String::Remove(uint32_t position, uint32_t count)
{
    if (m_size == 0 || count == 0) return;
    uint32_t length = GetLength();
    if (position >= length) return;
    if (count > length - position) count = length - position;
    // Removing every character leaves a string of size 1 (only the terminator).
    uint32_t newSize = m_size - count;
    if (!m_external || (m_capacity && newSize > kLocalCapacity && m_capacity == GetBlockSize(newSize)))
    {
        char* chars = WritableChars();
        std::memmove(chars + position, chars + position + count, m_size - position - count);
        m_size = newSize;
        return;
    }
    // A shorter text moves to its own size (or into the string): the pieces are joined first.
    if (newSize <= kLocalCapacity)
    {
        char local[kLocalCapacity];
        const char* chars = Chars();
        std::memcpy(local, chars, position);
        std::memcpy(local + position, chars + position + count, m_size - position - count);
        ReleaseBlock();
        std::memcpy(Local(), local, newSize);
        m_external = 0;
        m_size     = newSize;
        return;
    }
    const uint32_t blockSize = GetBlockSize(newSize);
    char*          block     = TakeBlock(blockSize);
    if (!block) return;
    const char* chars = Chars();
    std::memcpy(block, chars, position);
    std::memcpy(block + position, chars + position + count, m_size - position - count);
    AdoptBlock(block, blockSize, newSize);
}

void String::ReplaceChar(char from, char to)
{
    // A text without from is left as it is (a view stays one).
    const uint32_t length = GetLength();
    const char*    first  = length ? static_cast<const char*>(std::memchr(Chars(), from, length)) : nullptr;
    if (!first || from == to) return;
    const uint32_t start = uint32_t(first - Chars());
    char*          chars = WritableChars();
    if (!chars) return;
    for (uint32_t i = start; i < length; ++i)
        if (chars[i] == from) chars[i] = to;
}

void String::Replace(const String& find, const String& replacement, bool bounded, const String& separators)
{
    if (find.m_size <= 1 || m_size <= 1) return;
    const uint32_t length     = GetLength();
    const uint32_t findLength = find.GetLength();
    const char*    sep        = separators.Chars();
    const uint32_t sepLength  = separators.GetLength();
    auto isSeparator = [&](char c) { return sepLength && std::memchr(sep, c, sepLength) != nullptr; };

    TextBuilder result;
    uint32_t copied = 0; // characters before this position are in the result
    uint32_t p      = 0;
    bool     found  = false;
    // Every occurrence is found, left to right, without overlaps: a partial match moves the
    // scan on by one character only.
    while (p + findLength <= length)
    {
        bool match = std::memcmp(Chars() + p, find.Chars(), findLength) == 0;
        if (match && bounded)
        {
            if (p > 0 && isSeparator(Chars()[p - 1])) match = false;
            if (p + findLength < length && isSeparator(Chars()[p + findLength])) match = false;
        }
        if (!match)
        {
            ++p;
            continue;
        }
        found = true;
        result.Add(Chars() + copied, p - copied);
        result.Add(replacement.Chars(), replacement.GetLength());
        p += findLength;
        copied = p;
    }
    if (!found) return;
    result.Add(Chars() + copied, length - copied);
    SetBytes(result.GetBytes(), result.GetCount());
}

void String::Reverse()
{
    // In place: the characters only, the terminator stays last.
    const uint32_t length = GetLength();
    if (length < 2) return;
    char* chars = WritableChars();
    if (!chars) return;
    for (uint32_t i = 0, j = length - 1; i < j; ++i, --j)
    {
        const char t = chars[i];
        chars[i]     = chars[j];
        chars[j]     = t;
    }
}

// ---------------------------------------------------------------- trimming and paths

void String::TrimLeft(const char* set)
{
    if (!set || !*set || m_size <= 1) return;
    uint32_t length = GetLength();
    uint32_t n = 0;
    while (n < length && Chars()[n] != 0 && std::strchr(set, Chars()[n])) ++n;
    if (n == 0) return;
    if (n == length)
    {
        Empty();
        return;
    }
    SetBytes(Chars() + n, length - n);
}

void String::TrimRight(const char* set)
{
    if (!set || !*set || m_size <= 1) return;
    uint32_t length = GetLength();
    uint32_t n = length;
    while (n > 0 && Chars()[n - 1] != 0 && std::strchr(set, Chars()[n - 1])) --n;
    if (n == length) return;
    if (n == 0)
    {
        Empty();
        return;
    }
    SetBytes(Chars(), n);
}

String String::ExtractDirectory(const String& path, bool withoutSlash, bool emptyWhenNone)
{
    uint32_t slash = path.FindLastOf("/");
    if (slash == kNotFound) return emptyWhenNone ? String() : String(path);
    return Left(path, withoutSlash ? slash : slash + 1);
}

bool String::SplitPath(String& directory, String& fileName, bool withoutSlash) const
{
    uint32_t slash = FindLastOf("/");
    if (slash == kNotFound) return false;
    String dir  = Left(*this, withoutSlash ? slash : slash + 1);
    String file = Mid(*this, slash + 1, GetLength() - slash - 1);
    directory.Assign(dir);
    fileName.Assign(file);
    return true;
}

// ---------------------------------------------------------------- comparison and search

int32_t String::Compare(const String& other, bool caseSensitive) const
{
    if (caseSensitive)
    {
        int r = std::strcmp(Chars(), other.Chars());
        return r < 0 ? -1 : (r > 0 ? 1 : 0);
    }
    uint32_t a = GetLength(), b = other.GetLength();
    uint32_t n = a < b ? a : b;
    for (uint32_t i = 0; i < n; ++i)
    {
        unsigned char x = static_cast<unsigned char>(Fold(Chars()[i], false));
        unsigned char y = static_cast<unsigned char>(Fold(other.Chars()[i], false));
        if (x != y) return x < y ? -1 : 1;
    }
    return a == b ? 0 : (a < b ? -1 : 1);
}

bool String::EqualsCString(const char* text) const
{
    if (m_size <= 1) return !text || !*text;
    if (!text) return false;
    uint32_t length = uint32_t(std::strlen(text));
    return length == GetLength() && std::memcmp(Chars(), text, length) == 0;
}

bool String::operator==(const String& other) const
{
    uint32_t length = GetLength();
    return length == other.GetLength() && (length == 0 || std::memcmp(Chars(), other.Chars(), length) == 0);
}

bool String::Contains(const String& other) const
{
    if (other.m_size == 0) return true;
    if (m_size == other.m_size) return std::memcmp(Chars(), other.Chars(), GetLength()) == 0;
    if (m_size < other.m_size) return false;
    return std::strstr(Chars(), other.Chars()) != nullptr;
}

bool String::StartsWith(const String& prefix) const
{
    uint32_t n = prefix.GetLength();
    if (n == 0) return true;
    if (n > GetLength()) return false;
    return std::memcmp(Chars(), prefix.Chars(), n) == 0;
}

bool String::EndsWith(const String& suffix) const
{
    uint32_t n = suffix.GetLength();
    if (n == 0) return true;
    uint32_t length = GetLength();
    if (n > length) return false;
    return std::memcmp(Chars() + length - n, suffix.Chars(), n) == 0;
}

namespace
{
// The occurrence at p counts as a whole word when the characters around it (the one after
// only when it lies before end) are not letters or digits.
bool IsWholeWord(const char* data, uint32_t p, uint32_t textLength, uint32_t end)
{
    if (p > 0 && std::isalnum(static_cast<unsigned char>(data[p - 1]))) return false;
    if (p + textLength < end && std::isalnum(static_cast<unsigned char>(data[p + textLength]))) return false;
    return true;
}
}

uint32_t String::Find(const char* text, uint32_t start, uint32_t end, bool caseSensitive, bool wholeWord) const
{
    if (!text || !*text || m_size == 0) return kNotFound;
    if (end == kNotFound) end = GetLength();
    uint32_t textLength = uint32_t(std::strlen(text));
    if (start >= m_size || end >= m_size || end < start || end - start < textLength) return kNotFound;
    for (uint32_t p = start; p + textLength <= end; ++p)
    {
        if (!SameChars(Chars() + p, text, textLength, caseSensitive)) continue;
        if (wholeWord && !IsWholeWord(Chars(), p, textLength, end)) continue;
        return p;
    }
    return kNotFound;
}

uint32_t String::FindLast(const char* text, uint32_t start, uint32_t end, bool caseSensitive, bool wholeWord) const
{
    if (!text || !*text || m_size == 0) return kNotFound;
    if (end == kNotFound || end >= m_size) end = GetLength();
    uint32_t textLength = uint32_t(std::strlen(text));
    if (start >= m_size || end < start || end - start < textLength) return kNotFound;
    for (uint32_t p = end - textLength + 1; p-- > start;)
    {
        if (!SameChars(Chars() + p, text, textLength, caseSensitive)) continue;
        if (wholeWord && !IsWholeWord(Chars(), p, textLength, end)) continue;
        return p;
    }
    return kNotFound;
}

uint32_t String::FindFirstOf(const char* set, uint32_t start, uint32_t end, bool caseSensitive) const
{
    if (!set || !*set || m_size <= 1) return kNotFound;
    if (end == kNotFound || end >= m_size) end = m_size - 1;
    for (uint32_t p = start; p < end; ++p)
        if (InSet(Chars()[p], set, caseSensitive)) return p;
    return kNotFound;
}

uint32_t String::FindLastOf(const char* set, uint32_t start, uint32_t end, bool caseSensitive) const
{
    if (!set || !*set || m_size <= 1) return kNotFound;
    if (end == kNotFound || end >= m_size - 1) end = m_size - 2;
    if (start > end) return kNotFound;
    for (uint32_t p = end + 1; p-- > start;)
        if (InSet(Chars()[p], set, caseSensitive)) return p;
    return kNotFound;
}

namespace
{
// One pass with a single point to come back to: a star takes nothing at first, and when a later
// character fails, the last star takes one character more. Each piece between stars placed at
// its earliest fit leaves the most string to the rest, so earlier stars never need another
// try: at most the string's length times the pattern's steps, and no recursion.
bool MatchWildcardFrom(const char* s, uint32_t length, uint32_t position, const char* pattern, bool caseSensitive)
{
    uint32_t    i    = position;
    const char* p    = pattern;
    const char* star = nullptr; // the pattern just after the last star met
    uint32_t    mark = 0;       // where the last star's share ends
    while (i < length)
    {
        if (*p == '*')
        {
            while (*p == '*') ++p;
            if (!*p) return true;
            star = p;
            mark = i;
        }
        else if (*p && Fold(s[i], caseSensitive) == Fold(*p, caseSensitive))
        {
            ++i;
            ++p;
        }
        else if (star)
        {
            p = star;
            i = ++mark;
        }
        else
            return false;
    }
    while (*p == '*') ++p;
    return !*p;
}
}

bool String::MatchesWildcard(const char* pattern, uint32_t position, bool caseSensitive) const
{
    if (!pattern || !*pattern || m_size <= 1) return false;
    if (position > GetLength()) return false;
    return MatchWildcardFrom(Chars(), GetLength(), position, pattern, caseSensitive);
}

// ---------------------------------------------------------------- conversions

bool String::ParseFloat(const char* text, uint32_t length, bool strict, float* out)
{
    if (out) *out = 0.0f;
    if (!text || length == 0) return false;
    uint32_t i = 0;
    if (!strict)
    {
        while (i < length && IsBlank(text[i])) ++i;
        if (i == length) return true;
    }
    // Digits are gathered in double precision and the result rounded to a float once: summed
    // as floats, "1.23457e+06" would read 1234569.875 rather than 1234570.
    bool    negative = false, fraction = false, exponentMode = false, exponentNegative = false;
    int32_t exponent = 0;
    double  value = 0.0, scale = 10.0;
    for (; i < length; ++i)
    {
        char c = text[i];
        if (c == '-')
        {
            if (exponentMode) exponentNegative = true;
            else if (value != 0.0) return false;
            else negative = true;
        }
        else if (c == '+')
        {
        }
        else if (c == '.')
        {
            fraction = true;
            scale    = 1.0;
        }
        else if (c >= '0' && c <= '9')
        {
            int d = c - '0';
            if (exponentMode)
            {
                // Saturates well past any float's range rather than overflowing.
                if (exponent < 100000) exponent = exponent * 10 + d;
            }
            else if (fraction)
            {
                scale *= 0.1;
                value += double(d) * scale;
            }
            else
                value = double(d) + value * scale;
        }
        else if (c == 'E' || c == 'e')
        {
            exponentMode = true;
            if (exponent < 100000) exponent *= 10;
            scale = 1.0;
        }
        else
        {
            if (strict) return false;
            break;
        }
    }
    if (exponentMode) value *= std::pow(10.0, double(exponentNegative ? -exponent : exponent));
    if (negative) value = -value;
    // Past the float range is an infinity (a conversion out of range would be undefined).
    if (std::isfinite(value) && std::fabs(value) > double(FLT_MAX)) value = negative ? -HUGE_VAL : HUGE_VAL;
    if (out) *out = float(value);
    return true;
}

bool String::ToFloat(float* out) const
{
    if (m_size <= 1) return false;
    if (out) return ParseFloat(Chars(), GetLength(), true, out);
    for (uint32_t i = 0; i < GetLength(); ++i)
    {
        char c = Chars()[i];
        if (!((c >= '0' && c <= '9') || c == '.' || c == '+' || c == '-' || c == 'E' || c == 'e')) return false;
    }
    return true;
}

namespace
{
// Checks the digits of an integer text; *hexadecimal tells which base strtoul must use.
bool CheckIntegerText(const char* s, uint32_t length, bool allowSign, bool lowerCaseHex, bool* hexadecimal)
{
    *hexadecimal = length >= 3 && s[0] == '0' && s[1] == 'x';
    if (*hexadecimal)
    {
        for (uint32_t i = 2; i < length; ++i)
        {
            char c = s[i];
            bool ok = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (lowerCaseHex && c >= 'a' && c <= 'f');
            if (!ok) return false;
        }
        return true;
    }
    uint32_t i = (allowSign && s[0] == '-') ? 1 : 0;
    for (; i < length; ++i)
        if (s[i] < '0' || s[i] > '9') return false;
    return true;
}
}

bool String::ToInteger(int32_t* out) const
{
    if (m_size <= 1) return false;
    bool hexadecimal;
    if (!CheckIntegerText(Chars(), GetLength(), true, false, &hexadecimal)) return false;
    if (out) *out = int32_t(uint32_t(std::strtoul(Chars(), nullptr, hexadecimal ? 16 : 10)));
    return true;
}

bool String::ToUnsigned(uint32_t* out) const
{
    if (m_size <= 1) return false;
    bool hexadecimal;
    if (!CheckIntegerText(Chars(), GetLength(), false, true, &hexadecimal)) return false;
    if (out) *out = uint32_t(std::strtoul(Chars(), nullptr, hexadecimal ? 16 : 10));
    return true;
}

bool String::ToBoolean(bool* out) const
{
    if (EqualsCString("true"))
    {
        if (out) *out = true;
        return true;
    }
    if (EqualsCString("false"))
    {
        if (out) *out = false;
        return true;
    }
    return false;
}

// ---------------------------------------------------------------- HTML and URL codings

namespace
{
struct HTMLName
{
    const char*   name;
    unsigned char byte;
};

// Named references and the single byte each stands for (Windows-1252). No name is the
// beginning of another.
const HTMLName kHTMLNames[] = {
    {"amp", '&'},     {"lt", '<'},       {"gt", '>'},       {"quot", '"'},     {"nbsp", ' '},
    {"euro", 0x80},   {"mdash", 0x96},
    {"iexcl", 0xA1},  {"cent", 0xA2},    {"pound", 0xA3},   {"yen", 0xA5},     {"sect", 0xA7},
    {"copy", 0xA9},   {"laquo", 0xAB},   {"reg", 0xAE},     {"plusmn", 0xB1},  {"micro", 0xB5},
    {"para", 0xB6},   {"middot", 0xB7},  {"raquo", 0xBB},   {"iquest", 0xBF},
    {"Agrave", 0xC0}, {"Aacute", 0xC1},  {"Acirc", 0xC2},   {"Atilde", 0xC3},  {"Auml", 0xC4},
    {"Aring", 0xC5},  {"AElig", 0xC6},   {"Ccedil", 0xC7},  {"Egrave", 0xC8},  {"Eacute", 0xC9},
    {"Ecirc", 0xCA},  {"Euml", 0xCB},    {"Igrave", 0xCC},  {"Iacute", 0xCD},  {"Icirc", 0xCE},
    {"Iuml", 0xCF},
    {"Ntilde", 0xD1}, {"Ograve", 0xD2},  {"Oacute", 0xD3},  {"Ocirc", 0xD4},   {"Otilde", 0xD5},
    {"Ouml", 0xD6},   {"Oslash", 0xD8},  {"Ugrave", 0xD9},  {"Uacute", 0xDA},  {"Ucirc", 0xDB},
    {"Uuml", 0xDC},   {"szlig", 0xDF},
    {"agrave", 0xE0}, {"aacute", 0xE1},  {"acirc", 0xE2},   {"atilde", 0xE3},  {"auml", 0xE4},
    {"aring", 0xE5},  {"aelig", 0xE6},   {"ccedil", 0xE7},  {"egrave", 0xE8},  {"eacute", 0xE9},
    {"ecirc", 0xEA},  {"euml", 0xEB},    {"igrave", 0xEC},  {"iacute", 0xED},  {"icirc", 0xEE},
    {"iuml", 0xEF},
    {"ntilde", 0xF1}, {"ograve", 0xF2},  {"oacute", 0xF3},  {"ocirc", 0xF4},   {"otilde", 0xF5},
    {"ouml", 0xF6},   {"divide", 0xF7},  {"oslash", 0xF8},  {"ugrave", 0xF9},  {"uacute", 0xFA},
    {"ucirc", 0xFB},  {"uuml", 0xFC},    {"yuml", 0xFF},
};
}

bool String::DecodeHTML()
{
    if (m_size <= 1) return true;
    const char*    text   = Chars();
    const uint32_t length = GetLength();
    TextBuilder    result;
    uint32_t       copied = 0; // characters before this position are in the result
    // One pass: the search goes on behind each replaced reference, so what a reference
    // becomes is never read as the start of another.
    for (uint32_t p = 0; p < length;)
    {
        const char* amp = static_cast<const char*>(std::memchr(text + p, '&', length - p));
        if (!amp) break;
        p = uint32_t(amp - text);

        // A reference needs its ';' within the next 7 characters.
        uint32_t semicolon = kNotFound;
        for (uint32_t k = p + 1; k <= p + 7 && k < length; ++k)
            if (text[k] == ';')
            {
                semicolon = k;
                break;
            }
        if (semicolon == kNotFound)
        {
            ++p;
            continue;
        }

        const char* rest       = text + p + 1;
        uint32_t    restLength = length - p - 1;
        char        replacement[4];
        uint32_t    replacementLength = 0;
        uint32_t    replacedCount     = 0;
        if (rest[0] == '#')
        {
            // The decimal digits up to the first other character; none (a hexadecimal
            // reference among them) reads 0, which gives nothing: a zero byte would end the text.
            uint32_t n = 0;
            for (const char* d = rest + 1; d < text + semicolon && *d >= '0' && *d <= '9'; ++d) n = n * 10 + uint32_t(*d - '0');
            if (n == 160)
                replacement[replacementLength++] = ' ';
            else if (n != 0 && n < 255)
                replacement[replacementLength++] = char(n);
            else if (n >= 255)
                replacementLength = UTF8::EncodeCodePoint(n, reinterpret_cast<uint8_t*>(replacement));
            replacedCount = semicolon - p + 1;
        }
        else
        {
            for (const HTMLName& entry : kHTMLNames)
            {
                uint32_t nameLength = uint32_t(std::strlen(entry.name));
                if (nameLength < restLength && std::memcmp(rest, entry.name, nameLength) == 0)
                {
                    replacement[0]    = char(entry.byte);
                    replacementLength = 1;
                    replacedCount     = nameLength + 2; // '&', the name and the character behind it
                    break;
                }
            }
        }
        if (replacedCount == 0)
        {
            ++p;
            continue;
        }
        result.Add(text + copied, p - copied);
        result.Add(replacement, replacementLength);
        p += replacedCount;
        copied = p;
    }
    if (copied == 0) return true;
    result.Add(text + copied, length - copied);
    return !result.Failed() && SetBytes(result.GetBytes(), result.GetCount());
}

bool String::EncodeHTML()
{
    if (m_size <= 1) return true;
    const uint32_t length = GetLength();
    TextBuilder result;
    char previous = 0; // the character in front of the current one in the result
    for (uint32_t i = 0; i < length;)
    {
        unsigned char c = static_cast<unsigned char>(Chars()[i]);
        char number[24];
        if (IsAsciiAlnum(c) || (c < 0x21 && !(c == ' ' && previous == ' ')))
        {
            result.Add(char(c));
            previous = char(c);
            ++i;
            continue;
        }
        if (c == ' ')
        {
            result.AddText("&#160;");
            ++i;
        }
        else
        {
            uint32_t codePoint = c;
            uint32_t taken     = UTF8::DecodeCodePoint(Chars() + i, codePoint);
            if (taken == 0 || i + taken > length)
            {
                codePoint = c;
                taken     = 1;
            }
            std::snprintf(number, sizeof(number), "&#%u;", codePoint);
            result.AddText(number);
            i += taken;
        }
        previous = ';';
    }
    return !result.Failed() && SetBytes(result.GetBytes(), result.GetCount());
}

bool String::DecodeURL()
{
    if (GetLength() <= 2) return true;
    TextBuilder result;
    const uint32_t length = GetLength();
    uint32_t i = 0;
    // The last two characters are never the start of a coding.
    for (; i + 2 < length; ++i)
    {
        char c = Chars()[i];
        if (c == '+')
        {
            result.Add(' ');
            continue;
        }
        if (c == '%')
        {
            char hex[5] = {'0', 'x', Chars()[i + 1], Chars()[i + 2], 0};
            String digits(hex);
            uint32_t value;
            if (digits.ToUnsigned(&value))
            {
                if (value != 0) result.Add(char(value));
                i += 2;
                continue;
            }
        }
        result.Add(c);
    }
    result.Add(Chars() + i, length - i);
    return !result.Failed() && SetBytes(result.GetBytes(), result.GetCount());
}

bool String::EncodeURL()
{
    if (m_size <= 1) return true;
    TextBuilder result;
    const uint32_t length = GetLength();
    for (uint32_t i = 0; i < length; ++i)
    {
        unsigned char c = static_cast<unsigned char>(Chars()[i]);
        if (c == ' ')
            result.Add('+');
        else if (IsAsciiAlnum(c))
            result.Add(char(c));
        else
        {
            char coded[4];
            std::snprintf(coded, sizeof(coded), "%%%.2X", unsigned(c));
            result.Add(coded, 3);
        }
    }
    return !result.Failed() && SetBytes(result.GetBytes(), result.GetCount());
}
