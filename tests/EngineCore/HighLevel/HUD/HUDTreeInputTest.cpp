#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>
#include <gtest/gtest.h>
#include <cmath>
#include "EngineCore/HighLevel/Game/GamePlayer.h"
#include "EngineCore/HighLevel/HUD/HUDAction.h"
#include "EngineCore/HighLevel/HUD/HUDTree.h"
#include "EngineCore/HighLevel/Object/Object.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectAttributes.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectCameraAttributes.h"
#include "EngineCore/HighLevel/Object/ObjectFactory.h"
#include "EngineCore/Kernel/INPDevice.h"
#include "EngineCore/Kernel/ResourceType.h"
#include "EngineCore/LowLevel/Graphics/GFXFont.h"
#include "EngineCore/LowLevel/Core/Memory.h"
#include "Platform/PlatformTest.h"
#include "support/KernelDeviceFixture.h"
#include "support/LogCapture.h"

namespace
{
// Key codes of the input package used below.
enum : uint8_t
{
    kKeyA = 0, kKeyLShift = 28, kKeyUp = 30, kKeyDown = 31, kKeyRight = 32, kKeyLeft = 33, kKeyReturn = 35, kKeySpace = 36,
    kKeyHome = 39, kKeyEnd = 40, kKeyDelete = 42, kKey0 = 56, kKeyBackspace = 76,
};

// A tree over the whole 64 x 36 window (inverse aspect 0.5625), with the kernel's input device
// driven through its injection operations, one device pump per frame.
class HUDTreeInputTest : public KernelDeviceFixture
{
protected:
    void SetUp() override
    {
        PlatformTest::Reset();
        PlatformTest::SetDisplaySize(64, 36);
        KernelDeviceFixture::SetUp();
        if (HasFatalFailure()) return;
        input = kernel.GetINPDevice();
        ASSERT_NE(input, nullptr);
        ASSERT_TRUE(input->IsOrientationKnown());
        input->EnableMouse();
        kernel.SetMainRenderTarget(mesa->Device().GetDefaultRenderTarget());
        tree = VEK_NEW(HUDTree, kMemoryTagHUD);
        ASSERT_NE(tree, nullptr);
        const float whole[4] = {0.0f, 0.0f, 1.0f, 1.0f};
        tree->SetViewport(whole);
    }
    void TearDown() override
    {
        if (tree) tree->Release();
        if (input)
        {
            input->DisableMouse();
            input->DisableKeyboard();
        }
        kernel.SetMainRenderTarget(nullptr);
        KernelDeviceFixture::TearDown();
        PlatformTest::Reset();
    }

    HUDElement* Add(uint8_t kind, const char* tag, Vector2 position, Vector2 size)
    {
        HUDElement* c = tree->NewComponent(kind, tag);
        EXPECT_NE(c, nullptr);
        if (c) c->position = position, c->size = size;
        return c;
    }
    HUDAction* Action(const char* tag) { return tree->NewAction(tag); }

    // One frame with the pointer at p and button 0 as given.
    void Frame(Vector2 p, bool down, bool overlay = false)
    {
        input->PushPointerMove(p);
        if (down != buttonDown) input->PushButton(0, down);
        buttonDown = down;
        input->ProcessEvents();
        tree->UpdateFromInput(overlay);
    }
    void Click(Vector2 p)
    {
        Frame(p, true);
        Frame(p, false);
    }
    // The tags of the actions started since the last call, in their starting order.
    std::vector<std::string> Started()
    {
        std::vector<std::string> tags;
        const Array<HUDAction*, kMemoryTagHUD>& running = tree->GetRunningActions();
        for (uint32_t i = seen; i < running.GetCount(); ++i)
        {
            const char* tag = tree->GetActionTag(running[i]);
            tags.push_back(tag ? tag : "?");
        }
        seen = running.GetCount();
        return tags;
    }
    typedef std::vector<std::string> Tags;

