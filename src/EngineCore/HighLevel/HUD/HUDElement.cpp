/*
 * Implements one HUD component of any kind: its place among containers, its text and edit cursor,
 * its list rows with selection and scrolling, and the counted assets it refers to. Position and
 * size are expressed in the container's space, so points travel between screen and component by
 * walking the container chain. The children array, the container pointer, the tree's root list and
 * the cells of list rows have to agree, which is why AddChild, RemoveChild and the row removers
 * change them together. Text setters such as SetText and SetFont drop textCache and have a dynamic
 * font prepare its glyphs.
 */
#include "EngineCore/HighLevel/HUD/HUDElement.h"
#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include "EngineCore/HighLevel/HUD/HUDTree.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/Kernel/Resource.h"
#include "EngineCore/LowLevel/Core/Log.h"
#include "EngineCore/LowLevel/Core/Memory.h"
#include "EngineCore/LowLevel/Graphics/GFXFont.h"
#include "EngineCore/LowLevel/Graphics/GFXPixelMap.h"
#include "EngineCore/LowLevel/Graphics/GFXRenderMap.h"
#include "EngineCore/LowLevel/Graphics/GFXTexture.h"
#include "EngineCore/LowLevel/Movie/MOVMovie.h"
#include "EngineCore/LowLevel/Video/VIDDevice.h"

namespace
{
// A full turn in radians, both the default end of the ellipse arc and the size from which
// SetRotation wraps an angle.
constexpr float kTwoPi = 6.283185307179586f;
const char      kNotAContainerToAdd[] = "Trying to add a child to an element that is not a container";

// Swaps the counted pointer held by a field: the old object loses one reference and the new one
// gains one. The early return matters, because releasing first could destroy an object whose only
// reference is this field just before AddRef is called on it. Null is accepted on either side.
template <typename T>
void SetCounted(T*& field, T* value)
{
    if (field == value) return;
    if (field) field->Release();
    field = value;
    if (value) value->AddRef();
}

// Gives up the field's reference and nulls the field, so a second call on it does nothing.
template <typename T>
void ReleaseCounted(T*& field)
{
    if (field) field->Release();
    field = nullptr;
}

// Counts a component as a user of the video device, or does nothing without a device. SetType
// calls the matching ReleaseVideoUser when the kind changes away from video, and the destructor
// does so for a component that still is one.
void AddVideoUser()
{
    if (VIDDevice* video = Kernel::GetInstance().GetVIDDevice()) video->AddUser();
}

void ReleaseVideoUser()
{
    if (VIDDevice* video = Kernel::GetInstance().GetVIDDevice()) video->ReleaseUser();
}
} // namespace

// The type starts as kKindUnknown, not as the kind asked for, because SetType first undoes the
// previous type. If it already read kKindVideo, for instance, SetType would release a video user
// that was never added.
HUDElement::HUDElement(uint8_t kind)
    : sortIndex(0), flags(kFlagVisible), position{0.0f, 0.0f}, size{0.0f, 0.0f}, rotation(0.0f), origin(kOriginCenter), type(kKindUnknown),
      opacity(255), fillMode(0), blendMode(0), shapeType(0), cursorPosition(0), shapeRoundRectangleCornerRadius(0.05f),
      shapeEllipseMinAngle(0.0f), shapeEllipseMaxAngle(kTwoPi), backgroundImage(nullptr), icon(nullptr), uncheckedIcon(nullptr),
      container(nullptr), tree(nullptr), backgroundColor(0x444444CCu), foregroundColor(0xFFFFFFFFu), borderColor(0x000000FFu), movie(nullptr),
      backgroundImageUVOffset{0.0f, 0.0f}, backgroundImageUVScale{1.0f, 1.0f}, backgroundImageAddressingMode{1, 1}, progressValue(0),
      progressType(0), textAlignment{0, 0}, sliderRange{0, 255}, sliderValue(0), listIconsHeight(1.0f), textHeight(0.5f),
      textLetterSpacing(0.05f), textLineSpacing(0.05f), listTextLeftMargin(0.0f), listTextRightMargin(0.0f), textDisplayRange{0, 0xFFFF},
      textMaxLength(1024), textCase(0), zOrder(127), textSelection{0xFFFF, 0xFFFF}, font(nullptr), listItemsBackgroundImage(nullptr),
      listItemsBackgroundColorOdd(0x444444CCu), listItemsBackgroundColorEven(0x444444CCu), listItemsBackgroundImageSelected(nullptr),
      listItemsBackgroundColorSelected(0x444444FFu), listItemsForegroundColorSelected(0xFFFF00FFu), listItemsHeight(0.125f),
      listScrollTarget(0.0f), listScrollPos(0.0f), listScrollSpeed(0.0f), listVerticalScrollBarWidth(0.05f),
      listVerticalScrollBarArrowHeight(0.05f), listScrollBarArrowImages{nullptr, nullptr}, listScrollBarBackgroundImages{nullptr, nullptr, nullptr},
      listScrollBarForegroundImages{nullptr, nullptr, nullptr}, listFingerScrollingInertia(0.0f), kindFlags(0), textEncoding(0), textDirection(0),
      backgroundImageFilteringMode(4), listScrollBarBackgroundColor(0x000000FFu), listScrollBarForegroundColor(0x666666FFu),
      listScrollBarArrowColor(0x555555FFu), listScrollTimer(), renderMap(nullptr), pixelMap(nullptr), textCache(nullptr), actions{nullptr, nullptr},
      eventHandlers{}, waveModifiers{}
{
    // Runs after the initialisers because it adds bits to flags and, for a list, adds the first
    // column.
    if (kind != kKindUnknown) SetType(kind);
}

// Unlinks the component from its container, drops its counted references, then destroys what it
// holds. The rows go before the children: RemoveAllListItems destroys the components in the cells,
// and the loop further down deals with the children that remain.
HUDElement::~HUDElement()
{
    if (container)
    {
        // Both the cells and the children array can name this component, and a pointer left in
        // either would soon refer to freed memory.
        container->ClearListCellsHolding(this);
        container->children.RemoveValue(this);
        container = nullptr;
    }
    ReleaseCounted(movie);
    ReleaseCounted(icon);
    ReleaseCounted(uncheckedIcon);
    ReleaseCounted(backgroundImage);
    ReleaseCounted(font);
    ReleaseCounted(listItemsBackgroundImage);
    ReleaseCounted(listItemsBackgroundImageSelected);
    for (GFXTexture*& t : listScrollBarArrowImages) ReleaseCounted(t);
    for (GFXTexture*& t : listScrollBarBackgroundImages) ReleaseCounted(t);
    for (GFXTexture*& t : listScrollBarForegroundImages) ReleaseCounted(t);
    ReleaseCounted(renderMap);
    ReleaseCounted(pixelMap);
    // The count of video users follows the kind of the component, not whether a movie is set.
    if (type == kKindVideo) ReleaseVideoUser();
    RemoveAllListItems();
    for (WaveModifier*& w : waveModifiers)
    {
        if (w) VEK_DELETE(w);
        w = nullptr;
    }
    // Each child leaves this list in its own destructor, last child first.
    while (!children.IsEmpty())
    {
        HUDElement* last = children[children.GetCount() - 1];
        // A child the tree does not have registered is only dropped from the list, without
        // following its pointer. Either way the list must get shorter, or the loop would not end.
        // A child's destructor still reaches this object through its container pointer, which
        // works because the members live until this body has finished.
        if (tree && tree->IsComponentRegistered(last))
            tree->DestroyComponent(last);
        else
            children.RemoveAt(children.GetCount() - 1);
    }
    listColumns.RemoveAll(true);
    children.RemoveAll(true);
}

// Undoes what the old kind set up, then sets up the new one. The flags are only added to, so a
// button turned into a kind of the default branch stays active and focusable. Passing the current
// kind is not without effect: a list loses its rows and columns and ends up with one default
// column.
void HUDElement::SetType(uint8_t newType)
{
    if (type == kKindVideo) ReleaseVideoUser();
    if (type == kKindList)
    {
        RemoveAllListItems();
        listColumns.RemoveAll(true);
    }
    type = newType;
    switch (type)
    {
    case kKindContainer: flags |= kFlagActive; break;
    case kKindButton:
    case kKindEdit:
    case kKindSlider:
    case kKindCheck: flags |= kFlagActive | kFlagFocusable; break;
    case kKindList:
        flags |= kFlagActive | kFlagFocusable;
        // A new list gets one column, so that components in column 0 have a cell box to be placed
        // in.
        listColumns.Add(HUDListColumn());
        break;
    case kKindVideo: AddVideoUser(); break;
    default: break;
    }
}

