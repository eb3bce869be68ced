/*
 * Exercises the list functions of the hud script package, mostly as short Lua programs whose
 * returned values are compared as one string. The tables of rows run twice, with the global HUD
 * bound first to the native entries and then to the Lua package, and both users' trees are emptied
 * before each row. What a script cannot read back is checked from C++, by finding the list under
 * its tag "l" or through small Lua functions registered by the tests. Calls written with a
 * lower-case hud go to the Lua package in both passes, which is how functions without a native
 * entry are reached. The closing tests measure instead: one that repeated calls allocate nothing,
 * two that the time grows with the length of the list.
 */
#include <string>
#include "EngineCore/Kernel/ResourceFactory.h"
#include "EngineCore/Kernel/ResourceType.h"
#include "EngineCore/LowLevel/Core/LogChannel.h"
#include "EngineCore/LowLevel/Core/Timer.h"
#include "EngineCore/LowLevel/Graphics/GFXFont.h"
#include "EngineCore/LowLevel/Graphics/GFXTexture.h"
#include "AIScriptAPI_HUDFixture.h"
#include "support/CostRatio.h"
#include "support/ManualClock.h"

namespace
{
// The HUD package test with named resources the factory hands out without files: the textures
// "a", "b" and "c", the font "N". scroll(h) runs a list's scrolling step after a tenth of a
// second of the test's clock, target() gives the scroll target of the list tagged "l".
class HUDListsTest : public HUDPackageTest
{
protected:
    void SetUp() override
    {
        // The lines below need the kernel's factory and the Lua state of the base fixture, so a
        // fatal failure there has to end this method too.
        ASSERT_NO_FATAL_FAILURE(HUDPackageTest::SetUp());
        ResourceFactory* factory = kernel.GetResourceFactory();
        // The names are what the scripts pass: setting an icon to "b" succeeds because a texture
        // of that name exists, while "zz" and "yy" are made nowhere here and serve as the unknown
        // names. The references stay in held until TearDown.
        for (const char* name : {"a", "b", "c"}) held.push_back(factory->NewResource(kResourceTypeTexture, String(name)));
        held.push_back(factory->NewResource(kResourceTypeFont, String("N")));
        for (Resource* r : held) ASSERT_NE(r, nullptr);
        // Smooth scrolling depends on elapsed time. With the manual clock, time moves only when
        // Scroll adds to it, so the scrolling rows give the same result on a slow machine as on a
        // fast one.
        Timer::SetClockSource(&ManualClock::Read);
        lua_register(lua, "scroll", &Scroll);
        lua_register(lua, "target", &Target);
    }
    void TearDown() override
    {
        // The order matters: emptying the trees first removes the lists that use the textures and
        // the font, then the references taken in SetUp are released, and the base fixture is taken
        // down last. The clock source is set through a static function of Timer, so it has to be
        // put back or it would stay in force for later tests.
        ResetHUDs();
        Timer::SetClockSource(nullptr);
        for (Resource* r : held) r->Release();
        HUDPackageTest::TearDown();
    }
    static int Scroll(lua_State* lua)
    {
        // The clock counts microseconds, so 100000 is the tenth of a second. It advances even when
        // the handle is not a component, in which case no scrolling step runs.
        ManualClock::now += 100000;
        if (HUDElement* c = ComponentAt(lua, 1)) c->UpdateListScroll();
        return 0;
    }
    // The scroll target of the list tagged "l".
    static int Target(lua_State* lua)
    {
        // Looks the list up by tag instead of taking a handle, so a row may call it only after its
        // code has made a component tagged "l" in the local user's tree.
        lua_pushnumber(lua, static_cast<HUDListsTest*>(Current())->Tree()->FindComponent("l")->GetListScrollTarget());
        return 1;
    }
    // One reference for each resource made in SetUp, the three textures first and then the font.
    std::vector<Resource*> held;
};

// ---------------------------------------------------------------- items and cells

TEST_F(HUDListsTest, ItemsAndCells)
{
    // Put in front of each row's code, so a row starts with an empty list in the local l. The list
    // has no columns, yet its items still take texts and icons in cells at any column from 0 to
    // 1023.
    const char* const list = "local l = HUD.newComponent(nil, hud.kComponentTypeList, 'l') ";
    // Indices count from 0 and lose their fraction. In "removing by index" the items are a, b, c,
    // d: -1 acts as 0 and removes a, 1.9 acts as 1 and removes c from b, c, d, and 7 lies past the
    // end and does nothing, which leaves b and d. Reading a cell that holds nothing gives an empty
    // string, never nil. An empty icon name clears the cell but still answers false, whereas an
    // unknown name answers false and keeps the old icon.
    const Case        cases[] = {
        {"two items", "return HUD.addListItem(l, 'a'), HUD.addListItem(l, 'b'), HUD.getListItemTextAt(l, 1, 0), HUD.getListItemTextAt(l, 1, 1), "
                      "HUD.getListItemCount(l)",
         "0, 1, \"b\", \"\", 2"},
        {"texts are not split", "HUD.addListItem(l, 'a;b\\tc\\nd') return HUD.getListItemTextAt(l, 0, 0), HUD.getListItemTextAt(l, 0, 1)",
         "\"a;b\tc\nd\", \"\""},
        {"nil as the text", "return HUD.addListItem(l, nil), HUD.getListItemTextAt(l, 0, 0)", "0, \"\""},
        {"a cell beyond the texts", "HUD.addListItem(l, 'a') HUD.setListItemTextAt(l, 0, 3, 'x') local r = {} "
                                    "for i = 0, 4 do r[#r + 1] = HUD.getListItemTextAt(l, 0, i) end return unpack(r)",
         "\"a\", \"\", \"\", \"x\", \"\""},
        {"a column above 1023", "HUD.addListItem(l, 'a') HUD.setListItemTextAt(l, 0, 5000, 'x') return HUD.getListItemTextAt(l, 0, 5000)", "\"\""},
        {"an item beyond the count", "HUD.addListItem(l, 'a') HUD.setListItemTextAt(l, 1, 0, 'x') return HUD.getListItemTextAt(l, 1, 0), HUD.getListItemCount(l)",
         "\"\", 1"},
        {"removing by index", "for _, t in ipairs({'a', 'b', 'c', 'd'}) do HUD.addListItem(l, t) end HUD.removeListItemAt(l, -1) "
                              "HUD.removeListItemAt(l, 1.9) HUD.removeListItemAt(l, 7) return HUD.getListItemCount(l), HUD.getListItemTextAt(l, 0, 0), "
                              "HUD.getListItemTextAt(l, 1, 0)",
         "2, \"b\", \"d\""},
        {"all removed", "HUD.addListItem(l, 'a') HUD.addListItem(l, 'b') HUD.removeListAllItems(l) return HUD.getListItemCount(l)", "0"},
        {"icons", "HUD.addListItem(l, 'a') local ok = HUD.setListItemIconAt(l, 0, 1, 'b') "
                  "return ok, hud.getListItemIconAt(l, 0, 1), hud.getListItemIconAt(l, 0, 0), hud.getListItemIconAt(l, 3, 1)",
         "true, \"b\", \"\", \"\""},
        {"an empty icon clears", "HUD.addListItem(l, 'a') HUD.setListItemIconAt(l, 0, 0, 'a') return HUD.setListItemIconAt(l, 0, 0, ''), "
                                 "hud.getListItemIconAt(l, 0, 0)",
         "false, \"\""},
        {"an unknown icon logs", "HUD.addListItem(l, 'a') HUD.setListItemIconAt(l, 0, 0, 'a') return HUD.setListItemIconAt(l, 0, 0, 'zz'), "
                                 "hud.getListItemIconAt(l, 0, 0)",
         "false, \"a\""},
        {"an icon beyond the items", "return HUD.setListItemIconAt(l, 0, 0, 'a')", "false"},
        // Cells past column 1023 store nothing, so the setter cannot answer true.
        {"an icon in a column above 1023", "HUD.addListItem(l, 'a') return HUD.setListItemIconAt(l, 0, 1024, 'b'), HUD.setListItemIconAt(l, 0, 1023, 'b'), "
                                           "hud.getListItemIconAt(l, 0, 1024), hud.getListItemIconAt(l, 0, 1023)",
         "false, true, \"\", \"b\""},
        {"the child getter gives nothing", "HUD.addListItem(l, 'a') return count(hud.getListItemChildAt(l, 0, 0))", "0"},
        {"invalid handles", "HUD.addListItem(l, 'a') return HUD.addListItem(obj(), 'x'), HUD.getListItemCount(me()), HUD.getListItemTextAt(beyond(), 0, 0), "
                            "hud.getListItemIconAt(nil, 0, 0), HUD.setListItemIconAt(obj(), 0, 0, 'a'), HUD.setListItemChildAt(me(), 0, 0, nil), "
                            "HUD.getListItemCount(l)",
         "nil, 0, \"\", \"\", false, false, 1"},
        {"a destroyed list", "HUD.addListItem(l, 'a') HUD.destroyComponent(l) HUD.removeListItemAt(l, 0) return HUD.addListItem(l, 'b'), "
                             "HUD.getListItemCount(l), HUD.getListItemTextAt(l, 0, 0)",
         "nil, 0, \"\""},
    };
    std::vector<Case> rows;
    std::vector<std::string> codes;
    // The strings are all stored before the next loop takes a c_str() from them. Taking the
    // pointers while codes still grows would leave some of them dangling, since a reallocation
    // moves the strings and short ones keep their characters inside the object. Both vectors also
    // have to live until RunCases returns, because a Case holds bare pointers.
    for (const Case& c : cases) codes.push_back(std::string(list) + c.code);
    for (size_t i = 0; i < codes.size(); ++i) rows.push_back({cases[i].name, codes[i].c_str(), cases[i].wanted});
    RunCases(rows.data(), rows.size());
    // These two functions exist only in the Lua package, which is why the rows call them through
    // hud and not HUD. Giving either of them a native entry makes this check fail.
    EXPECT_EQ(FindNative("hud", "getListItemIconAt"), nullptr);
    EXPECT_EQ(FindNative("hud", "getListItemChildAt"), nullptr);
}

// A component put in a cell becomes a child of the list and leaves the top-level list; from then
// on it lives and dies with its row. Clearing the cell with nil, or putting another component
// there, hands the old one back alive to the top level, while removing the row destroys it.
TEST_F(HUDListsTest, ComponentsInCells)
{
    // Gives each row a list of two items and two columns and a label x, both at the top level, so
    // order() starts as "l,x". Once x sits in a cell it reads "l", and after nil has freed x it is
    // "l,x" again.
    const char* const list = "local l = HUD.newComponent(nil, hud.kComponentTypeList, 'l') HUD.addListColumn(l) HUD.addListColumn(l) "
                             "HUD.addListItem(l, 'a') HUD.addListItem(l, 'b') local x = HUD.newComponent(nil, hud.kComponentTypeLabel, 'x') ";
    // A refused child changes nothing: the cell keeps what it held and the refused component keeps
    // its container. Refused are a component of another user, the list itself, a container the
    // list lies in (it would end up inside itself), a cell of something other than a list, an item
    // past the count and a column above 1023. In "an ancestor keeps the cell" the chain is box, l,
    // x, and asking for box in x's cell leaves that chain as it was, so the check comes before the
    // old child is let go.
    const Case cases[] = {
        {"a child in a cell", "return HUD.setListItemChildAt(l, 0, 1, x), HUD.getComponentTag(HUD.getComponentContainer(x)), "
                              "HUD.getContainerChildCount(l), order()",
         "true, \"l\", 1, \"l\""},
        {"its row removed destroys it", "HUD.setListItemChildAt(l, 0, 1, x) HUD.removeListItemAt(l, 0) "
                                        "return kind(x), HUD.getComponent(me(), 'x'), HUD.getContainerChildCount(l), HUD.getComponentCount(me())",
         "nil, nil, 0, 1"},
        {"nil gives it back alive", "HUD.setListItemChildAt(l, 0, 1, x) return HUD.setListItemChildAt(l, 0, 1, nil), kind(x), "
                                    "HUD.getComponentContainer(x), order()",
         "true, 5, nil, \"l,x\""},
        {"another child replaces it", "local y = HUD.newComponent(nil, 4, 'y') HUD.setListItemChildAt(l, 0, 1, x) "
                                      "return HUD.setListItemChildAt(l, 0, 1, y), HUD.getComponentContainer(x), order(l)",
         "true, nil, \"y\""},
        {"another user's component", "return HUD.setListItemChildAt(l, 0, 0, theirs(5)), HUD.getContainerChildCount(l)", "false, 0"},
        {"the list's own container", "local box = HUD.newComponent(nil, 1, 'box') HUD.setComponentContainer(l, box) "
                                     "return HUD.setListItemChildAt(l, 0, 0, box), HUD.getComponentTag(HUD.getComponentContainer(l))",
         "false, \"box\""},
        {"the list itself", "return HUD.setListItemChildAt(l, 0, 0, l), HUD.getContainerChildCount(l)", "false, 0"},
        {"a cell of a label logs", "HUD.addListItem(x, 'a') local y = HUD.newComponent(nil, 4) return HUD.setListItemChildAt(x, 0, 0, y), "
                                   "HUD.getComponentContainer(y)",
         "false, nil"},
        {"the cell kept when refused", "HUD.setListItemChildAt(l, 0, 1, x) return HUD.setListItemChildAt(l, 0, 1, theirs(5)), "
                                       "HUD.getComponentTag(HUD.getComponentContainer(x))",
         "false, \"l\""},
        {"an item beyond the count", "return HUD.setListItemChildAt(l, 2, 0, x), HUD.getComponentContainer(x)", "false, nil"},
        {"a column above 1023", "return HUD.setListItemChildAt(l, 0, 2000, x), HUD.getComponentContainer(x), HUD.setListItemChildAt(l, 0, 1024, nil)",
         "false, nil, false"},
        {"an ancestor keeps the cell", "local box = HUD.newComponent(nil, 1, 'box') HUD.setComponentContainer(l, box) HUD.setListItemChildAt(l, 0, 1, x) "
                                       "return HUD.setListItemChildAt(l, 0, 1, box), HUD.getComponentTag(HUD.getComponentContainer(x)), "
                                       "HUD.getComponentTag(HUD.getComponentContainer(l))",
         "false, \"l\", \"box\""},
    };
    std::vector<Case>        rows;
    std::vector<std::string> codes;
    for (const Case& c : cases) codes.push_back(std::string(list) + c.code);
    for (size_t i = 0; i < codes.size(); ++i) rows.push_back({cases[i].name, codes[i].c_str(), cases[i].wanted});
    RunCases(rows.data(), rows.size());

    // A list destroyed after a refused child reaches no freed memory (the sanitizer watches).
    for (bool native : {false, true})
    {
        ResetHUDs();
        // Two refusals are set up here: the remote user's container in a cell of l, and l itself
        // in a cell of the label x.
        RunDirect(std::string(list) + "HUD.setListItemChildAt(l, 0, 0, theirs(5)) HUD.setListItemChildAt(x, 0, 0, l)", native);
        // Destroys the refused container while l is still alive. Had the cell kept a pointer to
        // it, destroying l on the next line would follow that pointer into freed memory.
        RemoteTree()->Clear();
        RunDirect("HUD.destroyComponent(HUD.getComponent(me(), 'l'))", native);
        // The prefix made two components, l and x. Only l was destroyed, so the label must be the
        // one left.
        EXPECT_EQ(Tree()->GetComponents().GetCount(), 1u);
    }
}

// ---------------------------------------------------------------- columns

TEST_F(HUDListsTest, Columns)
{
    // A new list has no columns, and each one added is 100 wide. A width is stored as given, even
    // a negative one such as -20. Writing to a column past the count is ignored and reading one
    // gives 0. With an invalid handle, adding a column answers -1, because 0 would be the index of
    // a first column.
    const Case cases[] = {
        {"a new list", "local l = HUD.newComponent(nil, 3) return HUD.getListColumnCount(l)", "0"},
        {"a column", "local l = HUD.newComponent(nil, 3) return HUD.addListColumn(l), HUD.getListColumnWidthAt(l, 0), HUD.addListColumn(l), "
                     "HUD.getListColumnCount(l)",
         "0, 100, 1, 2"},
        {"a width", "local l = HUD.newComponent(nil, 3) HUD.addListColumn(l) HUD.setListColumnWidthAt(l, 0, 40) local a = HUD.getListColumnWidthAt(l, 0) "
                    "HUD.setListColumnWidthAt(l, 0, -20) return rnd(a, HUD.getListColumnWidthAt(l, 0))",
         "40, -20"},
        {"a column beyond the count", "local l = HUD.newComponent(nil, 3) HUD.addListColumn(l) HUD.setListColumnWidthAt(l, 5, 40) "
                                      "HUD.setListColumnTextAlignmentAt(l, 5, 1, 1) return HUD.getListColumnWidthAt(l, 5), HUD.getListColumnWidthAt(l, 0)",
         "0, 100"},
        {"removal logs", "local l = HUD.newComponent(nil, 3) HUD.addListColumn(l) hud.removeListColumnAt(l, 0) return HUD.getListColumnCount(l)", "1"},
        {"invalid handles", "hud.removeListColumnAt(obj(), 0) return HUD.addListColumn(beyond()), HUD.getListColumnCount(me()), "
                            "HUD.getListColumnWidthAt(obj(), 0)",
         "-1, 0, 0"},
    };
    RunCases(cases, sizeof cases / sizeof *cases);
    // Runs once more outside RunCases because the alignment and the details of the log entry are
    // read from C++.
    for (bool native : {false, true})
    {
        ResetHUDs();
        // Without this the entry logged in the first pass would still be there in the second, and
        // the count below would be 2.
        log.Clear();
        RunDirect("local l = HUD.newComponent(nil, 3, 'l') HUD.addListColumn(l) HUD.setListColumnTextAlignmentAt(l, 0, 257, 2) "
                  "hud.removeListColumnAt(l, 0)",
                  native);
        const HUDElement* l = Tree()->FindComponent("l");
        // Only the low eight bits of an alignment are kept: 257 is 256 + 1, so 1 is stored. The 2
        // passes through unchanged.
        EXPECT_EQ(l->listColumns[0].textAlignment[0], 1);
        EXPECT_EQ(l->listColumns[0].textAlignment[1], 2);
        // This one is an ASSERT because the lines after it index the first entry, which must not
        // happen on an empty list.
        ASSERT_EQ(log.Entries().size(), 1u);
        EXPECT_EQ(log.Entries()[0].text, "TODO");
        EXPECT_EQ(log.Entries()[0].level, 'E');
        EXPECT_EQ(log.Entries()[0].channel, kLogChannelScripting);
    }
    EXPECT_EQ(FindNative("hud", "removeListColumnAt"), nullptr);
}

// ---------------------------------------------------------------- selection

TEST_F(HUDListsTest, Selection)
{
    // Five items that can all be selected, in a list that allows several at once until a row turns
    // single selection on. sel() gathers the selected indices and sorts them, so the rows using it
    // do not depend on the order in which the list keeps its selection. The action is attached for
    // each row, and "no action starts" relies on it: selecting by script must not run it.
    const char* const five = "local l = HUD.newComponent(nil, 3) for i = 1, 5 do HUD.addListItem(l, 'i' .. i) end "
                             "HUD.setListOnSelectionChangedAction(l, HUD.newAction(me(), 'changed')) "
                             "local function sel() local r = {} for i = 0, HUD.getListSelectedItemCount(l) - 1 do r[#r + 1] = HUD.getListSelectedItemAt(l, i) end "
                             "return sorted(r) end ";
    // In single selection the old selection is cleared before the new item is tested, so choosing
    // the disabled item 3 after 0 leaves nothing selected. Turning the mode on does not trim what
    // is selected already: with 0, 1 and 3 selected, selecting all passes over 0 and 1, clears
    // everything at 2, and then 3 and 4 each replace the one before, leaving 4. A selection index
    // of -1 selects nothing, unlike in removeListItemAt, where it means the first item. A position
    // past the selection gives -1, but an invalid handle gives 0.
    const std::string rows[][3] = {
        {"single: the last selected stays", "HUD.enableListSingleSelection(l, true) HUD.selectListItemAt(l, 0, true) HUD.selectListItemAt(l, 2, true) "
                                            "return sel()",
         "\"2\""},
        {"single: a disabled item", "HUD.enableListSingleSelection(l, true) HUD.selectListItemAt(l, 0, true) HUD.enableListItemSelectionAt(l, 3, false) "
                                    "HUD.selectListItemAt(l, 3, true) return sel()",
         "\"\""},
        {"single without toggling", "HUD.enableListSingleSelection(l, true) HUD.enableListSingleSelectionToggling(l, false) HUD.selectListItemAt(l, 1, true) "
                                    "HUD.selectListItemAt(l, 1, false) local a = sel() HUD.enableListItemSelectionAt(l, 1, false) return a, sel()",
         "\"1\", \"1\""},
        {"single: all", "HUD.enableListSingleSelection(l, true) HUD.selectListAllItems(l, true) return sel()", "\"4\""},
        // Selecting all selects each item in turn: an item already selected is passed over,
        // any other clears the selection and takes it when it may.
        {"single: all, the last one disabled", "HUD.enableListSingleSelection(l, true) HUD.selectListItemAt(l, 1, true) "
                                               "HUD.enableListItemSelectionAt(l, 4, false) HUD.selectListAllItems(l, true) return sel()",
         "\"\""},
        {"single: all when all are selected", "HUD.selectListAllItems(l, true) HUD.enableListSingleSelection(l, true) HUD.selectListAllItems(l, true) "
                                              "return sel()",
         "\"0,1,2,3,4\""},
        {"single: all from the first one not selected", "HUD.selectListItemAt(l, 0, true) HUD.selectListItemAt(l, 1, true) HUD.selectListItemAt(l, 3, true) "
                                                        "HUD.enableListSingleSelection(l, true) HUD.selectListAllItems(l, true) return sel()",
         "\"4\""},
        {"several", "HUD.selectListItemAt(l, 1, true) HUD.selectListItemAt(l, 3, true) return HUD.getListSelectedItemCount(l), "
                    "HUD.getListSelectedItemAt(l, 0), HUD.getListSelectedItemAt(l, 1), HUD.getListSelectedItemAt(l, 2), HUD.getListSelectedItemAt(l, 9)",
         "2, 1, 3, -1, -1"},
        {"all", "HUD.enableListItemSelectionAt(l, 2, false) HUD.selectListAllItems(l, true) local a = sel() HUD.selectListAllItems(l, false) return a, sel()",
         "\"0,1,3,4\", \"\""},
        {"selection off, and on by script", "HUD.selectListAllItems(l, true) HUD.enableListSelection(l, false) local a = sel() "
                                            "HUD.selectListItemAt(l, 0, true) return a, sel()",
         "\"\", \"0\""},
        {"indices", "HUD.selectListItemAt(l, -1, true) local a = sel() HUD.selectListItemAt(l, 0.5, true) local b = sel() "
                    "HUD.selectListItemAt(l, 0/0, false) HUD.selectListItemAt(l, 1.9, true) return a, b, sel()",
         "\"\", \"0\", \"0,1\""},
        {"no action starts", "HUD.selectListItemAt(l, 1, true) HUD.selectListAllItems(l, true) HUD.enableListSelection(l, false) "
                             "return HUD.isActionRunning(me(), 'changed')",
         "false"},
        {"invalid handles", "HUD.selectListItemAt(obj(), 0, true) HUD.selectListAllItems(beyond(), true) HUD.enableListSelection(me(), false) "
                            "return HUD.getListSelectedItemCount(obj()), HUD.getListSelectedItemAt(beyond(), 0), sel()",
         "0, 0, \"\""},
    };
    // These rows run directly and not through RunCases, so whatever they log is not checked.
    for (bool native : {false, true})
        for (const auto& row : rows)
        {
            ResetHUDs();
            EXPECT_EQ(RunDirect(std::string(five) + row[1], native), row[2]) << row[0] << (native ? " (native)" : " (Lua)");
        }

    // The selection-changed action: nil, invalid or another user's take it away.
    for (bool native : {false, true})
    {
        ResetHUDs();
        RunDirect("local l = HUD.newComponent(nil, 3, 'l') HUD.setListOnSelectionChangedAction(l, HUD.newAction(me(), 'c'))", native);
        // The pointer stays good for the rest of the pass, since the trees are next emptied at the
        // start of the following one.
        const HUDElement* l = Tree()->FindComponent("l");
        EXPECT_EQ(l->actions[0], Tree()->FindAction("c"));
        // The slot already holds "c", so this shows that a refused action empties the slot and
        // does not leave the former one in place.
        RunDirect("HUD.setListOnSelectionChangedAction(HUD.getComponent(me(), 'l'), theirs(6))", native);
        EXPECT_EQ(l->actions[0], nullptr);
        // Attaches the action again first; otherwise the slot would already be empty and passing
        // nil would prove nothing.
        RunDirect("local l = HUD.getComponent(me(), 'l') HUD.setListOnSelectionChangedAction(l, HUD.getAction(me(), 'c')) "
                  "HUD.setListOnSelectionChangedAction(l, nil)",
                  native);
        EXPECT_EQ(l->actions[0], nullptr);
    }
}

// ---------------------------------------------------------------- scrolling

TEST_F(HUDListsTest, TheScrollPosition)
{
    // Heights are in hundredths of the list's height, so twenty items of 10 make content twice as
    // tall as the list. The scroll range is the share of the content that does not fit: (2 - 1) /
    // 2 = 0.5.
    const char* const twenty = "local l = HUD.newComponent(nil, 3, 'l') HUD.setListItemsHeight(l, 10) for i = 1, 20 do HUD.addListItem(l, 'i') end ";
    // Script positions run from 0 to 100 over the scroll range and are clamped to it: 50 of a
    // range of 0.5 gives the target 0.25. Removing one item shrinks the range to 0.9 / 1.9, about
    // 0.474, so the target of 0.25 still fits and stays. With five items left the content is half
    // the list's height, the range is 0, and so is the position. Under smooth scrolling the getter
    // gives the current position and not the target: it reads 0 at first, lies in between after
    // one step and reaches 100 within the 61 steps, 6.1 seconds of the manual clock.
    const std::string rows[][3] = {
        {"half way", "HUD.setListVerticalScrollPos(l, 50) return rnd(target(), HUD.getListVerticalScrollPos(l))", "0.25, 50"},
        {"beyond the end", "HUD.setListVerticalScrollPos(l, 150) return rnd(HUD.getListVerticalScrollPos(l))", "100"},
        {"before the start", "HUD.setListVerticalScrollPos(l, -10) return rnd(HUD.getListVerticalScrollPos(l))", "0"},
        {"items that fit", "for i = 1, 15 do HUD.removeListItemAt(l, 0) end HUD.setListVerticalScrollPos(l, 50) return HUD.getListVerticalScrollPos(l)", "0"},
        {"all removed", "HUD.setListVerticalScrollPos(l, 50) HUD.removeListAllItems(l) return HUD.getListVerticalScrollPos(l), target()", "0, 0"},
        {"one removed", "HUD.setListVerticalScrollPos(l, 50) HUD.removeListItemAt(l, 0) return rnd(target())", "0.25"},
        {"smooth", "HUD.enableListSmoothScrolling(l, true) HUD.setListVerticalScrollPos(l, 100) local a = HUD.getListVerticalScrollPos(l) "
                   "scroll(l) local b = HUD.getListVerticalScrollPos(l) for i = 1, 60 do scroll(l) end return a, b > 0 and b < 100, rnd(HUD.getListVerticalScrollPos(l))",
         "0, true, 100"},
        {"invalid handles", "HUD.setListVerticalScrollPos(obj(), 50) return HUD.getListVerticalScrollPos(beyond()), HUD.getListVerticalScrollPos(me())", "0, 0"},
    };
    for (bool native : {false, true})
        for (const auto& row : rows)
        {
            ResetHUDs();
            EXPECT_EQ(RunDirect(std::string(twenty) + row[1], native), row[2]) << row[0] << (native ? " (native)" : " (Lua)");
        }
}

// ---------------------------------------------------------------- appearance

TEST_F(HUDListsTest, Appearance)
{
    // A color channel drops its fraction, turns a negative value into 0 and keeps the low eight
    // bits: 300 becomes 300 - 256 = 44, and 256 becomes 0. Inertia is clamped to 0 to 9999, with 0
    // for a value that is not a number, while margins and spacings are kept as given. For images,
    // an empty name clears its slot and an unknown one leaves it alone; a setter of several images
    // answers false only when none of its names could be applied. An empty font name also clears,
    // but answers true, unlike an empty icon name.
    const Case cases[] = {
        {"a new list", "local l = HUD.newComponent(nil, 3) local r = {HUD.getListItemsHeight(l), HUD.getListTextHeight(l), HUD.getListTextLetterSpacing(l), "
                       "HUD.getListTextLineSpacing(l), HUD.getListTextLeftMargin(l), HUD.getListTextRightMargin(l), HUD.getListFingerScrollingInertia(l)} "
                       "for _, f in ipairs({HUD.getListItemsBackgroundColorOdd, HUD.getListItemsBackgroundColorEven, "
                       "HUD.getListItemsBackgroundColorSelected, HUD.getListItemsForegroundColorSelected}) do "
                       "for _, v in ipairs({f(l)}) do r[#r + 1] = v end end return rnd(unpack(r))",
         "12.5, 50, 5, 5, 0, 0, 0, 68, 68, 68, 204, 68, 68, 68, 204, 68, 68, 68, 255, 255, 255, 0, 255"},
        {"odd and even at once", "local l = HUD.newComponent(nil, 3) HUD.setListItemsBackgroundColor(l, 10, 20, 30, 40) local a, b, c, d = "
                                 "HUD.getListItemsBackgroundColorOdd(l) return a, b, c, d, HUD.getListItemsBackgroundColorEven(l)",
         "10, 20, 30, 40, 10, 20, 30, 40"},
        {"channels out of range", "local l = HUD.newComponent(nil, 3) HUD.setListItemsBackgroundColorOdd(l, 256, 300, -5, 255.9) "
                                  "HUD.setListItemsBackgroundColorSelected(l, 1, 2, 3, 4) HUD.setListItemsForegroundColorSelected(l, 5, 6, 7, 8) "
                                  "local a, b, c, d = HUD.getListItemsBackgroundColorOdd(l) local e, f, g, h = HUD.getListItemsBackgroundColorSelected(l) "
                                  "return a, b, c, d, e, f, g, h, HUD.getListItemsForegroundColorSelected(l)",
         "0, 44, 0, 255, 1, 2, 3, 4, 5, 6, 7, 8"},
        {"one text height", "local l = HUD.newComponent(nil, 3) HUD.setListTextHeight(l, 30) local a = HUD.getLabelTextHeight(l) "
                            "HUD.setLabelTextHeight(l, 70) return rnd(a, HUD.getListTextHeight(l))",
         "30, 70"},
        {"item heights and the range", "local l = HUD.newComponent(nil, 3) HUD.setListItemsHeight(l, 25) for i = 1, 4 do HUD.addListItem(l, 'i') end "
                                       "local a = range(l) HUD.addListItem(l, 'i') return rnd(HUD.getListItemsHeight(l), a, range(l))",
         "25, 0, 0.2"},
        {"inertia", "local l, r = HUD.newComponent(nil, 3), {} for _, v in ipairs({-3, 20000, 1.5, 0/0}) do "
                    "HUD.setListFingerScrollingInertia(l, v) r[#r + 1] = HUD.getListFingerScrollingInertia(l) end return unpack(r)",
         "0, 9999, 1.5, 0"},
        {"text settings", "local l = HUD.newComponent(nil, 3) HUD.setListTextCase(l, 257) HUD.setListTextEncoding(l, 1) HUD.setListTextDirection(l, -1) "
                          "HUD.setListTextLeftMargin(l, 10) HUD.setListTextRightMargin(l, -4) HUD.setListTextLetterSpacing(l, 12) "
                          "HUD.setListTextLineSpacing(l, 200) return HUD.getListTextCase(l), HUD.getListTextEncoding(l), HUD.getListTextDirection(l), "
                          "rnd(HUD.getListTextLeftMargin(l), HUD.getListTextRightMargin(l), HUD.getListTextLetterSpacing(l), HUD.getListTextLineSpacing(l))",
         "1, 1, 0, 10, -4, 12, 200"},
        {"the font", "local l = HUD.newComponent(nil, 3) local a = HUD.setListTextFont(l, 'N') local n = HUD.getListTextFontName(l) "
                     "local b = HUD.setListTextFont(l, '') return a, n, b, HUD.getListTextFontName(l)",
         "true, \"N\", true, \"\""},
        {"an unknown font logs", "local l = HUD.newComponent(nil, 3) HUD.setListTextFont(l, 'N') return HUD.setListTextFont(l, 'zz'), HUD.getListTextFontName(l)",
         "false, \"N\""},
        {"item images push nothing", "local l = HUD.newComponent(nil, 3) local a = count(HUD.setListItemsBackgroundImage(l, 'a')) "
                                     "local b = count(HUD.setListItemsBackgroundImageSelected(l, 'b')) return a, b, "
                                     "HUD.getListItemsBackgroundImageName(l), HUD.getListItemsBackgroundImageSelectedName(l)",
         "0, 0, \"a\", \"b\""},
        {"an unknown item image logs", "local l = HUD.newComponent(nil, 3) HUD.setListItemsBackgroundImage(l, 'a') "
                                       "local n = count(HUD.setListItemsBackgroundImage(l, 'zz')) return n, HUD.getListItemsBackgroundImageName(l)",
         "0, \"a\""},
        {"an empty item image clears", "local l = HUD.newComponent(nil, 3) HUD.setListItemsBackgroundImageSelected(l, 'a') "
                                       "HUD.setListItemsBackgroundImageSelected(l, nil) return HUD.getListItemsBackgroundImageSelectedName(l)",
         "\"\""},
        {"arrow images logs", "local l = HUD.newComponent(nil, 3) HUD.setListScrollBarArrowImages(l, 'a', 'b') "
                              "local ok = HUD.setListScrollBarArrowImages(l, 'zz', '') return ok, bar(l, 'arrow')",
         "true, \"a,-\""},
        {"two unknown arrow images logs", "local l = HUD.newComponent(nil, 3) HUD.setListScrollBarArrowImages(l, 'a', 'b') "
                                          "return HUD.setListScrollBarArrowImages(l, 'zz', 'yy'), bar(l, 'arrow')",
         "false, \"a,b\""},
        {"track and thumb images logs", "local l = HUD.newComponent(nil, 3) local a = HUD.setListScrollBarBackgroundImages(l, 'a', 'b', 'c') "
                                        "local b = HUD.setListScrollBarForegroundImages(l, 'c', 'zz', 'a') "
                                        "local c = HUD.setListScrollBarBackgroundImages(l, '', 'zz', 'a') return a, b, c, bar(l, 'track'), bar(l, 'thumb')",
         "true, true, true, \"-,b,a\", \"c,-,a\""},
        {"each thumb image in its own slot", "local l = HUD.newComponent(nil, 3) HUD.setListScrollBarForegroundImages(l, 'b', 'c', 'a') "
                                             "return bar(l, 'thumb')",
         "\"b,c,a\""},
        {"scroll bar settings", "local l = HUD.newComponent(nil, 3) HUD.setListVerticalScrollBarWidth(l, 20) HUD.setListVerticalScrollBarArrowHeight(l, 8) "
                                "HUD.setListScrollBarBackgroundColor(l, 1, 2, 3, 4) HUD.setListScrollBarForegroundColor(l, 5, 6, 7, 8) "
                                "HUD.setListScrollBarArrowColor(l, 9, 10, 11, 12) hud.setListIconsHeight(l, 60) return bar(l, 'sizes')",
         "\"0.2,0.08,0x01020304,0x05060708,0x090a0b0c,0.6\""},
        {"scrolling modes", "local l = HUD.newComponent(nil, 3) local f = flags(l) HUD.enableListSmoothScrolling(l, true) HUD.enableListFingerScrolling(l, true) "
                            "HUD.enableListMouseWheelHandling(l, true) local a, k = flags(l) HUD.enableListFingerScrolling(l, false) local b, m = flags(l) "
                            "return k, m",
         "84, 20"},
        {"invalid handles", "local a, b, c, d = HUD.getListItemsBackgroundColorOdd(obj()) HUD.setListItemsBackgroundColor(me(), 1, 1, 1, 1) "
                            "return a, b, c, d, HUD.getListItemsHeight(beyond()), HUD.setListTextFont(obj(), ''), HUD.getListTextFontName(me()), "
                            "HUD.setListScrollBarArrowImages(nil, '', ''), HUD.getListItemsBackgroundImageName(obj()), HUD.getListFingerScrollingInertia(gone())",
         "0, 0, 0, 0, 0, false, \"\", false, \"\", 0"},
    };
    // Registered before RunCases because the rows call it by name. The lambda captures nothing,
    // which is what lets it convert to the plain function pointer Lua wants. The -1 for a bad
    // handle cannot be confused with 0, the range of a list whose items all fit: four items of 25
    // fill it exactly and give 0, a fifth gives 0.25 / 1.25 = 0.2.
    lua_register(lua, "range", [](lua_State* L) {
        const HUDElement* c = ComponentAt(L, 1);
        lua_pushnumber(L, c ? c->GetListVerticalScrollRange() : -1.0);
        return 1;
    });
    // Shows as text the scroll bar fields a row asks for by word: "arrow", "track", "thumb" or
    // "sizes"; any other word gives an empty string. It expects a live component as its first
    // argument and a string as its second.
    lua_register(lua, "bar", [](lua_State* L) {
        const HUDElement* c    = ComponentAt(L, 1);
        const std::string what = lua_tostring(L, 2);
        std::string       out;
        // Joins the texture names in slot order with "-" for an empty slot, so an arrow pair whose
        // second image was cleared reads "a,-".
        auto              names = [&](GFXTexture* const* t, int n) {
            for (int i = 0; i < n; ++i) out += (i ? "," : "") + std::string(t[i] ? t[i]->GetName().Chars() : "-");
        };
        if (what == "arrow") names(c->listScrollBarArrowImages, 2);
        if (what == "track") names(c->listScrollBarBackgroundImages, 3);
        if (what == "thumb") names(c->listScrollBarForegroundImages, 3);
        if (what == "sizes")
        {
            char text[128];
            // The fields hold fractions where scripts pass hundredths, so a width of 20 prints as
            // 0.2 and an icon height of 60 as 0.6. Colors are packed with red in the highest byte
            // and alpha in the lowest: 1, 2, 3, 4 prints as 0x01020304. The longest possible text
            // is well under the 128 bytes.
            std::snprintf(text, sizeof text, "%g,%g,0x%08x,0x%08x,0x%08x,%g", c->listVerticalScrollBarWidth, c->listVerticalScrollBarArrowHeight,
                          c->listScrollBarBackgroundColor, c->listScrollBarForegroundColor, c->listScrollBarArrowColor, c->listIconsHeight);
            out = text;
        }
        lua_pushstring(L, out.c_str());
        return 1;
    });
    RunCases(cases, sizeof cases / sizeof *cases);
    // The row "scroll bar settings" calls this function through hud for the same reason: the
    // native table has no entry for it.
    EXPECT_EQ(FindNative("hud", "setListIconsHeight"), nullptr);
}

// ---------------------------------------------------------------- from a model's handler

TEST_F(HUDListsTest, AModelsHandlerFillsAList)
{
    EXPECT_EQ(RunInHandler("local l = HUD.newComponent(nil, hud.kComponentTypeList, 'l') HUD.addListColumn(l) for i = 1, 3 do HUD.addListItem(l, 'row' .. i) end "
                           "HUD.selectListItemAt(l, 1, true) return HUD.getListItemCount(l), HUD.getListSelectedItemAt(l, 0), HUD.getListItemTextAt(l, 2, 0)"),
              "3, 1, \"row3\"");
    // Reading the tree from C++ shows that the handler worked on the local user's own HUD and that
    // the list outlives the call.
    EXPECT_EQ(Tree()->FindComponent("l")->listItems.GetCount(), 3u);
}

// ---------------------------------------------------------------- allocations

TEST_F(HUDListsTest, ReadsSelectionAndAppearanceAllocateNothing)
{
    // The list is built once, directly and before anything is measured, and serves both passes, so
    // its own allocations do not count.
    HUDElement* list = Tree()->NewComponent(HUDElement::kKindList, "l");
    for (int i = 0; i < 5; ++i) list->AddListItem(String("item"), nullptr);
    for (bool native : {false, true})
    {
        SetCaseGlobals(native);
        // The handle is fetched when the chunk runs, outside loop(), so only the repeated calls
        // are measured. As i % 5 picks the item and i % 2 the state, ten rounds take each item
        // through both selected and not selected. The results used are numbers only; returning a
        // text could make Lua allocate a string.
        ASSERT_TRUE(host->RunString("local l = HUD.getComponent(me(), 'l') "
                                    "function loop() local n = 0 for i = 1, 10000 do "
                                    "n = n + HUD.getListItemCount(l) + HUD.getListSelectedItemCount(l) HUD.selectListItemAt(l, i % 5, i % 2 == 0) "
                                    "n = n + HUD.getListVerticalScrollPos(l) local r, g, b, a = HUD.getListItemsBackgroundColorOdd(l) n = n + r "
                                    "end return n end"));
        RunLoopAllocatingNothing(native ? "native" : "Lua", 1);
        lua_pop(lua, 1);
        // Drops the handles of this pass, so the next adapter registers its own for the same list.
        host->ResetHandles();
    }
}

// ---------------------------------------------------------------- cost

// A list tagged "l" of n items, built directly; with cells, each item holds a label in its
// first cell.
HUDElement* LongList(HUDTree* tree, uint32_t n, bool cells)
{
    HUDElement* list = tree->NewComponent(HUDElement::kKindList, "l");
    for (uint32_t i = 0; i < n; ++i)
    {
        list->AddListItem(String("i"), nullptr);
        // The label becomes a child of the list, so the tree ends up with n + 1 components. The
        // tree owns them, and the returned pointer is good only until the tree is emptied or the
        // list destroyed.
        if (cells) list->SetListItemChild(i, 0, tree->NewComponent(HUDElement::kKindLabel, nullptr));
    }
    return list;
}

// Selecting every item of a single-selection list costs its length, and leaves the last item
// selected as selecting each in turn does.
TEST_F(HUDListsTest, SelectingAllOfASingleSelectionListCostsItsLength)
{
    auto selectAll = [this](uint32_t n) {
        ResetHUDs();
        HUDElement* list = LongList(Tree(), n, false);
        list->EnableListSingleSelection(true);
        // With item 0 selected beforehand, the call meets both kinds of item: 0 is passed over,
        // and from 1 on each item replaces the one before it until n - 1 remains.
        list->SetListItemSelected(0, true);
        // Only the script call is timed, and only through the Lua package; building the list stays
        // outside.
        const double seconds = CostRatio::Seconds([this] { RunDirect("HUD.selectListAllItems(HUD.getComponent(me(), 'l'), true)", false); });
        EXPECT_EQ(list->GetListSelectedItemCount(), 1u);
        EXPECT_EQ(list->GetListSelectedItemAt(0), int32_t(n - 1));
        return seconds;
    };
    const double small = selectAll(8000);
    // 8.0 is the ratio of the lengths, 64,000 / 8,000. If clearing the selection walked the whole
    // list for each item, the time would grow about 64 times instead.
    EXPECT_TRUE(CostRatio::Check("hud.selectListAllItems, single selection, 64,000 against 8,000 items", small, selectAll(64000), 8.0));
}

// Emptying a list whose every row holds a component, and destroying such a list, cost its
// length: the components go with their rows, the list stays (or goes) alone. The quicker of
// two rounds counts (the first pays for fresh memory pages, which a loaded machine makes vary).
TEST_F(HUDListsTest, EmptyingOrDestroyingAListOfComponentsCostsItsLength)
{
    // Gives the quicker time of running the code on a fresh list of n rows with a label each; left
    // is the number of components that must remain afterwards. The count and the tree's validity
    // are checked in both rounds, outside the timed part, so a fast result that leaves a broken
    // tree still fails.
    auto timed = [this](uint32_t n, const char* code, uint32_t left) {
        double quickest = 0.0;
        for (int round = 0; round < 2; ++round)
        {
            ResetHUDs();
            LongList(Tree(), n, true);
            const double seconds = CostRatio::Seconds([this, code] { RunDirect(code, false); });
            EXPECT_EQ(Tree()->GetComponents().GetCount(), left) << code;
            EXPECT_TRUE(Tree()->CheckValidity()) << code;
            quickest = round == 0 || seconds < quickest ? seconds : quickest;
        }
        return quickest;
    };
    const char* const empty   = "HUD.removeListAllItems(HUD.getComponent(me(), 'l'))";
    const char* const destroy = "HUD.destroyComponent(HUD.getComponent(me(), 'l'))";
    // One component remains after emptying, the list itself, and none after destroying it. The
    // lengths differ by 30,000 / 2,500 = 12, while searching all the children for each one removed
    // would cost about 144 times as much.
    double small = timed(2500, empty, 1);
    EXPECT_TRUE(CostRatio::Check("hud.removeListAllItems, 30,000 against 2,500 rows holding a component", small, timed(30000, empty, 1), 12.0));
    small = timed(2500, destroy, 0);
    EXPECT_TRUE(CostRatio::Check("hud.destroyComponent of a list, 30,000 against 2,500 rows holding a component", small, timed(30000, destroy, 0), 12.0));
}
} // namespace
