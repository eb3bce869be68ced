// The rows of a shadow pass: per shadow-casting directional light its casters, the stretch of
// the view that receives shadows, the cascades with their matrices, and the receiving subsets.
#include <algorithm>
#include <cmath>
#include "EngineCore/HighLevel/Object/Object.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectCameraAttributes.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectLightAttributes.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectShapeAttributes.h"
#include "EngineCore/HighLevel/Rendering/Renderer.h"
#include "EngineCore/HighLevel/Rendering/ShadowManager.h"
#include "EngineCore/LowLevel/Graphics/GFXMaterial.h"
#include "EngineCore/LowLevel/Graphics/GFXMesh.h"
#include "EngineCore/LowLevel/Graphics/GFXMeshInstance.h"
#include "EngineCore/LowLevel/Graphics/GFXMeshSubset.h"

namespace
{
// Rows reserved per light. BuildLightRows fills at most one for each directional light, so the
// count in use is m_rowCount, not the array's size.
const uint32_t kRowsPerLight      = 6;
// The empty box is inverted, minimum above maximum, so the first box given to Grow replaces both
// ends. This works for coordinates within these limits.
const float    kEmptyBoundsMin    = 999999.0f;
const float    kEmptyBoundsMax    = -999999.0f;
const float    kTiny              = 1e-6f;
const float    kTinySquared       = 1e-10f;
const float    kExtrusion         = 1000.0f;  // how far a caster's shadow volume reaches
const float    kEyeDistanceFactor = 16.0f;    // the light's eye behind a cascade, in diagonals
// Added on each side of the fitted rectangle, as a share of its width or height.
const float    kRectangleMargin   = 0.05f;
const float    kDepthMargin       = 0.1f;
const float    kFadedOut          = 1e-6f;
// Keys hold the receiver's index in the high half and the subset in the low half.
const uint32_t kKeyLimit = 0x10000;

// Chosen by the number of cascades minus one, then by cascade. Each row ends its used part with 1,
// so the last split reaches the end of the range.
const float kSplitWeights[4][4] = {
    {1.0f, 0.0f, 0.0f, 0.0f},
    {0.25f, 1.0f, 0.0f, 0.0f},
    {0.1f, 0.45f, 1.0f, 0.0f},
    {0.05f, 0.25f, 0.55f, 1.0f},
};
// The three planes meeting at each corner: bottom/top, right/left, near/far.
const int kCornerPlanes[8][3] = {
    {Frustum::kBottom, Frustum::kLeft, Frustum::kNear}, {Frustum::kBottom, Frustum::kRight, Frustum::kNear},
    {Frustum::kTop, Frustum::kRight, Frustum::kNear},   {Frustum::kTop, Frustum::kLeft, Frustum::kNear},
    {Frustum::kBottom, Frustum::kLeft, Frustum::kFar},  {Frustum::kBottom, Frustum::kRight, Frustum::kFar},
    {Frustum::kTop, Frustum::kRight, Frustum::kFar},    {Frustum::kTop, Frustum::kLeft, Frustum::kFar},
};

bool IsFinite(const Vector3& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

// An object placed at a non-finite position would spread NaN into every extent and matrix.
bool HasFiniteBounds(const Object* object)
{
    const BoundingBox&    box    = object->GetBoundingBox();
    const BoundingSphere& sphere = object->GetBoundingSphere();
    return IsFinite(box.min) && IsFinite(box.max) && IsFinite(sphere.center) && std::isfinite(sphere.radius);
}

// The index's bits choose the side: bit 0 for x, bit 1 for y, bit 2 for z. Corner 5 is thus
// maximum x, minimum y, maximum z. The cascade corners built from kCornerPlanes follow a different
// order, so the two must not be mixed by index.
void Corners(const BoundingBox& box, Vector3 corners[8])
{
    for (int i = 0; i < 8; ++i)
        corners[i] = Vector3(i & 1 ? box.max.x : box.min.x, i & 2 ? box.max.y : box.min.y, i & 4 ? box.max.z : box.min.z);
}

void Grow(BoundingBox& bounds, const BoundingBox& box)
{
    bounds.min = Vector3(std::min(bounds.min.x, box.min.x), std::min(bounds.min.y, box.min.y), std::min(bounds.min.z, box.min.z));
    bounds.max = Vector3(std::max(bounds.max.x, box.max.x), std::max(bounds.max.y, box.max.y), std::max(bounds.max.z, box.max.z));
}

BoundingBox EmptyBounds()
{
    return BoundingBox(Vector3(kEmptyBoundsMin, kEmptyBoundsMin, kEmptyBoundsMin),
                       Vector3(kEmptyBoundsMax, kEmptyBoundsMax, kEmptyBoundsMax));
}

// Null at any step of the chain gives null, so callers need only one check.
GFXMeshInstance* InstanceOf(const Object* object)
{
    const ObjectShapeAttributes* shape = object ? object->GetShapeAttributes() : nullptr;
    return shape ? shape->GetMeshInstance() : nullptr;
}

// The camera frustum with its near and far planes moved to the given distances along the
// camera direction.
void CutFrustum(Frustum& out, const Frustum& camera, const Vector3& position, const Vector3& direction, float start,
                float end)
{
    // The side planes stay as they are. The far plane gets the reversed direction so that both
    // normals point inwards: cut at 10 and 50, a point 30 along the direction is 20 inside either
    // plane.
    out                         = camera;
    out.planes[Frustum::kNear] = Plane::FromNormalAndPoint(direction, position + direction * start);
    out.planes[Frustum::kFar]  = Plane::FromNormalAndPoint(-direction, position + direction * end);
}
}

// The box's diagonal over its distance, scaled by the projection and limited to 0 to 1. A diagonal
// of 2 at distance 20 with a projection factor of 1.5 gives 0.15. A centre right at the eye gives
// 0 instead of a division by zero, and so does a missing camera or object.
float ShadowManager::GetScreenSizeFactor(const ObjectCameraAttributes* camera, Object* cameraObject, const Object* object)
{
    if (!camera || !cameraObject || !object) return 0.0f;
    const Vector3      eye = cameraObject->GetTransform().GetGlobalTranslation();
    const BoundingBox& box = object->GetBoundingBox();
    const float        d   = (box.GetCenter() - eye).GetLength();
    const float        f   = (std::fabs(d) < kTiny ? 0.0f : 1.0f / d) * (box.max - box.min).GetLength() *
                    camera->GetProjectionFactor();
    // The negated test turns NaN into 0 too.
    if (!(f > 0.0f)) return 0.0f;
    return f >= 1.0f ? 1.0f : f;
}

// ComputeShadowRange reads this box when sampling is not constant, so it has to be computed before
// BuildLightRows runs. If no receiver has finite bounds the box stays inverted and the result is
// false.
bool ShadowManager::ComputeReceiverBounds()
{
    m_receiverBounds = EmptyBounds();
    bool any         = false;
    for (Object* receiver : m_receivers)
    {
        if (!HasFiniteBounds(receiver)) continue;
        Grow(m_receiverBounds, receiver->GetBoundingBox());
        any = true;
    }
    return any;
}

// No check for finite bounds is needed here, since SelectCasters let only such casters into the
// list. The box is shared by all rows and holds just the row computed last.
bool ShadowManager::ComputeCasterBounds(uint32_t row)
{
    m_casterBounds = EmptyBounds();
    const Array<Object*>& casters = m_rows[row].casters;
    for (Object* caster : casters) Grow(m_casterBounds, caster->GetBoundingBox());
    return !casters.IsEmpty();
}

// Builds one row per directional light that has casters, then gathers the receiving subsets for
// all rows together. False means there is nothing to draw: no usable row, no receiving subset, or
// no memory for the rows.
bool ShadowManager::BuildLightRows()
{
    // In 64 bits, so the product cannot wrap for a large number of lights.
    const uint64_t wanted = uint64_t(m_lights.GetCount()) * kRowsPerLight;
    // The array only grows here. Rows left from an earlier pass are reused and overwritten, and
    // m_rowCount tells how many are valid.
    while (m_rows.GetCount() < wanted)
        if (m_rows.Add(ShadowLightRow()) == m_rows.kInvalidIndex) return false;
    m_rowCount = 0;

    ObjectCameraAttributes* cameraAttributes = m_camera ? m_camera->GetCameraAttributes() : nullptr;
    for (Object* light : m_lights)
    {
        const ObjectLightAttributes* attributes = light ? light->GetLightAttributes() : nullptr;
        // Point lights throw no dynamic shadows on this device.
        if (!attributes || attributes->GetType() != ObjectLightAttributes::kLightTypeDirectional) continue;
        ShadowLightRow& r = m_rows[m_rowCount];
        Transform&      t = light->GetTransform();
        r.kind            = ShadowLightRow::kKindDirectional;
        r.range           = attributes->GetScaledRange();
        r.position        = t.GetGlobalTranslation();
        r.rotation        = t.GetGlobalRotation();
        // The light shines along its negative z axis.
        r.direction       = -t.GetGlobalZAxis();
        // The receiver programs take the direction in camera space; without a camera the world
        // direction stands in.
        r.viewDirection   = cameraAttributes ? cameraAttributes->GetView().TransformVector(r.direction) : r.direction;
        // A direction of nearly zero length is left alone, as it cannot be normalised.
        if (r.viewDirection.GetSquaredLength() > kTinySquared) r.viewDirection.Normalize();
        r.cascadeCount = 1;
        // A row that fails is overwritten by the next light.
        if (BuildDirectionalRow(m_rowCount)) ++m_rowCount;
    }
    // Needs every row's range frustum, hence after the loop.
    return m_rowCount > 0 && CollectReceiverSubsets();
}

// The order matters: the caster bounds need the chosen casters, the splits need the range, and the
// matrices need both the splits and the bounds. A light without casters gives up before any of
// this.
bool ShadowManager::BuildDirectionalRow(uint32_t row)
{
    if (!SelectCasters(row)) return false;
    ComputeCasterBounds(row);
    ComputeShadowRange(row);
    ComputeCascadeSplits(row);
    ShadowLightRow& r = m_rows[row];
    r.cascadeCount    = 0;
    // Stops at the first cascade that fails, so the valid ones are always numbered from 0 without
    // gaps, as the drawing loops expect.
    for (uint32_t c = 0; c < m_cascadeCount && c < kMaxCascades; ++c)
    {
        if (!ComputeCascadeMatrices(row, c)) break;
        ++r.cascadeCount;
    }
    return true;
}

// Keeps the casters that are large enough on screen and whose shadow can reach the view. False
// when none is left, which drops the row.
bool ShadowManager::SelectCasters(uint32_t row)
{
    Array<Object*>&         list       = m_rows[row].casters;
    ObjectCameraAttributes* attributes = m_camera ? m_camera->GetCameraAttributes() : nullptr;
    list.RemoveAll(false);
    for (Object* caster : m_casters)
    {
        if (!caster || !HasFiniteBounds(caster)) continue;
        // The comparison is strict. Without a camera the factor is 0, so nothing passes unless the
        // minimum is negative.
        if (GetScreenSizeFactor(attributes, m_camera, caster) > m_minCasterSize && IsCasterRelevant(row, caster))
            if (list.Add(caster) == list.kInvalidIndex) break;
    }
    if (list.IsEmpty()) return false;
    // Groups casters with the same mesh next to each other.
    std::sort(list.begin(), list.end(), [](const Object* a, const Object* b) { return CompareCasters(a, b) < 0; });
    return true;
}

// Three tests, the cheapest first. A caster outside the view still matters if its shadow falls
// into it, so failing the first two leads to the sweep along the light.
bool ShadowManager::IsCasterRelevant(uint32_t row, const Object* caster) const
{
    const Vector3 centre = caster->GetBoundingBox().GetCenter();
    bool          inside = true;
    for (const Plane& plane : m_cameraFrustum.planes)
        if (!(plane.GetDistance(centre) >= 0.0f))
        {
            inside = false;
            break;
        }
    if (inside) return true;
    // Covers a camera standing inside a large caster whose centre lies outside the view.
    if (caster->GetBoundingBox().ContainsPoint(m_cameraPosition)) return true;
    // The shadow volume: the caster's sphere swept along the light.
    const BoundingSphere& sphere = caster->GetBoundingSphere();
    // For light straight down and a sphere centred at height 10, the capsule runs from 10 to -990
    // with the sphere's radius.
    const Capsule volume(sphere.center, sphere.center + m_rows[row].direction * kExtrusion, sphere.radius);
    return m_cameraFrustum.IsCapsuleVisible(volume);
}

// Terrain nodes come first, then meshes by descending address, with casters lacking a mesh last.
// The address serves only to bring equal meshes together, so the order of different meshes may
// change from run to run. Casters sharing a mesh compare equal, and std::sort may leave them in
// either order.
int ShadowManager::CompareCasters(const Object* a, const Object* b)
{
    const GFXMeshInstance* ia = InstanceOf(a);
    const GFXMeshInstance* ib = InstanceOf(b);
    const bool firstA = ia && (ia->GetStateFlags() & GFXMeshInstance::kStateTerrainNode);
    const bool firstB = ib && (ib->GetStateFlags() & GFXMeshInstance::kStateTerrainNode);
    if (firstA != firstB) return firstA ? -1 : 1;
    const uintptr_t ma = reinterpret_cast<uintptr_t>(ia ? ia->GetMesh() : nullptr);
    const uintptr_t mb = reinterpret_cast<uintptr_t>(ib ? ib->GetMesh() : nullptr);
    if (ma == mb) return 0;
    return ma > mb ? -1 : 1;
}

// Sets the stretch of the view that receives shadows, as distances along the camera direction, and
// cuts the range frustum from it. CollectReceiverSubsets later tests the receivers against that
// frustum.
void ShadowManager::ComputeShadowRange(uint32_t row)
{
    ShadowLightRow&               r          = m_rows[row];
    const ObjectCameraAttributes* attributes = m_camera ? m_camera->GetCameraAttributes() : nullptr;
    const float                   n          = attributes ? attributes->GetMinViewDistance() : 0.0f;
    const float                   f          = attributes ? attributes->GetMaxViewDistance() : 0.0f;
    // A fixed length, whatever the receivers do: the cascades keep their size, which the texel
    // snapping relies on. A near distance of 0.1 and a maximum of 100 give 0.1 to 100.1.
    if (m_constantSampling)
    {
        r.rangeNear = n;
        r.rangeFar  = n + m_maxDistance;
    }
    else
    {
        // Otherwise the range is fitted to the receivers. The distances are measured from the near
        // plane, so the near distance is added back at the end. Corners from -5 to 80 with a
        // maximum of 60, a near distance of 0.5 and a view distance of 1000 give 0.5 to 60.5.
        Vector3 corners[8];
        Corners(m_receiverBounds, corners);
        const Plane& nearPlane = m_cameraFrustum.planes[Frustum::kNear];
        float        dmin = nearPlane.GetDistance(corners[0]), dmax = dmin;
        for (int i = 1; i < 8; ++i)
        {
            const float d = nearPlane.GetDistance(corners[i]);
            dmin          = std::min(dmin, d);
            dmax          = std::max(dmax, d);
        }
        // Receivers behind the near plane do not pull the range behind the camera. The negated
        // tests also catch NaN.
        if (!(dmin > 0.0f)) dmin = 0.0f;
        if (!(dmax > 0.0f)) dmax = 0.0f;
        dmax        = std::min(dmax, std::min(m_maxDistance, f));
        r.rangeNear = n + dmin;
        r.rangeFar  = n + dmax;
    }
    CutFrustum(r.rangeFrustum, m_cameraFrustum, m_cameraPosition, m_cameraDirection, r.rangeNear, r.rangeFar);
}

// For a range of 0 to 100 and four cascades the splits are 15, 37.5, 65 and 100: the first is 100
// * (0.05 + 0.25) / 2. Near cascades are shorter, so their maps show finer detail close to the
// camera.
void ShadowManager::ComputeSplits(float rangeNear, float rangeFar, uint32_t count, float* splits)
{
    if (count == 0) return;
    if (count > kMaxCascades) count = kMaxCascades;
    // The mean of a weighted and a uniform split, at least one unit a cascade.
    const float span = rangeFar - rangeNear;
    for (uint32_t i = 0; i < count; ++i)
    {
        const float weighted = span * (kSplitWeights[count - 1][i] + float(i + 1) / float(count)) / 2.0f;
        // The minimum can carry the last split past the range: a span of 2 with four cascades
        // gives offsets 1, 2, 3 and 4.
        splits[i]            = rangeNear + std::max(float(i + 1), weighted);
    }
}

void ShadowManager::ComputeCascadeSplits(uint32_t row)
{
    ShadowLightRow& r = m_rows[row];
    ComputeSplits(r.rangeNear, r.rangeFar, m_cascadeCount, r.splits);
}

// Each slice starts where the one before ended, so the cascades leave no gap. The splits must
// already be set.
void ShadowManager::ComputeCascadeViewFrustum(uint32_t row, uint32_t cascade)
{
    ShadowLightRow& r     = m_rows[row];
    const float     start = cascade == 0 ? r.rangeNear : r.splits[cascade - 1];
    CutFrustum(r.viewFrustums[cascade], m_cameraFrustum, m_cameraPosition, m_cameraDirection, start, r.splits[cascade]);
}

// Solves for the point where three planes of the slice meet. Corners 0 to 3 lie on the near plane
// and 4 to 7 on the far one, each four in the same order around; ComputeCascadeMatrices depends on
// this numbering.
void ShadowManager::ComputeCascadeCorners(uint32_t row, uint32_t cascade)
{
    ShadowLightRow& r = m_rows[row];
    const Frustum&  v = r.viewFrustums[cascade];
    for (int k = 0; k < 8; ++k)
    {
        const Plane&  p1 = v.planes[kCornerPlanes[k][0]];
        const Plane&  p2 = v.planes[kCornerPlanes[k][1]];
        const Plane&  p3 = v.planes[kCornerPlanes[k][2]];
        const Vector3 m1 = p1.GetNormal(), m2 = p2.GetNormal(), m3 = p3.GetNormal();
        const Vector3 c23 = Vector3::Cross(m2, m3);
        const float   det = Vector3::Dot(m1, c23);
        // Planes that meet in no single point keep the previous corner.
        if (!(std::fabs(det) >= kTiny)) continue;
        // Cramer's rule for planes of the form normal * p + d = 0, which is why the sum is divided
        // by the negative determinant.
        const Vector3 sum = c23 * p1.d + Vector3::Cross(m3, m1) * p2.d + Vector3::Cross(m1, m2) * p3.d;
        r.corners[cascade][k] = sum * (-1.0f / det);
    }
}

void ShadowManager::ComputeCascadeCornerBounds(uint32_t row, uint32_t cascade)
{
    ShadowLightRow& r      = m_rows[row];
    BoundingBox&    bounds = r.cornerBounds[cascade];
    bounds                 = EmptyBounds();
    for (const Vector3& corner : r.corners[cascade]) Grow(bounds, BoundingBox(corner, corner));
}

// Rounds to the nearest multiple: 1.3 with texels of 0.5 is 2.6 texels and becomes 1.5. An exact
// half goes down, so 1.25 becomes 1.0. A texel size of zero or less, or NaN, leaves the value
// unchanged.
float ShadowManager::SnapToTexel(float value, float texelSize)
{
    if (!(texelSize > 0.0f)) return value;
    const float q = value / texelSize, whole = std::floor(q);
    return q - whole > 0.5f ? texelSize * (whole + 1.0f) : texelSize * whole;
}

// Places an orthographic view of the light around one slice of the camera frustum and derives all
// matrices used for drawing and reading its map. ComputeCasterBounds must have run for the same
// row just before, because the caster box is shared.
bool ShadowManager::ComputeCascadeMatrices(uint32_t row, uint32_t cascade)
{
    ComputeCascadeViewFrustum(row, cascade);
    ComputeCascadeCorners(row, cascade);
    ComputeCascadeCornerBounds(row, cascade);
    ShadowLightRow& r = m_rows[row];
    if (r.kind != ShadowLightRow::kKindDirectional) return false;

    const BoundingBox& bounds  = r.cornerBounds[cascade];
    const Vector3*     corners = r.corners[cascade];
    const Vector3      centre  = bounds.GetCenter();
    const float        diagonal = (bounds.max - bounds.min).GetLength();
    // Far enough back that the slice lies well in front of the eye: a diagonal of 50 puts it 800
    // units behind the centre.
    const Vector3      eye      = centre - r.direction * (kEyeDistanceFactor * diagonal);
    // Negating w alone gives the inverse of a unit quaternion, because a quaternion and its
    // negative describe the same rotation.
    const Quaternion   inverse(r.rotation.x, r.rotation.y, r.rotation.z, -r.rotation.w);
    Matrix44&          view = r.views[cascade];
    // The eye turned by the view's own rotation (RotateVector turns the other way), so that
    // the view takes the eye to the origin.
    view.SetTranslationRotation(Vector3(0.0f, 0.0f, 0.0f), inverse);
    Vector3 t = -view.TransformVector(eye);

    // The longer of the slice's diagonal, from near corner 0 to far corner 6, and the far face's
    // diagonal. It depends on the slice's shape and not on where the camera looks, so the map's
    // extent stays the same while the camera turns.
    const float J = std::max((corners[0] - corners[6]).GetLength(), (corners[4] - corners[6]).GetLength());
    if (m_constantSampling && m_bufferSize > 0)
    {
        // Whole texels: the map does not crawl while the camera moves.
        const float K = J / float(m_bufferSize);
        t = Vector3(SnapToTexel(t.x, K), SnapToTexel(t.y, K), SnapToTexel(t.z, K));
    }
    // Elements 12 to 14 hold the translation, which was left at zero until the snapping was done.
    view.m[12] = t.x;
    view.m[13] = t.y;
    view.m[14] = t.z;

    Vector3 casterCorners[8], lightCasters[8], lightCascade[8];
    Corners(m_casterBounds, casterCorners);
    for (int i = 0; i < 8; ++i)
    {
        lightCasters[i] = view.TransformPoint(casterCorners[i]);
        lightCascade[i] = view.TransformPoint(corners[i]);
    }

    float left, right, bottom, top;
    if (m_constantSampling)
    {
        // A square of constant size around the view's axis, so that a texel always covers the same
        // stretch of world.
        left = bottom = -J / 2.0f;
        right = top = J / 2.0f;
    }
    else
    {
        float cx0 = lightCasters[0].x, cx1 = cx0, cy0 = lightCasters[0].y, cy1 = cy0;
        float vx0 = lightCascade[0].x, vx1 = vx0, vy0 = lightCascade[0].y, vy1 = vy0;
        for (int i = 1; i < 8; ++i)
        {
            cx0 = std::min(cx0, lightCasters[i].x), cx1 = std::max(cx1, lightCasters[i].x);
            cy0 = std::min(cy0, lightCasters[i].y), cy1 = std::max(cy1, lightCasters[i].y);
            vx0 = std::min(vx0, lightCascade[i].x), vx1 = std::max(vx1, lightCascade[i].x);
            vy0 = std::min(vy0, lightCascade[i].y), vy1 = std::max(vy1, lightCascade[i].y);
        }
        // The overlap of casters and slice in the light's view: only there can a shadow fall
        // within the slice, and a smaller rectangle means finer texels. Casters from -10 to 30 and
        // a slice from 0 to 50 give 0 to 30, widened by the margin to -1.5 to 31.5.
        left   = std::max(cx0, vx0);
        right  = std::min(cx1, vx1);
        bottom = std::max(cy0, vy0);
        top    = std::min(cy1, vy1);
        const float w = right - left, h = top - bottom;
        left -= kRectangleMargin * w;
        right += kRectangleMargin * w;
        bottom -= kRectangleMargin * h;
        top += kRectangleMargin * h;
    }

    // The light looks down its negative z axis, so depth is the negated z. The near end includes
    // the casters, which may stand between the light and the slice. The far end is the slice's
    // alone, as a caster beyond it cannot shadow it.
    float zn = -lightCasters[0].z, zf = -lightCascade[0].z;
    for (int i = 0; i < 8; ++i)
    {
        zn = std::min(zn, std::min(-lightCasters[i].z, -lightCascade[i].z));
        zf = std::max(zf, -lightCascade[i].z);
    }
    // At least one unit, so a flat scene still gets a usable depth range. Depths of 700 to 820
    // become 688 to 832.
    const float span = std::max(zf - zn, 1.0f);
    r.projections[cascade].SetOrthographicProjection(Vector2(left, bottom), Vector2(right, top), zn - kDepthMargin * span,
                                                     zf + kDepthMargin * span, m_zeroToOneDepth != 0);
    Matrix44 viewProjection;
    viewProjection.Multiply(r.projections[cascade], view);
    // Takes a world position to its place in the map; DrawReceiverSubset puts the object's matrix
    // in front of it.
    r.textureMatrices[cascade].Multiply(m_textureBias, viewProjection);
    // DrawCaster culls casters against this frustum.
    r.lightFrustums[cascade].BuildFromMatrices(view, r.projections[cascade]);
    return true;
}

// Gives each row the keys of the subsets it darkens. The items behind the keys are shared between
// rows, so a subset lit by two lights is stored once and listed twice. Rows must be complete
// before this runs.
bool ShadowManager::CollectReceiverSubsets()
{
    m_receiverSubsets.Empty(false);
    ObjectCameraAttributes* attributes = m_camera ? m_camera->GetCameraAttributes() : nullptr;
    // The index has to fit the key's high half; receivers beyond the limit get no shadows.
    const uint32_t          receivers  = std::min(m_receivers.GetCount(), kKeyLimit);
    for (uint32_t row = 0; row < m_rowCount; ++row)
    {
        ShadowLightRow& r = m_rows[row];
        r.receiverKeys.RemoveAll(false);
        for (uint32_t i = 0; i < receivers; ++i)
        {
            Object* object = m_receivers[i];
            if (!object || !HasFiniteBounds(object)) continue;
            const float           f      = GetScreenSizeFactor(attributes, m_camera, object);
            const BoundingSphere& sphere = object->GetBoundingSphere();
            bool                  outside = false;
            // The sphere test is quick and rejects most distant objects before the box is tried.
            for (const Plane& plane : r.rangeFrustum.planes)
                if (plane.GetDistance(sphere.center) <= -sphere.radius)
                {
                    outside = true;
                    break;
                }
            if (outside || !r.rangeFrustum.IsBoxVisible(object->GetBoundingBox())) continue;
            GFXMeshInstance* instance = InstanceOf(object);
            GFXMesh*         mesh     = instance ? instance->GetMesh() : nullptr;
            if (!mesh || mesh->GetSubsetCount() == 0) continue;
            const uint32_t subsets = std::min(mesh->GetSubsetCount(), kKeyLimit);
            for (uint32_t j = 0; j < subsets; ++j)
            {
                // The object as a whole may touch the range while single subsets are out of view,
                // so each subset's box is tested too, with the object's transform.
                if (!m_renderer || !m_renderer->IsBoxInFrustum(mesh->GetSubset(j)->GetBoundingBox(), object->GetTransform()))
                    continue;
                const GFXMaterial* material = j < instance->GetMaterialCount() ? instance->GetSubsetMaterial(j) : nullptr;
                if (!material || !(material->GetFlags() & GFXMaterial::kFlagShadowReceiver)) continue;
                // The same blend as SubsetOpacity in the drawing half, here to leave out receivers
                // that have faded away.
                float opacity = float(material->GetOpacity()) / 255.0f;
                if (const GFXMeshSubsetOverride* o = instance->FindSubsetOverride(j))
                    opacity = opacity * (1.0f - o->opacityFactor) + o->opacity * o->opacityFactor;
                if (!(opacity >= kFadedOut)) continue;
                // Without a depth texture a subset that also casts would shadow itself.
                if (!m_depthTextures[0] && (material->GetFlags() & GFXMaterial::kFlagShadowCaster)) continue;
                // Receiver 3 with subset 2 gives 3 * 65536 + 2 = 196610. With both parts below
                // 65536 the key fits 32 bits and no two subsets share one.
                const uint32_t key = i * kKeyLimit + j;
                // An item already stored by an earlier row is reused. If adding a new one fails,
                // its key is left out, so every listed key was stored with an item.
                if (!m_receiverSubsets.Get(key))
                {
                    const ShadowReceiverItem item = {object, instance, j, f};
                    if (!m_receiverSubsets.Add(key, item)) continue;
                }
                r.receiverKeys.Add(key);
            }
        }
    }
    return !m_receiverSubsets.IsEmpty();
}
