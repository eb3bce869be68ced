// Hit testing: which component of the tree lies under a point of HUD space, and for a List or
// a Slider which part of it (items, scroll thumb, arrows, slider thumb) and which list row.
#include <cmath>
#include "EngineCore/HighLevel/HUD/HUDTree.h"

namespace
{
// Finds the topmost usable component under a point by choosing one winner among the siblings of a
// level and then descending into that winner if it is a container. On the way down the point is
// carried into the container's own -1..1 space, and a scale factor accumulates the height-to-width
// ratios that aspect-invariant widths depend on. Once a List or Slider is reached, the same point
// and scale decide the part and the row. The functions are const and keep no state between calls;
// results leave through the return value and the reference parameters.
constexpr float kTiny = 1e-6f;

// The component's rectangle in its parent's space: centre and half extents (the width scaled
// by the aspect factor for an aspect-invariant component).
void Rectangle(const HUDElement* c, float scale, float inverseAspect, Vector2& centre, Vector2& half)
{
    half = {c->size.x * 0.5f, c->size.y * 0.5f};
    if (c->flags & HUDElement::kFlagAspectInvariant) half.x *= inverseAspect * scale;
    const Vector2 o = c->GetOriginOffset();
    // An offset of 0 puts the position at the centre, while an offset of 1 puts the position on
    // the low edge: position 0.2 and half width 0.1 give a centre of 0.3.
    centre          = {c->position.x + half.x * o.x, c->position.y + half.y * o.y};
}

// Carries a point of the component's parent space into the component's own -1..1 space; the
// width term w' includes the aspect factor. False for a component without extent.
bool IntoOwnSpace(const HUDElement* c, Vector2 p, float scale, float inverseAspect, Vector2& local, float& w)
{
    w = c->size.x;
    if (c->flags & HUDElement::kFlagAspectInvariant) w *= scale * inverseAspect;
    const float h = c->size.y;
    // The negated comparisons also reject NaN. Negative sizes pass, because only the magnitude is
    // tested.
    if (!(std::fabs(w) >= kTiny) || !(std::fabs(h) >= kTiny)) return false;
    const Vector2 o = c->GetOriginOffset();
    local           = {(p.x - (c->position.x + w * o.x * 0.5f)) / w * 2.0f, (p.y - (c->position.y + h * o.y * 0.5f)) / h * 2.0f};
    return true;
}
} // namespace

HUDElement* HUDTree::GetComponentAtPoint(Vector2 point) const
{
    uint32_t part = 0;
    int32_t  row  = -1;
    return PickComponent(point, part, row);
}

namespace
{
// The winner among one list of siblings: the greatest zOrder, the later entry on a tie.
HUDElement* PickAmong(const HUDTree& tree, const Array<HUDElement*, kMemoryTagHUD>& list, Vector2 p, float scale, bool nested,
                      float inverseAspect)
{
    // Only the winner is descended into, so a component skipped here takes its whole subtree out
    // of the search.
    HUDElement* best = nullptr;
    for (HUDElement* c : list)
    {
        // Registration is tested before the first field of the entry is read, so this check has to
        // stay first.
        if (!tree.IsComponentRegistered(c)) continue;
        // The active flag is not tested: an inactive component can still win and so covers what
        // lies behind it.
        if (!(c->flags & HUDElement::kFlagVisible) || (c->flags & HUDElement::kFlagIgnoredByMouse) || c->opacity == 0) continue;
        if (nested && (c->size.x == 0.0f || c->size.y == 0.0f)) continue;
        Vector2 centre, half;
        Rectangle(c, scale, inverseAspect, centre, half);
        const float hx = std::fabs(half.x), hy = std::fabs(half.y);
        // Written so that a non-finite value never counts as inside.
        if (!(p.x >= centre.x - hx && p.x <= centre.x + hx && p.y >= centre.y - hy && p.y <= centre.y + hy)) continue;
        // Shape 2 is an ellipse inscribed in the rectangle. With half extents 0.4 and 0.2, an
        // offset of (0.3, 0.15) gives 0.5625 + 0.5625 = 1.125 and misses, although the rectangle
        // contains it.
        if (c->shapeType == 2)
        {
            if (hx < kTiny || hy < kTiny) continue;
            const float dx = (p.x - centre.x) / hx, dy = (p.y - centre.y) / hy;
            if (!(dx * dx + dy * dy <= 1.0f)) continue;
        }
        if (!best || c->zOrder >= best->zOrder) best = c;
    }
    return best;
}
} // namespace

// Neither part nor row is written when nothing is hit or when a container itself is the result, so
// callers must initialise both first.
HUDElement* HUDTree::PickComponent(Vector2 point, uint32_t& part, int32_t& row) const
{
    HUDElement* winner = PickAmong(*this, m_rootComponents, point, 1.0f, false, m_inverseAspectRatio);
    if (!winner) return nullptr;
    if (winner->type == HUDElement::kKindContainer)
    {
        HUDElement* deeper = PickChildComponent(point, winner, 1.0f, part, row);
        // A container without a hit child is the answer itself; siblings behind it are not tried.
        return deeper ? deeper : winner;
    }
    part = GetComponentPartAtPoint(point, winner, 1.0f);
    row  = part == kPartListItems ? GetListItemAtPoint(point, winner, 1.0f) : -1;
    return winner;
}

