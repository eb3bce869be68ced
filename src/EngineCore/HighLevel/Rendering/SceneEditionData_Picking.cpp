// Picking of SceneEditionData: selection by screen rectangle, and the world geometry of
// selected items and of the whole selection.
#include <cmath>
#include <cstring>
#include "EngineCore/HighLevel/Object/Object.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectAttributes.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectCameraAttributes.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectLightAttributes.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectProjectorAttributes.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectSensorAttributes.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectSfxAttributes.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectShapeAttributes.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ParticleAttractorField.h"
#include "EngineCore/HighLevel/Rendering/SceneEditionData.h"
#include "EngineCore/HighLevel/Scene/Scene.h"
#include "EngineCore/HighLevel/Scene/SceneNavigationMesh.h"
#include "EngineCore/HighLevel/Scene/SceneNavigationNode.h"
#include "EngineCore/HighLevel/Terrain/Terrain.h"
#include "EngineCore/HighLevel/Terrain/TerrainChunk.h"
#include "EngineCore/LowLevel/Graphics/GFXIndexBuffer.h"
#include "EngineCore/LowLevel/Graphics/GFXMesh.h"
#include "EngineCore/LowLevel/Graphics/GFXMeshInstance.h"
#include "EngineCore/LowLevel/Graphics/GFXMeshSubset.h"
#include "EngineCore/LowLevel/Graphics/GFXParticleSystem.h"
#include "EngineCore/LowLevel/Graphics/GFXParticleSystemInstance.h"
#include "EngineCore/LowLevel/Graphics/GFXPolygonTrailInstance.h"
#include "EngineCore/LowLevel/Graphics/GFXSkeletonInstance.h"
#include "EngineCore/LowLevel/Graphics/GFXVertexBuffer.h"
#include <cfloat>
#include "EngineCore/LowLevel/Core/Capsule.h"
#include "EngineCore/LowLevel/Core/Frustum.h"
#include "EngineCore/LowLevel/Core/Matrix44.h"
#include "EngineCore/LowLevel/Core/Transform.h"

namespace
{
// Items that stand for a point (placed items, chunks, nodes, triangles) get a unit box and
// sphere so that the overlay and the selection bounds can frame them.
const float kPointHalfExtent = 0.5f;
// The sphere encloses the unit box: the box corners lie sqrt(0.75), about 0.87, from the centre,
// within a radius of 1.
const float kPointRadius     = 1.0f;
// The selection box starts inverted at this size, so that any item widens it.
const float kSelectionBoxStart = 9999.0f;
// Below this magnitude a matrix's w counts as zero, and GetGlobalPosition leaves the translation
// undivided rather than blow it up.
const float kUndividedW        = 1e-6f;

// Which object kind and selection kind a rectangle tool takes; false for tools that take no object.
bool ToolObjectKind(int32_t tool, uint32_t& mask, int32_t& kind)
{
    // A case that breaks goes on to the shared exit, where kind becomes the same bit as mask, so a
    // toggled item carries the kind of its object. kToolAll returns early with kind 0. The default
    // case returns before writing, so on false both outputs keep what the caller put in them.
    switch (tool)
    {
    case SceneEditionData::kToolAll: mask = SceneEditionData::kAllObjects; kind = 0; return true;
    case SceneEditionData::kToolCameras: mask = ObjectAttributes::kTypeCamera; break;
    case SceneEditionData::kToolGroups: mask = ObjectAttributes::kTypeGroup; break;
    case SceneEditionData::kToolLights: mask = ObjectAttributes::kTypeLight; break;
    case SceneEditionData::kToolSfx: mask = ObjectAttributes::kTypeSfx; break;
    case SceneEditionData::kToolShapes: mask = ObjectAttributes::kTypeShape; break;
    case SceneEditionData::kToolSensors: mask = ObjectAttributes::kTypeSensor; break;
    case SceneEditionData::kToolOccluders: mask = ObjectAttributes::kTypeOccluder; break;
    case SceneEditionData::kToolProjectors: mask = ObjectAttributes::kTypeProjector; break;
    default: return false;
    }
    kind = int32_t(mask);
    return true;
}

// Signed copies of the two bits, because the kind of a selection item is signed and is compared
// with them directly.
const int32_t kSfxKind    = int32_t(ObjectAttributes::kTypeSfx);
const int32_t kSensorKind = int32_t(ObjectAttributes::kTypeSensor);

// Kind 0 and the object kind bits other than sfx and sensor name a whole object.
bool NamesWholeObject(int32_t kind)
{
    if (kind == 0) return true;
    // kind & (kind - 1) is zero just for a single bit: 16 & 15 = 0 passes, while 6 & 5 = 4 fails.
    // Sfx and sensor kinds are left out because their items name one element of the object, such
    // as an emitter or a sensor shape, and need bounds of their own.
    return kind > 0 && kind <= 512 && (kind & (kind - 1)) == 0 && kind != kSfxKind && kind != kSensorKind;
}

// Works per component, so that a vector that was turned, or taken between unordered corners,
// becomes an extent without negative parts.
Vector3 Abs(const Vector3& v) { return Vector3(std::fabs(v.x), std::fabs(v.y), std::fabs(v.z)); }

// The rectangle and the camera a rectangle selection tests points against.
struct RectangleTest
{
    // Borrowed from the active camera's object and read without a check, so it must be set and
    // non-null before Hits is called.
    const ObjectCameraAttributes* camera;
    // Hits needs x0 <= x1 and y0 <= y1; ApplyRectangle sorts the two dragged corners to ensure
    // this.
    float                         x0, x1, y0, y1;

