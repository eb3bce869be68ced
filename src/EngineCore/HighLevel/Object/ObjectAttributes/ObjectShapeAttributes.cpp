/*
 * Gives an object its visible shape: one mesh instance and a list of curves, both owned here and
 * freed with the attribute. Two bits in m_flags tell which of them are present, and Save brings
 * the bits into line before writing. Only the mesh instance goes into the record. Segment queries
 * run in the mesh's local space through the owner's inverse matrix and turn distances back to
 * world units, while the bounding box is built locally and then carried out by its corners. The
 * queries and the box need an owner and fail without one.
 */
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectShapeAttributes.h"
#include <cmath>
#include "EngineCore/HighLevel/Object/Object.h"
#include "EngineCore/Kernel/ResourceRefList.h"
#include "EngineCore/Kernel/ResourceType.h"
#include "EngineCore/LowLevel/Core/File.h"
#include "EngineCore/LowLevel/Core/Log.h"
#include "EngineCore/LowLevel/Core/LogChannel.h"
#include "EngineCore/LowLevel/Core/Ray.h"
#include "EngineCore/LowLevel/Graphics/GFXCurve.h"
#include "EngineCore/LowLevel/Graphics/GFXMaterial.h"
#include "EngineCore/LowLevel/Graphics/GFXMesh.h"
#include "EngineCore/LowLevel/Graphics/GFXMeshInstance.h"
#include "EngineCore/LowLevel/Graphics/GFXSkeleton.h"
#include "EngineCore/LowLevel/Graphics/GFXSkeletonInstance.h"

namespace
{
const char* const kMessageNotSaved  = "Could not save mesh instance data";
const char* const kMessageNotLoaded = "Could not load mesh instance data";

// GetBoundingBox uses this to tell skeleton bounds that hold nothing from real ones.
bool IsAllZero(const Vector3& a, const Vector3& b)
{
    return a.x == 0.0f && a.y == 0.0f && a.z == 0.0f && b.x == 0.0f && b.y == 0.0f && b.z == 0.0f;
}

// The first box replaces the target and sets has; later ones widen it on each axis. Joining x
// ranges 0 to 2 and -1 to 1 gives -1 to 2.
void Unite(BoundingBox& box, bool& has, const BoundingBox& other)
{
    if (!has)
    {
        box = other;
        has = true;
        return;
    }
    box.min = Vector3(std::fmin(box.min.x, other.min.x), std::fmin(box.min.y, other.min.y), std::fmin(box.min.z, other.min.z));
    box.max = Vector3(std::fmax(box.max.x, other.max.x), std::fmax(box.max.y, other.max.y), std::fmax(box.max.z, other.max.z));
}

bool Wants(uint32_t kindFilter, uint32_t kind) { return kindFilter == kResourceTypeAll || kindFilter == kind; }
} // namespace

ObjectShapeAttributes::ObjectShapeAttributes() : m_flags(0), m_meshInstance(nullptr) {}

ObjectShapeAttributes::~ObjectShapeAttributes()
{
    DestroyMeshInstance();
    DestroyCurves();
}

void ObjectShapeAttributes::DestroyCurves()
{
    for (GFXCurve* curve : m_curves) VEK_DELETE(curve);
    m_curves.RemoveAll(true);
}

// ---------------------------------------------------------------------------------------------
// Mesh instance

bool ObjectShapeAttributes::SetMesh(GFXMesh* mesh)
{
    // The old instance goes first, so pointers to it and settings made on it are lost even when
    // the mesh is the same. If the new one cannot be allocated, the attribute is left without an
    // instance and with its bit cleared.
    DestroyMeshInstance();
    m_meshInstance = VEK_NEW(GFXMeshInstance, kMemoryTagMeshes);
    if (!m_meshInstance) return false;
    // The mesh may be null: CopyMeshInstance and Load pass null to get an empty instance that they
    // then fill.
    m_meshInstance->SetMesh(mesh);
    m_flags |= kFlagMeshInstance;
    return true;
}

