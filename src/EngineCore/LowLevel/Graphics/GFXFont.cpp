/*
 * Maps characters to glyphs and supplies glyph metrics and textures for three kinds of font.
 * Bitmap and numeric fonts use one texture and a table of 256 widths, while a dynamic font keeps a
 * font file in memory and draws glyphs into page textures through FreeType as text asks for them.
 * For a dynamic font, OpenFace must succeed first; PrepareGlyphs then renders what is missing,
 * GetGlyphIndex finds it through the character map, and GetPageTexture uploads pending pixels. A
 * glyph index holds the page in its high byte and the cell in its low byte, and index 0 means no
 * glyph.
 */
#include "EngineCore/LowLevel/Graphics/GFXFont.h"
#include <cmath>
#include <cstring>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_GLYPH_H
#include "EngineCore/HighLevel/Game/Game.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/Kernel/ResourceFactory.h"
#include "EngineCore/Kernel/ResourceRefList.h"
#include "EngineCore/LowLevel/Core/File.h"
#include "EngineCore/LowLevel/Core/Log.h"
#include "EngineCore/LowLevel/Core/UTF8.h"
#include "EngineCore/LowLevel/Graphics/GFXDevice.h"
#include "EngineCore/LowLevel/Graphics/GFXTexture.h"

namespace
{
// Shared by all fonts and created by the first OpenFace that needs it. FT_Done_FreeType also
// destroys the faces made from it, so fonts must free their faces before ReleaseLibrary runs.
FT_Library g_glyphLibrary = nullptr;

// Upper halves (bytes 0x80 to 0xFF) of the code pages; the lower half is ASCII everywhere.
// 0 marks a byte the code page leaves unassigned: it carries its own value.
const uint16_t kWindows1252[128] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0, 0x017D, 0,
    0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0, 0x017E, 0x0178,
};
// Indexed by byte - 0xA0; the bytes from 0x80 to 0x9F are not in the table and keep their own
// value.
const uint16_t kLatin2High[96] = {
    0x00A0, 0x0104, 0x02D8, 0x0141, 0x00A4, 0x013D, 0x015A, 0x00A7, 0x00A8, 0x0160, 0x015E, 0x0164, 0x0179, 0x00AD, 0x017D, 0x017B,
    0x00B0, 0x0105, 0x02DB, 0x0142, 0x00B4, 0x013E, 0x015B, 0x02C7, 0x00B8, 0x0161, 0x015F, 0x0165, 0x017A, 0x02DD, 0x017E, 0x017C,
    0x0154, 0x00C1, 0x00C2, 0x0102, 0x00C4, 0x0139, 0x0106, 0x00C7, 0x010C, 0x00C9, 0x0118, 0x00CB, 0x011A, 0x00CD, 0x00CE, 0x010E,
    0x0110, 0x0143, 0x0147, 0x00D3, 0x00D4, 0x0150, 0x00D6, 0x00D7, 0x0158, 0x016E, 0x00DA, 0x0170, 0x00DC, 0x00DD, 0x0162, 0x00DF,
    0x0155, 0x00E1, 0x00E2, 0x0103, 0x00E4, 0x013A, 0x0107, 0x00E7, 0x010D, 0x00E9, 0x0119, 0x00EB, 0x011B, 0x00ED, 0x00EE, 0x010F,
    0x0111, 0x0144, 0x0148, 0x00F3, 0x00F4, 0x0151, 0x00F6, 0x00F7, 0x0159, 0x016F, 0x00FA, 0x0171, 0x00FC, 0x00FD, 0x0163, 0x02D9,
};
// Only the first 32 entries are filled and read. From 0xC0 on the letters follow in order, and
// GetCodePageCharacter computes them.
const uint16_t kGreekHigh[96] = {
    0x00A0, 0x2018, 0x2019, 0x00A3, 0x20AC, 0x20AF, 0x00A6, 0x00A7, 0x00A8, 0x00A9, 0x037A, 0x00AB, 0x00AC, 0x00AD, 0, 0x2015,
    0x00B0, 0x00B1, 0x00B2, 0x00B3, 0x0384, 0x0385, 0x0386, 0x00B7, 0x0388, 0x0389, 0x038A, 0x00BB, 0x038C, 0x00BD, 0x038E, 0x038F,
};

