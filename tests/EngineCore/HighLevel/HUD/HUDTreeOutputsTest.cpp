/*
 * Exercises what connects a HUD tree to things outside it: render maps used as offscreen outputs,
 * the main render target, the game's options and the pointer device. Components move between the
 * root list and a shared output, and the map's reference count shows when the output takes and
 * gives back its hold. A validity check is run on a tree that was corrupted by hand, since stale
 * references cannot be made through public calls. Tests that need devices use the kernel fixture,
 * and the validity test builds bare trees.
 */
#include <gtest/gtest.h>
#include "EngineCore/HighLevel/Game/Game.h"
#include "EngineCore/HighLevel/Game/GameFactory.h"
#include "EngineCore/HighLevel/HUD/HUDAction.h"
#include "EngineCore/HighLevel/HUD/HUDOffscreenOutput.h"
#include "EngineCore/HighLevel/HUD/HUDTree.h"
#include "EngineCore/Kernel/INPDevice.h"
#include "EngineCore/Kernel/ResourceType.h"
#include "EngineCore/LowLevel/Graphics/GFXDeviceContext.h"
#include "EngineCore/LowLevel/Graphics/GFXRenderMap.h"
#include "support/KernelDeviceFixture.h"
#include "support/LogCapture.h"

// The test suite's seam into the tree: a stale tag entry, which no public operation leaves.
class HUDTreeTestAccess
{
public:
    // Overwrites the entry when the tag exists and adds one otherwise, so the same tag can first
    // be made stale and later be pointed at a live component.
    static void PointComponentTagAt(HUDTree& tree, const char* tag, HUDElement* member)
    {
        HUDElement** entry = tree.m_componentTags.Get(String(tag));
        if (entry)
            *entry = member;
        else
            tree.m_componentTags.Add(String(tag), member);
    }
    // Adds without looking the tag up, unlike the component version, so it suits a tag the tree
    // does not hold yet.
    static void PointActionTagAt(HUDTree& tree, const char* tag, HUDAction* member) { tree.m_actionTags.Add(String(tag), member); }
    static void PointTimerTagAt(HUDTree& tree, const char* tag, HUDTimer* member) { tree.m_timerTags.Add(String(tag), member); }
};

