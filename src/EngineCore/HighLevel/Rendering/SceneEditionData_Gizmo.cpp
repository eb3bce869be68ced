// The gizmo of SceneEditionData: its size, the part under the pointer, which axes are usable,
// the deltas a drag produces, and the terrain rectangle. Nothing here moves an object: the
// host applies the deltas.
#include <cfloat>
#include <cmath>
#include "EngineCore/HighLevel/Object/Object.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectAttributes.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectCameraAttributes.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectShapeAttributes.h"
#include "EngineCore/HighLevel/Rendering/SceneEditionData.h"
#include "EngineCore/HighLevel/Scene/Scene.h"
#include "EngineCore/HighLevel/Scene/SceneSector.h"
#include "EngineCore/HighLevel/Scene/SceneSectorManager.h"
#include "EngineCore/HighLevel/Terrain/Terrain.h"
#include "EngineCore/LowLevel/Core/Matrix44.h"
#include "EngineCore/LowLevel/Core/Transform.h"
#include "EngineCore/LowLevel/Graphics/GFXMesh.h"
#include "EngineCore/LowLevel/Graphics/GFXMeshInstance.h"

namespace
{
enum GizmoMode : int32_t { kModeNone = 0, kModeMove = 1, kModeRotate = 2, kModeScale = 3 };
// Values 1 to 3 double as indices: minus one they give the place in kWorldAxes and inside a mode's
// three enable bytes, so their order is tied to both.
enum GizmoAxis : uint8_t { kAxisNone = 0, kAxisX = 1, kAxisY = 2, kAxisZ = 3, kAxisCentre = 4 };
// The variant with world axes and no vertical move.
const int32_t kVariantFlat = 1;

// The radii are fractions of the gizmo's size. At distance 8 with a view factor of 1 the size is
// 0.125 * 8 * 1.5 = 1.5, which makes an axis capsule 0.15 and the scale centre 0.2625 in radius.
const float kSizePerDistance     = 0.125f;
const float kSizeViewFactor      = 1.5f;
const float kAxisCapsuleRadius   = 0.1f;
const float kScaleCentreRadius   = 0.175f;
// Drag points are taken this far along each pointer segment.
const float kDragPointDistance   = 5.0f;
// The scale centre never shrinks an object by more than this in one drag.
const float kMinUniformScaleStep = -0.9f;
// The vertical cast of the ground move outside every sector.
const float kGroundCastTop       = 250.0f;
const float kGroundCastLength    = 300.0f;

// Guards the index 3 * (mode - 1) into m_axisEnabled, which would be -3 for kModeNone.
bool HasMode(int32_t mode) { return mode == kModeMove || mode == kModeRotate || mode == kModeScale; }

const Vector3 kWorldAxes[3] = {Vector3(1, 0, 0), Vector3(0, 1, 0), Vector3(0, 0, 1)};

// The object's global X, Y or Z axis for gizmo axis 1, 2 or 3 (unit, following its rotation).
Vector3 ObjectAxis(Object* object, uint8_t axis)
{
    Transform& t = object->GetTransform();
    switch (axis)
    {
    case kAxisX: return t.GetXAxis(Transform::kGlobalSpace);
    case kAxisY: return t.GetYAxis(Transform::kGlobalSpace);
    case kAxisZ: return t.GetZAxis(Transform::kGlobalSpace);
    default: return Vector3::Zero();
    }
}

// A camera without camera attributes gives 0, and as UpdateGizmoSize multiplies by it, the gizmo
// then has no extent.
float ViewSizeFactor(const Object* camera)
{
    const ObjectCameraAttributes* lens = camera ? camera->GetCameraAttributes() : nullptr;
    return lens ? 2.0f * std::tan(lens->GetFieldOfView()) : 0.0f;
}

float Distance(const Vector3& a, const Vector3& b) { return (a - b).GetLength(); }

// B of the rotation and scale drags: how far apart the two pointer segments are at the drag
// distance from their starts.
float DragSpan(const Ray& fromRay, const Ray& toRay)
{
    // Normalizing keeps the lengths of the segments out of the result. With a shared start,
    // directions at right angles give 5 * sqrt(2), about 7.07, and directions 0.1 radians apart
    // give about 0.5.
    const Vector3 a = fromRay.start + fromRay.GetDirection().GetNormalized() * kDragPointDistance;
    const Vector3 b = toRay.start + toRay.GetDirection().GetNormalized() * kDragPointDistance;
    return Distance(a, b);
}

// The box in world space of a box in the object's space.
BoundingBox ToWorld(const BoundingBox& local, const Matrix44& m)
{
    Vector3 corners[8];
    // The three bits of k pick max or min for x, y and z: k = 5 is max.x, min.y, max.z. All eight
    // corners are needed because a rotation can make any of them the outermost one.
    for (int k = 0; k < 8; ++k)
        corners[k] = m.TransformPoint(Vector3((k & 1) ? local.max.x : local.min.x, (k & 2) ? local.max.y : local.min.y,
                                              (k & 4) ? local.max.z : local.min.z));
    BoundingBox world;
    world.SetFromPoints(corners, 8);
    return world;
}
} // namespace