    bool Hits(const Vector3& p) const
    {
        // A point must be on the inner side of all the frustum planes before its projection is
        // looked at. A perspective divide can bring a point behind the camera back into the screen
        // range, so the rectangle alone would not be enough.
        const Frustum& frustum = camera->GetFrustum();
        for (const Plane& plane : frustum.planes)
            if (plane.GetDistance(p) < 0.0f) return false;
        const Vector3 s = camera->GetViewProjection().ProjectPoint(p);
        // The comparisons are strict, so a rectangle without width or height hits nothing, and
        // neither does a point exactly on an edge or at depth 0 or 1.
        return s.x > x0 && s.x < x1 && s.y > y0 && s.y < y1 && s.z > 0.0f && s.z < 1.0f;
    }
};
} // namespace

// Takes the cheapest source that is up to date: the local translation when there is no parent, a
// freshly computed translation while the cached matrix is out of date, and otherwise the cached
// matrix itself.
Vector3 SceneEditionData::GetGlobalPosition(Transform& transform)
{
    if (!transform.GetParent()) return transform.GetTranslation();
    // While this flag is set the cached matrix may still describe an earlier placement, so this
    // test has to come before the matrix is read.
    if (transform.TestFlag(Transform::kGlobalDirty)) return transform.ComputeGlobalTranslation();
    const float*  m = transform.GetGlobalMatrix().m;
    const Vector3 t(m[12], m[13], m[14]);
    // The translation sits in elements 12 to 14 and w in 15: (2, 4, 6) with w = 2 gives (1, 2, 3).
    return std::fabs(m[15]) < kUndividedW ? t : t * (1.0f / m[15]);
}

// ---- tool and rectangle selection ----

void SceneEditionData::SetTool(int32_t tool)
{
    // Choosing the current tool again must change nothing, otherwise the clearing below would drop
    // the user's selection.
    if (tool == m_tool) return;
    // Must run before m_tool changes, as it is the old value that tells whether a shape is still
    // being edited and has to be let go.
    if (m_tool == kToolMeshEdit) SetEditedShape(nullptr);
    m_tool = tool;
    // Mesh editing takes its shape from the object selection, so that selection is kept on
    // entering this tool and cleared for the others. With no shape selected the edited shape
    // becomes null.
    if (tool == kToolMeshEdit) SetEditedShape(GetFirstSelectedObject(ObjectAttributes::kTypeShape));
    else ClearObjectSelection();
    // Navigation nodes are deselected on any real change of tool, mesh editing included.
    ClearSelection(kKindNavNode);
}

