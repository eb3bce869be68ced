/*
 * Checks HUDElement together with the HUDTree that creates its instances: default field values,
 * conversion between local and screen space, focus, draw order, nesting, texture references and
 * slider geometry. Components that need a tree come from NewComponent and are destroyed with it,
 * so each test keeps its tree alive for as long as it uses the pointers; a few tests build a bare
 * element on the stack. Many values are written straight into the public fields, which skips the
 * side effects of the setters, and the method under test is then called on that state. Several
 * tests walk a local table of cases and name the failing row in the message.
 */
#include <gtest/gtest.h>
#include <cmath>
#include "EngineCore/HighLevel/HUD/HUDElement.h"
#include "EngineCore/HighLevel/HUD/HUDTree.h"
#include "EngineCore/LowLevel/Core/Memory.h"
#include "EngineCore/LowLevel/Graphics/GFXTexture.h"
#include "support/LogCapture.h"

namespace
{
// One full turn in radians, used for the default end angle of an ellipse and for the wrap of
// rotations.
constexpr float kTwoPi = 6.283185307179586f;

// One row of the table of kinds: the kind passed to NewComponent, then the flags and the number of
// list columns the fresh component must have.
struct KindCase
{
    uint8_t  kind;
    uint32_t flags;
    uint32_t columns;
};

TEST(HUDElementTest, EachKindAddsItsFlagsAndStorage)
{
    // Each row has at least the value 1 in its flags. A container adds 2 to it, giving 3, while
    // the button, list, edit, slider and check kinds add 6, giving 7. Only the list starts with a
    // column.
    const KindCase cases[] = {
        {HUDElement::kKindContainer, 3, 0}, {HUDElement::kKindButton, 7, 0}, {HUDElement::kKindList, 7, 1},
        {HUDElement::kKindLabel, 1, 0},     {HUDElement::kKindPicture, 1, 0}, {HUDElement::kKindEdit, 7, 0},
        {HUDElement::kKindMovie, 1, 0},     {HUDElement::kKindProgress, 1, 0}, {HUDElement::kKindSlider, 7, 0},
        {HUDElement::kKindRenderMap, 1, 0}, {HUDElement::kKindPixelMap, 1, 0}, {HUDElement::kKindCheck, 7, 0},
        // Values that name no kind have only the common fields.
        {9, 1, 0}, {13, 1, 0}, {16, 1, 0},
        // The video capture view holds a user of the capture device, and no flags.
        {HUDElement::kKindVideo, 1, 0},
    };
    HUDTree tree;
    for (const KindCase& c : cases)
    {
        HUDElement* e = tree.NewComponent(c.kind, nullptr);
        // Stops the test on null, since the lines below dereference the pointer. The kind is a
        // uint8_t, which a stream would print as a character, so it is cast to int.
        ASSERT_NE(e, nullptr) << int(c.kind);
        // The value is stored as given even when it names no kind, as with 9, 13 and 16.
        EXPECT_EQ(e->type, c.kind);
        EXPECT_EQ(e->flags, c.flags) << "kind " << int(c.kind);
        EXPECT_EQ(e->listColumns.GetCount(), c.columns) << "kind " << int(c.kind);
        // Guarded because only the list has an element at index 0; the other kinds have an empty
        // array here.
        if (c.columns) { EXPECT_EQ(e->listColumns[0].width, 1.0f); }
        EXPECT_EQ(e->tree, &tree);
    }
}

// Uses a default-constructed element outside a tree, so the values come from the constructor alone
// and not from NewComponent. A changed default has to be changed here as well.
TEST(HUDElementTest, ANewComponentHoldsTheDefaultsOfItsRecord)
{
    HUDElement e;
    EXPECT_EQ(e.sortIndex, 0u);
    EXPECT_EQ(e.flags, 1u);
    EXPECT_EQ(e.position, Vector2(0.0f, 0.0f));
    EXPECT_EQ(e.size, Vector2(0.0f, 0.0f));
    EXPECT_EQ(e.rotation, 0.0f);
    EXPECT_EQ(e.origin, 0);
    EXPECT_EQ(e.type, 0);
    EXPECT_EQ(e.opacity, 255);
    EXPECT_EQ(e.fillMode + e.blendMode + e.shapeType, 0);
    EXPECT_EQ(e.cursorPosition, 0);
    EXPECT_FLOAT_EQ(e.shapeRoundRectangleCornerRadius, 0.05f);
    EXPECT_EQ(e.shapeEllipseMinAngle, 0.0f);
    // With the minimum angle at 0 this spans a full turn, so an ellipse is whole by default.
    EXPECT_FLOAT_EQ(e.shapeEllipseMaxAngle, kTwoPi);
    EXPECT_TRUE(e.text.IsEmpty());
    EXPECT_EQ(e.backgroundImage, nullptr);
    EXPECT_EQ(e.icon, nullptr);
    EXPECT_EQ(e.uncheckedIcon, nullptr);
    EXPECT_EQ(e.container, nullptr);
    EXPECT_EQ(e.tree, nullptr);
    EXPECT_TRUE(e.children.IsEmpty());
    EXPECT_EQ(e.backgroundColor, 0x444444CCu);
    EXPECT_EQ(e.foregroundColor, 0xFFFFFFFFu);
    EXPECT_EQ(e.borderColor, 0x000000FFu);
    EXPECT_EQ(e.movie, nullptr);
    EXPECT_EQ(e.backgroundImageUVOffset, Vector2(0.0f, 0.0f));
    EXPECT_EQ(e.backgroundImageUVScale, Vector2(1.0f, 1.0f));
    EXPECT_EQ(e.backgroundImageAddressingMode[0], 1);
    EXPECT_EQ(e.backgroundImageAddressingMode[1], 1);
    EXPECT_EQ(e.progressValue + e.progressType + e.textAlignment[0] + e.textAlignment[1], 0);
    EXPECT_EQ(e.sliderRange[0], 0);
    EXPECT_EQ(e.sliderRange[1], 255);
    EXPECT_EQ(e.sliderValue, 0);
    EXPECT_EQ(e.listIconsHeight, 1.0f);
    EXPECT_EQ(e.textHeight, 0.5f);
    EXPECT_FLOAT_EQ(e.textLetterSpacing, 0.05f);
    EXPECT_FLOAT_EQ(e.textLineSpacing, 0.05f);
    EXPECT_EQ(e.listTextLeftMargin + e.listTextRightMargin, 0.0f);
    EXPECT_EQ(e.textDisplayRange[0], 0);
    EXPECT_EQ(e.textDisplayRange[1], 0xFFFF);
    EXPECT_EQ(e.textMaxLength, 1024);
    EXPECT_EQ(e.textCase, 0);
    EXPECT_EQ(e.zOrder, 127);
    EXPECT_EQ(e.textSelection[0], 0xFFFF);
    EXPECT_EQ(e.textSelection[1], 0xFFFF);
    EXPECT_EQ(e.font, nullptr);
    EXPECT_EQ(e.listItemsBackgroundColorOdd, 0x444444CCu);
    EXPECT_EQ(e.listItemsBackgroundColorEven, 0x444444CCu);
    // Differs from the odd and even row colours in the last byte only, FF in place of CC.
    EXPECT_EQ(e.listItemsBackgroundColorSelected, 0x444444FFu);
    EXPECT_EQ(e.listItemsForegroundColorSelected, 0xFFFF00FFu);
    EXPECT_EQ(e.listItemsHeight, 0.125f);
    EXPECT_TRUE(e.listItems.IsEmpty());
    EXPECT_TRUE(e.listColumns.IsEmpty());
    EXPECT_EQ(e.listScrollTarget + e.listScrollPos + e.listScrollSpeed, 0.0f);
    EXPECT_FLOAT_EQ(e.listVerticalScrollBarWidth, 0.05f);
    EXPECT_FLOAT_EQ(e.listVerticalScrollBarArrowHeight, 0.05f);
    EXPECT_EQ(e.listFingerScrollingInertia, 0.0f);
    EXPECT_EQ(e.kindFlags + e.textEncoding + e.textDirection, 0);
    EXPECT_EQ(e.backgroundImageFilteringMode, 4);
    EXPECT_EQ(e.listScrollBarBackgroundColor, 0x000000FFu);
    EXPECT_EQ(e.listScrollBarForegroundColor, 0x666666FFu);
    EXPECT_EQ(e.listScrollBarArrowColor, 0x555555FFu);
    EXPECT_EQ(e.renderMap, nullptr);
    EXPECT_EQ(e.pixelMap, nullptr);
    EXPECT_EQ(e.textCache, nullptr);
    // These pointer slots must start null. The wave modifiers, for example, are allocated by the
    // first setter call that needs one.
    for (HUDAction* a : e.actions) EXPECT_EQ(a, nullptr);
    for (HUDAction* a : e.eventHandlers) EXPECT_EQ(a, nullptr);
    for (HUDElement::WaveModifier* w : e.waveModifiers) EXPECT_EQ(w, nullptr);
}

TEST(HUDElementTest, TheOriginTableGivesNineOffsetsAndZeroOtherwise)
{
    // Offsets count in half box sizes, from the point that position names to the centre of the
    // box. With {1, -1} the centre lies half a width to the right of position and half a height
    // below it. The last two entries belong to 9 and 255, which are outside the table and must
    // give zero.
    const Vector2 expected[] = {{0, 0}, {1, 0}, {-1, 0}, {0, -1}, {0, 1}, {1, -1}, {-1, -1}, {1, 1}, {-1, 1}, {0, 0}, {0, 0}};
    const uint8_t origins[]  = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 255};
    HUDElement    e;
    // The entries are single bytes, so sizeof gives their number.
    for (size_t i = 0; i < sizeof origins; ++i)
    {
        e.origin = origins[i];
        EXPECT_EQ(e.GetOriginOffset(), expected[i]) << int(origins[i]);
    }
}