// A selected object wins over selected terrain items. On success a null object tells the callers
// that the centre is an item's, which has no axes to follow; on false the position is left as it
// was.
bool SceneEditionData::GetGizmoCentre(Object*& object, Vector3& position) const
{
    object = GetLastSelectedObject(kAllObjects);
    if (object)
    {
        position = GetGlobalPosition(object->GetTransform());
        return true;
    }
    if (!GetSelectedTerrainItemCount()) return false;
    position = GetLastSelectedTerrainItemPosition();
    return true;
}

void SceneEditionData::SetGizmoMode(int32_t mode)
{
    // The hit test reads both the mode and the locks, so it comes last; run earlier, it would
    // leave m_activeAxis chosen under the old settings.
    m_gizmoMode = mode;
    ResetAxisLocks();
    HitTestGizmo();
}

void SceneEditionData::SetGizmoVariant(int32_t variant)
{
    m_gizmoVariant = variant;
    ResetAxisLocks();
    HitTestGizmo();
}

void SceneEditionData::UpdateGizmoSize()
{
    // The hit test takes this size as it stands, so it has to be brought up to date first when the
    // pointer ray, the centre or the camera changes. With no mode it stays 1.
    m_gizmoSize = 1.0f;
    if (m_gizmoMode == kModeNone) return;
    Object* object = nullptr;
    Vector3 centre;
    if (GetGizmoCentre(object, centre)) m_gizmoSize = kSizePerDistance * Distance(m_currentRay.start, centre);
    // Growing with distance and with the view's width offsets the shrinking on screen. Without an
    // active camera only the distance counts.
    if (Object* camera = m_scene ? m_scene->GetActiveCamera() : nullptr)
        m_gizmoSize *= kSizeViewFactor * ViewSizeFactor(camera);
}

void SceneEditionData::HitTestGizmo()
{
    // Cleared before the early returns, so a miss, an empty selection or a missing mode leaves no
    // axis from the previous test.
    m_activeAxis = kAxisNone;
    Object* object = nullptr;
    Vector3 centre;
    if (!HasMode(m_gizmoMode) || !GetGizmoCentre(object, centre)) return;
    // Placed items have no axes of their own and are only moved.
    if (!object && m_gizmoMode != kModeMove) return;
    const Ray& ray = m_currentRay;
    // A cheap rejection: each axis runs from the centre for exactly this radius.
    if (!ray.IntersectsSphere(BoundingSphere(centre, m_gizmoSize))) return;

    // Rotation and scale follow the object's own axes unless the variant is flat; a move follows
    // them only when m_gizmoLocalSpace is also non-zero.
    const bool worldAxes = !object || m_gizmoVariant == kVariantFlat || (m_gizmoMode == kModeMove && m_gizmoLocalSpace == 0);
    // The centre is tried before the axes because all three capsules begin inside it and would
    // otherwise take the hit.
    if (object && m_gizmoMode == kModeScale && ray.IntersectsSphere(BoundingSphere(centre, kScaleCentreRadius * m_gizmoSize)))
        m_activeAxis = kAxisCentre;
    else
        for (uint8_t axis = kAxisX; axis <= kAxisZ; ++axis)
        {
            const Vector3 direction = worldAxes ? kWorldAxes[axis - 1] : ObjectAxis(object, axis);
            if (ray.IntersectsCylinder(Capsule(centre, centre + direction * m_gizmoSize, kAxisCapsuleRadius * m_gizmoSize)))
            {
                // The first axis hit wins, in the order X, Y, Z, and not the one nearest to the
                // pointer.
                m_activeAxis = axis;
                break;
            }
        }

    // The locks: the mode's three enable bytes; the centre needs all three.
    const uint8_t* enabled = m_axisEnabled + 3 * (m_gizmoMode - 1);
    // A locked part is dropped after the search, so it still hides the parts behind it: a hit on a
    // locked X does not fall through to Y.
    bool           allowed = true;
    if (m_activeAxis == kAxisCentre) allowed = enabled[0] && enabled[1] && enabled[2];
    else if (m_activeAxis != kAxisNone) allowed = enabled[m_activeAxis - 1] != 0;
    if (m_activeAxis == kAxisY && m_gizmoMode == kModeMove && m_gizmoVariant == kVariantFlat) allowed = false;
    if (!allowed) m_activeAxis = kAxisNone;
}

