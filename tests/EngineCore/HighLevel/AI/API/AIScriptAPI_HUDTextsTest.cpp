/*
 * Checks the text, font, icon, cursor and action entries of the HUD script package, mostly by
 * running short Lua snippets and comparing their results, written as text, with a wanted string.
 * The first test writes its snippets once with placeholders and expands them for four component
 * kinds, while the later ones use fixed cases that mix entries of different kinds on one
 * component. Where the result of a script is not enough, the tests read the HUDElement in C++
 * through Tree(). The last test repeats some entries in a loop that must not allocate.
 */
#include <regex>
#include <string>
#include "EngineCore/Kernel/ResourceFactory.h"
#include "EngineCore/Kernel/ResourceType.h"
#include "EngineCore/LowLevel/Graphics/GFXFont.h"
#include "EngineCore/LowLevel/Graphics/GFXTexture.h"
#include "AIScriptAPI_HUDFixture.h"

namespace
{
// The HUD package test with named resources the factory hands out without files: the fonts
// "N", "F/N" and "G/N", the textures "on" and "off".
class HUDTextsTest : public HUDPackageTest
{
protected:
    void SetUp() override
    {
        // An ASSERT that fails inside a called function leaves only that function, so the wrapper
        // is needed to stop here as well; the lines below need the kernel.
        ASSERT_NO_FATAL_FAILURE(HUDPackageTest::SetUp());
        ResourceFactory* factory = kernel.GetResourceFactory();
        // The order fixes the indices the tests use: held[0] to held[2] are the fonts, held[3] is
        // the texture "on" and held[4] is "off". A further resource belongs after these, or the
        // indices shift.
        for (const char* name : {"N", "F/N", "G/N"}) held.push_back(factory->NewResource(kResourceTypeFont, String(name)));
        for (const char* name : {"on", "off"}) held.push_back(factory->NewResource(kResourceTypeTexture, String(name)));
        for (Resource* r : held) ASSERT_NE(r, nullptr);
    }
    void TearDown() override
    {
        // Undoes SetUp in reverse: the components that may still use the fonts and textures go
        // first, then the references held here, and last the base fixture, whose kernel supplied
        // the factory.
        ResetHUDs();
        for (Resource* r : held) r->Release();
        HUDPackageTest::TearDown();
    }
    // The code with @ the kind's name in the entries (Label, Edit, Check, Button) and KIND its
    // component kind.
    static std::string ForKind(const std::string& code, const char* kind, int number)
    {
        // Replaces plain text throughout the snippet, quoted Lua strings included, so a snippet
        // must not use @ or KIND for anything else. For Edit and 6, "HUD.newComponent(nil, KIND)
        // HUD.set@Text(c, 'x')" becomes "HUD.newComponent(nil, 6) HUD.setEditText(c, 'x')".
        return std::regex_replace(std::regex_replace(code, std::regex("KIND"), std::to_string(number)), std::regex("@"), kind);
    }
    std::vector<Resource*> held;
};

struct Kind
{
    const char* name;
    // Passed to HUD.newComponent as its second argument; it also decides whether a ranged row
    // applies to the kind.
    int         number;
};
const Kind kKinds[] = {{"Label", 4}, {"Edit", 6}, {"Check", 15}, {"Button", 2}};

// ---------------------------------------------------------------- one table for every kind

TEST_F(HUDTextsTest, TextPropertiesOfEveryKind)
{
    // The wanted string is the same for each kind a row runs on, so a row suits only behaviour
    // those kinds share.
    struct Row
    {
        const char* name;
        const char* code; // c is a new component of the kind
        const char* wanted;
        bool        ranged; // labels and edits only
    };
    // Values out of range show how each setting narrows its input. The display range keeps 16
    // bits, so 70000 reads back as 70000 - 65536 = 4464, while -1 becomes 0 and 3.9 becomes 3. The
    // byte settings keep 8 bits: 257 gives 1, 300 gives 44 and -1 gives 0. Percents come back
    // unchanged, even -3. Calls with two results go into locals or stand last, because Lua cuts a
    // call in the middle of a list to one value. An unknown font returns false and keeps "N",
    // whereas an empty name returns true and clears it.
    const Row rows[] = {
        {"defaults", "local h, v = HUD.get@TextAlignment(c) local s = {HUD.get@TextHeight(c), HUD.get@TextLetterSpacing(c), HUD.get@TextLineSpacing(c)} "
                     "return h, v, HUD.get@TextCase(c), HUD.get@TextEncoding(c), HUD.get@TextDirection(c), HUD.get@FontName(c), "
                     "HUD.is@TextAntialiasingEnabled(c), HUD.get@TextTotalLineCount(c), HUD.get@Text(c), rnd(unpack(s))",
         "0, 0, 0, 0, 0, \"\", false, 0, \"\", 50, 5, 5", false},
        {"the display range", "local a, b = HUD.get@TextDisplayRange(c) HUD.set@TextDisplayRange(c, 0, 70000) local d, e = HUD.get@TextDisplayRange(c) "
                              "HUD.set@TextDisplayRange(c, -1, 3.9) return a, b, d, e, HUD.get@TextDisplayRange(c)",
         "0, 65535, 0, 4464, 0, 3", true},
        {"percents as given", "HUD.set@TextHeight(c, 120) local a = HUD.get@TextHeight(c) HUD.set@TextHeight(c, -3) "
                              "HUD.set@TextLetterSpacing(c, 0) HUD.set@TextLineSpacing(c, 250) "
                              "return rnd(a, HUD.get@TextHeight(c), HUD.get@TextLetterSpacing(c), HUD.get@TextLineSpacing(c))",
         "120, -3, 0, 250", false},
        {"bytes keep their low 8 bits", "HUD.set@TextCase(c, 257) HUD.set@TextEncoding(c, 257) HUD.set@TextDirection(c, 1.9) "
                                        "HUD.set@TextAlignment(c, 257, 4) local h, v = HUD.get@TextAlignment(c) "
                                        "local r = {HUD.get@TextCase(c), HUD.get@TextEncoding(c), HUD.get@TextDirection(c), h, v} "
                                        "HUD.set@TextCase(c, -1) HUD.set@TextAlignment(c, -1, 300) h, v = HUD.get@TextAlignment(c) "
                                        "return r[1], r[2], r[3], r[4], r[5], HUD.get@TextCase(c), h, v",
         "1, 1, 1, 1, 4, 0, 0, 44", false},
        {"a text", "HUD.set@Text(c, 'Score: 10') local a = HUD.get@Text(c) HUD.set@Text(c, nil) return a, HUD.get@Text(c)",
         "\"Score: 10\", \"\"", false},
        {"antialiasing", "HUD.enable@TextAntialiasing(c, true) local a = HUD.is@TextAntialiasingEnabled(c) "
                         "HUD.enable@TextAntialiasing(c, nil) return a, HUD.is@TextAntialiasingEnabled(c)",
         "true, false", false},
        {"fonts", "local a = HUD.set@Font(c, 'N') local n = HUD.get@FontName(c) local b = HUD.set@Font(c, 'missing') "
                  "local m = HUD.get@FontName(c) return a, n, b, m, HUD.set@Font(c, ''), HUD.get@FontName(c)",
         "true, \"N\", false, \"N\", true, \"\"", false},
        {"invalid handles", "local a, b = HUD.get@TextAlignment(obj()) HUD.set@Text(beyond(), 'x') HUD.set@TextHeight(me(), 10) "
                            "return a, b, HUD.get@Text(me()), HUD.get@TextHeight(beyond()), HUD.get@TextLetterSpacing(obj()), "
                            "HUD.get@TextLineSpacing(nil), HUD.get@TextCase(gone()), HUD.get@TextEncoding(obj()), HUD.get@TextDirection(me()), "
                            "HUD.set@Font(obj(), ''), HUD.get@FontName(beyond()), HUD.is@TextAntialiasingEnabled(nil), HUD.get@TextTotalLineCount(obj())",
         "0, 0, \"\", 0, 0, 0, 0, 0, 0, false, \"\", false, 0", false},
        {"the range of invalid handles", "return HUD.get@TextDisplayRange(obj())", "0, 65535", true},
        {"a destroyed component", "HUD.set@Text(c, 'x') HUD.destroyComponent(c) HUD.set@Text(c, 'y') "
                                  "return HUD.get@Text(c), HUD.set@Font(c, 'N'), HUD.get@TextHeight(c)",
         "\"\", false, 0", false},
    };
    for (const Kind& kind : kKinds)
        for (bool native : {false, true})
            for (const Row& row : rows)
            {
                // Only labels (4) and edits (6) run the two ranged rows, so these kinds run ten
                // rows and checks and buttons eight, each once per adapter.
                if (row.ranged && kind.number != 4 && kind.number != 6) continue;
                // Fresh HUDs and an empty log keep components and log entries of an earlier row
                // out of the checks below.
                ResetHUDs();
                log.Clear();
                const std::string code = ForKind(std::string("local c = HUD.newComponent(nil, KIND) ") + row.code, kind.name, kind.number);
                EXPECT_EQ(RunDirect(code, native), row.wanted) << kind.name << ": " << row.name << (native ? " (native)" : " (Lua)");
                // Only the missing font is logged, by the factory.
                EXPECT_TRUE(std::string(row.name) == "fonts" || log.Entries().empty()) << kind.name << ": " << row.name;
            }
}

// ---------------------------------------------------------------- across kinds

TEST_F(HUDTextsTest, NoEntryLooksAtTheKind)
{
    // Entries named after one kind reach the same settings as those of another, so a value set
    // through one reads back through the other. List and label antialiasing share a flag: enabled
    // through the list entry, it shows through the label entry, and disabled through the label
    // entry, it leaves 7 in the flags. The one-bit case first zeroes the flags and then reads 16,
    // so enabling sets that bit and no other. The parentheses in "return (flags(l))" cut the call
    // to one result.
    const Case cases[] = {
        {"a label's text on a button", "local b = HUD.newComponent(nil, 2) HUD.setLabelText(b, 'go') return HUD.getButtonText(b), HUD.getCheckText(b)",
         "\"go\", \"go\""},
        {"an edit's text of a label", "local l = HUD.newComponent(nil, 4) HUD.setLabelText(l, 'x') return HUD.getEditText(l)", "\"x\""},
        {"the list's antialiasing and the label's", "local b = HUD.newComponent(nil, 2) HUD.enableListTextAntialiasing(b, true) "
                                                    "local a = HUD.isLabelTextAntialiasingEnabled(b) HUD.enableLabelTextAntialiasing(b, false) "
                                                    "local f = flags(b) return a, HUD.isListTextAntialiasingEnabled(b), f",
         "true, false, 7"},
        {"one flag bit", "local l = HUD.newComponent(nil, 4) flags(l, 0) HUD.enableEditTextAntialiasing(l, true) return (flags(l))", "16"},
        {"settings shared by the kinds' entries", "local c = HUD.newComponent(nil, 15) HUD.setButtonTextHeight(c, 20) HUD.setLabelTextCase(c, 1) "
                                                  "HUD.setEditFont(c, 'N') return rnd(HUD.getCheckTextHeight(c)), HUD.getCheckTextCase(c), HUD.getLabelFontName(c)",
         "20, 1, \"N\""},
    };
    RunCases(cases, sizeof cases / sizeof *cases);
    // The label icon is a check's checked icon.
    for (bool native : {false})
    {
        ResetHUDs();
        EXPECT_EQ(RunDirect("local c = HUD.newComponent(nil, 15, 'c') return hud.setLabelIcon(c, 'on'), hud.setLabelIcon(beyond(), 'on')", native),
                  "true, false");
        EXPECT_EQ(Tree()->FindComponent("c")->icon, held[3]);
        // A missing name reports false, an empty one true because it unbinds the icon. The null
        // check that follows speaks for the empty name only, as that call comes last.
        EXPECT_EQ(RunDirect("local c = HUD.getComponent(me(), 'c') return hud.setLabelIcon(c, 'missing'), hud.setLabelIcon(c, '')", native), "false, true");
        EXPECT_EQ(Tree()->FindComponent("c")->icon, nullptr);
    }
    // The reason the loop above has only a Lua pass. Once a native binding exists this fails, and
    // the loop then needs a native pass too.
    EXPECT_EQ(FindNative("hud", "setLabelIcon"), nullptr);
}

// ---------------------------------------------------------------- the edit

TEST_F(HUDTextsTest, TheEditsLengthCursorAndSecureMode)
{
    // setEditText applies the maximum length, setLabelText does not: with maximum 4, the label
    // entry stores all ten digits, the edit entry "0123" with the cursor at 4. Lowering the
    // maximum leaves the present text alone, but setting even the same text again cuts it. The
    // cursor counts characters of the encoding: two UTF-8 characters of two bytes each end at 2 in
    // UTF-8 and at 4 in ASCII, and position 1 in UTF-8 reads as 2 after switching to ASCII. A
    // label answers the cursor entries with 0 and empty texts. Secure mode set on a check also
    // turns its state on.
    const Case cases[] = {
        {"a new edit", "local e = HUD.newComponent(nil, 6) return HUD.getEditTextMaxLength(e), HUD.getEditCursorPosition(e), HUD.isEditSecure(e)",
         "1024, 0, false"},
        {"cut to the maximum length", "local e = HUD.newComponent(nil, 6) HUD.setEditTextMaxLength(e, 4) HUD.setLabelText(e, '0123456789') "
                                      "local whole = HUD.getEditText(e) HUD.setEditText(e, '0123456789') "
                                      "return whole, HUD.getEditText(e), HUD.getEditCursorPosition(e)",
         "\"0123456789\", \"0123\", 4"},
        {"a shorter maximum keeps the text", "local e = HUD.newComponent(nil, 6) HUD.setEditText(e, 'abcdef') HUD.setEditTextMaxLength(e, 3) "
                                             "local kept = HUD.getEditText(e) HUD.setEditText(e, 'abcdef') "
                                             "return kept, HUD.getEditText(e), HUD.getEditCursorPosition(e), HUD.getEditTextMaxLength(e)",
         "\"abcdef\", \"abc\", 3, 3"},
        {"maximum length 0", "local e = HUD.newComponent(nil, 6) HUD.setEditTextMaxLength(e, 0) HUD.setEditText(e, 'a') return HUD.getEditText(e)", "\"\""},
        {"maximum lengths keep 16 bits", "local e = HUD.newComponent(nil, 6) HUD.setEditTextMaxLength(e, 70000) local a = HUD.getEditTextMaxLength(e) "
                                         "HUD.setEditTextMaxLength(e, -1) return a, HUD.getEditTextMaxLength(e)",
         "4464, 0"},
        {"the cursor at the end", "local e = HUD.newComponent(nil, 6) HUD.setEditText(e, 'abc') "
                                  "return HUD.getEditTextBeforeCursor(e), HUD.getEditTextAfterCursor(e), HUD.getEditCursorPosition(e)",
         "\"abc\", \"\", 3"},
        {"the same text keeps the cursor", "local e = HUD.newComponent(nil, 6) HUD.setEditText(e, 'abc') HUD.setEditCursorPosition(e, 1) "
                                           "HUD.setEditText(e, 'abc') return HUD.getEditCursorPosition(e)",
         "1"},
        {"an ASCII cursor", "local e = HUD.newComponent(nil, 6) HUD.setEditText(e, 'abcde') HUD.setEditCursorPosition(e, 100) local a = HUD.getEditCursorPosition(e) "
                            "HUD.setEditCursorPosition(e, 2) return a, HUD.getEditTextBeforeCursor(e), HUD.getEditTextAfterCursor(e)",
         "5, \"ab\", \"cde\""},
        {"a UTF-8 cursor", "local e = HUD.newComponent(nil, 6) HUD.setEditTextEncoding(e, hud.kEncodingUTF8) HUD.setEditText(e, '\\195\\169\\195\\169') "
                           "local a = HUD.getEditCursorPosition(e) HUD.setEditCursorPosition(e, 1) local before = HUD.getEditTextBeforeCursor(e) "
                           "HUD.setEditTextEncoding(e, hud.kEncodingASCII) return a, before == '\\195\\169', HUD.getEditCursorPosition(e)",
         "2, true, 2"},
        {"the same bytes in ASCII", "local e = HUD.newComponent(nil, 6) HUD.setEditText(e, '\\195\\169\\195\\169') return HUD.getEditCursorPosition(e)", "4"},
        {"the cursor of a label", "local l = HUD.newComponent(nil, 4) HUD.setLabelText(l, 'abc') HUD.setEditCursorPosition(l, 1) "
                                  "return HUD.getEditCursorPosition(l), HUD.getEditTextBeforeCursor(l), HUD.getEditTextAfterCursor(l)",
         "0, \"\", \"\""},
        {"secure mode of a check", "local c = HUD.newComponent(nil, 15) HUD.setEditSecure(c, true) return HUD.getCheckState(c), HUD.isEditSecure(c)",
         "true, true"},
        {"secure mode off", "local e = HUD.newComponent(nil, 6) HUD.setEditSecure(e, true) HUD.setEditSecure(e, false) "
                            "return HUD.isEditSecure(e), HUD.getContainerClipChildren(e)",
         "false, false"},
        {"invalid handles", "HUD.setEditTextMaxLength(obj(), 3) HUD.setEditCursorPosition(beyond(), 1) HUD.setEditSecure(me(), true) "
                            "return HUD.getEditTextMaxLength(obj()), HUD.getEditCursorPosition(nil), HUD.getEditTextBeforeCursor(me()), "
                            "HUD.getEditTextAfterCursor(beyond()), HUD.isEditSecure(gone()), HUD.getCheckState(obj())",
         "0, 0, \"\", \"\", false, false"},
        {"a destroyed edit", "local e = HUD.newComponent(nil, 6) HUD.setEditText(e, 'abc') HUD.destroyComponent(e) HUD.setEditCursorPosition(e, 1) "
                             "return HUD.getEditCursorPosition(e), HUD.getEditTextBeforeCursor(e)",
         "0, \"\""},
    };
    RunCases(cases, sizeof cases / sizeof *cases);
}

// ---------------------------------------------------------------- fonts and icons

TEST_F(HUDTextsTest, FontsAndIcons)
{
    // The result of setCheckIcons tells whether at least one texture was bound, not whether the
    // component changed: "on" with a missing second name gives true, while two empty names give
    // false although they clear both icons, as the checks after the cases show. Fonts differ:
    // there an empty name returns true.
    const Case cases[] = {
        {"an empty font name", "local b = HUD.newComponent(nil, 2) HUD.setButtonFont(b, 'N') "
                               "return HUD.setButtonFont(b, ''), HUD.getButtonFontName(b), HUD.getButtonTextTotalLineCount(b)",
         "true, \"\", 0"},
        {"an unknown font logs", "local b = HUD.newComponent(nil, 2) HUD.setButtonFont(b, 'N') return HUD.setButtonFont(b, 'Z'), HUD.getButtonFontName(b)",
         "false, \"N\""},
        {"a font with a folder", "local l = HUD.newComponent(nil, 4) return HUD.setLabelFont(l, 'G/N'), HUD.getLabelFontName(l)", "true, \"G/N\""},
        {"two icons", "local c = HUD.newComponent(nil, 15) return HUD.setCheckIcons(c, 'on', 'off')", "true"},
        {"no icons", "local c = HUD.newComponent(nil, 15) HUD.setCheckIcons(c, 'on', 'off') return HUD.setCheckIcons(c, '', nil)", "false"},
        {"one of two logs", "local c = HUD.newComponent(nil, 15) return HUD.setCheckIcons(c, 'on', 'missing')", "true"},
        {"icons of invalid handles", "return HUD.setCheckIcons(obj(), 'on', 'off'), HUD.setCheckIcons(beyond(), '', '')", "false, false"},
    };
    RunCases(cases, sizeof cases / sizeof *cases);

    // What the icons hold: the first name bound, the second left as it was.
    for (bool native : {false, true})
    {
        ResetHUDs();
        HUDElement* c = Tree()->NewComponent(HUDElement::kKindCheck, "c");
        // The unchecked icon starts as "off" and not null, so the checks below can tell a slot
        // left alone from one that was cleared. The cast holds because SetUp puts a texture at
        // index 4.
        c->SetCheckUncheckedIcon(static_cast<GFXTexture*>(held[4]));
        RunDirect("HUD.setCheckIcons(HUD.getComponent(me(), 'c'), 'on', 'missing')", native);
        EXPECT_EQ(c->icon, held[3]);
        EXPECT_EQ(c->uncheckedIcon, held[4]);
        RunDirect("HUD.setCheckIcons(HUD.getComponent(me(), 'c'), '', '')", native);
        EXPECT_EQ(c->icon, nullptr);
        EXPECT_EQ(c->uncheckedIcon, nullptr);
    }
    // A model in the folder F binds F/N for N; a name with a folder is used as it is.
    ResetHUDs();
    // Runs inside a handler because the folder comes from the model, here F from "F/Cases"; in the
    // cases above, 'N' binds the font "N" itself. Both "N" and "F/N" exist, so a lookup that
    // ignored the folder would still succeed, and only the font name read back would give it away.
    EXPECT_EQ(RunInHandler("local l = HUD.newComponent(nil, 4) local a = HUD.setLabelFont(l, 'N') local n = HUD.getLabelFontName(l) "
                           "HUD.setLabelFont(l, 'G/N') return a, n, HUD.getLabelFontName(l)",
                           HandlerInstance("F/Cases")),
              "true, \"F/N\", \"G/N\"");
}

// ---------------------------------------------------------------- actions

TEST_F(HUDTextsTest, ActionsOfButtonsChecksAndEdits)
{
    // Two action slots serve three kinds: a check's checked action reads back as the button's
    // on-click action, and its unchecked action, like an edit's on-changed action, as the
    // on-clicked one. Reading an action twice gives different handles for the same action, hence x
    // ~= y together with same(x, y). A setter given nil, a bad handle or a component's handle
    // leaves the stored action, so "p" remains. Setting a check's state does not start its
    // actions.
    const Case cases[] = {
        {"a new button", "local b = HUD.newComponent(nil, 2) return HUD.getButtonOnClickAction(b), HUD.getButtonOnClickedAction(b)", "nil, nil"},
        {"set and read", "local b = HUD.newComponent(nil, 2) HUD.setButtonOnClickAction(b, HUD.newAction(me(), 'p')) "
                         "HUD.setButtonOnClickedAction(b, HUD.newAction(me(), 'r')) "
                         "return HUD.getActionTag(HUD.getButtonOnClickAction(b)), HUD.getActionTag(HUD.getButtonOnClickedAction(b))",
         "\"p\", \"r\""},
        {"nil keeps the action", "local b = HUD.newComponent(nil, 2) HUD.setButtonOnClickAction(b, HUD.newAction(me(), 'p')) "
                                 "HUD.setButtonOnClickAction(b, nil) HUD.setButtonOnClickAction(b, beyond()) HUD.setButtonOnClickAction(b, b) "
                                 "HUD.setButtonOnClickAction(b, theirs(6)) return HUD.getActionTag(HUD.getButtonOnClickAction(b))",
         "\"p\""},
        {"an edit's on-changed action", "local e = HUD.newComponent(nil, 6) HUD.setEditOnChangedAction(e, HUD.newAction(me(), 'c')) "
                                        "local x, y = HUD.getButtonOnClickedAction(e), HUD.getButtonOnClickedAction(e) "
                                        "return x ~= y, same(x, y), HUD.getActionTag(x), HUD.getButtonOnClickAction(e)",
         "true, true, \"c\", nil"},
        {"a destroyed action is not handed out", "local e, a = HUD.newComponent(nil, 6), HUD.newAction(me(), 'c') HUD.setEditOnChangedAction(e, a) "
                                                 "HUD.destroyAction(a) return HUD.getButtonOnClickedAction(e)",
         "nil"},
        {"a check's two actions", "local c = HUD.newComponent(nil, 15) HUD.setCheckOnCheckedAction(c, HUD.newAction(me(), 'on')) "
                                  "HUD.setCheckOnUncheckedAction(c, HUD.newAction(me(), 'off')) "
                                  "return HUD.getActionTag(HUD.getButtonOnClickAction(c)), HUD.getActionTag(HUD.getButtonOnClickedAction(c))",
         "\"on\", \"off\""},
        {"the state starts no action", "local c = HUD.newComponent(nil, 15) HUD.setCheckOnCheckedAction(c, HUD.newAction(me(), 'on')) "
                                       "HUD.setCheckOnUncheckedAction(c, HUD.newAction(me(), 'off')) HUD.setCheckState(c, true) local s = HUD.getCheckState(c) "
                                       "HUD.setCheckState(c, false) return s, HUD.getCheckState(c), HUD.isActionRunning(me(), 'on'), HUD.isActionRunning(me(), 'off')",
         "true, false, false, false"},
        {"invalid handles", "local a = HUD.newAction(me(), 'p') HUD.setButtonOnClickAction(obj(), a) HUD.setCheckOnCheckedAction(beyond(), a) "
                            "return HUD.getButtonOnClickAction(me()), HUD.getButtonOnClickedAction(beyond())",
         "nil, nil"},
    };
    RunCases(cases, sizeof cases / sizeof *cases);
}

// ---------------------------------------------------------------- from a model's handler

TEST_F(HUDTextsTest, AModelsHandlerWritesALabel)
{
    EXPECT_EQ(RunInHandler("local l = HUD.newComponent(nil, HUD.kComponentTypeLabel, 'l') HUD.setLabelText(l, 'Hello') HUD.setLabelTextHeight(l, 30) "
                           "return HUD.getLabelText(l), rnd(HUD.getLabelTextHeight(l))"),
              "\"Hello\", 30");
    // Read after the handler has returned: the component it made stays in the tree with its text.
    EXPECT_EQ(Tree()->FindComponent("l")->text, String("Hello"));
}

// ---------------------------------------------------------------- allocations

// Scripts set a score's text every frame: an unchanged text asks for no memory, nor do the
// numeric settings, the flags and the cursor.
TEST_F(HUDTextsTest, SettingsFlagsCursorAndUnchangedTextsAllocateNothing)
{
    HUDElement* label = Tree()->NewComponent(HUDElement::kKindLabel, "l");
    Tree()->NewComponent(HUDElement::kKindEdit, "e");
    // The text must equal the script's score string exactly, so that even the first setLabelText
    // in the loop finds it unchanged. A short text would not do, since it could fit inside the
    // string object and hide an allocation.
    label->SetPlainText(String("A score text longer than the inline room of a string"));
    for (bool native : {false, true})
    {
        SetCaseGlobals(native);
        // The handles and the score string are locals outside loop(), so they are made once,
        // before counting starts. Inside, the height changes on each turn, running through 0 to
        // 99, while the text stays equal.
        ASSERT_TRUE(host->RunString("local l, e = HUD.getComponent(me(), 'l'), HUD.getComponent(me(), 'e') "
                                    "local score = 'A score text longer than the inline room of a string' "
                                    "function loop() local n = 0 for i = 1, 10000 do "
                                    "HUD.setLabelTextHeight(l, i % 100) n = n + HUD.getLabelTextHeight(l) "
                                    "if HUD.isEditSecure(e) then n = n + 1 end n = n + HUD.getEditCursorPosition(e) "
                                    "HUD.setLabelText(l, score) end return n end"));
        RunLoopAllocatingNothing(native ? "native" : "Lua", 1);
        // Removes the one result of loop() that the measuring call leaves on the Lua stack.
        lua_pop(lua, 1);
        // Drops the handles the script obtained, so the next adapter starts without them.
        host->ResetHandles();
    }
}
} // namespace
