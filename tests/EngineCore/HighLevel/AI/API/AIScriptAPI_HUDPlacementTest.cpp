/*
 * Checks the placement, hierarchy, flag, event and appearance functions that scripts reach through
 * the HUD table. A short Lua script runs, its returned values are written out as one string, and
 * that string must equal the expected one. Tables of such scripts go to RunCases, while the loops
 * written out here repeat their checks with native false and then true and expect the same outcome
 * from both. Where a script cannot see enough, the test reads the tree, its elements or the log
 * directly. The fixture holds the named resources for the whole test and drops them only after the
 * HUDs are gone.
 */
#include <string>
#include "EngineCore/HighLevel/HUD/HUDOffscreenOutput.h"
#include "EngineCore/Kernel/ResourceFactory.h"
#include "EngineCore/Kernel/ResourceType.h"
#include "EngineCore/LowLevel/Graphics/GFXRenderMap.h"
#include "EngineCore/LowLevel/Graphics/GFXTexture.h"
#include "AIScriptAPI_HUDFixture.h"

namespace
{
// The HUD package test with named resources the factory hands out without files: the
// textures "bg" and "Menus/Logo", the render maps "Panel" and "Menus/Panel".
class HUDPlacementTest : public HUDPackageTest
{
protected:
    // The base set-up has to come first because the kernel is used right after it.
    void SetUp() override
    {
        // A fatal failure inside a called function only leaves that function. The macro makes this
        // one return as well, so the factory is not asked for on a kernel whose set-up failed.
        ASSERT_NO_FATAL_FAILURE(HUDPackageTest::SetUp());
        ResourceFactory* factory = kernel.GetResourceFactory();
        // These become held[0] and held[1]. There is a "Logo" only inside Menus, so a script that
        // finds it by its short name must have gone through the model's folder.
        for (const char* name : {"bg", "Menus/Logo"}) held.push_back(factory->NewResource(kResourceTypeTexture, String(name)));
        // These become held[2] and held[3]. "Panel" exists both at the top and inside Menus, so a
        // test can tell which of the two a lookup by the short name picked.
        for (const char* name : {"Panel", "Menus/Panel"}) held.push_back(factory->NewResource(kResourceTypeRenderMap, String(name)));
        for (Resource* r : held) ASSERT_NE(r, nullptr);
    }
    void TearDown() override
    {
        // The HUDs go first, because their components may still be using the textures and render
        // maps released next.
        ResetHUDs();
        // Gives back the one reference per resource that the set-up kept.
        for (Resource* r : held) r->Release();
        // The base comes last, as the resources were made by the kernel's factory and have to be
        // released while it is still there.
        HUDPackageTest::TearDown();
    }
    // One reference to each named resource, in the order of creation: "bg", "Menus/Logo", "Panel",
    // "Menus/Panel". The offscreen test compares against indexes 2 and 3, so a new resource
    // belongs at the end.
    std::vector<Resource*> held;
};

// ---------------------------------------------------------------- placement

TEST_F(HUDPlacementTest, PositionsSizesOriginsAndRotations)
{
    // A row is a label, a script and the text its results must give. Positions and sizes are
    // percentages of the container, or of the viewport at the top level, with y growing upwards: a
    // top-left origin at 0, 100 and a size of 50, 50 put the bottom-right corner at 50, 50.
    // Nothing clamps them. An origin is cut to one byte, so 256 reads back as 0, and so does -1.
    // Rotation keeps the remainder's sign: 370 gives 10 and -370 gives -10. The child fills a
    // container that spans 0 to 50, hence its corner at 50, 50.
    const Case cases[] = {
        {"a new component", "local c = HUD.newComponent(nil, 1) local x, y = HUD.getComponentPosition(c) local w, h = HUD.getComponentSize(c) "
                            "return x, y, w, h, HUD.getComponentRotation(c), HUD.getComponentOrigin(c), HUD.getComponentType(c)",
         "50, 50, 0, 0, 0, 0, 1"},
        {"a position", "local c = HUD.newComponent(nil, 1) HUD.setComponentPosition(c, 30, 80) return rnd(HUD.getComponentPosition(c))", "30, 80"},
        // The second call's missing numbers read as 0 whatever the first call left beyond them.
        {"missing numbers", "local c = HUD.newComponent(nil, 1) HUD.setComponentPosition(c, 30, 80) HUD.setComponentPosition(c, 10) "
                            "local x, y = HUD.getComponentPosition(c) HUD.setComponentPosition(c) return rnd(x, y, HUD.getComponentPosition(c))",
         "10, 0, 0, 0"},
        {"unclamped", "local c = HUD.newComponent(nil, 1) HUD.setComponentPosition(c, -20, 150) HUD.setComponentSize(c, 120, -3) "
                      "local x, y = HUD.getComponentPosition(c) local w, h = HUD.getComponentSize(c) return rnd(x, y, w, h)",
         "-20, 150, 120, -3"},
        {"the whole viewport", "local c = HUD.newComponent(nil, 1) HUD.setComponentPosition(c, 50, 50) HUD.setComponentSize(c, 100, 100) "
                               "local a, b = HUD.getComponentScreenSpaceBottomLeftCorner(c) local d, e = HUD.getComponentScreenSpaceTopRightCorner(c) "
                               "local f, g = HUD.getComponentScreenSpaceCenter(c) return rnd(a, b, d, e, f, g)",
         "0, 0, 100, 100, 50, 50"},
        {"the top-left quarter", "local c = HUD.newComponent(nil, 1) HUD.setComponentOrigin(c, hud.kOriginTopLeft) "
                                 "HUD.setComponentPosition(c, 0, 100) HUD.setComponentSize(c, 50, 50) "
                                 "local a, b = HUD.getComponentScreenSpaceBottomRightCorner(c) local d, e = HUD.getComponentScreenSpaceTopLeftCorner(c) "
                                 "return rnd(a, b, d, e)",
         "50, 50, 0, 100"},
        {"origin 12 places as the centre", "local c = HUD.newComponent(nil, 1) HUD.setComponentOrigin(c, 12) HUD.setComponentPosition(c, 30, 30) "
                                           "HUD.setComponentSize(c, 20, 20) local a, b = HUD.getComponentScreenSpaceBottomLeftCorner(c) "
                                           "return HUD.getComponentOrigin(c), rnd(a, b)",
         "12, 20, 20"},
        {"origins 256 and -1", "local c = HUD.newComponent(nil, 1) HUD.setComponentOrigin(c, 256) local a = HUD.getComponentOrigin(c) "
                               "HUD.setComponentOrigin(c, 3) HUD.setComponentOrigin(c, -1) return a, HUD.getComponentOrigin(c)",
         "0, 0"},
        {"rotations", "local c, r = HUD.newComponent(nil, 1), {} for _, a in ipairs({370, -370, 720, 359, 90}) do "
                      "HUD.setComponentRotation(c, a) r[#r + 1] = rnd(HUD.getComponentRotation(c)) end return unpack(r)",
         "10, -10, 0, 359, 90"},
        {"a rotated box's corners are the unrotated ones", "local c = HUD.newComponent(nil, 1) HUD.setComponentSize(c, 20, 20) "
                                                           "HUD.setComponentRotation(c, 45) local a, b = HUD.getComponentScreenSpaceBottomLeftCorner(c) "
                                                           "local d, e = HUD.getComponentScreenSpaceTopRightCorner(c) return rnd(a, b, d, e)",
         "40, 40, 60, 60"},
        {"a child's corners in its container", "local a, c = HUD.newComponent(nil, 1), HUD.newComponent(nil, 1) HUD.setComponentPosition(a, 25, 25) "
                                               "HUD.setComponentSize(a, 50, 50) HUD.setComponentContainer(c, a) HUD.setComponentSize(c, 100, 100) "
                                               "local x, y = HUD.getComponentScreenSpaceTopRightCorner(c) return rnd(x, y)",
         "50, 50"},
        {"invalid handles", "local x, y = HUD.getComponentPosition(obj()) local w, h = HUD.getComponentSize(me()) "
                            "local a, b = HUD.getComponentScreenSpaceCenter(beyond()) local d, e = HUD.getComponentScreenSpaceTopLeftCorner(nil) "
                            "return x, y, w, h, a, b, d, e, HUD.getComponentRotation(gone()), HUD.getComponentOrigin(nil), HUD.getComponentType(obj())",
         "50, 50, 0, 0, nil, nil, nil, nil, 0, 0, nil"},
        {"a component destroyed earlier", "local c = HUD.newComponent(nil, 1) HUD.destroyComponent(c) HUD.setComponentPosition(c, 1, 1) "
                                          "local x, y = HUD.getComponentPosition(c) local a, b = HUD.getComponentScreenSpaceBottomRightCorner(c) "
                                          "return x, y, a, b, HUD.getComponentType(c)",
         "50, 50, nil, nil, nil"},
    };
    // The division gives the row count only because cases is a real array in this scope; on a
    // pointer it would be wrong. The last two rows fix what a bad handle reads as: position 50, 50
    // and size 0, 0, rotation and origin 0, but nil for corners, centre and type. Lua cuts a call
    // in the middle of a return list to its first value and expands only the last one, which is
    // why the scripts put pairs into locals first.
    RunCases(cases, sizeof cases / sizeof *cases);
}

// ---------------------------------------------------------------- z-order and hierarchy

TEST_F(HUDPlacementTest, ZOrderContainersAndChildren)
{
    // Changing the z-order puts a component after its equals: a and b start at 127, raising a to
    // 128 gives "b,a", and lowering it to 127 again leaves "b,a". A label, a list, the component
    // itself and its own descendant are refused as containers, and the tree stays as it was. An
    // unusable container handle counts as nil: a child moves to the top level and the call returns
    // true, while a top-level component has nothing to leave, so it returns false. Child index -1
    // reads as 0, but an index past the end gives nil.
    const Case cases[] = {
        {"z-orders 256 and -1", "local c = HUD.newComponent(nil, 1) HUD.setComponentZOrder(c, 256) local a = HUD.getComponentZOrder(c) "
                                "HUD.setComponentZOrder(c, 5) HUD.setComponentZOrder(c, -1) return a, HUD.getComponentZOrder(c), "
                                "HUD.getComponentZOrder(HUD.newComponent(nil, 1)), HUD.getComponentZOrder(obj())",
         "0, 0, 127, nil"},
        {"equal z-orders keep their order", "local a, b = HUD.newComponent(nil, 1, 'a'), HUD.newComponent(nil, 1, 'b') local o1 = order() "
                                            "HUD.setComponentZOrder(a, 128) local o2 = order() HUD.setComponentZOrder(a, 127) return o1, o2, order()",
         "\"a,b\", \"b,a\", \"b,a\""},
        {"a label as the container", "local c, l = HUD.newComponent(nil, 1, 'c'), HUD.newComponent(nil, 4, 'l') "
                                     "return HUD.setComponentContainer(c, l), HUD.getComponentContainer(c), order()",
         "false, nil, \"c,l\""},
        {"a list as the container", "local c, l = HUD.newComponent(nil, 1, 'c'), HUD.newComponent(nil, 3, 'l') "
                                    "return HUD.setComponentContainer(c, l), HUD.getContainerChildCount(l)",
         "false, 0"},
        {"itself", "local c = HUD.newComponent(nil, 1, 'c') return HUD.setComponentContainer(c, c), HUD.getComponentContainer(c)", "false, nil"},
        {"its grandchild", "local a, b, g = HUD.newComponent(nil, 1, 'a'), HUD.newComponent(nil, 1, 'b'), HUD.newComponent(nil, 1, 'g') "
                           "HUD.setComponentContainer(b, a) HUD.setComponentContainer(g, b) "
                           "return HUD.setComponentContainer(a, g), HUD.getComponentContainer(a), order(), order(a), order(b), order(g)",
         "false, nil, \"a\", \"b\", \"g\", \"\""},
        {"nil for a top-level component", "local c = HUD.newComponent(nil, 1) return HUD.setComponentContainer(c, nil)", "false"},
        {"nil for a child", "local a, c = HUD.newComponent(nil, 1, 'a'), HUD.newComponent(nil, 1, 'c') HUD.setComponentContainer(c, a) "
                            "local inside = order() return HUD.setComponentContainer(c, nil), HUD.getComponentContainer(c), inside, order(), "
                            "HUD.getContainerChildCount(a)",
         "true, nil, \"a\", \"a,c\", 0"},
        {"an invalid container for a child", "local a, c = HUD.newComponent(nil, 1), HUD.newComponent(nil, 1) HUD.setComponentContainer(c, a) "
                                             "return HUD.setComponentContainer(c, obj()), HUD.getComponentContainer(c)",
         "true, nil"},
        {"already the child", "local a, c = HUD.newComponent(nil, 1), HUD.newComponent(nil, 1) HUD.setComponentContainer(c, a) "
                              "return HUD.setComponentContainer(c, a), HUD.getContainerChildCount(a)",
         "true, 1"},
        {"from one container to another", "local a, b, c = HUD.newComponent(nil, 1), HUD.newComponent(nil, 1, 'b'), HUD.newComponent(nil, 1) "
                                          "HUD.setComponentContainer(c, a) local n = HUD.getContainerChildCount(a) local ok = HUD.setComponentContainer(c, b) "
                                          "return n, ok, HUD.getContainerChildCount(a), HUD.getContainerChildCount(b), "
                                          "HUD.getComponentTag(HUD.getComponentContainer(c))",
         "1, true, 0, 1, \"b\""},
        {"another user's container", "local c = HUD.newComponent(nil, 1, 'c') return HUD.setComponentContainer(c, theirs(5)), "
                                     "HUD.getComponentContainer(c), order()",
         "false, nil, \"c\""},
        {"into another user's container", "local a = HUD.newComponent(nil, 1, 'a') return HUD.setComponentContainer(theirs(5), a), order(a)",
         "false, \"\""},
        {"children by index", "local a, b, c = HUD.newComponent(nil, 1), HUD.newComponent(nil, 1, 'b'), HUD.newComponent(nil, 1, 'c') "
                              "HUD.setComponentContainer(b, a) HUD.setComponentContainer(c, a) "
                              "return HUD.getComponentTag(HUD.getContainerChildAt(a, -1)), HUD.getComponentTag(HUD.getContainerChildAt(a, 1)), "
                              "HUD.getContainerChildAt(a, 2), HUD.getContainerChildCount(a), HUD.getContainerChildCount(b)",
         "\"b\", \"c\", nil, 2, 0"},
        {"higher z-order children last", "local a, b, c = HUD.newComponent(nil, 1), HUD.newComponent(nil, 1, 'b'), HUD.newComponent(nil, 1, 'c') "
                                         "HUD.setComponentZOrder(b, 200) HUD.setComponentContainer(b, a) HUD.setComponentContainer(c, a) return order(a)",
         "\"c,b\""},
        {"invalid handles", "local a = HUD.newComponent(nil, 1) return HUD.setComponentContainer(beyond(), a), HUD.setComponentContainer(me(), nil), "
                            "HUD.getComponentContainer(obj()), HUD.getContainerChildCount(nil), HUD.getContainerChildAt(me(), 0)",
         "false, false, nil, 0, nil"},
        {"a destroyed container", "local a, c = HUD.newComponent(nil, 1), HUD.newComponent(nil, 1, 'c') HUD.destroyComponent(a) "
                                  "return HUD.setComponentContainer(c, a), HUD.getComponentContainer(c), HUD.getContainerChildCount(a)",
         "false, nil, 0"},
    };
    RunCases(cases, sizeof cases / sizeof *cases);

    // A list's cell component is among its children, and leaving the list empties its cell.
    for (bool native : {false, true})
    {
        // Starts each pass with an empty tree, so the tags looked up below can only find this
        // pass's elements. Element pointers from the previous pass must not be used after this.
        ResetHUDs();
        HUDElement* list  = Tree()->NewComponent(HUDElement::kKindList, "list");
        HUDElement* label = Tree()->NewComponent(HUDElement::kKindLabel, "label");
        HUDElement* box   = Tree()->NewComponent(HUDElement::kKindContainer, "box");
        list->AddListColumn();
        list->AddListItem(String("a"), nullptr);
        list->AddListItem(String("b"), nullptr);
        // Puts the label into the second row, column 0. With the first row's cell left empty, the
        // clearing checked below has to find the right cell and cannot succeed by looking at the
        // first one alone.
        list->SetListItemChild(1, 0, label);
        // The cell makes the list the label's container. A script cannot get the same result with
        // setComponentContainer, which refuses a list, so the test builds this through the element
        // itself.
        ASSERT_EQ(label->container, list);
        // The child index counts components, not cells: the label sits in row 1 and is still child
        // 0, and the empty cell of row 0 adds nothing to the count.
        EXPECT_EQ(RunDirect("local l = HUD.getComponent(me(), 'list') return HUD.getContainerChildCount(l), "
                            "HUD.getComponentTag(HUD.getContainerChildAt(l, 0)), HUD.getComponentTag(HUD.getComponentContainer(HUD.getComponent(me(), 'label')))",
                            native),
                  "1, \"label\", \"list\"");
        // Takes the label out of the list by giving it a new container, without any call on the
        // list. The list has to be told of the loss by the move itself.
        EXPECT_EQ(RunDirect("return HUD.setComponentContainer(HUD.getComponent(me(), 'label'), HUD.getComponent(me(), 'box'))", native), "true");
        // Three links must change together: the label's container, the list's cell and the list's
        // children. A cell that kept its pointer would still name the label after it had moved,
        // and would dangle once the label was destroyed.
        EXPECT_EQ(label->container, box);
        EXPECT_EQ(list->listItems[1].children[0], nullptr) << "the cell let it go";
        EXPECT_TRUE(list->children.IsEmpty());
    }
}

// ---------------------------------------------------------------- flags and focus

TEST_F(HUDPlacementTest, FlagsAndTheFocus)
{
    // Put in front of every row's statement. It nests b in a, sizes both and then focuses b. The
    // sizes come before setFocus because a new component is 0 by 0, and the rows show that this
    // size costs a component the focus.
    const char* const focused = "local a, b = HUD.newComponent(nil, 1, 'a'), HUD.newComponent(nil, 2, 'b') HUD.setComponentContainer(b, a) "
                                "HUD.setComponentSize(a, 50, 50) HUD.setComponentSize(b, 50, 50) HUD.setFocus(b) ";
    // A row is a label, a statement, and the expected tag of the focused component with b's
    // visible flag. b loses the focus when it is itself hidden, deactivated, given opacity 0 or
    // resized to 0 by 0. Opacity 256 does the same, as it is cut to a byte and becomes 0. One side
    // of 0 is not enough: 0, 10 keeps the focus. Hiding the container a also keeps it, and b still
    // reports true, because isComponentVisible reads the component's own flag and not its
    // container's.
    const std::string rows[][3] = {
        {"hidden", "HUD.setComponentVisible(b, false)", "nil, false"},
        {"deactivated", "HUD.setComponentActive(b, false)", "nil, true"},
        {"transparent", "HUD.setComponentOpacity(b, 0)", "nil, true"},
        {"opacity 256", "HUD.setComponentOpacity(b, 256)", "nil, true"},
        {"resized to nothing", "HUD.setComponentSize(b, 0, 0)", "nil, true"},
        {"its container hidden", "HUD.setComponentVisible(a, false)", "\"b\", true"},
        {"resized to 0, 10", "HUD.setComponentSize(b, 0, 10)", "\"b\", true"},
        {"shown again", "HUD.setComponentVisible(b, true) HUD.setComponentActive(b, true)", "\"b\", true"},
    };
    for (bool native : {false, true})
        for (const auto& row : rows)
        {
            // Without this, components and the focus of the row before would still be there, and
            // b's state would not start fresh.
            ResetHUDs();
            // The prefix, the row's statement and the return are joined into one chunk, so the
            // statement can use the locals a and b. A missing focus reads as nil all the way
            // through getComponentTag.
            EXPECT_EQ(RunDirect(std::string(focused) + row[1] + " return HUD.getComponentTag(HUD.getFocusedComponent(me())), HUD.isComponentVisible(b)", native),
                      row[2])
                << row[0] << (native ? " (native)" : " (Lua)");
        }

    // flags(c, n) sets the flags and flags(c) reads them, so a row can start from 0 and see the
    // single bit a setter adds: visible 1, active 2, aspect-invariant 8, ignored by the mouse 32,
    // adjusted to pixels 64. Clearing four of these from 127 leaves 127 - 8 - 32 - 64 - 1 = 22, so
    // bits 2, 4 and 16 are left alone. Values follow Lua's truth rule: 1 and 'yes' set a flag, nil
    // clears it. The second result of flags holds the kind's state, where clipping is bit 2.
    const Case cases[] = {
        {"a new container's flags", "local c = HUD.newComponent(nil, 1) return HUD.isComponentVisible(c), HUD.isComponentActive(c), "
                                    "HUD.isComponentAspectInvariant(c), HUD.isComponentIgnoredByMouse(c), HUD.getContainerClipChildren(c)",
         "true, true, false, false, false"},
        {"a label is not active", "return HUD.isComponentActive(HUD.newComponent(nil, 4))", "false"},
        {"each flag its own bit", "local c = HUD.newComponent(nil, 1) flags(c, 0) HUD.setComponentVisible(c, true) local v = flags(c) "
                                  "flags(c, 0) HUD.setComponentActive(c, 1) local a = flags(c) flags(c, 0) HUD.setComponentAspectInvariant(c, true) "
                                  "local i = flags(c) flags(c, 0) HUD.setComponentIgnoredByMouse(c, 'yes') local m = flags(c) flags(c, 0) "
                                  "HUD.setComponentAdjustedToNearestPixels(c, true) local p = flags(c) return v, a, i, m, p",
         "1, 2, 8, 32, 64"},
        {"flags cleared", "local c = HUD.newComponent(nil, 1) flags(c, 127) HUD.setComponentAspectInvariant(c, false) "
                          "HUD.setComponentIgnoredByMouse(c, nil) HUD.setComponentAdjustedToNearestPixels(c, false) HUD.setComponentVisible(c, false) "
                          "return flags(c), HUD.isComponentAspectInvariant(c), HUD.isComponentIgnoredByMouse(c)",
         "22, false, false"},
        // The clip flag is the kind's state bit: an edit's secure display, a check's state.
        {"clipping on an edit", "local e = HUD.newComponent(nil, 6) HUD.setContainerClipChildren(e, true) local f, k = flags(e) "
                                "return HUD.getContainerClipChildren(e), k",
         "true, 2"},
        {"clipping on a check", "local e = HUD.newComponent(nil, 15) HUD.setContainerClipChildren(e, true) HUD.setContainerClipChildren(e, false) "
                                "local f, k = flags(e) return HUD.getContainerClipChildren(e), k",
         "false, 0"},
        {"invalid handles", "HUD.setComponentVisible(beyond(), false) HUD.setComponentActive(me(), false) "
                            "return HUD.isComponentVisible(obj()), HUD.isComponentActive(nil), HUD.getContainerClipChildren(gone())",
         "false, false, false"},
    };
    RunCases(cases, sizeof cases / sizeof *cases);
}

// ---------------------------------------------------------------- events

TEST_F(HUDPlacementTest, EventActions)
{
    // Event types count from 1 and slots from 0, so type n lands in slot n - 1, and the gain-focus
    // action is read from slot 6. Adding replaces what the slot held, and an action that is nil,
    // destroyed or another user's leaves it empty. Types outside 1 to 8 change nothing; 265 has 9
    // as its low byte, so cutting it to a byte does not bring it into range. In the last row an
    // action's handle is passed as the component, and the count of 1 shows that the action itself
    // survives.
    const Case cases[] = {
        {"slots by event type", "local c = HUD.newComponent(nil, 2) for i = 1, 8 do HUD.addComponentEventHandler(c, i, HUD.newAction(me(), 'e' .. i)) end "
                                "local r = {} for i = 0, 7 do r[#r + 1] = slot(c, i) end return unpack(r)",
         "\"e1\", \"e2\", \"e3\", \"e4\", \"e5\", \"e6\", \"e7\", \"e8\""},
        {"nil empties the slot", "local c = HUD.newComponent(nil, 2) HUD.addComponentEventHandler(c, hud.kEventTypeGainFocus, HUD.newAction(me(), 'g')) "
                                 "local before = slot(c, 6) HUD.addComponentEventHandler(c, hud.kEventTypeGainFocus, nil) return before, slot(c, 6)",
         "\"g\", nil"},
        {"another user's action empties it", "local c = HUD.newComponent(nil, 2) HUD.addComponentEventHandler(c, 5, HUD.newAction(me(), 'g')) "
                                             "HUD.addComponentEventHandler(c, 5, theirs(6)) return slot(c, 4)",
         "nil"},
        {"a destroyed action empties it", "local c, a = HUD.newComponent(nil, 2), HUD.newAction(me(), 'g') HUD.addComponentEventHandler(c, 5, a) "
                                          "HUD.destroyAction(a) HUD.addComponentEventHandler(c, 5, a) return slot(c, 4)",
         "nil"},
        {"types out of range", "local c = HUD.newComponent(nil, 2) local a = HUD.newAction(me(), 'g') for _, t in ipairs({0, 9, 265, -1}) do "
                               "HUD.addComponentEventHandler(c, t, a) end local r = {} for i = 0, 7 do r[#r + 1] = tostring(slot(c, i)) end return sorted(r)",
         "\"nil,nil,nil,nil,nil,nil,nil,nil\""},
        {"removed", "local c = HUD.newComponent(nil, 2) HUD.addComponentEventHandler(c, 5, HUD.newAction(me(), 'g')) "
                    "HUD.addComponentEventHandler(c, 6, HUD.newAction(me(), 'h')) HUD.removeComponentEventHandler(c, 5) "
                    "HUD.removeComponentEventHandler(c, 9) return slot(c, 4), slot(c, 5)",
         "nil, \"h\""},
        {"invalid components", "local a = HUD.newAction(me(), 'g') HUD.addComponentEventHandler(beyond(), 5, a) HUD.addComponentEventHandler(a, 5, a) "
                               "HUD.removeComponentEventHandler(me(), 5) return HUD.getActionCount(me())",
         "1"},
    };
    RunCases(cases, sizeof cases / sizeof *cases);

    // A mouse-enter action a script added runs when the pointer enters the component.
    for (bool native : {false, true})
    {
        // Clears what the previous pass left, including its "enter" action, which the lookup by
        // tag below could otherwise find.
        ResetHUDs();
        // Puts the pointer outside before the component exists, so the later move is a real entry
        // from outside and not the pointer's first known position.
        ASSERT_NO_FATAL_FAILURE(PointerPass(Vector2(0.9f, 0.9f)));
        // The box is centred and covers 25 to 75 percent of the viewport both ways. The action
        // holds a sleep command, so it is still running when the test looks; an empty action could
        // be over before IsActionRunning is asked.
        RunDirect("local c = HUD.newComponent(nil, 2, 'c') HUD.setComponentSize(c, 50, 50) "
                  "local a = HUD.newAction(me(), 'enter') HUD.beginActionCommand(a, hud.kCommandTypeSleep) HUD.pushActionCommandArgument(a, 1000) "
                  "HUD.endActionCommand(a) HUD.addComponentEventHandler(c, hud.kEventTypeMouseEnter, a)",
                  native);
        // The action was made by the script, so the test has to fetch it from the tree by its tag.
        // The check for null comes before its use in the two passes below.
        HUDAction* enter = Tree()->FindAction("enter");
        ASSERT_NE(enter, nullptr);
        // The pointer stays where it was, now with the component in place. This shows that adding
        // the handler does not start the action by itself.
        ASSERT_NO_FATAL_FAILURE(PointerPass(Vector2(0.9f, 0.9f)));
        EXPECT_FALSE(Tree()->IsActionRunning(enter)) << "outside";
        // Crosses into the box. The pointer's coordinates are not the percentages used by the
        // scripts: 0.1 lies near the centre here, while 10 percent would be outside a box that
        // starts at 25.
        ASSERT_NO_FATAL_FAILURE(PointerPass(Vector2(0.1f, 0.1f)));
        EXPECT_TRUE(Tree()->IsActionRunning(enter)) << "entered";
    }
}

// ---------------------------------------------------------------- screen space

TEST_F(HUDPlacementTest, MatchingScreenSpacePoints)
{
    // Two containers in the left and right halves, each holding a centred child of its own.
    const char* const two = "local a, b = HUD.newComponent(nil, 1), HUD.newComponent(nil, 1) "
                            "HUD.setComponentPosition(a, 25, 50) HUD.setComponentSize(a, 40, 40) HUD.setComponentPosition(b, 75, 40) "
                            "HUD.setComponentSize(b, 30, 60) local x, y = HUD.newComponent(nil, 1), HUD.newComponent(nil, 1) "
                            "HUD.setComponentContainer(x, a) HUD.setComponentContainer(y, b) HUD.setComponentSize(x, 20, 20) "
                            "HUD.setComponentPosition(y, 80, 30) HUD.setComponentSize(y, 10, 10) ";
    // Each row works from x in a and y in b, whose percentages mean different lengths. a spans 5
    // to 45 by 30 to 70, b spans 60 to 90 by 10 to 70, so y's centre is at 60 + 0.8 * 30 = 84 and
    // 10 + 0.3 * 60 = 28. To match it, x needs the position (84 - 5) / 40 = 197.5 percent and (28
    // - 30) / 40 = -5 percent, which works only because positions are not clamped. The corner rows
    // first give the moved component the origin of that corner. A refused match leaves x at its
    // default 50, 50.
    const std::string rows[][3] = {
        {"centres", "HUD.matchComponentScreenSpaceCenter(x, y) local p, q = HUD.getComponentScreenSpaceCenter(x) "
                    "local r, s = HUD.getComponentScreenSpaceCenter(y) return rnd(p - r, q - s)",
         "0, 0"},
        {"the origin lands on a corner", "HUD.setComponentOrigin(x, hud.kOriginTopLeft) HUD.matchComponentScreenSpaceTopLeftCorner(x, y) "
                                         "local p, q = HUD.getComponentScreenSpaceTopLeftCorner(x) local r, s = HUD.getComponentScreenSpaceTopLeftCorner(y) "
                                         "return rnd(p - r, q - s)",
         "0, 0"},
        {"bottom-right", "HUD.setComponentOrigin(x, hud.kOriginBottomRight) HUD.matchComponentScreenSpaceBottomRightCorner(x, y) "
                         "local p, q = HUD.getComponentScreenSpaceBottomRightCorner(x) local r, s = HUD.getComponentScreenSpaceBottomRightCorner(y) "
                         "return rnd(p - r, q - s)",
         "0, 0"},
        {"bottom-left and top-right", "HUD.setComponentOrigin(x, hud.kOriginBottomLeft) HUD.matchComponentScreenSpaceBottomLeftCorner(x, y) "
                                      "local p, q = HUD.getComponentScreenSpaceBottomLeftCorner(x) local r, s = HUD.getComponentScreenSpaceBottomLeftCorner(y) "
                                      "HUD.setComponentOrigin(y, hud.kOriginTopRight) HUD.matchComponentScreenSpaceTopRightCorner(y, x) "
                                      "local t, u = HUD.getComponentScreenSpaceTopRightCorner(y) local v, w = HUD.getComponentScreenSpaceTopRightCorner(x) "
                                      "return rnd(p - r, q - s, t - v, u - w)",
         "0, 0, 0, 0"},
        {"another user's component", "HUD.matchComponentScreenSpaceCenter(x, theirs(5)) return rnd(HUD.getComponentPosition(x))", "50, 50"},
        {"invalid handles", "HUD.matchComponentScreenSpaceCenter(x, nil) HUD.matchComponentScreenSpaceTopRightCorner(x, obj()) "
                            "HUD.matchComponentScreenSpaceCenter(beyond(), y) return rnd(HUD.getComponentPosition(x))",
         "50, 50"},
        {"a destroyed other", "HUD.destroyComponent(y) HUD.matchComponentScreenSpaceCenter(x, y) return rnd(HUD.getComponentPosition(x))", "50, 50"},
    };
    for (bool native : {false, true})
        for (const auto& row : rows)
        {
            // Needed for each row, since the matches move x and y and one row destroys y.
            ResetHUDs();
            // The shared set-up and the row form one chunk, which is how the row sees the locals
            // a, b, x and y. Rows return differences of two screen points, so 0 means the points
            // coincide wherever they are.
            EXPECT_EQ(RunDirect(std::string(two) + row[1], native), row[2]) << row[0] << (native ? " (native)" : " (Lua)");
        }
}

// ---------------------------------------------------------------- offscreen outputs

TEST_F(HUDPlacementTest, OffscreenOutputs)
{
    // Only a top-level component can draw into a map. While it does, it is missing from the
    // top-level order: "a,c,d" becomes "c,d". When it is taken out of the map it goes behind its
    // equals in z-order, which gives "c,d,a" and not the old order. The result says whether the
    // output changed, so the same call made twice in a row returns true and then false. A name
    // that does not load changes nothing and leaves the component in the order.
    const Case cases[] = {
        {"a child", "local a, c = HUD.newComponent(nil, 1), HUD.newComponent(nil, 1) HUD.setComponentContainer(c, a) "
                    "return HUD.setComponentOffscreenOutput(c, 'Panel')",
         "false"},
        {"into a map and back", "local a, c = HUD.newComponent(nil, 1, 'a'), HUD.newComponent(nil, 1, 'c') HUD.newComponent(nil, 1, 'd') "
                                "local first = HUD.setComponentOffscreenOutput(a, 'Panel') local without = order() "
                                "local again = HUD.setComponentOffscreenOutput(a, 'Panel') local back = HUD.setComponentOffscreenOutput(a, '') "
                                "return first, without, again, back, order(), HUD.setComponentOffscreenOutput(a, '')",
         "true, \"c,d\", false, true, \"c,d,a\", false"},
        {"nil as the name", "local a = HUD.newComponent(nil, 1, 'a') return HUD.setComponentOffscreenOutput(a, nil), order()", "false, \"a\""},
        {"a map that does not load logs", "local a = HUD.newComponent(nil, 1, 'a') return HUD.setComponentOffscreenOutput(a, 'Missing'), order()",
         "false, \"a\""},
        {"invalid handles", "return HUD.setComponentOffscreenOutput(beyond(), 'Panel'), HUD.setComponentOffscreenOutput(me(), '')", "false, false"},
        {"a destroyed component", "local a = HUD.newComponent(nil, 1) HUD.setComponentOffscreenOutput(a, 'Panel') HUD.destroyComponent(a) "
                                  "return HUD.setComponentOffscreenOutput(a, '')",
         "false"},
    };
    RunCases(cases, sizeof cases / sizeof *cases);
    for (bool native : {false, true})
    {
        ResetHUDs();
        // The table above has already asked for 'Missing', and so has the previous pass. Old lines
        // must go, or the check below would pass without a new message.
        log.Clear();
        // The component made here stays in the tree without an output, which matters for the count
        // checked below.
        RunDirect("HUD.setComponentOffscreenOutput(HUD.newComponent(nil, 1), 'Missing')", native);
        EXPECT_TRUE(log.Contains("Could not load resource 'Missing'"));
        RunDirect("HUD.setComponentOffscreenOutput(HUD.newComponent(nil, 1, 'p'), 'Panel')", native);
        // Two components exist but only one has an output, so a failed load must not leave an
        // empty entry behind. The assertion also guards the access to index 0 on the next line.
        ASSERT_EQ(Tree()->GetOffscreenOutputCount(), 1u);
        // Index 2 is the plain "Panel", not the one in Menus. Comparing pointers shows that the
        // output uses the very resource the fixture holds.
        EXPECT_EQ(Tree()->GetOffscreenOutputAt(0)->targetRenderMap, held[2]);
    }
    // A model in the folder Menus draws into its folder's map.
    ResetHUDs();
    // Runs the script as a handler of a model whose name puts it in Menus. Both "Panel" and
    // "Menus/Panel" exist, so this also settles the order: the folder's own map wins over the
    // plain name.
    EXPECT_EQ(RunInHandler("return HUD.setComponentOffscreenOutput(HUD.newComponent(nil, 1, 'p'), 'Panel')", HandlerInstance("Menus/Cases")), "true");
    ASSERT_EQ(Tree()->GetOffscreenOutputCount(), 1u);
    // Index 3 is "Menus/Panel". The same script text run directly in the loop above got index 2,
    // so the difference comes from the model's folder alone.
    EXPECT_EQ(Tree()->GetOffscreenOutputAt(0)->targetRenderMap, held[3]);
}

// ---------------------------------------------------------------- appearance

TEST_F(HUDPlacementTest, ColoursModesShapesAndImages)
{
    // Colour channels, opacity, modes and radii are cut to one byte: the fraction is dropped, a
    // negative number gives 0, and otherwise the low eight bits stay. So 255.9 gives 255, 256
    // gives 0 and 300 gives 300 - 256 = 44. A corner radius is cut first and then limited to 50,
    // so 80 gives 50 but 256 gives 0. Modes are not checked against the known ones, and 7 or 9
    // read back as set. Ellipse angles are neither wrapped nor limited: 450 and -30 stay.
    const Case cases[] = {
        {"a new component", "local c = HUD.newComponent(nil, 1) local r = {HUD.getComponentBackgroundColor(c)} "
                            "for _, v in ipairs({HUD.getComponentForegroundColor(c)}) do r[#r + 1] = v end "
                            "for _, v in ipairs({HUD.getComponentBorderColor(c)}) do r[#r + 1] = v end return unpack(r)",
         "68, 68, 68, 204, 255, 255, 255, 255, 0, 0, 0, 255"},
        {"colours read back", "local c = HUD.newComponent(nil, 1) HUD.setComponentBackgroundColor(c, 255, 128, 0, 255) "
                              "HUD.setComponentForegroundColor(c, 1, 2, 3, 4) HUD.setComponentBorderColor(c, 5, 6, 7, 8) "
                              "local r, g, b, a = HUD.getComponentBackgroundColor(c) local s, h, t, d = HUD.getComponentForegroundColor(c) "
                              "return r, g, b, a, s, h, t, d, HUD.getComponentBorderColor(c)",
         "255, 128, 0, 255, 1, 2, 3, 4, 5, 6, 7, 8"},
        {"channels out of range", "local c = HUD.newComponent(nil, 1) HUD.setComponentBorderColor(c, 255.9, 256, 300, -5) "
                                  "return HUD.getComponentBorderColor(c)",
         "255, 0, 44, 0"},
        {"colours of invalid handles", "local r, g, b, a = HUD.getComponentBackgroundColor(obj()) local s = HUD.getComponentForegroundColor(beyond()) "
                                       "return r, g, b, a, s, HUD.getComponentBorderColor(me())",
         "0, 0, 0, 0, 0, 0, 0, 0, 0"},
        {"opacity", "local c = HUD.newComponent(nil, 1) local before = HUD.getComponentOpacity(c) HUD.setComponentOpacity(c, 128) "
                    "local half = HUD.getComponentOpacity(c) HUD.setComponentOpacity(c, 256) return before, half, HUD.getComponentOpacity(c), "
                    "HUD.getComponentOpacity(obj())",
         "255, 128, 0, 0"},
        {"modes read back unchanged", "local c = HUD.newComponent(nil, 1) HUD.setComponentFillMode(c, 7) HUD.setComponentBlendMode(c, 2) "
                                      "HUD.setComponentShapeType(c, 9) HUD.setComponentBackgroundImageFilteringMode(c, 7) "
                                      "HUD.setComponentBackgroundImageAddressingMode(c, 0, 300) local u, v = HUD.getComponentBackgroundImageAddressingMode(c) "
                                      "return HUD.getComponentFillMode(c), HUD.getComponentBlendMode(c), HUD.getComponentShapeType(c), "
                                      "HUD.getComponentBackgroundImageFilteringMode(c), u, v",
         "7, 2, 9, 7, 0, 44"},
        {"new modes", "local c = HUD.newComponent(nil, 1) local u, v = HUD.getComponentBackgroundImageAddressingMode(c) "
                      "return HUD.getComponentFillMode(c), HUD.getComponentBlendMode(c), HUD.getComponentShapeType(c), "
                      "HUD.getComponentBackgroundImageFilteringMode(c), u, v",
         "0, 0, 0, 4, 1, 1"},
        {"modes of invalid handles", "local u, v = HUD.getComponentBackgroundImageAddressingMode(obj()) return HUD.getComponentFillMode(me()), "
                                     "HUD.getComponentBlendMode(nil), HUD.getComponentShapeType(beyond()), HUD.getComponentBackgroundImageFilteringMode(gone()), u, v",
         "0, 0, 0, 4, 1, 1"},
        {"corner radii", "local c, r = HUD.newComponent(nil, 1), {} r[1] = rnd(HUD.getComponentShapeRoundRectangleCornerRadius(c)) "
                         "for _, v in ipairs({12.7, 80, 75, 256, -3, 0.5, 50}) do HUD.setComponentShapeRoundRectangleCornerRadius(c, v) "
                         "r[#r + 1] = rnd(HUD.getComponentShapeRoundRectangleCornerRadius(c)) end "
                         "return unpack(r)",
         "5, 12, 50, 50, 0, 0, 0, 50"},
        {"ellipse angles", "local c = HUD.newComponent(nil, 1) local a, b = HUD.getComponentShapeEllipseMinAngle(c), HUD.getComponentShapeEllipseMaxAngle(c) "
                           "HUD.setComponentShapeEllipseMinAngle(c, 450) HUD.setComponentShapeEllipseMaxAngle(c, -30) "
                           "return rnd(a, b, HUD.getComponentShapeEllipseMinAngle(c), HUD.getComponentShapeEllipseMaxAngle(c), "
                           "HUD.getComponentShapeEllipseMinAngle(obj()), HUD.getComponentShapeEllipseMaxAngle(beyond()), "
                           "HUD.getComponentShapeRoundRectangleCornerRadius(me()))",
         "0, 360, 450, -30, 0, 360, 0"},
        {"UV offset and scale", "local c = HUD.newComponent(nil, 1) local a, b = HUD.getComponentBackgroundImageUVOffset(c) "
                                "local d, e = HUD.getComponentBackgroundImageUVScale(c) HUD.setComponentBackgroundImageUVOffset(c, 0.25, -2) "
                                "HUD.setComponentBackgroundImageUVScale(c, 3, 0.5) local f, g = HUD.getComponentBackgroundImageUVOffset(c) "
                                "return a, b, d, e, f, g, HUD.getComponentBackgroundImageUVScale(c)",
         "0, 0, 1, 1, 0.25, -2, 3, 0.5"},
        {"UV pairs of invalid handles", "local a, b = HUD.getComponentBackgroundImageUVOffset(obj()) return a, b, HUD.getComponentBackgroundImageUVScale(nil)",
         "1, 1, 1, 1"},
        {"no image", "local c = HUD.newComponent(nil, 1) return HUD.setComponentBackgroundImage(c, ''), HUD.getComponentBackgroundImageName(c)",
         "true, \"\""},
        {"an image", "local c = HUD.newComponent(nil, 1) return HUD.setComponentBackgroundImage(c, 'bg'), HUD.getComponentBackgroundImageName(c)",
         "true, \"bg\""},
        {"a missing image logs", "local c = HUD.newComponent(nil, 1) HUD.setComponentBackgroundImage(c, 'bg') "
                                 "return HUD.setComponentBackgroundImage(c, 'missing'), HUD.getComponentBackgroundImageName(c)",
         "false, \"bg\""},
        {"nil removes it", "local c = HUD.newComponent(nil, 1) HUD.setComponentBackgroundImage(c, 'bg') "
                           "return HUD.setComponentBackgroundImage(c, nil), HUD.getComponentBackgroundImageName(c)",
         "true, \"\""},
        {"images of invalid handles", "return HUD.setComponentBackgroundImage(obj(), 'bg'), HUD.getComponentBackgroundImageName(beyond())", "false, \"\""},
    };
    // What a bad handle reads as is not always what a new component has: opacity is 0 against 255,
    // colours are all 0, and the UV offset is 1, 1 against 0, 0. Modes and ellipse angles do agree
    // with a new component's. The image rows also fix that a failed load keeps the former image,
    // while nil removes it and counts as success.
    RunCases(cases, sizeof cases / sizeof *cases);

    // The wave takes its type byte and four numbers as given; a second call replaces them.
    for (bool native : {false, true})
    {
        // The tag "c" is used again in each pass, and the wave checked below must be the one this
        // pass sets.
        ResetHUDs();
        // The type 300 is cut to 44, while the other four numbers stay floats, so -1 and 1e6 come
        // through whole. The second call has a handle that is no component and must leave the
        // first wave alone.
        RunDirect("local c = HUD.newComponent(nil, 1, 'c') HUD.setComponentOpacityWaveModifier(c, 300, 0.5, -1, 0.25, 1e6) "
                  "HUD.setComponentOpacityWaveModifier(obj(), 1, 1, 1, 1, 1)",
                  native);
        // Entry 0 holds the opacity wave. It is read through a pointer that is kept, so that the
        // second call can be compared with it.
        const HUDElement::WaveModifier* wave = Tree()->FindComponent("c")->waveModifiers[0];
        ASSERT_NE(wave, nullptr);
        EXPECT_EQ(wave->type, 44u);
        // Exact comparison works here and below because 0.5, -1, 0.25 and 1e6 can all be held by a
        // float without rounding.
        EXPECT_EQ(wave->base, 0.5f);
        EXPECT_EQ(wave->amplitude, -1.0f);
        EXPECT_EQ(wave->phase, 0.25f);
        EXPECT_EQ(wave->frequency, 1e6f);
        // The local c ended with the first chunk, so this one finds the component again by its
        // tag.
        RunDirect("HUD.setComponentOpacityWaveModifier(HUD.getComponent(me(), 'c'), hud.kWaveTypeConstant, 1, 0, 0, 0)", native);
        // The second call must write into the wave that is already there. If it made a new one,
        // the kept pointer would be out of date and the two checks below would read the wrong
        // object.
        EXPECT_EQ(Tree()->FindComponent("c")->waveModifiers[0], wave);
        EXPECT_EQ(wave->type, 0u);
        EXPECT_EQ(wave->base, 1.0f);
    }
    // A model in the folder Menus binds its folder's image, and reads back the full name.
    ResetHUDs();
    // The script asks for 'Logo' and gets back "Menus/Logo", so the name returned is that of the
    // resource found, not the text that was passed in.
    EXPECT_EQ(RunInHandler("local c = HUD.newComponent(nil, 1) return HUD.setComponentBackgroundImage(c, 'Logo'), HUD.getComponentBackgroundImageName(c)",
                           HandlerInstance("Menus/Cases")),
              "true, \"Menus/Logo\"");
}

// ---------------------------------------------------------------- from a model's handler

TEST_F(HUDPlacementTest, AModelsHandlerPlacesAComponent)
{
    // Runs the placement calls inside a model's handler and not directly. The centre is at 20, 70
    // and the size is 10, 30, so the top-right corner is 20 + 10 / 2 = 25 and 70 + 30 / 2 = 85.
    EXPECT_EQ(RunInHandler("local c = HUD.newComponent(nil, 1, 'c') HUD.setComponentPosition(c, 20, 70) HUD.setComponentSize(c, 10, 30) "
                           "HUD.setComponentBackgroundColor(c, 1, 2, 3, 4) return rnd(HUD.getComponentScreenSpaceTopRightCorner(c))"),
              "25, 85");
    // Finding the tag here shows that a component made by a handler goes into the same tree the
    // test reads.
    const HUDElement* c = Tree()->FindComponent("c");
    ASSERT_NE(c, nullptr);
    // The four channels are packed with red in the highest byte and alpha in the lowest: 1, 2, 3,
    // 4 becomes 0x01020304. Four different values would show any swap in the order.
    EXPECT_EQ(c->backgroundColor, 0x01020304u);
}

// ---------------------------------------------------------------- allocations

TEST_F(HUDPlacementTest, PlacementAndAppearanceEntriesAllocateNothing)
{
    // The component is made once, before either pass and outside the measured loop, because
    // creating it may allocate.
    Tree()->NewComponent(HUDElement::kKindContainer, "c");
    for (bool native : {false, true})
    {
        // Chooses which version of the functions the chunk below gets, so it has to run before
        // RunString.
        SetCaseGlobals(native);
        // Running the chunk looks up the handle and defines the global function loop, so both are
        // done before the measuring starts. The loop handles only numbers and keeps its results in
        // locals, as building a table or a string would allocate in the script itself. Position
        // and opacity change on each turn, with i % 100 and i % 256 keeping them within 0 to 99
        // and 0 to 255. The results are added to n, and 10000 turns give even a rare allocation a
        // chance to show.
        ASSERT_TRUE(host->RunString("local c = HUD.getComponent(me(), 'c') "
                                    "function loop() local n = 0 for i = 1, 10000 do "
                                    "HUD.setComponentPosition(c, i % 100, 20) local x, y = HUD.getComponentPosition(c) "
                                    "HUD.setComponentOpacity(c, i % 256) local r, g, b, a = HUD.getComponentBackgroundColor(c) "
                                    "local p, q = HUD.getComponentScreenSpaceCenter(c) n = n + x + r + p "
                                    "end return n end"));
        RunLoopAllocatingNothing(native ? "native" : "Lua", 1);
        // Keeps the Lua stack level between the two passes; loop returns its sum, and nothing here
        // needs it.
        lua_pop(lua, 1);
        // Drops this pass's handles, which is why the chunk asks for "c" by its tag again in the
        // next pass and does not keep the old handle.
        host->ResetHandles();
    }
}
} // namespace