bool SceneEditionData::IsAxisActive(uint32_t axis) const
{
    // The range check also protects the index below, which runs from 0 for moving along X to 3 * 2
    // + 2 = 8 for scaling along Z.
    if (m_gizmoHidden || !HasMode(m_gizmoMode) || axis < kAxisX || axis > kAxisZ) return false;
    if (!m_axisEnabled[3 * (m_gizmoMode - 1) + (axis - 1)]) return false;
    // While dragging, only the axis held counts, except that the scale centre drives all three at
    // once.
    return !m_dragging || m_activeAxis == axis || (m_gizmoMode == kModeScale && m_activeAxis == kAxisCentre);
}

Vector3 SceneEditionData::GetMoveDelta(const Ray& fromRay, const Ray& toRay)
{
    Object* object = nullptr;
    Vector3 centre;
    if (m_activeAxis < kAxisX || m_activeAxis > kAxisZ || !GetGizmoCentre(object, centre)) return Vector3::Zero();
    const Vector3 axis = object && m_gizmoLocalSpace == 1 ? ObjectAxis(object, m_activeAxis) : kWorldAxes[m_activeAxis - 1];
    const float   fromLength = fromRay.GetDirection().GetLength();
    if (axis.GetSquaredLength() == 0.0f || fromLength == 0.0f) return Vector3::Zero();
    // The pointer's movement at the end of the segment, scaled to the object's distance.
    const Vector3 moved     = toRay.end - fromRay.end;
    // Similar triangles bring the movement at the segment's end back to the object's distance: a
    // segment of length 100 whose end moves by 5 gives 5 / 100 * 20 = 1 for an object 20 away. The
    // axis supplies only direction and sign.
    float         magnitude = moved.GetLength() / fromLength * Distance(fromRay.start, centre);
    if (Vector3::Dot(moved, axis) < 0.0f) magnitude = -magnitude;
    return axis * magnitude;
}

Vector3 SceneEditionData::GetGroundMoveDelta(const Ray& fromRay, const Ray& toRay)
{
    Object* object = GetLastSelectedObject(kAllObjects);
    const float fromLength = fromRay.GetDirection().GetLength();
    if (!object || m_activeAxis == kAxisNone || fromLength == 0.0f) return Vector3::Zero();
    const Vector3 position = GetGlobalPosition(object->GetTransform());
    // The same scaling by distance as in GetMoveDelta, here applied to x and z separately.
    const float   f        = Distance(fromRay.start, position) / fromLength;
    Vector3       delta    = Vector3::Zero();
    // With Y active neither test passes: the object keeps its place in the plane and only its
    // height is set from the ground.
    if (m_activeAxis == kAxisX || m_activeAxis == kAxisCentre) delta.x = f * (toRay.end.x - fromRay.end.x);
    if (m_activeAxis == kAxisZ || m_activeAxis == kAxisCentre) delta.z = f * (toRay.end.z - fromRay.end.z);

    // A vertical cast through the sector that holds the object, or through the usual height
    // of a scene outside every sector.
    float top = kGroundCastTop, length = kGroundCastLength;
    const SceneSectorManager* sectors = m_scene->GetSectorManager();
    const int32_t             index   = sectors ? sectors->GetSectorAtPoint(position) : -1;
    // The index is -1 when there is no manager, and a negative index falls back to the default
    // cast, from 250 down to -50.
    if (const SceneSector* sector = index >= 0 ? sectors->GetSector(uint32_t(index)) : nullptr)
    {
        top    = sector->box.max.y;
        length = sector->box.max.y - sector->box.min.y;
    }
    const Ray cast(Vector3(position.x + delta.x, top, position.z + delta.z), Vector3(position.x + delta.x, top - length, position.z + delta.z));

    float          best = FLT_MAX;
    bool           hit  = false;
    Array<Object*> shapes;
    m_scene->CollectObjects(ObjectAttributes::kTypeShape, shapes);
    for (Object* candidate : shapes)
    {
        // The selected objects move together: none is ground for another.
        if (candidate == object || object->IsAncestorOf(candidate) || (GetObjectBits(candidate) & kObjectSelected)) continue;
        uint32_t subset = 0, triangle = 0;
        float    d      = 0.0f;
        // Shapes and terrain compete for the same smallest value, so the highest surface under the
        // target point wins, whichever kind it is.
        if (candidate->GetShapeAttributes()->GetNearestSegmentHit(cast, &subset, &d, &triangle) && d < best)
        {
            best = d;
            hit  = true;
        }
    }
    float d = 0.0f;
    if (Terrain* terrain = m_scene->GetTerrain())
        if (terrain->IntersectRayWithVisibleNodes(cast, d) && d < best)
        {
            best = d;
            hit  = true;
        }
    // With nothing below, y stays 0 and the object keeps its height.
    if (!hit) return delta;

    // The distances compared above are squared, hence the root: a best of 2500 from a top of 250
    // puts the ground at 200.
    const float            ground   = top - std::sqrt(best);
    ObjectShapeAttributes* shape    = object->GetShapeAttributes();
    GFXMeshInstance*       instance = shape ? shape->GetMeshInstance() : nullptr;
    const GFXMesh*         mesh     = instance ? instance->GetMesh() : nullptr;
    if (mesh)
    {
        // The mesh rests on the ground: its world box's bottom goes to the hit.
        const BoundingBox meshBox = ToWorld(mesh->GetBoundingBox(), object->GetTransform().GetGlobalMatrix());
        // Half the mesh's height above the ground is where the centre must go. With ground 2, a
        // mesh box 4 high and the centre now at 10, the delta is 2 + 2 - 10 = -6.
        delta.y = ground + (meshBox.max.y - meshBox.min.y) * 0.5f - object->GetBoundingBox().GetCenter().y;
    }
    else
        delta.y = ground - position.y;
    return delta;
}