// A run of bytes whose code points rise in step. Both ends are inclusive, so a single byte has
// first equal to last.
struct Range
{
    uint8_t  first;
    uint8_t  last;
    uint16_t codePoint; // of the first byte; the others follow
};
// The Arabic page: ISO 8859-6 at its own bytes and presentation forms in the gaps.
const Range kArabicRanges[] = {
    {0x1F, 0x1F, 0xFEFC}, {0x7F, 0x7F, 0xFEFB}, {0x80, 0x80, 0xFE8E}, {0x81, 0x83, 0xFE90}, {0x84, 0x84, 0xFE94},
    {0x85, 0x87, 0xFE96}, {0x88, 0x8A, 0xFE9A}, {0x8B, 0x8D, 0xFE9E}, {0x8E, 0x90, 0xFEA2}, {0x91, 0x93, 0xFEA6},
    {0x94, 0x94, 0xFEAA}, {0x95, 0x95, 0xFEAC}, {0x96, 0x96, 0xFEAE}, {0x97, 0x97, 0xFEB0}, {0x98, 0x9A, 0xFEB2},
    {0x9B, 0x9D, 0xFEB6}, {0x9E, 0x9F, 0xFEBA}, {0xA1, 0xA1, 0xFEBC}, {0xA2, 0xA3, 0xFEBE}, {0xA5, 0xA5, 0xFEC0},
    {0xA6, 0xA8, 0xFEC2}, {0xA9, 0xAB, 0xFEC6}, {0xAC, 0xAC, 0x060C}, {0xAE, 0xB0, 0xFECA}, {0xB1, 0xB3, 0xFECE},
    {0xB4, 0xB6, 0xFED2}, {0xB7, 0xB9, 0xFED6}, {0xBA, 0xBA, 0xFEDA}, {0xBB, 0xBB, 0x061B}, {0xBC, 0xBD, 0xFEDB},
    {0xBE, 0xBE, 0xFEDE}, {0xBF, 0xBF, 0x061F}, {0xC0, 0xC0, 0xFEDF}, {0xC1, 0xDA, 0x0621}, {0xDB, 0xDB, 0xFEE0},
    {0xDC, 0xDE, 0xFEE2}, {0xDF, 0xDF, 0xFEE6}, {0xE0, 0xF2, 0x0640}, {0xF3, 0xF4, 0xFEE7}, {0xF5, 0xF7, 0xFEEA},
    {0xF8, 0xF8, 0xFEEE}, {0xF9, 0xF9, 0xFEF0}, {0xFA, 0xFC, 0xFEF2}, {0xFD, 0xFF, 0xFE8A},
};

// The glyphs of the numeric font for the characters 10 to 57; every other one is 15.
uint16_t NumericGlyph(uint32_t character)
{
    if (character >= '0' && character <= '9') return uint16_t(character - '0');
    switch (character)
    {
    case '-': return 10;
    case '+': return 11;
    case '.': return 12;
    case '/': return 13;
    case '%': return 14;
    case 10:  return 16;
    case 13:  return 17;
    default:  return 15;
    }
}

// Truncates and does not round: 0.5 * 255 gives 127. The negated test also sends NaN to 0, and the
// upper limit keeps the cast in range.
uint8_t FractionToByte(float value, float scale)
{
    float v = value * scale;
    if (!(v > 0.0f)) return 0;
    if (v >= 255.0f) return 255;
    return uint8_t(v);
}

// The caller owns the returned reference. CreatePage passes it on to the page record, and
// ClearPages releases it.
GFXTexture* NewPageTexture()
{
    ResourceFactory* factory = Resource::GetFactory();
    return factory ? static_cast<GFXTexture*>(factory->CreateTemporaryResource(kResourceTypeTexture)) : nullptr;
}
}

// ---------------------------------------------------------------- creation and files

GFXFont::GFXFont()
    : Resource(kResourceTypeFont), m_reserved(0), m_type(kTypeNone), m_codePage(0), m_texture(nullptr),
      m_requestedPageSize(kDefaultPageSize), m_pageSize(kDefaultPageSize), m_face(nullptr), m_pagePixelsDirty(false),
      m_nextGlyph(1)
{
    AddFlags(kFlagSaveable);
    // Every width starts at 255, a full cell, which also remains for files older than version 2
    // that carry no widths.
    std::memset(m_glyphWidths, 255, sizeof(m_glyphWidths));
    // Needed here because SetCodePage returns early for the code page already set, so page 0 would
    // otherwise have no map.
    BuildCodePageMap();
}

GFXFont::~GFXFont()
{
    SetTexture(nullptr);
    ClearPages();
    // FreeType reads the font data in place, so the face must go before m_fontData is emptied.
    FreeFace();
    m_pagePixels.RemoveAll(true);
    m_pages.RemoveAll(true);
    m_fontData.Empty(true);
    m_characterMap.Empty(true);
}

bool GFXFont::Create(uint8_t type, GFXFont*& font)
{
    font = VEK_NEW(GFXFont, kMemoryTagTextures);
    if (!font)
    {
        Log::Error(kLogChannelNone, "Not enough memory to allocate font");
        return false;
    }
    font->m_type = type;
    return true;
}

