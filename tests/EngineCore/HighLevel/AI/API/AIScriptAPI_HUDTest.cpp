/*
 * Checks the HUD functions scripts can call: components, focus and modal mode, hit tests, template
 * instances, validity reports and the handles scripts hold. Short Lua snippets run through
 * RunDirect, RunCases, Show or RunInHandler, and their results come back as text to compare, while
 * Tree() and RemoteTree() let the C++ side read or change the same HUD state directly. Many tests
 * loop over a native flag, so the same expectations are put to both the Lua and the native
 * adapter. State carries over between passes, so the loops reset HUDs, log, flags or handles
 * before relying on a count. The template tests add a fixture that builds templates in memory, and
 * two tests measure cost: one by the time spent per member, the other by memory requests in a
 * loop.
 */
#include <filesystem>
#include <string>
#include "EngineCore/HighLevel/AI/AIScriptHost.h"
#include "EngineCore/HighLevel/HUD/HUDTemplate.h"
#include "EngineCore/Kernel/ResourceFactory.h"
#include "EngineCore/Kernel/ResourceType.h"
#include "EngineCore/LowLevel/Core/File.h"
#include "EngineCore/LowLevel/Core/LogChannel.h"
#include "EngineCore/LowLevel/Core/MemoryReuse.h"
#include "AIScriptAPI_HUDFixture.h"
#include "support/CostRatio.h"