// With set true, items inside the rectangle take the state given by on; with set false, on is
// ignored and each item hit is flipped. The tool decides which things are tested: objects first,
// then navigation nodes, then terrain chunks or placed items. Items outside the rectangle are not
// touched.
void SceneEditionData::ApplyRectangle(bool set, bool on)
{
    Object* cameraObject = m_scene ? m_scene->GetActiveCamera() : nullptr;
    const ObjectCameraAttributes* camera = cameraObject ? cameraObject->GetCameraAttributes() : nullptr;
    // Without an active camera there is no view to test against, so the selection stays as it is.
    // Past this point m_scene is known to be non-null, and the code below relies on that.
    if (!camera) return;
    RectangleTest rect;
    rect.camera = camera;
    // The rectangle may be dragged in any direction. Corners (0.6, 0.2) and (0.1, 0.5) give x from
    // 0.1 to 0.6 and y from 0.2 to 0.5.
    rect.x0     = std::fmin(m_rectCornerA[0], m_rectCornerB[0]);
    rect.x1     = std::fmax(m_rectCornerA[0], m_rectCornerB[0]);
    rect.y0     = std::fmin(m_rectCornerA[1], m_rectCornerB[1]);
    rect.y1     = std::fmax(m_rectCornerA[1], m_rectCornerB[1]);

    uint32_t mask = 0;
    int32_t  kind = 0;
    if (ToolObjectKind(m_tool, mask, kind))
    {
        // The layer lock stops object tools here; the navigation and terrain branches below do not
        // consult it.
        if (IsLayerLocked(m_currentLayer)) return;
        Array<Object*> objects;
        // The objects are gathered into a list of their own first, so the loop does not walk a
        // scene structure while the selection changes.
        m_scene->CollectObjects(mask, objects);
        for (Object* object : objects)
        {
            // The camera the view is seen through is left out, as are objects that the display
            // filter hides, so nothing unseen gets selected.
            if (object == cameraObject || !IsObjectDisplayed(object)) continue;
            // The centre of the world box, or failing that the position.
            const BoundingBox& box = object->GetBoundingBox();
            if (!rect.Hits(box.GetCenter()) && !rect.Hits(GetGlobalPosition(object->GetTransform()))) continue;
            // Setting goes through SelectObject and so through the group rules of
            // ApplyObjectSelection. Toggling works directly on an item of the tool's kind that
            // names the object by its ID.
            if (set) SelectObject(object, on);
            else ToggleSelection(SelectionItem{kind, object->GetID(), 0, 0});
        }
        return;
    }

    if (m_tool == kToolNavNodes)
    {
        SceneNavigationMesh* mesh = m_scene->GetNavigationMesh();
        // The mesh is tested inside the loop condition, so a scene without a navigation mesh runs
        // no iteration.
        for (uint32_t i = 0; mesh && i < mesh->GetNodeCount(); ++i)
        {
            SceneNavigationNode* node = mesh->GetNode(int32_t(i));
            if (!rect.Hits(node->position)) continue;
            const SelectionItem item{kKindNavNode, i, 0, 0};
            // Read before Select, which changes the very state that IsSelected reports.
            const bool          wanted = set ? on : !IsSelected(item);
            Select(item, wanted);
            // Bit 0 of the node mirrors its place in the selection list and must change together
            // with it. The other bits are preserved: with on false, a value of 5 becomes 4.
            if (set) node->selection = uint8_t(on ? node->selection | 1u : node->selection & ~1u);
            else node->selection ^= 1u;
        }
        return;
    }

    Terrain* terrain = m_scene->GetTerrain();
    // Reached for all remaining tools, so those that do not work on terrain leave here, as does a
    // scene without one.
    if (!terrain || (m_tool != kToolTerrainChunks && m_tool != kToolTerrainItems)) return;
    for (uint32_t c = 0; c < terrain->GetChunkCount(); ++c)
    {
        const TerrainChunk* chunk = terrain->GetChunk(c);
        if (m_tool == kToolTerrainChunks)
        {
            // A chunk counts by the centre of its box alone. One that merely overlaps the
            // rectangle, with its centre outside, is not picked.
            if (!rect.Hits(chunk->GetBox().GetCenter())) continue;
            const SelectionItem item{kKindTerrainChunk, c, 0, 0};
            // One expression serves both modes: the given state when setting, the opposite of the
            // current one when toggling.
            Select(item, set ? on : !IsSelected(item));
            continue;
        }
        const TerrainChunk::VegetationTable& layers = chunk->GetVegetation();
        for (uint32_t l = 0; l < layers.GetCount(); ++l)
        {
            const TerrainChunkVegetation& entry = layers.GetValueAt(l);
            for (uint32_t k = 0; k < entry.instances.GetCount(); ++k)
            {
                // Instance positions are tested as they stand, without a chunk transform;
                // GetItemGeometry reads them the same way.
                const float* p = entry.instances[k].position;
                if (!rect.Hits(Vector3(p[0], p[1], p[2]))) continue;
                // The item stores the layer's key, not its position l in the table, because
                // GetItemGeometry and the deletion code look the layer up by key. Keys 4 and 9 at
                // positions 0 and 1 must be stored as 4 and 9.
                const SelectionItem item{kKindTerrainItem, c, layers.GetKeyAt(l), k};
                Select(item, set ? on : !IsSelected(item));
            }
        }
    }
}

// ---- hover pick ----

namespace
{
// Hits this near the segment's start are the pointer's own object, not a pick.
const float kHoverMinSquaredDistance = 0.0025f;
// These fixed radii, in world units, give things without a surface of their own something for the
// pointer to hit.
const float kLightSphereRadius       = 0.2f;
const float kGroupSphereRadius       = 0.1f;
const float kCameraSphereRadius      = 0.5f;
const float kProjectorEdgeRadius     = 0.1f;
// Multiplied by the distance to the camera, so the hit sphere grows as the object recedes and
// covers about the same part of the screen.
const float kDummyScreenFactor       = 0.015f;
const float kSfxScreenFactor         = 0.025f;
// Lower limit for the scaled radii; it also applies when there is no camera and the distance
// counts as 0.
const float kMinScreenRadius         = 0.001f;
const float kHoverFallbackDistance   = 20.0f;
const float kCornerDeterminant       = 1e-6f;

bool ToolIn(int32_t tool, std::initializer_list<int32_t> tools)
{
    for (int32_t t : tools)
        if (t == tool) return true;
    return false;
}

// The point where three planes meet, by Cramer's rule; false when they nearly do not.
bool IntersectPlanes(const Plane& p, const Plane& q, const Plane& r, Vector3& out)
{
    // The determinant of the three normals. It nears zero when two planes are almost parallel or
    // all three share a direction, and dividing by it would throw the corner far away. On false,
    // out is not written.
    const float det = p.a * (q.b * r.c - q.c * r.b) - p.b * (q.a * r.c - q.c * r.a) + p.c * (q.a * r.b - q.b * r.a);
    if (std::fabs(det) < kCornerDeterminant) return false;
    // A plane is ax + by + cz + d = 0, so the right-hand sides are the negated d. The planes x =
    // 1, y = 2 and z = 3 have d of -1, -2 and -3, determinant 1, and meet at (1, 2, 3).
    const float d0 = -p.d, d1 = -q.d, d2 = -r.d;
    out.x = (d0 * (q.b * r.c - q.c * r.b) - p.b * (d1 * r.c - q.c * d2) + p.c * (d1 * r.b - q.b * d2)) / det;
    out.y = (p.a * (d1 * r.c - q.c * d2) - d0 * (q.a * r.c - q.c * r.a) + p.c * (q.a * d2 - d1 * r.a)) / det;
    out.z = (p.a * (q.b * d2 - d1 * r.b) - p.b * (q.a * d2 - d1 * r.a) + d0 * (q.a * r.b - q.b * r.a)) / det;
    return true;
}
} // namespace

