/*
 * Scans, compares and copies zero-terminated text in place, with the character after an escape
 * character taken as ordinary. The searches hand back a pointer into the caller's text and report
 * a miss as its terminator, so one result can feed the next search without a null test. CompareN
 * and FindText share CompareAt, and FindString only works out the pattern's length. CountUnescaped
 * and CopyUnescaped step through a text identically, so the count gives the size of the copy. No
 * state is kept between calls.
 */
#include "EngineCore/HighLevel/XML/XMLParser.h"
#include <cstring>
#include "EngineCore/LowLevel/Core/String.h"

namespace
{
// The C library's lower-case table in the "C" locale, without a call per character.
inline unsigned char Fold(char c)
{
    // Unsigned, so that bytes above 127 stay outside A to Z, keep their value and sort after
    // ASCII.
    unsigned char u = static_cast<unsigned char>(c);
    return (u >= 'A' && u <= 'Z') ? static_cast<unsigned char>(u + 32) : u;
}

// CompareN at text, where firstEscaped tells that text[0] follows an escape character and
// is therefore compared as it is. *end receives the position after the compared characters.
int CompareAt(const char* text, const char* pattern, uint32_t n, char escape, bool firstEscaped, const char** end)
{
    const char* t = text;
    for (uint32_t i = 0; i < n; ++i)
    {
        // Only one escape character is stepped over, so of a doubled pair the second is compared
        // as text. At the end of the text this lands on the terminator, which then compares as 0.
        if (escape && *t == escape && !(firstEscaped && t == text)) ++t;
        unsigned char a = Fold(*t), b = Fold(pattern[i]);
        if (a != b) return a < b ? -1 : 1;
        if (a == 0) break; // pattern shorter than n: both ended together
        ++t;
    }
    if (end) *end = t;
    return 0;
}
}

const char* XMLParser::FindChar(const char* text, char c, char escape)
{
    if (!text) return nullptr;
    if (!escape) return strchrnul(text, c);
    const char set[3] = {c, escape, 0};
    const char* p = text;
    for (;;)
    {
        p += std::strcspn(p, set);
        if (!*p) return p;
        if (*p != escape) return p;
        if (!p[1]) return p + 1; // an escape character just before the end
        // Passes the escape character and the one after it together: looking for a double quote in
        // a\"b" stops at index 1, goes on from 3 and returns 4.
        p += 2;
    }
}

const char* XMLParser::FindAnyOf(const char* text, const char* set, char escape)
{
    if (!text) return nullptr;
    if (!escape) return text + std::strcspn(text, set);
    char withEscape[64];
    size_t n = std::strlen(set);
    if (n > sizeof(withEscape) - 2) n = sizeof(withEscape) - 2;
    std::memcpy(withEscape, set, n);
    withEscape[n]     = escape;
    withEscape[n + 1] = 0;
    const char* p = text;
    for (;;)
    {
        p += std::strcspn(p, withEscape);
        if (!*p) return p;
        if (*p != escape) return p;
        ++p; // the escape character is not tested; the one after it is
        if (!*p) return p;
        // Unlike in FindChar, an escaped character still ends the search when it is in set.
        if (std::strchr(set, *p)) return p;
        ++p;
    }
}

int XMLParser::CompareN(const char* text, const char* pattern, uint32_t n, char escape)
{
    if (!text || !pattern) return text == pattern ? 0 : (text ? 1 : -1);
    return CompareAt(text, pattern, n, escape, false, nullptr);
}

