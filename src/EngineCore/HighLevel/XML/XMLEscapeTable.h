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
// table (GetDefault) knows the five predefined entities; numeric character references are
// not decoded.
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
    // Appends text escaped to output, for the writer.
    void EscapeTo(const char* text, uint32_t length, XMLTextBuilder& output) const;

    // The default table's entity at text (left characters from there on): its length, and its
    // character in *c; 0 when none is. The five entities differ by their second character but
    // for "&amp;" and "&apos;", so one switch tells them apart. Inline: the parser decodes the
    // texts it reads with it.
    static uint32_t MatchDefaultEntity(const char* text, uint32_t left, char* c)
    {
        auto is = [&](const char* entity, uint32_t length) { return left >= length && std::memcmp(text, entity, length) == 0; };
        switch (left >= 2 ? text[1] : 0)
        {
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