TEST(HUDElementTest, LocalToScreenPlacesTheBoxByItsOrigin)
{
    HUDTree     tree;
    HUDElement* e = tree.NewComponent(HUDElement::kKindPicture, nullptr);
    e->origin     = HUDElement::kOriginTopLeft;
    e->position   = {-1.0f, 1.0f};
    e->size       = {1.0f, 1.0f};
    // Local (0, 0) is the centre of the box. The top left corner sits at (-1, 1) and the size is 1
    // by 1, so the centre is half a size right and down: -1 + 0.5 = -0.5 and 1 - 0.5 = 0.5.
    EXPECT_EQ(e->LocalToScreen({0.0f, 0.0f}, 1.0f), Vector2(-0.5f, 0.5f));

    // Aspect invariant: the width follows the viewport's inverse aspect ratio.
    HUDElement* square = tree.NewComponent(HUDElement::kKindPicture, nullptr);
    square->flags |= HUDElement::kFlagAspectInvariant;
    square->size = {0.5f, 0.5f};
    // Local x runs from -1 at the left edge to 1 at the right edge, so the difference is the width
    // on screen: 0.5 * 0.5 = 0.25.
    const Vector2 right = square->LocalToScreen({1.0f, 0.0f}, 0.5f), left = square->LocalToScreen({-1.0f, 0.0f}, 0.5f);
    EXPECT_FLOAT_EQ(right.x - left.x, 0.25f);
}