GFXFont* GFXFont::CreateResource()
{
    // The bitmap type is just a start value; Load replaces it with the type stored in the file.
    GFXFont* font = nullptr;
    return Create(kTypeBitmap, font) ? font : nullptr;
}

bool GFXFont::HasLibrary() { return g_glyphLibrary != nullptr; }

void GFXFont::ReleaseLibrary()
{
    if (!g_glyphLibrary) return;
    FT_Done_FreeType(g_glyphLibrary);
    g_glyphLibrary = nullptr;
}

bool GFXFont::Load()
{
    File    file;
    uint8_t version = 0;
    if (!OpenAndReadHeader(file, version, kFileVersion)) return false;
    uint32_t typeWord = 0, reserved = 0;
    file.ReadUInt32(typeWord).ReadUInt32(reserved);
    // The low byte is the type and the next one the code page, as Save packs them: 0x0702 is type
    // 2 with code page 7.
    m_type     = uint8_t(typeWord & 0xFF);
    m_reserved = reserved;
    SetCodePage(uint8_t((typeWord >> 8) & 0xFF));

    if (m_type == kTypeBitmap || m_type == kTypeNumeric)
    {
        String name;
        file.ReadString(name, file.GetRemaining());
        SetTexture(nullptr);
        // A missing or unknown texture gives a warning, not a failure: the font still loads, with
        // no texture.
        if (name.IsEmpty())
            Log::Warning(kLogChannelLoadSave, "Null Texture name, discarding it.");
        else
        {
            String           path(Kernel::GetInstance().GetCurrentLoadPath());
            path.Append(name);
            ResourceFactory* factory = GetFactory();
            Resource*        texture = factory ? factory->GetResource(kResourceTypeTexture, path) : nullptr;
            if (texture)
            {
                SetTexture(static_cast<GFXTexture*>(texture));
                // SetTexture took its own reference, so the one from GetResource is given back.
                texture->Release();
            }
            else
                Log::WarningF(kLogChannelLoadSave, "Invalid Texture '%s', discarding it.", name.Chars());
        }
        // Fields were added by version: widths with 2, the page size with 3. Older files leave the
        // members as they were.
        if (version >= 2) file.ReadBytes(m_glyphWidths, 1, sizeof(m_glyphWidths));
    }
    else if (m_type == kTypeDynamic)
    {
        // The face reads the font data in place: it goes before the data is replaced.
        FreeFace();
        ClearPages();
        if (version >= 3) file.ReadUInt16(m_requestedPageSize);
        uint32_t size = 0;
        file.ReadUInt32(size);
        // A stored size larger than the rest of the file is cut, so a damaged file cannot ask for
        // a huge allocation.
        if (size > file.GetRemaining()) size = file.GetRemaining();
        if (!m_fontData.Reserve(size) || !m_fontData.SetSize(size) || m_fontData.GetSize() != size)
        {
            Log::Error(kLogChannelNone, "Not enough memory to allocate font");
            m_fontData.Empty(true);
        }
        else if (size)
            file.ReadBytes(m_fontData.GetData(), 1, size);
        // The map has two uses. For bitmap fonts it leads from code points to code page bytes, for
        // dynamic fonts from code points to rendered glyphs. SetCodePage may just have filled it
        // with bytes, which would pass for rendered glyphs here.
        m_characterMap.Empty(false);
        OpenFace();
    }
    file.Close();
    return true;
}

bool GFXFont::Reload()
{
    // Load frees the face and pages only for a dynamic font, so they are dropped here in case the
    // file now holds another type.
    SetTexture(nullptr);
    FreeFace();
    ClearPages();
    return Load();
}

bool GFXFont::Save()
{
    File file;
    if (!WriteHeader(file, kFileVersion)) return false;
    // The order of the fields must match Load. The newest version is written, so all its fields
    // are present.
    file.WriteUInt32(uint32_t(m_type) | (uint32_t(m_codePage) << 8)).WriteUInt32(m_reserved);
    if (m_type == kTypeBitmap || m_type == kTypeNumeric)
    {
        file.WriteString(m_texture ? m_texture->GetName() : String());
        file.WriteBytes(m_glyphWidths, 1, sizeof(m_glyphWidths));
    }
    else if (m_type == kTypeDynamic)
    {
        // Stores the requested page size, not the one OpenFace limited to this device and its
        // options.
        file.WriteUInt16(m_requestedPageSize).WriteUInt32(m_fontData.GetSize());
        if (m_fontData.GetSize()) file.WriteBytes(m_fontData.GetData(), 1, m_fontData.GetSize());
    }
    return file.Close();
}