namespace
{
// GoogleTest names a suite after the fixture identifier given to TEST_F, so the alias files these
// tests under their own suite name while sharing the fixture unchanged.
typedef HUDPackageTest HUDComponentsTest;

// ---------------------------------------------------------------- finding the user

TEST_F(HUDComponentsTest, FindingTheUser)
{
    // Each row is a label, a script and the text its results must print as: values are joined by
    // ", ", strings keep their quotes and a missing value prints nil. The two halves differ on
    // purpose. Reading a count demands a valid local user and gives 0 otherwise, but newComponent
    // falls back to the local user when the argument names no user at all. A handle that does name
    // a user, such as remote() or notree(), gets no fallback and yields nil.
    const Case cases[] = {
        // Required: only a local user's handle.
        {"count of the local user", "HUD.newComponent(me(), 1) HUD.newComponent(me(), 2) return HUD.getComponentCount(me())", "2"},
        {"count with nil", "HUD.newComponent(me(), 1) return HUD.getComponentCount(nil)", "0"},
        {"count with 0", "HUD.newComponent(me(), 1) return HUD.getComponentCount(0)", "0"},
        {"count with 2.5", "HUD.newComponent(me(), 1) return HUD.getComponentCount(2.5)", "0"},
        {"count with a stale handle", "HUD.newComponent(me(), 1) return HUD.getComponentCount(gone())", "0"},
        {"count past the table", "HUD.newComponent(me(), 1) return HUD.getComponentCount(beyond())", "0"},
        {"count with an object handle", "HUD.newComponent(me(), 1) return HUD.getComponentCount(obj())", "0"},
        {"count with a component handle", "local c = HUD.newComponent(me(), 1) return HUD.getComponentCount(c)", "0"},
        {"count of the remote user", "HUD.newComponent(me(), 1) return HUD.getComponentCount(remote())", "0"},
        {"count of a user without HUD", "HUD.newComponent(me(), 1) return HUD.getComponentCount(notree())", "0"},
        // Or local: anything that names no user is the local user.
        {"made with nil", "local c = HUD.newComponent(nil, 4) return kind(c), HUD.getComponentCount(me())", "5, 1"},
        {"made with 0", "local c = HUD.newComponent(0, 4) return kind(c), HUD.getComponentCount(me())", "5, 1"},
        {"made with an object handle", "local c = HUD.newComponent(obj(), 4) return kind(c), HUD.getComponentCount(me())", "5, 1"},
        {"made with a stale handle", "local c = HUD.newComponent(gone(), 4) return kind(c), HUD.getComponentCount(me())", "5, 1"},
        {"made for the remote user", "return HUD.newComponent(remote(), 4), HUD.getComponentCount(me())", "nil, 0"},
        {"made for a user without HUD", "return HUD.newComponent(notree(), 4), HUD.getComponentCount(me())", "nil, 0"},
        {"looked up for the remote user", "HUD.newComponent(me(), 4, 't') return HUD.getComponent(remote(), 't')", "nil"},
    };
    // The division yields the number of rows, which works because cases is a real array here; on a
    // pointer the same expression would give a wrong count.
    RunCases(cases, sizeof cases / sizeof *cases);
    // Nothing reached the remote user's HUD.
    for (bool native : {false, true})
    {
        // Tries both forms, without and with a tag. The returned text is ignored, because the
        // check below reads the remote tree itself and would also notice a component that was made
        // but not handed back.
        RunDirect("HUD.newComponent(remote(), 4) HUD.newComponent(remote(), 4, 'r')", native);
        EXPECT_EQ(RemoteTree()->GetComponents().GetCount(), 0u);
    }
}

// ---------------------------------------------------------------- components

TEST_F(HUDComponentsTest, CreationTagsLookupAndDestruction)
{
    // The kind rows pin how a number becomes a component kind: the fraction is dropped, negatives
    // become 0 and larger values keep their low eight bits. So 259 - 256 gives 3, 300.9 becomes
    // 300 and then 44, and -1 gives 0 rather than 255. In the results kind(c) is the kind of
    // handle, 5 for a component, while ctype(c) is the component's own kind. The row that visits
    // each index sorts the tags first, so it does not depend on registry order.
    const Case cases[] = {
        {"a label", "local c = HUD.newComponent(nil, HUD.kComponentTypeLabel) return kind(c), ctype(c)", "5, 4"},
        {"kind 259 is a list", "return ctype(HUD.newComponent(nil, 259))", "3"},
        {"kind -1 is 0", "return ctype(HUD.newComponent(nil, -1))", "0"},
        {"kind 300.9 is 44", "return ctype(HUD.newComponent(nil, 300.9))", "44"},
        {"kind 10 is made as it is", "return ctype(HUD.newComponent(nil, 10))", "10"},
        {"one tag twice logs", "local a = HUD.newComponent(nil, 4, 't') local b = HUD.newComponent(nil, 4, 't') "
                               "return HUD.getComponentTag(a), b, HUD.getComponentCount(me())",
         "\"t\", nil, 1"},
        {"two arguments: no tag", "return HUD.getComponentTag(HUD.newComponent(nil, 4))", "nil"},
        {"a nil third: no tag", "return HUD.getComponentTag(HUD.newComponent(nil, 4, nil))", "nil"},
        {"a table third: no tag", "return HUD.getComponentTag(HUD.newComponent(nil, 4, {}))", "nil"},
        {"a number tag", "return HUD.getComponentTag(HUD.newComponent(nil, 4, 5))", "\"5\""},
        {"the empty tag twice logs", "local a = HUD.newComponent(nil, 4, '') local b = HUD.newComponent(nil, 4, '') "
                                     "return HUD.getComponentTag(a), b",
         "\"\", nil"},
        {"untagged ones never clash", "HUD.newComponent(nil, 4) HUD.newComponent(nil, 4) return HUD.getComponentCount(me())", "2"},
        // Indices run over the registry; -1 counts as 0.
        {"index -1 is index 0", "HUD.newComponent(nil, 1) HUD.newComponent(nil, 1) "
                                "return same(HUD.getComponentAt(me(), -1), HUD.getComponentAt(me(), 0))",
         "true"},
        {"index count and beyond", "HUD.newComponent(nil, 1) HUD.newComponent(nil, 1) "
                                   "return HUD.getComponentAt(me(), 2), HUD.getComponentAt(me(), 1e12)",
         "nil, nil"},
        {"every index reaches one component once",
         "for _, t in ipairs({'e', 'b', 'd', 'a', 'c'}) do HUD.newComponent(nil, 1, t) end "
         "local n, seen = HUD.getComponentCount(me()), {} "
         "for i = 0, n - 1 do seen[#seen + 1] = HUD.getComponentTag(HUD.getComponentAt(me(), i)) end "
         "return n, sorted(seen)",
         "5, \"a,b,c,d,e\""},
        {"index of another user", "HUD.newComponent(nil, 1) return HUD.getComponentAt(remote(), 0), HUD.getComponentAt(obj(), 0)",
         "nil, nil"},
        // Lookup by tag: a new handle each time, nothing logged when nothing is found.
        {"a tag looked up twice", "HUD.newComponent(nil, 4, 't') local a, b = HUD.getComponent(me(), 't'), HUD.getComponent(nil, 't') "
                                  "return a ~= b, same(a, b), kind(a)",
         "true, true, 5"},
        {"an unknown tag", "HUD.newComponent(nil, 4, 't') return HUD.getComponent(me(), 'zz'), HUD.getComponent(me())", "nil, nil"},
        {"a number tag looked up", "HUD.newComponent(nil, 4, '7') return kind(HUD.getComponent(me(), 7))", "5"},
        {"tag of an invalid handle", "return HUD.getComponentTag(beyond()), HUD.getComponentTag(me()), HUD.getComponentTag(nil)", "nil, nil, nil"},
        // Destruction, and the member's handles afterwards.
        {"destroyed earlier in the call", "local c = HUD.newComponent(nil, 4, 't') HUD.destroyComponent(c) "
                                          "return kind(c), HUD.getComponentTag(c), HUD.getComponentCount(me()), HUD.getComponent(me(), 't')",
         "nil, nil, 0, nil"},
        {"the tag is free again", "HUD.destroyComponent(HUD.newComponent(nil, 4, 't')) return kind(HUD.newComponent(nil, 4, 't'))", "5"},
        {"destroying through invalid handles", "HUD.newComponent(nil, 4) HUD.destroyComponent(beyond()) HUD.destroyComponent(me()) "
                                               "HUD.destroyComponent(obj()) HUD.destroyComponent(nil) return HUD.getComponentCount(me())",
         "1"},
        {"destroyed twice", "local c = HUD.newComponent(nil, 4) HUD.destroyComponent(c) HUD.destroyComponent(c) "
                            "return HUD.getComponentCount(me())",
         "0"},
    };
    RunCases(cases, sizeof cases / sizeof *cases);
}

// A refused tag must give the script nil and leave exactly one log entry, with the same text and
// channel through either adapter.
TEST_F(HUDComponentsTest, ATagInUseIsRefusedWithTheTreeWarning)
{
    for (bool native : {false, true})
    {
        // Without the reset, 't' would still be taken in the second pass; the first creation would
        // then be refused as well and log a second entry.
        ResetHUDs();
        // The log is shared by both passes, so it is emptied for the entry count to cover this run
        // alone.
        log.Clear();
        EXPECT_EQ(RunDirect("HUD.newComponent(nil, 2, 't') return HUD.newComponent(nil, 2, 't')", native), "nil");
        // A fatal check, because the lines below index entry 0 and must not run on an empty log.
        ASSERT_EQ(log.Entries().size(), 1u);
        EXPECT_EQ(log.Entries()[0].channel, kLogChannelNone);
        EXPECT_EQ(log.Entries()[0].text, "Could not create component : tag 't' already in use");
    }
}

// ---------------------------------------------------------------- focus and modal mode

TEST_F(HUDComponentsTest, FocusAndModalMode)
{
    // Kinds 2, 3, 6, 11 and 15 accept the focus, 4 and 5 refuse it. The flag values 6 and 5 are
    // binary 110 and 101: the first lacks the lowest bit (the invisible row), the second the next
    // one (the inactive row). A refused setFocus leaves the earlier focus in place. killFocus
    // answers true even when nothing had the focus, so false means the user was invalid, and here
    // nil does not stand for the local user. modal() gives the length of the modal list, which
    // holds a component at most once.
    const Case cases[] = {
        {"a button takes the focus", "local b = HUD.newComponent(nil, 2) return HUD.setFocus(b), same(HUD.getFocusedComponent(me()), b)",
         "true, true"},
        {"an invisible button does not", "local a, b = HUD.newComponent(nil, 2), HUD.newComponent(nil, 2) HUD.setFocus(a) flags(b, 6) "
                                         "return HUD.setFocus(b), same(HUD.getFocusedComponent(me()), a)",
         "false, true"},
        {"an inactive button does not", "local b = HUD.newComponent(nil, 2) flags(b, 5) return HUD.setFocus(b), HUD.getFocusedComponent(me())",
         "false, nil"},
        {"a label does not", "local b = HUD.newComponent(nil, 4) return HUD.setFocus(b), HUD.getFocusedComponent(me())", "false, nil"},
        {"a picture does not", "local b = HUD.newComponent(nil, 5) return HUD.setFocus(b), HUD.getFocusedComponent(me())", "false, nil"},
        {"lists, edits, sliders and checks do", "local r = {} for _, k in ipairs({3, 6, 11, 15}) do "
                                                "r[#r + 1] = tostring(HUD.setFocus(HUD.newComponent(nil, k))) end return sorted(r)",
         "\"true,true,true,true\""},
        {"killing no focus", "return HUD.killFocus(me()), HUD.getFocusedComponent(me())", "true, nil"},
        {"killing the focus", "HUD.setFocus(HUD.newComponent(nil, 2)) return HUD.killFocus(me()), HUD.getFocusedComponent(me())",
         "true, nil"},
        {"kill for invalid users", "local b = HUD.newComponent(nil, 2) HUD.setFocus(b) "
                                   "return HUD.killFocus(nil), HUD.killFocus(obj()), HUD.killFocus(remote()), HUD.killFocus(gone()), "
                                   "same(HUD.getFocusedComponent(me()), b)",
         "false, false, false, false, true"},
        {"focus through invalid handles", "return HUD.setFocus(beyond()), HUD.setFocus(me()), HUD.setFocus(nil)", "false, false, false"},
        {"the focus of invalid users", "HUD.setFocus(HUD.newComponent(nil, 2)) return HUD.getFocusedComponent(nil), "
                                       "HUD.getFocusedComponent(obj()), HUD.getFocusedComponent(remote())",
         "nil, nil, nil"},
        {"a focused component destroyed", "local b = HUD.newComponent(nil, 2) HUD.setFocus(b) HUD.destroyComponent(b) "
                                          "return HUD.setFocus(b), HUD.getFocusedComponent(me())",
         "false, nil"},
        // Modal mode.
        {"entering twice", "local c = HUD.newComponent(nil, 1) return HUD.enterModalMode(c), HUD.enterModalMode(c), modal()",
         "true, false, 1"},
        {"leaving and entering again", "local c = HUD.newComponent(nil, 1) HUD.enterModalMode(c) HUD.leaveModalMode(c) "
                                       "return modal(), HUD.enterModalMode(c)",
         "0, true"},
        {"leaving one that is not in the list", "local a, b = HUD.newComponent(nil, 1), HUD.newComponent(nil, 1) HUD.enterModalMode(a) "
                                                "HUD.leaveModalMode(b) return modal(), HUD.enterModalMode(a)",
         "1, false"},
        {"leaving from the middle", "local a, b, c = HUD.newComponent(nil, 1), HUD.newComponent(nil, 1), HUD.newComponent(nil, 1) "
                                    "HUD.enterModalMode(a) HUD.enterModalMode(b) HUD.enterModalMode(c) HUD.leaveModalMode(b) "
                                    "return modal(), HUD.enterModalMode(b)",
         "2, true"},
        {"modal mode through invalid handles", "HUD.leaveModalMode(beyond()) HUD.leaveModalMode(me()) "
                                               "return HUD.enterModalMode(beyond()), HUD.enterModalMode(me()), modal()",
         "false, false, 0"},
        {"a modal component destroyed", "local c = HUD.newComponent(nil, 1) HUD.enterModalMode(c) HUD.destroyComponent(c) "
                                        "HUD.leaveModalMode(c) return modal(), HUD.enterModalMode(c)",
         "0, false"},
    };
    RunCases(cases, sizeof cases / sizeof *cases);
}

// ---------------------------------------------------------------- hit tests

TEST_F(HUDComponentsTest, HitTestsAndTheComponentUnderTheCursor)
{
    // Unlike newComponent, the hit-test calls do not read nil as the local user: each invalid user
    // gives nil.
    const Case neutral[] = {
        {"point of invalid users", "return HUD.getComponentAtPoint(nil, 50, 50), HUD.getComponentAtPoint(obj(), 50, 50), "
                                   "HUD.getComponentAtPoint(remote(), 50, 50), HUD.getComponentAtPoint(gone(), 50, 50)",
         "nil, nil, nil, nil"},
        {"under the cursor of invalid users", "return HUD.getUnderCursorComponent(nil), HUD.getUnderCursorListItem(nil), "
                                              "HUD.getUnderCursorComponent(obj()), HUD.getUnderCursorListItem(remote()), "
                                              "HUD.getUnderCursorListItem(gone())",
         "nil, nil, nil, nil, nil"},
    };
    RunCases(neutral, sizeof neutral / sizeof *neutral);

    // A full-size container with a centred child, and a small box over the bottom-left corner.
    HUDElement* box   = Tree()->NewComponent(HUDElement::kKindContainer, "box");
    // Pictures serve as targets here, so hit testing is shown to cover kinds that cannot take the
    // focus.
    HUDElement* child = Tree()->NewComponent(HUDElement::kKindPicture, "child");
    HUDElement* low   = Tree()->NewComponent(HUDElement::kKindPicture, "low");
    ASSERT_TRUE(box && child && low);
    // HUD space runs from -1 to 1 on both axes, so a size of 2 by 2 around the centre fills the
    // screen.
    box->size = Vector2(2.0f, 2.0f);
    ASSERT_TRUE(box->AddChild(child));
    // Spans -0.25 to 0.25 around the centre, so it covers the middle of the screen but neither of
    // the other two probe points.
    child->size   = Vector2(0.5f, 0.5f);
    low->position = Vector2(-1.0f, -1.0f); // centred on the corner
    // Reaches from -1.1 to -0.9 on both axes, so the corner point lies well inside and not on an
    // edge.
    low->size     = Vector2(0.2f, 0.2f);
    low->zOrder   = 200;
    // The z-order was written straight into the field, so the tree has to be told to place the
    // component anew; low must rank above the full-size box for the corner probe to find it.
    Tree()->SortComponent(low);
    // Script points are percentages from the bottom-left corner, where HUD space is -1 to 1. So
    // 50, 50 is the centre (0, 0), 0, 0 is the corner (-1, -1) under low, and 10, 90 is (-0.8,
    // 0.8), where just the box lies. The handles are turned into tags because a lookup gives a new
    // handle each time and tags can be compared as text.
    const char* const at = "return HUD.getComponentTag(HUD.getComponentAtPoint(me(), 50, 50)), "
                           "HUD.getComponentTag(HUD.getComponentAtPoint(me(), 0, 0)), HUD.getComponentTag(HUD.getComponentAtPoint(me(), 10, 90))";
    for (bool native : {false, true})
    {
        // Adds the adapter's name to a failure message, which otherwise could not tell the two
        // passes apart.
        SCOPED_TRACE(native ? "native" : "Lua");
        // Flags and opacity are set afresh because the previous pass ends with the child at
        // opacity 0, which would make the first expectation fail.
        child->flags = HUDElement::kFlagVisible;
        child->opacity = 255;
        EXPECT_EQ(RunDirect(at, native), "\"child\", \"low\", \"box\"");
        // A component ignored by the mouse lets the hit fall through to what lies behind it, here
        // its own container.
        child->flags |= HUDElement::kFlagIgnoredByMouse;
        EXPECT_EQ(RunDirect(at, native), "\"box\", \"low\", \"box\"");
        // Plain assignment drops the ignored-by-mouse flag again, so the next result depends on
        // the opacity alone.
        child->flags   = HUDElement::kFlagVisible;
        child->opacity = 0;
        EXPECT_EQ(RunDirect(at, native), "\"box\", \"low\", \"box\"");
    }
    // Destroys box, child and low, so the three pointers must not be used below this point, and
    // leaves the list as the single component for the cursor tests.
    Tree()->Clear();

    // A full-screen list of 10 rows of a quarter of its height; its bar is the strip right of
    // x 0.6 (HUD space).
    HUDElement* list = Tree()->NewComponent(HUDElement::kKindList, "list");
    ASSERT_NE(list, nullptr);
    list->size = Vector2(2.0f, 2.0f);
    // The width is a share of the list's own width: 0.2 of 2.0 is 0.4, which puts the bar's left
    // edge at 1.0 - 0.4 = 0.6.
    list->SetListVerticalScrollBarWidth(0.2f);
    list->SetListVerticalScrollBarArrowHeight(0.1f);
    // A quarter of the height 2.0 is 0.5, so the rows cover y 1.0 to 0.5, then 0.5 to 0.0, and so
    // on. Four of the ten rows fit, which gives the bar something to scroll.
    list->SetListItemsHeight(0.25f);
    for (int i = 0; i < 10; ++i) list->AddListItem(String("row"), nullptr);
    const char* const under = "return HUD.getComponentTag(HUD.getUnderCursorComponent(me())), HUD.getUnderCursorListItem(me())";
    for (bool native : {false, true})
    {
        SCOPED_TRACE(native ? "native" : "Lua");
        // The end of the pass hides the list, so the second pass has to show it again first.
        list->flags |= HUDElement::kFlagVisible;
        // The under-cursor getters report what a pointer pass found, so one has to run after each
        // move or flag change and before the script asks. The wrapper is needed because a fatal
        // failure inside a helper returns from the helper alone and would let this test carry on.
        // At y 0.4 the pointer is in the row from 0.5 to 0.0, which is index 1 counted from 0.
        ASSERT_NO_FATAL_FAILURE(PointerPass(Vector2(-0.5f, 0.4f)));
        EXPECT_EQ(RunDirect(under, native), "\"list\", 1") << "the second row";
        // x 0.9 lies right of 0.6 and so on the bar: the list is still the component under the
        // cursor, but no row is.
        ASSERT_NO_FATAL_FAILURE(PointerPass(Vector2(0.9f, 0.0f)));
        EXPECT_EQ(RunDirect(under, native), "\"list\", nil") << "the scroll bar";
        list->flags &= ~HUDElement::kFlagVisible;
        // The same point as the first probe, so the changed answer can come from the cleared
        // visible flag alone.
        ASSERT_NO_FATAL_FAILURE(PointerPass(Vector2(-0.5f, 0.4f)));
        EXPECT_EQ(RunDirect(under, native), "nil, nil") << "nothing";
    }
}

// ---------------------------------------------------------------- templates

class HUDTemplatesTest : public HUDComponentsTest
{
protected:
    // The base fixture goes first because Template uses its kernel and its directory. Both steps
    // are wrapped so that a fatal failure in a helper ends the set-up as well.
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(HUDComponentsTest::SetUp());
        // All three names end in "Main", so a test can tell whether a name was used as given or
        // completed with a folder.
        for (const char* name : {"Main", "Menus/Main", "Other/Main"}) ASSERT_NO_FATAL_FAILURE(Template(name));
    }
    // Gives back the references in held while the base fixture, whose kernel made the templates,
    // is still up; the base is torn down last.
    void TearDown() override
    {
        for (Resource* r : held) r->Release();
        HUDComponentsTest::TearDown();
    }
    // A template the factory hands out without a file: a container "a" holding a label "b",
    // and the start action "go" (read from a start section) that hides "b"; the label's tag
    // names the template, so a test sees which one was used.
    void Template(const char* name)
    {
        // The cast is unchecked and relies on the requested type matching the class. A null result
        // stays null through it, so the check on the next line still works.
        HUDTemplate* t = static_cast<HUDTemplate*>(kernel.GetResourceFactory()->NewResource(kResourceTypeHUD, String(name)));
        ASSERT_NE(t, nullptr);
        // Stored before any later check can leave the function, so a template that is only half
        // built is still released in TearDown.
        held.push_back(t);
        HUDTemplateComponent* a = t->NewComponentRecord(String("a"), HUDElement::kKindContainer);
        HUDTemplateComponent* b = t->NewComponentRecord(String("b"), HUDElement::kKindLabel);
        ASSERT_TRUE(a && b);
        a->flags = b->flags = HUDElement::kFlagVisible;
        // The container is given by name; the pointer between the two components comes into being
        // when an instance is made.
        b->containerName    = "a";
        b->text             = name;
        t->NewActionRecord(String("go"))->commands.Add(String("<4><4,1>b<3,1>0"));
        // The start action's name comes from the file's first section.
        File           file;
        // The section's size counts the four-byte length and the two characters of "go", 6 in all,
        // and does not include the size field itself. With that field the buffer holds 10 bytes.
        const uint32_t size = 4 + 2, length = 2;
        ASSERT_TRUE(file.OpenForWrite(dir.File("start.bin").c_str(), true));
        file.GetBuffer().Append(4, &size);
        file.GetBuffer().Append(4, &length);
        file.GetBuffer().Append(2, "go");
        // Back to the start, so that ReadBody reads the bytes that were just appended.
        file.SetPosition(0);
        t->ReadBody(file, 12);
    }
    // Holds one reference for each template made in these tests, including the big ones of the
    // cost test; TearDown releases them.
    std::vector<Resource*> held;
};