// Gives the way from position to the component's centre, counted in half sizes. Origin 1 gives (1,
// 0): the centre lies half a width to the right, so position is the middle of the left edge.
// Origin 5 gives (1, -1), which makes position the top left corner, as y grows upwards. Values of
// 9 and above count as centred.
Vector2 HUDElement::GetOriginOffset() const
{
    static const Vector2 kOffsets[9] = {{0.0f, 0.0f}, {1.0f, 0.0f}, {-1.0f, 0.0f}, {0.0f, -1.0f}, {0.0f, 1.0f}, {1.0f, -1.0f}, {-1.0f, -1.0f}, {1.0f, 1.0f}, {-1.0f, 1.0f}};
    return origin < 9 ? kOffsets[origin] : Vector2{0.0f, 0.0f};
}

// Multiplies the height to width ratios along the container chain, outermost first. An
// aspect-invariant width is scaled by the factor of the containers above, which cancels them out
// of the result. Example: in a container with factor 0.5, an invariant 0.2 x 0.2 component with an
// inverse aspect of 0.5 gets w = 0.2 * 0.5 * 0.5 = 0.05 and returns 0.5 * 0.2 / 0.05 = 2.
float HUDElement::GetAspectFactor(float inverseAspectRatio) const
{
    float k = container ? container->GetAspectFactor(inverseAspectRatio) : 1.0f;
    float w = size.x;
    if (flags & kFlagAspectInvariant) w = w * inverseAspectRatio * k;
    return k * size.y / w;
}

// Carries a point of the component's own -1..1 box to the screen, one container at a time. Sizes
// are in container units, and a container spans 2 of them, hence the halving. Example: with
// position 0.5, width 1 and a centred origin, local x = 1 becomes 0.5 + 1 * (1 + 0) / 2 = 1, the
// container's right edge. The rotation plays no part.
Vector2 HUDElement::LocalToScreen(Vector2 p, float inverseAspectRatio) const
{
    float w = size.x;
    if (flags & kFlagAspectInvariant) w = w * inverseAspectRatio * (container ? container->GetAspectFactor(inverseAspectRatio) : 1.0f);
    const float   h = size.y;
    const Vector2 o = GetOriginOffset();
    Vector2       q{position.x + w * (p.x + o.x) / 2.0f, position.y + h * (p.y + o.y) / 2.0f};
    if (!container) return q;
    uint32_t row, column;
    // A component in a list cell is placed relative to that cell. One that is in no cell, or in a
    // cell past the last column, is placed relative to the whole list.
    if (container->type == kKindList && container->FindListCell(this, row, column) && column < container->listColumns.GetCount())
    {
        // From the cell's -1..1 box into the list's own space.
        Vector2 lo, hi;
        container->GetListCellBox(row, column, lo, hi);
        q = {lo.x + (hi.x - lo.x) * (q.x + 1.0f) * 0.5f, lo.y + (hi.y - lo.y) * (q.y + 1.0f) * 0.5f};
    }
    return container->LocalToScreen(q, inverseAspectRatio);
}

namespace
{
// Recurses to the outermost container first, so that at each level p has already arrived in the
// container's space and f holds the height to width factor of the levels above. The level then
// takes off the centre, divides by half the size and multiplies its own ratio into f. This is the
// product GetAspectFactor computes, built up once on the way down. A zero width or height gives a
// result that is not finite.
Vector2 ScreenToLocalChain(const HUDElement* e, Vector2 p, float a, float& f)
{
    if (e->container) p = ScreenToLocalChain(e->container, p, a, f);
    float w = e->size.x;
    if (e->flags & HUDElement::kFlagAspectInvariant) w = w * a * f;
    const float               h = e->size.y;
    const Vector2 o = e->GetOriginOffset();
    Vector2 local{2.0f * (p.x - (e->position.x + w * o.x / 2.0f)) / w, 2.0f * (p.y - (e->position.y + h * o.y / 2.0f)) / h};
    f = f * h / w;
    return local;
}
} // namespace

Vector2 HUDElement::ScreenToLocal(Vector2 p, float inverseAspectRatio) const
{
    // The factor starts at 1, as in GetAspectFactor for a component without a container.
    float f = 1.0f;
    return ScreenToLocalChain(this, p, inverseAspectRatio, f);
}

// Takes a point of another component through screen space into the space that this component's
// position is expressed in; for a top-level component that is the screen itself. It returns false
// without touching the result when there is no tree or the other component is not registered, and
// registration is checked before the pointer is followed.
bool HUDElement::CarryIntoContainerSpace(const HUDElement* other, Vector2 local, Vector2& out) const
{
    if (!other || !tree || !tree->IsComponentRegistered(other)) return false;
    const float a = tree->GetInverseAspectRatio();
    out           = other->LocalToScreen(local, a);
    if (container) out = container->ScreenToLocal(out, a);
    return true;
}

// Puts this component's position, the point its origin selects, on the given point of the other
// one. Its size and origin stay, so matching top left corners lines up the edges only when its own
// origin is the top left corner.
void HUDElement::MatchCorner(const HUDElement* other, Vector2 corner)
{
    Vector2 c;
    if (CarryIntoContainerSpace(other, corner, c)) position = c;
}

void HUDElement::MatchScreenSpaceCenter(const HUDElement* other) { MatchCorner(other, {0.0f, 0.0f}); }
void HUDElement::MatchScreenSpaceTopLeftCorner(const HUDElement* other) { MatchCorner(other, {-1.0f, 1.0f}); }
void HUDElement::MatchScreenSpaceTopRightCorner(const HUDElement* other) { MatchCorner(other, {1.0f, 1.0f}); }
void HUDElement::MatchScreenSpaceBottomLeftCorner(const HUDElement* other) { MatchCorner(other, {-1.0f, -1.0f}); }
void HUDElement::MatchScreenSpaceBottomRightCorner(const HUDElement* other) { MatchCorner(other, {1.0f, -1.0f}); }

// Takes two opposite corners of the other component into this one's container space and uses their
// horizontal distance as the new width. Both conversions must succeed before anything changes, and
// going through SetSize drops the cached text.
void HUDElement::MatchScreenSpaceWidth(const HUDElement* other)
{
    Vector2 t, b;
    if (!CarryIntoContainerSpace(other, {1.0f, 1.0f}, t) || !CarryIntoContainerSpace(other, {-1.0f, -1.0f}, b)) return;
    SetSize(t.x - b.x, size.y);
}

void HUDElement::MatchScreenSpaceHeight(const HUDElement* other)
{
    Vector2 t, b;
    if (!CarryIntoContainerSpace(other, {1.0f, 1.0f}, t) || !CarryIntoContainerSpace(other, {-1.0f, -1.0f}, b)) return;
    SetSize(size.x, t.y - b.y);
}

namespace
{
// Finds the thumb's centre and half size in a 0..1 box. Types 2 and 3 move it along y, rising and
// falling with the value; type 1 moves it against x, and other types along x. The centre keeps
// half a thumb away from both ends, so a value within the range keeps the thumb inside. Example:
// range 0..255, value 51 and t = 0.2 give v = 0.2, a = 0.1 and a centre at 0.1 + 0.8 * 0.2 = 0.26,
// so the thumb spans 0.16 to 0.36.
void SliderThumb(const HUDElement& e, float t, Vector2& centre, Vector2& half)
{
    // The signed difference also serves a reversed range: with 255 to 0, v is still 0 at the first
    // bound and 1 at the second.
    const float range = float(e.sliderRange[1]) - float(e.sliderRange[0]);
    // An empty range has no position to speak of: the thumb rests at the start.
    const float v = range == 0.0f ? 0.0f : (float(e.sliderValue) - float(e.sliderRange[0])) / range;
    switch (e.progressType)
    {
    case 2:
    case 3:
    {
        // Along y a larger t makes a shorter thumb, the opposite of the horizontal types. With t =
        // 4, b is 0.125 and v = 0.5 puts the centre at 0.125 + 0.75 * 0.5 = 0.5.
        const float b = 0.5f / t, s = e.progressType == 2 ? v : 1.0f - v;
        half          = {0.5f, b};
        centre        = {0.5f, b + (1.0f - 2.0f * b) * s};
        break;
    }
    case 1:
    {
        const float a = t / 2.0f;
        half          = {a, 0.5f};
        centre        = {a + (1.0f - 2.0f * a) * (1.0f - v), 0.5f};
        break;
    }
    default:
    {
        const float a = t / 2.0f;
        half          = {a, 0.5f};
        centre        = {a + (1.0f - 2.0f * a) * v, 0.5f};
        break;
    }
    }
}
} // namespace