// Sends points through three nested boxes and back. The boxes differ in size, position and origin,
// and two of the three are aspect invariant, so a step undone in the wrong order or with the wrong
// parent size would show up in the result.
TEST(HUDElementTest, ScreenToLocalUndoesLocalToScreenThroughNestedContainers)
{
    HUDTree     tree;
    HUDElement* outer = tree.NewComponent(HUDElement::kKindContainer, nullptr);
    HUDElement* mid   = tree.NewComponent(HUDElement::kKindContainer, nullptr);
    HUDElement* leaf  = tree.NewComponent(HUDElement::kKindButton, nullptr);
    outer->position = {0.2f, -0.3f}; outer->size = {1.2f, 0.8f}; outer->origin = HUDElement::kOriginBottomLeft;
    mid->position = {0.1f, 0.4f}; mid->size = {0.9f, 1.3f}; mid->origin = HUDElement::kOriginTopRight;
    mid->flags |= HUDElement::kFlagAspectInvariant;
    leaf->position = {-0.4f, 0.25f}; leaf->size = {0.5f, 0.6f}; leaf->origin = HUDElement::kOriginRight;
    leaf->flags |= HUDElement::kFlagAspectInvariant;
    ASSERT_TRUE(outer->AddChild(mid));
    ASSERT_TRUE(mid->AddChild(leaf));
    // At 1.0 the aspect flag has no effect on the width; the other two values shrink and stretch
    // it.
    for (float a : {1.0f, 0.5625f, 1.7f})
        for (Vector2 p : {Vector2(0.0f, 0.0f), Vector2(1.0f, -1.0f), Vector2(-0.3f, 0.7f)})
        {
            // Both calls must get the same aspect value, because it enters the widths at two of
            // the levels. The tolerance below allows for rounding over the whole chain.
            const Vector2 back = leaf->ScreenToLocal(leaf->LocalToScreen(p, a), a);
            EXPECT_NEAR(back.x, p.x, 1e-4f) << a;
            EXPECT_NEAR(back.y, p.y, 1e-4f) << a;
        }
}