// An instance has no object of its own: its members are ordinary tree members whose tags begin
// with the prefix and a dot, and destruction finds them by that text.
TEST_F(HUDTemplatesTest, InstancesAreMadeAndDestroyedByPrefix)
{
    // Both calls insist on a valid user, so nil is no fallback here. In the destruction row four
    // components survive: 'm', which lacks the dot, 'mx.a' and 'mx.b', whose prefix merely starts
    // with m, and 'mx.a2', which was made by hand. Leaving the prefix out means the empty one, so
    // the text searched for is just ".": '.a' goes while 'a.b' stays.
    const Case cases[] = {
        {"an instance", "return HUD.newTemplateInstance(me(), 'Main', 'm'), HUD.getComponentCount(me()), "
                        "kind(HUD.getComponent(me(), 'm.a')), kind(HUD.getComponent(me(), 'm.b'))",
         "true, 2, 5, 5"},
        {"the empty name", "return HUD.newTemplateInstance(me(), '', 'm'), HUD.getComponentCount(me())", "false, 0"},
        {"no name", "return HUD.newTemplateInstance(me(), nil, 'm'), HUD.getComponentCount(me())", "false, 0"},
        {"two arguments", "return HUD.newTemplateInstance(me(), 'Main'), HUD.getComponentCount(me())", "false, 0"},
        {"nil as the user", "return HUD.newTemplateInstance(nil, 'Main', 'm'), HUD.getComponentCount(me())", "false, 0"},
        {"invalid users", "return HUD.newTemplateInstance(obj(), 'Main', 'm'), HUD.newTemplateInstance(remote(), 'Main', 'm'), "
                          "HUD.newTemplateInstance(gone(), 'Main', 'm'), HUD.getComponentCount(me())",
         "false, false, false, 0"},
        {"a template that does not load logs", "return HUD.newTemplateInstance(me(), 'Missing', 'm'), HUD.getComponentCount(me())",
         "false, 0"},
        {"a name leading outside logs", "return HUD.newTemplateInstance(me(), '../Main', 'm'), HUD.getComponentCount(me())", "false, 0"},
        {"a name with a folder", "HUD.newTemplateInstance(me(), 'Other/Main', 'm') return HUD.getComponentCount(me())", "2"},
        {"two instances", "HUD.newTemplateInstance(me(), 'Main', 'm') HUD.newTemplateInstance(me(), 'Main', 'n') "
                          "return HUD.getComponentCount(me())",
         "4"},
        // Destruction by prefix: "m." and nothing else.
        {"destroying an instance",
         "HUD.newTemplateInstance(me(), 'Main', 'm') HUD.newTemplateInstance(me(), 'Main', 'mx') "
         "HUD.newComponent(nil, 1, 'm') HUD.newComponent(nil, 1, 'mx.a2') HUD.destroyTemplateInstance(me(), 'm') "
         "return HUD.getComponent(me(), 'm.a'), HUD.getComponent(me(), 'm.b'), kind(HUD.getComponent(me(), 'm')), "
         "kind(HUD.getComponent(me(), 'mx.a')), kind(HUD.getComponent(me(), 'mx.a2')), HUD.getComponentCount(me())",
         "nil, nil, 5, 5, 5, 4"},
        {"destroying without a prefix", "HUD.newComponent(nil, 1, '.a') HUD.newComponent(nil, 1, 'a.b') HUD.destroyTemplateInstance(me()) "
                                        "return HUD.getComponent(me(), '.a'), kind(HUD.getComponent(me(), 'a.b'))",
         "nil, 5"},
        {"destroying for invalid users", "HUD.newTemplateInstance(me(), 'Main', 'm') HUD.destroyTemplateInstance(nil, 'm') "
                                         "HUD.destroyTemplateInstance(obj(), 'm') HUD.destroyTemplateInstance(remote(), 'm') "
                                         "return HUD.getComponentCount(me())",
         "2"},
        {"handles of a destroyed instance", "HUD.newTemplateInstance(me(), 'Main', 'm') local b = HUD.getComponent(me(), 'm.b') "
                                            "HUD.destroyTemplateInstance(me(), 'm') return kind(b), HUD.getComponentTag(b)",
         "nil, nil"},
    };
    RunCases(cases, sizeof cases / sizeof *cases);

    // The start action runs on the new instance; the loads that fail say so.
    for (bool native : {false, true})
    {
        // Frees the prefix 'm' and the actions of the first pass, so the second pass makes its own
        // instance.
        ResetHUDs();
        log.Clear();
        RunDirect("HUD.newTemplateInstance(me(), 'Main', 'm')", native);
        // Actions get the prefix too, so the template's "go" is registered as "m.go".
        HUDAction* go = Tree()->FindAction("m.go");
        ASSERT_NE(go, nullptr);
        EXPECT_TRUE(Tree()->IsActionRunning(go));
        // The label's text shows that the template "Main" was used: a direct run has no model
        // folder to complete the name with.
        EXPECT_EQ(Tree()->FindComponent("m.b")->text, String("Main"));
        // The container must be the copy inside this instance, which shows that names in the
        // template are resolved with the prefix added.
        EXPECT_EQ(Tree()->FindComponent("m.b")->container, Tree()->FindComponent("m.a"));
        RunDirect("HUD.newTemplateInstance(me(), 'Missing', 'm')", native);
        EXPECT_TRUE(log.Contains("Could not load resource 'Missing'"));
        log.Clear();
        // One name climbs out with "..", the other is absolute. Both must be refused by name in
        // the log, so neither gets as far as the load error seen for 'Missing'.
        RunDirect("HUD.newTemplateInstance(me(), '../Main', 'x') HUD.newTemplateInstance(me(), '/tmp/Main', 'y')", native);
        EXPECT_TRUE(log.ContainsSubstring("Refused resource name '../Main'"));
        EXPECT_TRUE(log.ContainsSubstring("Refused resource name '/tmp/Main'"));
        // A refusal must not leave members behind under the new prefix.
        EXPECT_EQ(Tree()->FindComponent("x.a"), nullptr);
        EXPECT_EQ(Tree()->FindComponent("y.a"), nullptr);
    }
}