bool SceneEditionData::TestHoverCandidate(Object* object, const Ray& segment, float& best) const
{
    bool  hit   = false;
    // The one place where a hit is accepted. Distances are squared, so the lower limit of 0.0025
    // stands for 0.05 units. The strict comparison with best means that on a tie the earlier hit
    // stays.
    auto  Take  = [&](bool met, float d) {
        if (met && d > kHoverMinSquaredDistance && d < best)
        {
            best = d;
            hit  = true;
        }
    };
    auto Sphere = [&](const Vector3& c, float r) {
        float d = 0;
        const bool met = segment.IntersectSphere(BoundingSphere(c, r), d);
        Take(met, d);
    };
    auto CapsuleTest = [&](const Vector3& a, const Vector3& b, float r) {
        float d = 0;
        const bool met = segment.IntersectCylinder(Capsule(a, b, r), d);
        Take(met, d);
    };
    Transform&    transform = object->GetTransform();
    const Vector3 position  = GetGlobalPosition(transform);
    Object*       camera    = m_scene->GetActiveCamera();

    if (object->HasKind(ObjectAttributes::kTypeShape) && ToolIn(m_tool, {0, 5, 10, 12, 13, 14}))
    {
        uint32_t subset = 0, triangle = 0;
        float    d      = 0;
        // Shapes are tested by their geometry. The subset and triangle are dropped here, because a
        // nearer object may still win; UpdateHover asks again for the winner.
        const bool met = object->GetShapeAttributes()->GetNearestSegmentHit(segment, &subset, &d, &triangle);
        Take(met, d);
    }
    if (object->HasKind(ObjectAttributes::kTypeLight) && ToolIn(m_tool, {0, 3}))
    {
        const uint16_t type = object->GetLightAttributes()->GetType();
        // Type 1 is hit as a ball at the light's position, type 2 as a capsule running from there
        // against the global z axis. Other types add no hit volume, so they cannot be hovered
        // through their light.
        if (type == 1) Sphere(position, kLightSphereRadius);
        else if (type == 2) CapsuleTest(position, position - transform.GetGlobalZAxis(), kLightSphereRadius);
    }
    if (object->HasKind(ObjectAttributes::kTypeSensor) && ToolIn(m_tool, {0, 6}))
    {
        const ObjectSensorAttributes* sensor = object->GetSensorAttributes();
        // All shapes of the sensor compete through the same best, so the nearest one decides the
        // object's distance.
        for (uint32_t i = 0; i < sensor->GetShapeCount(); ++i)
        {
            const uint8_t type = sensor->GetShapeAt(i).shapeType;
            if (type == ObjectSensorAttributes::kShapeTypeSphere)
            {
                Vector3 c;
                float   r = 0;
                sensor->GetWorldSphereAt(i, c, r);
                Sphere(c, r);
            }
            else if (type == ObjectSensorAttributes::kShapeTypeBox)
            {
                // The box lies in the object's axes: the segment goes there instead. RotateVector
                // applies the inverse of the rotation a quaternion stands for, so the global
                // rotation itself takes world directions into the object's axes.
                BoundingBox box;
                sensor->GetScaledBoxAt(i, box.min, box.max);
                const Quaternion rotation = transform.GetGlobalRotation();
                // The segment is shifted and turned but not scaled. Its length is therefore
                // unchanged, and the squared distance found here can be compared with those of the
                // world-space tests.
                const Ray local(rotation.RotateVector(segment.start - position), rotation.RotateVector(segment.end - position));
                float     d = 0;
                const bool met = local.IntersectBox(box, d);
                Take(met, d);
            }
            else if (type == ObjectSensorAttributes::kShapeTypeCapsule)
            {
                Ray   axis;
                float r = 0;
                if (sensor->GetCapsule(axis, r)) CapsuleTest(axis.start, axis.end, r);
            }
        }
    }
    if (object->HasKind(ObjectAttributes::kTypeGroup) && ToolIn(m_tool, {0, 2})) Sphere(position, kGroupSphereRadius);
    // Without an active camera the distance is 0, and the scaled spheres below shrink to
    // kMinScreenRadius.
    const float cameraDistance = camera ? (GetGlobalPosition(camera->GetTransform()) - object->GetBoundingBox().GetCenter()).GetLength() : 0.0f;
    // 0x3FF covers the ten object kind bits, so this branch serves objects that have none of them
    // and would otherwise offer nothing to hit.
    if (!object->HasKind(0x3FF) && m_tool == kToolAll)
    {
        const ObjectCameraAttributes* lens = camera ? camera->GetCameraAttributes() : nullptr;
        const float viewSize = lens ? 2.0f * std::tan(lens->GetFieldOfView()) : 0.0f;
        // With a distance of 10 and a viewSize of 1 the radius is 0.015 * 10 * 1 = 0.15. A wider
        // view enlarges the sphere, to make up for objects looking smaller in it.
        Sphere(object->GetBoundingBox().GetCenter(), std::fmax(kMinScreenRadius, kDummyScreenFactor * cameraDistance * viewSize));
    }
    if (object->HasKind(ObjectAttributes::kTypeSfx) && ToolIn(m_tool, {0, 4}))
        Sphere(object->GetBoundingBox().GetCenter(), std::fmax(kMinScreenRadius, kSfxScreenFactor * cameraDistance));
    if (object->HasKind(ObjectAttributes::kTypeCamera) && ToolIn(m_tool, {0, 1})) Sphere(position, kCameraSphereRadius);
    if (object->HasKind(ObjectAttributes::kTypeProjector) && ToolIn(m_tool, {0, 15}))
    {
        // Corners near, far x left, right x bottom, top; an edge joins corners that differ in one.
        const Frustum& f = object->GetProjectorAttributes()->GetFrustum();
        // The index bits choose the planes: 4 for far, 2 for right, 1 for top. Corner 5 is thus
        // far, left, top.
        Vector3        corner[8];
        bool           made[8];
        for (int k = 0; k < 8; ++k)
            made[k] = IntersectPlanes(f.planes[(k & 4) ? Frustum::kFar : Frustum::kNear], f.planes[(k & 2) ? Frustum::kRight : Frustum::kLeft],
                                      f.planes[(k & 1) ? Frustum::kTop : Frustum::kBottom], corner[k]);
        for (int k = 0; k < 8; ++k)
            for (int bit = 1; bit < 8; bit <<= 1)
            {
                // Setting a bit that is already set gives k itself and is skipped, so each of the
                // 12 edges is tested once, from its lower corner. Corner 1 leads to 3 and 5.
                const int other = k | bit;
                // A corner that could not be computed leaves its edges out.
                if (other != k && made[k] && made[other]) CapsuleTest(corner[k], corner[other], kProjectorEdgeRadius);
            }
    }
    return hit;
}

