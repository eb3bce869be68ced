/*
 * Checks how a GFXFont turns text into glyph indices and arranges them in lines, without a texture
 * or any drawing. Text becomes glyphs through BuildGlyphString, Arabic forms and right-to-left
 * reversal rewrite a run of them in place, and LayoutGlyphString wraps the result into a box. Each
 * stage is tested alone on hand-written glyph strings, so a failure points to one stage. Count,
 * cursor and overflow are passed by reference and come back changed, so tests set them again
 * wherever a call depends on their value. Every test builds its own fonts, and no state passes
 * between tests.
 */
#include <gtest/gtest.h>
#include <string>
#include <vector>
#include "EngineCore/LowLevel/Core/Memory.h"
#include "EngineCore/LowLevel/Graphics/GFXFont.h"

namespace
{
// Marks a wrap in the glyph string. The layout puts it in place of the space or line feed it wraps
// at, or inserts it inside a word, which makes the string one glyph longer.
const uint16_t BRK = GFXFont::kBreakGlyph;

// An 8-bit font of the code page, without texture: glyph indices and widths are all the
// layout needs.
struct BitmapFont
{
    // Type and code page are set before any text is converted, since both decide which glyph a
    // character gets. Tests that need another type call SetType again on the finished font.
    explicit BitmapFont(uint8_t codePage = 0)
    {
        font = GFXFont::CreateResource();
        font->SetType(GFXFont::kTypeBitmap);
        font->SetCodePage(codePage);
    }
    // Gives back the font made in the constructor. The wrapper must not be copied, because each
    // copy would release the same font again.
    ~BitmapFont() { font->Release(); }
    GFXFont* operator->() { return font; }
    GFXFont* font;
};

// Widens each char to one glyph index. Where char is signed, a byte above 0x7F would turn into a
// value like 0xFFC8, so callers pass plain ASCII and write higher glyphs as numbers.
std::vector<uint16_t> Glyphs(const std::string& text)
{
    std::vector<uint16_t> glyphs(text.begin(), text.end());
    return glyphs;
}

// What one layout call leaves behind: the rewritten glyphs cut to the new count, the returned
// number, and the overflow flag and cursor as the call left them.
struct Layout
{
    std::vector<uint16_t> glyphs;
    uint32_t              count;
    uint32_t              result;
    bool                  overflow;
    uint16_t              cursor;
};

// Lays out text (one glyph per byte) with monospace and no spacing in a box of boxCells cells.
Layout LayOut(GFXFont* font, const std::string& text, float boxCells, bool clip = false, float charHeight = 0.1f,
           uint16_t cursor = GFXFont::kNoCursor)
{
    Layout l;
    l.glyphs = Glyphs(text);
    // Inserted breaks lengthen the string and this call gives no capacity, so the buffer must have
    // room beforehand: one break for each glyph plus a closing 0.
    l.glyphs.resize(text.size() * 2 + 1, 0);
    l.count    = uint32_t(text.size());
    l.cursor   = cursor;
    l.overflow = false;
    // A monospace cell is as wide as the character height, so boxCells * charHeight is a box of
    // exactly that many cells.
    l.result   = font->LayoutGlyphString(l.glyphs.data(), l.count, true, 0.0f, 0.0f, charHeight, boxCells * charHeight,
                                         clip, l.overflow, l.cursor, nullptr, nullptr);
    // Drops the spare places, so that comparing vectors also checks the count.
    l.glyphs.resize(l.count);
    return l;
}
}