void ObjectShapeAttributes::DestroyMeshInstance()
{
    if (m_meshInstance) VEK_DELETE(m_meshInstance);
    m_meshInstance = nullptr;
    // Cleared together with the pointer so that the bit and the instance agree.
    m_flags &= uint8_t(~kFlagMeshInstance);
}

bool ObjectShapeAttributes::CopyMeshInstance(const GFXMeshInstance* source)
{
    // No source instance counts as success and leaves the present instance alone.
    if (!source) return true;
    // An existing instance is reused and overwritten; a new one is made only when there is none.
    if (!m_meshInstance && !SetMesh(nullptr)) return false;
    return m_meshInstance->CopyFrom(source);
}

bool ObjectShapeAttributes::CopyFrom(const Object& source)
{
    const ObjectShapeAttributes* other = source.GetShapeAttributes();
    // A source without a shape changes nothing here. Curves are not copied in any case.
    if (!other || other == this) return true;
    return CopyMeshInstance(other->m_meshInstance);
}

// ---------------------------------------------------------------------------------------------
// Curves

GFXCurve* ObjectShapeAttributes::AddCurve()
{
    GFXCurve* curve = VEK_NEW(GFXCurve, kMemoryTagMeshes);
    if (!curve) return nullptr;
    // A curve that the list could not store is freed here, since nothing else would own it. The
    // bit is set only after the curve is in.
    if (m_curves.Add(curve) == Array<GFXCurve*>::kInvalidIndex)
    {
        VEK_DELETE(curve);
        return nullptr;
    }
    m_flags |= kFlagCurves;
    return curve;
}

// Frees the curve and takes it out of the list. The curves bit stays set even when the last one
// goes; Save clears it then.
void ObjectShapeAttributes::RemoveCurve(uint32_t index)
{
    if (index >= m_curves.GetCount()) return;
    VEK_DELETE(m_curves[index]);
    m_curves.RemoveAt(index);
}

// ---------------------------------------------------------------------------------------------
// Record

bool ObjectShapeAttributes::Save(File& file)
{
    if (!file.BeginWriteSection()) return false;
    // After this the mesh bit implies an instance, which the unguarded Save call below relies on.
    // The bits are corrected in the attribute itself, not only in the file.
    if (!m_meshInstance) m_flags &= uint8_t(~kFlagMeshInstance);
    if (m_curves.IsEmpty()) m_flags &= uint8_t(~kFlagCurves);
    file.WriteUInt8(m_flags);
    bool saved = true;
    if ((m_flags & kFlagMeshInstance) && !m_meshInstance->Save(file))
    {
        Log::Warning(kLogChannelLoadSave, kMessageNotSaved);
        saved = false;
    }
    // Reached after a failed instance as well, so the section is closed either way.
    file.EndWriteSection();
    return saved;
}

bool ObjectShapeAttributes::Load(File& file, uint8_t version)
{
    if (!file.BeginReadSection()) return false;
    // An empty section is a valid record that leaves the attribute as it is.
    if (file.GetSectionSize() == 0)
    {
        file.EndReadSection();
        return true;
    }
    uint8_t flags = 0;
    // Records up to kLastUnflaggedVersion have no flags byte. For them the mesh bit is assumed and
    // the attribute's other bits are kept, apart from the curves bit.
    if (version > kLastUnflaggedVersion) file.ReadUInt8(flags);
    else flags = uint8_t((m_flags & ~(kFlagMeshInstance | kFlagCurves)) | kFlagMeshInstance);
    // Curves are not stored: what the file says of them is not taken.
    m_flags = uint8_t((flags & ~kFlagCurves) | (m_flags & kFlagCurves));
    bool loaded = true;
    if (flags & kFlagMeshInstance)
    {
        // The instance reads into an empty one made for it. If that fails, the half-read instance
        // is destroyed, which also clears the mesh bit.
        if (SetMesh(nullptr) && !m_meshInstance->Load(file, version))
        {
            DestroyMeshInstance();
            Log::Warning(kLogChannelLoadSave, kMessageNotLoaded);
            loaded = false;
        }
    }
    file.EndReadSection();
    return loaded;
}

// ---------------------------------------------------------------------------------------------
// Queries