bool GFXFont::GetDependencies(uint32_t kindFilter, ResourceRefList& list, bool modifiedOnly) const
{
    return m_texture && list.AddReferenced(kindFilter, kResourceTypeTexture, *m_texture, modifiedOnly);
}

bool GFXFont::SetFontData(const void* bytes, uint32_t size)
{
    // The face goes first because it reads the old data in place. The bytes are copied, and
    // OpenFace must be called afterwards to use them.
    FreeFace();
    ClearPages();
    m_characterMap.Empty(false);
    if (!m_fontData.Reserve(size) || !m_fontData.SetSize(size) || m_fontData.GetSize() != size)
    {
        m_fontData.Empty(true);
        return false;
    }
    if (size) std::memcpy(m_fontData.GetData(), bytes, size);
    return true;
}

bool GFXFont::ImportFontFile(const char* path)
{
    FreeFace();
    Buffer data;
    if (!data.LoadFile(path, 0, 0)) return false;
    // The result can be ignored: if the copy fails, the data is left empty and OpenFace returns
    // false.
    SetFontData(data.GetData(), data.GetSize());
    return OpenFace();
}

// ---------------------------------------------------------------- bitmap fonts

void GFXFont::SetTexture(GFXTexture* texture)
{
    // The early return matters for the order below: releasing first could destroy the texture if
    // the same one were set again.
    if (texture == m_texture) return;
    if (m_texture) m_texture->Release();
    m_texture = texture;
    if (texture) texture->AddRef();
}

void GFXFont::SetCodePage(uint8_t codePage)
{
    if (codePage == m_codePage) return;
    m_codePage = codePage;
    BuildCodePageMap();
}

// Turns a byte of the current code page into a Unicode code point. Bytes without an entry keep
// their own value, and an unknown code page gives 0.
uint32_t GFXFont::GetCodePageCharacter(uint8_t byte) const
{
    uint32_t high = 0;
    switch (m_codePage)
    {
    case 0:
        if (byte >= 0x80 && byte < 0xA0) high = kWindows1252[byte - 0x80];
        break;
    case 2:
        if (byte >= 0xA0) high = kLatin2High[byte - 0xA0];
        break;
    case 5:
        if (byte == 0x7F) return 0x2014;
        if (byte == 0xAD || byte == 0xA0) break;
        // The Cyrillic letters lie in three runs, so 0xB0 gives 0x0410 and 0xF1 gives 0x0451. The
        // exceptions 0xF0 and 0xFD are tested before the last run, which would otherwise take in
        // 0xFD.
        if (byte >= 0xA1 && byte <= 0xAF) high = 0x0400 + (byte - 0xA0);
        else if (byte >= 0xB0 && byte <= 0xEF) high = 0x0410 + (byte - 0xB0);
        else if (byte == 0xF0) high = 0x2116;
        else if (byte == 0xFD) high = 0x00A7;
        else if (byte >= 0xF1) high = 0x0450 + (byte - 0xF0);
        break;
    case 6:
        // The ranges do not overlap, so the first hit is the only one. Byte 0x82 lies in the run
        // from 0x81 and gives 0xFE90 + 1 = 0xFE91.
        for (const Range& range : kArabicRanges)
            if (byte >= range.first && byte <= range.last) return range.codePoint + (byte - range.first);
        break;
    case 7:
        // 0xD2 and 0xFF are unassigned in this page and keep their own value; 0xC1 gives 0x0391.
        if (byte >= 0xA0 && byte < 0xC0) high = kGreekHigh[byte - 0xA0];
        else if (byte >= 0xC0 && byte != 0xD2 && byte != 0xFF) high = 0x0390 + (byte - 0xC0);
        break;
    case 9:
        // Only the bytes that differ from Latin-1 are listed. The others already equal their code
        // point.
        if (byte == 0xD0) high = 0x011E;
        else if (byte == 0xDD) high = 0x0130;
        else if (byte == 0xDE) high = 0x015E;
        else if (byte == 0xF0) high = 0x011F;
        else if (byte == 0xFD) high = 0x0131;
        else if (byte == 0xFE) high = 0x015F;
        break;
    case 15:
        switch (byte)
        {
        case 0xA4: high = 0x20AC; break;
        case 0xA6: high = 0x0160; break;
        case 0xA8: high = 0x0161; break;
        case 0xB4: high = 0x017D; break;
        case 0xB8: high = 0x017E; break;
        case 0xBC: high = 0x0152; break;
        case 0xBD: high = 0x0153; break;
        case 0xBE: high = 0x0178; break;
        default: break;
        }
        break;
    default:
        return 0;
    }
    return high ? high : byte;
}