// Finds what lies nearest under the pointer in three steps: objects, then terrain if it is nearer
// still, then subset and triangle of a hovered shape. If nothing is hit, a point on the ground
// grid or ahead of the camera is used, so that m_hoverPoint still follows the pointer.
void SceneEditionData::UpdateHover()
{
    if (!m_scene) return;
    const Ray segment = m_currentRay;
    // A squared distance shared by all tests below; starting at the largest float lets any
    // accepted hit replace it.
    float     best    = FLT_MAX;
    Object*   found   = nullptr;
    Object*   camera  = m_scene->GetActiveCamera();
    Array<Object*> candidates;
    m_scene->CollectObjectsOnSegment(kAllObjects, segment, candidates);
    const bool locked = IsLayerLocked(m_currentLayer);
    for (Object* object : candidates)
    {
        // A locked layer rules out all objects, though the terrain can still be hovered. The
        // active camera is skipped because the view is seen through it.
        if (locked || object == camera || !IsObjectDisplayed(object)) continue;
        // Since the test returns true just for an improvement, the last object to pass is the
        // nearest one.
        if (TestHoverCandidate(object, segment, best)) found = object;
    }

    Vector3 direction = segment.GetDirection();
    const float length = direction.GetLength();
    // Guards against a segment of no length, whose direction stays zero; hit points then fall on
    // the start point.
    if (length > 0.0f) direction *= 1.0f / length;
    m_hoveredTerrainChunk = -1;
    Terrain* terrain      = m_scene->GetTerrain();
    float    d            = 0;
    bool     anyHit       = found != nullptr;
    // Runs after the objects so that best holds their nearest hit: terrain wins just when it lies
    // in front of them.
    if (terrain && terrain->IntersectRayWithVisibleNodes(segment, d) && d > kHoverMinSquaredDistance && d < best)
    {
        best              = d;
        anyHit            = true;
        uint32_t chunk    = 0;
        // d is squared, so its root is needed to walk along the unit direction: d = 25 means 5
        // units from the start.
        const Vector3 at  = segment.start + direction * std::sqrt(d);
        // The terrain may be hit where no chunk is found; the index is then -1 although the hover
        // point still lies on the terrain.
        m_hoveredTerrainChunk = terrain->FindChunkAtPoint(at, false, chunk) ? int32_t(chunk) : -1;
        // Terrain in front hides the object behind it, so chunk and object are not hovered at the
        // same time.
        found             = nullptr;
    }
    m_hoveredObject = found;

    if (anyHit) m_hoverPoint = segment.start + direction * std::sqrt(best);
    else if (camera)
    {
        const Vector3 eye   = GetGlobalPosition(camera->GetTransform());
        // Half the width of the square, centred on the origin, in which a ground point is
        // accepted: 20 cells of size 2 allow x and z from -40 to 40.
        const float   limit = float(m_gridCellCount) * m_gridCellSize;
        const Plane   ground{0.0f, 1.0f, 0.0f, 0.0f};
        // Set first as the fallback, and kept when the ray misses the ground or meets it beyond
        // the grid.
        m_hoverPoint        = eye + direction * kHoverFallbackDistance;
        if (segment.IntersectPlane(ground, d, false))
        {
            Vector3 p = eye + direction * std::sqrt(d);
            // Pins the point to the ground plane, free of any remainder from the root and the
            // multiplication.
            p.y       = 0.0f;
            if (std::fabs(p.x) <= limit && std::fabs(p.z) <= limit) m_hoverPoint = p;
        }
    }

    // Cleared on each update so that no subset of an earlier object lingers. m_hoveredTriangle is
    // not cleared, so it has a meaning just while m_hoveredSubsetIndex is not -1.
    m_hoveredSubset      = nullptr;
    m_hoveredSubsetIndex = -1;
    if (m_hoveredObject && m_hoveredObject->HasKind(ObjectAttributes::kTypeShape))
    {
        uint32_t subset = 0, triangle = 0;
        float    sd     = 0;
        ObjectShapeAttributes* shape = m_hoveredObject->GetShapeAttributes();
        // The object may have been hit through another of its kinds, a light for example, so the
        // segment can miss its shape; the subset index then stays -1.
        if (shape->GetNearestSegmentHit(segment, &subset, &sd, &triangle))
        {
            m_hoveredSubsetIndex = int32_t(subset);
            m_hoveredTriangle    = int32_t(triangle);
            const GFXMeshInstance* instance = shape->GetMeshInstance();
            m_hoveredSubset = instance ? instance->FindSubsetOverride(subset) : nullptr;
        }
    }
}