TEST(GFXFontLayout, GlyphStringsFromEightBitAndUTF8Text)
{
    BitmapFont font;
    uint16_t   glyphs[16];
    uint32_t   count = 0;
    for (bool utf8 : {false, true})
    {
        uint16_t cursor = 2;
        ASSERT_TRUE(font->BuildGlyphString(glyphs, count, "A B", 3, cursor, utf8));
        // The fourth glyph is the closing 0, which is written but not included in count.
        EXPECT_EQ(std::vector<uint16_t>(glyphs, glyphs + 4), (std::vector<uint16_t>{65, 32, 66, 0})) << utf8;
        EXPECT_EQ(count, 3u);
        EXPECT_EQ(cursor, 2);
    }
    uint16_t cursor = 2;
    // Two bytes form one character, so the cursor, given as byte offset 2, comes back as glyph
    // index 1.
    ASSERT_TRUE(font->BuildGlyphString(glyphs, count, "\xC3\xA9", 2, cursor, true));
    EXPECT_EQ(count, 1u);
    EXPECT_EQ(glyphs[0], 0xE9);
    EXPECT_EQ(glyphs[1], 0);
    EXPECT_EQ(cursor, 1);
    // A character the code page lacks becomes a space; a sequence cut by the length ends the walk.
    cursor = GFXFont::kNoCursor;
    // The literal is split because b is a hex digit and would otherwise be read as part of the
    // escape before it. The six bytes are a, a two-byte character, b, and two bytes of a
    // three-byte sequence, which together give one space.
    ASSERT_TRUE(font->BuildGlyphString(glyphs, count, "a\xD0\x96" "b\xE2\x82", 6, cursor, true));
    EXPECT_EQ(std::vector<uint16_t>(glyphs, glyphs + count), (std::vector<uint16_t>{'a', 32, 'b', 32}));
    EXPECT_EQ(cursor, GFXFont::kNoCursor);

    BitmapFont none;
    none->SetType(GFXFont::kTypeNone);
    EXPECT_FALSE(none->BuildGlyphString(glyphs, count, "A", 1, cursor, false));

    BitmapFont numeric;
    numeric->SetType(GFXFont::kTypeNumeric);
    ASSERT_TRUE(numeric->BuildGlyphString(glyphs, count, "12.5%", 5, cursor, true));
    // A numeric font has its own indices: digits map to their value, the full stop to 12 and the
    // percent sign to 14. Reading count + 1 glyphs includes the closing 0.
    EXPECT_EQ(std::vector<uint16_t>(glyphs, glyphs + count + 1), (std::vector<uint16_t>{1, 2, 12, 5, 14, 0}));
}

// Two characters, lam and a following alef, must fold into a single glyph during conversion. Which
// glyph comes out depends on the kind of alef and, for the plain one, on whether a letter stands
// before the lam.
TEST(GFXFontLayout, LamAlefLigatures)
{
    BitmapFont arabic(6);
    struct Case
    {
        const char*           text;
        std::vector<uint16_t> glyphs;
    };
    const Case cases[] = {
        {"\xD9\x84\xD8\xA7", {0x7F}},                         // lam alef at the start
        {"\xD8\xA8 \xD9\x84\xD8\xA7", {0xC8, 32, 0x7F}},      // after a space
        {"\xD8\xA8\xD9\x84\xD8\xA7", {0xC8, 0x1F}},           // after a letter
        {"\xD8\xA8\xD9\x84\xD8\xA3", {0xC8, 0x7F}},           // alef with hamza above
        {"\xD8\xA8\xD9\x84\xD8\xA5", {0xC8, 0x7F}},           // alef with hamza below
    };
    for (const Case& c : cases)
    {
        uint16_t glyphs[16];
        uint32_t count  = 0;
        uint16_t cursor = GFXFont::kNoCursor;
        ASSERT_TRUE(arabic->BuildGlyphString(glyphs, count, c.text, uint32_t(std::string(c.text).size()), cursor, true));
        EXPECT_EQ(std::vector<uint16_t>(glyphs, glyphs + count), c.glyphs) << c.text;
        EXPECT_EQ(glyphs[count], 0);
    }
}