HUDElement* HUDTree::PickChildComponent(Vector2 point, const HUDElement* container, float scale, uint32_t& part, int32_t& row) const
{
    if (!container || container->type != HUDElement::kKindContainer) return nullptr;
    Vector2 local;
    float   w = 0.0f;
    if (!IntoOwnSpace(container, point, scale, m_inverseAspectRatio, local, w)) return nullptr;
    // The ratio turns the container's unequal axes into a width correction for its children: a
    // plain container 1 wide and 0.5 high at scale 1 passes on 0.5. For an aspect-invariant
    // container the incoming scale cancels out.
    const float childScale = container->size.y / w * scale;
    HUDElement* winner     = PickAmong(*this, container->children, local, childScale, true, m_inverseAspectRatio);
    if (!winner) return nullptr;
    if (winner->type == HUDElement::kKindContainer)
    {
        HUDElement* deeper = PickChildComponent(local, winner, childScale, part, row);
        return deeper ? deeper : winner;
    }
    part = GetComponentPartAtPoint(local, winner, childScale);
    row  = part == kPartListItems ? GetListItemAtPoint(local, winner, childScale) : -1;
    return winner;
}

uint32_t HUDTree::GetComponentPartAtPoint(Vector2 point, const HUDElement* c, float scale) const
{
    if (!c || (c->type != HUDElement::kKindList && c->type != HUDElement::kKindSlider)) return kPartNone;
    float w = c->size.x;
    if (c->flags & HUDElement::kFlagAspectInvariant) w *= scale * m_inverseAspectRatio;
    const float h = c->size.y;
    if (!(std::fabs(w) >= kTiny) || !(std::fabs(h) >= kTiny)) return kPartNone;
    const Vector2 o = c->GetOriginOffset();
    // u and v run from 0 to 1 across the component, v growing upwards, which is the space the part
    // rectangles are compared in.
    const float   u = (point.x - (c->position.x + w * 0.5f * o.x)) / w + 0.5f;
    const float   v = (point.y - (c->position.y + h * 0.5f * o.y)) / h + 0.5f;

    if (c->type == HUDElement::kKindList)
    {
        if (u < c->GetListItemsAreaMax().x)
        {
            if (!(c->kindFlags & HUDElement::kListFlagSelectionDisabled)) return kPartListItems;
            // Finger scrolling still needs the items area as something to drag, even when rows
            // cannot be selected.
            return (c->kindFlags & HUDElement::kListFlagFingerScrolling) ? kPartListItems : kPartNone;
        }
        // The arrows are tested before the thumb; what remains of the scroll column is bare track
        // and reports no part.
        if (v >= c->GetListScrollTopArrowMin().y) return kPartListUpArrow;
        if (v <= c->GetListScrollBottomArrowMax().y) return kPartListDownArrow;
        if (v > c->GetListScrollThumbMax().y) return kPartNone;
        return v >= c->GetListScrollThumbMin().y ? kPartListThumb : kPartNone;
    }
    const float   k  = (h / w) * m_inverseAspectRatio * scale;
    const Vector2 lo = c->GetSliderThumbMin(k), hi = c->GetSliderThumbMax(k);
    return u >= lo.x && u <= hi.x && v >= lo.y && v <= hi.y ? kPartSliderThumb : kPartNone;
}

int32_t HUDTree::GetListItemAtPoint(Vector2 point, const HUDElement* c, float scale) const
{
    if (!c || c->type != HUDElement::kKindList || !(std::fabs(c->size.y) >= kTiny)) return -1;
    Vector2 centre, half;
    Rectangle(c, scale, m_inverseAspectRatio, centre, half);
    const float v      = (point.y - centre.y) / c->size.y + 0.5f;
    float       hidden = 0.0f;
    const int32_t first = c->GetListFirstVisibleItem(&hidden), last = c->GetListLastVisibleItem(nullptr);
    if (first < 0 || first > last) return -1;
    const float H = c->listItemsHeight;
    // Compares the point with the lower edge of successive rows, top down. With H 0.25, hidden 0.5
    // and first 3, the edges are 0.875 and 0.625, so v 0.7 gives row 4. A point below the last
    // visible row gives -1.
    for (int32_t k = 0; first + k <= last; ++k)
        if (1.0f - float(k) * H - H + H * hidden <= v) return first + k;
    return -1;
}

Vector2 HUDTree::GetLocalPoint(Vector2 point, const HUDElement* c, float& scale) const
{
    if (!c) return point;
    // The outermost container is applied first, so point and scale arrive here already expressed
    // in the parent's space. Callers start with a scale of 1.
    if (c->container) point = GetLocalPoint(point, c->container, scale);
    Vector2 local;
    float   w = 0.0f;
    if (!IntoOwnSpace(c, point, scale, m_inverseAspectRatio, local, w)) return point;
    scale *= c->size.y / w;
    return local;
}
