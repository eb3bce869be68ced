#include "EngineCore/HighLevel/XML/XMLEscapeTable.h"
#include <cstdint>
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
}

const XMLEscapeTable XMLEscapeTable::s_default(kEntries, sizeof(kEntries) / sizeof(kEntries[0]));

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
    if (CountEscapable(input.Chars()) == 0)
    {
        output.Assign(input);
        return;
    }
    XMLTextBuilder text;
    EscapeTo(input.Chars(), input.GetLength(), text);
    text.CopyTo(output);
}

void XMLEscapeTable::EscapeTo(const char* text, uint32_t length, XMLTextBuilder& output, bool closed) const
{
    // Only the last character can stand before the closing one: a backslash inside the text
    // stands before another character, or before the '&' of an entity, which it cannot hide.
    const bool backslashLast = closed && length && text[length - 1] == '\\';
    if (backslashLast) --length;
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
    if (backslashLast) output.Add(kBackslashReference, uint32_t(std::strlen(kBackslashReference)));
}

void XMLEscapeTable::Unescape(const String& input, String& output) const
{
    const char* s = input.Chars();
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
        char                  c;
        uint32_t              reference;
        if (entry)
        {
            text.Add(entry->character);
            i += entry->length;
        }
        else if (s[i] == '&' && (reference = MatchCharacterReference(s + i, n - i, &c)) != 0)
        {
            text.Add(c);
            i += reference;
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
    // One pass from the first '&': the texts are short and their entities close together, so
    // a byte loop beats a search and a block move per entity.
    uint32_t out = uint32_t(amp - text);
    uint32_t i   = out;
    if (this == &s_default)
    {
        // The table every parse uses, matched by a switch instead of entry by entry. i stands
        // on an '&' at the top of each round.
        while (i < length)
        {
            char     entity;
            uint32_t n = MatchDefaultEntity(text + i, length - i, &entity);
            if (n)
            {
                text[out++] = entity;
                i += n;
            }
            else
                text[out++] = text[i++];
            // Up to the next '&': eight characters at a time while a word holds none, moved
            // down as a whole (out never passes i, and both ends stay inside the text), then
            // byte by byte.
            while (i + 8 <= length)
            {
                uint64_t word;
                std::memcpy(&word, text + i, 8);
                const uint64_t x = word ^ 0x2626262626262626ull; // a zero byte where an '&' is
                if ((x - 0x0101010101010101ull) & ~x & 0x8080808080808080ull) break;
                std::memcpy(text + out, &word, 8);
                out += 8;
                i += 8;
            }
            while (i < length && text[i] != '&') text[out++] = text[i++];
        }
        return out;
    }
    while (i < length)
    {
        const char c = text[i];
        if (c == '&')
        {
            // An entity, or a character like any other. Only whole entities inside the text
            // count, as with a terminated copy; the second character rules most entries out.
            const uint32_t        left  = length - i;
            const XMLEscapeEntry* entry = nullptr;
            for (uint32_t k = 0; k < m_count; ++k)
            {
                const XMLEscapeEntry& e = m_entries[k];
                if (left < e.length || (e.length >= 2 && text[i + 1] != e.entity[1])) continue;
                uint32_t n = 0;
                while (n < e.length && text[i + n] == e.entity[n]) ++n;
                if (n == e.length)
                {
                    entry = &e;
                    break;
                }
            }
            if (entry)
            {
                text[out++] = entry->character;
                i += entry->length;
                continue;
            }
            char           referenced;
            const uint32_t reference = MatchCharacterReference(text + i, left, &referenced);
            if (reference)
            {
                text[out++] = referenced;
                i += reference;
                continue;
            }
        }
        text[out++] = c;
        ++i;
    }
    return out;
}