Vector2 HUDElement::GetSliderThumbMin(float thickness) const
{
    Vector2 c, h;
    SliderThumb(*this, thickness, c, h);
    return {c.x - h.x, c.y - h.y};
}

Vector2 HUDElement::GetSliderThumbMax(float thickness) const
{
    Vector2 c, h;
    SliderThumb(*this, thickness, c, h);
    return {c.x + h.x, c.y + h.y};
}

// Takes the focus away if this very component holds it; descendants are not looked at. The setters
// call it when the component becomes hidden, inactive, fully transparent or zero sized, so that
// the focus does not rest on something that cannot be seen or used.
void HUDElement::ApplyFocusRule()
{
    if (tree && tree->GetFocus() == this) tree->SetFocus(nullptr);
}

void HUDElement::SetSize(float width, float height)
{
    if (size.x == width && size.y == height) return;
    size      = {width, height};
    textCache = nullptr;
    // Only a size of zero both ways gives up the focus; one zero side alone does not.
    if (width == 0.0f && height == 0.0f) ApplyFocusRule();
}

void HUDElement::SetVisible(bool visible)
{
    if (visible)
        flags |= kFlagVisible;
    else
    {
        flags &= ~kFlagVisible;
        ApplyFocusRule();
    }
}

void HUDElement::SetActive(bool active)
{
    if (active)
        flags |= kFlagActive;
    else
    {
        flags &= ~kFlagActive;
        ApplyFocusRule();
    }
}

void HUDElement::SetOpacity(uint8_t value)
{
    opacity = value;
    if (value == 0) ApplyFocusRule();
}

// A component that belongs to a tree has to be sorted again after a real change. Without a tree
// the value is just stored.
void HUDElement::SetZOrder(uint8_t value)
{
    if (zOrder == value) return;
    zOrder = value;
    if (tree) tree->SortComponent(this);
}

void HUDElement::SetRotation(float radians)
{
    // Angles short of a full turn are stored as given, and the sign survives the wrap: -7 becomes
    // about -0.717.
    if (std::fabs(radians) >= kTwoPi) radians = std::fmod(radians, kTwoPi);
    rotation = radians;
}

// One bit, kKindFlagState, means clipping for a container, checked for a check box and secure for
// an edit field. These setters do not look at the type, so a call on the wrong kind changes that
// kind's own setting.
void HUDElement::SetContainerClipChildren(bool clip) { kindFlags = clip ? (kindFlags | kKindFlagState) : (kindFlags & ~kKindFlagState); }
void HUDElement::SetCheckState(bool checked) { kindFlags = checked ? (kindFlags | kKindFlagState) : (kindFlags & ~kKindFlagState); }

// The first call allocates slot 0 and later calls overwrite it in place; the destructor deletes
// it. If the allocation fails, the component simply stays without a modifier.
void HUDElement::SetOpacityWaveModifier(uint32_t waveType, float base, float amplitude, float phase, float frequency)
{
    if (!waveModifiers[0])
    {
        waveModifiers[0] = VEK_NEW(WaveModifier, kMemoryTagHUD, WaveModifier{0, 0.0f, 0.0f, 0.0f, 0.0f});
        if (!waveModifiers[0]) return;
    }
    *waveModifiers[0] = WaveModifier{waveType, base, amplitude, phase, frequency};
}

void HUDElement::SetBackgroundImage(GFXTexture* t) { SetCounted(backgroundImage, t); }
// The label icon, the checked icon and the slider's thumb image share the field icon, so each of
// these setters replaces what another one stored.
void HUDElement::SetLabelIcon(GFXTexture* t) { SetCounted(icon, t); }
void HUDElement::SetCheckCheckedIcon(GFXTexture* t) { SetCounted(icon, t); }
void HUDElement::SetCheckUncheckedIcon(GFXTexture* t) { SetCounted(uncheckedIcon, t); }
void HUDElement::SetSliderThumbImage(GFXTexture* t) { SetCounted(icon, t); }
void HUDElement::SetMovieClip(MOVMovie* clip) { SetCounted(movie, clip); }
void HUDElement::SetRenderMap(GFXRenderMap* map) { SetCounted(renderMap, map); }
void HUDElement::SetPixelMap(GFXPixelMap* map) { SetCounted(pixelMap, map); }

// Counts the component itself, so a top-level one has depth 1.
uint32_t HUDElement::GetDepth() const
{
    uint32_t depth = 1;
    for (const HUDElement* c = container; c; c = c->container) ++depth;
    return depth;
}

// Counts levels with this one included: a component without children gives 1. The nesting limit
// that CanTakeChild keeps also bounds this recursion.
uint32_t HUDElement::GetSubtreeHeight() const
{
    uint32_t highest = 0;
    for (const HUDElement* child : children)
    {
        uint32_t h = child->GetSubtreeHeight();
        if (h > highest) highest = h;
    }
    return highest + 1;
}

// Decides whether child may be placed under this component and changes nothing, so callers can
// refuse before they take the child out of its present container.
bool HUDElement::CanTakeChild(const HUDElement* child) const
{
    if (!child || !IsContainerKind()) return false;
    // A cycle would make every walk up the chain endless; an unregistered child would be a
    // pointer the tree does not own.
    for (const HUDElement* a = this; a; a = a->container)
        if (a == child) return false;
    if (!tree || child->tree != tree || !tree->IsComponentRegistered(child)) return false;
    // The whole subtree moves along, so its height counts: under a component at depth 3, a child
    // that has one level of children of its own reaches 3 + 2 = 5.
    return GetDepth() + child->GetSubtreeHeight() <= kMaxNestingDepth;
}

// Moves a child here from the top level or from another container. All the checks come first, then
// the child leaves its old container, and the tree's lists are brought up to date last. A child
// that is already here gives false.
bool HUDElement::AddChild(HUDElement* child)
{
    if (!IsContainerKind())
    {
        Log::Warning(kLogChannelNone, kNotAContainerToAdd);
        return false;
    }
    if (!child || child->container == this || !CanTakeChild(child)) return false;
    // RemoveChild puts the child in its tree's root list, which is why LeaveRootList follows
    // below. If the children array then cannot grow, the child stays at the top level.
    if (child->container) child->container->RemoveChild(child);
    // A component is among the children exactly while this is its container (checked above):
    // no search of the children, which would make filling a list or container cost the
    // square of its size.
    if (children.Add(child) == Array<HUDElement*, kMemoryTagHUD>::kInvalidIndex) return false;
    child->container = this;
    tree->LeaveRootList(child);
    tree->RemoveFromOffscreenOutputs(child);
    tree->SortComponent(child);
    return true;
}

// Detaches a child without destroying it: it becomes a top-level component of the tree. Null and
// components that are not among the children give false and change nothing.
bool HUDElement::RemoveChild(HUDElement* child)
{
    if (!IsContainerKind())
    {
        Log::Warning(kLogChannelNone, "Trying to remove a child from an element that is not a container");
        return false;
    }
    const uint32_t index = children.Find(child);
    if (!child || index == Array<HUDElement*, kMemoryTagHUD>::kInvalidIndex) return false;
    children.RemoveAt(index);
    child->container = nullptr;
    // A cell must never name a component that is no longer this list's child: once that
    // component is destroyed elsewhere the cell would name freed memory.
    ClearListCellsHolding(child);
    if (tree)
    {
        // The root list is searched before adding, so that no component is listed twice.
        Array<HUDElement*, kMemoryTagHUD>& roots = tree->GetRootComponentList();
        if (roots.Find(child) == Array<HUDElement*, kMemoryTagHUD>::kInvalidIndex) roots.Add(child);
        tree->SortComponent(child);
    }
    return true;
}

// ---------------------------------------------------------------------------------------------
// Text

uint32_t HUDElement::GetUTF8SequenceLength(uint8_t lead)
{
    // The high bits of the first byte tell the length: 0xC3 & 0xE0 is 0xC0, so 0xC3 starts a
    // sequence of two bytes. The five and six byte forms of older UTF-8 are accepted as well.
    // Continuation bytes (0x80 to 0xBF), 0xFE and 0xFF give 0, which callers read as "no character
    // starts here".
    if (lead < 0x80) return 1;
    if ((lead & 0xE0) == 0xC0) return 2;
    if ((lead & 0xF0) == 0xE0) return 3;
    if ((lead & 0xF8) == 0xF0) return 4;
    if ((lead & 0xFC) == 0xF8) return 5;
    if ((lead & 0xFE) == 0xFC) return 6;
    return 0;
}

// Has a dynamic font prepare the glyphs of the current text. Text, font and encoding together
// decide which glyphs those are, so their setters call this after storing the new value.
void HUDElement::EnsureTextGlyphs()
{
    if (font && font->GetType() == GFXFont::kTypeDynamic && !text.IsEmpty())
        font->PrepareGlyphs(text.Chars(), text.GetLength(), textEncoding == kEncodingUTF8);
}

