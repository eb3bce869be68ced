// Text to glyph strings, Arabic forms, right-to-left runs, widths and wrapping. Nothing here
// allocates: the device lays every text out each time it draws it.
#include <cmath>
#include <cstring>
#include "EngineCore/LowLevel/Core/UTF8.h"
#include "EngineCore/LowLevel/Graphics/GFXFont.h"

namespace
{
struct ArabicForms
{
    uint8_t initial, medial, final;
};
// Contextual forms of the letters 0xC6 to 0xEA of the Arabic code page; {0, 0, 0} keeps the
// letter in every form.
const ArabicForms kArabicForms[0xEA - 0xC6 + 1] = {
    /* C6 */ {0xFE, 0xFF, 0xFD}, /* C7 */ {0xC7, 0x80, 0x80}, /* C8 */ {0x82, 0x83, 0x81}, /* C9 */ {0x84, 0x84, 0x84},
    /* CA */ {0x86, 0x87, 0x85}, /* CB */ {0x89, 0x8A, 0x88}, /* CC */ {0x8C, 0x8D, 0x8B}, /* CD */ {0x8F, 0x90, 0x8E},
    /* CE */ {0x92, 0x93, 0x91}, /* CF */ {0xCF, 0x94, 0x94}, /* D0 */ {0xD0, 0x95, 0x95}, /* D1 */ {0xD1, 0x96, 0x96},
    /* D2 */ {0xD2, 0x97, 0x97}, /* D3 */ {0x99, 0x9A, 0x98}, /* D4 */ {0x9C, 0x9D, 0x9B}, /* D5 */ {0x9F, 0xA1, 0x9E},
    /* D6 */ {0xA3, 0xA5, 0xA2}, /* D7 */ {0xA7, 0xA8, 0xA6}, /* D8 */ {0xAA, 0xAB, 0xA9}, /* D9 */ {0xAF, 0xB0, 0xAE},
    /* DA */ {0xB2, 0xB3, 0xB1}, /* DB */ {0, 0, 0},          /* DC */ {0, 0, 0},          /* DD */ {0, 0, 0},
    /* DE */ {0, 0, 0},          /* DF */ {0, 0, 0},          /* E0 */ {0, 0, 0},          /* E1 */ {0xB5, 0xB6, 0xB4},
    /* E2 */ {0xB8, 0xB9, 0xB7}, /* E3 */ {0xBC, 0xBD, 0xBA}, /* E4 */ {0xC0, 0xDB, 0xBE}, /* E5 */ {0xDD, 0xDE, 0xDC},
    /* E6 */ {0xF3, 0xF4, 0xDF}, /* E7 */ {0xF6, 0xF7, 0xF5}, /* E8 */ {0xE8, 0xF8, 0xF8}, /* E9 */ {0xE9, 0xE9, 0xF9},
    /* EA */ {0xFB, 0xFC, 0xFA},
};

// Characters that stop joining on both sides of a letter.
bool IsJoinStop(uint8_t b)
{
    switch (b)
    {
    case 0x0A: case 0x20: case 0x21: case 0x22: case 0x28: case 0x29: case 0x2E: case 0x3A: case 0x3B:
    case 0x3C: case 0x3E: case 0x3F: case 0x40: case 0x5B: case 0x5D:
        return true;
    default:
        return false;
    }
}

bool IsDigit(uint16_t glyph) { return glyph >= 48 && glyph <= 57; }

void Reverse(uint16_t* glyphs, uint32_t first, uint32_t last)
{
    while (first < last)
    {
        const uint16_t t = glyphs[first];
        glyphs[first++]  = glyphs[last];
        glyphs[last--]   = t;
    }
}
}

bool GFXFont::BuildGlyphString(uint16_t* glyphs, uint32_t& count, const char* text, uint32_t length, uint16_t& cursor,
                               bool utf8) const
{
    count = 0;
    if (m_type == kTypeNone || m_type > kTypeDynamic || (m_type == kTypeDynamic && !m_face)) return false;
    if (!glyphs) return false;
    if (!text) length = 0;
    if (m_type == kTypeNumeric)
    {
        for (uint32_t i = 0; i < length; ++i) glyphs[i] = GetGlyphIndex(uint8_t(text[i]));
        count = length;
    }
    else if (!utf8 && m_type == kTypeBitmap)
    {
        for (uint32_t i = 0; i < length; ++i) glyphs[i] = uint8_t(text[i]);
        count = length;
    }
    else if (!utf8)
    {
        // A dynamic font numbers its glyphs in the order it rendered them: each byte is the
        // code point whose glyph it looks up, as UTF-8 text does.
        for (uint32_t i = 0; i < length; ++i) glyphs[i] = GlyphOrSpace(uint8_t(text[i]));
        count = length;
    }
    else
    {
        uint32_t previous = 0, beforePrevious = 0, position = 0;
        bool     cursorPlaced = false;
        while (position < length)
        {
            char           sequence[7] = {};
            const uint32_t available   = length - position < 6 ? length - position : 6;
            std::memcpy(sequence, text + position, available);
            uint32_t       code = 0;
            const uint32_t step = UTF8::DecodeCodePoint(sequence, code);

            uint16_t glyph;
            if (m_codePage == kArabicCodePage && previous == 0x0644 && (code == 0x0627 || code == 0x0625 || code == 0x0623))
            {
                // Lam and alef become one ligature in the lam's place.
                const bool isolated = beforePrevious == 0x20 || beforePrevious == 0xA0 || beforePrevious < 0x1F ||
                                      code == 0x0625 || code == 0x0623;
                glyph = isolated ? 0x7F : 0x1F;
                --count;
            }
            else
                glyph = GetGlyphIndex(code);
            if (!cursorPlaced && cursor != kNoCursor && cursor == position)
            {
                cursor       = uint16_t(count);
                cursorPlaced = true;
            }
            glyphs[count++] = glyph ? glyph : GlyphOrSpace(' ');
            beforePrevious  = previous;
            previous        = code;
            if (step == 0) break;
            position += step;
        }
        if (cursor != kNoCursor && cursor > count) cursor = uint16_t(count);
    }
    glyphs[count] = 0;
    return true;
}