    INPDevice* input      = nullptr;
    HUDTree*   tree       = nullptr;
    bool       buttonDown = false;
    uint32_t   seen       = 0;
};

// ---- Hit testing ----------------------------------------------------------------------------------

TEST_F(HUDTreeInputTest, PickingFollowsOrderVisibilityShapeAndNesting)
{
    const float inv = tree->GetInverseAspectRatio();
    ASSERT_NEAR(inv, 36.0f / 64.0f, 1e-6f);
    struct Case
    {
        const char*                    name;
        std::function<void(HUDTree*)> build; // a, b at the centre, 1 x 1, unless changed
        Vector2                        point;
        const char*                    expected;
    };
    auto pair = [](HUDTree* t) {
        for (const char* tag : {"a", "b"})
        {
            HUDElement* c = t->NewComponent(HUDElement::kKindPicture, tag);
            c->size       = {1.0f, 1.0f};
        }
    };
    auto nest = [](HUDTree* t, const char* parent, const char* tag, uint8_t kind, Vector2 position, Vector2 size) {
        HUDElement* c = t->NewComponent(kind, tag);
        c->position = position, c->size = size;
        if (parent) t->FindComponent(parent)->AddChild(c);
        return c;
    };
    const Case cases[] = {
        {"equal zOrder: the later one", pair, {0.0f, 0.0f}, "b"},
        {"higher zOrder over list order", [&](HUDTree* t) { pair(t), t->FindComponent("a")->zOrder = 200; }, {0.0f, 0.0f}, "a"},
        {"opacity 0 lets the one beneath through", [&](HUDTree* t) { pair(t), t->FindComponent("b")->opacity = 0; }, {0.0f, 0.0f}, "a"},
        {"hidden", [&](HUDTree* t) { pair(t), t->FindComponent("b")->SetVisible(false); }, {0.0f, 0.0f}, "a"},
        {"ignored by the mouse", [&](HUDTree* t) { pair(t), t->FindComponent("b")->flags |= HUDElement::kFlagIgnoredByMouse; }, {0.0f, 0.0f}, "a"},
        {"a point on the edge hits", pair, {0.5f, -0.5f}, "b"},
        {"just outside misses", pair, {0.5001f, 0.0f}, nullptr},
        {"an ellipse misses its corners", [&](HUDTree* t) { pair(t), t->FindComponent("a")->SetVisible(false), t->FindComponent("b")->shapeType = 2; }, {0.45f, 0.45f}, nullptr},
        {"an ellipse holds its centre", [&](HUDTree* t) { pair(t), t->FindComponent("b")->shapeType = 2; }, {0.1f, 0.2f}, "b"},
        {"a flat ellipse never matches", [&](HUDTree* t) { pair(t), t->FindComponent("a")->SetVisible(false), t->FindComponent("b")->shapeType = 2, t->FindComponent("b")->size.x = 0.0f; }, {0.0f, 0.0f}, nullptr},
        {"a container with nothing under the point", [&](HUDTree* t) {
             nest(t, nullptr, "box", HUDElement::kKindContainer, {0.0f, 0.0f}, {1.0f, 1.0f});
             nest(t, "box", "child", HUDElement::kKindPicture, {0.5f, 0.5f}, {0.5f, 0.5f});
         }, {-0.3f, -0.3f}, "box"},
        {"the deepest hit", [&](HUDTree* t) {
             nest(t, nullptr, "box", HUDElement::kKindContainer, {0.0f, 0.0f}, {1.0f, 1.0f});
             nest(t, "box", "inner", HUDElement::kKindContainer, {0.5f, 0.5f}, {1.0f, 1.0f});
             nest(t, "inner", "leaf", HUDElement::kKindPicture, {0.0f, 0.0f}, {1.0f, 1.0f});
         }, {0.25f, 0.25f}, "leaf"},
        {"a child of zero width is no candidate", [&](HUDTree* t) {
             nest(t, nullptr, "box", HUDElement::kKindContainer, {0.0f, 0.0f}, {1.0f, 1.0f});
             nest(t, "box", "thin", HUDElement::kKindPicture, {0.0f, 0.0f}, {0.0f, 2.0f});
         }, {0.0f, 0.0f}, "box"},
        // Both factors: the child spans +-0.25 x inv in HUD space; with one factor it would
        // span +-0.5 x inv.
        {"an aspect-invariant child inside an aspect-invariant container", [&](HUDTree* t) {
             nest(t, nullptr, "box", HUDElement::kKindContainer, {0.0f, 0.0f}, {1.0f, 1.0f})->flags |= HUDElement::kFlagAspectInvariant;
             nest(t, "box", "child", HUDElement::kKindPicture, {0.0f, 0.0f}, {1.0f, 1.0f})->flags |= HUDElement::kFlagAspectInvariant;
         }, {0.24f * inv, 0.0f}, "child"},
        {"... and just beyond it the container", [&](HUDTree* t) {
             nest(t, nullptr, "box", HUDElement::kKindContainer, {0.0f, 0.0f}, {1.0f, 1.0f})->flags |= HUDElement::kFlagAspectInvariant;
             nest(t, "box", "child", HUDElement::kKindPicture, {0.0f, 0.0f}, {1.0f, 1.0f})->flags |= HUDElement::kFlagAspectInvariant;
         }, {0.26f * inv, 0.0f}, "box"},
    };
    for (const Case& c : cases)
    {
        tree->Clear();
        c.build(tree);
        const HUDElement* hit = tree->GetComponentAtPoint(c.point);
        const char*       tag = hit ? tree->GetComponentTag(hit) : nullptr;
        EXPECT_STREQ(tag, c.expected) << c.name;
    }

    // GetLocalPoint carries the point through both factors: the child's right edge is its 1.
    float         scale = 1.0f;
    const Vector2 local = tree->GetLocalPoint({0.25f * inv, 0.0f}, tree->FindComponent("child"), scale);
    EXPECT_NEAR(local.x, 1.0f, 1e-5f);
    EXPECT_NEAR(local.y, 0.0f, 1e-5f);
    EXPECT_NEAR(scale, 1.0f / inv, 1e-4f);
}

TEST_F(HUDTreeInputTest, PartsAndRowsOfListsAndSliders)
{
    // A full-screen list of 10 rows of 0.25: the bar is the strip u 0.8..1, arrows 0.1 high;
    // range 0.6, so the unscrolled thumb spans v 0.58..0.9.
    HUDElement* list = Add(HUDElement::kKindList, "list", {0.0f, 0.0f}, {2.0f, 2.0f});
    list->SetListVerticalScrollBarWidth(0.2f);
    list->SetListVerticalScrollBarArrowHeight(0.1f);
    list->SetListItemsHeight(0.25f);
    for (int i = 0; i < 10; ++i) list->AddListItem(String("row"), nullptr);
    struct Case
    {
        const char* name;
        uint8_t     kindFlags; // added
        float       scroll;
        Vector2     point;
        uint32_t    part;
        int32_t     row;
    };
    const uint8_t disabled = HUDElement::kListFlagSelectionDisabled, finger = HUDElement::kListFlagFingerScrolling;
    const Case cases[] = {
        {"top row", 0, 0.0f, {-0.5f, 0.9f}, HUDTree::kPartListItems, 0},
        {"second row", 0, 0.0f, {-0.5f, 0.4f}, HUDTree::kPartListItems, 1},
        {"left of the bar", 0, 0.0f, {0.59f, -0.1f}, HUDTree::kPartListItems, 2},
        {"top arrow", 0, 0.0f, {0.9f, 0.95f}, HUDTree::kPartListUpArrow, -1},
        {"bottom arrow", 0, 0.0f, {0.9f, -0.95f}, HUDTree::kPartListDownArrow, -1},
        {"thumb", 0, 0.0f, {0.9f, 0.5f}, HUDTree::kPartListThumb, -1},
        {"track below the thumb", 0, 0.0f, {0.9f, -0.5f}, HUDTree::kPartNone, -1},
        {"the bar's strip is never the items", disabled | finger, 0.0f, {0.61f, 0.0f}, HUDTree::kPartNone, -1},
        {"selection off, no finger scrolling", disabled, 0.0f, {-0.5f, 0.9f}, HUDTree::kPartNone, -1},
        {"selection off, finger scrolling", disabled | finger, 0.0f, {-0.5f, 0.9f}, HUDTree::kPartListItems, 0},
        // Scrolled by 0.25: the first row shown is 2 with half of it hidden above, so its
        // lower edge is at v 0.875.
        {"scrolled: the half-hidden first row", 0, 0.25f, {-0.5f, 0.8f}, HUDTree::kPartListItems, 2},
        {"scrolled: the row below it", 0, 0.25f, {-0.5f, 0.6f}, HUDTree::kPartListItems, 3},
    };
    for (const Case& c : cases)
    {
        list->kindFlags       = uint8_t((list->kindFlags & ~(disabled | finger)) | c.kindFlags);
        list->listScrollPos   = c.scroll;
        list->listScrollTarget = c.scroll;
        uint32_t part = 99;
        int32_t  row  = 99;
        EXPECT_EQ(tree->PickComponent(c.point, part, row), list) << c.name;
        EXPECT_EQ(part, c.part) << c.name;
        EXPECT_EQ(row, c.row) << c.name;
    }
    tree->Clear();

    // A slider 1 wide and 0.2 high: its square thumb is 0.2 x inverse aspect of its length.
    HUDElement* slider = Add(HUDElement::kKindSlider, "slider", {0.0f, 0.0f}, {1.0f, 0.2f});
    const float inv    = tree->GetInverseAspectRatio();
    struct Thumb
    {
        int16_t  value;
        float    x;
        uint32_t part;
    };
    const Thumb thumbs[] = {{0, -0.5f, 5}, {0, -0.5f + 0.2f * inv - 0.01f, 5}, {0, -0.5f + 0.2f * inv + 0.01f, 0}, {255, 0.49f, 5}, {255, -0.4f, 0}};
    for (const Thumb& t : thumbs)
    {
        slider->sliderValue = t.value;
        EXPECT_EQ(tree->GetComponentPartAtPoint({t.x, 0.0f}, slider, 1.0f), t.part) << t.value << " " << t.x;
    }
    // Equal range ends place the thumb as value 0.
    slider->sliderRange[0] = slider->sliderRange[1] = 7;
    EXPECT_EQ(tree->GetComponentPartAtPoint({-0.49f, 0.0f}, slider, 1.0f), 5u);
}

// ---- The frame ---------------------------------------------------------------------------------------

TEST_F(HUDTreeInputTest, TheSnapshotTakesThePointerIntoTheViewportAndKeepsOneFrameFlagsForOneFrame)
{
    const HUDInputSnapshot& in = tree->GetInput();
    const float right[4] = {0.5f, 0.0f, 0.5f, 1.0f};
    tree->SetViewport(right);
    Frame({0.5f, 0.0f}, false);
    EXPECT_EQ(tree->GetCursorPosition(), Vector2(0.0f, 0.0f));
    EXPECT_TRUE(in.pointerOn);

    // A move made by the program does not count as moved; the next real one does.
    tree->SetCursorPosition({0.25f, 0.25f});
    input->ProcessEvents();
    tree->UpdateFromInput(false);
    EXPECT_FALSE(in.cursorMoved);
    Frame({0.0f, 0.0f}, false);
    EXPECT_TRUE(in.cursorMoved);
    EXPECT_EQ(tree->GetCursorPosition(), Vector2(-1.0f, 0.0f));
    Frame({0.0f, 0.0f}, false);
    EXPECT_FALSE(in.cursorMoved);

    // Pressed and released last one frame; the press point is kept.
    Frame({0.5f, 0.5f}, true);
    EXPECT_EQ(in.buttonsDown, 1u);
    EXPECT_EQ(in.buttonsPressed, 1u);
    EXPECT_EQ(in.buttonPressPoints[0], Vector2(0.0f, 0.5f));
    Frame({0.5f, 0.5f}, true);
    EXPECT_EQ(in.buttonsPressed, 0u);
    Frame({0.5f, 0.5f}, false);
    EXPECT_EQ(in.buttonsDown, 0u);
    EXPECT_EQ(in.buttonsReleased, 1u);
    Frame({0.5f, 0.5f}, false);
    EXPECT_EQ(in.buttonsReleased, 0u);

    // A button that goes down outside the screen does not count as down.
    Frame({1.5f, 0.0f}, true);
    EXPECT_EQ(in.buttonsDown, 0u);
    Frame({0.5f, 0.0f}, false);

    // The wheel: +1, -1, then 0.
    for (float step : {1.0f, -1.0f, 0.0f})
    {
        if (step != 0.0f) input->PushWheel(0.0f, step);
        input->ProcessEvents();
        tree->UpdateFromInput(false);
        EXPECT_EQ(in.wheel, int8_t(step)) << step;
    }

    // Touches: began, still, changed, ended.
    input->EnableMultiTouch(true);
    struct Touch
    {
        uint8_t state;
        float   x;
        bool    began, changed, ended;
    };
    const Touch touches[] = {{1, 0.1f, true, true, false}, {1, 0.1f, false, false, false}, {1, 0.2f, false, true, false}, {0, 0.2f, false, true, true}};
    for (const Touch& t : touches)
    {
        input->SetTouch(0, 0, t.state, {t.x, 0.0f});
        input->ProcessEvents();
        tree->UpdateFromInput(false);
        EXPECT_EQ(bool(in.touchBegan), t.began) << int(t.state) << " " << t.x;
        EXPECT_EQ(bool(in.touchChanged), t.changed) << int(t.state) << " " << t.x;
        EXPECT_EQ(bool(in.touchEnded), t.ended) << int(t.state) << " " << t.x;
    }
    // A part that is off clears its one-frame flags.
    input->SetTouch(0, 0, 1, {0.3f, 0.0f});
    input->EnableMultiTouch(false);
    input->PushWheel(0.0f, 1.0f);
    input->ProcessEvents();
    input->DisableMouse();
    tree->UpdateFromInput(false);
    EXPECT_FALSE(in.touchBegan || in.touchChanged || in.touchEnded);
    EXPECT_EQ(in.wheel, 0);
    EXPECT_FALSE(in.pointerOn);
}

TEST_F(HUDTreeInputTest, FocusIsDroppedWhenItsComponentOrAContainerCannotBeUsed)
{
    struct Case
    {
        const char*                    name;
        std::function<void(HUDElement*)> change;
        bool                           onContainer;
    };
    const Case cases[] = {
        {"hidden", [](HUDElement* c) { c->SetVisible(false); }, false},
        {"deactivated", [](HUDElement* c) { c->flags &= ~HUDElement::kFlagActive; }, false},
        {"shrunk to nothing", [](HUDElement* c) { c->size = {0.0f, 0.0f}; }, false},
        {"faded out", [](HUDElement* c) { c->opacity = 0; }, false},
        {"container hidden", [](HUDElement* c) { c->SetVisible(false); }, true},
        {"container deactivated", [](HUDElement* c) { c->flags &= ~HUDElement::kFlagActive; }, true},
        {"container shrunk", [](HUDElement* c) { c->size = {0.0f, 0.0f}; }, true},
        {"container faded", [](HUDElement* c) { c->opacity = 0; }, true},
    };
    for (const Case& c : cases)
    {
        tree->Clear();
        seen = 0;
        HUDElement* box    = Add(HUDElement::kKindContainer, "box", {0.5f, 0.5f}, {0.5f, 0.5f});
        HUDElement* button = Add(HUDElement::kKindButton, "button", {0.0f, 0.0f}, {1.0f, 1.0f});
        ASSERT_TRUE(box->AddChild(button));
        button->eventHandlers[7] = Action("lose");
        button->eventHandlers[6] = Action("gain");
        ASSERT_TRUE(tree->SetFocus(button));
        Frame({-0.9f, -0.9f}, false);
        EXPECT_EQ(Started(), Tags{"gain"}) << c.name;
        c.change(c.onContainer ? box : button);
        Frame({-0.9f, -0.9f}, false);
        EXPECT_EQ(tree->GetFocus(), nullptr) << c.name;
        EXPECT_EQ(Started(), Tags{"lose"}) << c.name;
    }
}

TEST_F(HUDTreeInputTest, PressesOnNothingAndWhileAMoviePlays)
{
    HUDElement* button = Add(HUDElement::kKindButton, "button", {0.0f, 0.0f}, {0.5f, 0.5f});
    button->actions[0] = Action("button click");
    button->eventHandlers[7] = Action("lose");
    tree->SetDefaultOnClickAction(Action("click"));
    tree->SetDefaultOnClickedAction(Action("clicked"));
    ASSERT_TRUE(tree->SetFocus(button));
    Frame({0.9f, 0.9f}, false);

    // A press on nothing: the focus goes (reported in that frame) and the default click runs;
    // the release runs the default clicked action.
    Frame({0.9f, 0.9f}, true);
    EXPECT_EQ(tree->GetFocus(), nullptr);
    EXPECT_EQ(Started(), (Tags{"click", "lose"}));
    Frame({0.9f, 0.9f}, false);
    EXPECT_EQ(Started(), Tags{"clicked"});

    // While an overlay movie plays nothing is hovered, even the button under the pointer, and
    // a press is a press on nothing.
    ASSERT_TRUE(tree->SetFocus(button));
    Frame({0.0f, 0.0f}, true, true);
    EXPECT_EQ(tree->GetHoveredComponent(), nullptr);
    EXPECT_EQ(tree->GetFocus(), nullptr);
    Frame({0.0f, 0.0f}, false, true);
    Tags started = Started();
    EXPECT_EQ(std::count(started.begin(), started.end(), "button click"), 0);

    // With a modal component, the button outside it is a press on nothing too.
    tree->SetDefaultOnClickAction(Action("click again"));
    HUDElement* dialog = Add(HUDElement::kKindContainer, "dialog", {0.8f, 0.8f}, {0.2f, 0.2f});
    ASSERT_TRUE(tree->EnterModalMode(dialog));
    Frame({0.0f, 0.0f}, true);
    EXPECT_EQ(Started(), Tags{"click again"});
    Frame({0.0f, 0.0f}, false);
}

TEST_F(HUDTreeInputTest, ButtonsChecksAndTheirEnterAndLeaveActions)
{
    HUDElement* button       = Add(HUDElement::kKindButton, "button", {-0.5f, 0.0f}, {0.5f, 0.5f});
    button->actions[0]       = Action("click");
    button->actions[1]       = Action("clicked");
    button->eventHandlers[4] = Action("enter");
    button->eventHandlers[5] = Action("leave");

    // Hover in and out.
    Frame({-0.5f, 0.0f}, false);
    EXPECT_EQ(Started(), Tags{"enter"});
    EXPECT_EQ(tree->GetCursorShape(), 2u); // hand
    Frame({0.9f, 0.9f}, false);
    EXPECT_EQ(Started(), Tags{"leave"});
    EXPECT_EQ(tree->GetCursorShape(), 0u);

    // Clicked and released outside: only the click.
    Frame({-0.5f, 0.0f}, false);
    Started();
    Frame({-0.5f, 0.0f}, true);
    EXPECT_EQ(tree->GetFocus(), button);
    Frame({0.9f, 0.9f}, true);
    Frame({0.9f, 0.9f}, false);
    Tags started = Started();
    EXPECT_EQ(std::count(started.begin(), started.end(), "click"), 1);
    EXPECT_EQ(std::count(started.begin(), started.end(), "clicked"), 0);

    // Dragged back over it before the release: clicked too. The actions have run once, so
    // the tree is rebuilt to watch them start again.
    tree->Clear();
    seen = 0;
    button                   = Add(HUDElement::kKindButton, "button", {-0.5f, 0.0f}, {0.5f, 0.5f});
    button->actions[0]       = Action("click");
    button->actions[1]       = Action("clicked");
    button->eventHandlers[4] = Action("enter");
    button->eventHandlers[5] = Action("leave");
    Frame({-0.5f, 0.0f}, false);
    Frame({-0.5f, 0.0f}, true);
    Frame({0.9f, 0.9f}, true);
    Frame({-0.5f, 0.0f}, true);
    Frame({-0.5f, 0.0f}, false);
    EXPECT_EQ(Started(), (Tags{"enter", "click", "leave", "clicked"}));

    // A Check clicked twice ends unchecked after its checked and unchecked actions.
    HUDElement* check = Add(HUDElement::kKindCheck, "check", {0.5f, 0.0f}, {0.5f, 0.5f});
    check->actions[0] = Action("checked");
    check->actions[1] = Action("unchecked");
    Click({0.5f, 0.0f});
    EXPECT_TRUE(check->kindFlags & HUDElement::kKindFlagState);
    Click({0.5f, 0.0f});
    EXPECT_FALSE(check->kindFlags & HUDElement::kKindFlagState);
    started = Started();
    EXPECT_EQ(started.back(), "unchecked");
    EXPECT_EQ(std::count(started.begin(), started.end(), "checked"), 1);
}

TEST_F(HUDTreeInputTest, KeysOnTheFocusAndTextEntryByKeyEvents)
{
    input->EnableKeyboard();
    HUDElement* button = Add(HUDElement::kKindButton, "button", {0.0f, 0.5f}, {0.5f, 0.5f});
    const char* arrows[4] = {"up", "down", "right", "left"};
    for (int i = 0; i < 4; ++i) button->eventHandlers[i] = Action(arrows[i]);
    button->actions[1] = Action("clicked");
    ASSERT_TRUE(tree->SetFocus(button));
    auto key = [&](uint8_t code, uint16_t character, bool down) {
        const KeyEvent e{character, code, uint8_t(down)};
        ASSERT_TRUE(input->PushKeyEvent(&e));
    };
    for (uint8_t code : {kKeyLeft, kKeyRight, kKeyDown, kKeyUp, kKeyReturn}) key(code, 0, true);
    Frame({-0.9f, -0.9f}, false);
    EXPECT_EQ(Started(), (Tags{"up", "down", "right", "left", "clicked"}));
    // Held keys do not act again.
    Frame({-0.9f, -0.9f}, false);
    EXPECT_TRUE(Started().empty());
    for (uint8_t code : {kKeyLeft, kKeyRight, kKeyDown, kKeyUp, kKeyReturn}) key(code, 0, false);
    Frame({-0.9f, -0.9f}, false);

    // Text entry into an Edit by key events: typing never runs the changed action, Return
    // does; up events are ignored.
    HUDElement* edit = Add(HUDElement::kKindEdit, "edit", {0.0f, -0.5f}, {0.5f, 0.5f});
    edit->actions[1] = Action("changed");
    ASSERT_TRUE(tree->SetFocus(edit));
    struct Case
    {
        uint8_t                                  encoding;
        std::vector<std::pair<uint8_t, uint16_t>> downs; // code, character
        const char*                              text;
    };
    const Case cases[] = {
        {0, {{kKeyA, 'a'}, {1, 'b'}, {kKeySpace, ' '}, {kKey0 + 7, '7'}, {77, ','}, {114, '%'}}, "ab 7,%"},
        {0, {{kKeyA, 0}, {kKeyA + 2, 0}, {kKeyLeft, 0}, {kKeyBackspace, 0}, {kKeyHome, 0}, {kKeyA + 3, 0}, {kKeyEnd, 0}, {kKeyA + 4, 0}}, "dce"},
        {0, {{kKeyA, 0}, {kKeyA + 1, 0}, {kKeyHome, 0}, {kKeyDelete, 0}}, "b"},
        // UTF-8: the event's character, encoded; character 0 inserts nothing.
        {1, {{kKeyA, 233}, {kKeyA, 0}, {kKeySpace, 0}, {kKeyA, 0x20AC}}, "\xC3\xA9 \xE2\x82\xAC"},
        {1, {{kKeyA, 233}, {kKeyA, 'x'}, {kKeyLeft, 0}, {kKeyLeft, 0}, {kKeyDelete, 0}}, "x"},
    };
    for (const Case& c : cases)
    {
        edit->SetTextEncoding(c.encoding);
        edit->SetText(String(""));
        // The device hands over one change per key and frame: each key goes down in a frame
        // of its own and up in the next.
        for (const auto& d : c.downs)
        {
            key(d.first, d.second, true);
            Frame({-0.9f, -0.9f}, false);
            key(d.first, d.second, false);
            Frame({-0.9f, -0.9f}, false);
        }
        EXPECT_STREQ(edit->text.Chars(), c.text) << c.text;
    }
    EXPECT_TRUE(Started().empty());
    key(kKeyReturn, 0, true);
    Frame({-0.9f, -0.9f}, false);
    EXPECT_EQ(Started(), Tags{"changed"});

    // At its maximum length the Edit takes nothing more.
    edit->SetTextEncoding(0);
    edit->textMaxLength = 2;
    edit->SetText(String("ab"));
    key(kKeyA + 2, 'c', true);
    Frame({-0.9f, -0.9f}, false);
    EXPECT_STREQ(edit->text.Chars(), "ab");
}

// The key-state path runs when the device delivers no key events; the device updates its key
// states only as events are taken, so the snapshot is given here as the device would leave it.
TEST_F(HUDTreeInputTest, TextEntryByKeyStatesFollowsTheTable)
{
    HUDElement* edit = Add(HUDElement::kKindEdit, "edit", {0.0f, 0.0f}, {0.5f, 0.5f});
    ASSERT_TRUE(tree->SetFocus(edit));
    ASSERT_FALSE(input->IsKeyboardEnabled());
    HUDInputSnapshot& in = tree->GetInput();
    struct Case
    {
        std::vector<uint8_t> pressed;
        bool                 shift;
        const char*          before;
        const char*          after;
    };
    const Case cases[] = {
        // The table's order, whatever order the keys went down in: letters, digits, space,
        // the symbols.
        {{77, kKeySpace, kKey0 + 1, kKeyA + 25, kKeyA}, false, "", "az1 ,"},
        {{kKeyA, kKeyA + 1}, true, "", "AB"},
        {{66, 75}, false, "", "09"},
        {{78, 95, 96, 97, 99, 106, 114, 107, 111, 98}, false, "", "!/\\$&|%\xE8\xF9\x80"},
        {{kKeyBackspace}, false, "abc", "ab"},
        {{kKeyA + 3, kKeyEnd}, false, "abc", "abcd"},
    };
    for (const Case& c : cases)
    {
        edit->SetText(String(c.before));
        std::memset(in.keysPressed, 0, sizeof(in.keysPressed));
        std::memset(in.keysDown, 0, sizeof(in.keysDown));
        for (uint8_t code : c.pressed) HUDInputSnapshot::SetBit(in.keysPressed, code, true), HUDInputSnapshot::SetBit(in.keysDown, code, true);
        HUDInputSnapshot::SetBit(in.keysDown, kKeyLShift, c.shift);
        in.keyboardOn = 1;
        in.pointerOn  = 0;
        tree->RouteInput(false);
        EXPECT_STREQ(edit->text.Chars(), c.after) << c.after;
    }
}

TEST_F(HUDTreeInputTest, ListsSelectScrollAndGlide)
{
    // Ten rows of 0.25 in a full-screen list; a bar 0.2 wide with arrows 0.1 high.
    HUDElement* list = Add(HUDElement::kKindList, "list", {0.0f, 0.0f}, {2.0f, 2.0f});
    list->SetListVerticalScrollBarWidth(0.2f);
    list->SetListVerticalScrollBarArrowHeight(0.1f);
    list->SetListItemsHeight(0.25f);
    list->kindFlags &= ~HUDElement::kListFlagSmoothScrolling;
    for (int i = 0; i < 10; ++i) list->AddListItem(String("row"), nullptr);
    list->actions[0] = Action("selection");

    // A press on row 1 selects it and reports the change.
    Click({-0.5f, 0.4f});
    EXPECT_TRUE(list->listItems[1].flags & HUDListItem::kFlagSelected);
    EXPECT_EQ(Started(), Tags{"selection"});

    // The arrows scroll one row (1 / 10 of the range's scale).
    Click({0.9f, -0.95f});
    EXPECT_NEAR(list->listScrollTarget, 0.1f, 1e-6f);
    Click({0.9f, 0.95f});
    EXPECT_NEAR(list->listScrollTarget, 0.0f, 1e-6f);

    // The wheel scrolls the focused list when it handles the wheel and the keyboard is on.
    input->EnableKeyboard();
    list->kindFlags |= HUDElement::kListFlagMouseWheel;
    ASSERT_TRUE(tree->SetFocus(list));
    input->PushWheel(0.0f, -1.0f);
    Frame({0.9f, -0.5f}, false);
    EXPECT_NEAR(list->listScrollTarget, 0.1f, 1e-6f);
    input->PushWheel(0.0f, 1.0f);
    Frame({0.9f, -0.5f}, false);
    EXPECT_NEAR(list->listScrollTarget, 0.0f, 1e-6f);

    // Dragging the thumb: the track's top maps to 0 and its bottom to the range. The thumb is
    // 0.32 high in v, so its centre travels from v 0.74 to 0.26 (y 0.48 to -0.48).
    Frame({0.9f, 0.48f}, true);
    Frame({0.9f, 0.0f}, true);
    EXPECT_NEAR(list->listScrollTarget, 0.3f, 1e-4f);
    Frame({0.9f, -0.9f}, true);
    EXPECT_NEAR(list->listScrollTarget, 0.6f, 1e-6f);
    Frame({0.9f, -0.9f}, false);

    // Finger scrolling: a still tap selects; a drag scrolls instead and the list glides on.
    list->SetListVerticalScroll(0.0f);
    list->kindFlags |= HUDElement::kListFlagFingerScrolling;
    Frame({-0.5f, 0.9f}, true);
    Frame({-0.5f, 0.9f}, true);
    Frame({-0.5f, 0.9f}, false);
    EXPECT_TRUE(list->listItems[0].flags & HUDListItem::kFlagSelected);
    Frame({-0.5f, -0.5f}, true);
    Frame({-0.5f, -0.4f}, true);
    Frame({-0.5f, -0.2f}, true);
    Frame({-0.5f, 0.0f}, false);
    EXPECT_GT(list->listScrollTarget, 0.0f);
    EXPECT_GT(list->listScrollSpeed, 0.0f);
    EXPECT_FALSE(list->listItems[4].flags & HUDListItem::kFlagSelected);
    EXPECT_FALSE(list->listItems[5].flags & HUDListItem::kFlagSelected);
    // A press while it glides stops it and is no tap.
    Frame({-0.5f, 0.9f}, true);
    EXPECT_EQ(list->listScrollSpeed, 0.0f);
    Frame({-0.5f, 0.9f}, true);
    const bool selectedBefore = (list->listItems[uint32_t(tree->GetHoveredListItem())].flags & HUDListItem::kFlagSelected) != 0;
    const int32_t row         = tree->GetHoveredListItem();
    Frame({-0.5f, 0.9f}, false);
    EXPECT_EQ((list->listItems[uint32_t(row)].flags & HUDListItem::kFlagSelected) != 0, selectedBefore);
}

TEST_F(HUDTreeInputTest, SlidersJumpDragAndRoundTheirValue)
{
    // A slider 1 wide, 0.2 high: its thumb is 0.1125 of its length.
    HUDElement* slider = Add(HUDElement::kKindSlider, "slider", {0.0f, 0.0f}, {1.0f, 0.2f});
    slider->actions[1] = Action("changed");
    const float t      = 0.2f * tree->GetInverseAspectRatio();
    // The pointer x that gives value v (0..255) by the slider rule.
    auto xFor = [&](float v) { return (v / 255.0f * (1.0f - t) + t / 2.0f - 0.5f); };

    // A press off the thumb jumps it to the pointer.
    Frame({xFor(100.0f), 0.0f}, true);
    EXPECT_EQ(slider->sliderValue, 100);
    EXPECT_EQ(Started(), Tags{"changed"});
    // Dragging: Math::Round takes 200.6 to 201 and 150.4 to 150; beyond the end, the range's
    // end; the same value queues nothing.
    struct Step
    {
        float   value;
        int16_t expected;
    };
    const Step steps[] = {{200.6f, 201}, {150.4f, 150}, {400.0f, 255}, {-50.0f, 0}};
    for (const Step& s : steps)
    {
        Frame({xFor(s.value), 0.0f}, true);
        EXPECT_EQ(slider->sliderValue, s.expected) << s.value;
    }
    Frame({xFor(-60.0f), 0.0f}, true);
    Frame({xFor(-60.0f), 0.0f}, false);
    EXPECT_EQ(slider->sliderValue, 0);

    // Equal range ends leave the value as it is.
    slider->sliderRange[0] = slider->sliderRange[1] = 5;
    slider->sliderValue    = 5;
    Frame({0.3f, 0.0f}, true);
    Frame({0.4f, 0.0f}, true);
    Frame({0.4f, 0.0f}, false);
    EXPECT_EQ(slider->sliderValue, 5);
}

TEST_F(HUDTreeInputTest, ActionsQueuedTwiceRunOnceAndCursorShapes)
{
    // One action as both the click and the focus gain of a button: a press starts it once; a
    // running action is not started again.
    HUDElement* button       = Add(HUDElement::kKindButton, "button", {0.0f, 0.0f}, {0.5f, 0.5f});
    HUDAction*  both         = Action("both");
    button->actions[0]       = both;
    button->eventHandlers[6] = both;
    Frame({0.0f, 0.0f}, true);
    EXPECT_EQ(Started(), Tags{"both"});
    Frame({0.0f, 0.0f}, false);
    Click({0.0f, 0.0f});
    EXPECT_TRUE(Started().empty());
    EXPECT_EQ(tree->GetRunningActions().GetCount(), 1u);

    // Cursor shapes: hand over a button, I-beam over an edit, default over a list's track,
    // and a forced shape as it is.
    HUDElement* edit = Add(HUDElement::kKindEdit, "edit", {0.6f, 0.6f}, {0.5f, 0.5f});
    HUDElement* list = Add(HUDElement::kKindList, "list", {-0.6f, -0.6f}, {0.5f, 0.5f});
    ASSERT_TRUE(edit && list);
    struct Case
    {
        uint8_t forced;
        Vector2 point;
        uint8_t shape;
    };
    const Case cases[] = {{1, {0.0f, 0.0f}, 2}, {1, {0.6f, 0.6f}, 7}, {1, {-0.6f, -0.6f}, 0}, {1, {0.9f, -0.9f}, 0}, {5, {0.0f, 0.0f}, 5}};
    for (const Case& c : cases)
    {
        tree->SetForcedCursorShape(c.forced);
        Frame(c.point, false);
        EXPECT_EQ(tree->GetCursorShape(), c.shape) << int(c.forced) << " " << c.point.x;
    }
}

TEST_F(HUDTreeInputTest, PickingAndRoutingOverManyComponentsAllocateNothing)
{
    for (int i = 0; i < 2000; ++i)
    {
        const uint8_t kinds[] = {HUDElement::kKindButton, HUDElement::kKindPicture, HUDElement::kKindLabel, HUDElement::kKindCheck};
        HUDElement*   c       = Add(kinds[i % 4], nullptr, {-0.9f + 0.0009f * float(i), 0.0f}, {0.1f, 0.1f});
        ASSERT_NE(c, nullptr);
    }
    input->EnableKeyboard();
    Frame({0.0f, 0.0f}, false);
    Frame({0.1f, 0.0f}, true);
    const uint32_t blocks = Memory::GetAllocationCount();
    Memory::FailNextAllocations(1000000);
    for (int f = 0; f < 4; ++f) Frame({0.1f + 0.01f * float(f), 0.0f}, f < 2);
    Memory::FailNextAllocations(0);
    EXPECT_EQ(Memory::GetAllocationCount(), blocks);
    EXPECT_NE(tree->GetHoveredComponent(), nullptr);
}

TEST_F(HUDTreeInputTest, ADestroyedComponentIsForgottenByTheRouting)
{
    HUDElement* button = Add(HUDElement::kKindButton, "button", {0.0f, 0.0f}, {0.5f, 0.5f});
    Frame({0.0f, 0.0f}, true);
    EXPECT_EQ(tree->GetPressedComponent(), button);
    EXPECT_EQ(tree->GetFocus(), button);
    tree->DestroyComponent(button);
    EXPECT_EQ(tree->GetPressedComponent(), nullptr);
    EXPECT_EQ(tree->GetHoveredComponent(), nullptr);
    Frame({0.0f, 0.0f}, true);
    Frame({0.0f, 0.0f}, false);
    EXPECT_EQ(tree->GetFocus(), nullptr);
}

TEST_F(HUDTreeInputTest, NothingHappensWhileTheKernelStops)
{
    HUDElement* button = Add(HUDElement::kKindButton, "button", {0.0f, 0.0f}, {0.5f, 0.5f});
    button->actions[0] = Action("click");
    kernel.RequestStop();
    Frame({0.0f, 0.0f}, true);
    EXPECT_EQ(tree->GetInputFrameCount(), 0u);
    EXPECT_TRUE(Started().empty());
    EXPECT_EQ(tree->GetFocus(), nullptr);
}

// Without a ready input device the pass warns, every frame, and does nothing else.
TEST(HUDTreeInputWithoutDevice, WarnsEveryFrame)
{
    ASSERT_EQ(Kernel::GetInstance().GetINPDevice(), nullptr);
    HUDTree    tree;
    LogCapture log;
    tree.UpdateFromInput(false);
    tree.UpdateFromInput(false);
    int warnings = 0;
    for (const LogCapture::Entry& e : log.Entries())
        warnings += e.level == 'W' && e.channel == 1 && e.text == "HUDTree::UpdateFromInput ( ) : input device not initialized";
    EXPECT_EQ(warnings, 2);
    EXPECT_EQ(tree.GetInputFrameCount(), 0u);
}
} // namespace

