// The scene's static collision meshes (collider objects and terrain chunks) and the segment
// queries against them.
#include <cmath>
#include "EngineCore/HighLevel/Dynamics/DYNController.h"
#include "EngineCore/HighLevel/Object/Object.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectColliderAttributes.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectShapeAttributes.h"
#include "EngineCore/HighLevel/Scene/DYNCollisionMesh.h"
#include "EngineCore/HighLevel/Scene/Scene.h"
#include "EngineCore/HighLevel/Scene/SceneDynamicsManager.h"
#include "EngineCore/HighLevel/Terrain/Terrain.h"
#include "EngineCore/HighLevel/Terrain/TerrainChunkGeometry.h"
#include "EngineCore/LowLevel/Core/BoundingBox.h"
#include "EngineCore/LowLevel/Core/Geometry.h"
#include "EngineCore/LowLevel/Core/Log.h"
#include "EngineCore/LowLevel/Core/Memory.h"
#include "EngineCore/LowLevel/Core/Ray.h"
#include "EngineCore/LowLevel/Graphics/GFXIndexBuffer.h"
#include "EngineCore/LowLevel/Graphics/GFXMaterial.h"
#include "EngineCore/LowLevel/Graphics/GFXMesh.h"
#include "EngineCore/LowLevel/Graphics/GFXMeshInstance.h"
#include "EngineCore/LowLevel/Graphics/GFXMeshSubset.h"
#include "EngineCore/LowLevel/Graphics/GFXVertexBuffer.h"