uint16_t GFXFont::GlyphOrSpace(uint32_t code) const
{
    if (const uint16_t glyph = GetGlyphIndex(code)) return glyph;
    // A character without a glyph takes the space's; 0 would end the string.
    const uint16_t space = GetGlyphIndex(' ');
    return space ? space : 32;
}

bool GFXFont::IsStopAfterLetter(uint16_t glyph) const
{
    if (glyph > 0xFF) return true;
    const uint8_t b = uint8_t(glyph);
    if (IsJoinStop(b)) return true;
    switch (b)
    {
    case 0xBF: case 0xC4: case 0xCF: case 0xD0: case 0xD1: case 0xD2: case 0xE8: case 0xF8:
    case 0x94: case 0x95: case 0x96: case 0x97:
        return true;
    default:
        return false;
    }
}

bool GFXFont::IsStopBeforeLetter(uint16_t glyph) const
{
    if (glyph > 0xFF) return true;
    return IsJoinStop(uint8_t(glyph)) || glyph == 0xBF;
}

bool GFXFont::ApplyArabicForms(uint16_t* glyphs, uint32_t start, uint32_t count) const
{
    if (m_type == kTypeNumeric || (m_type == kTypeBitmap && m_codePage != kArabicCodePage)) return true;
    if (m_type != kTypeBitmap) return false;
    if (!glyphs) return true;
    const uint32_t end = start + count;
    for (uint32_t i = start; i < end; ++i)
    {
        // The break code is no letter, even though its low byte is in the letters' range.
        const uint16_t glyph = glyphs[i];
        if (glyph < 0xC0 || glyph > 0xFF) continue;
        const bool joinsBefore = i > start && !IsStopAfterLetter(glyphs[i - 1]);
        const bool joinsAfter  = i + 1 < end && !IsStopBeforeLetter(glyphs[i + 1]);
        if ((!joinsBefore && !joinsAfter) || glyph < 0xC6 || glyph > 0xEA) continue;
        const ArabicForms& forms = kArabicForms[glyph - 0xC6];
        if (!forms.initial) continue;
        glyphs[i] = joinsBefore ? (joinsAfter ? forms.medial : forms.final) : forms.initial;
    }
    return true;
}

bool GFXFont::ReverseRun(uint16_t* glyphs, uint32_t start, uint32_t count) const
{
    if (m_type == kTypeNumeric) return true;
    if (m_type != kTypeBitmap) return false;
    if (!glyphs || count < 2) return true;
    // In place: the whole run reversed, then each run of digits turned back into reading order.
    const uint32_t end = start + count;
    Reverse(glyphs, start, end - 1);
    for (uint32_t i = start; i < end;)
    {
        if (!IsDigit(glyphs[i]))
        {
            ++i;
            continue;
        }
        uint32_t j = i;
        while (j + 1 < end && IsDigit(glyphs[j + 1])) ++j;
        Reverse(glyphs, i, j);
        i = j + 1;
    }
    return true;
}

float GFXFont::GetTextWidth(const uint16_t* glyphs, bool monospace, float letterSpacing, uint32_t start, uint32_t count) const
{
    if (!glyphs || count == 0) return 0.0f;
    const uint16_t carriageReturn = GetGlyphIndex(13);
    float          width          = 0.0f;
    uint32_t       counted        = 0;
    for (uint32_t i = start; i < start + count; ++i)
    {
        if (glyphs[i] == carriageReturn) continue;
        width += monospace ? 1.0f : GetGlyphWidth(glyphs[i]);
        ++counted;
    }
    return counted ? width + float(counted - 1) * letterSpacing : 0.0f;
}

uint32_t GFXFont::LayoutGlyphString(uint16_t* glyphs, uint32_t& count, bool monospace, float letterSpacing,
                                    float lineSpacing, float charHeight, float boxWidth, bool clip, bool& overflow,
                                    uint16_t& cursor, float* positions, float* widths) const
{
    return LayoutGlyphString(glyphs, count, monospace, letterSpacing, lineSpacing, charHeight, boxWidth, clip, overflow,
                             cursor, positions, widths, 0xFFFFFFFFu);
}

