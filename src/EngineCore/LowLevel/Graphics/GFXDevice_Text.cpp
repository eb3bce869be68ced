// Text drawing inside the 2D bracket: the text becomes a glyph string in the device's reused
// glyph array, the font wraps it to the box, and every visible glyph becomes one textured quad
// in the 2D ring. Each glyph page of the font is one draw; the glyphs of the other pages stay
// in the batch as degenerate quads, so that every page writes the same vertex layout. The text
// cursor is a one-line rectangle outline drawn last.
#include "EngineCore/LowLevel/Graphics/GFXDevice.h"
#include "EngineCore/LowLevel/Graphics/GFXDeviceContext.h"
#include "EngineCore/LowLevel/Graphics/GFXFont.h"
#include "EngineCore/LowLevel/Graphics/GFXTexture.h"
#include "EngineCore/LowLevel/Graphics/GFXVertexBuffer.h"
#include <cmath>
#include <cstring>

namespace
{
typedef GFXDeviceContext C;
typedef GFXVertexBuffer  VB;

constexpr float    kEpsilon          = 1e-6f;
constexpr uint32_t kVerticesPerGlyph = 6;
// The display range counts glyphs in 16 bits: no glyph past the last it can name is drawn, so
// none past it is written either.
constexpr uint32_t kMaxDrawnGlyphs   = 0xFFFF;
// Text is laid out from a prefix of this many bytes first, doubled while the box is not full.
constexpr uint32_t kFirstTextPrefix  = 4096;
// The last glyphs of a prefix may change once more bytes follow (a UTF-8 sequence cut short
// becomes a space, a lam that a following alef joins becomes their ligature): this many are
// left out of a prefix's layout, more than any such change reaches back.
constexpr uint32_t kPrefixMargin     = 8;
// The glyph array never grows past this: a text that needs more is cut to what fits.
constexpr uint32_t kMaxTextGlyphs    = 1u << 20;
// Right-to-left glyphs grow by this much on each side, so joined letters overlap.
constexpr float    kRightToLeftGrowth = 0.01f;
constexpr uint32_t kMaxPages         = 255;
constexpr float    kNumericCell      = 0.25f;
constexpr uint32_t kNumericCellsPerRow = 4;
constexpr float    kGlyphCell        = 1.0f / 16.0f;
constexpr uint32_t kGlyphCellsPerRow = 16;

enum : uint8_t
{
    kAlignCenter  = 0,
    kAlignLeft    = 1,
    kAlignRight   = 2,
    kAlignJustify = 3,
};
constexpr uint8_t kDirectionRightToLeft = 1;
constexpr uint8_t kEncodingUTF8         = 1;
constexpr uint8_t kOutline              = 0;
constexpr uint8_t kCursorFiltering      = 4;

// Writes the quads of the glyphs into a locked range of the 2D ring (position, texture
// coordinate), counting what it wrote.
class GlyphWriter
{
public:
    explicit GlyphWriter(VB* buffer)
        : m_at(static_cast<uint8_t*>(buffer->GetLockPointer())), m_stride(buffer->GetStride()),
          m_position(buffer->GetComponentOffset(VB::kComponentPosition)),
          m_uv(buffer->GetComponentOffset(VB::kComponentTexCoord0)), m_written(0)
    {
    }
    // Bottom-left, top-left, top-right, bottom-right, bottom-left, top-right.
    void Quad(float xL, float yB, float xR, float yT, float uL, float vB, float uR, float vT)
    {
        Vertex(xL, yB, uL, vB);
        Vertex(xL, yT, uL, vT);
        Vertex(xR, yT, uR, vT);
        Vertex(xR, yB, uR, vB);
        Vertex(xL, yB, uL, vB);
        Vertex(xR, yT, uR, vT);
    }
    void Degenerate()
    {
        for (uint32_t i = 0; i < kVerticesPerGlyph; ++i) Vertex(0.0f, 0.0f, 0.0f, 0.0f);
    }
    uint32_t Written() const { return m_written; }

private:
    void Vertex(float x, float y, float u, float v)
    {
        const float p[3] = {x, y, 0.0f}, t[2] = {u, v};
        std::memcpy(m_at + m_position, p, sizeof(p));
        if (m_uv >= 0) std::memcpy(m_at + m_uv, t, sizeof(t));
        m_at += m_stride;
        ++m_written;
    }