// A model in the folder Menus finds "Main" under its folder; a name with a folder is used as
// it is.
TEST_F(HUDTemplatesTest, NamesAreCompletedWithTheRunningModelsFolder)
{
    // The part of the name before the slash, "Menus", is the folder under test; the script has to
    // run in this instance's handler for the completion to happen.
    AIInstance* menus = HandlerInstance("Menus/Cases");
    ASSERT_NE(menus, nullptr);
    // Two instances of two components each give 4. The count alone cannot tell the templates
    // apart, hence the look at the label texts below.
    EXPECT_EQ(RunInHandler("HUD.newTemplateInstance(me(), 'Main', 'm') HUD.newTemplateInstance(me(), 'Other/Main', 'o') "
                           "return HUD.getComponentCount(me())",
                           menus),
              "4");
    EXPECT_EQ(Tree()->FindComponent("m.b")->text, String("Menus/Main"));
    EXPECT_EQ(Tree()->FindComponent("o.b")->text, String("Other/Main"));
}

// Making and destroying an instance of n members cost n: three quarters of them labels, half
// of those inside containers, buttons whose click actions are instance actions, the rest
// actions and timers ticking them. Each size is made and destroyed twice and the quicker of
// the two rounds counts: the first round of the large size also pays for fresh memory pages,
// which a loaded machine makes vary.
TEST_F(HUDTemplatesTest, MakingAndDestroyingABigInstanceCostsItsSize)
{
    // Builds a template of n members, then makes and destroys an instance of it twice. Returns the
    // quicker destruction time and hands the quicker creation time back through making.
    auto timed = [this](uint32_t n, double& making) {
        const String name(("Big" + std::to_string(n)).c_str());
        HUDTemplate* t = static_cast<HUDTemplate*>(kernel.GetResourceFactory()->NewResource(kResourceTypeHUD, name));
        EXPECT_NE(t, nullptr);
        // A fatal assertion contains a plain return and would not compile in a lambda that returns
        // a double, so the null case is left by hand.
        if (!t) return 0.0;
        held.push_back(t);
        // For n = 5000 this gives 3750 components, 625 actions and 625 timers. The timers take the
        // remainder, so the three add up to exactly n, which the count check below relies on.
        const uint32_t components = n / 4 * 3, actions = n / 8, timers = n - components - actions;
        for (uint32_t i = 0; i < components; ++i)
        {
            // Components come in groups of four: a container, then a button, then two labels.
            const uint8_t         kind = i % 4 == 0 ? HUDElement::kKindContainer : (i % 4 == 1 ? HUDElement::kKindButton : HUDElement::kKindLabel);
            HUDTemplateComponent* c    = t->NewComponentRecord(String(("c" + std::to_string(i)).c_str()), kind);
            if (!c) continue;
            // i - i % 4 is the first index of the group, so c5, c6 and c7 all name c4. A container
            // therefore comes before the members that name it.
            if (i % 4 != 0) c->containerName = ("c" + std::to_string(i - i % 4)).c_str();
            // The modulo keeps the index within the actions that exist: with 625 actions, button
            // c629 names a4.
            if (kind == HUDElement::kKindButton) c->onClickActionName = ("a" + std::to_string(i % actions)).c_str();
        }
        // The buttons above already name these actions. That works because records store names,
        // and nothing is looked up until an instance is made.
        for (uint32_t i = 0; i < actions; ++i) t->NewActionRecord(String(("a" + std::to_string(i)).c_str()));
        for (uint32_t i = 0; i < timers; ++i)
            if (HUDTemplateTimer* r = t->NewTimerRecord(String(("t" + std::to_string(i)).c_str()))) r->tickActionName = ("a" + std::to_string(i % actions)).c_str();
        double destroying = 0.0;
        for (int round = 0; round < 2; ++round)
        {
            // An empty tree for each round keeps the prefix 'p' free and the member counts exact.
            ResetHUDs();
            // Another member of the same tree stays, its slot naming an instance action cleared.
            HUDElement*  other = Tree()->NewComponent(HUDElement::kKindButton, "other");
            // The measured time includes running the one-line script, a fixed cost that matters
            // less as n grows.
            const double made  = CostRatio::Seconds([&] {
                EXPECT_EQ(RunDirect(std::string("return HUD.newTemplateInstance(me(), '") + name.Chars() + "', 'p')", false), "true");
            });
            // The n members of the instance plus the button "other".
            EXPECT_EQ(Tree()->GetComponents().GetCount() + Tree()->GetActions().GetCount() + Tree()->GetTimers().GetCount(), n + 1);
            // A reference from outside the instance. Destroying the instance has to find and clear
            // it, or the slot would be left pointing at freed memory.
            other->actions[0]     = Tree()->FindAction("p.a0");
            const double destroyed = CostRatio::Seconds([&] { RunDirect("HUD.destroyTemplateInstance(me(), 'p')", false); });
            // Just "other" remains, so the prefix reached components, actions and timers alike.
            EXPECT_EQ(Tree()->GetComponents().GetCount() + Tree()->GetActions().GetCount() + Tree()->GetTimers().GetCount(), 1u);
            EXPECT_EQ(other->actions[0], nullptr);
            EXPECT_TRUE(Tree()->CheckValidity());
            // The first round's time is taken without looking at the old value, so making need not
            // start with a meaningful number; the second replaces it when quicker.
            making     = round == 0 || made < making ? made : making;
            destroying = round == 0 || destroyed < destroying ? destroyed : destroying;
        }
        return destroying;
    };
    double       makingSmall = 0.0, makingLarge = 0.0;
    const double small = timed(5000, makingSmall);
    const double large = timed(80000, makingLarge);
    // 80,000 / 5,000 = 16, so the given ratio is that of a cost in step with the size. Work that
    // compared members with one another would come nearer to 16 * 16 = 256.
    EXPECT_TRUE(CostRatio::Check("hud.newTemplateInstance, 80,000 against 5,000 members", makingSmall, makingLarge, 16.0));
    EXPECT_TRUE(CostRatio::Check("hud.destroyTemplateInstance, 80,000 against 5,000 members", small, large, 16.0));
}