TEST(GFXFontLayout, ArabicFormsAndRightToLeftRuns)
{
    BitmapFont arabic(6);
    struct Case
    {
        std::vector<uint16_t> in, out;
    };
    // In these cases 0xC8 stays as it is when it joins nothing, becomes 0x82 when it joins only
    // the next glyph, 0x83 when it joins both sides and 0x81 when it joins only the previous one.
    // The glyph 0xCF becomes 0x94 after a joining letter, and the letter behind it starts afresh.
    const Case forms[] = {
        {{0xC8}, {0xC8}},
        {{0xC8, 0xC8, 0xC8}, {0x82, 0x83, 0x81}},
        {{0xC8, 0xC8}, {0x82, 0x81}},
        // Dal does not join the letter after it, nor does a full stop.
        {{0xCF, 0xC8, 0xC8}, {0xCF, 0x82, 0x81}},
        {{0xC8, 0xCF, 0xC8}, {0x82, 0x94, 0xC8}},
        {{'.', 0xC8, 0xC8}, {'.', 0x82, 0x81}},
        {{0xC8, ' ', 0xC8}, {0xC8, ' ', 0xC8}},
        // Digits do not stop joining.
        {{0xC8, '1'}, {0x82, '1'}},
        // The break code is no letter and stops joining.
        {{0xC8, BRK, 0xC8}, {0xC8, BRK, 0xC8}},
    };
    for (const Case& c : forms)
    {
        std::vector<uint16_t> g = c.in;
        ASSERT_TRUE(arabic->ApplyArabicForms(g.data(), 0, uint32_t(g.size())));
        EXPECT_EQ(g, c.out);
    }
    // Only the run given changes.
    std::vector<uint16_t> run = {0xC8, 0xC8, 0xC8, 0xC8};
    // Start 1 and count 2 select the middle pair. Neighbours outside the run do not count for
    // joining: otherwise the glyph at index 1 would become 0x83, not 0x82.
    ASSERT_TRUE(arabic->ApplyArabicForms(run.data(), 1, 2));
    EXPECT_EQ(run, (std::vector<uint16_t>{0xC8, 0x82, 0x81, 0xC8}));

    // Letters swap order while each group of digits keeps its own, so numbers stay readable: ab12c
    // becomes c12ba, and 123 stays 123.
    const std::pair<std::string, std::string> reversals[] = {
        {"ab12c", "c12ba"}, {"12ab", "ba12"}, {"a12", "12a"}, {"123", "123"}, {"x", "x"}, {"a1b22c333", "333c22b1a"}};
    BitmapFont latin;
    for (const auto& r : reversals)
    {
        std::vector<uint16_t> g = Glyphs(r.first);
        ASSERT_TRUE(latin->ReverseRun(g.data(), 0, uint32_t(g.size())));
        EXPECT_EQ(g, Glyphs(r.second)) << r.first;
    }

    // Fonts the operations do not apply to.
    BitmapFont dynamic;
    dynamic->SetType(GFXFont::kTypeDynamic);
    std::vector<uint16_t> g = Glyphs("ab");
    // False means the font type does not support the operation. True with unchanged glyphs means
    // there was nothing to do, as for a code page without Arabic or a numeric font; the comparison
    // at the end covers all these calls.
    EXPECT_FALSE(dynamic->ApplyArabicForms(g.data(), 0, 2));
    EXPECT_FALSE(dynamic->ReverseRun(g.data(), 0, 2));
    EXPECT_TRUE(latin->ApplyArabicForms(g.data(), 0, 2));
    BitmapFont numeric;
    numeric->SetType(GFXFont::kTypeNumeric);
    EXPECT_TRUE(numeric->ReverseRun(g.data(), 0, 2));
    EXPECT_EQ(g, Glyphs("ab"));
}

TEST(GFXFontLayout, RunWidths)
{
    BitmapFont font;
    font->SetGlyphWidth('a', 1.0f);
    font->SetGlyphWidth('b', 0.2f);
    const std::vector<uint16_t> run = {'a', 'b', 'a'};
    // Spacing of 0.1 goes between glyphs, not after the last: 1.0 + 0.2 + 1.0 + 2 * 0.1 = 2.4.
    // With monospace each glyph counts as 1.0, which gives 3.2.
    EXPECT_NEAR(font->GetTextWidth(run.data(), false, 0.1f, 0, 3), 2.4f, 1e-5);
    EXPECT_NEAR(font->GetTextWidth(run.data(), true, 0.1f, 0, 3), 3.2f, 1e-5);
    const std::vector<uint16_t> withReturn = {'a', 13, 'b', 'a'};
    // The carriage return adds neither width nor spacing, so the sum equals that of the run
    // without it.
    EXPECT_NEAR(font->GetTextWidth(withReturn.data(), false, 0.1f, 0, 4), 2.4f, 1e-5);
    EXPECT_EQ(font->GetTextWidth(withReturn.data(), false, 0.1f, 1, 1), 0.0f);
    EXPECT_EQ(font->GetTextWidth(nullptr, false, 0.1f, 0, 3), 0.0f);
}

