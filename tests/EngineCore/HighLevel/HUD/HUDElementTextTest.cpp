#include <gtest/gtest.h>
#include <string>
#include <vector>
#include "EngineCore/HighLevel/HUD/HUDElement.h"
#include "EngineCore/HighLevel/HUD/HUDTree.h"
#include "EngineCore/Kernel/ResourceType.h"
#include "EngineCore/LowLevel/Graphics/GFXDeviceContext.h"
#include "EngineCore/LowLevel/Graphics/GFXFont.h"
#include "support/KernelDeviceFixture.h"

namespace
{
// DejaVu Sans, from Debian's fonts-dejavu-core (scripts/packages.txt).
const char kFontPath[] = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

std::string Str(const String& s) { return std::string(s.Chars(), s.GetLength()); }

// Edit operations need no font: one plain component.
TEST(HUDElementEditTest, TypingMovingAndDeletingStayInsideTheText)
{
    HUDElement e(HUDElement::kKindEdit);

    // The maximum length cuts SetText and refuses inserts that do not fit, whole.
    e.textMaxLength = 5;
    e.SetText(String("abcdefgh"));
    EXPECT_EQ(Str(e.text), "abcde");
    EXPECT_EQ(e.cursorPosition, 5);
    e.InsertEditCharacter('x');
    EXPECT_EQ(Str(e.text), "abcde");
    e.textMaxLength = 8;
    e.InsertEditText("wxyz", 4);
    EXPECT_EQ(Str(e.text), "abcde");
    e.SetEditCursorPosition(1, false);
    e.InsertEditText("xyz", 3); // one cursor move per insert
    EXPECT_EQ(Str(e.text), "axyzbcde");
    EXPECT_EQ(e.cursorPosition, 2);
    e.SetEditCursorPosition(200, false);
    EXPECT_EQ(e.cursorPosition, 8);

    // UTF-8: a, U+00E9 in two bytes, b.
    e.textEncoding = HUDElement::kEncodingUTF8;
    e.SetText(String("a\xC3\xA9" "b"));
    EXPECT_EQ(e.cursorPosition, 4);
    e.SetEditCursorPosition(1, false);
    e.MoveEditCursorRight();
    EXPECT_EQ(e.cursorPosition, 3);
    EXPECT_EQ(e.GetEditCursorPosition(true), 2);
    EXPECT_EQ(e.GetEditCursorPosition(false), 3);
    e.MoveEditCursorLeft();
    EXPECT_EQ(e.cursorPosition, 1);
    e.SetEditCursorPosition(2, true);
    EXPECT_EQ(e.cursorPosition, 3);
    e.SetEditCursorPosition(1, false);
    e.DeleteEditCharacter();
    EXPECT_EQ(Str(e.text), "ab");
    EXPECT_EQ(e.cursorPosition, 1);
    e.InsertEditText("\xC3\xA9", 2);
    EXPECT_EQ(Str(e.text), "a\xC3\xA9" "b");
    EXPECT_EQ(e.cursorPosition, 3);
    // Backspace after the two-byte character removes both bytes; at 0 it does nothing.
    e.EraseEditCharacter();
    EXPECT_EQ(Str(e.text), "ab");
    EXPECT_EQ(e.cursorPosition, 1);
    e.SetEditCursorPosition(0, false);
    e.EraseEditCharacter();
    EXPECT_EQ(Str(e.text), "ab");
    EXPECT_EQ(e.cursorPosition, 0);
    // A byte that leads no sequence holds the cursor and is not deleted.
    e.SetText(String("a\xA9z"));
    e.SetEditCursorPosition(1, false);
    e.MoveEditCursorRight();
    EXPECT_EQ(e.cursorPosition, 1);
    e.DeleteEditCharacter();
    EXPECT_EQ(Str(e.text), "a\xA9z");

    // A cursor beyond the text is no cursor for moves and deletions, the end for inserts.
    for (uint16_t beyond : {uint16_t(HUDElement::kNoCursor), uint16_t(10)})
    {
        e.textEncoding = HUDElement::kEncodingASCII;
        e.SetText(String("abc"));
        e.cursorPosition = beyond;
        e.MoveEditCursorRight();
        e.MoveEditCursorLeft();
        e.DeleteEditCharacter();
        e.EraseEditCharacter();
        EXPECT_EQ(Str(e.text), "abc") << beyond;
        EXPECT_EQ(e.cursorPosition, beyond);
        EXPECT_TRUE(e.GetEditTextBeforeCursor().IsEmpty()) << beyond;
        EXPECT_TRUE(e.GetEditTextAfterCursor().IsEmpty()) << beyond;
        e.InsertEditCharacter('d');
        EXPECT_EQ(Str(e.text), "abcd") << beyond;
        EXPECT_EQ(e.cursorPosition, 4) << beyond;
    }
}

TEST(HUDElementEditTest, TextBeforeAndAfterTheCursor)
{
    struct Case
    {
        uint16_t    cursor;
        const char* before;
        const char* after;
    };
    const Case cases[] = {
        {0, "", "hello"},
        {2, "he", "llo"},
        {5, "hello", ""}, // at the end: the whole text before
        {HUDElement::kNoCursor, "", ""},
    };
    HUDElement e(HUDElement::kKindEdit);
    e.SetText(String("hello"));
    for (const Case& c : cases)
    {
        e.cursorPosition = c.cursor;
        EXPECT_EQ(Str(e.GetEditTextBeforeCursor()), c.before) << c.cursor;
        EXPECT_EQ(Str(e.GetEditTextAfterCursor()), c.after) << c.cursor;
    }
    HUDElement empty(HUDElement::kKindEdit);
    EXPECT_TRUE(empty.GetEditTextBeforeCursor().IsEmpty());
    EXPECT_TRUE(empty.GetEditTextAfterCursor().IsEmpty());
}

TEST(HUDElementEditTest, SettersInvalidateTheLayoutCacheOnlyOnAChange)
{
    HUDElement e(HUDElement::kKindEdit);
    int        marker = 0;
    struct Case
    {
        const char* name;
        void (*apply)(HUDElement&);
        bool invalidates;
    };
    const Case cases[] = {
        {"secure on", [](HUDElement& x) { x.SetEditSecure(true); }, true},
        {"secure on again", [](HUDElement& x) { x.SetEditSecure(true); }, false},
        {"secure off", [](HUDElement& x) { x.SetEditSecure(false); }, true},
        {"height", [](HUDElement& x) { x.SetTextHeight(0.25f); }, true},
        {"same height", [](HUDElement& x) { x.SetTextHeight(0.25f); }, false},
        {"letter spacing", [](HUDElement& x) { x.SetTextLetterSpacing(0.1f); }, true},
        {"line spacing", [](HUDElement& x) { x.SetTextLineSpacing(0.2f); }, true},
        {"case", [](HUDElement& x) { x.SetTextCase(1); }, true},
        {"direction", [](HUDElement& x) { x.SetTextDirection(1); }, true},
        {"alignment", [](HUDElement& x) { x.SetTextAlignment(1, 4); }, true},
        {"same alignment", [](HUDElement& x) { x.SetTextAlignment(1, 4); }, false},
        {"max length", [](HUDElement& x) { x.SetTextMaxLength(12); }, true},
        {"display range", [](HUDElement& x) { x.SetTextDisplayRange(1, 3); }, true},
        {"encoding", [](HUDElement& x) { x.SetTextEncoding(1); }, true},
        {"same encoding", [](HUDElement& x) { x.SetTextEncoding(1); }, false},
        {"antialiasing", [](HUDElement& x) { x.SetTextAntialiasing(true); }, false},
        {"list text height", [](HUDElement& x) { x.SetListTextHeight(0.75f); }, false},
        {"label text", [](HUDElement& x) { x.SetPlainText(String("t")); }, true},
        {"same label text", [](HUDElement& x) { x.SetPlainText(String("t")); }, false},
    };
    for (const Case& c : cases)
    {
        e.textCache = &marker;
        c.apply(e);
        EXPECT_EQ(e.textCache == nullptr, c.invalidates) << c.name;
    }
    EXPECT_EQ(e.kindFlags, 0);
    EXPECT_EQ(e.flags & HUDElement::kFlagAntialiasText, HUDElement::kFlagAntialiasText);
    EXPECT_EQ(e.textHeight, 0.75f);

    // Label, Button and Check texts have no length limit and leave the cursor alone.
    HUDElement label(HUDElement::kKindLabel);
    label.textMaxLength = 3;
    label.cursorPosition = 1;
    label.SetPlainText(String("abcdef"));
    EXPECT_EQ(Str(label.text), "abcdef");
    EXPECT_EQ(label.cursorPosition, 1);
}

// Fonts: a dynamic DejaVu Sans on the Mesa device, and a tree whose viewport is the square
// window's.
class HUDElementTextTest : public KernelWindowFixture
{
protected:
    void SetUp() override
    {
        KernelWindowFixture::SetUp();
        if (HasFatalFailure()) return;
        kernel.SetMainRenderTarget(t);
        const float rect[4] = {0.0f, 0.0f, 1.0f, 1.0f};
        tree.SetViewport(rect);
        ASSERT_FLOAT_EQ(tree.GetAspectRatio(), 1.0f);
        font = NewDynamicFont();
    }
    void TearDown() override
    {
        tree.Clear();
        if (font) font->Release();
        if (other) other->Release();
        kernel.SetMainRenderTarget(nullptr);
        KernelWindowFixture::TearDown();
    }
    GFXFont* NewDynamicFont()
    {
        GFXFont* f = static_cast<GFXFont*>(factory->CreateTemporaryResource(kResourceTypeFont));
        if (!f) return nullptr;
        f->SetType(GFXFont::kTypeDynamic);
        EXPECT_TRUE(f->ImportFontFile(kFontPath));
        return f;
    }
    // The layout the component makes, computed here from the font directly.
    struct Layout
    {
        std::vector<uint16_t> glyphs;
        std::vector<float>    positions;
        uint32_t              breaks = 0;
    };
    Layout LayOut(const HUDElement* e)
    {
        Layout         l;
        const uint32_t length = e->text.GetLength(), capacity = 2 * length + 1;
        l.glyphs.assign(capacity, 0);
        l.positions.assign(2 * capacity, 0.0f);
        const float   a  = tree.GetInverseAspectRatio();
        const Vector2 lo = e->LocalToScreen({-1.0f, -1.0f}, a), hi = e->LocalToScreen({1.0f, 1.0f}, a);
        uint32_t      count  = 0;
        uint16_t      cursor = GFXFont::kNoCursor;
        bool          overflow;
        EXPECT_TRUE(font->BuildGlyphString(l.glyphs.data(), count, e->text.Chars(), length, cursor, e->textEncoding == 1));
        l.breaks = font->LayoutGlyphString(l.glyphs.data(), count, e->textCase == 1, e->textLetterSpacing, e->textLineSpacing,
                                           e->textHeight, (hi.x - lo.x) / (hi.y - lo.y) * tree.GetAspectRatio(), false, overflow,
                                           cursor, l.positions.data(), nullptr, capacity);
        l.glyphs.resize(count);
        return l;
    }