uint32_t GFXFont::LayoutGlyphString(uint16_t* glyphs, uint32_t& count, bool monospace, float letterSpacing,
                                    float lineSpacing, float charHeight, float boxWidth, bool clip, bool& overflow,
                                    uint16_t& cursor, float* positions, float* widths, uint32_t capacity) const
{
    overflow = false;
    if (!glyphs || count == 0) return 0;
    if (count > capacity) count = capacity;
    // A character height of (nearly) 0 leaves no width to wrap into: nothing divides by it.
    const float maxWidth    = std::fabs(charHeight) < 1e-6f ? 0.0f : boxWidth / charHeight;
    const float lineAdvance = (lineSpacing + 1.0f) * charHeight;
    const uint16_t space = GetGlyphIndex(32), lineFeed = GetGlyphIndex(10), carriageReturn = GetGlyphIndex(13),
                   tab = GetGlyphIndex(9);
    float    x = 0.0f, y = charHeight;
    uint32_t breaks = 0, wordLength = 0, opportunity = 0;
    bool     hasOpportunity = false, afterPunctuation = false;

    auto place = [&](uint32_t i, float px, float w) {
        if (positions && i < capacity)
        {
            positions[2 * i]     = maxWidth > 0.0f ? 2.0f * px / maxWidth - 1.0f : -1.0f;
            positions[2 * i + 1] = 1.0f - 2.0f * y;
        }
        if (widths && i < capacity) widths[i] = maxWidth > 0.0f ? 2.0f * w / maxWidth : 0.0f;
    };
    auto newLine = [&]() {
        ++breaks;
        y += lineAdvance;
        x = 0.0f;
    };
    // Moves the glyphs from i up one place and writes the break code at i; false when the
    // array has no room, in which case the text ends at i with the break code.
    auto insertBreak = [&](uint32_t i) {
        if (uint64_t(count) + 1 > capacity)
        {
            glyphs[i]  = kBreakGlyph;
            count      = i;
            overflow   = true;
            return false;
        }
        std::memmove(glyphs + i + 1, glyphs + i, size_t(count - i) * sizeof(uint16_t));
        if (positions) std::memmove(positions + 2 * (i + 1), positions + 2 * i, size_t(count - i) * 2 * sizeof(float));
        if (widths) std::memmove(widths + i + 1, widths + i, size_t(count - i) * sizeof(float));
        glyphs[i] = kBreakGlyph;
        ++count;
        if (uint64_t(count) + 1 <= capacity) glyphs[count] = 0;
        return true;
    };
    auto cut = [&](uint32_t last) {
        const uint32_t at = hasOpportunity ? opportunity : last + 1 - wordLength;
        if (at < capacity) glyphs[at] = kBreakGlyph;
        count    = at;
        overflow = true;
        return breaks ? breaks - 1 : 0;
    };

    for (uint32_t i = 0; i < count; ++i)
    {
        const uint16_t glyph = glyphs[i];
        if (glyph == carriageReturn) continue;
        const float w = monospace ? 1.0f : GetGlyphWidth(glyph);
        place(i, x, w);
        x += w;
        ++wordLength;
        if (x < maxWidth)
        {
            if (glyph == lineFeed)
            {
                newLine();
                opportunity = i, hasOpportunity = true, afterPunctuation = false, wordLength = 0;
            }
            else if (glyph == tab || glyph == space)
            {
                glyphs[i] = space;
                x += letterSpacing;
                opportunity = i, hasOpportunity = true, afterPunctuation = false, wordLength = 0;
            }
            else if ((glyph == 46 || glyph == 44 || glyph == 33) && (!hasOpportunity || afterPunctuation))
            {
                x += letterSpacing;
                opportunity = i, hasOpportunity = true, afterPunctuation = true, wordLength = 0;
            }
            else
                x += letterSpacing;
        }
        else if (glyph == lineFeed || glyph == space || glyph == tab)
        {
            glyphs[i] = kBreakGlyph;
            newLine();
            opportunity = i, hasOpportunity = true, afterPunctuation = false, wordLength = 0;
        }
        else if (!hasOpportunity && i > 0)
        {
            if (!insertBreak(i)) return breaks;
            if (cursor != kNoCursor && cursor > i) ++cursor;
            newLine();
            ++i;
            place(i, 0.0f, w);
            x          = w + letterSpacing;
            wordLength = 1;
        }
        else if (!hasOpportunity)
        {
            if (!clip) return breaks;
            return cut(i);
        }
        else if (!afterPunctuation)
        {
            glyphs[opportunity] = kBreakGlyph;
            newLine();
            hasOpportunity = false, wordLength = 0;
            i = opportunity;
        }
        else
        {
            // The break goes in at the punctuation glyph, which moves on to start the new line
            // and is not measured again there.
            const uint32_t at = opportunity;
            if (!insertBreak(at)) return breaks;
            if (cursor != kNoCursor && cursor > i) ++cursor;
            newLine();
            hasOpportunity = false, wordLength = 0;
            i = at + 1;
        }
        if (clip && y > 1.0001f) return cut(i);
    }
    return breaks;
}