TEST(GFXFontLayout, WrappingIntoABox)
{
    BitmapFont font;
    struct Case
    {
        const char*           name;
        std::string           text;
        float                 box;
        bool                  clip;
        float                 charHeight;
        std::vector<uint16_t> glyphs;
        uint32_t              result;
        bool                  overflow;
    };
    auto G = [](std::initializer_list<uint16_t> g) { return std::vector<uint16_t>(g); };
    // A box of 4.5 cells holds four glyphs, and the half cell keeps rounding from deciding whether
    // a glyph fits. The result is not the number of break codes in the output: in the clipped line
    // feed case a '\n' that stays in the text counts as 1, and the case with the long second line
    // gives 3 with two codes.
    const Case cases[] = {
        {"space becomes the break", "aaa bbb", 4.5f, false, 0.1f, G({'a', 'a', 'a', BRK, 'b', 'b', 'b'}), 1, false},
        {"break inserted in a word", "aaaaaa", 4.5f, false, 0.1f, G({'a', 'a', 'a', 'a', BRK, 'a', 'a'}), 1, false},
        {"tab that fits", "a\tb", 4.5f, false, 0.1f, G({'a', ' ', 'b'}), 0, false},
        {"line feed stays the opportunity", "aa\nbbbbbbb", 5.5f, false, 0.1f,
         G({'a', 'a', BRK, 'b', 'b', 'b', 'b', 'b', BRK, 'b', 'b'}), 3, false},
        {"clip after the second line feed", "ab\ncd\nef", 10.0f, true, 0.5f, G({'a', 'b', '\n', 'c', 'd'}), 1, true},
        {"first glyph too wide", "abc", 0.5f, false, 0.1f, G({'a', 'b', 'c'}), 0, false},
        {"first glyph too wide, clipped", "abc", 0.5f, true, 0.1f, G({}), 0, true},
        // The punctuation glyph moves on to start the next line behind the break code.
        {"break at punctuation", "ab,cde", 4.5f, false, 0.1f, G({'a', 'b', BRK, ',', 'c', 'd', 'e'}), 1, false},
        {"carriage return is skipped", "aa\rbb", 4.5f, false, 0.1f, G({'a', 'a', '\r', 'b', 'b'}), 0, false},
    };
    for (const Case& c : cases)
    {
        Layout l = LayOut(font.font, c.text, c.box, c.clip, c.charHeight);
        EXPECT_EQ(l.glyphs, c.glyphs) << c.name;
        EXPECT_EQ(l.result, c.result) << c.name;
        EXPECT_EQ(l.overflow, c.overflow) << c.name;
    }

    // A cursor beyond an inserted break moves on; one before it stays.
    EXPECT_EQ(LayOut(font.font, "aaaaaa", 4.5f, false, 0.1f, 5).cursor, 6);
    EXPECT_EQ(LayOut(font.font, "aaaaaa", 4.5f, false, 0.1f, 3).cursor, 3);
}