namespace
{
typedef Array<HUDElement*, kMemoryTagHUD> List;

class HUDTreeOutputsTest : public KernelDeviceFixture
{
protected:
    // The caller owns a reference to the new map, which is why the tests that keep the pointer end
    // with Release.
    GFXRenderMap* NewMap(const char* name) { return static_cast<GFXRenderMap*>(factory->NewResource(kResourceTypeRenderMap, String(name))); }
};

TEST_F(HUDTreeOutputsTest, AComponentMovesIntoAnOutputAndBack)
{
    GFXRenderMap* map = NewMap("screen");
    ASSERT_NE(map, nullptr);
    // Baseline taken before an output exists; the later counts are compared with it, so they don't
    // depend on how many references creation leaves.
    const uint32_t before = map->GetRefCount();
    HUDTree        tree;
    HUDElement*    a = tree.NewComponent(HUDElement::kKindPicture, nullptr);
    HUDElement*    b = tree.NewComponent(HUDElement::kKindPicture, nullptr);
    HUDElement*    c = tree.NewComponent(HUDElement::kKindPicture, nullptr);
    ASSERT_TRUE(tree.SetComponentOffscreenOutput(a, String("screen")));
    // The second component joins the output the first one made. Two members still cost the map one
    // reference, which is why the count below is before + 1 and not before + 2.
    ASSERT_TRUE(tree.SetComponentOffscreenOutput(b, String("screen")));
    EXPECT_FALSE(tree.SetComponentOffscreenOutput(b, String("screen"))); // already there
    // Of the three roots only c is left, because a component in an output is no longer in the root
    // list.
    EXPECT_EQ(tree.GetRootComponents().GetCount(), 1u);
    HUDOffscreenOutput* output = tree.FindOffscreenOutput(String("screen"));
    ASSERT_NE(output, nullptr);
    EXPECT_EQ(output->targetRenderMap, map);
    EXPECT_EQ(map->GetRefCount(), before + 1);

    // A default-constructed name takes the component out of its output and puts it back among the
    // roots.
    ASSERT_TRUE(tree.SetComponentOffscreenOutput(a, String()));
    const List& roots = tree.GetRootComponents();
    ASSERT_EQ(roots.GetCount(), 2u);
    EXPECT_EQ(roots[0], c);
    EXPECT_EQ(roots[1], a); // appended, not sorted in
    EXPECT_EQ(tree.GetOffscreenOutputCount(), 1u);
    // The output lives while it has a member. With a gone it still holds b; taking b out removes
    // the output and drops its reference to the map.
    ASSERT_TRUE(tree.SetComponentOffscreenOutput(b, String()));
    EXPECT_EQ(tree.GetOffscreenOutputCount(), 0u);
    EXPECT_EQ(map->GetRefCount(), before);
    EXPECT_FALSE(tree.SetComponentOffscreenOutput(b, String())); // in no output
    map->Release();
}

TEST_F(HUDTreeOutputsTest, RefusedMovesLeaveTheComponentWhereItWas)
{
    HUDTree     tree;
    HUDElement* box   = tree.NewComponent(HUDElement::kKindContainer, nullptr);
    HUDElement* child = tree.NewComponent(HUDElement::kKindPicture, nullptr);
    ASSERT_TRUE(box->AddChild(child));
    GFXRenderMap* map = NewMap("screen");
    // The map exists, so the refusal comes from the child having a container: it would otherwise
    // be in two places at once.
    EXPECT_FALSE(tree.SetComponentOffscreenOutput(child, String("screen")));
    EXPECT_EQ(child->container, box);
    LogCapture log;
    // One name that no map was created under, then a parent path, an absolute path and a backslash
    // path. After each refusal box must still be the single root and no empty output may be left
    // behind.
    for (const char* name : {"missing", "../outside", "/abs/map", "dir\\map"})
    {
        EXPECT_FALSE(tree.SetComponentOffscreenOutput(box, String(name))) << name;
        EXPECT_EQ(tree.GetRootComponents().GetCount(), 1u) << name;
        EXPECT_EQ(tree.GetOffscreenOutputCount(), 0u) << name;
    }
    // Clearing the tree gives the map back along with the output.
    const uint32_t before = map->GetRefCount();
    ASSERT_TRUE(tree.SetComponentOffscreenOutput(box, String("screen")));
    tree.Clear();
    EXPECT_EQ(map->GetRefCount(), before);
    map->Release();
}

TEST(HUDTreeValidityTest, EachStaleReferenceIsReportedOnTheDebugChannel)
{
    HUDTree tree;
    {
        // An empty tree is valid and logs nothing. The inner scope ends this capture before the
        // one that collects the reports begins.
        LogCapture log;
        EXPECT_TRUE(tree.CheckValidity());
        EXPECT_TRUE(log.Entries().empty());
    }
    HUDElement* button = tree.NewComponent(HUDElement::kKindButton, nullptr);
    HUDTimer*   timer  = tree.NewTimer(nullptr);
    // Destroying an action clears the slots naming it; slots left stale name an action the
    // tree does not hold.
    HUDTree    other;
    // Declared after tree, the other tree is destroyed first and takes this action with it, so
    // tree has to be cleared before the test returns.
    HUDAction* foreign = other.NewAction(nullptr);
    button->actions[1] = foreign;
    timer->tickAction  = foreign;
    // Never registered with the tree, so its address plays the part of a destroyed member while
    // still pointing at real storage.
    HUDElement ghost;
    HUDTreeTestAccess::PointComponentTagAt(tree, "gone", &ghost);
    // The ghost is not an action; the cast only supplies an address that the tree's registry does
    // not hold.
    HUDTreeTestAccess::PointActionTagAt(tree, "lost", reinterpret_cast<HUDAction*>(&ghost));
    HUDTreeTestAccess::PointTimerTagAt(tree, "late", reinterpret_cast<HUDTimer*>(&ghost));
    HUDElement* box    = tree.NewComponent(HUDElement::kKindContainer, nullptr);
    HUDElement* orphan = tree.NewComponent(HUDElement::kKindLabel, nullptr);
    // Written straight into the list instead of through AddChild, so the link exists on one side
    // only. The next line does the same from the child's side.
    box->children.Add(&ghost);
    orphan->container = &ghost;

    LogCapture log;
    EXPECT_FALSE(tree.CheckValidity());
    // The registry is ordered by address, not by creation, so the positions in the messages have
    // to be looked up.
    const uint32_t boxIndex = tree.GetComponents().IndexOf(box), orphanIndex = tree.GetComponents().IndexOf(orphan);
    const uint32_t buttonIndex = tree.GetComponents().IndexOf(button);
    const std::string expected[] = {
        "Component with tagged as 'gone' has been destroyed but is already referenced",
        "Action with tagged as 'lost' has been destroyed but is already referenced",
        "Timer with tagged as 'late' has been destroyed but is already referenced",
        "Component " + std::to_string(orphanIndex) + " has a parent that have been destroyed but that is already referenced",
        "Component " + std::to_string(boxIndex) + " has a child that have been destroyed but that is already referenced",
        "Timer 0 is referencing an action that has been destroyed",
        "Component " + std::to_string(buttonIndex) + " is referencing an action that has been destroyed",
    };
    // Must be fatal: the loop below indexes seven entries.
    ASSERT_EQ(log.Entries().size(), 7u);
    for (size_t i = 0; i < 7; ++i)
    {
        // Compared by position, so the order of the checks counts too: tags of components, actions
        // and timers, then parents, children, timer actions and component actions.
        EXPECT_EQ(log.Entries()[i].text, expected[i]);
        EXPECT_EQ(log.Entries()[i].channel, 1u);
    }
    // Undo the corruption so that the tree's own teardown stays sound.
    box->children.RemoveAll(true);
    orphan->container = nullptr;
    // Reuses the existing entry, now naming a registered component, so that destroying the button
    // can take the tag with it.
    HUDTreeTestAccess::PointComponentTagAt(tree, "gone", button);
    tree.DestroyComponent(button);
    tree.Clear();
}
} // namespace

