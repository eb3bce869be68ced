#pragma once
#include <cstdint>
#include "EngineCore/HighLevel/AI/AIScriptHost.h"
#include "EngineCore/HighLevel/AI/API/AIScriptAPI.h"
#include "EngineCore/HighLevel/HUD/HUDTree.h"
#include "EngineCore/Kernel/Resource.h"
#include "EngineCore/LowLevel/Core/Vector2.h"

class GFXFont;
class GamePlayer;
class HUDAction;
class HUDElement;
class HUDTree;
struct HUDTimer;

// The operations of the hud package, spread over the AIScriptAPI_HUD*.cpp files and bound by
// the generated records that AIScriptAPI_HUD.cpp includes, with what they share.
//
// Users: an entry finds its HUD either from a user handle that must be given ("required"), or
// from that handle or else the current game's local user ("or local"). Either way a remote
// user, or a user without a HUD, gives the entry's neutral result. Members: a component,
// action or timer handle names its member only while the member lives (the tree clears the
// handles of what it destroys), and an entry works on the member's own tree, whoever's it is.
namespace HUDPackage
{
typedef AIScriptAPI::Call Call;

// ---- users and members
// The target of the user handle at index, null for anything else.
GamePlayer* UserArgument(Call& call, int index = 0);
// The HUD of the first argument's local user.
HUDTree*    RequiredTree(Call& call);
// The HUD of the first argument's user, or of the current game's local user when the first
// argument names none. A remote user's HUD only when remoteToo is set.
HUDTree*    UserOrLocalTree(Call& call, bool remoteToo = false);
// Inline, as the point conversions below: most entries take a component, placement entries
// points.
inline HUDElement* ComponentArgument(Call& call, int index = 0)
{
    return static_cast<HUDElement*>(call.GetTarget(index, AIScriptHost::kHandleHUDComponent));
}
HUDAction*  ActionArgument(Call& call, int index = 0);
HUDTimer*   TimerArgument(Call& call, int index = 0);
// The action argument when the tree holds it: a slot never names another tree's member.
HUDAction*  ActionOfTree(Call& call, int index, const HUDTree* tree);
// A new handle on the member, nil for none.
void        PutComponent(Call& call, HUDElement* component);
void        PutAction(Call& call, HUDAction* action);
void        PutTimer(Call& call, HUDTimer* timer);

// The count of a required user's members of one registry, 0 without a user; and the member at
// the index of the second argument, null when the index is not below the count.
template <typename T>
uint32_t MemberCount(Call& call, const HUDTree::Registry<T>& (HUDTree::*registry)() const)
{
    const HUDTree* tree = RequiredTree(call);
    return tree ? (tree->*registry)().GetCount() : 0;
}
template <typename T>
T* MemberAt(Call& call, const HUDTree::Registry<T>& (HUDTree::*registry)() const)
{
    const uint32_t index = call.GetUnsigned(1);
    return index < MemberCount(call, registry) ? (RequiredTree(call)->*registry)().GetAt(index) : nullptr;
}

// ---- numbers
// The argument as an unsigned integer's low 8 (or 16) bits: 256 gives 0, 300 gives 44, -1 0.
uint8_t  ByteArgument(Call& call, int index);
uint16_t ShortArgument(Call& call, int index);
// Four channels 0 to 255 from index on (each its unsigned integer's low 8 bits), packed
// 0xRRGGBBAA; and back as four numbers.
uint32_t ColorArgument(Call& call, int first);
void     PutColor(Call& call, uint32_t color);
// A point in percent of the HUD (0 the left or bottom edge, 100 the right or top one) in the
// HUD's -1..1 space; and back in percent.
inline Vector2 PointArgument(Call& call, int first)
{
    return Vector2(call.GetNumber(first) * 0.02f - 1.0f, call.GetNumber(first + 1) * 0.02f - 1.0f);
}
inline void PutPoint(Call& call, Vector2 point)
{
    call.PutNumber(50.0f + 50.0f * point.x);
    call.PutNumber(50.0f + 50.0f * point.y);
}

// ---- component fields without rules, the component first, the value after it
void SetByteOf(Call& call, uint8_t HUDElement::*field);
void PutByteOf(Call& call, uint8_t HUDElement::*field, float neutral);
void SetColorOf(Call& call, uint32_t HUDElement::*field);
void PutColorOf(Call& call, uint32_t HUDElement::*field);
void SetFlagOf(Call& call, uint32_t flag);
void PutFlagOf(Call& call, uint32_t flag);
// A byte setting through the component's setter.
void SetByteWith(Call& call, void (HUDElement::*setter)(uint8_t));
// Percent settings, kept as fractions, through the component's setter.
void SetPercentOf(Call& call, void (HUDElement::*setter)(float));
void PutPercentOf(Call& call, float HUDElement::*field);
// A font by name through the component's setter ("" or none clears it: true); its own font's
// name.
void SetFontOf(Call& call, void (HUDElement::*setter)(GFXFont*));
void PutFontNameOf(Call& call);

// ---- resources
// Looks the resource of the kind up by a script name (a name without '/' under the running
// model's folder, through the factory and its name guard) and hands it to bind, which takes a
// reference of its own; the lookup's reference is given back afterwards. False, binding
// nothing, for no name, the empty name or a resource that cannot be had.
template <typename T, typename Bind>
bool BindNamedResource(uint32_t kind, const char* name, Bind bind)
{
    Resource* resource = AIScriptAPI::RequestResource(kind, name);
    if (!resource) return false;
    bind(static_cast<T*>(resource));
    resource->Release();
    return true;
}

// The resource of a kind named by the argument at index, through the owner's setter: "" or no
// text unbinds it (true); a name not found keeps what is bound (false).
template <typename T, typename Owner>
bool BindNamedArgument(Call& call, int index, uint32_t kind, Owner* owner, void (Owner::*setter)(T*))
{
    const char* name = call.GetText(index);
    if (!name || !*name)
    {
        (owner->*setter)(nullptr);
        return true;
    }
    return BindNamedResource<T>(kind, name, [owner, setter](T* resource) { (owner->*setter)(resource); });
}

// ---- components, templates, lookup, focus, modal mode, hit tests
void CheckValidity(Call& call);
void NewTemplateInstance(Call& call);
void DestroyTemplateInstance(Call& call);
void NewComponent(Call& call);
void DestroyComponent(Call& call);
void GetComponentCount(Call& call);
void GetComponentAt(Call& call);
void GetComponent(Call& call);
void GetComponentTag(Call& call);
void SetFocus(Call& call);
void KillFocus(Call& call);
void GetUnderCursorComponent(Call& call);
void GetUnderCursorListItem(Call& call);
void GetFocusedComponent(Call& call);
void EnterModalMode(Call& call);
void LeaveModalMode(Call& call);
void GetComponentAtPoint(Call& call);

// ---- actions and timers
void NewAction(Call& call);
void NewTimer(Call& call);
void DestroyAction(Call& call);
void DestroyTimer(Call& call);
void GetActionCount(Call& call);
void GetTimerCount(Call& call);
void GetActionAt(Call& call);
void GetTimerAt(Call& call);
void GetAction(Call& call);
void GetActionTag(Call& call);
void BeginActionCommand(Call& call);
void PushActionCommandArgument(Call& call);
void PushActionCommandRuntimeArgument(Call& call);
void EndActionCommand(Call& call);
void CallAction(Call& call);
void StopAction(Call& call);
void PauseAction(Call& call);
void ResumeAction(Call& call);
void FinishAction(Call& call);
void IsActionRunning(Call& call);
void IsActionPaused(Call& call);
void StopAllActions(Call& call);
void PauseAllActions(Call& call);
void ResumeAllActions(Call& call);
void FinishAllActions(Call& call);
void SetInitialAction(Call& call);
void SetDefaultOnClickAction(Call& call);
void SetDefaultOnClickedAction(Call& call);
void SetTimerOnTickAction(Call& call);
void SetTimerTickTime(Call& call);
void StartTimer(Call& call);
void StopTimer(Call& call);

// ---- placement, hierarchy and appearance
void GetComponentType(Call& call);
void SetComponentZOrder(Call& call);
void GetComponentZOrder(Call& call);
void SetComponentContainer(Call& call);
void GetComponentContainer(Call& call);
void GetContainerChildCount(Call& call);
void GetContainerChildAt(Call& call);
void SetContainerClipChildren(Call& call);
void GetContainerClipChildren(Call& call);
void SetComponentOrigin(Call& call);
void GetComponentOrigin(Call& call);
void SetComponentPosition(Call& call);
void GetComponentPosition(Call& call);
void SetComponentSize(Call& call);
void GetComponentSize(Call& call);
void SetComponentRotation(Call& call);
void GetComponentRotation(Call& call);
void SetComponentVisible(Call& call);
void IsComponentVisible(Call& call);
void SetComponentActive(Call& call);
void IsComponentActive(Call& call);
void SetComponentAspectInvariant(Call& call);
void IsComponentAspectInvariant(Call& call);
void SetComponentIgnoredByMouse(Call& call);
void IsComponentIgnoredByMouse(Call& call);
void SetComponentAdjustedToNearestPixels(Call& call);
void SetComponentOffscreenOutput(Call& call);
void AddComponentEventHandler(Call& call);
void RemoveComponentEventHandler(Call& call);
void GetComponentScreenSpaceCenter(Call& call);
void GetComponentScreenSpaceBottomLeftCorner(Call& call);
void GetComponentScreenSpaceTopLeftCorner(Call& call);
void GetComponentScreenSpaceBottomRightCorner(Call& call);
void GetComponentScreenSpaceTopRightCorner(Call& call);
void MatchComponentScreenSpaceCenter(Call& call);
void MatchComponentScreenSpaceBottomLeftCorner(Call& call);
void MatchComponentScreenSpaceTopLeftCorner(Call& call);
void MatchComponentScreenSpaceBottomRightCorner(Call& call);
void MatchComponentScreenSpaceTopRightCorner(Call& call);
void SetComponentOpacity(Call& call);
void GetComponentOpacity(Call& call);
void SetComponentOpacityWaveModifier(Call& call);
void SetComponentBackgroundColor(Call& call);
void GetComponentBackgroundColor(Call& call);
void SetComponentForegroundColor(Call& call);
void GetComponentForegroundColor(Call& call);
void SetComponentBorderColor(Call& call);
void GetComponentBorderColor(Call& call);
void SetComponentFillMode(Call& call);
void GetComponentFillMode(Call& call);
void SetComponentBlendMode(Call& call);
void GetComponentBlendMode(Call& call);
void SetComponentShapeType(Call& call);
void GetComponentShapeType(Call& call);
void SetComponentBackgroundImageAddressingMode(Call& call);
void GetComponentBackgroundImageAddressingMode(Call& call);
void SetComponentBackgroundImageFilteringMode(Call& call);
void GetComponentBackgroundImageFilteringMode(Call& call);
void SetComponentShapeRoundRectangleCornerRadius(Call& call);
void GetComponentShapeRoundRectangleCornerRadius(Call& call);
void SetComponentShapeEllipseMinAngle(Call& call);
void GetComponentShapeEllipseMinAngle(Call& call);
void SetComponentShapeEllipseMaxAngle(Call& call);
void GetComponentShapeEllipseMaxAngle(Call& call);
void SetComponentBackgroundImage(Call& call);
void GetComponentBackgroundImageName(Call& call);
void SetComponentBackgroundImageUVOffset(Call& call);
void GetComponentBackgroundImageUVOffset(Call& call);
void SetComponentBackgroundImageUVScale(Call& call);
void GetComponentBackgroundImageUVScale(Call& call);

// ---- texts of labels, edits, checks and buttons
void SetLabelText(Call& call);
void GetLabelText(Call& call);
void SetEditText(Call& call);
void GetEditText(Call& call);
void SetCheckText(Call& call);
void GetCheckText(Call& call);
void SetButtonText(Call& call);
void GetButtonText(Call& call);
void SetLabelTextHeight(Call& call);
void GetLabelTextHeight(Call& call);
void SetEditTextHeight(Call& call);
void GetEditTextHeight(Call& call);
void SetCheckTextHeight(Call& call);
void GetCheckTextHeight(Call& call);
void SetButtonTextHeight(Call& call);
void GetButtonTextHeight(Call& call);
void SetLabelTextLetterSpacing(Call& call);
void GetLabelTextLetterSpacing(Call& call);
void SetEditTextLetterSpacing(Call& call);
void GetEditTextLetterSpacing(Call& call);
void SetCheckTextLetterSpacing(Call& call);
void GetCheckTextLetterSpacing(Call& call);
void SetButtonTextLetterSpacing(Call& call);
void GetButtonTextLetterSpacing(Call& call);
void SetLabelTextLineSpacing(Call& call);
void GetLabelTextLineSpacing(Call& call);
void SetEditTextLineSpacing(Call& call);
void GetEditTextLineSpacing(Call& call);
void SetCheckTextLineSpacing(Call& call);
void GetCheckTextLineSpacing(Call& call);
void SetButtonTextLineSpacing(Call& call);
void GetButtonTextLineSpacing(Call& call);
void SetLabelTextAlignment(Call& call);
void GetLabelTextAlignment(Call& call);
void SetEditTextAlignment(Call& call);
void GetEditTextAlignment(Call& call);
void SetCheckTextAlignment(Call& call);
void GetCheckTextAlignment(Call& call);
void SetButtonTextAlignment(Call& call);
void GetButtonTextAlignment(Call& call);
void SetLabelTextCase(Call& call);
void GetLabelTextCase(Call& call);
void SetEditTextCase(Call& call);
void GetEditTextCase(Call& call);
void SetCheckTextCase(Call& call);
void GetCheckTextCase(Call& call);
void SetButtonTextCase(Call& call);
void GetButtonTextCase(Call& call);
void SetLabelTextEncoding(Call& call);
void GetLabelTextEncoding(Call& call);
void SetEditTextEncoding(Call& call);
void GetEditTextEncoding(Call& call);
void SetCheckTextEncoding(Call& call);
void GetCheckTextEncoding(Call& call);
void SetButtonTextEncoding(Call& call);
void GetButtonTextEncoding(Call& call);
void SetLabelTextDirection(Call& call);
void GetLabelTextDirection(Call& call);
void SetEditTextDirection(Call& call);
void GetEditTextDirection(Call& call);
void SetCheckTextDirection(Call& call);
void GetCheckTextDirection(Call& call);
void SetButtonTextDirection(Call& call);
void GetButtonTextDirection(Call& call);
void SetLabelTextDisplayRange(Call& call);
void GetLabelTextDisplayRange(Call& call);
void SetEditTextDisplayRange(Call& call);
void GetEditTextDisplayRange(Call& call);
void SetLabelFont(Call& call);
void GetLabelFontName(Call& call);
void SetEditFont(Call& call);
void GetEditFontName(Call& call);
void SetCheckFont(Call& call);
void GetCheckFontName(Call& call);
void SetButtonFont(Call& call);
void GetButtonFontName(Call& call);
void EnableTextAntialiasing(Call& call);
void IsTextAntialiasingEnabled(Call& call);
void GetTextTotalLineCount(Call& call);
void SetLabelIcon(Call& call);
void SetCheckIcons(Call& call);
void SetEditTextMaxLength(Call& call);
void GetEditTextMaxLength(Call& call);
void SetEditSecure(Call& call);
void IsEditSecure(Call& call);
void SetEditCursorPosition(Call& call);
void GetEditCursorPosition(Call& call);
void GetEditTextBeforeCursor(Call& call);
void GetEditTextAfterCursor(Call& call);
void SetCheckState(Call& call);
void GetCheckState(Call& call);
void SetButtonOnClickAction(Call& call);
void SetButtonOnClickedAction(Call& call);
void SetCheckOnCheckedAction(Call& call);
void SetCheckOnUncheckedAction(Call& call);
void SetEditOnChangedAction(Call& call);
void GetButtonOnClickAction(Call& call);
void GetButtonOnClickedAction(Call& call);

// ---- lists
void GetListItemCount(Call& call);
void AddListItem(Call& call);
void RemoveListItemAt(Call& call);
void RemoveListAllItems(Call& call);
void SelectListItemAt(Call& call);
void EnableListItemSelectionAt(Call& call);
void SelectListAllItems(Call& call);
void GetListItemTextAt(Call& call);
void GetListItemIconAt(Call& call);
void GetListItemChildAt(Call& call);
void SetListItemTextAt(Call& call);
void SetListItemIconAt(Call& call);
void SetListItemChildAt(Call& call);
void GetListColumnCount(Call& call);
void AddListColumn(Call& call);
void RemoveListColumnAt(Call& call);
void SetListColumnTextAlignmentAt(Call& call);
void SetListColumnWidthAt(Call& call);
void GetListColumnWidthAt(Call& call);
void EnableListSelection(Call& call);
void EnableListSingleSelection(Call& call);
void EnableListSingleSelectionToggling(Call& call);
void GetListSelectedItemCount(Call& call);
void GetListSelectedItemAt(Call& call);
void SetListVerticalScrollPos(Call& call);
void GetListVerticalScrollPos(Call& call);
void SetListOnSelectionChangedAction(Call& call);
void SetListItemsHeight(Call& call);
void GetListItemsHeight(Call& call);
void SetListItemsBackgroundImage(Call& call);
void GetListItemsBackgroundImageName(Call& call);
void SetListItemsBackgroundImageSelected(Call& call);
void GetListItemsBackgroundImageSelectedName(Call& call);
void SetListItemsBackgroundColor(Call& call);
void SetListItemsBackgroundColorOdd(Call& call);
void GetListItemsBackgroundColorOdd(Call& call);
void SetListItemsBackgroundColorEven(Call& call);
void GetListItemsBackgroundColorEven(Call& call);
void SetListItemsBackgroundColorSelected(Call& call);
void GetListItemsBackgroundColorSelected(Call& call);
void SetListItemsForegroundColorSelected(Call& call);
void GetListItemsForegroundColorSelected(Call& call);
void SetListTextLeftMargin(Call& call);
void GetListTextLeftMargin(Call& call);
void SetListTextRightMargin(Call& call);
void GetListTextRightMargin(Call& call);
void SetListTextHeight(Call& call);
void GetListTextHeight(Call& call);
void SetListTextLetterSpacing(Call& call);
void GetListTextLetterSpacing(Call& call);
void SetListTextLineSpacing(Call& call);
void GetListTextLineSpacing(Call& call);
void SetListTextFont(Call& call);
void GetListTextFontName(Call& call);
void SetListTextCase(Call& call);
void GetListTextCase(Call& call);
void SetListTextEncoding(Call& call);
void GetListTextEncoding(Call& call);
void SetListTextDirection(Call& call);
void GetListTextDirection(Call& call);
void SetListIconsHeight(Call& call);
void EnableListSmoothScrolling(Call& call);
void EnableListFingerScrolling(Call& call);
void EnableListMouseWheelHandling(Call& call);
void SetListFingerScrollingInertia(Call& call);
void GetListFingerScrollingInertia(Call& call);
void SetListVerticalScrollBarWidth(Call& call);
void SetListVerticalScrollBarArrowHeight(Call& call);
void SetListScrollBarBackgroundColor(Call& call);
void SetListScrollBarForegroundColor(Call& call);
void SetListScrollBarArrowColor(Call& call);
void SetListScrollBarBackgroundImages(Call& call);
void SetListScrollBarForegroundImages(Call& call);
void SetListScrollBarArrowImages(Call& call);

// ---- defaults, sounds, cursor, and media and value components
void SetDefaultFont(Call& call);
void GetDefaultFontName(Call& call);
void SetDefaultTextShadowColor(Call& call);
void GetDefaultTextShadowColor(Call& call);
void SetSoundBank(Call& call);
void GetSoundBankName(Call& call);
void PlaySound(Call& call);
void PauseSound(Call& call);
void ResumeSound(Call& call);
void StopSound(Call& call);
void StopAllSounds(Call& call);
void SetSoundVolume(Call& call);
void GetSoundPlaybackProgress(Call& call);
void IsSoundPlaying(Call& call);
void IsSoundPaused(Call& call);
void GetSoundName(Call& call);
void SetCursorVisible(Call& call);
void SetCursorPosition(Call& call);
void GetCursorPosition(Call& call);
void ForceCursorShape(Call& call);
void SetMovieClip(Call& call);
void SetMovieExternalClip(Call& call);
void SetMovieOnStopAction(Call& call);
void GetMovieBufferingProgress(Call& call);
void GetMoviePlaybackProgress(Call& call);
void GetMoviePlaybackCursor(Call& call);
void SetMovieTransparentColor(Call& call);
void PlayMovie(Call& call);
void PauseMovie(Call& call);
void StopMovie(Call& call);
void SetRenderMap(Call& call);
void GetRenderMapName(Call& call);
void SetPixelMap(Call& call);
void GetPixelMapName(Call& call);
void GetPixelMap(Call& call);
void SetProgressValue(Call& call);
void GetProgressValue(Call& call);
void SetProgressType(Call& call);
void GetProgressType(Call& call);
void SetSliderType(Call& call);
void GetSliderType(Call& call);
void SetSliderRange(Call& call);
void GetSliderRange(Call& call);
void SetSliderValue(Call& call);
void GetSliderValue(Call& call);
void SetSliderThumbImage(Call& call);
void SetSliderOnChangedAction(Call& call);

// Entries kept for old scripts: they read nothing, change nothing and give nothing.
void SetDefaultWithoutEffect(Call& call);
void SetComponentPositionUnits(Call& call);
void SetComponentSizeUnits(Call& call);
} // namespace HUDPackage