// Stores the text cut to textMaxLength, which counts bytes and not characters, and puts the edit
// cursor at its end. A text of exactly the maximum length is kept whole.
void HUDElement::SetText(const String& value)
{
    // The text the edit holds changes nothing, unless the maximum length was lowered below it
    // since (or a plain setter stored it whole): then it is cut as any new text is.
    if (text == value && text.GetLength() <= textMaxLength) return;
    if (value.GetLength() < textMaxLength)
        text.Assign(value);
    else
        text = String::Left(value, textMaxLength);
    cursorPosition = uint16_t(text.GetLength());
    textCache      = nullptr;
    EnsureTextGlyphs();
}

// Stores the text whole, whatever textMaxLength says, and leaves the edit cursor where it is. The
// cursor may then lie past the end of a shorter text, which is why the edit methods ask
// HasCursorInText first.
void HUDElement::SetPlainText(const String& value)
{
    if (text == value) return;
    text.Assign(value);
    textCache = nullptr;
    EnsureTextGlyphs();
}

void HUDElement::SetTextEncoding(uint8_t encoding)
{
    if (textEncoding == encoding) return;
    textEncoding = encoding;
    textCache    = nullptr;
    EnsureTextGlyphs();
}

// Sets the encoding that AddListItem and SetListItemText use when they prepare the glyphs of a
// row. Unlike SetTextEncoding it does not compare first and leaves textCache alone.
void HUDElement::SetListTextEncoding(uint8_t encoding)
{
    textEncoding = encoding;
    EnsureTextGlyphs();
}

void HUDElement::SetFont(GFXFont* value)
{
    if (font == value) return;
    SetCounted(font, value);
    textCache = nullptr;
    EnsureTextGlyphs();
}

namespace
{
// Drops the cached text only when the value really changes, so setting the same value again costs
// nothing. The cache pointer is merely nulled, here and in the other setters; nothing in this code
// frees memory through it.
template <typename T>
void StoreAndInvalidate(T& field, T value, void*& cache)
{
    if (field == value) return;
    field = value;
    cache = nullptr;
}
} // namespace

void HUDElement::SetTextHeight(float value) { StoreAndInvalidate(textHeight, value, textCache); }
void HUDElement::SetTextLetterSpacing(float value) { StoreAndInvalidate(textLetterSpacing, value, textCache); }
void HUDElement::SetTextLineSpacing(float value) { StoreAndInvalidate(textLineSpacing, value, textCache); }
void HUDElement::SetTextCase(uint8_t value) { StoreAndInvalidate(textCase, value, textCache); }
void HUDElement::SetTextDirection(uint8_t value) { StoreAndInvalidate(textDirection, value, textCache); }
// A lower limit does not cut the text already held. The next SetText does, even when it is given
// the same text.
void HUDElement::SetTextMaxLength(uint16_t value) { StoreAndInvalidate(textMaxLength, value, textCache); }

void HUDElement::SetTextAlignment(uint8_t horizontal, uint8_t vertical)
{
    StoreAndInvalidate(textAlignment[0], horizontal, textCache);
    StoreAndInvalidate(textAlignment[1], vertical, textCache);
}

void HUDElement::SetTextDisplayRange(uint16_t first, uint16_t last)
{
    StoreAndInvalidate(textDisplayRange[0], first, textCache);
    StoreAndInvalidate(textDisplayRange[1], last, textCache);
}

// Changes a flag only and, unlike the setters above, keeps the cached text.
void HUDElement::SetTextAntialiasing(bool on) { flags = on ? (flags | kFlagAntialiasText) : (flags & ~kFlagAntialiasText); }

namespace
{
// Sizes the array to n zeroed entries in one allocation.
template <typename T>
bool FillZeroed(Array<T, kMemoryTagHUD>& a, uint32_t n)
{
    a.Reserve(n);
    // The capacity tells whether Reserve got its memory. Once it is large enough, the entries can
    // be added without growing the array again.
    if (a.GetCapacity() < n) return false;
    while (a.GetCount() < n) a.AddEmpty(false);
    // Clears entries that were in the array before as well. This suits plain numbers only; the
    // callers use uint16_t and float.
    std::memset(static_cast<void*>(a.GetItems()), 0, size_t(n) * sizeof(T));
    return true;
}
} // namespace

// Has the font turn the text into glyphs and break them into lines. The outputs are the glyphs,
// their count and the number of breaks, and on request the positions (x and y for each glyph) and
// one width per glyph. It returns false without a font or text, when memory runs out or when the
// font cannot build the string; the outputs must not be used then.
bool HUDElement::LayOutText(Array<uint16_t, kMemoryTagHUD>& glyphs, uint32_t& count, uint32_t& breaks, Array<float, kMemoryTagHUD>* positions,
                            Array<float, kMemoryTagHUD>* widths) const
{
    count = breaks = 0;
    if (!font || text.IsEmpty()) return false;
    const float   a  = tree ? tree->GetInverseAspectRatio() : 1.0f;
    const Vector2 lo = LocalToScreen({-1.0f, -1.0f}, a), hi = LocalToScreen({1.0f, 1.0f}, a);
    // Width over height of the box on screen, corrected by the screen's aspect ratio. A box 1 wide
    // and 0.5 high with an aspect ratio of 1.5 gives 2 * 1.5 = 3.
    float         boxAspect = ((hi.x - lo.x) / (hi.y - lo.y)) * (tree ? tree->GetAspectRatio() : 1.0f);
    // A box without height has no aspect to wrap into.
    if (!std::isfinite(boxAspect)) boxAspect = 0.0f;
    if (font->GetType() == GFXFont::kTypeDynamic) font->PrepareGlyphs(text.Chars(), text.GetLength(), textEncoding == kEncodingUTF8);

    // Every break the layout inserts takes one more entry: 2 x length + 1 holds them all.
    const uint32_t length   = text.GetLength();
    // Worked out in 64 bits, as doubling a 32-bit length can pass the 32-bit limit. A text of 5
    // bytes asks for 11 entries.
    const uint64_t wanted   = uint64_t(length) * 2 + 1;
    if (wanted > 0xFFFFFFFFull) return false;
    const uint32_t capacity = uint32_t(wanted);
    if (!FillZeroed(glyphs, capacity)) return false;
    if (positions && !FillZeroed(*positions, capacity * 2)) return false;
    if (widths && !FillZeroed(*widths, capacity)) return false;
    // The edit cursor plays no part in this layout, so kNoCursor goes in instead of
    // cursorPosition.
    uint16_t cursor = GFXFont::kNoCursor;
    if (!font->BuildGlyphString(glyphs.GetItems(), count, text.Chars(), length, cursor, textEncoding == kEncodingUTF8)) return false;
    bool overflow = false;
    breaks = font->LayoutGlyphString(glyphs.GetItems(), count, textCase == 1, textLetterSpacing, textLineSpacing, textHeight, boxAspect,
                                     false, overflow, cursor, positions ? positions->GetItems() : nullptr,
                                     widths ? widths->GetItems() : nullptr, capacity);
    return true;
}

// There is one line more than there are breaks, so a single line gives 1, while a layout that
// fails, as with an empty text, gives 0. Each call lays out the text anew.
uint32_t HUDElement::GetTextTotalLineCount() const
{
    Array<uint16_t, kMemoryTagHUD> glyphs;
    uint32_t                       count, breaks;
    if (!LayOutText(glyphs, count, breaks, nullptr, nullptr)) return 0;
    return breaks + 1;
}

// ---------------------------------------------------------------------------------------------
// Edit field

bool HUDElement::HasCursorInText() const { return cursorPosition != kNoCursor && cursorPosition <= text.GetLength(); }

// The cursor is kept as a byte offset. For a UTF-8 text it can be turned into a number of
// characters by stepping from first byte to first byte: after a two-byte and a one-byte character,
// offset 3 gives 2. The count ends early at a byte that starts no sequence, and kNoCursor is
// returned as it is.
uint16_t HUDElement::GetEditCursorPosition(bool inCharacters) const
{
    if (!inCharacters || textEncoding != kEncodingUTF8 || cursorPosition == kNoCursor) return cursorPosition;
    // SetPlainText may have left the cursor past the end, and the walk must not read beyond the
    // text.
    const uint32_t end   = cursorPosition < text.GetLength() ? cursorPosition : text.GetLength();
    const char*    bytes = text.Chars();
    uint32_t       characters = 0;
    for (uint32_t i = 0; i < end;)
    {
        const uint32_t step = GetUTF8SequenceLength(uint8_t(bytes[i]));
        if (step == 0) break;
        ++characters;
        i += step;
    }
    return uint16_t(characters);
}