TEST(HUDElementTest, MatchOperationsTakeTheOtherBoxIntoTheirContainerSpace)
{
    HUDTree     tree;
    HUDElement* target = tree.NewComponent(HUDElement::kKindPicture, nullptr);
    // The box reaches 0.2 to each side and 0.1 up and down from (0.5, 0.5), so its edges are at x
    // 0.3 and 0.7 and y 0.4 and 0.6. The table of cases below is built from these.
    target->position = {0.5f, 0.5f}; target->size = {0.4f, 0.2f};
    HUDElement* box = tree.NewComponent(HUDElement::kKindContainer, nullptr);
    box->position = {0.0f, 0.0f}; box->size = {1.0f, 1.0f};
    HUDElement* mover = tree.NewComponent(HUDElement::kKindPicture, nullptr);
    mover->size = {0.3f, 0.3f};
    ASSERT_TRUE(box->AddChild(mover));
    struct Case
    {
        // Pointer to the member under test, so that one loop can run the five position matches.
        void (HUDElement::*match)(const HUDElement*);
        // The point of the target that the mover must reach, in the space of the top level.
        Vector2 hud;
    };
    const Case cases[] = {{&HUDElement::MatchScreenSpaceCenter, {0.5f, 0.5f}},
                          {&HUDElement::MatchScreenSpaceTopLeftCorner, {0.3f, 0.6f}},
                          {&HUDElement::MatchScreenSpaceTopRightCorner, {0.7f, 0.6f}},
                          {&HUDElement::MatchScreenSpaceBottomLeftCorner, {0.3f, 0.4f}},
                          {&HUDElement::MatchScreenSpaceBottomRightCorner, {0.7f, 0.4f}}};
    for (const Case& c : cases)
    {
        (mover->*c.match)(target);
        // The container spans -0.5..0.5: its local point is twice the HUD point.
        EXPECT_NEAR(mover->position.x, 2.0f * c.hud.x, 1e-5f);
        // For the top left corner, (0.3, 0.6) becomes (0.6, 1.2). Local coordinates may pass 1, as
        // the target need not lie inside the container. The mover's own size does not enter the
        // result.
        EXPECT_NEAR(mover->position.y, 2.0f * c.hud.y, 1e-5f);
    }
    mover->MatchScreenSpaceWidth(target);
    // Sizes scale like positions: 0.4 in a container of size 1 is 0.4 / 0.5 = 0.8 in its local
    // space, which is 2 units wide. The height must stay at 0.3 until it is matched in its own
    // call.
    EXPECT_NEAR(mover->size.x, 0.8f, 1e-5f);
    EXPECT_NEAR(mover->size.y, 0.3f, 1e-5f);
    mover->MatchScreenSpaceHeight(target);
    EXPECT_NEAR(mover->size.y, 0.4f, 1e-5f);

    // A null other, or one of another tree, changes nothing.
    HUDTree     otherTree;
    HUDElement* stranger = otherTree.NewComponent(HUDElement::kKindPicture, nullptr);
    stranger->size       = {2.0f, 2.0f};
    const Vector2 before = mover->position, sizeBefore = mover->size;
    // The casts give both entries one type, without which the braced list could not be deduced.
    for (const HUDElement* other : {static_cast<const HUDElement*>(nullptr), static_cast<const HUDElement*>(stranger)})
    {
        mover->MatchScreenSpaceCenter(other);
        mover->MatchScreenSpaceWidth(other);
        mover->MatchScreenSpaceHeight(other);
        EXPECT_EQ(mover->position, before);
        EXPECT_EQ(mover->size, sizeBefore);
    }
}