// ---- item geometry ----

bool SceneEditionData::GetItemGeometry(const SelectionItem& item, Vector3& position, Vector3& half, float& radius) const
{
    // Point-sized bounds are set first, so branches for point-like items need to supply just the
    // position. What a, b and c mean depends on the kind. On false, position may be unwritten and
    // must not be used.
    half   = Vector3(kPointHalfExtent, kPointHalfExtent, kPointHalfExtent);
    radius = kPointRadius;
    if (item.kind == kKindTerrainItem)
    {
        Terrain*                      terrain = m_scene ? m_scene->GetTerrain() : nullptr;
        const TerrainChunk*           chunk   = terrain ? terrain->GetChunk(item.a) : nullptr;
        const TerrainChunkVegetation* entry   = chunk ? chunk->GetVegetation().Get(item.b) : nullptr;
        // Items are indices, not pointers, and may outlive what they name, so layer and index are
        // checked on each call.
        if (!entry || item.c >= entry->instances.GetCount()) return false;
        const float* p = entry->instances[item.c].position;
        position       = Vector3(p[0], p[1], p[2]);
        return true;
    }
    if (item.kind == kKindTerrainChunk)
    {
        Terrain*            terrain = m_scene ? m_scene->GetTerrain() : nullptr;
        const TerrainChunk* chunk   = terrain ? terrain->GetChunk(item.a) : nullptr;
        if (!chunk) return false;
        // Just the centre is used: a chunk is framed by the unit box around it and not by its full
        // size.
        position = chunk->GetBox().GetCenter();
        return true;
    }
    if (item.kind == kKindNavNode)
    {
        const SceneNavigationMesh* mesh = m_scene ? m_scene->GetNavigationMesh() : nullptr;
        if (!mesh || item.a >= mesh->GetNodeCount()) return false;
        position = mesh->GetNode(int32_t(item.a))->position;
        return true;
    }

    // From here on, a is the ID of an object for all remaining kinds.
    Object* object = FindObject(item.a);
    if (!object) return false;
    Transform& transform = object->GetTransform();
    if (NamesWholeObject(item.kind))
    {
        const BoundingBox& box = object->GetBoundingBox();
        // The position is the object's origin, which can lie away from the centre of its box. That
        // is why GetItemBox and GetItemSphere do not rebuild whole-object bounds from position and
        // half.
        position               = GetGlobalPosition(transform);
        // The world box and sphere are the object's own, whatever its position.
        half   = (box.max - box.min) * 0.5f;
        radius = object->GetBoundingSphere().radius;
        return true;
    }
    if (item.kind == kSfxKind)
    {
        const ObjectSfxAttributes* sfx = object->GetSfxAttributes();
        if (!sfx) return false;
        // b chooses the element list, 0 for emitters, 1 for attractor fields and 2 for trails, and
        // c is the index in it. Select fills the items with the same numbers.
        if (item.b == 0)
        {
            if (item.c >= sfx->GetParticleEmitterCount()) return false;
            const GFXParticleSystemInstance* emitter = sfx->GetParticleEmitterAt(item.c);
            const GFXParticleSystem*         system  = emitter ? emitter->GetParticleSystem() : nullptr;
            if (!emitter) return false;
            position = emitter->translation;
            // The emitter's translation is relative to its object; the call turns it into a world
            // position in place.
            transform.LocalToGlobal(position, true, true, true, true);
            const uint8_t shape = system ? system->GetShape() : uint8_t(GFXParticleSystem::kShapePoint);
            // The emitter's size: the radius of its disc, ring and sphere, the half length of its line.
            const float s = system ? system->GetShapeParameter(1) : 0.0f;
            // The emitter turns what it emits with the matrix of its rotation; the box turns
            // the same way (RotateVector would apply the inverse turn).
            Matrix44 turn;
            // The translation is zero because just directions and sizes are turned; the position
            // is already final.
            turn.SetTranslationRotation(Vector3::Zero(), emitter->rotation);
            Vector3 extent(1, 1, 1);
            if (shape == GFXParticleSystem::kShapeSphere) extent = Vector3(2 * s, 2 * s, 2 * s);
            else if (shape == GFXParticleSystem::kShapeLine) extent = Abs(turn.TransformVector(Vector3(1, 1, 2 * s)));
            else if (shape == GFXParticleSystem::kShapeDisc || shape == GFXParticleSystem::kShapeRing)
                extent = Abs(turn.TransformVector(Vector3(2 * s, 1, 2 * s)));
            // An unrotated disc of size 3 has extent (6, 1, 6), hence half (3, 0.5, 3) and radius
            // 3. Shapes not handled above keep extent 1 and half 0.5.
            half   = extent * 0.5f;
            // Relies on the order of the shape constants: those from kShapeDisc to kShapeLine take
            // the size as radius, and others take 1. A constant added within that range would be
            // treated as sized too.
            radius = shape >= GFXParticleSystem::kShapeDisc && shape <= GFXParticleSystem::kShapeLine ? s : 1.0f;
            return true;
        }
        if (item.b == 1)
        {
            if (item.c >= sfx->GetParticleAttractorFieldCount()) return false;
            const ParticleAttractorField* field = sfx->GetParticleAttractorFieldAt(item.c);
            if (!field) return false;
            position = field->GetLocalPoint(0);
            transform.LocalToGlobal(position, true, true, true, true);
            // Points 0 and 1 of the field span its size: 4 units apart in local space gives a
            // radius of 2, centred on point 0.
            radius = (field->GetLocalPoint(1) - field->GetLocalPoint(0)).GetLength() * 0.5f;
            half   = Vector3(radius, radius, radius);
            return true;
        }
        if (item.b == 2)
        {
            if (item.c >= sfx->GetTrailCount()) return false;
            const GFXPolygonTrailInstance* trail = sfx->GetTrailAt(item.c);
            if (!trail) return false;
            // The trail keeps its box in world space (its points are laid there): taken
            // through the object's transform once more it would stand off by the object's
            // placement.
            position = (trail->GetBoundingMin() + trail->GetBoundingMax()) * 0.5f;
            half     = (trail->GetBoundingMax() - trail->GetBoundingMin()) * 0.5f;
            // Half the diagonal, so the sphere encloses the box: half (3, 4, 0) gives 5.
            radius = half.GetLength();
            return true;
        }
        return false;
    }
    if (item.kind == kSensorKind)
    {
        const ObjectSensorAttributes* sensor = object->GetSensorAttributes();
        if (!sensor || item.b >= sensor->GetShapeCount()) return false;
        const SensorShape& shape = sensor->GetShapeAt(item.b);
        if (shape.shapeType == ObjectSensorAttributes::kShapeTypeSphere)
        {
            position = shape.a;
            radius   = shape.radius;
            half     = Vector3(radius, radius, radius);
        }
        else
        {
            position = (shape.a + shape.b) * 0.5f;
            // The two points need not be ordered, hence Abs. From (-1, 0, 2) to (3, 2, 0) the
            // centre is (1, 1, 1), half is (2, 1, 1) and the radius about 2.45.
            half     = Abs(shape.b - shape.a) * 0.5f;
            radius   = half.GetLength();
        }
        transform.LocalToGlobal(position, true, true, true, true);
        return true;
    }

    // The two kinds left, triangles and joints, both live in the object's mesh instance.
    const ObjectShapeAttributes* shape    = object->GetShapeAttributes();
    const GFXMeshInstance*       instance = shape ? shape->GetMeshInstance() : nullptr;
    if (!instance) return false;
    if (item.kind == kKindTriangle)
    {
        // A triangle stands for its first corner, vertex 3c, through the indices when there are.
        const GFXMesh*         mesh     = instance->GetMesh();
        const GFXMeshSubset*   subset   = mesh && item.b < mesh->GetSubsetCount() ? mesh->GetSubset(item.b) : nullptr;
        const GFXVertexBuffer* vertices = subset ? subset->GetVertexBuffer() : nullptr;
        // The limit keeps the three corner numbers of a triangle within 32 bits: 0x55555554 * 3 =
        // 0xFFFFFFFC. Without it 0x55555556 would wrap to corner 2 and pass the bounds checks
        // below.
        if (!vertices || !vertices->GetData() || !vertices->HasComponent(GFXVertexBuffer::kComponentPosition) || item.c > 0x55555554u)
            return false;
        // First the corner's place in the index buffer; with indices present it is replaced by the
        // vertex number read there, otherwise it already is the vertex number.
        uint32_t              vertex  = item.c * 3;
        const GFXIndexBuffer* indices = subset->GetIndexBuffer();
        if (indices && indices->GetData())
        {
            if (vertex >= indices->GetIndexCount()) return false;
            // The offset is computed as size_t so that a large index buffer does not overflow 32
            // bits.
            const uint8_t* at = static_cast<const uint8_t*>(indices->GetData()) + size_t(vertex) * indices->GetIndexSize();
            // Copied bytewise, since the address need not be aligned for the integer type. Sizes
            // other than 4 are read as 16 bits.
            if (indices->GetIndexSize() == 4) std::memcpy(&vertex, at, 4);
            else
            {
                uint16_t v16 = 0;
                std::memcpy(&v16, at, 2);
                vertex = v16;
            }
        }
        // Checked after the lookup, so that it covers numbers read from the index buffer as well
        // as direct ones.
        if (vertex >= vertices->GetVertexCount()) return false;
        position = GFXVertexBuffer::ReadVector(vertices->GetData() + size_t(vertex) * vertices->GetStride() +
                                               vertices->GetComponentOffset(GFXVertexBuffer::kComponentPosition));
        transform.LocalToGlobal(position, true, true, true, true);
        return true;
    }
    if (item.kind == kKindJoint)
    {
        const GFXSkeletonInstance* skeleton = instance->GetSkeletonInstance();
        if (!skeleton || item.c >= skeleton->GetJointCount()) return false;
        const GFXSkeletonJointState& joint = skeleton->GetJointState(item.c);
        position                          = joint.position;
        transform.LocalToGlobal(position, true, true, true, true);
        // Half the length of the scale vector: a joint with scale (1, 1, 1) gets a radius of about
        // 0.87.
        radius = joint.scale.GetLength() * 0.5f;
        half   = Vector3(radius, radius, radius);
        return true;
    }
    return false;
}

