#include "EngineCore/HighLevel/HUD/HUDElement.h"
#include <cmath>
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
constexpr float kTwoPi = 6.283185307179586f;

template <typename T>
void SetCounted(T*& field, T* value)
{
    if (field == value) return;
    if (field) field->Release();
    field = value;
    if (value) value->AddRef();
}

template <typename T>
void ReleaseCounted(T*& field)
{
    if (field) field->Release();
    field = nullptr;
}

void AddVideoUser()
{
    if (VIDDevice* video = Kernel::GetInstance().GetVIDDevice()) video->AddUser();
}

void ReleaseVideoUser()
{
    if (VIDDevice* video = Kernel::GetInstance().GetVIDDevice()) video->ReleaseUser();
}
} // namespace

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
    if (kind != kKindUnknown) SetType(kind);
}

HUDElement::~HUDElement()
{
    if (container)
    {
        if (container->type == kKindList)
            for (HUDListItem& row : container->listItems)
                for (HUDElement*& cell : row.children)
                    if (cell == this) cell = nullptr;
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
        if (tree && tree->IsComponentRegistered(last))
            tree->DestroyComponent(last);
        else
            children.RemoveAt(children.GetCount() - 1);
    }
    listColumns.RemoveAll(true);
    children.RemoveAll(true);
}

void HUDElement::RemoveAllListItems()
{
    // Cell components are children of the list too; they go with the items.
    while (!listItems.IsEmpty())
    {
        HUDListItem& row = listItems[listItems.GetCount() - 1];
        for (GFXTexture*& t : row.icons) ReleaseCounted(t);
        Array<HUDElement*, kMemoryTagHUD> cells;
        cells.Copy(row.children);
        row.children.RemoveAll(true);
        listItems.RemoveAt(listItems.GetCount() - 1);
        for (HUDElement* cell : cells)
            if (cell && tree && tree->IsComponentRegistered(cell)) tree->DestroyComponent(cell);
    }
    listItems.RemoveAll(true);
}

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
        listColumns.Add(HUDListColumn());
        break;
    case kKindVideo: AddVideoUser(); break;
    default: break;
    }
}

Vector2 HUDElement::OriginOffset(uint8_t value)
{
    static const Vector2 kOffsets[9] = {{0.0f, 0.0f}, {1.0f, 0.0f}, {-1.0f, 0.0f}, {0.0f, -1.0f}, {0.0f, 1.0f}, {1.0f, -1.0f}, {-1.0f, -1.0f}, {1.0f, 1.0f}, {-1.0f, 1.0f}};
    return value < 9 ? kOffsets[value] : Vector2{0.0f, 0.0f};
}

Vector2 HUDElement::GetOriginOffset() const { return OriginOffset(origin); }

float HUDElement::GetAspectFactor(float inverseAspectRatio) const
{
    float k = container ? container->GetAspectFactor(inverseAspectRatio) : 1.0f;
    float w = size.x;
    if (flags & kFlagAspectInvariant) w = w * inverseAspectRatio * k;
    return k * size.y / w;
}

Vector2 HUDElement::LocalToScreen(Vector2 p, float inverseAspectRatio) const
{
    float w = size.x;
    if (flags & kFlagAspectInvariant) w = w * inverseAspectRatio * (container ? container->GetAspectFactor(inverseAspectRatio) : 1.0f);
    const float   h = size.y;
    const Vector2 o = GetOriginOffset();
    Vector2       q{position.x + w * (p.x + o.x) / 2.0f, position.y + h * (p.y + o.y) / 2.0f};
    if (!container) return q;
    // Cells of lists are placed by the list's layout, which comes with the list behaviour;
    // until then a list child is carried as a child of a plain container.
    return container->LocalToScreen(q, inverseAspectRatio);
}

namespace
{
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
    float f = 1.0f;
    return ScreenToLocalChain(this, p, inverseAspectRatio, f);
}