// Focus must not stay on a component that can no longer be seen or used. Each case reaches that
// state through a different setter.
TEST(HUDElementTest, HidingOrShrinkingTheFocusedComponentTakesTheFocusAway)
{
    struct Case
    {
        const char* name;
        void (*apply)(HUDElement*);
    };
    const Case cases[] = {
        {"size 0", [](HUDElement* e) { e->SetSize(0.0f, 0.0f); }},
        {"hidden", [](HUDElement* e) { e->SetVisible(false); }},
        {"inactive", [](HUDElement* e) { e->SetActive(false); }},
        {"transparent", [](HUDElement* e) { e->SetOpacity(0); }},
    };
    for (const Case& c : cases)
    {
        // A new tree for each case, because the previous one leaves both components changed and
        // the focus empty.
        HUDTree     tree;
        HUDElement* focused = tree.NewComponent(HUDElement::kKindButton, nullptr);
        HUDElement* other   = tree.NewComponent(HUDElement::kKindButton, nullptr);
        // New components have size 0 by 0, and SetSize does nothing when the size is unchanged, so
        // the first case needs a real size to start from.
        focused->size = other->size = {0.5f, 0.5f};
        ASSERT_TRUE(tree.SetFocus(focused));
        // Changing a component without focus comes first, to show that the setter looks at who
        // holds the focus and does not simply clear it.
        c.apply(other);
        EXPECT_EQ(tree.GetFocus(), focused) << c.name;
        c.apply(focused);
        EXPECT_EQ(tree.GetFocus(), nullptr) << c.name;
    }
}

TEST(HUDElementTest, SettersWithRules)
{
    HUDTree     tree;
    HUDElement* a = tree.NewComponent(HUDElement::kKindPicture, nullptr);
    HUDElement* b = tree.NewComponent(HUDElement::kKindPicture, nullptr);
    ASSERT_EQ(tree.GetRootComponents()[0], a);
    // Both roots start at 127. Raising a to 200 must reorder the list at once, moving a from index
    // 0 to index 1.
    a->SetZOrder(200);
    EXPECT_EQ(tree.GetRootComponents()[1], a);

    int marker    = 0;
    // Any non-null address will do, since the test only compares the pointer to see whether
    // SetSize cleared it.
    b->textCache  = &marker;
    b->SetSize(0.0f, 0.0f); // unchanged: nothing happens
    EXPECT_EQ(b->textCache, &marker);
    // A change in one dimension is enough to drop the cached text.
    b->SetSize(0.5f, 0.0f);
    EXPECT_EQ(b->textCache, nullptr);

    // Rotations beyond a full turn wrap but keep their sign: 7 becomes about 0.717 and -7 about
    // -0.717, not a value in 0 to two pi.
    a->SetRotation(7.0f);
    EXPECT_FLOAT_EQ(a->rotation, 7.0f - kTwoPi);
    a->SetRotation(-7.0f);
    EXPECT_FLOAT_EQ(a->rotation, -7.0f + kTwoPi);
    a->SetRotation(1.0f);
    EXPECT_EQ(a->rotation, 1.0f);

    // Makes the allocation of the modifier fail. The setter must then leave the slot null; the
    // call with 0 afterwards restores normal allocation for the repeat below.
    Memory::FailNextAllocations(1);
    a->SetOpacityWaveModifier(3, 0.5f, 0.25f, 0.1f, 2.0f);
    Memory::FailNextAllocations(0);
    EXPECT_EQ(a->waveModifiers[0], nullptr);
    a->SetOpacityWaveModifier(3, 0.5f, 0.25f, 0.1f, 2.0f);
    HUDElement::WaveModifier* slot = a->waveModifiers[0];
    ASSERT_NE(slot, nullptr);
    // A second call overwrites the existing record instead of allocating another, so pointers to
    // it stay valid.
    a->SetOpacityWaveModifier(6, 1.0f, 2.0f, 3.0f, 4.0f);
    EXPECT_EQ(a->waveModifiers[0], slot);
    EXPECT_EQ(slot->type, 6u);
    EXPECT_EQ(slot->base, 1.0f);
    EXPECT_EQ(slot->amplitude, 2.0f);
    EXPECT_EQ(slot->phase, 3.0f);
    EXPECT_EQ(slot->frequency, 4.0f);
    // Opacity uses slot 0 alone and must not touch the others.
    for (uint32_t i = 1; i < HUDElement::kWaveModifierCount; ++i) EXPECT_EQ(a->waveModifiers[i], nullptr);
}