// ---------------------------------------------------------------- validity

// Destroying an action clears the timers naming it, so the report needs a timer naming
// something that is no action of the tree.
TEST_F(HUDComponentsTest, ValidityReportsATimerNamingNoActionOfTheTree)
{
    for (bool native : {false, true})
    {
        ResetHUDs();
        // false has two sources here: a tree with a fault, and an argument that is no local user.
        // These rows pin the second kind on a tree that is in order.
        EXPECT_EQ(RunDirect("HUD.newComponent(nil, 1, 'c') return HUD.checkValidity(me()), HUD.checkValidity(nil), "
                            "HUD.checkValidity(remote()), HUD.checkValidity(obj())",
                            native),
                  "true, false, false, false");
        HUDAction* action = Tree()->NewAction("a");
        HUDTimer*  timer  = Tree()->NewTimer("t");
        ASSERT_TRUE(action && timer);
        timer->tickAction = action;
        // Shows that the ordinary route cannot produce the fault: the timer's pointer is cleared
        // together with the action, and the tree still counts as valid.
        Tree()->DestroyAction(action);
        EXPECT_EQ(timer->tickAction, nullptr);
        EXPECT_EQ(RunDirect("return HUD.checkValidity(me())", native), "true");
        // The action is alive but belongs to the other user's tree. The check asks whether the
        // tree knows the action, so this is reported with the same message as a destroyed one.
        timer->tickAction = RemoteTree()->NewAction(nullptr);
        // Emptied just before the failing check, so that its single report is the one entry found.
        log.Clear();
        EXPECT_EQ(RunDirect("return HUD.checkValidity(me())", native), "false");
        ASSERT_EQ(log.Entries().size(), 1u);
        EXPECT_EQ(log.Entries()[0].channel, kLogChannelDebug);
        // Timers are reported by index, and this is the tree's one timer, hence 0.
        EXPECT_EQ(log.Entries()[0].text, "Timer 0 is referencing an action that has been destroyed");
    }
}