namespace
{
const char* const kMessageNotTriangles = "Cannot build collision mesh from non triangle mesh primitives";
const char* const kMessageNullArea     = "%d null area polygon(s) detected in collision mesh '%s' : ignored.";

// Directions whose squared length is not above this give no ray.
constexpr float kMinimumSquaredDirection = 1e-10f;
// One contact, and the library may stop at the first one it finds.
constexpr int kAnyContactFlags = 0x80000000 | 1; // CONTACTS_UNIMPORTANT, room for one

typedef Array<Vector3, kMemoryTagDynamics>  PositionList;
typedef Array<uint32_t, kMemoryTagDynamics> IndexList;

bool IsFinite(float f) { return std::isfinite(f); }
bool IsFinite(const Vector3& v) { return IsFinite(v.x) && IsFinite(v.y) && IsFinite(v.z); }
bool IsFinite(const Quaternion& q) { return IsFinite(q.x) && IsFinite(q.y) && IsFinite(q.z) && IsFinite(q.w); }

ObjectColliderAttributes* ColliderOf(const Object* object)
{
    return object && object->HasKind(ObjectAttributes::kTypeCollider) ? object->GetColliderAttributes() : nullptr;
}

// The material the object's mesh instance draws the subset with, or null.
GFXMaterial* SubsetMaterial(const Object* object, uint32_t subset)
{
    if (!object || !object->HasKind(ObjectAttributes::kTypeShape)) return nullptr;
    ObjectShapeAttributes* shape = object->GetShapeAttributes();
    GFXMeshInstance* instance = shape ? shape->GetMeshInstance() : nullptr;
    return instance ? instance->GetSubsetMaterial(subset) : nullptr;
}

// Puts a static geom at the position, within the physics' bound (the library aborts on a small
// geom far beyond it), with a warning naming what stands there when it is brought back.
void SetGeomPosition(dGeomID geom, Vector3 p, const char* what, uint32_t id)
{
    if (DYNController::KeepWithinWorld(p))
        Log::WarningF(kLogChannelNone, "%s %u: placed within the physics' bound of %g", what, id,
                      double(DYNController::kMaximumPosition));
    dGeomSetPosition(geom, dReal(p.x), dReal(p.y), dReal(p.z));
}

// Puts the geom where its object is: global translation and rotation. The engine's rotation is
// the inverse of the library's, so (x, y, z, w) reaches it as (-w, x, y, z). The geom's box is
// refreshed here, under the collider mutex, so that a query on another thread only reads it.
void PlaceGeom(dGeomID geom, Object& object)
{
    Transform&       transform = object.GetTransform();
    const Vector3    p         = transform.GetGlobalTranslation();
    const Quaternion r         = transform.GetGlobalRotation();
    if (!IsFinite(p) || !IsFinite(r) || !(r.GetSquaredLength() > 0.0f)) return;
    SetGeomPosition(geom, p, "Collider of object", object.GetID());
    const dQuaternion q = {dReal(-r.w), dReal(r.x), dReal(r.y), dReal(r.z)};
    dGeomSetQuaternion(geom, q);
    dReal box[6];
    dGeomGetAABB(geom, box);
}

// Boxes as the library gives them (min x, max x, min y, max y, min z, max z); touching overlaps.
bool BoxesOverlap(const dReal a[6], const dReal b[6])
{
    return a[0] <= b[1] && b[0] <= a[1] && a[2] <= b[3] && b[2] <= a[3] && a[4] <= b[5] && b[4] <= a[5];
}

// Positions of the subset's vertices with the object's global scale and shear only. False when
// the buffer cannot be read.
bool CollectPositions(GFXVertexBuffer* buffer, Object& object, PositionList& positions)
{
    positions.RemoveAll(false);
    if (!buffer || !buffer->HasComponent(GFXVertexBuffer::kComponentPosition)) return false;
    if (!buffer->Lock(GFXVertexBuffer::kLockModeRead, 0, 0, 0)) return false;
    const uint8_t* data   = static_cast<const uint8_t*>(buffer->GetLockPointer());
    const uint32_t stride = buffer->GetStride();
    const uint32_t offset = uint32_t(buffer->GetComponentOffset(GFXVertexBuffer::kComponentPosition));
    positions.Reserve(buffer->GetVertexCount());
    for (uint32_t i = 0; i < buffer->GetVertexCount(); ++i)
    {
        Vector3 p = GFXVertexBuffer::ReadVector(data + size_t(i) * stride + offset);
        object.GetTransform().LocalToGlobal(p, false, false, true, true);
        positions.Add(p); // a vertex that cannot be held is dropped
    }
    buffer->Unlock();
    return true;
}

// The subset's indices, or 0 .. count - 1 when it has none that can be read.
void CollectIndices(const GFXMeshSubset& subset, uint32_t vertexCount, IndexList& indices)
{
    indices.RemoveAll(false);
    GFXIndexBuffer* buffer = subset.GetIndexBuffer();
    if (buffer && buffer->Lock(GFXIndexBuffer::kLockModeRead, 0, 0, 0))
    {
        const uint8_t* data = static_cast<const uint8_t*>(buffer->GetLockedData());
        const uint32_t size = buffer->GetIndexSize();
        indices.Reserve(buffer->GetIndexCount());
        for (uint32_t i = 0; i < buffer->GetIndexCount(); ++i)
        {
            uint32_t index;
            if (size == 2)
            {
                uint16_t narrow;
                Memory::Copy(&narrow, data + size_t(i) * 2, 2);
                index = narrow;
            }
            else
            {
                Memory::Copy(&index, data + size_t(i) * 4, 4);
            }
            indices.Add(index);
        }
        buffer->Unlock();
        return;
    }
    indices.Reserve(vertexCount);
    for (uint32_t i = 0; i < vertexCount; ++i) indices.Add(i);
}

// The library reads vertices by index unchecked: a triangle naming a vertex that does not
// exist, a trailing partial triangle and a corner that is not finite go before it sees them.
// Unless keepDegenerate, triangles below the minimum area go too; returns how many did.
uint32_t FilterTriangles(const PositionList& positions, IndexList& indices, bool keepDegenerate)
{
    uint32_t       degenerate = 0;
    uint32_t       kept       = 0;
    const uint32_t whole      = indices.GetCount() - indices.GetCount() % 3;
    for (uint32_t t = 0; t < whole; t += 3)
    {
        const uint32_t a = indices[t], b = indices[t + 1], c = indices[t + 2];
        if (a >= positions.GetCount() || b >= positions.GetCount() || c >= positions.GetCount()) continue;
        const Vector3 corners[3] = {positions[a], positions[b], positions[c]};
        if (!IsFinite(corners[0]) || !IsFinite(corners[1]) || !IsFinite(corners[2])) continue;
        if (!keepDegenerate && Geometry::ComputePolygonArea(corners, 3) < SceneDynamicsManager::kMinimumTriangleArea)
        {
            ++degenerate;
            continue;
        }
        indices[kept]     = a;
        indices[kept + 1] = b;
        indices[kept + 2] = c;
        kept += 3;
    }
    while (indices.GetCount() > kept) indices.RemoveAt(indices.GetCount() - 1);
    return degenerate;
}

bool SkipNothing(const DYNCollisionMesh&, uint32_t) { return false; }

// Collider records whose object no longer collides.
bool SkipDisabledCollider(const DYNCollisionMesh& record, uint32_t)
{
    const ObjectColliderAttributes* collider = record.GetCollider();
    return !collider || !collider->IsCollisionEnabled();
}

bool SkipOtherSurface(const DYNCollisionMesh& record, uint32_t surface)
{
    if (SkipDisabledCollider(record, surface)) return true;
    const GFXMaterial* material = SubsetMaterial(record.GetObject(), record.GetKey());
    return !material || material->GetExtraByte() != uint8_t(surface);
}

// Whether the calling thread holds the library's data for threads.
thread_local bool t_queryThreadPrepared = false;
}