Vector3 SceneEditionData::GetItemPosition(const SelectionItem& item) const
{
    Vector3 position, half;
    float   radius = 0;
    // A zero result also stands for an item that no longer resolves, so callers cannot tell it
    // from a real position at the origin.
    return GetItemGeometry(item, position, half, radius) ? position : Vector3::Zero();
}

BoundingBox SceneEditionData::GetItemBox(const SelectionItem& item) const
{
    Vector3 position, half;
    float   radius = 0;
    if (!GetItemGeometry(item, position, half, radius)) return BoundingBox(Vector3::Zero(), Vector3::Zero());
    // FindObject needs no check here, as GetItemGeometry has just found the same object. The
    // object's own box is returned because it need not be centred on the position.
    if (NamesWholeObject(item.kind))
        return FindObject(item.a)->GetBoundingBox();
    return BoundingBox(position - half, position + half);
}

BoundingSphere SceneEditionData::GetItemSphere(const SelectionItem& item) const
{
    Vector3 position, half;
    float   radius = 0;
    if (!GetItemGeometry(item, position, half, radius)) return BoundingSphere(Vector3::Zero(), 0.0f);
    if (NamesWholeObject(item.kind))
        return FindObject(item.a)->GetBoundingSphere();
    return BoundingSphere(position, radius);
}