// The placement and appearance entries, a component's most called ones (scripts move, size,
// fade and recolour components every frame), have their Lua adapters made where their
// operations are defined, each with its operation inlined: the compiler then sees the whole
// Call, and only the Lua library's own calls are left out of line.
#define VEK_HUD_PLACEMENT_OPERATIONS(X) \
    X(GetComponentType) X(SetComponentZOrder) X(GetComponentZOrder) X(SetComponentContainer) \
    X(GetComponentContainer) X(GetContainerChildCount) X(GetContainerChildAt) X(SetContainerClipChildren) \
    X(GetContainerClipChildren) X(SetComponentOrigin) X(GetComponentOrigin) X(SetComponentPosition) \
    X(GetComponentPosition) X(SetComponentSize) X(GetComponentSize) X(SetComponentRotation) X(GetComponentRotation) \
    X(SetComponentVisible) X(IsComponentVisible) X(SetComponentActive) X(IsComponentActive) \
    X(SetComponentAspectInvariant) X(IsComponentAspectInvariant) X(SetComponentIgnoredByMouse) \
    X(IsComponentIgnoredByMouse) X(SetComponentAdjustedToNearestPixels) X(SetComponentOffscreenOutput) \
    X(AddComponentEventHandler) X(RemoveComponentEventHandler) X(GetComponentScreenSpaceCenter) \
    X(GetComponentScreenSpaceBottomLeftCorner) X(GetComponentScreenSpaceTopLeftCorner) \
    X(GetComponentScreenSpaceBottomRightCorner) X(GetComponentScreenSpaceTopRightCorner) \
    X(MatchComponentScreenSpaceCenter) X(MatchComponentScreenSpaceBottomLeftCorner) \
    X(MatchComponentScreenSpaceTopLeftCorner) X(MatchComponentScreenSpaceBottomRightCorner) \
    X(MatchComponentScreenSpaceTopRightCorner) X(SetComponentOpacity) X(GetComponentOpacity) \
    X(SetComponentOpacityWaveModifier) X(SetComponentBackgroundColor) X(GetComponentBackgroundColor) \
    X(SetComponentForegroundColor) X(GetComponentForegroundColor) X(SetComponentBorderColor) \
    X(GetComponentBorderColor) X(SetComponentFillMode) X(GetComponentFillMode) X(SetComponentBlendMode) \
    X(GetComponentBlendMode) X(SetComponentShapeType) X(GetComponentShapeType) \
    X(SetComponentBackgroundImageAddressingMode) X(GetComponentBackgroundImageAddressingMode) \
    X(SetComponentBackgroundImageFilteringMode) X(GetComponentBackgroundImageFilteringMode) \
    X(SetComponentShapeRoundRectangleCornerRadius) X(GetComponentShapeRoundRectangleCornerRadius) \
    X(SetComponentShapeEllipseMinAngle) X(GetComponentShapeEllipseMinAngle) X(SetComponentShapeEllipseMaxAngle) \
    X(GetComponentShapeEllipseMaxAngle) X(SetComponentBackgroundImage) X(GetComponentBackgroundImageName) \
    X(SetComponentBackgroundImageUVOffset) X(GetComponentBackgroundImageUVOffset) \
    X(SetComponentBackgroundImageUVScale) X(GetComponentBackgroundImageUVScale)
#define VEK_HUD_EXTERN_LUA_ADAPTER(name) extern template int AIScriptAPI::Lua<&HUDPackage::name>(lua_State * lua);
VEK_HUD_PLACEMENT_OPERATIONS(VEK_HUD_EXTERN_LUA_ADAPTER)
#undef VEK_HUD_EXTERN_LUA_ADAPTER