namespace
{
// The pointer ray runs from the near plane along the view through the cursor, 100 units; the
// screen rotation turns the cursor first; without a camera the last ray stays.
TEST_F(HUDTreeInputTest, ThePointerRayGoesThroughTheCursorFromTheNearPlane)
{
    GFXDevice* device = kernel.GetGFXDevice();
    ASSERT_NE(device, nullptr);
    Object* camera = kernel.GetObjectFactory()->CreateObject(ObjectAttributes::kTypeCamera, 0);
    ASSERT_NE(camera, nullptr);
    camera->GetTransform().SetTranslation(Vector3(1.0f, 2.0f, 10.0f), Transform::kParentSpace);
    camera->UpdateGlobalTransform(true);
    ObjectCameraAttributes* attributes = camera->GetCameraAttributes();
    attributes->UpdateProjection(1.0f, 0);
    const float nearDistance = attributes->GetMinViewDistance();
    GamePlayer* user = VEK_NEW(GamePlayer, kMemoryTagNone);
    ASSERT_NE(user, nullptr);
    user->SetActiveCamera(camera);
    tree->SetOwnerUser(user);
    const float* ray = tree->GetInput().pointerRay;
    auto direction = [&]() {
        const Vector3 d(ray[3] - ray[0], ray[4] - ray[1], ray[5] - ray[2]);
        EXPECT_NEAR(std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z), 100.0f, 1e-3f);
        return Vector3(d.x / 100.0f, d.y / 100.0f, d.z / 100.0f);
    };