// ---- collider meshes ----

void SceneDynamicsManager::BuildCollisionMesh(Object* object)
{
    if (!object || !object->HasKind(ObjectAttributes::kTypeShape) || !object->HasKind(ObjectAttributes::kTypeCollider))
        return;
    ObjectColliderAttributes* collider = object->GetColliderAttributes();
    ObjectShapeAttributes*    shape    = object->GetShapeAttributes();
    if (!collider || !shape) return;
    if (collider->GetGeometryIDCount() != 0) RemoveObjectColliders(object);
    GFXMeshInstance* instance = shape->GetMeshInstance();
    GFXMesh*         mesh     = instance ? instance->GetMesh() : nullptr;
    if (!mesh || !m_space) return;

    PositionList positions;
    IndexList    indices;
    MutexLock    lock(m_mutex);
    for (uint32_t i = 0; i < mesh->GetSubsetCount(); ++i)
    {
        const GFXMeshSubset* subset = mesh->GetSubset(i);
        if (!subset) continue;
        if (subset->GetPrimitiveType() != GFXMeshSubset::kPrimitiveTriangleList)
        {
            Log::Warning(kLogChannelDebug, kMessageNotTriangles);
            continue;
        }
        if (!CollectPositions(subset->GetVertexBuffer(), *object, positions)) continue;
        CollectIndices(*subset, positions.GetCount(), indices);
        const bool     keep       = (subset->GetFlags() & GFXMeshSubset::kFlagNoDegenerate) != 0;
        const uint32_t degenerate = FilterTriangles(positions, indices, keep);
        if (degenerate > 0) Log::WarningF(kLogChannelNone, kMessageNullArea, int(degenerate), mesh->GetName().Chars());
        if (positions.IsEmpty() || indices.IsEmpty()) continue;

        DYNCollisionMesh* record = VEK_NEW(DYNCollisionMesh, kMemoryTagDynamics, m_nextMeshID, object, i);
        if (!record) continue;
        record->SetCollider(collider);
        record->GetVertices().Copy(positions);
        record->GetIndices().Copy(indices);
        if (record->GetVertices().GetCount() != positions.GetCount() || record->GetIndices().GetCount() != indices.GetCount() ||
            !record->Build(m_space) || !m_colliderMeshes.Add(record->GetID(), record))
        {
            VEK_DELETE(record);
            continue;
        }
        ++m_nextMeshID;
        PlaceGeom(record->GetGeom(), *object);
        collider->AddGeometryID(record->GetID());
    }
    positions.RemoveAll(true);
    indices.RemoveAll(true);
}

void SceneDynamicsManager::DestroyColliderRecord(uint32_t index)
{
    DYNCollisionMesh* record = m_colliderMeshes.GetValueAt(index);
    m_colliderMeshes.RemoveAt(index);
    if (ObjectColliderAttributes* collider = record->GetCollider()) collider->RemoveGeometryID(record->GetID());
    VEK_DELETE(record); // the record's reference on the object goes here
}

void SceneDynamicsManager::RemoveObjectColliders(Object* object)
{
    ObjectColliderAttributes* collider = ColliderOf(object);
    if (!collider) return;
    object->AddRef(); // the records' references go one by one
    {
        MutexLock lock(m_mutex);
        while (collider->GetGeometryIDCount() != 0)
        {
            const uint32_t id = collider->GetGeometryIDAt(0);
            uint32_t       index;
            if (m_colliderMeshes.Find(id, index) && m_colliderMeshes.GetValueAt(index)->GetObject() == object)
                DestroyColliderRecord(index);
            collider->RemoveGeometryID(id); // also an identifier this manager does not hold
        }
    }
    object->Release();
}

