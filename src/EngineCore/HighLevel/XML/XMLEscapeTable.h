#pragma once
#include <cstdint>
#include <cstring>

class String;
class XMLTextBuilder;

// One character that has an entity, and the entity's text (zero-padded).
struct XMLEscapeEntry
{
    char     character;
    char     entity[11];
    uint32_t length;
};

// The table that turns XML's special characters into entities and back. The engine's one
// table (GetDefault) knows the five predefined entities. Every table also reads the numeric
// character references of the characters 1 to 127 ("&#92;", "&#x5C;"), as any XML reader
// does; other references stay as they are written.
class XMLEscapeTable
{
public:
    constexpr XMLEscapeTable(const XMLEscapeEntry* entries, uint32_t count) : m_entries(entries), m_count(count) {}

    // The static table: &amp; &quot; &apos; &lt; &gt;, in that order. Inline: the parser
    // asks whether it reads with this table for every text.
    static const XMLEscapeTable& GetDefault() { return s_default; }

    uint32_t              GetCount() const { return m_count; }
    const XMLEscapeEntry* GetEntry(uint32_t index) const { return index < m_count ? &m_entries[index] : nullptr; }
    const XMLEscapeEntry* FindByChar(char c) const;
    // The first entry whose whole entity text begins text; null unless text begins with '&'.
    const XMLEscapeEntry* FindByEntity(const char* text) const;
    uint32_t              CountEscapable(const char* text) const;

    // input and output may be the same string.
    void Escape(const String& input, String& output) const;
    void Unescape(const String& input, String& output) const;
    // Unescapes length characters in place (an entity never grows into more than its text)
    // and returns the new length; the text is not terminated.
    uint32_t UnescapeInPlace(char* text, uint32_t length) const;
    // Appends text escaped to output, for the writer. closed: the closing '<' or quote of the
    // text follows it at once. A backslash there would keep the parser from seeing that
    // character, so a backslash at the end of such a text is written as kBackslashReference;
    // every other backslash is written as it is, as the parser reads it back.
    void EscapeTo(const char* text, uint32_t length, XMLTextBuilder& output, bool closed = false) const;

    static constexpr const char* kBackslashReference = "&#92;";

    // The numeric character reference at text (left characters from there on): "&#", decimal
    // digits and ';', or "&#x", hexadecimal digits and ';', of a character from 1 to 127. Its
    // length, and its character in *c; 0 when there is none (no digits, no ';', a value of 0
    // or above 127, an upper-case 'X'). The reading stops at the first character that cannot
    // continue the reference, so it never passes a '<', a quote or a terminator; leading zeros
    // count for nothing, however many there are.
    static uint32_t MatchCharacterReference(const char* text, uint32_t left, char* c)
    {
        if (left < 4 || text[0] != '&' || text[1] != '#') return 0;
        const bool hex   = text[2] == 'x';
        uint32_t   i     = hex ? 3u : 2u;
        uint32_t   value = 0;
        const uint32_t first = i;
        for (; i < left; ++i)
        {
            const char d = text[i];
            uint32_t   digit;
            if (d >= '0' && d <= '9') digit = uint32_t(d - '0');
            else if (hex && d >= 'a' && d <= 'f') digit = uint32_t(d - 'a' + 10);
            else if (hex && d >= 'A' && d <= 'F') digit = uint32_t(d - 'A' + 10);
            else break;
            value = value * (hex ? 16u : 10u) + digit;
            if (value > 127) return 0; // out of range, before it could overflow
        }
        if (i == first || i >= left || text[i] != ';' || value == 0) return 0;
        *c = char(value);
        return i + 1;
    }

    // The default table's entity or numeric reference at text (left characters from there on):
    // its length, and its character in *c; 0 when none is. The five entities differ by their
    // second character but for "&amp;" and "&apos;", so one switch tells them apart. Inline:
    // the parser decodes the texts it reads with it.
    static uint32_t MatchDefaultEntity(const char* text, uint32_t left, char* c)
    {
        auto is = [&](const char* entity, uint32_t length) { return left >= length && std::memcmp(text, entity, length) == 0; };
        switch (left >= 2 ? text[1] : 0)
        {
        case '#': return MatchCharacterReference(text, left, c);
        case 'a':
            if (is("&amp;", 5)) return *c = '&', 5u;
            if (is("&apos;", 6)) return *c = '\'', 6u;
            return 0;
        case 'q': return is("&quot;", 6) ? (*c = '"', 6u) : 0u;
        case 'l': return is("&lt;", 4) ? (*c = '<', 4u) : 0u;
        case 'g': return is("&gt;", 4) ? (*c = '>', 4u) : 0u;
        default: return 0;
        }
    }

private:
    static const XMLEscapeTable s_default;
    const XMLEscapeEntry*       m_entries;
    uint32_t              m_count;
};