Quaternion SceneEditionData::GetRotationDelta(const Ray& fromRay, const Ray& toRay)
{
    Object* object = GetLastSelectedObject(kAllObjects);
    if (!object || m_activeAxis < kAxisX || m_activeAxis > kAxisZ) return Quaternion::Identity();
    const float   span  = DragSpan(fromRay, toRay);
    const Vector3 cross = Vector3::Cross(fromRay.GetDirection().GetNormalized(), ObjectAxis(object, m_activeAxis));
    // The cross product is at right angles to both the view direction and the axis, so its dot
    // product with the pointer's movement tells on which side of the axis the pointer went, and
    // with that the sign.
    const float   angle = Vector3::Dot(cross, toRay.end - fromRay.end) > 0.0f ? -span : span;
    Quaternion    turn;
    // The turn is built on the plain unit axis of that number, although the sign was judged with
    // the object's axis in world space.
    turn.SetFromAxisAngle(kWorldAxes[m_activeAxis - 1], angle);
    return turn;
}

Vector3 SceneEditionData::GetScaleDelta(const Ray& fromRay, const Ray& toRay, const Vector3& uniformAxis)
{
    // The result is a factor per axis, so 1 means no change and is also what an inactive gizmo
    // returns.
    Vector3 scale(1.0f, 1.0f, 1.0f);
    Object* object = GetLastSelectedObject(kAllObjects);
    if (!object || m_activeAxis < kAxisX || m_activeAxis > kAxisCentre) return scale;
    const Vector3 axis = m_activeAxis == kAxisCentre ? uniformAxis : ObjectAxis(object, m_activeAxis);
    float         step = DragSpan(fromRay, toRay);
    // Moving against the axis shrinks: a span of 0.3 on X then gives a scale of (0.7, 1, 1).
    if (Vector3::Dot(toRay.end - fromRay.end, axis) < 0.0f) step = -step;
    switch (m_activeAxis)
    {
    case kAxisX: scale.x += step; break;
    case kAxisY: scale.y += step; break;
    case kAxisZ: scale.z += step; break;
    default:
    {
        // Keeps the factor positive: a step of -1.4 becomes -0.9, and each axis is scaled by 0.1
        // and not by -0.4.
        const float uniform = std::fmax(step, kMinUniformScaleStep);
        scale += Vector3(uniform, uniform, uniform);
        break;
    }
    }
    return scale;
}

bool SceneEditionData::BuildTerrainQuad(const Vector2& centre, const Vector2& size)
{
    // Emptied before the terrain is looked up, so a scene without one leaves no old rectangle
    // behind.
    m_terrainQuad.RemoveAll(false);
    Terrain* terrain = m_scene ? m_scene->GetTerrain() : nullptr;
    if (!terrain) return false;
    Array<Terrain::QuadCorner> corners;
    terrain->BuildQuad(centre.x, centre.y, size.x, size.y, corners);
    for (const Terrain::QuadCorner& corner : corners)
    {
        EditionQuadVertex vertex;
        vertex.position = Vector3(corner.words[0], corner.words[1], corner.words[2]);
        vertex.value[0] = corner.words[6];
        vertex.value[1] = corner.words[7];
        // A failed add ends the copy, and the vertices added before it stay.
        if (m_terrainQuad.Add(vertex) == Array<EditionQuadVertex, kMemoryTagMisc>::kInvalidIndex) break;
    }
    return true;
}