namespace
{
TEST_F(HUDTreeOutputsTest, TheViewportRatioFollowsTheTargetTheRotationAndThePixelAspect)
{
    GFXDevice*       device = kernel.GetGFXDevice();
    GFXRenderTarget* target = mesa->Device().GetDefaultRenderTarget();
    ASSERT_NE(device, nullptr);
    ASSERT_NE(target, nullptr);
    ASSERT_NE(target->GetContext(), nullptr);
    // The ratio needs the size of the main render target, so the target must be set before the
    // viewport is.
    kernel.SetMainRenderTarget(target);
    const float W = float(target->GetContext()->GetWidth()), H = float(target->GetContext()->GetHeight());
    ASSERT_GT(W, 0.0f);
    ASSERT_GT(H, 0.0f);
    struct Case
    {
        float   width, height;
        int16_t rotation;
        float   pixelAspect;
        float   ratio;
    };
    // Take a target of 800 by 600: half the width is 400, so the ratio is 400 / 600 = 0.667, and a
    // quarter turn either way swaps the sides to give 600 / 400 = 1.5. The pixel aspect multiplies
    // the result after the swap: 2 * 0.667 = 1.333 unrotated, 0.5 * 1.5 = 0.75 rotated.
    const Case cases[] = {
        {0.5f, 1.0f, 0, 1.0f, (0.5f * W) / H},
        {0.5f, 1.0f, 180, 1.0f, (0.5f * W) / H},
        {0.5f, 1.0f, 90, 1.0f, H / (0.5f * W)},
        {0.5f, 1.0f, -90, 1.0f, H / (0.5f * W)},
        {0.5f, 1.0f, 0, 2.0f, 2.0f * (0.5f * W) / H},
        {0.5f, 1.0f, 90, 0.5f, 0.5f * H / (0.5f * W)},
        // A zero-height viewport has no ratio, and no inverse either.
        {0.5f, 0.0f, 0, 1.0f, 0.0f},
    };
    for (const Case& c : cases)
    {
        // Both settings reach the device before SetViewport, and each case gets a new tree, so no
        // ratio carries over from the case before.
        device->SetViewportRotation(c.rotation);
        device->SetPixelAspectRatio(c.pixelAspect);
        HUDTree     tree;
        const float rect[4] = {0.25f, 0.0f, c.width, c.height};
        tree.SetViewport(rect);
        EXPECT_FLOAT_EQ(tree.GetAspectRatio(), c.ratio) << c.rotation << " " << c.pixelAspect << " " << c.height;
        // The zero case is split off so that the expected value is not itself a division by zero.
        EXPECT_FLOAT_EQ(tree.GetInverseAspectRatio(), c.ratio == 0.0f ? 0.0f : 1.0f / c.ratio) << c.rotation;
        EXPECT_EQ(tree.GetViewport()[0], 0.25f);
    }
    // Neutral values again, whichever case comes last in the table, and no main target left set.
    device->SetViewportRotation(0);
    device->SetPixelAspectRatio(1.0f);
    kernel.SetMainRenderTarget(nullptr);
}

TEST_F(HUDTreeOutputsTest, OnlyAFocusedEditAsksForTheKeyboardWhenTheGameWantsIt)
{
    Game* game = VEK_NEW(Game, kMemoryTagNone);
    ASSERT_TRUE(kernel.GetGameFactory()->AddGame(game)); // the factory releases it at the shut-down
    HUDTree     tree;
    HUDElement* edit   = tree.NewComponent(HUDElement::kKindEdit, nullptr);
    HUDElement* button = tree.NewComponent(HUDElement::kKindButton, nullptr);
    ASSERT_TRUE(tree.SetFocus(edit));
    // The edit has the focus here, so the option alone decides the answer; further down the option
    // stays on and the focus decides.
    game->SetOption(Game::kOptionAutomaticVirtualKeyboard, 0);
    EXPECT_FALSE(tree.WantsVirtualKeyboard());
    game->SetOption(Game::kOptionAutomaticVirtualKeyboard, 1);
    EXPECT_TRUE(tree.WantsVirtualKeyboard());
    ASSERT_TRUE(tree.SetFocus(button));
    EXPECT_FALSE(tree.WantsVirtualKeyboard());
}
TEST_F(HUDTreeOutputsTest, CursorPositionPlacesTheDevicePointerOnceTheOrientationIsKnown)
{
    INPDevice* input = kernel.GetINPDevice();
    ASSERT_NE(input, nullptr);
    // The pointer is placed only under a known orientation, so this is a precondition of the test
    // and not its subject.
    ASSERT_TRUE(input->IsOrientationKnown());
    input->EnableMouse();
    HUDTree tree;
    tree.SetCursorPosition({0.25f, -0.5f});
    EXPECT_EQ(tree.GetCursorPosition(), Vector2(0.25f, -0.5f));
    // The device receives the same coordinates the tree stores, with no conversion between them.
    EXPECT_EQ(input->GetPointerPosition(), Vector2(0.25f, -0.5f));
    EXPECT_TRUE(tree.IsCursorSetByProgram());
    input->DisableMouse();
}
} // namespace