// ---------------------------------------------------------------- handles of destroyed members

// Destroying members clears their handles, in one walk of the handle table per destroying call,
// and in none when no HUD handle was handed out.
TEST_F(HUDComponentsTest, HandlesOfDestroyedMembersNameNothing)
{
    for (bool native : {false, true})
    {
        SCOPED_TRACE(native ? "native" : "Lua");
        ResetHUDs();
        // Show takes no adapter argument, so the choice of adapter is made here for all the
        // scripts in this pass.
        SetCaseGlobals(native);
        // A container with three children, a handle on each (and two on the container).
        const std::string made = Show("local box = HUD.newComponent(nil, 1, 'box') "
                                      "for i = 1, 3 do local c = HUD.newComponent(nil, 2, 'c' .. i) end "
                                      "return box");
        HUDElement* box = Tree()->FindComponent("box");
        ASSERT_NE(box, nullptr);
        // Linking the three as children is what lets a single destroying call take all four
        // members.
        for (const char* tag : {"c1", "c2", "c3"}) ASSERT_TRUE(box->AddChild(Tree()->FindComponent(tag)));
        // handles is a Lua global, so the later scripts can still reach it. Entries 1 and 5 are
        // separate handles on the same container.
        EXPECT_EQ(Show("handles = {HUD.getComponent(me(), 'box'), HUD.getComponent(me(), 'c1'), HUD.getComponent(me(), 'c2'), "
                       "HUD.getComponent(me(), 'c3'), HUD.getComponent(me(), 'box')} "
                       "return kind(handles[1]), kind(handles[4])"),
                  "5, 5");
        // The walk count is a running total, so the test compares differences and not fixed
        // numbers.
        const uint32_t    before = host->GetHandleWalkCount();
        // Kept as a bare address to ask about later; once c2 has been destroyed it must not be
        // dereferenced.
        const HUDElement* freed  = Tree()->FindComponent("c2");
        // The allocator gives the freed addresses to the components made afterwards, at once
        // (the sanitizer's never does): handles left naming them would reach the new ones.
        MemoryReuse::Arm(uint32_t(sizeof(HUDElement)));
        // Destroys through the container's second handle, so entry 1 has to be cleared although it
        // was not the one used. Each of the five prints "nil" twice, once for its kind and once
        // for its tag.
        EXPECT_EQ(Show("HUD.destroyComponent(handles[5]) local r = {} "
                       "for i = 1, 5 do r[i] = tostring(kind(handles[i])) .. tostring(HUD.getComponentTag(handles[i])) end "
                       "return sorted(r), HUD.getComponentCount(me())"),
                  "\"nilnil,nilnil,nilnil,nilnil,nilnil\", 0");
        EXPECT_EQ(host->GetHandleWalkCount(), before + 1) << "one walk for the four members";
        // Components made afterwards, at the freed addresses, are not reached through them.
        EXPECT_EQ(Show("local r = {} for i = 1, 8 do r[i] = HUD.newComponent(nil, 2) end "
                       "for i = 1, 5 do HUD.setFocus(handles[i]) HUD.destroyComponent(handles[i]) end "
                       "return kind(handles[2]), HUD.getComponentCount(me()), HUD.getFocusedComponent(me())"),
                  "nil, 8, nil");
        // Ends the forced reuse, so the rest of the pass allocates normally.
        MemoryReuse::Arm(0);
        // Proves that the case really arose: unless a new component sits at the old address, the
        // checks above would pass without testing anything.
        EXPECT_TRUE(Tree()->IsComponentRegistered(freed)) << "a new component has a freed address";
        // Empties the handle table, so the next part counts just the handles it hands out itself.
        host->ResetHandles();

        // A template instance of 20 members, and the whole tree, each in one walk.
        Tree()->Clear();
        // The tags i.0 to i.19 look like an instance with the prefix "i", so no template is
        // needed.
        for (int i = 0; i < 20; ++i) Tree()->NewComponent(HUDElement::kKindLabel, ("i." + std::to_string(i)).c_str());
        Show("all = {} for i = 0, 19 do all[#all + 1] = HUD.getComponent(me(), 'i.' .. i) end");
        uint32_t walks = host->GetHandleWalkCount();
        EXPECT_EQ(Show("HUD.destroyTemplateInstance(me(), 'i') return kind(all[1]), kind(all[20]), HUD.getComponentCount(me())"),
                  "nil, nil, 0");
        EXPECT_EQ(host->GetHandleWalkCount(), walks + 1);
        // Untagged this time, so the script collects its handles by index. The action and the
        // timer give Clear members of other sorts to destroy as well.
        for (int i = 0; i < 20; ++i) Tree()->NewComponent(HUDElement::kKindLabel, nullptr);
        Tree()->NewAction("a");
        Tree()->NewTimer("t");
        Show("all = {} for i = 0, 19 do all[#all + 1] = HUD.getComponentAt(me(), i) end");
        walks = host->GetHandleWalkCount();
        // Called from C++ and not by a script, so clearing the handles cannot depend on the script
        // entry points. Components, action and timer together must still cost a single walk.
        Tree()->Clear();
        EXPECT_EQ(host->GetHandleWalkCount(), walks + 1);
        EXPECT_EQ(Show("return kind(all[1]), kind(all[20])"), "nil, nil");
        // The last part needs a table without HUD handles, or its walk count would not stay the
        // same.
        host->ResetHandles();

        // No HUD handle handed out: nothing is walked.
        for (int i = 0; i < 20; ++i) Tree()->NewComponent(HUDElement::kKindLabel, ("i." + std::to_string(i)).c_str());
        // Puts a user and an object handle in the table, so it is not empty: what spares the walk
        // is the absence of HUD handles, not of handles altogether.
        Show("local u = me() local o = obj()");
        walks = host->GetHandleWalkCount();
        Show("HUD.destroyTemplateInstance(me(), 'i')");
        // Gives Clear something to destroy, so both ways of destroying, by prefix and as a whole
        // tree, are covered by the one comparison below.
        Tree()->NewComponent(HUDElement::kKindLabel, "z");
        Tree()->Clear();
        EXPECT_EQ(host->GetHandleWalkCount(), walks);
        host->ResetHandles();
    }
}