    uint8_t* m_at;
    uint32_t m_stride;
    int8_t   m_position;
    int8_t   m_uv;
    uint32_t m_written;
};

// A vertical line of the cursor in normalised device coordinates.
struct CursorLine
{
    float x0, y0, x1, y1;
};

CursorLine TransformedLine(const Matrix44& world, float x, float bottom, float top)
{
    const Vector3 a = world.TransformPoint(Vector3(x, bottom, 0.0f));
    const Vector3 b = world.TransformPoint(Vector3(x, top, 0.0f));
    return {a.x, a.y, b.x, b.y};
}

void SetFontSampling(C* context, bool trilinear)
{
    GFXTextureStage& stage = context->GetTextureStage(0);
    stage.wrapS     = C::kWrapClampToEdge;
    stage.wrapT     = C::kWrapClampToEdge;
    stage.minFilter = trilinear ? C::kMinFilterLinearMipmap2 : C::kMinFilterNoMipmap2;
    stage.magFilter = C::kMagFilterLinear;
}
}

uint32_t GFXDevice::DrawText(float x0, float y0, float x1, float y1, float rotation, const char* text,
                             uint8_t encoding, uint8_t rightToLeft, GFXFont* font, uint32_t color, uint8_t blendMode,
                             float textHeight, uint8_t horizontalAlignment, uint8_t verticalAlignment,
                             uint8_t fixedCase, float letterSpacing, float lineSpacing, uint16_t cursorPosition,
                             uint32_t cursorColor, uint16_t displayStart, uint16_t displayEnd, float clipTop,
                             float clipBottom, uint8_t antialiasing)
{
    // ---- preparation
    if (!text) return 1;
    if (!font) font = m_defaultFont;
    if (!font) return 0;
    const uint8_t type    = font->GetType();
    const bool    dynamic = type == GFXFont::kTypeDynamic;
    const bool    numeric = type == GFXFont::kTypeNumeric;
    if ((type == GFXFont::kTypeBitmap || numeric) && !font->GetTexture()) return 0;
    C* context = C::GetCurrent();
    if (!context) return 0;

    const bool trilinear = !dynamic && font->GetTexture() && font->GetTexture()->GetMipCount() > 1 &&
                           (antialiasing & 1) != 0;
    SetFontSampling(context, trilinear);
    Set2DDrawColor(color);

    const float H = y1 - y0, W = x1 - x0;
    const float L = H * textHeight;
    const float k = m_aspectRatio;
    const float unit = L * k;
    const float lineStep = L * (1.0f + lineSpacing);
    const bool  hasCursor = cursorPosition != GFXFont::kNoCursor;
    CursorLine  cursor = {x0, y0 + (H - L) * 0.5f, x0, y1 - (H - L) * 0.5f};
    auto drawCursor = [&]() {
        if (hasCursor)
            DrawRectangle(cursor.x0, cursor.y0, cursor.x1, cursor.y1, 0.0f, kOutline, cursorColor, 0, nullptr, 0.0f,
                          0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 1.0f, 1.0f, 1, 1, kCursorFiltering);
        return 1u;
    };

    const uint32_t length = uint32_t(std::strlen(text));
    if (length == 0)
    {
        if (!hasCursor) return 1;
        const float x = horizontalAlignment == kAlignCenter ? (x0 + x1) * 0.5f
                        : horizontalAlignment == kAlignRight ? x1 : x0;
        cursor.x0 = cursor.x1 = x;
        return drawCursor();
    }
    // An empty box, or a text height that leaves no line height (scripts set it; every
    // measure below divides by it), shows only the cursor.
    if (W <= kEpsilon || H <= kEpsilon || !(textHeight > 0.0f)) return drawCursor();

    Matrix44 world = Make2DWorldMatrix(x0, y0, x1, y1, rotation);
    world.PreTranslate(Vector3(x0, y0, 0.0f));
    SetWorldMatrix(world, nullptr);
    UploadMatrices();
    context->SetStateValue(C::kStateBlendEnable, 1);
    Set2DBlendFactors(blendMode);
    if (!Bind2DPrograms(blendMode)) return 0;

    // ---- glyphs, in the device's array, for what the box can show. The glyph string is built
    // from a prefix of the text that doubles until the box cuts the layout of the prefix's
    // glyphs short of its last kPrefixMargin, or until the whole text is in. The layout reads
    // the glyphs in order and decides every wrap and the cut from those it has read, and the
    // forms of joined letters are chosen afterwards within each line drawn: a cut made before
    // the glyphs that the rest of the text could still change is the whole text's. The array
    // takes 2 x prefix + 1 entries, room for every break, up to kMaxTextGlyphs; a text it
    // cannot hold whole is cut to what fits.
    const bool utf8   = encoding == kEncodingUTF8;
    uint32_t   prefix = length < kFirstTextPrefix ? length : kFirstTextPrefix;
    if (hasCursor && uint32_t(cursorPosition) + kPrefixMargin > prefix)
        prefix = length < uint32_t(cursorPosition) + kPrefixMargin ? length : uint32_t(cursorPosition) + kPrefixMargin;
    uint16_t* glyphs    = nullptr;
    uint32_t  count     = 0, breaks = 0;
    uint16_t  position  = cursorPosition;
    bool      truncated = false;
    for (;;)
    {
        const uint64_t wanted = uint64_t(prefix) * 2 + 1 < kMaxTextGlyphs ? uint64_t(prefix) * 2 + 1 : kMaxTextGlyphs;
        if (m_textGlyphs.GetCapacity() < wanted) m_textGlyphs.Grow(uint32_t(wanted) - m_textGlyphs.GetCapacity());
        while (m_textGlyphs.GetCount() < m_textGlyphs.GetCapacity()) m_textGlyphs.AddEmpty(false);
        const uint32_t capacity = m_textGlyphs.GetCount();
        if (capacity < 2) return drawCursor();
        glyphs = m_textGlyphs.GetItems();
        const uint32_t used = wanted < capacity ? uint32_t(wanted) : capacity;
        std::memset(glyphs, 0, size_t(used) * sizeof(uint16_t));
        const uint32_t bytes = prefix < capacity - 1 ? prefix : capacity - 1;
        if (dynamic) font->PrepareGlyphs(text, bytes, utf8);
        position = cursorPosition;
        font->BuildGlyphString(glyphs, count, text, bytes, position, utf8);
        if (count == 0) return drawCursor();

        // ---- layout
        const bool whole = bytes == length || bytes < prefix;
        if (whole || count > kPrefixMargin)
        {
            if (!whole) count -= kPrefixMargin;
            breaks = font->LayoutGlyphString(glyphs, count, fixedCase != 0, letterSpacing, lineSpacing, textHeight,
                                             (W / H) / k, true, truncated, position, nullptr, nullptr, capacity);
            if (whole || truncated) break;
        }
        prefix = length - prefix < prefix ? length : prefix * 2;
    }
    int64_t lines = int64_t(breaks) + 1;
    float   block = L * lineSpacing * float(breaks) + L * float(lines);
    if (lines > 1 && block > 2.0f)
    {
        // Taller than the screen: keep the number of lines that fits it.
        int64_t n = breaks;
        block = L * lineSpacing * float(n - 1) + L * float(n);
        while (n > 1 && block > 2.0f)
        {
            --n;
            block = L * lineSpacing * float(n - 1) + L * float(n);
        }
        if (lines - 2 > n) lines = n + 2;
    }
    const float firstBottom = verticalAlignment == kAlignCenter ? (H - L) - (H - block) * 0.5f : H - L;

    const uint16_t newLine = font->GetGlyphIndex(10), carriageReturn = font->GetGlyphIndex(13);
    auto isTerminator = [&](uint32_t i) {
        if (i >= count) return true;
        const uint16_t g = glyphs[i];
        return g == newLine || g == GFXFont::kBreakGlyph || (g == 0 && !numeric);
    };
    auto runLength = [&](uint32_t start) {
        uint32_t end = start;
        while (!isTerminator(end)) ++end;
        return end - start;
    };

    // Lines whose bottom lies above the screen are skipped; the others are visible.
    uint32_t visibleStart = 0, visibleEntries = 0, firstVisibleLine = 0;
    {
        uint64_t covered = 0;
        for (int64_t i = 0; i < lines && covered < count; ++i)
        {
            const uint32_t entries = runLength(uint32_t(covered)) + 1;
            if (y0 + firstBottom - float(i) * lineStep > 1.0f)
            {
                visibleStart = uint32_t(covered + entries);
                firstVisibleLine = uint32_t(i + 1);
                ++lines;
            }
            else
                visibleEntries += entries;
            covered += entries;
        }
    }
    if (visibleEntries == 0) return drawCursor();

    // ---- pages
    uint8_t  pages[kMaxPages];
    uint32_t pageCount = 0;
    if (dynamic)
    {
        const uint32_t inString = visibleStart < count ? count - visibleStart : 0;
        font->GetUsedPages(glyphs + visibleStart, visibleEntries < inString ? visibleEntries : inString,
                           pages, pageCount);
    }
    else
        pages[pageCount++] = 0;
    const float    cell        = numeric ? kNumericCell : kGlyphCell;
    const uint32_t cellsPerRow = numeric ? kNumericCellsPerRow : kGlyphCellsPerRow;

    // Room in the 2D ring for the visible glyphs' quads, never for the whole text.
    const uint32_t quads     = visibleEntries < kMaxDrawnGlyphs ? visibleEntries : kMaxDrawnGlyphs;
    const uint64_t lockCount = uint64_t(quads) * kVerticesPerGlyph;
    const uint32_t before    = m_dynamicBuffers[kDynamic2D] ? m_dynamicBuffers[kDynamic2D]->GetVertexCount() : 0;
    if (!Reserve2DVertices(uint32_t(lockCount))) return 0;
    if (m_dynamicBuffers[kDynamic2D]->GetVertexCount() != before) SetupVertexStreams();
    GFXVertexBuffer* ring = m_dynamicBuffers[kDynamic2D];
    for (uint32_t p = 0; p < pageCount; ++p)
    {
        const bool  lastPage = p + 1 == pageCount;
        GFXTexture* texture  = dynamic ? font->GetPageTexture(pages[p]) : font->GetTexture();
        if (!texture) continue;
        BindTextureToStage(0, texture);
        SetFontSampling(context, trilinear);
        if (lockCount > 0xFFFFFFFFull) continue;
        const uint32_t n    = uint32_t(lockCount);
        const bool     fits = uint64_t(m_2DNextVertex) + n < ring->GetVertexCount();
        const uint32_t first = fits ? m_2DNextVertex : 0;
        if (!ring->Lock(VB::kLockModeWrite, first, n, fits ? 0 : 1)) continue;
        GlyphWriter out(ring);

        uint32_t counter = 0, start = visibleStart, consumed = 0;
        for (int64_t li = firstVisibleLine; li < lines && consumed < visibleEntries; ++li)
        {
            const uint32_t run   = runLength(start);
            const uint32_t next  = start + run + 1;
            consumed += run + 1;
            const float    lineBottom = firstBottom - float(li) * lineStep;
            const uint32_t lineStart  = counter + uint32_t(li);
            const bool     endsText   = start + run >= count || (glyphs[start + run] == 0 && !numeric);
            const bool     endsByNewLine = start + run < count && glyphs[start + run] == newLine;

            font->ApplyArabicForms(glyphs, start, run);
            if (rightToLeft == kDirectionRightToLeft) font->ReverseRun(glyphs, start, run);
            const float width = font->GetTextWidth(glyphs, fixedCase != 0, letterSpacing, start, run);
            if (run == 0 || !(width > 0.0f))
            {
                if (lastPage && hasCursor && position == lineStart)
                    cursor = TransformedLine(world, 0.0f, lineBottom, lineBottom + L);
                start = next;
                continue;
            }

            const float top    = clipTop > kEpsilon ? (H - clipTop * H - lineBottom) / L : 1.0f;
            const float bottom = (clipBottom * H - lineBottom) / L;
            float startX = 0.0f, cellWidth = unit;
            switch (horizontalAlignment)
            {
            case kAlignCenter: startX = (W - unit * width) * 0.5f; break;
            case kAlignRight:  startX = W - unit * width; break;
            case kAlignJustify:
                if (truncated || (!endsText && !endsByNewLine)) cellWidth = W / width;
                break;
            default: break;
            }
            if (lastPage && hasCursor && rightToLeft == kDirectionRightToLeft && position >= lineStart &&
                position <= lineStart + run)
                position = uint16_t(2 * lineStart + run - position);

            float x = 0.0f;
            for (uint32_t j = start; j < start + run; ++j)
            {
                const uint16_t g = glyphs[j];
                // A carriage return takes no place on any page; it counts out of the cursor's
                // positions once.
                if (g == carriageReturn && !numeric)
                {
                    if (lastPage && hasCursor && position > 0) --position;
                    continue;
                }
                const float a = font->GetGlyphWidth(g), h = font->GetGlyphHeight(g), o = font->GetGlyphOffset(g);
                const float topCut    = h < top - o ? h : top - o;
                const float bottomRaw = bottom - o > 0.0f ? bottom - o : 0.0f;
                const float bottomCut = bottomRaw < topCut ? bottomRaw : topCut;
                // Past every display range there is nothing to write.
                const bool writable = counter < kMaxDrawnGlyphs;
                if (writable && uint32_t(g >> 8) == pages[p] && displayStart <= counter && counter < displayEnd)
                {
                    const uint32_t c = g & 0xFF, column = c % cellsPerRow, row = c / cellsPerRow;
                    const float uL = float(column) * cell, uR = uL + a * cell;
                    float vB = 1.0f - float(row + 1) * cell, vT = 1.0f - float(row) * cell;
                    if (bottomCut > 0.0f) vB += bottomCut * cell;
                    if (topCut < 1.0f) vT -= (1.0f - topCut) * cell;
                    float xL = startX + cellWidth * x, xR = startX + cellWidth * (x + a);
                    float yB = lineBottom + L * (o + bottomCut), yT = lineBottom + L * (o + topCut);
                    if (rightToLeft == kDirectionRightToLeft)
                    {
                        xL -= kRightToLeftGrowth, yB -= kRightToLeftGrowth;
                        xR += kRightToLeftGrowth, yT += kRightToLeftGrowth;
                    }
                    out.Quad(xL, yB, xR, yT, uL, vB, uR, vT);
                }
                else if (writable)
                    out.Degenerate();
                if (lastPage && hasCursor && counter + uint32_t(li) == position)
                    cursor = TransformedLine(world, startX + cellWidth * x, lineBottom, lineBottom + L);
                x += (fixedCase ? 1.0f : a) + letterSpacing;
                ++counter;
                if (lastPage && hasCursor && counter + uint32_t(li) == position)
                    cursor = TransformedLine(world, startX + cellWidth * x, lineBottom, lineBottom + L);
            }
            start = next;
        }

        if (out.Written())
            Draw2DStreamed(first, out.Written(), kPrimitiveTriangleList);
        else
            ring->Unlock();
    }
    return drawCursor();
}