    // Through the centre: straight ahead (down -z), from near units in front of the camera.
    Frame({0.0f, 0.0f}, false);
    Vector3 d = direction();
    EXPECT_NEAR(d.x, 0.0f, 1e-4f);
    EXPECT_NEAR(d.y, 0.0f, 1e-4f);
    EXPECT_NEAR(d.z, -1.0f, 1e-4f);
    EXPECT_NEAR(ray[0], 1.0f, 1e-4f);
    EXPECT_NEAR(ray[1], 2.0f, 1e-4f);
    EXPECT_NEAR(ray[2], 10.0f - nearDistance, 1e-4f);

    // Right of the centre it leans right; turned 90 degrees the cursor (x, y) reads as (y, -x),
    // so the same pointer leans down; beyond the screen it is clamped to the edge.
    struct Case
    {
        int16_t rotation;
        Vector2 pointer;
        int     signX, signY;
    };
    const Case cases[] = {{0, {0.5f, 0.0f}, 1, 0}, {90, {0.5f, 0.0f}, 0, -1}, {180, {0.5f, 0.0f}, -1, 0}, {-90, {0.5f, 0.0f}, 0, 1}};
    for (const Case& c : cases)
    {
        device->SetViewportRotation(c.rotation);
        Frame(c.pointer, false);
        d = direction();
        EXPECT_EQ((d.x > 1e-3f) - (d.x < -1e-3f), c.signX) << c.rotation;
        EXPECT_EQ((d.y > 1e-3f) - (d.y < -1e-3f), c.signY) << c.rotation;
    }
    device->SetViewportRotation(0);
    Frame({0.99f, 0.0f}, false);
    const float edge = direction().x;
    Frame({3.0f, 0.0f}, false);
    EXPECT_NEAR(direction().x, edge, 0.02f);