TEST(GFXFontLayout, PositionsWidthsAndNoAllocation)
{
    BitmapFont font;
    std::vector<uint16_t> glyphs = Glyphs("ab cd");
    glyphs.resize(11, 0);
    // Positions hold an x and y pair for each glyph, hence twice as many places as widths. The 99
    // shows up wherever the layout fails to write.
    std::vector<float> positions(22, 99.0f), widths(11, 99.0f);
    uint32_t count = 5;
    // Starts as true, so the check below proves that the layout clears the flag.
    bool     overflow = true;
    uint16_t cursor = GFXFont::kNoCursor;
    // The counters are read directly around the call, after all buffers exist, so a difference
    // could only come from the layout.
    const uint32_t allocations = Memory::GetAllocationCount();
    const uint32_t used        = Memory::GetUsedBytes();
    const uint32_t breaks = font->LayoutGlyphString(glyphs.data(), count, true, 0.0f, 0.0f, 0.25f, 0.25f * 4.0f, false,
                                                    overflow, cursor, positions.data(), widths.data());
    EXPECT_EQ(Memory::GetAllocationCount(), allocations);
    EXPECT_EQ(Memory::GetUsedBytes(), used);
    EXPECT_EQ(breaks, 1u);
    EXPECT_FALSE(overflow);
    EXPECT_FLOAT_EQ(positions[0], -1.0f);
    EXPECT_FLOAT_EQ(positions[1], 1.0f - 2.0f * 0.25f);
    // Coordinates run from -1 to 1, so a cell of 0.25 spans 0.5 and the second glyph starts at
    // -0.5. The y of a line is its lower edge: 0.5 for the first, 0 for the second.
    EXPECT_FLOAT_EQ(positions[2], 2.0f * 1.0f / 4.0f - 1.0f);
    EXPECT_FLOAT_EQ(widths[0], 0.5f);
    // "cd" starts the second line.
    EXPECT_FLOAT_EQ(positions[6], -1.0f);
    EXPECT_FLOAT_EQ(positions[7], 1.0f - 2.0f * 0.5f);

    // A character height of 0 divides nothing: x is -1 and widths are 0.
    glyphs = Glyphs("ab");
    glyphs.resize(5, 0);
    count = 2;
    font->LayoutGlyphString(glyphs.data(), count, true, 0.0f, 0.0f, 0.0f, 1.0f, false, overflow, cursor,
                            positions.data(), widths.data());
    EXPECT_EQ(positions[0], -1.0f);
    EXPECT_EQ(widths[0], 0.0f);
}

TEST(GFXFontLayout, BoundedFormNeverWritesPastItsCapacity)
{
    BitmapFont font;
    // Six glyphs in six places, then a sentinel the layout must not touch.
    std::vector<uint16_t> glyphs = Glyphs("aaaaaa");
    glyphs.push_back(0xBEEF);
    std::vector<float> positions(14, 0.0f), widths(7, 0.0f);
    positions[12] = positions[13] = widths[6] = 42.0f;
    uint32_t count    = 6;
    bool     overflow = false;
    uint16_t cursor   = GFXFont::kNoCursor;
    font->LayoutGlyphString(glyphs.data(), count, true, 0.0f, 0.0f, 0.1f, 0.45f, false, overflow, cursor,
                            positions.data(), widths.data(), 6);
    // The box takes four glyphs, and the break would make seven out of six. The layout therefore
    // cuts the text to the four that fit and reports overflow, leaving the break code just behind
    // the count but within the capacity.
    EXPECT_EQ(count, 4u);
    EXPECT_TRUE(overflow);
    EXPECT_EQ(glyphs[4], BRK);
    EXPECT_EQ(glyphs[6], 0xBEEF);
    EXPECT_EQ(positions[12], 42.0f);
    EXPECT_EQ(widths[6], 42.0f);

    // With room for the break the bounded form wraps as the other one does.
    std::vector<uint16_t> roomy = Glyphs("aaaaaa");
    // Eight places hold the six glyphs, the inserted break and the closing 0.
    roomy.resize(8, 0);
    count = 6;
    EXPECT_EQ(font->LayoutGlyphString(roomy.data(), count, true, 0.0f, 0.0f, 0.1f, 0.45f, false, overflow, cursor,
                                      nullptr, nullptr, 8),
              1u);
    EXPECT_EQ(count, 7u);
    // The flag was still true from the call before, so this shows that a layout that fits resets
    // it.
    EXPECT_FALSE(overflow);
    EXPECT_EQ(roomy[4], BRK);
    EXPECT_EQ(roomy[7], 0);
}