// Each setter takes a reference to the new texture and releases the one it held. The same two
// textures serve all setters, so a reference leaked by one would also upset the counts of the
// next.
TEST(HUDElementTest, ResourceSettersCountTheirReferences)
{
    typedef void (HUDElement::*Setter)(GFXTexture*);
    const Setter setters[] = {&HUDElement::SetBackgroundImage, &HUDElement::SetLabelIcon, &HUDElement::SetCheckCheckedIcon,
                              &HUDElement::SetCheckUncheckedIcon, &HUDElement::SetSliderThumbImage};
    // The test holds one reference to each texture from creation, which is why a count of 1 means
    // that no component holds it.
    GFXTexture* first  = VEK_NEW(GFXTexture, kMemoryTagTextures);
    GFXTexture* second = VEK_NEW(GFXTexture, kMemoryTagTextures);
    for (Setter set : setters)
    {
        {
            // Lives in the inner block so that the tree, and with it the component, is gone before
            // the final count is read.
            HUDTree     tree;
            HUDElement* e = tree.NewComponent(HUDElement::kKindCheck, nullptr);
            (e->*set)(first);
            EXPECT_EQ(first->GetRefCount(), 2u);
            (e->*set)(first); // the held one: nothing
            EXPECT_EQ(first->GetRefCount(), 2u);
            (e->*set)(second);
            EXPECT_EQ(first->GetRefCount(), 1u);
            EXPECT_EQ(second->GetRefCount(), 2u);
        }
        // Destroying the component gives its reference back.
        EXPECT_EQ(second->GetRefCount(), 1u);
    }
    // Gives up the references the test has held since creation, once no component refers to the
    // textures.
    first->Release();
    second->Release();
}

TEST(HUDElementTest, OnlyContainersTakeChildren)
{
    HUDTree     tree;
    HUDElement* label = tree.NewComponent(HUDElement::kKindLabel, nullptr);
    HUDElement* child = tree.NewComponent(HUDElement::kKindPicture, nullptr);
    LogCapture  log;
    EXPECT_FALSE(label->AddChild(child));
    EXPECT_TRUE(log.Contains("Trying to add a child to an element that is not a container"));
    EXPECT_EQ(child->container, nullptr);
    // A refused AddChild must not have taken the child out of the root list, or it would belong to
    // no list at all.
    EXPECT_NE(tree.GetRootComponents().Find(child), Array<HUDElement*>::kInvalidIndex);
    EXPECT_FALSE(label->RemoveChild(child));
    EXPECT_TRUE(log.Contains("Trying to remove a child from an element that is not a container"));
}

TEST(HUDElementTest, ChildrenMoveBetweenTheRootListAndTheirContainerInZOrder)
{
    HUDTree     tree;
    HUDElement* box  = tree.NewComponent(HUDElement::kKindContainer, nullptr);
    HUDElement* low  = tree.NewComponent(HUDElement::kKindPicture, nullptr);
    HUDElement* high = tree.NewComponent(HUDElement::kKindPicture, nullptr);
    HUDElement* mid  = tree.NewComponent(HUDElement::kKindPicture, nullptr);
    // Written directly, so the root list is not sorted again. The order stays that of creation
    // until SortAll runs.
    low->zOrder = 10, high->zOrder = 200, mid->zOrder = 100;
    ASSERT_TRUE(box->AddChild(high));
    // Added after high but expected at index 0: children are placed by zOrder, not by order of
    // arrival.
    ASSERT_TRUE(box->AddChild(low));
    EXPECT_EQ(tree.GetRootComponents().Find(low), Array<HUDElement*>::kInvalidIndex);
    ASSERT_EQ(box->children.GetCount(), 2u);
    EXPECT_EQ(box->children[0], low);
    EXPECT_EQ(box->children[1], high);

    // Back at the top level it sorts among the roots (box 127, mid 100 were created unsorted).
    tree.SortAll(false);
    // Relies on the roots being sorted already: mid 100 and box 127 are in order, so high with 200
    // goes to the end.
    ASSERT_TRUE(box->RemoveChild(high));
    EXPECT_EQ(high->container, nullptr);
    const Array<HUDElement*, kMemoryTagHUD>& roots = tree.GetRootComponents();
    ASSERT_EQ(roots.GetCount(), 3u);
    EXPECT_EQ(roots[0], mid);
    EXPECT_EQ(roots[1], box);
    EXPECT_EQ(roots[2], high);
}