// A position in characters is reached by moving right from the start that many times, since only
// the bytes themselves tell how long each character is. The loop ends as soon as a move changes
// nothing, as at the end of the text. A byte position is cut to the length of the text.
void HUDElement::SetEditCursorPosition(uint16_t position, bool inCharacters)
{
    if (inCharacters && textEncoding == kEncodingUTF8)
    {
        cursorPosition = 0;
        for (uint32_t i = 0; i < position; ++i)
        {
            const uint16_t before = cursorPosition;
            MoveEditCursorRight();
            if (cursorPosition == before) break;
        }
        return;
    }
    const uint32_t length = text.GetLength();
    cursorPosition        = uint16_t(position < length ? position : length);
}

void HUDElement::MoveEditCursorRight()
{
    const uint32_t length = text.GetLength();
    if (length == 0 || !HasCursorInText() || cursorPosition >= length) return;
    uint32_t step = 1;
    if (textEncoding == kEncodingUTF8) step = GetUTF8SequenceLength(uint8_t(text.Chars()[cursorPosition]));
    // A sequence cut short by the end of the text ends the move there.
    const uint32_t next = cursorPosition + step, end = length < kNoCursor ? length : kNoCursor - 1u;
    // The end stays below kNoCursor, so in a very long text the cursor cannot turn into the value
    // that means there is none.
    cursorPosition      = uint16_t(next < end ? next : end);
}

// Steps back one byte and, in UTF-8, goes on over continuation bytes until it stands on a plain or
// a first byte. With the bytes 61 C3 A9 and the cursor at 3, it passes A9 at 2 and stops on C3 at
// 1. The start of the text ends the walk too.
void HUDElement::MoveEditCursorLeft()
{
    const uint32_t length = text.GetLength();
    if (length == 0 || cursorPosition == 0 || !HasCursorInText()) return;
    --cursorPosition;
    if (textEncoding != kEncodingUTF8) return;
    const char* bytes = text.Chars();
    while (cursorPosition > 0)
    {
        const uint8_t b = uint8_t(bytes[cursorPosition]);
        if (!(b & 0x80) || GetUTF8SequenceLength(b) != 0) break;
        --cursorPosition;
    }
}

void HUDElement::InsertEditCharacter(uint8_t c)
{
    const uint32_t length = text.GetLength();
    // A zero byte would end the text where it stands.
    if (c == 0 || length >= textMaxLength) return;
    const char bytes[2] = {char(c), 0};
    // With no cursor, or one left past the end of a shorter text, the character goes to the end.
    if (!HasCursorInText()) cursorPosition = uint16_t(length);
    text.Insert(String(bytes), cursorPosition);
    MoveEditCursorRight();
}

void HUDElement::InsertEditText(const char* bytes, uint32_t count)
{
    if (!bytes) return;
    // The text ends at a zero byte, so the insert does too.
    count = uint32_t(strnlen(bytes, count));
    // All or nothing: a piece that would take the text past textMaxLength is refused whole, not
    // cut. The sum is made in 64 bits so that it cannot wrap.
    if (count == 0 || uint64_t(text.GetLength()) + count > textMaxLength) return;
    String piece;
    piece.AppendBytes(count, bytes);
    if (!HasCursorInText()) cursorPosition = uint16_t(text.GetLength());
    text.Insert(piece, cursorPosition);
    MoveEditCursorRight();
}

// Removes the character that starts at the cursor, which stays where it is. In UTF-8 that is the
// whole sequence, so no half character is left behind.
void HUDElement::DeleteEditCharacter()
{
    const uint32_t length = text.GetLength();
    if (length == 0 || !HasCursorInText() || cursorPosition >= length) return;
    uint32_t count = 1;
    if (textEncoding == kEncodingUTF8)
    {
        count = GetUTF8SequenceLength(uint8_t(text.Chars()[cursorPosition]));
        // A cursor in the middle of a sequence names no character, so nothing is removed.
        if (count == 0) return;
    }
    text.Remove(cursorPosition, count); // cut at the end of the text
}

// Deletes backwards in two steps: the move left puts the cursor on the start of the character
// before it, which is where DeleteEditCharacter needs it.
void HUDElement::EraseEditCharacter()
{
    const uint32_t length = text.GetLength();
    if (length == 0 || cursorPosition == 0 || !HasCursorInText()) return;
    MoveEditCursorLeft();
    DeleteEditCharacter();
}

// Together with GetEditTextAfterCursor this splits the text in two at the cursor. When the cursor
// is not in the text, both halves are empty.
String HUDElement::GetEditTextBeforeCursor() const
{
    const uint32_t length = text.GetLength();
    if (length == 0 || !HasCursorInText()) return String();
    return String::Left(text, cursorPosition);
}

String HUDElement::GetEditTextAfterCursor() const
{
    const uint32_t length = text.GetLength();
    if (length == 0 || !HasCursorInText() || cursorPosition >= length) return String();
    return String::Mid(text, cursorPosition, length - cursorPosition);
}

void HUDElement::SetEditSecure(bool secure)
{
    if (((kindFlags & kKindFlagState) != 0) == secure) return;
    SetKindFlag(kKindFlagState, secure);
    textCache = nullptr;
}

// Finds the glyph nearest to a point and returns its index. It lays out the text, works out the
// vertical start and the width of each line, then looks for the nearest line and, within it, the
// nearest glyph. If there is nothing to lay out or memory runs out, the present cursor position
// comes back.
uint16_t HUDElement::GetEditCursorIndexAtPoint(Vector2 hudPoint) const
{
    Array<uint16_t, kMemoryTagHUD> glyphs;
    Array<float, kMemoryTagHUD>    positions, advances;
    uint32_t                       count, n;
    if (!LayOutText(glyphs, count, n, &positions, &advances) || count == 0) return cursorPosition;
    const uint16_t* g = glyphs.GetItems();
    const float*    pos = positions.GetItems();
    const float*    adv = advances.GetItems();

    // The text height is n + 1 lines and n gaps. With lines of 0.2, gaps of 0.05 and one break, e
    // is 0.05 + 0.4 = 0.45, so centred text gets a start of 0.55. From a height of about 1 on, and
    // for the other alignments, start is 0.
    const float e     = textLineSpacing * float(n) + textHeight * float(n + 1);
    const float start = (textAlignment[1] == kAlignCenter && e < 0.999999f) ? 1.0f - e : 0.0f;

    // The width of each glyph's line, given to every glyph of that line.
    Array<float, kMemoryTagHUD> lineWidths;
    if (!FillZeroed(lineWidths, count)) return cursorPosition;
    float* widthOf = lineWidths.GetItems();
    const uint16_t lineFeed = font->GetGlyphIndex(10);
    uint32_t       first    = 0;
    float          sum      = 0.0f;
    for (uint32_t i = 0; i < count; ++i)
    {
        // A line ends at a line feed of the text or at a break the layout put in. Neither adds to
        // the width, but both are given the width of the line they close.
        const bool breakGlyph = g[i] == lineFeed || g[i] == GFXFont::kBreakGlyph;
        if (!breakGlyph) sum += adv[i];
        // The last glyph closes its line as well, since a text need not end in a break.
        if (breakGlyph || i + 1 == count)
        {
            for (uint32_t j = first; j <= i; ++j) widthOf[j] = sum;
            first = i + 1;
            sum   = 0.0f;
        }
    }

    const float   a = tree ? tree->GetInverseAspectRatio() : 1.0f;
    const Vector2 q = ScreenToLocal(hudPoint, a);
    float    bestV = 9999.0f, bestH = 9999.0f;
    uint32_t answer = cursorPosition;
    for (uint32_t i = 0; i < count; ++i)
    {
        const float d = std::fabs(start + (q.y - pos[2 * i + 1]) - textHeight / 2.0f);
        // Written as a negated comparison so that a distance that is not a number is skipped too.
        if (!(d < bestV)) continue;
        const float w      = widthOf[i];
        // The layout places lines from the left, and the box is 2 units wide. A line of width 0.5
        // is therefore moved by 0.75 when centred and by 1.5 when right aligned.
        const float offset = textAlignment[0] == kAlignCenter ? 1.0f - w / 2.0f : textAlignment[0] == kAlignRight ? 2.0f - w : 0.0f;
        const float h      = std::fabs(q.x - pos[2 * i] - offset);
        // A glyph nearer by more than half a line height belongs to another, closer line, so the
        // best horizontal distance found so far no longer counts. The tiny addition lets the other
        // glyphs of the same line, at the same vertical distance, still pass the test above.
        if (std::fabs(d - bestV) > textHeight / 2.0f)
        {
            bestV = d + 1e-6f;
            bestH = 9999.0f;
        }
        if (h < bestH)
        {
            bestH  = h + 1e-6f;
            answer = i;
            // A point beyond the middle of the last glyph gives the index one past it, so that the
            // end of the text can be reached.
            if (i + 1 == count && q.x - offset > pos[2 * i] + adv[i] / 2.0f)
            {
                answer = i + 1;
                break;
            }
        }
    }
    return uint16_t(answer);
}