void SceneDynamicsManager::RebuildObjectColliders(Object* object)
{
    if (!object) return;
    object->AddRef();
    RemoveObjectColliders(object);
    BuildCollisionMesh(object);
    object->Release();
}

void SceneDynamicsManager::UpdateColliderTransform(uint32_t id)
{
    MutexLock lock(m_mutex);
    DYNCollisionMesh** record = m_colliderMeshes.Get(id);
    if (record && (*record)->GetObject()) PlaceGeom((*record)->GetGeom(), *(*record)->GetObject());
}

void SceneDynamicsManager::SetColliderMeshEnabled(uint32_t id, bool enabled)
{
    MutexLock lock(m_mutex);
    DYNCollisionMesh** record = m_colliderMeshes.Get(id);
    if (!record) return;
    if (enabled) dGeomEnable((*record)->GetGeom());
    else dGeomDisable((*record)->GetGeom());
}

const DYNCollisionMesh* SceneDynamicsManager::FindColliderMesh(uint32_t id) const
{
    DYNCollisionMesh* const* record = m_colliderMeshes.Get(id);
    return record ? *record : nullptr;
}

// ---- terrain meshes ----

void SceneDynamicsManager::BuildTerrainCollision()
{
    Terrain* terrain = m_scene ? m_scene->GetTerrain() : nullptr;
    if (!m_world || !m_space || !terrain) return;
    for (uint32_t c = 0; c < terrain->GetChunkCount(); ++c) BuildTerrainChunkCollision(c);
}

void SceneDynamicsManager::BuildTerrainChunkCollision(uint32_t chunk)
{
    Terrain* terrain = m_scene ? m_scene->GetTerrain() : nullptr;
    if (!terrain || !(terrain->GetFlags() & Terrain::kFlagCollision)) return;
    RemoveTerrainChunkCollision(chunk);
    const TerrainChunk* record = terrain->GetChunk(chunk);
    Object*             object = record ? record->GetObject() : nullptr;
    if (!object) return;
    // The mesh stands where the chunk's object stands; its extent is the chunk's box.
    BuildTerrainChunkMesh(chunk, object->GetTransform().GetGlobalTranslation(), record->GetBox(), record->GetGeometry());
}

bool SceneDynamicsManager::BuildTerrainChunkMesh(uint32_t chunk, const Vector3& position, const BoundingBox& box,
                                                 const TerrainChunkGeometry& grid)
{
    RemoveTerrainChunkCollision(chunk);
    const uint32_t n = grid.GetSize();
    // Below two samples a side there is no cell (and nothing may be divided by N - 1).
    if (n < 2 || grid.GetSamples().GetCount() != n * n || !m_space || !IsFinite(position)) return false;
    const float cell = std::floor(std::fabs(box.max.x - box.min.x) / float(n - 1));
    // A start and cells computed in floating point: truncating them never overflows an integer.
    const float start = -cell * float((n - 1) / 2);
    if (!IsFinite(cell) || !IsFinite(start + cell * float(n - 1))) return false;

    MutexLock         lock(m_terrainMutex);
    DYNCollisionMesh* record = VEK_NEW(DYNCollisionMesh, kMemoryTagDynamics, 0u, nullptr, chunk);
    if (!record) return false;
    DYNCollisionMesh::VertexArray& vertices = record->GetVertices();
    DYNCollisionMesh::IndexArray&  indices  = record->GetIndices();
    vertices.Reserve(n * n);
    for (uint32_t r = 0; r < n; ++r)
    {
        for (uint32_t k = 0; k < n; ++k)
        {
            const float height = grid.GetSamples()[k * n + r].height;
            vertices.Add(Vector3(std::trunc(start + cell * float(k)), IsFinite(height) ? height : 0.0f,
                                 std::trunc(start + cell * float(r))));
        }
    }
    if (vertices.GetCount() == n * n)
    {
        indices.Reserve((n - 1) * (6 * n - 6));
        for (uint32_t a = 0; a + 1 < n; ++a)
        {
            for (uint32_t b = 0; b + 1 < n; ++b)
            {
                const uint32_t p = a + b * n, q = p + n;
                const uint32_t triangles[6] = {p, q + 1, p + 1, q + 1, p, q};
                for (uint32_t index : triangles) indices.Add(index);
            }
        }
    }
    // A list that could not be held whole would name missing vertices or leave half triangles.
    if (vertices.GetCount() != n * n || indices.GetCount() != (n - 1) * (6 * n - 6) || !record->Build(m_space) ||
        !m_terrainMeshes.Add(chunk, record))
    {
        VEK_DELETE(record);
        return false;
    }
    SetGeomPosition(record->GetGeom(), position, "Collision of terrain chunk", chunk);
    return true;
}