    HUDTree  tree;
    GFXFont* font  = nullptr;
    GFXFont* other = nullptr;
};

TEST_F(HUDElementTextTest, TextAndFontSettersPrepareTheGlyphsOfADynamicFont)
{
    ASSERT_NE(font, nullptr);
    HUDElement*    label = tree.NewComponent(HUDElement::kKindLabel, nullptr);
    const uint32_t refs  = font->GetRefCount();
    label->SetFont(font);
    EXPECT_EQ(font->GetRefCount(), refs + 1);
    EXPECT_EQ(font->GetGlyphIndex('Q'), 0);
    label->SetPlainText(String("Quiz"));
    EXPECT_NE(font->GetGlyphIndex('Q'), 0);
    EXPECT_NE(font->GetGlyphIndex('z'), 0);

    // The stored encoding changes nothing; the list's setter prepares all the same.
    label->text = String("Jv"); // written past the setters
    label->SetTextEncoding(HUDElement::kEncodingASCII);
    EXPECT_EQ(font->GetGlyphIndex('J'), 0);
    label->SetListTextEncoding(HUDElement::kEncodingASCII);
    EXPECT_NE(font->GetGlyphIndex('J'), 0);
    // A new encoding prepares the text as it now reads: one character, U+00E9.
    label->SetPlainText(String("\xC3\xA9"));
    label->SetTextEncoding(HUDElement::kEncodingUTF8);
    EXPECT_NE(font->GetGlyphIndex(0xE9), 0);

    // Another font: the old one is released, the new one referenced and prepared.
    other = NewDynamicFont();
    ASSERT_NE(other, nullptr);
    const uint32_t otherRefs = other->GetRefCount();
    label->SetFont(other);
    EXPECT_EQ(font->GetRefCount(), refs);
    EXPECT_EQ(other->GetRefCount(), otherRefs + 1);
    EXPECT_NE(other->GetGlyphIndex(0xE9), 0);
    label->SetFont(other); // the held one: nothing
    EXPECT_EQ(other->GetRefCount(), otherRefs + 1);

    // List cells prepare each text they receive.
    HUDElement* list = tree.NewComponent(HUDElement::kKindList, nullptr);
    list->SetFont(font);
    ASSERT_EQ(list->AddListItem(String("W"), nullptr), 0);
    EXPECT_NE(font->GetGlyphIndex('W'), 0);
    list->SetListItemText(0, 1, String("K"));
    EXPECT_NE(font->GetGlyphIndex('K'), 0);
    tree.DestroyComponent(label);
    EXPECT_EQ(other->GetRefCount(), otherRefs);
}

TEST_F(HUDElementTextTest, LineCountFollowsTheLayoutOfTheBox)
{
    ASSERT_NE(font, nullptr);
    HUDElement* label = tree.NewComponent(HUDElement::kKindLabel, nullptr);
    label->size       = {1.5f, 0.5f};
    label->SetPlainText(String("Hi"));
    EXPECT_EQ(label->GetTextTotalLineCount(), 0u); // no font
    label->SetFont(font);
    EXPECT_EQ(label->GetTextTotalLineCount(), 1u);
    label->SetPlainText(String());
    EXPECT_EQ(label->GetTextTotalLineCount(), 0u);

    label->SetPlainText(String("one\ntwo\nthree"));
    EXPECT_EQ(label->GetTextTotalLineCount(), 3u);

    // A narrow box wraps between words: one line more per wrap, as the layout says.
    label->size = {0.4f, 0.8f};
    label->SetTextHeight(0.1f);
    label->SetPlainText(String("some words wrap in a narrow box"));
    const uint32_t lines = label->GetTextTotalLineCount();
    EXPECT_GT(lines, 2u);
    EXPECT_EQ(lines, LayOut(label).breaks + 1);
    label->size = {1.9f, 0.8f};
    EXPECT_LT(label->GetTextTotalLineCount(), lines);
    EXPECT_EQ(label->GetTextTotalLineCount(), LayOut(label).breaks + 1);
}

TEST_F(HUDElementTextTest, CursorIndexAtAPointOnEachLine)
{
    ASSERT_NE(font, nullptr);
    HUDElement* edit = tree.NewComponent(HUDElement::kKindEdit, nullptr);
    edit->position   = {0.1f, -0.2f};
    edit->size       = {0.6f, 0.8f};
    edit->SetTextHeight(0.2f);
    edit->SetText(String("abc"));
    edit->SetEditCursorPosition(1, false);
    const float a = tree.GetInverseAspectRatio();
    // Without a font the answer is the cursor.
    EXPECT_EQ(edit->GetEditCursorIndexAtPoint(edit->LocalToScreen({0.0f, 0.0f}, a)), 1);
    edit->SetFont(font);
    // Left of the first glyph: 0; right of the last glyph's second half: the length.
    EXPECT_EQ(edit->GetEditCursorIndexAtPoint(edit->LocalToScreen({-1.0f, 0.7f}, a)), 0);
    EXPECT_EQ(edit->GetEditCursorIndexAtPoint(edit->LocalToScreen({1.0f, 0.7f}, a)), 3);

    // A wrapped text: a point at the height of the second line finds a glyph of that line.
    edit->SetText(String("aaa bbb ccc"));
    const Layout l = LayOut(edit);
    ASSERT_GE(l.breaks, 1u);
    uint32_t firstBreak = 0;
    while (firstBreak < l.glyphs.size() && l.glyphs[firstBreak] != GFXFont::kBreakGlyph) ++firstBreak;
    ASSERT_LT(firstBreak, l.glyphs.size());
    uint32_t secondBreak = firstBreak + 1;
    while (secondBreak < l.glyphs.size() && l.glyphs[secondBreak] != GFXFont::kBreakGlyph) ++secondBreak;
    // The hit test measures lines from this start when the block fits the box (centred).
    const float n = float(l.breaks), h = edit->textHeight;
    const float e = edit->textLineSpacing * n + h * (n + 1.0f);
    const float start = e < 0.999999f ? 1.0f - e : 0.0f;
    auto lineY = [&](uint32_t glyph) { return l.positions[2 * glyph + 1] - start + h / 2.0f; };
    const uint16_t onSecond = edit->GetEditCursorIndexAtPoint(edit->LocalToScreen({0.0f, lineY(firstBreak + 1)}, a));
    EXPECT_GT(onSecond, firstBreak);
    EXPECT_LE(onSecond, secondBreak);
    const uint16_t onFirst = edit->GetEditCursorIndexAtPoint(edit->LocalToScreen({0.0f, lineY(0)}, a));
    EXPECT_LE(onFirst, firstBreak);
}
} // namespace