// ---------------------------------------------------------------------------------------------
// List columns and rows

int32_t HUDElement::AddListColumn()
{
    const uint32_t index = listColumns.Add(HUDListColumn());
    return index == Array<HUDListColumn, kMemoryTagHUD>::kInvalidIndex ? -1 : int32_t(index);
}

void HUDElement::SetListColumnWidth(uint32_t column, float width)
{
    if (column < listColumns.GetCount()) listColumns[column].width = width;
}

void HUDElement::SetListColumnTextAlignment(uint32_t column, uint8_t horizontal, uint8_t vertical)
{
    SetListColumnAlignment(column, 0, horizontal);
    SetListColumnAlignment(column, 1, vertical);
}

// Here which is the axis, 0 for horizontal and 1 for vertical, and has to be one of the two. A
// column that does not exist is ignored.
void HUDElement::SetListColumnAlignment(uint32_t column, uint32_t which, uint8_t alignment)
{
    if (column < listColumns.GetCount()) listColumns[column].textAlignment[which] = alignment;
}

// Adds a row with a single cell (text, icon and an empty place for a component) and returns its
// index, or -1 when the row cannot be added. The cells of further columns appear when one of the
// SetListItem methods first writes to them.
int32_t HUDElement::AddListItem(const String& value, GFXTexture* iconTexture)
{
    const uint32_t index = listItems.AddEmpty(true);
    if (index == Array<HUDListItem, kMemoryTagHUD>::kInvalidIndex) return -1;
    HUDListItem& row = listItems[index];
    row.texts.Add(value);
    // The reference is taken only if the pointer was really stored, because the row removers
    // release exactly what they find in the icons.
    if (row.icons.Add(iconTexture) != Array<GFXTexture*, kMemoryTagHUD>::kInvalidIndex && iconTexture) iconTexture->AddRef();
    row.children.Add(nullptr);
    if (font && font->GetType() == GFXFont::kTypeDynamic && !value.IsEmpty())
        font->PrepareGlyphs(value.Chars(), value.GetLength(), textEncoding == kEncodingUTF8);
    return int32_t(index);
}

namespace
{
// Pads with empty texts or null pointers.
template <typename T>
bool PadTo(Array<T, kMemoryTagHUD>& a, uint32_t n)
{
    while (a.GetCount() < n)
        if (a.Add(T()) == Array<T, kMemoryTagHUD>::kInvalidIndex) return false;
    return true;
}
} // namespace

// A cell does not need a matching entry in listColumns, so texts may be set before their column is
// added. The limit on column bounds how far a row can be padded, and missing cells in between
// become empty texts.
void HUDElement::SetListItemText(uint32_t row, uint32_t column, const String& value)
{
    if (row >= listItems.GetCount() || column > kMaxListCellColumn) return;
    Array<String, kMemoryTagHUD>& texts = listItems[row].texts;
    if (!PadTo(texts, column + 1)) return;
    if (!(texts[column] == value)) texts[column].Assign(value);
    if (type == kKindList && font && font->GetType() == GFXFont::kTypeDynamic && !value.IsEmpty())
        font->PrepareGlyphs(value.Chars(), value.GetLength(), textEncoding == kEncodingUTF8);
}

void HUDElement::SetListItemIcon(uint32_t row, uint32_t column, GFXTexture* texture)
{
    if (row >= listItems.GetCount() || column > kMaxListCellColumn) return;
    Array<GFXTexture*, kMemoryTagHUD>& icons = listItems[row].icons;
    if (!PadTo(icons, column + 1)) return;
    SetCounted(icons[column], texture);
}

// Puts a component into a cell and makes the list its container. What the cell held before is not
// destroyed but becomes a top-level component, and null just empties the cell.
void HUDElement::SetListItemChild(uint32_t row, uint32_t column, HUDElement* component)
{
    if (row >= listItems.GetCount() || column > kMaxListCellColumn) return;
    // A child the list cannot take (of another tree, the list itself or an ancestor, nested too
    // deep, or a component that holds no children) is refused before anything changes: the
    // cell keeps what it held.
    if (component && component->container != this && !CanTakeChild(component))
    {
        if (!IsContainerKind()) Log::Warning(kLogChannelNone, kNotAContainerToAdd);
        return;
    }
    if (!PadTo(listItems[row].children, column + 1)) return;
    HUDElement* old = listItems[row].children[column];
    if (old == component) return;
    if (old)
    {
        // Clears every cell holding it, this one included, and makes it top-level.
        if (!RemoveChild(old)) listItems[row].children[column] = nullptr;
    }
    // The cell is written only after AddChild has succeeded, so it does not name a component the
    // list failed to take. One that is already a child of this list skips AddChild, and can in
    // this way stand in two cells at once.
    if (component && component->container != this && !AddChild(component)) return;
    if (component) listItems[row].children[column] = component;
}

// Removes a row together with the components in its cells: those registered with the tree are
// destroyed, others are only unlinked. The icons are released by hand, as the row stores plain
// pointers.
void HUDElement::RemoveListItem(uint32_t row)
{
    if (row >= listItems.GetCount()) return;
    Array<HUDElement*, kMemoryTagHUD> cells;
    cells.Copy(listItems[row].children);
    for (GFXTexture*& t : listItems[row].icons) ReleaseCounted(t);
    listItems.RemoveAt(row);
    // The row is gone before its components are: their destructors find no cell to clear
    // there. A component in two cells is destroyed once: only a pointer still among the
    // children is followed, since an earlier cell's destruction may have freed it.
    for (HUDElement* cell : cells)
    {
        if (!cell || children.Find(cell) == Array<HUDElement*, kMemoryTagHUD>::kInvalidIndex) continue;
        if (tree && tree->IsComponentRegistered(cell))
            tree->DestroyComponent(cell);
        else
        {
            children.RemoveValue(cell);
            cell->container = nullptr;
        }
    }
}

void HUDElement::RemoveAllListItems()
{
    // The rows go first, then the components of their cells all together, as removing the rows
    // one by one from the last would leave things, at the cost of one pass over the tree's
    // lists. Only a cell still among the children is followed: a component that left the list
    // is not the list's to destroy.
    Array<HUDElement*, kMemoryTagHUD> own;
    // With a sorted copy of the children each membership test is a binary search, so clearing a
    // long list does not cost the square of its size. std::less is used because it orders
    // unrelated pointers reliably, which a plain comparison does not promise.
    if (!listItems.IsEmpty() && !children.IsEmpty())
    {
        own.Copy(children);
        std::sort(own.begin(), own.end(), std::less<const HUDElement*>());
    }
    // If the copy could not be allocated the counts differ, and the test falls back to searching
    // the children one by one.
    const bool ownListed = own.GetCount() == children.GetCount();
    auto       isChild   = [&](const HUDElement* cell) {
        return ownListed ? std::binary_search(own.begin(), own.end(), cell, std::less<const HUDElement*>())
                                 : children.Find(const_cast<HUDElement*>(cell)) != Array<HUDElement*, kMemoryTagHUD>::kInvalidIndex;
    };
    Array<HUDElement*, kMemoryTagHUD> cells;
    for (HUDListItem& row : listItems)
    {
        for (GFXTexture*& t : row.icons) ReleaseCounted(t);
        for (HUDElement*& cell : row.children)
        {
            HUDElement* c = cell;
            if (!c || !isChild(c)) continue;
            cell = nullptr;
            if (tree && tree->IsComponentRegistered(c))
            {
                // Without room to list it, it goes at once.
                if (cells.Add(c) == Array<HUDElement*, kMemoryTagHUD>::kInvalidIndex) tree->DestroyComponent(c);
                continue;
            }
            children.RemoveValue(c);
            c->container = nullptr;
        }
    }
    listItems.RemoveAll(true);
    // The scroll values are fractions of the content, which is now gone.
    listScrollTarget = listScrollPos = listScrollSpeed = 0.0f;
    // Comes last on purpose: the destructors call ClearListCellsHolding on this list, and by now
    // it has no rows left to walk.
    if (tree && !cells.IsEmpty()) tree->DestroyComponents(cells);
}