// ---- selection bounds ----

bool SceneEditionData::GetSelectionBox(BoundingBox& box) const
{
    // With one item from 1 to 3, lo becomes min(9999, 1) = 1 and hi becomes max(-9999, 3) = 3.
    // This needs selections to lie within 9999 units of the origin.
    Vector3 lo(kSelectionBoxStart, kSelectionBoxStart, kSelectionBoxStart);
    Vector3 hi = -lo;
    for (uint32_t l = 0; l < m_selection.GetCount(); ++l)
        for (const SelectionItem& item : m_selection.GetValueAt(l))
        {
            const BoundingBox b = GetItemBox(item);
            lo = Vector3(std::fmin(lo.x, b.min.x), std::fmin(lo.y, b.min.y), std::fmin(lo.z, b.min.z));
            hi = Vector3(std::fmax(hi.x, b.max.x), std::fmax(hi.y, b.max.y), std::fmax(hi.z, b.max.z));
        }
    box = BoundingBox(lo, hi);
    // An empty selection leaves lo at 9999 and hi at -9999, so the result is false and box holds
    // the inverted start values. A selection without extent in x also gives false.
    return lo.x < hi.x;
}

// Two passes: the first averages the item positions for a starting centre, the second grows a
// sphere around it item by item. An object that stands in several lists is counted once for each
// of its items, which shifts the start. On false, sphere is untouched.
bool SceneEditionData::GetSelectionSphere(BoundingSphere& sphere) const
{
    Vector3  sum = Vector3::Zero();
    uint32_t count = 0;
    for (uint32_t l = 0; l < m_selection.GetCount(); ++l)
        for (const SelectionItem& item : m_selection.GetValueAt(l))
        {
            sum += GetItemPosition(item);
            ++count;
        }
    if (!count) return false;
    Vector3 C = sum * (1.0f / float(count));
    float   R = 0.0f;
    for (uint32_t l = 0; l < m_selection.GetCount(); ++l)
        for (const SelectionItem& item : m_selection.GetValueAt(l))
        {
            const BoundingSphere s = GetItemSphere(item);
            float                c[3] = {C.x, C.y, C.z}, sc[3] = {s.center.x, s.center.y, s.center.z};
            float                next = 0.0f;
            for (int k = 0; k < 3; ++k)
            {
                // Per axis, the old span and the item's span are merged and re-centred. With items
                // of radius 1 at x = 0 and 10, C starts at 5: the first gives -1 to 5, so C = 2
                // and R = 3; the second gives -1 to 11, so C = 5 and R = 6.
                const float lo = std::fmin(c[k] - R, sc[k] - s.radius);
                const float hi = std::fmax(c[k] + R, sc[k] + s.radius);
                c[k]           = (lo + hi) * 0.5f;
                next           = std::fmax(next, (hi - lo) * 0.5f);
            }
            C = Vector3(c[0], c[1], c[2]);
            // Stored after the axis loop, because all three axes must use the old R. After each
            // item, the cube of half edge R around C holds the spheres merged so far.
            R = next;
        }
    sphere = BoundingSphere(C, R);
    return true;
}