// Builds the inverse of GetCodePageCharacter by running all 256 bytes through it: in page 2, byte
// 0xA1 is entered under 0x0104. A page added there must be added to this switch too, or its map
// stays empty.
void GFXFont::BuildCodePageMap()
{
    m_characterMap.Empty(false);
    switch (m_codePage)
    {
    case 0: case 2: case 5: case 6: case 7: case 9: case 15: break;
    default: return;
    }
    // Add keeps the first value of a key, so the first byte of a code point wins.
    for (uint32_t b = 0; b < 256; ++b) m_characterMap.Add(GetCodePageCharacter(uint8_t(b)), uint16_t(b));
}

void GFXFont::SetGlyphWidth(uint16_t glyph, float fraction)
{
    if (glyph > 255) return;
    float f = fraction < 0.0f ? 0.0f : (fraction > 1.0f ? 1.0f : fraction);
    // NaN passes both comparisons above unchanged, and converting it to an integer is undefined,
    // so it becomes 0.
    if (!(f == f)) f = 0.0f;
    m_glyphWidths[glyph] = uint8_t(f * 255.0f);
}

// ---------------------------------------------------------------- glyphs

uint16_t GFXFont::GetGlyphIndex(uint32_t code) const
{
    switch (m_type)
    {
    case kTypeBitmap:
    {
        // Codes below 256 are taken as bytes of the code page and used directly; the map serves
        // the code points above.
        if (code < 256) return uint16_t(code);
        const uint16_t* glyph = m_characterMap.Get(code);
        return glyph ? *glyph : 0;
    }
    case kTypeNumeric:
    {
        // Subtracting first turns codes below 10 into large values: 5 becomes 251 after the mask
        // and gets glyph 15, while '0' (48) becomes 38 and is passed on as 48.
        const uint32_t c = (code - 10) & 0xFF;
        return c <= 47 ? NumericGlyph(10 + c) : 15;
    }
    case kTypeDynamic:
    {
        // Control characters get indices on a page that has no texture, such as 0xFF0A for 10.
        // They are nonzero, so PrepareGlyphs does not try to render them.
        if (code <= 13) return uint16_t((kControlPage << 8) + code);
        const uint16_t* glyph = m_characterMap.Get(code);
        return glyph ? *glyph : 0;
    }
    default:
        return 0;
    }
}

const GFXFontPage* GFXFont::FindGlyphPage(uint16_t glyph) const
{
    const uint32_t page = glyph >> 8;
    // Null for control characters and for pages not created yet; the metric getters then use their
    // defaults.
    return page != kControlPage && page < m_pages.GetCount() ? &m_pages[page] : nullptr;
}

float GFXFont::GetGlyphWidth(uint16_t glyph) const
{
    if (m_type == kTypeDynamic)
    {
        const GFXFontPage* page = FindGlyphPage(glyph);
        // Widths are fractions of a cell, so 127 reads as about 0.5. Control characters have no
        // page and thus no width.
        return page ? page->advance[glyph & 0xFF] / 255.0f : 0.0f;
    }
    return glyph < 256 ? m_glyphWidths[glyph] / 255.0f : 0.0f;
}

float GFXFont::GetGlyphHeight(uint16_t glyph) const
{
    if (m_type != kTypeDynamic) return 1.0f;
    const GFXFontPage* page = FindGlyphPage(glyph);
    return page ? page->height[glyph & 0xFF] / 255.0f : 1.0f;
}

float GFXFont::GetGlyphOffset(uint16_t glyph) const
{
    if (m_type != kTypeDynamic) return 0.0f;
    const GFXFontPage* page = FindGlyphPage(glyph);
    // The byte is signed: RenderGlyph scales by 127, and the same factor is taken out here.
    return page ? page->offset[glyph & 0xFF] / 127.0f : 0.0f;
}

// Appends each page used by the glyphs once. The caller must set pageCount beforehand and give
// room for kControlPage entries, since existing entries are kept and compared. False means the
// font has no pages.
bool GFXFont::GetUsedPages(const uint16_t* glyphs, uint32_t count, uint8_t* pages, uint32_t& pageCount) const
{
    if (m_type != kTypeDynamic) return false;
    if (!glyphs || !pages) return true;
    for (uint32_t i = 0; i < count; ++i)
    {
        const uint32_t page = glyphs[i] >> 8;
        if (page == kControlPage) continue;
        bool listed = false;
        for (uint32_t j = 0; j < pageCount && !listed; ++j) listed = pages[j] == page;
        if (!listed && pageCount < kControlPage) pages[pageCount++] = uint8_t(page);
    }
    return true;
}