TEST(HUDElementTest, AddChildRefusesCyclesStrangersAndDeepNesting)
{
    HUDTree     tree;
    HUDElement* a = tree.NewComponent(HUDElement::kKindContainer, nullptr);
    HUDElement* b = tree.NewComponent(HUDElement::kKindContainer, nullptr);
    ASSERT_TRUE(a->AddChild(b));
    // An element inside itself or inside its own descendant would form a loop, and a walk up the
    // container pointers would never end.
    EXPECT_FALSE(a->AddChild(a));
    EXPECT_FALSE(b->AddChild(a)); // a is b's ancestor
    EXPECT_EQ(a->container, nullptr);

    // Belongs to no tree, so it is refused just like the component of another tree below.
    HUDElement onStack(HUDElement::kKindPicture);
    EXPECT_FALSE(a->AddChild(&onStack));
    EXPECT_EQ(onStack.container, nullptr);
    HUDTree     other;
    HUDElement* stranger = other.NewComponent(HUDElement::kKindPicture, nullptr);
    EXPECT_FALSE(a->AddChild(stranger));
    EXPECT_EQ(stranger->container, nullptr);

    // A chain of the deepest allowed nesting takes no further level.
    HUDElement* last = b;
    // a and b are the first two levels, so the loop starts at 2 and ends with a chain of exactly
    // kMaxNestingDepth elements. With a limit of 4 it would add two more.
    for (uint32_t depth = 2; depth < HUDElement::kMaxNestingDepth; ++depth)
    {
        HUDElement* next = tree.NewComponent(HUDElement::kKindContainer, nullptr);
        ASSERT_TRUE(last->AddChild(next)) << depth;
        last = next;
    }
    HUDElement* tooDeep = tree.NewComponent(HUDElement::kKindPicture, nullptr);
    EXPECT_FALSE(last->AddChild(tooDeep));
    EXPECT_EQ(tooDeep->container, nullptr);
    // One level higher the same element fits, which shows that depth was the reason for the
    // refusal and that the refused call left it usable.
    EXPECT_TRUE(last->container->AddChild(tooDeep));
}

TEST(HUDElementTest, SliderThumbFollowsTheSliderType)
{
    struct Case
    {
        uint8_t type;
        int16_t value, min, max;
        // Types 0 and 1 use it as the thumb's width, while types 2 and 3 use its reciprocal as the
        // height, so 5.0 gives 1 / 5 = 0.2.
        float   thickness;
        Vector2 lo, hi;
    };
    // Corners are fractions of the slider box. A thumb of 0.2 leaves 0.8 of travel, so type 0 at
    // 255 of 0 to 255 spans 0.8 to 1.0. Types 0 and 1 move along x, types 2 and 3 along y; 1 and 3
    // run backwards, with the maximum value at 0.
    const Case cases[] = {
        {0, 255, 0, 255, 0.2f, {0.8f, 0.0f}, {1.0f, 1.0f}},
        {0, 0, 0, 255, 0.2f, {0.0f, 0.0f}, {0.2f, 1.0f}},
        {1, 255, 0, 255, 0.2f, {0.0f, 0.0f}, {0.2f, 1.0f}},
        {2, 0, 0, 255, 5.0f, {0.0f, 0.0f}, {1.0f, 0.2f}},
        {2, 255, 0, 255, 5.0f, {0.0f, 0.8f}, {1.0f, 1.0f}},
        {3, 255, 0, 255, 5.0f, {0.0f, 0.0f}, {1.0f, 0.2f}},
        // An empty range puts the thumb at the start instead of dividing by zero.
        {0, 7, 7, 7, 0.2f, {0.0f, 0.0f}, {0.2f, 1.0f}},
    };
    for (const Case& c : cases)
    {
        HUDElement s(HUDElement::kKindSlider);
        // The direction of a slider is read from progressType, a field it shares with the progress
        // kind.
        s.progressType = c.type, s.sliderValue = c.value, s.sliderRange[0] = c.min, s.sliderRange[1] = c.max;
        const Vector2 lo = s.GetSliderThumbMin(c.thickness), hi = s.GetSliderThumbMax(c.thickness);
        EXPECT_NEAR(lo.x, c.lo.x, 1e-5f) << int(c.type) << " " << c.value;
        EXPECT_NEAR(lo.y, c.lo.y, 1e-5f) << int(c.type) << " " << c.value;
        EXPECT_NEAR(hi.x, c.hi.x, 1e-5f) << int(c.type) << " " << c.value;
        EXPECT_NEAR(hi.y, c.hi.y, 1e-5f) << int(c.type) << " " << c.value;
    }
}
} // namespace
