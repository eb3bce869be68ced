/*
 * Finds which of the current view's visible projectors reach an object or a box, and hands those
 * to the device. Both entry points walk the parallel lists m_visibleProjectors and
 * m_projectorFades and filter on the projector's attribute flags; the object version also checks a
 * clip mask and the parent links. What passes goes to one shared helper, which tests the bounds
 * and registers the projector. Projectors are added to those the device already holds, so a caller
 * that wants a fresh set clears them first.
 */
#include "EngineCore/HighLevel/Object/Object.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectProjectorAttributes.h"
#include "EngineCore/HighLevel/Rendering/Renderer.h"
#include "EngineCore/Kernel/Resource.h"
#include "EngineCore/LowLevel/Core/BoundingBox.h"
#include "EngineCore/LowLevel/Graphics/GFXDevice.h"

namespace
{
typedef ObjectProjectorAttributes P;

// Boxes that only touch still overlap.
bool BoxesOverlap(const BoundingBox& a, const BoundingBox& b)
{
    return a.min.x <= b.max.x && b.min.x <= a.max.x && a.min.y <= b.max.y && b.min.y <= a.max.y && a.min.z <= b.max.z &&
           b.min.z <= a.max.z;
}

// The colour with its opacity byte scaled by the projector's distance fade.
uint32_t FadedColor(uint32_t color, float fade)
{
    // The low byte is the opacity: 0x11223380 with a fade of 0.5 gives 128 * 0.5 = 64, so
    // 0x11223340.
    const float alpha = float(color & 0xFFu) * fade;
    // Clamping comes before the conversion, because a float outside the integer's range has no
    // defined result. A NaN fails both comparisons and ends as 0.
    const uint32_t a  = alpha >= 255.0f ? 255u : (alpha > 0.0f ? uint32_t(alpha) : 0u);
    return (color & 0xFFFFFF00u) | a;
}

// Hands the device the projector when its box and its frustum reach the box; true when added.
// The device takes the projector's matrix from world to projector space.
bool AddWhenReached(GFXDevice* device, Object* projector, const P& attributes, float fade, const BoundingBox& box)
{
    const BoundingBox& reach = projector->GetBoundingBox();
    // The box test is the cheaper one and runs first; the frustum then rejects boxes that touch
    // only the corners of the projector's bounds.
    if (!BoxesOverlap(reach, box) || !attributes.GetFrustum().IsBoxVisible(box)) return false;
    const float boxMin[3] = {reach.min.x, reach.min.y, reach.min.z};
    const float boxMax[3] = {reach.max.x, reach.max.y, reach.max.z};
    device->AddProjector(boxMin, boxMax, projector->GetTransform().GetInverseGlobalMatrix(), attributes.GetProjection(),
                         attributes.GetMinClipDistance(), attributes.GetMaxClipDistance(), attributes.GetMapType(),
                         attributes.GetMap(), FadedColor(attributes.GetColor(), fade), attributes.GetDeviceByte());
    return true;
}
}

uint32_t Renderer::AddProjectorsForObject(Object* object, uint32_t /*subset*/, uint16_t mask)
{
    bool added = false;
    // Fade i belongs to projector i, so the walk stops at the end of the shorter list.
    for (uint32_t i = 0; i < m_visibleProjectors.GetCount() && i < m_projectorFades.GetCount(); ++i)
    {
        Object*  projector  = m_visibleProjectors[i];
        const P* attributes = projector->GetProjectorAttributes();
        if (!attributes) continue;
        const uint32_t flags = attributes->GetFlags();
        if ((flags & P::kFlagProjectsNothing) || !(attributes->GetClipMask() & mask)) continue;
        // Only the direct parent is accepted here, while the next flag takes in the parent's
        // descendants.
        if ((flags & P::kFlagParentOnly) && projector->GetParent() != object) continue;
        if ((flags & P::kFlagBelowParent) && !(projector->GetParent() && projector->GetParent()->IsAncestorOf(object)))
            continue;
        if (AddWhenReached(m_device, projector, *attributes, m_projectorFades[i], object->GetBoundingBox())) added = true;
    }
    return added ? 1 : 0;
}

uint32_t Renderer::AddProjectorsForBox(const Vector3& boxMin, const Vector3& boxMax)
{
    const BoundingBox box(boxMin, boxMax);
    bool              added = false;
    for (uint32_t i = 0; i < m_visibleProjectors.GetCount() && i < m_projectorFades.GetCount(); ++i)
    {
        Object*  projector  = m_visibleProjectors[i];
        const P* attributes = projector->GetProjectorAttributes();
        // A bare box has no parent and no mask, so this flag alone decides.
        if (!attributes || (attributes->GetFlags() & P::kFlagProjectsNoBox)) continue;
        if (AddWhenReached(m_device, projector, *attributes, m_projectorFades[i], box)) added = true;
    }
    return added ? 1 : 0;
}