// Clears all matching cells rather than the first one, since a component can stand in several. The
// pointer is compared but not followed.
void HUDElement::ClearListCellsHolding(const HUDElement* component)
{
    if (type != kKindList || !component) return;
    for (HUDListItem& row : listItems)
        for (HUDElement*& cell : row.children)
            if (cell == component) cell = nullptr;
}

// Looks through the rows in order and reports the first match; row and column are written only
// then. LocalToScreen runs this search for a component in a list, so its cost grows with the
// number of cells.
bool HUDElement::FindListCell(const HUDElement* component, uint32_t& row, uint32_t& column) const
{
    if (type != kKindList || !component) return false;
    for (uint32_t r = 0; r < listItems.GetCount(); ++r)
    {
        const Array<HUDElement*, kMemoryTagHUD>& cells = listItems[r].children;
        for (uint32_t c = 0; c < cells.GetCount(); ++c)
            if (cells[c] == component)
            {
                row = r, column = c;
                return true;
            }
    }
    return false;
}

// ---------------------------------------------------------------------------------------------
// List options and images

void HUDElement::EnableListSelection(bool on)
{
    if (on)
    {
        SetKindFlag(kListFlagSelectionDisabled, false);
        return;
    }
    SetKindFlag(kListFlagSelectionDisabled, true);
    // Turning selection off also deselects the rows, as far as the rules in SetListItemSelected
    // let them go.
    SelectAllListItems(false);
}

void HUDElement::SetListFingerScrollingInertia(float seconds)
{
    // The negated test also turns a value that is not a number into 0.
    listFingerScrollingInertia = !(seconds > 0.0f) ? 0.0f : (seconds > 9999.0f ? 9999.0f : seconds);
}

void HUDElement::SetListItemsBackgroundImage(GFXTexture* t) { SetCounted(listItemsBackgroundImage, t); }
void HUDElement::SetListItemsBackgroundImageSelected(GFXTexture* t) { SetCounted(listItemsBackgroundImageSelected, t); }

void HUDElement::SetListScrollBarArrowImages(GFXTexture* top, GFXTexture* bottom)
{
    SetListScrollBarArrowTopTexture(top);
    SetListScrollBarArrowBottomTexture(bottom);
}

void HUDElement::SetListScrollBarBackgroundImages(GFXTexture* top, GFXTexture* middle, GFXTexture* bottom)
{
    SetListScrollBarBackgroundTopTexture(top);
    SetListScrollBarBackgroundMiddleTexture(middle);
    SetListScrollBarBackgroundBottomTexture(bottom);
}

void HUDElement::SetListScrollBarForegroundImages(GFXTexture* top, GFXTexture* middle, GFXTexture* bottom)
{
    SetListScrollBarForegroundTopTexture(top);
    SetListScrollBarForegroundMiddleTexture(middle);
    SetListScrollBarForegroundBottomTexture(bottom);
}

// In the arrow images index 0 is the top and 1 the bottom; in the three-part images 0 is the top,
// 1 the middle and 2 the bottom.
void HUDElement::SetListScrollBarArrowTopTexture(GFXTexture* t) { SetCounted(listScrollBarArrowImages[0], t); }
void HUDElement::SetListScrollBarArrowBottomTexture(GFXTexture* t) { SetCounted(listScrollBarArrowImages[1], t); }
void HUDElement::SetListScrollBarBackgroundTopTexture(GFXTexture* t) { SetCounted(listScrollBarBackgroundImages[0], t); }
void HUDElement::SetListScrollBarBackgroundMiddleTexture(GFXTexture* t) { SetCounted(listScrollBarBackgroundImages[1], t); }
void HUDElement::SetListScrollBarBackgroundBottomTexture(GFXTexture* t) { SetCounted(listScrollBarBackgroundImages[2], t); }
void HUDElement::SetListScrollBarForegroundTopTexture(GFXTexture* t) { SetCounted(listScrollBarForegroundImages[0], t); }
void HUDElement::SetListScrollBarForegroundMiddleTexture(GFXTexture* t) { SetCounted(listScrollBarForegroundImages[1], t); }
void HUDElement::SetListScrollBarForegroundBottomTexture(GFXTexture* t) { SetCounted(listScrollBarForegroundImages[2], t); }

// ---------------------------------------------------------------------------------------------
// Selection

bool HUDElement::SetListItemSelected(uint32_t row, bool select)
{
    // True means that this row's own state has changed. A row that does not exist, a state it
    // already has and a refusal all give false.
    if (row >= listItems.GetCount()) return false;
    uint32_t& rowFlags = listItems[row].flags;
    if (((rowFlags & HUDListItem::kFlagSelected) != 0) == select) return false;
    if (!select)
    {
        // In this mode a selected row cannot simply be switched off; it gives way when another row
        // is selected.
        if ((kindFlags & kListFlagSingleSelection) && (kindFlags & kListFlagSingleSelectionNoToggle)) return false;
        rowFlags &= ~HUDListItem::kFlagSelected;
        return true;
    }
    if (kindFlags & kListFlagSingleSelection)
        for (HUDListItem& item : listItems) item.flags &= ~HUDListItem::kFlagSelected;
    // This test comes after the other rows have been cleared, so trying a row that may not be
    // selected leaves nothing selected. SelectAllListItems reproduces that outcome and has to
    // change along with this order.
    if (rowFlags & HUDListItem::kFlagSelectionDisabled) return false;
    rowFlags |= HUDListItem::kFlagSelected;
    return true;
}

void HUDElement::SelectAllListItems(bool select)
{
    // Deselecting, and selecting where several rows may be selected, go row by row through
    // SetListItemSelected, so its rules hold for each of them.
    if (!select || !(kindFlags & kListFlagSingleSelection))
    {
        for (uint32_t i = 0; i < listItems.GetCount(); ++i) SetListItemSelected(i, select);
        return;
    }
    // One selection: selecting each item in turn clears the others every time an item is not
    // selected yet, and keeps the item when it may be selected. The outcome of that order in
    // one pass: from the first item not selected on, only the last one tried can remain.
    bool    cleared = false;
    int32_t chosen  = -1;
    for (uint32_t i = 0; i < listItems.GetCount(); ++i)
    {
        const uint32_t flags    = listItems[i].flags;
        // Replays the state the row would have by now: its stored flag before the first clearing,
        // and afterwards only whether it is the chosen one. Example: with row 0 selected, row 1
        // free and row 2 barred from selection, row 0 is skipped, row 1 becomes the choice and row
        // 2 resets it to -1, so no row ends up selected.
        const bool     selected = cleared ? chosen == int32_t(i) : (flags & HUDListItem::kFlagSelected) != 0;
        if (selected) continue;
        cleared = true;
        chosen  = (flags & HUDListItem::kFlagSelectionDisabled) ? -1 : int32_t(i);
    }
    if (!cleared) return;
    for (HUDListItem& item : listItems) item.flags &= ~HUDListItem::kFlagSelected;
    if (chosen >= 0) listItems[uint32_t(chosen)].flags |= HUDListItem::kFlagSelected;
}

bool HUDElement::ToggleListItemSelection(uint32_t row)
{
    if (row >= listItems.GetCount()) return false;
    return SetListItemSelected(row, (listItems[row].flags & HUDListItem::kFlagSelected) == 0);
}

void HUDElement::SetListItemSelectionEnabled(uint32_t row, bool enable)
{
    if (row >= listItems.GetCount()) return;
    if (enable)
    {
        listItems[row].flags &= ~HUDListItem::kFlagSelectionDisabled;
        return;
    }
    listItems[row].flags |= HUDListItem::kFlagSelectionDisabled;
    if (listItems[row].flags & HUDListItem::kFlagSelected) SetListItemSelected(row, false);
}

uint32_t HUDElement::GetListSelectedItemCount() const
{
    uint32_t n = 0;
    for (const HUDListItem& item : listItems)
        if (item.flags & HUDListItem::kFlagSelected) ++n;
    return n;
}

// Here n counts the selected rows from 0, and it goes down only at a selected row because the test
// before it fails otherwise. With rows 1 and 4 selected and n = 1, row 1 brings n to 0 and row 4
// is the answer. Too large an n gives -1.
int32_t HUDElement::GetListSelectedItemAt(uint32_t n) const
{
    for (uint32_t i = 0; i < listItems.GetCount(); ++i)
        if ((listItems[i].flags & HUDListItem::kFlagSelected) && n-- == 0) return int32_t(i);
    return -1;
}

// ---------------------------------------------------------------------------------------------
// Scrolling and layout

float HUDElement::GetListVerticalScrollRange() const
{
    // Heights are in units of the list's own height and scroll positions are fractions of the
    // content. With 20 rows of 0.1 the content is 2, and the range 1 - 1/2 = 0.5, the position at
    // which the last row touches the bottom. The small margin keeps rounding from making content
    // that just fits scrollable.
    const float content = float(listItems.GetCount()) * listItemsHeight;
    return content > 1.000001f ? 1.0f - 1.0f / content : 0.0f;
}