bool ObjectShapeAttributes::IntersectSegment(const Ray& segment, Array<uint32_t>& hits, Array<float>* squaredDistances,
                                             Array<uint32_t>* extra)
{
    GFXMesh* mesh = m_meshInstance ? m_meshInstance->GetMesh() : nullptr;
    if (!mesh || !GetOwner()) return false;
    Transform& transform = GetOwner()->GetTransform();
    // Brings the transform up to date before its matrices are read below.
    transform.Update();
    const Matrix44& toLocal = transform.GetInverseGlobalMatrix();
    // Moving the two end points into local space is far cheaper than moving the mesh out to the
    // segment.
    const Ray       local(toLocal.TransformPoint(segment.start), toLocal.TransformPoint(segment.end));
    // The caller's list may already hold distances from other shapes, which are in world units.
    // Only entries from this index on are converted below.
    const uint32_t  first = squaredDistances ? squaredDistances->GetCount() : 0;
    if (!mesh->IntersectRay(local, hits, squaredDistances, extra)) return false;
    if (squaredDistances)
    {
        Vector3     direction = local.GetDirection();
        const float length    = std::sqrt(direction.x * direction.x + direction.y * direction.y + direction.z * direction.z);
        // A segment of no length gets a zero direction instead of a division by zero; each hit
        // then lands on its start.
        direction             = length > 0.0f ? direction * (1.0f / length) : Vector3::Zero();
        const Matrix44& toGlobal = transform.GetGlobalMatrix();
        for (uint32_t i = first; i < squaredDistances->GetCount(); ++i)
        {
            // The local distance is walked from the local start and the point found is taken to
            // world space. With an owner at the origin scaled by 2, a segment starting there and a
            // local squared distance of 9, the point lies 3 along locally and 6 in the world, so
            // 36 is stored.
            const Vector3 p = toGlobal.TransformPoint(local.start + direction * std::sqrt((*squaredDistances)[i]));
            const Vector3 d = p - segment.start;
            (*squaredDistances)[i] = d.x * d.x + d.y * d.y + d.z * d.z;
        }
    }
    return true;
}

bool ObjectShapeAttributes::GetNearestSegmentHit(const Ray& segment, uint32_t* hit, float* squaredDistance, uint32_t* extra)
{
    // Picking asks this of many shapes per query: the nearest hit is found without lists.
    GFXMesh* mesh = m_meshInstance ? m_meshInstance->GetMesh() : nullptr;
    // The out parameters are left untouched on each path that returns false.
    if (!mesh || !GetOwner()) return false;
    Transform& transform = GetOwner()->GetTransform();
    transform.Update();
    const Matrix44& toLocal = transform.GetInverseGlobalMatrix();
    const Ray       local(toLocal.TransformPoint(segment.start), toLocal.TransformPoint(segment.end));
    uint32_t        subset = 0, triangle = 0;
    float           squared = 0.0f;
    // Distances along one line keep their order through the placement, so the nearest local
    // hit is the nearest global one.
    if (!mesh->GetNearestRayHit(local, subset, squared, triangle)) return false;
    // Skipped when no distance is asked for, since the nearest hit is already known; the
    // conversion is the one in IntersectSegment.
    if (squaredDistance)
    {
        Vector3     direction = local.GetDirection();
        const float length    = std::sqrt(direction.x * direction.x + direction.y * direction.y + direction.z * direction.z);
        direction             = length > 0.0f ? direction * (1.0f / length) : Vector3::Zero();
        const Vector3 p = transform.GetGlobalMatrix().TransformPoint(local.start + direction * std::sqrt(squared));
        const Vector3 d = p - segment.start;
        *squaredDistance = d.x * d.x + d.y * d.y + d.z * d.z;
    }
    // Each out parameter is optional: hit receives the subset and extra the triangle.
    if (hit) *hit = subset;
    if (extra) *extra = triangle;
    return true;
}