void SceneDynamicsManager::RemoveTerrainChunkCollision(uint32_t chunk)
{
    MutexLock lock(m_terrainMutex);
    uint32_t  index;
    if (!m_terrainMeshes.Find(chunk, index)) return;
    DYNCollisionMesh* record = m_terrainMeshes.GetValueAt(index);
    m_terrainMeshes.RemoveAt(index);
    VEK_DELETE(record);
}

const DYNCollisionMesh* SceneDynamicsManager::FindTerrainMesh(uint32_t chunk) const
{
    DYNCollisionMesh* const* record = m_terrainMeshes.Get(chunk);
    return record ? *record : nullptr;
}

void SceneDynamicsManager::ClearCollision()
{
    // The scene's clear has detached every object, and each collider removed its meshes as it
    // left; records still here (a manager destroyed with objects in its scene) go with their
    // references. Their objects are held until the mutex is free: a last release destroys the
    // object, whose collider would remove its other records under the same mutex.
    Array<Object*, kMemoryTagDynamics> held;
    for (uint32_t i = 0; i < m_colliderMeshes.GetCount(); ++i)
        if (Object* object = m_colliderMeshes.GetValueAt(i)->GetObject())
            if (held.Add(object) != Array<Object*, kMemoryTagDynamics>::kInvalidIndex) object->AddRef();
    {
        MutexLock lock(m_mutex);
        while (!m_colliderMeshes.IsEmpty()) DestroyColliderRecord(0);
        m_colliderMeshes.Empty(true);
    }
    for (Object* object : held) object->Release();
    held.RemoveAll(true);
    while (!m_terrainMeshes.IsEmpty()) RemoveTerrainChunkCollision(m_terrainMeshes.GetKeyAt(0));
    m_terrainMeshes.Empty(true);
}

// ---- queries ----

void SceneDynamicsManager::AimRay(const Vector3& start, const Vector3& direction, float length, dReal box[6])
{
    dGeomRaySet(m_pickingRay, dReal(start.x), dReal(start.y), dReal(start.z), dReal(direction.x), dReal(direction.y),
                dReal(direction.z));
    dGeomRaySetLength(m_pickingRay, dReal(length));
    dGeomGetAABB(m_pickingRay, box);
}

void SceneDynamicsManager::RestRay()
{
    dGeomRaySet(m_pickingRay, 0, 0, 0, 0, 0, 1);
    dGeomRaySetLength(m_pickingRay, 0);
}

bool SceneDynamicsManager::NearestHit(MeshTable& table, const Ray& segment,
                                      bool (*skip)(const DYNCollisionMesh&, uint32_t), uint32_t filter,
                                      DYNCollisionMesh*& hit, Vector3& point, Vector3& normal, float& distance)
{
    if (!m_pickingRay || table.IsEmpty()) return false;
    if (!IsFinite(segment.start) || !IsFinite(segment.end)) return false;
    const Vector3 d = segment.end - segment.start;
    const float   length = d.GetLength();
    if (!(length > kMinimumSegmentLength) || !IsFinite(length)) return false;
    distance = length;
    // A direction too short to normalise hits nothing (the library cannot aim a ray along it).
    if (!(length * length > kMinimumSquaredDirection)) return false;

    dReal rayBox[6];
    AimRay(segment.start, d * (1.0f / length), length, rayBox);
    dGeomRaySetClosestHit(m_pickingRay, 1);
    dGeomRaySetFirstContact(m_pickingRay, 0);
    dGeomRaySetBackfaceCull(m_pickingRay, 0);
    bool found = false;
    for (uint32_t i = 0; i < table.GetCount(); ++i)
    {
        DYNCollisionMesh* record = table.GetValueAt(i);
        if (skip(*record, filter)) continue;
        dReal geomBox[6];
        dGeomGetAABB(record->GetGeom(), geomBox);
        if (!BoxesOverlap(rayBox, geomBox)) continue;
        dContactGeom contact;
        if (dCollide(m_pickingRay, record->GetGeom(), 1, &contact, sizeof(dContactGeom)) < 1) continue;
        // Strictly nearer: of two hits at one distance the first in key order stays, and a hit
        // at the very end of the segment does not count.
        if (!(float(contact.depth) < distance)) continue;
        hit      = record;
        point    = Vector3(float(contact.pos[0]), float(contact.pos[1]), float(contact.pos[2]));
        normal   = Vector3(float(contact.normal[0]), float(contact.normal[1]), float(contact.normal[2]));
        distance = float(contact.depth);
        found    = true;
    }
    RestRay();
    return found;
}