    // Without a camera the ray stays.
    const std::vector<float> before(ray, ray + 6);
    user->SetActiveCamera(nullptr);
    Frame({-0.5f, 0.5f}, false);
    EXPECT_EQ(std::vector<float>(ray, ray + 6), before);
    tree->SetOwnerUser(nullptr);
    user->Release();
    camera->Release();
}
} // namespace

namespace
{
TEST_F(HUDTreeInputTest, APressPutsTheEditCursorAtTheCharacterUnderThePointer)
{
    GFXFont* font = static_cast<GFXFont*>(factory->CreateTemporaryResource(kResourceTypeFont));
    ASSERT_NE(font, nullptr);
    font->SetType(GFXFont::kTypeDynamic);
    ASSERT_TRUE(font->ImportFontFile("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"));
    HUDElement* edit = Add(HUDElement::kKindEdit, "edit", {0.0f, 0.0f}, {1.5f, 0.5f});
    edit->SetFont(font);
    edit->SetText(String("abcdefgh")); // centred, about half the box wide
    struct Case
    {
        float    x;
        uint16_t lowest, highest;
    };
    const Case cases[] = {{-0.74f, 0, 0}, {0.74f, 8, 8}, {0.0f, 2, 6}, {-0.74f, 0, 0}};
    for (const Case& c : cases)
    {
        Click({c.x, 0.0f});
        EXPECT_GE(edit->cursorPosition, c.lowest) << c.x;
        EXPECT_LE(edit->cursorPosition, c.highest) << c.x;
    }
    tree->Clear();
    font->Release();
}
} // namespace