GFXTexture* GFXFont::GetPageTexture(uint32_t page)
{
    if (page >= m_pages.GetCount()) return nullptr;
    // The pixels in memory belong to the last page only; earlier ones were uploaded when they
    // filled up. Waiting until the texture is asked for joins many new glyphs into one upload.
    if (page + 1 == m_pages.GetCount() && m_pagePixelsDirty) UploadPage(page);
    return m_pages[page].texture;
}

void GFXFont::UploadPage(uint32_t page)
{
    if (!m_pagePixelsDirty || page >= m_pages.GetCount() || m_pagePixels.IsEmpty()) return;
    if (m_pages[page].texture) m_pages[page].texture->UpdatePixels(m_pagePixels.GetItems(), 0, 0, 0, 0, 1);
    m_pagePixelsDirty = false;
}

bool GFXFont::PrepareGlyphs(const char* text, uint32_t length, bool utf8)
{
    if (m_type != kTypeDynamic) return false;
    if (!text) return true;
    uint32_t position = 0;
    while (position < length)
    {
        uint32_t code = 0, step = 1;
        if (utf8)
        {
            // The decoder reads up to six bytes: it gets a copy that ends where the text ends.
            char     sequence[7] = {};
            uint32_t available   = length - position < 6 ? length - position : 6;
            std::memcpy(sequence, text + position, available);
            step = UTF8::DecodeCodePoint(sequence, code);
            // A sequence that cannot be decoded ends the work, as a step of 0 would loop forever.
            // The text after it is not prepared.
            if (step == 0) return true;
        }
        else
            code = uint8_t(text[position]);
        // A glyph that fails to render is not entered in the map, so it is tried again the next
        // time.
        if (GetGlyphIndex(code) == 0) RenderGlyph(code);
        position += step;
    }
    return true;
}

// ---------------------------------------------------------------- dynamic fonts

uint32_t GFXFont::NearestPowerOfTwo(uint32_t n)
{
    // Rounds to the nearer power of two, and a tie goes down: 100 gives 128 (28 away against 36),
    // 96 gives 64. Above 2^31 the next power does not fit in 32 bits, so the lower one is
    // returned.
    if (n == 0) return 2;
    uint32_t below = 1;
    while (below <= n / 2) below <<= 1;
    if (below == n) return n;
    const uint64_t above = uint64_t(below) * 2;
    if (above > 0xFFFFFFFFull) return below;
    return (above - n) < uint64_t(n - below) ? uint32_t(above) : below;
}

bool GFXFont::OpenFace()
{
    if (m_face) return true;
    if (m_fontData.GetSize() == 0) return false;
    if (!g_glyphLibrary && FT_Init_FreeType(&g_glyphLibrary) != 0)
    {
        g_glyphLibrary = nullptr;
        return false;
    }
    FT_Face face = nullptr;
    // FreeType does not copy the data, so m_fontData must stay unchanged for as long as the face
    // is open.
    if (FT_New_Memory_Face(g_glyphLibrary, m_fontData.GetData(), FT_Long(m_fontData.GetSize()), 0, &face) != 0)
        return false;
    m_face = face;

    // The device's largest texture is used as 16 bits, and a cell must keep at least one
    // pixel: every metric divides by it.
    GFXDevice* device  = GFXDevice::GetActive();
    uint32_t   largest = device ? device->GetCaps().maxTextureSize : 0;
    if (largest > 0x8000) largest = 0x8000;
    // The page size starts from the request and is lowered by the device and the game option,
    // while the minimum comes last and wins over both. Request 1024 with option 700 gives 512, as
    // 700 lies nearer to 512 than to 1024.
    uint32_t size = m_requestedPageSize;
    if (largest && size >= largest) size = largest;
    if (Game* game = Kernel::GetInstance().GetCurrentGame())
    {
        const uint32_t limit = game->GetOption(Game::kOptionMaxDynamicFontSize);
        if (limit)
        {
            const uint32_t rounded = NearestPowerOfTwo(limit);
            if (rounded < size) size = rounded;
        }
    }
    if (size < kMinimumPageSize) size = kMinimumPageSize;
    m_pageSize = uint16_t(size);
    // On empty pages the space creates page 0 and takes glyph 1. A failure here does not make
    // opening the face fail.
    RenderGlyph(0x20);
    return true;
}

void GFXFont::FreeFace()
{
    if (!m_face) return;
    FT_Done_Face(m_face);
    m_face = nullptr;
}

