/*
 * Lets Lua scripts place, nest, colour and shape HUD components. Each entry resolves its component
 * from the first argument through ComponentArgument, then reads or writes a HUDElement field, or
 * calls the element's own method where one is used. Small helpers take a pointer to member, so one
 * body serves several entries and keeps the unit conversion in one place. A component that does
 * not resolve is no error: setters change nothing, and getters answer a neutral value or nil. The
 * macro at the end instantiates the Lua adapters that connect these functions to the interpreter.
 */
#include "EngineCore/HighLevel/AI/API/AIScriptAPI_HUD_Operations.h"
#include "EngineCore/HighLevel/HUD/HUDAction.h"
#include "EngineCore/HighLevel/HUD/HUDTree.h"
#include "EngineCore/Kernel/ResourceType.h"
#include "EngineCore/LowLevel/Core/String.h"
#include "EngineCore/LowLevel/Graphics/GFXTexture.h"

// The hud package's component placement, hierarchy and appearance: kind, z-order, containers
// and children, origin, position, size, rotation, flags, event actions, screen-space points,
// offscreen outputs, opacity and its wave, colours, modes, shapes and background images.
namespace HUDPackage
{
namespace
{
// Scripts speak degrees and the element keeps radians: 90 is stored as about 1.5708, and the
// factor below turns it back into 90.
constexpr float kDegreesToRadians = 0.017453292f;
constexpr float kRadiansToDegrees = 57.29578f;

// A component's local point on the screen, in percent of the viewport; nil, nil without one.
void PutScreenPoint(Call& call, Vector2 local)
{
    const HUDElement* c = ComponentArgument(call);
    if (!c)
    {
        // Two nils, one per coordinate, so a script that assigns x and y gets nil in both.
        call.PutNil();
        call.PutNil();
        return;
    }
    // The tree supplies the inverse aspect ratio, since the element alone does not know the
    // viewport's shape.
    PutPoint(call, c->LocalToScreen(local, c->tree->GetInverseAspectRatio()));
}

// Moves the component onto a point of the other one (the component's tree must hold it).
void Match(Call& call, void (HUDElement::*match)(const HUDElement*))
{
    // The first argument is the component that moves and the second the one it is matched to;
    // swapping them would move the wrong one.
    HUDElement*       c     = ComponentArgument(call);
    const HUDElement* other = ComponentArgument(call, 1);
    // Both must resolve, otherwise nothing moves. The script gets no result either way.
    if (c && other) (c->*match)(other);
}

// Always answers two numbers, x then y, read through the member pointer that the UV offset and UV
// scale entries pass in.
void PutUVPair(Call& call, Vector2 HUDElement::*field)
{
    const HUDElement* c = ComponentArgument(call);
    // Without a component both pairs answer 1, 1.
    const Vector2 v = c ? c->*field : Vector2(1.0f, 1.0f);
    call.PutNumber(v.x);
    call.PutNumber(v.y);
}

void SetUVPair(Call& call, Vector2 HUDElement::*field)
{
    // The pair is stored as given, with no scaling or clamping, so PutUVPair hands back the same
    // numbers.
    if (HUDElement* c = ComponentArgument(call)) c->*field = Vector2(call.GetNumber(1), call.GetNumber(2));
}

void SetAngle(Call& call, float HUDElement::*field)
{
    // No wrapping into one turn: 450 is stored as about 7.854 radians and reads back as about 450,
    // not 90.
    if (HUDElement* c = ComponentArgument(call)) c->*field = call.GetNumber(1) * kDegreesToRadians;
}

// The neutral value is in degrees already and skips the conversion; it is used only when there is
// no component.
void PutAngle(Call& call, float HUDElement::*field, float neutral)
{
    const HUDElement* c = ComponentArgument(call);
    call.PutNumber(c ? c->*field * kRadiansToDegrees : neutral);
}

// The slot of an event type (1 to 8, the order the input routing reads), or none.
HUDAction** EventSlot(HUDElement* c, uint32_t type)
{
    // Types count from 1 and slots from 0, so type 1 is slot 0. The lower bound matters: type 0
    // minus 1 would wrap around in unsigned arithmetic and index far outside the array. A null
    // component gives no slot either, so callers need only one test.
    return c && type >= 1 && type <= HUDElement::kEventHandlerCount ? &c->eventHandlers[type - 1] : nullptr;
}
} // namespace

// ---------------------------------------------------------------- shared field entries

void SetByteOf(Call& call, uint8_t HUDElement::*field)
{
    // A plain write of the field. Properties that must go through an element method, such as the
    // opacity, do not use this helper.
    if (HUDElement* c = ComponentArgument(call)) c->*field = ByteArgument(call, 1);
}

// Outside the unnamed namespace because the text entries call it too. The neutral value stands for
// a missing component, not for a field that was never set.
void PutByteOf(Call& call, uint8_t HUDElement::*field, float neutral)
{
    const HUDElement* c = ComponentArgument(call);
    call.PutNumber(c ? float(c->*field) : neutral);
}

void SetColorOf(Call& call, uint32_t HUDElement::*field)
{
    if (HUDElement* c = ComponentArgument(call)) c->*field = ColorArgument(call, 1);
}

void PutColorOf(Call& call, uint32_t HUDElement::*field)
{
    const HUDElement* c = ComponentArgument(call);
    // Without a component the packed colour 0 goes through the same PutColor, so the script
    // receives the same number of results in both cases.
    PutColor(call, c ? c->*field : 0);
}

void SetFlagOf(Call& call, uint32_t flag)
{
    // Only the bits in flag change; the other flags in the word are kept, which is why the
    // clearing branch masks with the complement.
    if (HUDElement* c = ComponentArgument(call)) c->flags = call.GetBoolean(1) ? (c->flags | flag) : (c->flags & ~flag);
}

void PutFlagOf(Call& call, uint32_t flag)
{
    const HUDElement* c = ComponentArgument(call);
    // The mask result is reduced to true or false, and a missing component reads as a cleared
    // flag.
    call.PutBoolean(c && (c->flags & flag));
}

// ---------------------------------------------------------------- kind, z-order and hierarchy

void GetComponentType(Call& call)
{
    const HUDElement* c = ComponentArgument(call);
    // Nil rather than a number, so a script can tell a missing component from a kind whose value
    // is 0.
    if (c) call.PutUnsigned(c->GetKind());
    else call.PutNil();
}

void SetComponentZOrder(Call& call)
{
    // Goes through the element's SetZOrder instead of writing zOrder directly, so a change of
    // order is not hidden from the element.
    if (HUDElement* c = ComponentArgument(call)) c->SetZOrder(ByteArgument(call, 1));
}

void GetComponentZOrder(Call& call)
{
    const HUDElement* c = ComponentArgument(call);
    // As with the kind, nil keeps a missing component apart from a real z-order of 0.
    if (c) call.PutUnsigned(c->zOrder);
    else call.PutNil();
}

void SetComponentContainer(Call& call)
{
    HUDElement* c      = ComponentArgument(call);
    // Null here selects the removal path below, so a second argument that resolves to no component
    // detaches the first one.
    HUDElement* parent = ComponentArgument(call, 1);
    if (!c) return call.PutBoolean(false);
    if (parent)
    {
        // Only containers take children here. AddChild refuses the component itself, one of
        // its descendants (the chain would loop), another user's container and nesting too
        // deep; a component that already is the child stays so.
        if (parent == c || parent->GetKind() != HUDElement::kKindContainer) return call.PutBoolean(false);
        // The equality test comes first, so setting the same container again answers true without
        // calling AddChild.
        return call.PutBoolean(c->container == parent || parent->AddChild(c));
    }
    // No container: the component leaves its parent, a list's cells included.
    if (!c->container) return call.PutBoolean(false);
    // RemoveChild is called on the parent, whatever its kind; the container test above applies
    // only to adding. A component that has no parent answered false before this line.
    call.PutBoolean(c->container->RemoveChild(c));
}

void GetComponentContainer(Call& call)
{
    const HUDElement* c = ComponentArgument(call);
    // A component at the top level and a missing component give the same answer, since both pass
    // null on.
    PutComponent(call, c ? c->container : nullptr);
}

void GetContainerChildCount(Call& call)
{
    const HUDElement* c = ComponentArgument(call);
    call.PutUnsigned(c ? c->children.GetCount() : 0);
}

void GetContainerChildAt(Call& call)
{
    const HUDElement* c     = ComponentArgument(call);
    const uint32_t    index = call.GetUnsigned(1);
    // Indexes start at 0: with three children 0 to 2 are valid, and 3 passes null on. The bound is
    // tested before the array is read, and a missing component stops the test before that.
    PutComponent(call, c && index < c->children.GetCount() ? c->children[index] : nullptr);
}

void SetContainerClipChildren(Call& call)
{
    if (HUDElement* c = ComponentArgument(call)) c->SetContainerClipChildren(call.GetBoolean(1));
}

void GetContainerClipChildren(Call& call)
{
    const HUDElement* c = ComponentArgument(call);
    // The bit is not specific to clipping: the secure state of edits and the state of checks are
    // read from the same one. What it means follows from the component's kind, which is not tested
    // here.
    call.PutBoolean(c && (c->kindFlags & HUDElement::kKindFlagState));
}

// ---------------------------------------------------------------- placement and flags

void SetComponentOrigin(Call& call) { SetByteOf(call, &HUDElement::origin); }

void GetComponentOrigin(Call& call) { PutByteOf(call, &HUDElement::origin, 0.0f); }

void SetComponentPosition(Call& call)
{
    // PointArgument converts the script's coordinates on the way in and PutPoint converts them on
    // the way out, so a change to one needs the matching change to the other.
    if (HUDElement* c = ComponentArgument(call)) c->position = PointArgument(call, 1);
}

void GetComponentPosition(Call& call)
{
    const HUDElement* c = ComponentArgument(call);
    // The fallback 0, 0 is in the element's own units and is converted by PutPoint like a real
    // position.
    PutPoint(call, c ? c->position : Vector2(0.0f, 0.0f));
}

void SetComponentSize(Call& call)
{
    // A script size is halved percent of the stored one: 30 becomes 0.6, and the getter's factor
    // of 50 gives 30 again. The stored extent for 100 is 2, the same length as the local range
    // from -1 to 1.
    if (HUDElement* c = ComponentArgument(call)) c->SetSize(call.GetNumber(1) * 0.02f, call.GetNumber(2) * 0.02f);
}

void GetComponentSize(Call& call)
{
    const HUDElement* c = ComponentArgument(call);
    call.PutNumber(c ? 50.0f * c->size.x : 0.0f);
    call.PutNumber(c ? 50.0f * c->size.y : 0.0f);
}

void SetComponentRotation(Call& call)
{
    // Uses the element's SetRotation, unlike the ellipse angles, which are written straight into
    // their fields.
    if (HUDElement* c = ComponentArgument(call)) c->SetRotation(call.GetNumber(1) * kDegreesToRadians);
}

void GetComponentRotation(Call& call) { PutAngle(call, &HUDElement::rotation, 0.0f); }

void SetComponentVisible(Call& call)
{
    // Visibility and activity have element methods for the change, while their getters just read
    // the flag. Writing the bit with SetFlagOf would bypass those methods.
    if (HUDElement* c = ComponentArgument(call)) c->SetVisible(call.GetBoolean(1));
}

void IsComponentVisible(Call& call) { PutFlagOf(call, HUDElement::kFlagVisible); }

void SetComponentActive(Call& call)
{
    if (HUDElement* c = ComponentArgument(call)) c->SetActive(call.GetBoolean(1));
}

void IsComponentActive(Call& call) { PutFlagOf(call, HUDElement::kFlagActive); }

void SetComponentAspectInvariant(Call& call)
{
    // The player keeps no text layout to drop.
    SetFlagOf(call, HUDElement::kFlagAspectInvariant);
}

void IsComponentAspectInvariant(Call& call) { PutFlagOf(call, HUDElement::kFlagAspectInvariant); }

void SetComponentIgnoredByMouse(Call& call) { SetFlagOf(call, HUDElement::kFlagIgnoredByMouse); }

void IsComponentIgnoredByMouse(Call& call) { PutFlagOf(call, HUDElement::kFlagIgnoredByMouse); }

void SetComponentAdjustedToNearestPixels(Call& call) { SetFlagOf(call, HUDElement::kFlagPixelSnapped); }

void SetComponentOffscreenOutput(Call& call)
{
    HUDElement* c = ComponentArgument(call);
    // Only a component without a container can have an offscreen output; a child answers false and
    // the tree is not called.
    if (!c || c->container) return call.PutBoolean(false);
    // The tree puts the load path before the name; the running model's folder comes first.
    const char* name = call.GetText(1);
    String      full;
    // A null or empty name skips this, and the tree is still called, with full left empty.
    if (name && *name) AIScriptAPI::MakeResourceName(full, name);
    call.PutBoolean(c->tree->SetComponentOffscreenOutput(c, full));
}

// ---------------------------------------------------------------- events

void AddComponentEventHandler(Call& call)
{
    // EventSlot gives no slot for a null component, so the tree is read below only when the
    // component exists.
    HUDElement* c = ComponentArgument(call);
    // An action that does not resolve, another user's among them, empties the slot.
    if (HUDAction** slot = EventSlot(c, call.GetUnsigned(1))) *slot = ActionOfTree(call, 2, c->tree);
}

void RemoveComponentEventHandler(Call& call)
{
    // Clearing a slot that is already empty, or an unknown type, is harmless and reports nothing.
    if (HUDAction** slot = EventSlot(ComponentArgument(call), call.GetUnsigned(1))) *slot = nullptr;
}

// ---------------------------------------------------------------- screen space

void GetComponentScreenSpaceCenter(Call& call) { PutScreenPoint(call, Vector2(0.0f, 0.0f)); }

// Local coordinates run from -1 to 1 with x to the right and y upwards, so the bottom left is -1,
// -1 and the top left -1, 1, whatever the component's size.
void GetComponentScreenSpaceBottomLeftCorner(Call& call) { PutScreenPoint(call, Vector2(-1.0f, -1.0f)); }

void GetComponentScreenSpaceTopLeftCorner(Call& call) { PutScreenPoint(call, Vector2(-1.0f, 1.0f)); }

void GetComponentScreenSpaceBottomRightCorner(Call& call) { PutScreenPoint(call, Vector2(1.0f, -1.0f)); }

void GetComponentScreenSpaceTopRightCorner(Call& call) { PutScreenPoint(call, Vector2(1.0f, 1.0f)); }

void MatchComponentScreenSpaceCenter(Call& call) { Match(call, &HUDElement::MatchScreenSpaceCenter); }

void MatchComponentScreenSpaceBottomLeftCorner(Call& call) { Match(call, &HUDElement::MatchScreenSpaceBottomLeftCorner); }

void MatchComponentScreenSpaceTopLeftCorner(Call& call) { Match(call, &HUDElement::MatchScreenSpaceTopLeftCorner); }

void MatchComponentScreenSpaceBottomRightCorner(Call& call) { Match(call, &HUDElement::MatchScreenSpaceBottomRightCorner); }

void MatchComponentScreenSpaceTopRightCorner(Call& call) { Match(call, &HUDElement::MatchScreenSpaceTopRightCorner); }

// ---------------------------------------------------------------- opacity and colours

void SetComponentOpacity(Call& call)
{
    if (HUDElement* c = ComponentArgument(call)) c->SetOpacity(ByteArgument(call, 1));
}

void GetComponentOpacity(Call& call) { PutByteOf(call, &HUDElement::opacity, 0.0f); }

void SetComponentOpacityWaveModifier(Call& call)
{
    if (HUDElement* c = ComponentArgument(call))
        c->SetOpacityWaveModifier(ByteArgument(call, 1), call.GetNumber(2), call.GetNumber(3), call.GetNumber(4), call.GetNumber(5));
}

void SetComponentBackgroundColor(Call& call) { SetColorOf(call, &HUDElement::backgroundColor); }

void GetComponentBackgroundColor(Call& call) { PutColorOf(call, &HUDElement::backgroundColor); }

void SetComponentForegroundColor(Call& call) { SetColorOf(call, &HUDElement::foregroundColor); }

void GetComponentForegroundColor(Call& call) { PutColorOf(call, &HUDElement::foregroundColor); }

void SetComponentBorderColor(Call& call) { SetColorOf(call, &HUDElement::borderColor); }

void GetComponentBorderColor(Call& call) { PutColorOf(call, &HUDElement::borderColor); }

// ---------------------------------------------------------------- modes and shapes

void SetComponentFillMode(Call& call) { SetByteOf(call, &HUDElement::fillMode); }

void GetComponentFillMode(Call& call) { PutByteOf(call, &HUDElement::fillMode, 0.0f); }

void SetComponentBlendMode(Call& call) { SetByteOf(call, &HUDElement::blendMode); }

void GetComponentBlendMode(Call& call) { PutByteOf(call, &HUDElement::blendMode, 0.0f); }

void SetComponentShapeType(Call& call) { SetByteOf(call, &HUDElement::shapeType); }

void GetComponentShapeType(Call& call) { PutByteOf(call, &HUDElement::shapeType, 0.0f); }

void SetComponentBackgroundImageAddressingMode(Call& call)
{
    if (HUDElement* c = ComponentArgument(call))
    {
        // Index 0 and index 1 hold one axis each, and the getter returns them in the same order.
        c->backgroundImageAddressingMode[0] = ByteArgument(call, 1);
        c->backgroundImageAddressingMode[1] = ByteArgument(call, 2);
    }
}

void GetComponentBackgroundImageAddressingMode(Call& call)
{
    // Clamp on both axes without a component.
    const HUDElement* c = ComponentArgument(call);
    call.PutUnsigned(c ? c->backgroundImageAddressingMode[0] : 1);
    call.PutUnsigned(c ? c->backgroundImageAddressingMode[1] : 1);
}

void SetComponentBackgroundImageFilteringMode(Call& call) { SetByteOf(call, &HUDElement::backgroundImageFilteringMode); }

void GetComponentBackgroundImageFilteringMode(Call& call) { PutByteOf(call, &HUDElement::backgroundImageFilteringMode, 4.0f); }

void SetComponentShapeRoundRectangleCornerRadius(Call& call)
{
    // Whole percent from 0 to 50.
    HUDElement* c = ComponentArgument(call);
    // Leaves early so that the clamp below needs no further test of the component.
    if (!c) return;
    // 30 gives 0.3 and reads back as 30; 80 gives 0.8, is limited to 0.5 and reads back as 50.
    const float radius                  = float(ByteArgument(call, 1)) * 0.01f;
    c->shapeRoundRectangleCornerRadius = radius > 0.5f ? 0.5f : (radius > 0.0f ? radius : 0.0f);
}

void GetComponentShapeRoundRectangleCornerRadius(Call& call)
{
    const HUDElement* c = ComponentArgument(call);
    call.PutNumber(c ? 100.0f * c->shapeRoundRectangleCornerRadius : 0.0f);
}

void SetComponentShapeEllipseMinAngle(Call& call) { SetAngle(call, &HUDElement::shapeEllipseMinAngle); }

void GetComponentShapeEllipseMinAngle(Call& call) { PutAngle(call, &HUDElement::shapeEllipseMinAngle, 0.0f); }

void SetComponentShapeEllipseMaxAngle(Call& call) { SetAngle(call, &HUDElement::shapeEllipseMaxAngle); }

// Without a component the pair of angles answers 0 and 360, a full ellipse.
void GetComponentShapeEllipseMaxAngle(Call& call) { PutAngle(call, &HUDElement::shapeEllipseMaxAngle, 360.0f); }

// ---------------------------------------------------------------- background image

void SetComponentBackgroundImage(Call& call)
{
    HUDElement* c = ComponentArgument(call);
    // A missing component answers false before the name is looked at; otherwise the result is that
    // of BindNamedArgument, which hands the texture to the setter.
    call.PutBoolean(c && BindNamedArgument<GFXTexture>(call, 1, kResourceTypeTexture, c, &HUDElement::SetBackgroundImage));
}

void GetComponentBackgroundImageName(Call& call)
{
    const HUDElement* c = ComponentArgument(call);
    // An empty string covers both a missing component and one without an image, so scripts cannot
    // tell the two apart here.
    call.PutString(c && c->backgroundImage ? c->backgroundImage->GetName().Chars() : "");
}

void SetComponentBackgroundImageUVOffset(Call& call) { SetUVPair(call, &HUDElement::backgroundImageUVOffset); }

void GetComponentBackgroundImageUVOffset(Call& call) { PutUVPair(call, &HUDElement::backgroundImageUVOffset); }

void SetComponentBackgroundImageUVScale(Call& call) { SetUVPair(call, &HUDElement::backgroundImageUVScale); }

void GetComponentBackgroundImageUVScale(Call& call) { PutUVPair(call, &HUDElement::backgroundImageUVScale); }
} // namespace HUDPackage

// Explicit instantiation places the adapter's code in this translation unit. Each name in the list
// must match a function of this namespace, so adding an operation means changing both places.
#define VEK_HUD_LUA_ADAPTER(name) template int AIScriptAPI::Lua<&HUDPackage::name>(lua_State * lua);
VEK_HUD_PLACEMENT_OPERATIONS(VEK_HUD_LUA_ADAPTER)
#undef VEK_HUD_LUA_ADAPTER