namespace
{
// A press moves the focus and reports the loss, then the gain, in its frame; while button 0 is
// held only the pressed component receives enter and leave.
TEST_F(HUDTreeInputTest, APressMovesTheFocusAndTheHeldButtonKeepsTheHoverToThePressed)
{
    HUDElement* a = Add(HUDElement::kKindButton, "a", {-0.5f, 0.0f}, {0.5f, 0.5f});
    HUDElement* b = Add(HUDElement::kKindButton, "b", {0.5f, 0.0f}, {0.5f, 0.5f});
    a->eventHandlers[7] = Action("a lose");
    b->eventHandlers[6] = Action("b gain");
    a->eventHandlers[5] = Action("a leave");
    b->eventHandlers[4] = Action("b enter");
    b->eventHandlers[5] = Action("b leave");
    ASSERT_TRUE(tree->SetFocus(a));
    Frame({0.0f, 0.9f}, false);
    Started();

    // Pressed on a, held over b: a's leave, none of b's; released over b: b's enter.
    Frame({-0.5f, 0.0f}, true);
    EXPECT_EQ(tree->GetFocus(), a);
    Frame({0.5f, 0.0f}, true);
    EXPECT_EQ(Started(), Tags{"a leave"});
    EXPECT_EQ(tree->GetFocus(), a);
    Frame({0.5f, 0.0f}, false);
    EXPECT_EQ(Started(), Tags{"b enter"});

    // A press on b moves the focus: loss, then gain, in that frame.
    Frame({0.5f, 0.0f}, true);
    EXPECT_EQ(tree->GetFocus(), b);
    EXPECT_EQ(Started(), (Tags{"a lose", "b gain"}));
    Frame({0.5f, 0.0f}, false);
}
} // namespace

