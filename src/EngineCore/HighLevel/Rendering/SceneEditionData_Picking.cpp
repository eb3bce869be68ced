// Picking of SceneEditionData: selection by screen rectangle, and the world geometry of
// selected items and of the whole selection.
#include <cmath>
#include <cstring>
#include "EngineCore/HighLevel/Object/Object.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectAttributes.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectCameraAttributes.h"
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
#include "EngineCore/LowLevel/Core/Frustum.h"
#include "EngineCore/LowLevel/Core/Transform.h"

namespace
{
// Items that stand for a point (placed items, chunks, nodes, triangles) get a unit box and
// sphere so that the overlay and the selection bounds can frame them.
const float kPointHalfExtent = 0.5f;
const float kPointRadius     = 1.0f;
// The selection box starts inverted at this size, so that any item widens it.
const float kSelectionBoxStart = 9999.0f;
const float kUndividedW        = 1e-6f;

// Which object kind and selection kind a rectangle tool takes; false for tools that take no object.
bool ToolObjectKind(int32_t tool, uint32_t& mask, int32_t& kind)
{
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

const int32_t kSfxKind    = int32_t(ObjectAttributes::kTypeSfx);
const int32_t kSensorKind = int32_t(ObjectAttributes::kTypeSensor);

// Kind 0 and the object kind bits other than sfx and sensor name a whole object.
bool NamesWholeObject(int32_t kind)
{
    if (kind == 0) return true;
    return kind > 0 && kind <= 512 && (kind & (kind - 1)) == 0 && kind != kSfxKind && kind != kSensorKind;
}

Vector3 Abs(const Vector3& v) { return Vector3(std::fabs(v.x), std::fabs(v.y), std::fabs(v.z)); }

// The rectangle and the camera a rectangle selection tests points against.
struct RectangleTest
{
    const ObjectCameraAttributes* camera;
    float                         x0, x1, y0, y1;

    bool Hits(const Vector3& p) const
    {
        const Frustum& frustum = camera->GetFrustum();
        for (const Plane& plane : frustum.planes)
            if (plane.GetDistance(p) < 0.0f) return false;
        const Vector3 s = camera->GetViewProjection().ProjectPoint(p);
        return s.x > x0 && s.x < x1 && s.y > y0 && s.y < y1 && s.z > 0.0f && s.z < 1.0f;
    }
};
} // namespace

Vector3 SceneEditionData::GetGlobalPosition(Transform& transform)
{
    if (!transform.GetParent()) return transform.GetTranslation();
    if (transform.TestFlag(Transform::kGlobalDirty)) return transform.ComputeGlobalTranslation();
    const float*  m = transform.GetGlobalMatrix().m;
    const Vector3 t(m[12], m[13], m[14]);
    return std::fabs(m[15]) < kUndividedW ? t : t * (1.0f / m[15]);
}

// ---- tool and rectangle selection ----

void SceneEditionData::SetTool(int32_t tool)
{
    if (tool == m_tool) return;
    m_tool = tool;
    if (tool != kToolMeshEdit) ClearObjectSelection();
    ClearSelection(kKindNavNode);
}

void SceneEditionData::ApplyRectangle(bool set, bool on)
{
    Object* cameraObject = m_scene ? m_scene->GetActiveCamera() : nullptr;
    const ObjectCameraAttributes* camera = cameraObject ? cameraObject->GetCameraAttributes() : nullptr;
    if (!camera) return;
    RectangleTest rect;
    rect.camera = camera;
    rect.x0     = std::fmin(m_rectCornerA[0], m_rectCornerB[0]);
    rect.x1     = std::fmax(m_rectCornerA[0], m_rectCornerB[0]);
    rect.y0     = std::fmin(m_rectCornerA[1], m_rectCornerB[1]);
    rect.y1     = std::fmax(m_rectCornerA[1], m_rectCornerB[1]);

    uint32_t mask = 0;
    int32_t  kind = 0;
    if (ToolObjectKind(m_tool, mask, kind))
    {
        if (IsLayerLocked(m_currentLayer)) return;
        Array<Object*> objects;
        m_scene->CollectObjects(mask, objects);
        for (Object* object : objects)
        {
            if (object == cameraObject || !IsObjectDisplayed(object)) continue;
            // The centre of the world box, or failing that the position.
            const BoundingBox& box = object->GetBoundingBox();
            if (!rect.Hits(box.GetCenter()) && !rect.Hits(GetGlobalPosition(object->GetTransform()))) continue;
            if (set) SelectObject(object, on);
            else ToggleSelection(SelectionItem{kind, object->GetID(), 0, 0});
        }
        return;
    }

    if (m_tool == kToolNavNodes)
    {
        SceneNavigationMesh* mesh = m_scene->GetNavigationMesh();
        for (uint32_t i = 0; mesh && i < mesh->GetNodeCount(); ++i)
        {
            SceneNavigationNode* node = mesh->GetNode(int32_t(i));
            if (!rect.Hits(node->position)) continue;
            const SelectionItem item{kKindNavNode, i, 0, 0};
            const bool          wanted = set ? on : !IsSelected(item);
            Select(item, wanted);
            if (set) node->selection = uint8_t(on ? node->selection | 1u : node->selection & ~1u);
            else node->selection ^= 1u;
        }
        return;
    }

    Terrain* terrain = m_scene->GetTerrain();
    if (!terrain || (m_tool != kToolTerrainChunks && m_tool != kToolTerrainItems)) return;
    for (uint32_t c = 0; c < terrain->GetChunkCount(); ++c)
    {
        const TerrainChunk* chunk = terrain->GetChunk(c);
        if (m_tool == kToolTerrainChunks)
        {
            if (!rect.Hits(chunk->GetBox().GetCenter())) continue;
            const SelectionItem item{kKindTerrainChunk, c, 0, 0};
            Select(item, set ? on : !IsSelected(item));
            continue;
        }
        const TerrainChunk::VegetationTable& layers = chunk->GetVegetation();
        for (uint32_t l = 0; l < layers.GetCount(); ++l)
        {
            const TerrainChunkVegetation& entry = layers.GetValueAt(l);
            for (uint32_t k = 0; k < entry.instances.GetCount(); ++k)
            {
                const float* p = entry.instances[k].position;
                if (!rect.Hits(Vector3(p[0], p[1], p[2]))) continue;
                const SelectionItem item{kKindTerrainItem, c, layers.GetKeyAt(l), k};
                Select(item, set ? on : !IsSelected(item));
            }
        }
    }
}

// ---- item geometry ----

bool SceneEditionData::GetItemGeometry(const SelectionItem& item, Vector3& position, Vector3& half, float& radius) const
{
    half   = Vector3(kPointHalfExtent, kPointHalfExtent, kPointHalfExtent);
    radius = kPointRadius;
    if (item.kind == kKindTerrainItem)
    {
        Terrain*                      terrain = m_scene ? m_scene->GetTerrain() : nullptr;
        const TerrainChunk*           chunk   = terrain ? terrain->GetChunk(item.a) : nullptr;
        const TerrainChunkVegetation* entry   = chunk ? chunk->GetVegetation().Get(item.b) : nullptr;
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

    Object* object = FindObject(item.a);
    if (!object) return false;
    Transform& transform = object->GetTransform();
    if (NamesWholeObject(item.kind))
    {
        const BoundingBox& box = object->GetBoundingBox();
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
        if (item.b == 0)
        {
            if (item.c >= sfx->GetParticleEmitterCount()) return false;
            const GFXParticleSystemInstance* emitter = sfx->GetParticleEmitterAt(item.c);
            const GFXParticleSystem*         system  = emitter ? emitter->GetParticleSystem() : nullptr;
            if (!emitter) return false;
            position = emitter->translation;
            transform.LocalToGlobal(position, true, true, true, true);
            const uint8_t shape = system ? system->GetShape() : uint8_t(GFXParticleSystem::kShapePoint);
            // The emitter's size: the radius of its disc, ring and sphere, the half length of its line.
            const float s = system ? system->GetShapeParameter(1) : 0.0f;
            Vector3     extent(1, 1, 1);
            if (shape == GFXParticleSystem::kShapeSphere) extent = Vector3(2 * s, 2 * s, 2 * s);
            else if (shape == GFXParticleSystem::kShapeLine) extent = Abs(emitter->rotation.RotateVector(Vector3(1, 1, 2 * s)));
            else if (shape == GFXParticleSystem::kShapeDisc || shape == GFXParticleSystem::kShapeRing)
                extent = Abs(emitter->rotation.RotateVector(Vector3(2 * s, 1, 2 * s)));
            half   = extent * 0.5f;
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
            radius = (field->GetLocalPoint(1) - field->GetLocalPoint(0)).GetLength() * 0.5f;
            half   = Vector3(radius, radius, radius);
            return true;
        }
        if (item.b == 2)
        {
            if (item.c >= sfx->GetTrailCount()) return false;
            const GFXPolygonTrailInstance* trail = sfx->GetTrailAt(item.c);
            if (!trail) return false;
            position = (trail->GetBoundingMin() + trail->GetBoundingMax()) * 0.5f;
            transform.LocalToGlobal(position, true, true, true, true);
            half   = (trail->GetBoundingMax() - trail->GetBoundingMin()) * 0.5f;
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
            half     = Abs(shape.b - shape.a) * 0.5f;
            radius   = half.GetLength();
        }
        transform.LocalToGlobal(position, true, true, true, true);
        return true;
    }

    const ObjectShapeAttributes* shape    = object->GetShapeAttributes();
    const GFXMeshInstance*       instance = shape ? shape->GetMeshInstance() : nullptr;
    if (!instance) return false;
    if (item.kind == kKindTriangle)
    {
        // A triangle stands for its first corner, vertex 3c, through the indices when there are.
        const GFXMesh*         mesh     = instance->GetMesh();
        const GFXMeshSubset*   subset   = mesh && item.b < mesh->GetSubsetCount() ? mesh->GetSubset(item.b) : nullptr;
        const GFXVertexBuffer* vertices = subset ? subset->GetVertexBuffer() : nullptr;
        if (!vertices || !vertices->GetData() || !vertices->HasComponent(GFXVertexBuffer::kComponentPosition) || item.c > 0x55555554u)
            return false;
        uint32_t              vertex  = item.c * 3;
        const GFXIndexBuffer* indices = subset->GetIndexBuffer();
        if (indices && indices->GetData())
        {
            if (vertex >= indices->GetIndexCount()) return false;
            const uint8_t* at = static_cast<const uint8_t*>(indices->GetData()) + size_t(vertex) * indices->GetIndexSize();
            if (indices->GetIndexSize() == 4) std::memcpy(&vertex, at, 4);
            else
            {
                uint16_t v16 = 0;
                std::memcpy(&v16, at, 2);
                vertex = v16;
            }
        }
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
    return GetItemGeometry(item, position, half, radius) ? position : Vector3::Zero();
}

BoundingBox SceneEditionData::GetItemBox(const SelectionItem& item) const
{
    Vector3 position, half;
    float   radius = 0;
    if (!GetItemGeometry(item, position, half, radius)) return BoundingBox(Vector3::Zero(), Vector3::Zero());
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
    return lo.x < hi.x;
}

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
                const float lo = std::fmin(c[k] - R, sc[k] - s.radius);
                const float hi = std::fmax(c[k] + R, sc[k] + s.radius);
                c[k]           = (lo + hi) * 0.5f;
                next           = std::fmax(next, (hi - lo) * 0.5f);
            }
            C = Vector3(c[0], c[1], c[2]);
            R = next;
        }
    sphere = BoundingSphere(C, R);
    return true;
}
