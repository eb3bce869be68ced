/*
 * Covers the bookkeeping of a HUD tree on its own: creating, tagging and destroying members,
 * sibling order, focus, the modal stack, running actions and the reference a renderer keeps. The
 * tree registers its members by address and ignores those of another tree, so many tests pass it
 * strangers and check that nothing changed. Destroying a member must also remove it from each list
 * that could still name it. No kernel devices are set up here, which also shows how the viewport,
 * cursor and keyboard queries behave without them.
 */
#include <gtest/gtest.h>
#include "EngineCore/HighLevel/HUD/HUDAction.h"
#include "EngineCore/HighLevel/HUD/HUDTree.h"
#include "EngineCore/HighLevel/Rendering/HUDRenderer.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Core/Memory.h"
#include "support/LogCapture.h"

namespace
{
typedef Array<HUDElement*, kMemoryTagHUD> List;

// Searches the whole log for an exact text at warning level on channel 0, so other entries and
// their order do not matter.
bool Warned(const LogCapture& log, const std::string& text)
{
    for (const LogCapture::Entry& e : log.Entries())
        if (e.level == 'W' && e.channel == 0 && e.text == text) return true;
    return false;
}

TEST(HUDTreeTest, TagsAreUniqueAndFreedWithTheirOwner)
{
    HUDTree     tree;
    LogCapture  log;
    HUDElement* first = tree.NewComponent(HUDElement::kKindButton, "ok");
    ASSERT_NE(first, nullptr);
    // The tag is refused although the kind differs, since all components share one set of tags.
    // The count below shows that the refused component was not left registered.
    EXPECT_EQ(tree.NewComponent(HUDElement::kKindLabel, "ok"), nullptr);
    EXPECT_TRUE(Warned(log, "Could not create component : tag 'ok' already in use"));
    EXPECT_EQ(tree.GetComponents().GetCount(), 1u);
    EXPECT_STREQ(tree.GetComponentTag(first), "ok");
    // Frees the tag, so the same text can name a component of another kind next.
    tree.DestroyComponent(first);
    HUDElement* again = tree.NewComponent(HUDElement::kKindLabel, "ok");
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(tree.FindComponent("ok"), again);

    // The empty text is a tag; no text is none.
    HUDElement* empty = tree.NewComponent(HUDElement::kKindLabel, "");
    ASSERT_NE(empty, nullptr);
    EXPECT_STREQ(tree.GetComponentTag(empty), "");
    // A second empty text collides like any other tag, while the null tags below can repeat.
    EXPECT_EQ(tree.NewComponent(HUDElement::kKindLabel, ""), nullptr);
    HUDElement* untagged = tree.NewComponent(HUDElement::kKindLabel, nullptr);
    ASSERT_NE(untagged, nullptr);
    EXPECT_EQ(tree.GetComponentTag(untagged), nullptr);
    EXPECT_NE(tree.NewComponent(HUDElement::kKindLabel, nullptr), nullptr);
}

TEST(HUDTreeTest, EachKindOfMemberReportsItsOwnRefusals)
{
    HUDTree    tree;
    LogCapture log;
    ASSERT_NE(tree.NewAction("go"), nullptr);
    EXPECT_EQ(tree.NewAction("go"), nullptr);
    EXPECT_TRUE(Warned(log, "Could not create action : tag 'go' already in use"));
    ASSERT_NE(tree.NewTimer("tick"), nullptr);
    EXPECT_EQ(tree.NewTimer("tick"), nullptr);
    EXPECT_TRUE(Warned(log, "Could not create timer : tag 'tick' already in use"));

    // Armed again before each creation, because a single failure is used up by the call that
    // follows.
    Memory::FailNextAllocations(1);
    EXPECT_EQ(tree.NewComponent(HUDElement::kKindLabel, "a"), nullptr);
    Memory::FailNextAllocations(1);
    EXPECT_EQ(tree.NewAction("b"), nullptr);
    Memory::FailNextAllocations(1);
    EXPECT_EQ(tree.NewTimer("c"), nullptr);
    // Disarms the hook, so that a failure nobody used cannot hit a later allocation.
    Memory::FailNextAllocations(0);
    EXPECT_TRUE(Warned(log, "Could not create component : no memory left"));
    EXPECT_TRUE(Warned(log, "Could not create action : no memory left"));
    EXPECT_TRUE(Warned(log, "Could not create timer : no memory left"));
    // Nothing was tagged by the failures.
    EXPECT_EQ(tree.FindComponent("a"), nullptr);
    EXPECT_EQ(tree.FindAction("b"), nullptr);
    EXPECT_EQ(tree.FindTimer("c"), nullptr);
    HUDTimer* timer = tree.FindTimer("tick");
    ASSERT_NE(timer, nullptr);
    // A new timer starts with a period of 1, no action, and a link back to the tree that made it.
    EXPECT_EQ(timer->period, 1.0f);
    EXPECT_EQ(timer->tickAction, nullptr);
    EXPECT_EQ(timer->tree, &tree);
}

TEST(HUDTreeTest, RegistriesIndexInAddressOrderAndIgnoreStrangers)
{
    HUDTree tree;
    std::vector<HUDElement*> made;
    for (int i = 0; i < 12; ++i) made.push_back(tree.NewComponent(HUDElement::kKindPicture, nullptr));
    const HUDTree::Registry<HUDElement>& reg = tree.GetComponents();
    ASSERT_EQ(reg.GetCount(), 12u);
    // Strictly rising addresses also rule out duplicates. A member's position therefore says
    // nothing about when it was created.
    for (uint32_t i = 1; i < reg.GetCount(); ++i) EXPECT_LT(reg.GetAt(i - 1), reg.GetAt(i));
    HUDElement* third  = reg.GetAt(2);
    HUDElement* fourth = reg.GetAt(3);
    // Removal closes the gap: the member at position 3 moves to 2, so an index kept across a
    // destroy may name another member.
    tree.DestroyComponent(third);
    EXPECT_EQ(reg.GetCount(), 11u);
    EXPECT_EQ(reg.GetAt(2), fourth);

    HUDElement onStack(HUDElement::kKindButton);
    onStack.zOrder = 3;
    HUDTree     other;
    HUDElement* stranger = other.NewComponent(HUDElement::kKindButton, nullptr);
    // One element belongs to no tree and the other to a different one; both must be treated as
    // unknown.
    for (HUDElement* e : {&onStack, stranger})
    {
        tree.DestroyComponent(e);
        // An unknown component is taken as no component at all, hence true. A registered one that
        // cannot have the focus gives false instead.
        EXPECT_TRUE(tree.SetFocus(e)); // clears the focus
        EXPECT_EQ(tree.GetFocus(), nullptr);
        EXPECT_FALSE(tree.EnterModalMode(e));
        tree.SortComponent(e);
    }
    EXPECT_EQ(onStack.zOrder, 3);
    // The destroy call on the wrong tree must not have freed the member of the right one.
    EXPECT_TRUE(other.IsComponentRegistered(stranger));
    HUDAction* foreign = other.NewAction(nullptr);
    EXPECT_FALSE(tree.CallAction(foreign));
    tree.DestroyAction(foreign);
    EXPECT_TRUE(other.IsActionRegistered(foreign));
}

TEST(HUDTreeTest, SiblingsStayInZOrderAndEqualValuesKeepTheirOrder)
{
    HUDTree     tree;
    HUDElement* a = tree.NewComponent(HUDElement::kKindPicture, nullptr);
    HUDElement* b = tree.NewComponent(HUDElement::kKindPicture, nullptr);
    HUDElement* c = tree.NewComponent(HUDElement::kKindPicture, nullptr);
    const List& roots = tree.GetRootComponents();
    EXPECT_EQ(roots[2], c); // equal zOrder: after the others
    // The setter sorts at once: a moves from first to last and the order becomes b, c, a.
    a->SetZOrder(255);
    EXPECT_EQ(roots[2], a);
    EXPECT_EQ(roots[0], b);

    // Unsorted field writes, then a full sort that keeps b before c (equal values).
    b->zOrder = 50, c->zOrder = 50, a->zOrder = 0;
    // While sorting is suspended SortAll changes nothing, so b is still first although a now has
    // the lowest value.
    tree.SetSortingSuspended(true);
    tree.SortAll(true);
    EXPECT_EQ(roots[0], b);
    tree.SetSortingSuspended(false);
    // Ending the suspension does not have to sort by itself; this call does it, giving a (0), b
    // (50), c (50).
    tree.SortAll(true);
    EXPECT_EQ(roots[0], a);
    EXPECT_EQ(roots[1], b);
    EXPECT_EQ(roots[2], c);

    HUDElement* box = tree.NewComponent(HUDElement::kKindContainer, nullptr);
    HUDElement* x   = tree.NewComponent(HUDElement::kKindPicture, nullptr);
    HUDElement* y   = tree.NewComponent(HUDElement::kKindPicture, nullptr);
    box->AddChild(x);
    box->AddChild(y);
    // Equal values keep the order in which the children were added, so x stays first. Once y drops
    // to 1 it goes before x at 9.
    x->zOrder = 9, y->zOrder = 9;
    tree.SortChildren(box, false);
    EXPECT_EQ(box->children[0], x);
    y->zOrder = 1;
    tree.SortChildren(box, false);
    EXPECT_EQ(box->children[0], y);
}

TEST(HUDTreeTest, FocusAndModalModeFollowTheirRules)
{
    HUDTree     tree;
    HUDElement* button = tree.NewComponent(HUDElement::kKindButton, nullptr);
    HUDElement* label  = tree.NewComponent(HUDElement::kKindLabel, nullptr);
    ASSERT_TRUE(tree.SetFocus(button));
    // A label cannot take the focus, and the refusal leaves the button focused instead of clearing
    // it.
    EXPECT_FALSE(tree.SetFocus(label));
    EXPECT_EQ(tree.GetFocus(), button);
    EXPECT_TRUE(tree.SetFocus(nullptr));
    EXPECT_EQ(tree.GetFocus(), nullptr);

    EXPECT_TRUE(tree.EnterModalMode(button));
    // A component can be on the modal stack once, so entering again is refused and a single leave
    // empties the stack.
    EXPECT_FALSE(tree.EnterModalMode(button));
    EXPECT_FALSE(tree.EnterModalMode(nullptr));
    EXPECT_TRUE(tree.LeaveModalMode(button));
    EXPECT_TRUE(tree.GetModalStack().IsEmpty());
}

TEST(HUDTreeTest, DestroyingAContainerTakesItsSubtreeOutOfFocusAndModalStack)
{
    HUDTree     tree;
    HUDElement* box   = tree.NewComponent(HUDElement::kKindContainer, "box");
    HUDElement* inner = tree.NewComponent(HUDElement::kKindContainer, "inner");
    HUDElement* leaf  = tree.NewComponent(HUDElement::kKindEdit, "leaf");
    HUDElement* keep  = tree.NewComponent(HUDElement::kKindButton, "keep");
    ASSERT_TRUE(box->AddChild(inner));
    ASSERT_TRUE(inner->AddChild(leaf));
    // The focus is two levels below the container that gets destroyed, and the modal entry one
    // level below, so both must be found through the nesting.
    ASSERT_TRUE(tree.SetFocus(leaf));
    ASSERT_TRUE(tree.EnterModalMode(inner));
    ASSERT_TRUE(tree.EnterModalMode(keep));
    // Takes box, inner and leaf along, leaving one component of four. The modal stack shrinks from
    // inner, keep to keep alone, although keep was entered last.
    tree.DestroyComponent(box);
    EXPECT_EQ(tree.GetComponents().GetCount(), 1u);
    EXPECT_EQ(tree.GetFocus(), nullptr);
    ASSERT_EQ(tree.GetModalStack().GetCount(), 1u);
    EXPECT_EQ(tree.GetModalStack()[0], keep);
    EXPECT_EQ(tree.FindComponent("leaf"), nullptr);
    EXPECT_EQ(tree.FindComponent("keep"), keep);
    ASSERT_EQ(tree.GetRootComponents().GetCount(), 1u);
}

TEST(HUDTreeTest, CallActionRefusesStrangersAndRunningActions)
{
    HUDTree    tree;
    HUDAction* action = tree.NewAction("go");
    ASSERT_NE(action, nullptr);
    EXPECT_EQ(tree.FindAction("go"), action);
    EXPECT_EQ(tree.FindAction(String("go")), action);
    EXPECT_STREQ(tree.GetActionTag(action), "go");
    EXPECT_FALSE(action->IsRunning());
    EXPECT_FALSE(tree.CallAction(nullptr));
    // Calling only starts the action: it counts as running before any command has been executed.
    EXPECT_TRUE(tree.CallAction(action));
    EXPECT_TRUE(action->IsRunning());
    // A running action is refused rather than queued twice, so the list below still has one entry.
    EXPECT_FALSE(tree.CallAction(action));
    EXPECT_EQ(tree.GetRunningActions().GetCount(), 1u);
    // Destroyed while running, the action must also leave the running list, or that list would
    // keep a dangling pointer.
    tree.DestroyAction(action);
    EXPECT_TRUE(tree.GetRunningActions().IsEmpty());
    EXPECT_EQ(tree.FindAction("go"), nullptr);
}

TEST(HUDTreeTest, CallArgumentsFillFourSlots)
{
    HUDTree    tree;
    HUDAction* action = tree.NewAction(nullptr);
    EXPECT_TRUE(action->AddCallArgument(true));
    EXPECT_TRUE(action->AddCallArgument(2.5f));
    EXPECT_TRUE(action->AddCallArgument(String("abc")));
    EXPECT_TRUE(action->AddCallArgument(false));
    // The fifth argument is refused and the four stored ones stay as they were.
    EXPECT_FALSE(action->AddCallArgument(1.0f));
    ASSERT_EQ(action->GetCallArgumentCount(), 4u);
    EXPECT_EQ(action->GetCallArgument(2).type, HUDActionVariable::kTypeString);
    // The value is kept as raw bytes with the terminating zero, which is what lets it be read as a
    // C string.
    EXPECT_STREQ(reinterpret_cast<const char*>(action->GetCallArgument(2).value.GetData()), "abc");
    action->ClearCallArguments();
    EXPECT_EQ(action->GetCallArgumentCount(), 0u);
    // Slot 0 can be read even with a count of 0, and must show no type rather than the earlier
    // bool.
    EXPECT_EQ(action->GetCallArgument(0).type, HUDActionVariable::kTypeNone);
}

TEST(HUDTreeTest, ClearEmptiesEverything)
{
    HUDTree     tree;
    // Fills the tree with one of each thing Clear has to drop: a nested component, focus, a modal
    // entry, a running action that is also the default, a timer and an event binding.
    HUDElement* box = tree.NewComponent(HUDElement::kKindContainer, "box");
    HUDElement* b   = tree.NewComponent(HUDElement::kKindButton, "b");
    box->AddChild(b);
    tree.SetFocus(b);
    tree.EnterModalMode(box);
    HUDAction* action = tree.NewAction("a");
    tree.CallAction(action);
    tree.SetDefaultOnClickAction(action);
    tree.NewTimer("t");
    HUDEventBinding binding;
    tree.AddEventBinding(binding);
    tree.Clear();
    EXPECT_EQ(tree.GetComponents().GetCount(), 0u);
    EXPECT_EQ(tree.GetActions().GetCount(), 0u);
    EXPECT_EQ(tree.GetTimers().GetCount(), 0u);
    EXPECT_TRUE(tree.GetRootComponents().IsEmpty());
    EXPECT_TRUE(tree.GetModalStack().IsEmpty());
    EXPECT_TRUE(tree.GetRunningActions().IsEmpty());
    EXPECT_TRUE(tree.GetEventBindings().IsEmpty());
    EXPECT_EQ(tree.GetFocus(), nullptr);
    EXPECT_EQ(tree.GetDefaultOnClickAction(), nullptr);
    EXPECT_EQ(tree.GetDefaultFont(), nullptr);
    // The tags are free again.
    EXPECT_NE(tree.NewComponent(HUDElement::kKindLabel, "box"), nullptr);
    EXPECT_NE(tree.NewAction("a"), nullptr);
    EXPECT_NE(tree.NewTimer("t"), nullptr);
}

TEST(HUDTreeTest, TheRendererHoldsOneReferencePerQueuedTree)
{
    // Allocated on the heap because the tree is destroyed by its last Release; a tree on the stack
    // could not be.
    HUDTree* tree = VEK_NEW(HUDTree, kMemoryTagHUD);
    ASSERT_NE(tree, nullptr);
    tree->NewComponent(HUDElement::kKindButton, "kept");
    {
        HUDRenderer renderer;
        renderer.AddTree(tree);
        // Queued already, so no second reference is taken: one for the owner plus one for the
        // queue makes 2.
        renderer.AddTree(tree);
        EXPECT_EQ(tree->GetRefCount(), 2u);
        // Drawing empties the queue and returns its reference, so a tree has to be added again for
        // each draw.
        renderer.Draw(true);
        EXPECT_EQ(tree->GetRefCount(), 1u);
        // The owner lets go while the tree is queued: the queue keeps it alive.
        renderer.AddTree(tree);
        // The count goes from 2 to 1, and what is left is the queue's reference.
        tree->Release();
        EXPECT_EQ(tree->GetRefCount(), 1u);
        EXPECT_NE(tree->FindComponent("kept"), nullptr);
        // The tree pointer dangles from here on; only the renderer may still be asked.
        renderer.Clear(); // the last reference destroys it
        EXPECT_TRUE(renderer.GetTrees().IsEmpty());
    }
}

TEST(HUDTreeTest, WantsVirtualKeyboardOnlyForAFocusedEdit)
{
    HUDTree     tree;
    HUDElement* button = tree.NewComponent(HUDElement::kKindButton, nullptr);
    ASSERT_TRUE(tree.SetFocus(button));
    EXPECT_FALSE(tree.WantsVirtualKeyboard());
    HUDElement* edit = tree.NewComponent(HUDElement::kKindEdit, nullptr);
    // The focus is now on a component that could want the keyboard, so a refusal can no longer be
    // blamed on its kind.
    ASSERT_TRUE(tree.SetFocus(edit));
    // No game in the kernel: nobody asks for the keyboard.
    EXPECT_FALSE(tree.WantsVirtualKeyboard());
}

TEST(HUDTreeTest, ViewportWithoutRenderTargetStoresOnlyTheRectangle)
{
    HUDTree     tree;
    const float rect[4] = {0.1f, 0.2f, 0.5f, 0.25f};
    tree.SetViewport(rect);
    EXPECT_EQ(tree.GetViewport()[2], 0.5f);
    // With no target there is no size to divide by, and the ratio and its inverse read 0 and 1. A
    // zero-height viewport on a real target gives 0 for both.
    EXPECT_EQ(tree.GetAspectRatio(), 0.0f);
    EXPECT_EQ(tree.GetInverseAspectRatio(), 1.0f);
    // A null rectangle is ignored and the earlier one stays.
    tree.SetViewport(nullptr);
    EXPECT_EQ(tree.GetViewport()[3], 0.25f);
}
TEST(HUDTreeTest, CursorPositionIsStoredWithoutAnInputDevice)
{
    // The kernel is a single shared instance, so this confirms that no input device is present
    // before the test relies on it.
    ASSERT_EQ(Kernel::GetInstance().GetINPDevice(), nullptr);
    HUDTree tree;
    tree.SetCursorPosition({0.5f, -0.25f});
    // The position is kept by the tree itself, so it can be read back without a device to place a
    // pointer on.
    EXPECT_EQ(tree.GetCursorPosition(), Vector2(0.5f, -0.25f));
}
} // namespace
