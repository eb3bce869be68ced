#include "EngineCore/HighLevel/XML/XMLEscapeTable.h"
#include <cstring>
#include "EngineCore/HighLevel/XML/XMLTextBuilder.h"
#include "EngineCore/LowLevel/Core/String.h"

namespace
{
const XMLEscapeEntry kEntries[] = {
    {'&', "&amp;", 5},
    {'"', "&quot;", 6},
    {'\'', "&apos;", 6},
    {'<', "&lt;", 4},
    {'>', "&gt;", 4},
};
const XMLEscapeTable kDefaultTable(kEntries, sizeof(kEntries) / sizeof(kEntries[0]));
}

const XMLEscapeTable& XMLEscapeTable::GetDefault() { return kDefaultTable; }

const XMLEscapeEntry* XMLEscapeTable::FindByChar(char c) const
{
    for (uint32_t i = 0; i < m_count; ++i)
        if (m_entries[i].character == c) return &m_entries[i];
    return nullptr;
}

const XMLEscapeEntry* XMLEscapeTable::FindByEntity(const char* text) const
{
    if (!text || *text != '&') return nullptr;
    for (uint32_t i = 0; i < m_count; ++i)
        if (std::strncmp(text, m_entries[i].entity, m_entries[i].length) == 0) return &m_entries[i];
    return nullptr;
}

uint32_t XMLEscapeTable::CountEscapable(const char* text) const
{
    uint32_t n = 0;
    if (!text) return 0;
    for (; *text; ++text)
        if (FindByChar(*text)) ++n;
    return n;
}

void XMLEscapeTable::Escape(const String& input, String& output) const
{
    if (CountEscapable(input.GetText()) == 0)
    {
        output.Assign(input);
        return;
    }
    XMLTextBuilder text;
    EscapeTo(input.GetText(), input.GetLength(), text);
    text.CopyTo(output);
}

void XMLEscapeTable::EscapeTo(const char* text, uint32_t length, XMLTextBuilder& output) const
{
    uint32_t plain = 0; // start of the run of characters that need no entity
    for (uint32_t i = 0; i < length; ++i)
    {
        const XMLEscapeEntry* entry = FindByChar(text[i]);
        if (!entry) continue;
        output.Add(text + plain, i - plain);
        output.Add(entry->entity, entry->length);
        plain = i + 1;
    }
    output.Add(text + plain, length - plain);
}

void XMLEscapeTable::Unescape(const String& input, String& output) const
{
    const char* s = input.GetText();
    uint32_t    n = input.GetLength();
    const char* amp = static_cast<const char*>(std::memchr(s, '&', n));
    if (!amp)
    {
        output.Assign(input);
        return;
    }
    XMLTextBuilder text;
    text.Add(s, uint32_t(amp - s));
    for (uint32_t i = uint32_t(amp - s); i < n;)
    {
        const XMLEscapeEntry* entry = s[i] == '&' ? FindByEntity(s + i) : nullptr;
        if (entry)
        {
            text.Add(entry->character);
            i += entry->length;
        }
        else
            text.Add(s[i++]);
    }
    text.CopyTo(output);
}

uint32_t XMLEscapeTable::UnescapeInPlace(char* text, uint32_t length) const
{
    const char* amp = static_cast<const char*>(std::memchr(text, '&', length));
    if (!amp) return length;
    uint32_t out = uint32_t(amp - text);
    uint32_t i   = out;
    while (i < length)
    {
        // text[i] is an '&': an entity, or a character like any other.
        const XMLEscapeEntry* entry = nullptr;
        const uint32_t        left  = length - i;
        for (uint32_t k = 0; k < m_count && !entry; ++k)
        {
            const XMLEscapeEntry& e = m_entries[k];
            // Only whole entities inside the text count, as with a terminated copy. The
            // second character rules most entries out without a comparison call.
            if (left >= e.length && (e.length < 2 || text[i + 1] == e.entity[1]) &&
                std::memcmp(text + i, e.entity, e.length) == 0)
                entry = &e;
        }
        if (entry)
        {
            text[out++] = entry->character;
            i += entry->length;
        }
        else
            text[out++] = text[i++];
        // The run up to the next '&' moves as one block.
        const char*    next = static_cast<const char*>(std::memchr(text + i, '&', length - i));
        const uint32_t run  = (next ? uint32_t(next - text) : length) - i;
        if (run && out != i) std::memmove(text + out, text + i, run);
        out += run;
        i += run;
    }
    return out;
}