void GFXFont::ClearPages()
{
    for (GFXFontPage& page : m_pages)
        if (page.texture) page.texture->Release();
    m_pages.RemoveAll(false);
    m_pagePixelsDirty = false;
    // Index 0 stands for a missing glyph, so numbering starts at 1. The character map is not
    // emptied here; callers that go on using the font must do it, or old codes would point at
    // dropped pages.
    m_nextGlyph       = 1;
}

void GFXFont::RemovePage(uint32_t page)
{
    if (page >= m_pages.GetCount()) return;
    if (m_pages[page].texture) m_pages[page].texture->Release();
    m_pages.RemoveAt(page);
}

bool GFXFont::ResizePagePixels(uint32_t words)
{
    if (m_pagePixels.GetCapacity() < words)
    {
        // The old pixels are not needed, so their storage is released before the larger one is
        // allocated.
        m_pagePixels.RemoveAll(true);
        if (!m_pagePixels.Grow(words)) return false;
    }
    m_pagePixels.RemoveAll(false);
    while (m_pagePixels.GetCount() < words) m_pagePixels.AddEmpty(false);
    // Clears what the previous page left, so cells without a glyph stay transparent.
    std::memset(m_pagePixels.GetItems(), 0, size_t(words) * sizeof(uint32_t));
    return true;
}

bool GFXFont::CreatePage()
{
    if (m_type != kTypeDynamic) return false;
    const uint64_t words = uint64_t(m_pageSize) * m_pageSize;
    // The byte count must fit in 32 bits: a page of 32768 needs exactly 2^32 bytes and is refused.
    // Resizing also wipes the pixels of the previous page, which RenderGlyph has uploaded by then.
    if (words * sizeof(uint32_t) > 0xFFFFFFFFull || !ResizePagePixels(uint32_t(words)))
    {
        Log::Error(kLogChannelNone, "Not enough memory to allocate font page");
        return false;
    }
    GFXTexture* texture = NewPageTexture();
    if (!texture) return false;
    GFXFontPage record;
    record.texture = texture;
    std::memset(record.advance, 255, sizeof(record.advance));
    std::memset(record.height, 255, sizeof(record.height));
    std::memset(record.offset, 0, sizeof(record.offset));
    if (m_pages.Add(record) == Array<GFXFontPage>::kInvalidIndex)
    {
        texture->Release();
        return false;
    }
    // The record is already in the list, so a failure has to remove it again along with releasing
    // the texture.
    if (!texture->Create(m_pageSize, m_pageSize, 1, GFXTexture::kUsageStatic, 0, 0, m_pagePixels.GetItems(),
                         uint32_t(words * sizeof(uint32_t)), GFXTexture::kFormatRGBA, 1))
    {
        texture->Release();
        m_pages.RemoveAt(m_pages.GetCount() - 1);
        return false;
    }
    Log::MessageF(kLogChannelLoadSave, "Created dynamic font page %d (%dx%d)", int(m_pages.GetCount() - 1),
                  int(m_pageSize), int(m_pageSize));
    return true;
}