// ---------------------------------------------------------------- entries without effect

TEST_F(HUDComponentsTest, EntriesWithoutEffect)
{
    // These names stay callable, so scripts using them go on running, but a call changes nothing,
    // returns nothing and logs nothing.
    const char* const entries[] = {"setDefaultOnKeyUpAction", "setDefaultOnKeyDownAction", "setDefaultHilightedBackgroundColor",
                                   "setDefaultHilightedForegroundColor", "setDefaultHilightedBorderColor", "setDefaultFocusedBackgroundColor",
                                   "setDefaultFocusedForegroundColor", "setDefaultFocusedBorderColor", "setDefaultClickedBackgroundColor",
                                   "setDefaultClickedForegroundColor", "setDefaultClickedBorderColor", "setComponentPositionUnits",
                                   "setComponentSizeUnits"};
    HUDElement* c = Tree()->NewComponent(HUDElement::kKindButton, "c");
    ASSERT_NE(c, nullptr);
    for (const char* entry : entries)
    {
        // There is no native counterpart to look up, which is why the calls below run through the
        // Lua adapter alone.
        EXPECT_EQ(FindNative("hud", entry), nullptr) << entry;
        // No arguments, a plausible list, a real component handle and values of the wrong types:
        // none of them may raise an error or a log entry.
        for (const char* args : {"", "me(), 1, 2, 3, 4", "HUD.getComponent(me(), 'c'), 0", "nil, {}, 'x'"})
        {
            log.Clear();
            // count() gives the number of results, so 0 means that nothing is returned at all,
            // which differs from returning nil.
            EXPECT_EQ(RunDirect(std::string("return count(hud.") + entry + "(" + args + "))", false), "0") << entry << "(" << args << ")";
            EXPECT_TRUE(log.Entries().empty()) << entry;
        }
    }
    // No call may have made or removed a component, and c, whose handle was passed in, must keep
    // the colours and position checked below.
    EXPECT_EQ(Tree()->GetComponents().GetCount(), 1u);
    EXPECT_EQ(c->backgroundColor, 0x444444CCu);
    EXPECT_EQ(c->foregroundColor, 0xFFFFFFFFu);
    EXPECT_EQ(c->borderColor, 0x000000FFu);
    EXPECT_EQ(c->position, Vector2(0.0f, 0.0f));
    EXPECT_EQ(Tree()->GetDefaultOnClickAction(), nullptr);
}