bool SceneDynamicsManager::GetFirstHitCollider(const Ray& segment, Object*& object, Vector3& point, Vector3& normal,
                                               float& distance, uint8_t& surface)
{
    MutexLock         lock(m_mutex);
    DYNCollisionMesh* hit = nullptr;
    if (!NearestHit(m_colliderMeshes, segment, &SkipDisabledCollider, 0, hit, point, normal, distance)) return false;
    object                       = hit->GetObject();
    const GFXMaterial* material = SubsetMaterial(object, hit->GetKey());
    surface                      = material ? material->GetExtraByte() : 0;
    return true;
}

bool SceneDynamicsManager::GetFirstHitColliderWithID(const Ray& segment, Object*& object, Vector3& point,
                                                     Vector3& normal, float& distance, uint8_t surface)
{
    MutexLock         lock(m_mutex);
    DYNCollisionMesh* hit = nullptr;
    if (!NearestHit(m_colliderMeshes, segment, &SkipOtherSurface, surface, hit, point, normal, distance)) return false;
    object = hit->GetObject();
    return true;
}

bool SceneDynamicsManager::GetFirstHitTerrainChunk(const Ray& segment, uint32_t& chunk, Vector3& point,
                                                   Vector3& normal, float& distance, uint8_t& surface)
{
    // The picking ray is shared with the particle step's collider test.
    MutexLock         lock(m_mutex);
    MutexLock         terrainLock(m_terrainMutex);
    DYNCollisionMesh* hit = nullptr;
    if (!NearestHit(m_terrainMeshes, segment, &SkipNothing, 0, hit, point, normal, distance)) return false;
    chunk   = hit->GetKey();
    surface = 0;
    return true;
}

bool SceneDynamicsManager::IntersectColliders(const Vector3& origin, const Vector3& direction, float length,
                                              Vector3& normal)
{
    if (!m_pickingRay || m_colliderMeshes.IsEmpty()) return false;
    if (!IsFinite(origin) || !IsFinite(direction) || !IsFinite(length) || length < 0.0f) return false;
    if (!(direction.GetSquaredLength() > kMinimumSquaredDirection)) return false;
    PrepareQueryThread();
    for (uint32_t i = 0; i < m_colliderMeshes.GetCount(); ++i)
    {
        DYNCollisionMesh* record = m_colliderMeshes.GetValueAt(i);
        if (SkipDisabledCollider(*record, 0)) continue;
        dReal rayBox[6], geomBox[6];
        AimRay(origin, direction, length, rayBox);
        dGeomGetAABB(record->GetGeom(), geomBox);
        if (!BoxesOverlap(rayBox, geomBox)) continue;
        dGeomRaySetClosestHit(m_pickingRay, 0);
        dGeomRaySetFirstContact(m_pickingRay, 1);
        dGeomRaySetBackfaceCull(m_pickingRay, 0);
        dContactGeom contact;
        if (dCollide(m_pickingRay, record->GetGeom(), kAnyContactFlags, &contact, sizeof(dContactGeom)) > 0)
        {
            normal = Vector3(float(contact.normal[0]), float(contact.normal[1]), float(contact.normal[2]));
            RestRay();
            return true;
        }
    }
    RestRay();
    return false;
}

void SceneDynamicsManager::PrepareQueryThread()
{
    if (t_queryThreadPrepared) return;
    t_queryThreadPrepared = dAllocateODEDataForThread(dAllocateMaskAll) != 0;
}

void SceneDynamicsManager::ReleaseQueryThread()
{
    if (!t_queryThreadPrepared) return;
    dCleanupODEAllDataForThread();
    t_queryThreadPrepared = false;
}
