#pragma once
#include <cstdint>
#include "EngineCore/Kernel/Resource.h"
#include "EngineCore/LowLevel/Core/Array.h"
#include "EngineCore/LowLevel/Core/Buffer.h"
#include "EngineCore/LowLevel/Core/HashTable.h"
#include "EngineCore/LowLevel/Core/Memory.h"

class GFXTexture;
struct FT_FaceRec_;

// One glyph page of a dynamic font: a square texture of 16 x 16 cells and the metrics of each
// cell as fractions of the cell (advance and height x 255, offset x 127).
struct GFXFontPage
{
    GFXTexture* texture;
    uint8_t     advance[256];
    uint8_t     height[256];
    int8_t      offset[256];
};

// The font resource (kind 4) with which the HUD and the device write text. Three types:
// an 8-bit bitmap font (a texture of 16 x 16 glyphs, one width per glyph, characters mapped
// through a code page), a numeric bitmap font (4 x 4 glyphs: digits and a few signs) and a
// dynamic font that keeps a whole font file and renders glyphs on demand into pages.
//
// Glyph index: 16 bits, 0 means none. Dynamic fonts: page x 256 + cell; page 255 stands for
// the control characters 0..13 (0xFF00 + c), which have no cell. Glyph strings end with 0;
// the layout writes kBreakGlyph as its line-break code.
//
// File "Fonts/<name>.fnt", version 3: u32 type word (bits 0-7 type, 8-15 code page), u32
// reserved word; types 1 and 2: String texture name, 256 width bytes (version 2 on); type 3:
// u16 requested page size (version 3 on), u32 n, n bytes of font file.
//
// Frame thread only, the process-wide glyph library included.
class GFXFont : public Resource
{
public:
    enum : uint8_t
    {
        kTypeNone    = 0,
        kTypeBitmap  = 1,
        kTypeNumeric = 2,
        kTypeDynamic = 3,
    };
    static constexpr uint8_t  kFileVersion         = 3;
    static constexpr uint16_t kDefaultPageSize     = 512;
    static constexpr uint16_t kMinimumPageSize     = 16; // one pixel per cell
    static constexpr uint32_t kCellsPerRow         = 16;
    static constexpr uint32_t kControlPage         = 255;
    static constexpr uint16_t kBreakGlyph          = 0xFFFF;
    static constexpr uint16_t kNoCursor            = 0xFFFF;
    static constexpr uint8_t  kArabicCodePage      = 6;

    // The factory's creation of kind 4: a font of that type with one reference, or false
    // after "Not enough memory to allocate font".
    static bool     Create(uint8_t type, GFXFont*& font);
    static GFXFont* CreateResource();

    VEK_REFCOUNTED_RELEASE(GFXFont)

    GFXFont();
    ~GFXFont() override;

    bool     GetDependencies(uint32_t kindFilter, ResourceRefList& list, bool modifiedOnly) const override;
    bool     Load() override;
    bool     Reload();
    bool     Save() override;

    static bool HasLibrary();
    // Releases the glyph library when one was created, and forgets it (at kernel shutdown).
    static void ReleaseLibrary();

    // ---- bitmap fonts ----
    void        SetTexture(GFXTexture* texture);
    GFXTexture* GetTexture() const { return m_texture; }
    void        SetCodePage(uint8_t codePage);
    uint8_t     GetCodePage() const { return m_codePage; }
    void        BuildCodePageMap();
    // The code point of a byte in the font's code page; 0 for a code page without table.
    uint32_t    GetCodePageCharacter(uint8_t byte) const;
    // Stores the fraction clamped to 0..1, x 255, truncated.
    void        SetGlyphWidth(uint16_t glyph, float fraction);
    uint8_t     GetGlyphWidthByte(uint8_t glyph) const { return m_glyphWidths[glyph]; }

    void     SetType(uint8_t type) { m_type = type; }
    uint8_t  GetType() const { return m_type; }
    uint32_t GetReservedWord() const { return m_reserved; }
    void     SetReservedWord(uint32_t word) { m_reserved = word; }

    // ---- glyphs ----
    uint16_t GetGlyphIndex(uint32_t code) const;
    // Renders every character of the text that a dynamic font does not hold yet; false for
    // other fonts.
    bool     PrepareGlyphs(const char* text, uint32_t length, bool utf8);
    // Metrics as fractions of a cell. An index outside the font's tables (the break code, an
    // index above 255 in a bitmap font, a page that does not exist) gives width 0, height 1
    // and offset 0.
    float    GetGlyphWidth(uint16_t glyph) const;
    float    GetGlyphHeight(uint16_t glyph) const;
    float    GetGlyphOffset(uint16_t glyph) const;
    // Appends to pages (room for 255 entries, pageCount in use) the page of every glyph among
    // the first count that is not yet listed, in order of first use; dynamic fonts only.
    bool     GetUsedPages(const uint16_t* glyphs, uint32_t count, uint8_t* pages, uint32_t& pageCount) const;
    // The page's texture, uploading the last page first when it changed; null for a page
    // that does not exist.
    GFXTexture*        GetPageTexture(uint32_t page);
    const GFXFontPage* GetGlyphPage(uint32_t page) const { return page < m_pages.GetCount() ? &m_pages[page] : nullptr; }
    void               UploadPage(uint32_t page);
    uint32_t           GetPageCount() const { return m_pages.GetCount(); }