bool HUDElement::CarryIntoContainerSpace(const HUDElement* other, Vector2 local, Vector2& out) const
{
    if (!other || !tree || !tree->IsComponentRegistered(other)) return false;
    const float a = tree->GetInverseAspectRatio();
    out           = other->LocalToScreen(local, a);
    if (container) out = container->ScreenToLocal(out, a);
    return true;
}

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
void SliderThumb(const HUDElement& e, float t, Vector2& centre, Vector2& half)
{
    const float range = float(e.sliderRange[1]) - float(e.sliderRange[0]);
    // An empty range has no position to speak of: the thumb rests at the start.
    const float v = range == 0.0f ? 0.0f : (float(e.sliderValue) - float(e.sliderRange[0])) / range;
    switch (e.progressType)
    {
    case 2:
    case 3:
    {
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

void HUDElement::ApplyFocusRule()
{
    if (tree && tree->GetFocus() == this) tree->SetFocus(nullptr);
}

void HUDElement::SetSize(float width, float height)
{
    if (size.x == width && size.y == height) return;
    size      = {width, height};
    textCache = nullptr;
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

void HUDElement::SetZOrder(uint8_t value)
{
    if (zOrder == value) return;
    zOrder = value;
    if (tree) tree->SortComponent(this);
}

void HUDElement::SetRotation(float radians)
{
    if (std::fabs(radians) >= kTwoPi) radians = std::fmod(radians, kTwoPi);
    rotation = radians;
}

void HUDElement::SetContainerClipChildren(bool clip) { kindFlags = clip ? (kindFlags | kKindFlagState) : (kindFlags & ~kKindFlagState); }
void HUDElement::SetCheckState(bool checked) { kindFlags = checked ? (kindFlags | kKindFlagState) : (kindFlags & ~kKindFlagState); }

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
void HUDElement::SetLabelIcon(GFXTexture* t) { SetCounted(icon, t); }
void HUDElement::SetCheckCheckedIcon(GFXTexture* t) { SetCounted(icon, t); }
void HUDElement::SetCheckUncheckedIcon(GFXTexture* t) { SetCounted(uncheckedIcon, t); }
void HUDElement::SetSliderThumbImage(GFXTexture* t) { SetCounted(icon, t); }
void HUDElement::SetMovieClip(MOVMovie* clip) { SetCounted(movie, clip); }
void HUDElement::SetRenderMap(GFXRenderMap* map) { SetCounted(renderMap, map); }
void HUDElement::SetPixelMap(GFXPixelMap* map) { SetCounted(pixelMap, map); }

uint32_t HUDElement::GetDepth() const
{
    uint32_t depth = 1;
    for (const HUDElement* c = container; c; c = c->container) ++depth;
    return depth;
}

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

bool HUDElement::AddChild(HUDElement* child)
{
    if (!IsContainerKind())
    {
        Log::Warning(kLogChannelNone, "Trying to add a child to an element that is not a container");
        return false;
    }
    if (!child || child->container == this) return false;
    // A cycle would make every walk up the chain endless; an unregistered child would be a
    // pointer the tree does not own.
    for (const HUDElement* a = this; a; a = a->container)
        if (a == child) return false;
    if (!tree || child->tree != tree || !tree->IsComponentRegistered(child)) return false;
    if (GetDepth() + child->GetSubtreeHeight() > kMaxNestingDepth) return false;
    if (child->container) child->container->RemoveChild(child);
    if (children.Find(child) != Array<HUDElement*, kMemoryTagHUD>::kInvalidIndex) return false;
    if (children.Add(child) == Array<HUDElement*, kMemoryTagHUD>::kInvalidIndex) return false;
    child->container = this;
    tree->GetRootComponentList().RemoveValue(child);
    tree->SortComponent(child);
    return true;
}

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
    if (tree)
    {
        Array<HUDElement*, kMemoryTagHUD>& roots = tree->GetRootComponentList();
        if (roots.Find(child) == Array<HUDElement*, kMemoryTagHUD>::kInvalidIndex) roots.Add(child);
        tree->SortComponent(child);
    }
    return true;
}