bool ObjectShapeAttributes::GetBoundingBox(BoundingBox& box)
{
    BoundingBox local(Vector3::Zero(), Vector3::Zero());
    bool        has  = false;
    GFXMesh*    mesh = m_meshInstance ? m_meshInstance->GetMesh() : nullptr;
    if (mesh)
    {
        Unite(local, has, mesh->GetBoundingBox());
        GFXSkeletonInstance* skeleton = m_meshInstance->GetSkeletonInstance();
        // Joined with the mesh's own box and not put in its place, so the result covers both.
        if (skeleton && !IsAllZero(skeleton->GetBoundsMin(), skeleton->GetBoundsMax()))
            Unite(local, has, BoundingBox(skeleton->GetBoundsMin(), skeleton->GetBoundsMax()));
    }
    // Curves count with or without a mesh, so an object that has only curves still gets a box.
    for (GFXCurve* curve : m_curves) Unite(local, has, curve->GetCurve().GetBounds());
    if (!has || !GetOwner())
    {
        box = BoundingBox(Vector3::Zero(), Vector3::Zero());
        return false;
    }
    Transform& transform = GetOwner()->GetTransform();
    // The bits of i pick minimum or maximum per axis: i = 5 takes max.x, min.y and max.z. All
    // eight corners are needed because a turned box can have its extreme at any of them.
    for (int i = 0; i < 8; ++i)
    {
        Vector3 p((i & 1) ? local.max.x : local.min.x, (i & 2) ? local.max.y : local.min.y, (i & 4) ? local.max.z : local.min.z);
        transform.LocalToGlobal(p, true, true, true, true);
        // The first corner starts the box, so nothing the caller left in it is joined.
        if (i == 0) box = BoundingBox(p, p);
        else
        {
            bool united = true;
            Unite(box, united, BoundingBox(p, p));
        }
    }
    if (m_meshInstance &&
        (m_meshInstance->GetDisplayFlags() & (GFXMeshInstance::kDisplayBillboard | GFXMeshInstance::kDisplayAxisBillboard)))
    {
        // A billboard turns to the camera: the box holds it in every orientation.
        const Vector3 center = box.GetCenter(), d = box.max - box.min;
        // Half the diagonal is the farthest a corner lies from the centre. A 3 by 4 by 0 box has a
        // diagonal of 5, so it becomes a cube reaching 2.5 each way.
        const float   half   = 0.5f * std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
        box = BoundingBox(center - Vector3(half, half, half), center + Vector3(half, half, half));
    }
    return true;
}

// ---------------------------------------------------------------------------------------------
// Resources and scene

bool ObjectShapeAttributes::CollectResources(uint32_t kindFilter, ResourceRefList& list, bool onlyModified, bool)
{
    GFXMesh* mesh = m_meshInstance ? m_meshInstance->GetMesh() : nullptr;
    if (!mesh) return false;
    bool added = false;
    // Adds a resource only if its kind is wanted and, with onlyModified, only if it has changed.
    // One that is already in the list does not count as added.
    auto add   = [&](const Resource* resource, uint32_t kind) {
        if (!resource || !Wants(kindFilter, kind) || (onlyModified && !resource->IsModified())) return;
        if (list.AddUnique(uint8_t(kind), resource->GetName())) added = true;
    };
    add(mesh, kResourceTypeMesh);
    if ((mesh->GetFlags() & GFXMesh::kFlagSkinned) && mesh->GetSkeleton()) add(mesh->GetSkeleton(), kResourceTypeSkeleton);
    for (uint32_t i = 0; i < mesh->GetSubsetCount(); ++i)
    {
        // Asked of the instance, not of the mesh, so the result follows the materials this object
        // uses.
        GFXMaterial* material = m_meshInstance->GetSubsetMaterial(i);
        if (!material) continue;
        add(material, kResourceTypeMaterial);
        // Asked even when the material itself was filtered out, so a filter for another kind still
        // reaches what the material depends on.
        if (material->GetDependencies(kindFilter, list, onlyModified)) added = true;
    }
    return added;
}

void ObjectShapeAttributes::OnSceneStart()
{
    // Only a skeleton instance has anything to reset here; a shape without one is left alone.
    GFXSkeletonInstance* skeleton = m_meshInstance ? m_meshInstance->GetSkeletonInstance() : nullptr;
    if (skeleton) skeleton->ResetPose();
}