bool GFXFont::RenderGlyph(uint32_t code)
{
    if (!m_face) return false;
    // A page holds 256 glyphs in a square grid of cells, so kCellsPerRow must be at least 16 for
    // the row computed below not to drop under 0.
    const uint32_t cell = m_pageSize / kCellsPerRow;
    if (cell == 0) return false;
    // Sizes are in 1/64 point, and at 72 dpi a point is a pixel, so the em square is as large as
    // one cell.
    if (FT_Set_Char_Size(m_face, FT_F26Dot6(cell) * 64, FT_F26Dot6(cell) * 64, 72, 72) != 0) return false;
    if (FT_Load_Char(m_face, FT_ULong(code), FT_LOAD_TARGET_LIGHT) != 0) return false;
    FT_Glyph glyph = nullptr;
    if (FT_Get_Glyph(m_face->glyph, &glyph) != 0) return false;
    FT_BBox box;
    FT_Glyph_Get_CBox(glyph, FT_GLYPH_BBOX_PIXELS, &box);
    // On success the outline glyph is destroyed and replaced by its bitmap; on failure the
    // original remains. Either way one glyph is left to free, on every path out.
    if (FT_Glyph_To_Bitmap(&glyph, FT_RENDER_MODE_NORMAL, nullptr, 1) != 0 || glyph->format != FT_GLYPH_FORMAT_BITMAP)
    {
        FT_Done_Glyph(glyph);
        return false;
    }
    const FT_BitmapGlyph bitmapGlyph = reinterpret_cast<FT_BitmapGlyph>(glyph);
    const FT_Bitmap&     bitmap      = bitmapGlyph->bitmap;
    const bool           gray        = bitmap.pixel_mode == FT_PIXEL_MODE_GRAY;
    const bool           mono        = bitmap.pixel_mode == FT_PIXEL_MODE_MONO;
    const bool hasPixels = bitmap.buffer && bitmap.width > 0 && bitmap.rows > 0 && (gray || mono);
    const bool isSpace   = code == 0x20 || code == 0xA0 || code == 0x3000;
    // Spaces are allowed to have no pixels. Any other empty glyph is refused and takes no cell.
    if (!hasPixels && !isSpace)
    {
        FT_Done_Glyph(glyph);
        return false;
    }

    // The next index splits into page and cell: 0x0105 is cell 5 of page 1.
    const uint32_t page = m_nextGlyph >> 8, k = m_nextGlyph & 0xFF;
    // Page 255 would give indices of the control characters.
    if (page >= kControlPage || (page >= m_pages.GetCount() && !CreatePage()) || page >= m_pages.GetCount())
    {
        FT_Done_Glyph(glyph);
        return false;
    }
    GFXFontPage& record = m_pages[page];
    if (hasPixels)
    {
        const uint32_t rows     = bitmap.rows < cell ? bitmap.rows : cell;
        const int64_t  left     = bitmapGlyph->left;
        const uint64_t pageSize = m_pageSize;
        const uint64_t cellX    = uint64_t(k % kCellsPerRow) * cell;
        const uint64_t cellY    = uint64_t(kCellsPerRow - 1 - k / kCellsPerRow) * cell;
        const uint64_t words    = m_pagePixels.GetCount();
        uint32_t       inkRows  = 0;
        // Bitmap rows run from the top, while y grows from the cell's lower edge. With 10 rows,
        // row 9 lands at cellY and row 0 at cellY + 9. Glyphs taller than the cell lose their
        // bottom rows.
        for (uint32_t n = rows; n-- > 0;)
        {
            const uint8_t* row = bitmap.pitch >= 0 ? bitmap.buffer + int64_t(n) * bitmap.pitch
                                                   : bitmap.buffer + int64_t(bitmap.rows - 1 - n) * -int64_t(bitmap.pitch);
            const uint64_t y   = cellY + (rows - 1 - n);
            for (uint32_t j = 0; j < bitmap.width; ++j)
            {
                // One-bit bitmaps store the leftmost pixel in the highest bit: pixel 10 is in byte
                // 1, shifted down by 5.
                const uint8_t v = gray ? row[j] : ((row[j >> 3] >> (7 - (j & 7))) & 1 ? 255 : 0);
                if (v && inkRows < n + 1) inkRows = n + 1;
                // Clipped to the glyph's own cell, so neighbouring glyphs stay intact.
                const int64_t x = left + int64_t(j);
                if (x < 0 || x >= int64_t(cell)) continue;
                const uint64_t index = y * pageSize + cellX + uint64_t(x);
                // The coverage goes into all four channels, 0x80 becoming 0x80808080, so the byte
                // order does not matter.
                if (index < words) m_pagePixels[uint32_t(index)] = uint32_t(v) * 0x01010101u;
            }
        }
        // The width is the right edge of the drawn pixels, not the advance from the font file:
        // left 1 and width 15 in a cell of 32 give 0.5, stored as 127.
        record.advance[k] = FractionToByte(float(left + int64_t(bitmap.width)) / float(cell), 255.0f);
        record.height[k]  = FractionToByte(float(inkRows) / float(cell), 255.0f);
        const float faceMin = float(m_face->bbox.yMin), faceMax = float(m_face->bbox.yMax);
        const float faceTerm = std::fabs(faceMax - faceMin) < 1e-6f ? 0.0f : faceMin / (faceMax - faceMin);
        // The glyph's lowest point relative to the bottom of the whole face. With yMin -6 in a
        // cell of 32 and a face from -500 to 1500 this is 127 * (-0.1875 + 0.25), stored as 7.
        float offset = 127.0f * (float(box.yMin) / float(cell) - faceTerm);
        offset       = offset < -128.0f ? -128.0f : (offset > 127.0f ? 127.0f : offset);
        record.offset[k] = int8_t(offset);
        m_pagePixelsDirty = true;
    }
    else
    {
        // A space is about half a cell wide and has no height.
        record.advance[k] = 127;
        record.height[k]  = 0;
        record.offset[k]  = 0;
    }
    m_characterMap.Add(code, m_nextGlyph);
    if (k == 255)
    {
        // The pixel buffer is reused for the next page, so a full page is uploaded at once. After
        // page 254 the next index is 0xFF00, which the check above refuses, so the font is then
        // full.
        UploadPage(page);
        m_nextGlyph = uint16_t((page + 1) << 8);
    }
    else
        ++m_nextGlyph;
    FT_Done_Glyph(glyph);
    return true;
}