// ---------------------------------------------------------------- from a model's handler

TEST_F(HUDComponentsTest, AModelsHandlerBuildsItsUsersHUD)
{
    // Within a handler nil stands for the local user, so a model can build its HUD without passing
    // a handle; the remote user's count stays 0.
    EXPECT_EQ(RunInHandler("local b = HUD.newComponent(nil, HUD.kComponentTypeButton, 'b') "
                           "local ok = HUD.setFocus(b) HUD.enterModalMode(b) "
                           "return ok, HUD.getComponentTag(HUD.getFocusedComponent(me())), HUD.getComponentCount(me()), "
                           "HUD.getComponentCount(remote())"),
              "true, \"b\", 1, 0");
    HUDElement* b = Tree()->FindComponent("b");
    ASSERT_NE(b, nullptr);
    // Focus and modal entry belong to the tree, so they outlast the script call that set them, and
    // C++ sees the same component that the script named by handle.
    EXPECT_EQ(Tree()->GetFocus(), b);
    EXPECT_EQ(Tree()->GetModalStack().GetCount(), 1u);
    // The handle table was emptied at the end of the call; the component lives on.
    EXPECT_EQ(RunInHandler("HUD.destroyComponent(HUD.getComponent(nil, 'b')) return HUD.getComponentCount(me())"), "0");
}

// ---------------------------------------------------------------- allocations

// Entries that give no handle ask for no memory, through either adapter.
TEST_F(HUDComponentsTest, EntriesGivingNoHandleAllocateNothing)
{
    // Made from C++, so that setting up the components hands out no script handles.
    HUDElement* list = Tree()->NewComponent(HUDElement::kKindList, "list");
    HUDElement* b    = Tree()->NewComponent(HUDElement::kKindButton, "b");
    ASSERT_TRUE(list && b);
    for (bool native : {false, true})
    {
        SetCaseGlobals(native);
        // Both handles are fetched once, outside loop(), because handing out a handle may need
        // memory and would spoil the measurement. Each turn undoes its focus and modal entry, so
        // all 10,000 start from the same state and no list grows.
        ASSERT_TRUE(host->RunString("local u, b = me(), HUD.getComponent(me(), 'b') "
                                    "function loop() local n = 0 for i = 1, 10000 do "
                                    "n = n + HUD.getComponentCount(u) "
                                    "HUD.setFocus(b) HUD.killFocus(u) HUD.enterModalMode(b) HUD.leaveModalMode(b) "
                                    "if HUD.getUnderCursorListItem(u) then n = n + 1 end "
                                    "end return n end"));
        RunLoopAllocatingNothing(native ? "native" : "Lua", 1);
        // Takes one value off the Lua stack, so the next pass does not start with a leftover on
        // it.
        lua_pop(lua, 1);
        // Drops the handles for u and b; the next pass fetches its own through the other adapter.
        host->ResetHandles();
    }
}
} // namespace