const char* XMLParser::FindText(const char* text, const char* pattern, uint32_t n, char escape, const char** matchEnd)
{
    if (!text) return nullptr;
    if (!pattern || n == 0)
    {
        if (matchEnd) *matchEnd = text;
        return text;
    }
    unsigned char first   = Fold(pattern[0]);
    const char    lower   = char(first);
    const char    upper   = first >= 'a' && first <= 'z' ? char(first - 32) : lower;
    bool          escaped = false;
    for (const char* p = text; *p; ++p)
    {
        // Characters that neither escape the next one nor can start a match are passed in a
        // tight loop (a comment's text up to its "--", for one).
        if (!escaped)
        {
            while (*p && *p != lower && *p != upper && (!escape || *p != escape)) ++p;
            // The loop above can stop on the terminator, and the outer ++p would then step past
            // it.
            if (!*p) break;
        }
        if (escape && *p == escape && !escaped)
        {
            escaped = true; // no match starts at an escape character
            continue;
        }
        bool wasEscaped = escaped;
        escaped = false;
        if (Fold(*p) != first) continue;
        // An escape character that is itself escaped may start a match, which wasEscaped tells
        // CompareAt.
        if (CompareAt(p, pattern, n, escape, wasEscaped, matchEnd) == 0) return p;
    }
    const char* end = text + std::strlen(text);
    if (matchEnd) *matchEnd = end;
    return end;
}

const char* XMLParser::FindString(const char* text, const char* pattern, char escape, const char** matchEnd)
{
    return FindText(text, pattern, pattern ? CountUnescaped(escape, pattern, nullptr) : 0, escape, matchEnd);
}

const char* XMLParser::FindDoctypeEnd(const char* text, char escape)
{
    if (!text) return nullptr;
    const char* p      = text;
    bool        subset = false;
    while (*p)
    {
        char c = *p;
        // Comments and processing instructions are passed before the quote test, since an
        // apostrophe in them would otherwise open a literal.
        if (subset && c == '<' && p[1] == '!' && p[2] == '-' && p[3] == '-')
        {
            const char* close = std::strstr(p + 4, "-->");
            if (!close) return p + std::strlen(p);
            p = close + 3;
            continue;
        }
        if (subset && c == '<' && p[1] == '?')
        {
            const char* close = std::strstr(p + 2, "?>");
            if (!close) return p + std::strlen(p);
            p = close + 2;
            continue;
        }
        if (escape && c == escape)
        {
            if (!p[1]) return p + 1;
            p += 2;
            continue;
        }
        if (c == '"' || c == '\'')
        {
            const char* close = std::strchr(p + 1, c);
            if (!close) return p + std::strlen(p);
            p = close + 1;
            continue;
        }
        if (subset)
        {
            // Inside the brackets a declaration's own > is passed. In [<!ENTITY b "]>">]> the
            // literal hides the first ], the second clears subset and the last > is returned.
            if (c == ']') subset = false;
        }
        else if (c == '[')
            subset = true;
        else if (c == '>')
            return p;
        ++p;
    }
    return p;
}

uint32_t XMLParser::CountUnescaped(char escape, const char* text, const char* end)
{
    if (!text) return 0;
    uint32_t n = 0;
    for (const char* p = text; *p && (!end || p < end); ++p)
    {
        if (escape && *p == escape)
        {
            // A lone escape character before the end counts for nothing. The text a\"b counts 3,
            // so CopyUnescaped needs a buffer of 4.
            ++p;
            if (!*p || (end && p >= end)) break;
        }
        ++n;
    }
    return n;
}

char* XMLParser::CopyUnescaped(char* buffer, char escape, const char* text, const char* end)
{
    if (!buffer || !text) return nullptr;
    char* out = buffer;
    for (const char* p = text; *p && (!end || p < end); ++p)
    {
        if (escape && *p == escape)
        {
            ++p;
            if (!*p || (end && p >= end)) break;
        }
        *out++ = *p;
    }
    *out = 0;
    return buffer;
}

void XMLParser::ExtractText(const char* start, const char* end, String& output, bool trimSpaces)
{
    output.Empty();
    const char* first;
    const char* last;
    // Emptied above, output stays empty when there is no range. Tab, space, a, space, LF gives " a
    // " untrimmed and "a" trimmed.
    if (GetTextRange(start, end, trimSpaces, &first, &last)) output.AppendBytes(uint32_t(last - first), first);
}