// Sets the scroll target, kept within 0 and the range, and stops any scrolling speed; a value that
// is not a number counts as 0. With smooth scrolling the position stays behind for
// UpdateListScroll to move, otherwise it jumps at once. Returns the range.
float HUDElement::SetListVerticalScroll(float s)
{
    const float range = GetListVerticalScrollRange();
    listScrollTarget  = !(s > 0.0f) ? 0.0f : (s < range ? s : range);
    if (!(kindFlags & kListFlagSmoothScrolling)) listScrollPos = listScrollTarget;
    listScrollSpeed = 0.0f;
    return range;
}

// One row is 1 / n of the content, so with 20 rows a step is 0.05. It starts from the target, not
// from the position, so that quick calls add up while a smooth scroll is still under way.
void HUDElement::ScrollListDown()
{
    const uint32_t n = listItems.GetCount();
    if (float(n) * listItemsHeight > 1.000001f) SetListVerticalScroll(listScrollTarget + 1.0f / float(n));
}

void HUDElement::ScrollListUp()
{
    const uint32_t n = listItems.GetCount();
    if (float(n) * listItemsHeight > 1.000001f) SetListVerticalScroll(listScrollTarget - 1.0f / float(n));
}

// Does one step of the smooth scrolling: a remaining speed first pushes the target on, still
// within the range, then the position follows the target and the speed fades.
void HUDElement::UpdateListScroll()
{
    // At rest: no work, and the timer keeps running so the next move starts with a short step.
    if (std::fabs(listScrollTarget - listScrollPos) < 1e-6f && std::fabs(listScrollSpeed) < 1e-6f) return;
    listScrollTimer.Update();
    float dt = listScrollTimer.GetElapsed();
    if (!(dt > 0.0f)) dt = 0.0f;
    // The cap keeps dt * 5 at 0.5 or less, so after a long pause the position cannot jump past its
    // target.
    if (dt > 0.1f) dt = 0.1f;
    const bool moving = std::fabs(listScrollSpeed) >= 1e-6f;
    if (moving)
    {
        const float range  = GetListVerticalScrollRange();
        const float target = listScrollTarget + listScrollSpeed;
        listScrollTarget   = !(target > 0.0f) ? 0.0f : (target < range ? target : range);
    }
    // Covers a share of the remaining way, half of it for dt = 0.1 and a tenth for dt = 0.02, so
    // the movement slows down as it nears the target.
    listScrollPos += (listScrollTarget - listScrollPos) * dt * 5.0f;
    if (moving)
    {
        // Without inertia the speed acts for a single update, which also avoids dividing by almost
        // zero. Otherwise it loses dt / inertia of itself: 0.05 / 0.5 leaves 90 percent. The share
        // is held at 1 so that the speed cannot change direction.
        if (listFingerScrollingInertia < 0.001f)
            listScrollSpeed = 0.0f;
        else
        {
            const float k = dt / listFingerScrollingInertia;
            listScrollSpeed -= listScrollSpeed * (k < 1.0f ? k : 1.0f);
        }
    }
    listScrollTimer.Reset();
}

// Turns the scroll position into a row. With 20 rows of 0.1 at position 0.175, c is 0.35, which is
// 3.5 rows: the answer is row 3, and partOut is 0.5, the share of that row already scrolled out at
// the top. An empty list gives -1.
int32_t HUDElement::GetListFirstVisibleItem(float* partOut) const
{
    if (partOut) *partOut = 0.0f;
    const uint32_t n = listItems.GetCount();
    if (n == 0) return -1;
    if (GetListVerticalScrollRange() == 0.0f || listScrollPos == 0.0f) return 0;
    const float h = listItemsHeight;
    const float c = listScrollPos * float(n) * h;
    if (partOut) *partOut = std::fmod(c, h) / h;
    const float first = c / h;
    return first > 0.0f ? int32_t(first) : 0;
}

// Here b is the lower edge of the view, counted in rows. With 20 rows of 0.1 at position 0.175 and
// a range of 0.5, it is (1 + 0.35 * 1) / 0.1 = 13.5: the answer is row 13, and partOut is 0.5, the
// share hidden below. A list that does not scroll, or is at its end, gives the last row with a
// part of 0.
int32_t HUDElement::GetListLastVisibleItem(float* partOut) const
{
    if (partOut) *partOut = 0.0f;
    const uint32_t n = listItems.GetCount();
    if (n == 0) return -1;
    const float range = GetListVerticalScrollRange();
    if (range == 0.0f || listScrollPos == range) return int32_t(n - 1);
    const float h = listItemsHeight;
    const float b = (1.0f + (listScrollPos / range) * (float(n) * h - 1.0f)) / h;
    // An item height of a script's choosing can be infinite, or so large that the content is:
    // b is then not a number or infinite, and no integer; the rows run to the last item.
    if (!(b < float(n))) return int32_t(n - 1);
    const int64_t r = int64_t(b);
    if (r > int64_t(n) - 1) return int32_t(n - 1);
    if (partOut) *partOut = 1.0f - (b - float(r));
    return int32_t(r);
}

// These boxes use a 0..1 space with y upwards, unlike GetListCellBox, which works in -1..1. The
// scroll bar is a strip along the right side, with an arrow at each end and the track in between.
Vector2 HUDElement::GetListItemsAreaMin() const { return {0.0f, 0.0f}; }
Vector2 HUDElement::GetListItemsAreaMax() const { return {1.0f - listVerticalScrollBarWidth, 1.0f}; }
Vector2 HUDElement::GetListScrollBottomArrowMin() const { return {1.0f - listVerticalScrollBarWidth, 0.0f}; }
Vector2 HUDElement::GetListScrollBottomArrowMax() const { return {1.0f, listVerticalScrollBarArrowHeight}; }
Vector2 HUDElement::GetListScrollTrackMin() const { return {1.0f - listVerticalScrollBarWidth, listVerticalScrollBarArrowHeight}; }
Vector2 HUDElement::GetListScrollTrackMax() const { return {1.0f, 1.0f - listVerticalScrollBarArrowHeight}; }
Vector2 HUDElement::GetListScrollTopArrowMin() const { return {1.0f - listVerticalScrollBarWidth, 1.0f - listVerticalScrollBarArrowHeight}; }
Vector2 HUDElement::GetListScrollTopArrowMax() const { return {1.0f, 1.0f}; }

// The thumb covers the visible share of the content, 1 - range, of the track. With arrows of 0.05,
// a range of 0.5 and position 0.25, the track is 0.9 long and the lower edge lies at 0.95 - 0.45 -
// 0.225 = 0.275. At the end of the range the edge meets the lower end of the track.
Vector2 HUDElement::GetListScrollThumbMin() const
{
    const float a = listVerticalScrollBarArrowHeight, track = 1.0f - 2.0f * a;
    return {1.0f - listVerticalScrollBarWidth, 1.0f - a - (1.0f - GetListVerticalScrollRange()) * track - track * listScrollPos};
}

// The upper edge goes down from the top of the track by the scrolled share of its length; in the
// example above, 0.95 - 0.225 = 0.725.
Vector2 HUDElement::GetListScrollThumbMax() const
{
    const float a = listVerticalScrollBarArrowHeight;
    return {1.0f, 1.0f - a - (1.0f - 2.0f * a) * listScrollPos};
}

// Gives a cell's box in the list's -1..1 space, with row 0 at the top. Column widths are shares of
// the area beside the scroll bar, and a column that does not exist has no width. Example: with 20
// rows of 0.1 at position 0.175, scroll is 0.7 and row 3 spans 0.9 to 1.1. Half of it is above the
// top edge at 1, which agrees with the 0.5 from GetListFirstVisibleItem.
void HUDElement::GetListCellBox(uint32_t row, uint32_t column, Vector2& lo, Vector2& hi) const
{
    float before = 0.0f;
    for (uint32_t c = 0; c < column && c < listColumns.GetCount(); ++c) before += listColumns[c].width;
    const float width  = column < listColumns.GetCount() ? listColumns[column].width : 0.0f;
    const float area   = 1.0f - listVerticalScrollBarWidth;
    const float h      = listItemsHeight;
    const float scroll = 2.0f * float(listItems.GetCount()) * h * listScrollPos;
    lo = {-1.0f + 2.0f * area * before, 1.0f - 2.0f * h * float(row + 1) + scroll};
    hi = {-1.0f + 2.0f * area * (before + width), 1.0f - 2.0f * h * float(row) + scroll};
}