namespace
{
// Joypad 0's first motion vector is the accelerometer here: the snapshot keeps it with last
// frame's copy and flags a change for one frame; joypads switched off clear the flags.
TEST_F(HUDTreeInputTest, JoypadMotionIsSnapshotWithItsChangeFlag)
{
    PlatformTest::SetAccelerometer(true, 0.25, -0.5, 1.0);
    input->EnableJoypad();
    input->EnableJoypadMotionSensors(0, true);
    const HUDJoypadSnapshot& pad = tree->GetInput().joypads[0];
    input->ProcessEvents();
    tree->UpdateFromInput(false);
    EXPECT_TRUE(tree->GetInput().joypadsOn);
    EXPECT_TRUE(pad.motionChanged[0]);
    const Vector3 first = pad.motion[0];
    EXPECT_NEAR(first.z, 1.0f, 1e-6f);
    input->ProcessEvents();
    tree->UpdateFromInput(false);
    EXPECT_FALSE(pad.motionChanged[0]);
    EXPECT_EQ(pad.previousMotion[0].z, first.z);

    PlatformTest::SetAccelerometer(true, 0.25, -0.5, 0.5);
    input->ProcessEvents();
    tree->UpdateFromInput(false);
    EXPECT_TRUE(pad.motionChanged[0]);
    EXPECT_NEAR(pad.motion[0].z, 0.5f, 1e-6f);
    EXPECT_FALSE(pad.stickChanged[0] || pad.irPointerChanged || pad.irDotsChanged);

    PlatformTest::SetAccelerometer(true, 0.25, -0.5, 0.75);
    input->ProcessEvents();
    input->DisableJoypad();
    tree->UpdateFromInput(false);
    EXPECT_FALSE(tree->GetInput().joypadsOn);
    EXPECT_FALSE(pad.motionChanged[0]);
    input->EnableJoypadMotionSensors(0, false);
}
} // namespace
