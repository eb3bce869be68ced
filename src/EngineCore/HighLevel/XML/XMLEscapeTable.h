#pragma once
#include <cstdint>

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

    // The static table: &amp; &quot; &apos; &lt; &gt;, in that order.
    static const XMLEscapeTable& GetDefault();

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

private:
    const XMLEscapeEntry* m_entries;
    uint32_t              m_count;
};