    // ---- dynamic fonts ----
    bool     OpenFace();
    bool     RenderGlyph(uint32_t code);
    bool     CreatePage();
    void     FreeFace();
    void     ClearPages();
    void     RemovePage(uint32_t page);
    bool     ImportFontFile(const char* path);
    bool     HasFace() const { return m_face != nullptr; }
    // Stores NearestPowerOfTwo(size) as the requested page size.
    void     SetPageSize(uint32_t size) { m_requestedPageSize = uint16_t(NearestPowerOfTwo(size) > 0x8000 ? 0x8000 : NearestPowerOfTwo(size)); }
    uint16_t GetRequestedPageSize() const { return m_requestedPageSize; }
    uint16_t GetPageSize() const { return m_pageSize; }
    uint16_t GetNextGlyph() const { return m_nextGlyph; }
    const Buffer& GetFontData() const { return m_fontData; }
    bool     SetFontData(const void* bytes, uint32_t size);
    const Array<uint32_t, kMemoryTagTextures>& GetPagePixels() const { return m_pagePixels; }
    bool     IsPageDirty() const { return m_pagePixelsDirty; }

    // 0 gives 2; 1 and every power of two give themselves; otherwise the nearer power of two,
    // the lower one on a tie.
    static uint32_t NearestPowerOfTwo(uint32_t n);

    // ---- text layout (no allocation: everything happens in the caller's arrays) ----
    // The glyph string of the first length bytes of text, ended by 0; cursor goes in as a
    // byte offset and comes out as a glyph position. False for type 0 and for a dynamic font
    // without face.
    bool  BuildGlyphString(uint16_t* glyphs, uint32_t& count, const char* text, uint32_t length, uint16_t& cursor,
                           bool utf8) const;
    bool  ApplyArabicForms(uint16_t* glyphs, uint32_t start, uint32_t count) const;
    bool  ReverseRun(uint16_t* glyphs, uint32_t start, uint32_t count) const;
    float GetTextWidth(const uint16_t* glyphs, bool monospace, float letterSpacing, uint32_t start, uint32_t count) const;
    // Wraps the string in place into a box, writing break codes, and returns the number of
    // breaks. This form trusts the caller's array to hold count x 2 + 1 glyphs.
    uint32_t LayoutGlyphString(uint16_t* glyphs, uint32_t& count, bool monospace, float letterSpacing,
                               float lineSpacing, float charHeight, float boxWidth, bool clip, bool& overflow,
                               uint16_t& cursor, float* positions, float* widths) const;
    // The bounded form: glyphs (and positions and widths, when given) hold capacity entries.
    // A break is never inserted beyond it; where an insertion finds no room the glyph at the
    // insertion point becomes the break code, the text ends there and overflow is set.
    uint32_t LayoutGlyphString(uint16_t* glyphs, uint32_t& count, bool monospace, float letterSpacing,
                               float lineSpacing, float charHeight, float boxWidth, bool clip, bool& overflow,
                               uint16_t& cursor, float* positions, float* widths, uint32_t capacity) const;

private:
    typedef HashTable<uint32_t, uint16_t, kMemoryTagTextures> CharacterMap;
    // The glyph of the code point, or the space's when it has none (32 when neither has one).
    uint16_t GlyphOrSpace(uint32_t code) const;

    bool     IsStopAfterLetter(uint16_t glyph) const;
    bool     IsStopBeforeLetter(uint16_t glyph) const;
    bool     ResizePagePixels(uint32_t words);
    // The cell's page record, or null outside the pages (and for the control page).
    const GFXFontPage* FindGlyphPage(uint16_t glyph) const;

    uint32_t                            m_reserved;
    CharacterMap                        m_characterMap;
    uint8_t                             m_type;
    uint8_t                             m_codePage;
    GFXTexture*                         m_texture;
    uint8_t                             m_glyphWidths[256];
    uint16_t                            m_requestedPageSize;
    uint16_t                            m_pageSize;
    Buffer                              m_fontData;
    FT_FaceRec_*                        m_face;
    Array<GFXFontPage, kMemoryTagTextures> m_pages;
    Array<uint32_t, kMemoryTagTextures>    m_pagePixels;
    bool                                m_pagePixelsDirty;
    uint16_t                            m_nextGlyph;
};
