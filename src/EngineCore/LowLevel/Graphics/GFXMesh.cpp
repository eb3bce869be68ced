/*
 * Builds, loads, saves, measures and queries a mesh kept as an array of owned subsets plus one
 * counted skeleton reference. Loading and copying empty the array, refill it through AddSubset and
 * only then call SetSkeleton, because that call resolves joints just for the subsets present at
 * that moment. Bounds are cached, not computed on demand: ray queries reject by the mesh sphere
 * and the box query by the subset boxes, so stale bounds hide triangles until an update runs. The
 * triangle queries share TriangleReader, which keeps a subset's buffers locked for as long as it
 * lives.
 */
#include "EngineCore/LowLevel/Graphics/GFXMesh.h"
#include "EngineCore/HighLevel/AI/AIScriptHost.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/Kernel/ResourceFactory.h"
#include "EngineCore/LowLevel/Core/File.h"
#include "EngineCore/LowLevel/Core/Geometry.h"
#include "EngineCore/LowLevel/Core/Log.h"
#include "EngineCore/LowLevel/Core/Ray.h"
#include "EngineCore/LowLevel/Graphics/GFXIndexBuffer.h"
#include "EngineCore/LowLevel/Graphics/GFXMeshSubset.h"
#include "EngineCore/LowLevel/Graphics/GFXSkeleton.h"
#include "EngineCore/LowLevel/Graphics/GFXVertexBuffer.h"
#include <algorithm>
#include <cmath>
#include <cstring>

namespace
{
const float kEmptyExtent     = GFXMeshSubset::kEmptyBoxExtent;
// Floor for the sphere radius, so that a mesh whose vertices all sit on the origin still gets a
// sphere with some volume.
const float kMinSphereRadius = 0.01f;
// Half the diagonal of the empty box: 0.5 x sqrt(3 x 19999998^2).
const float kSubsetBoxesSphereRadius = 17320506.0f;
// The smallest subset record: flags, primitive type and an empty vertex buffer record.
const uint32_t kMinSubsetBytes = 4 + 4 + 6;

// An inverted box, min far above max, so that the first Grow replaces all six bounds. Growing it
// by a box from (-1, 0, 0) to (2, 3, 4) gives exactly that box, where starting from a zero box
// would wrongly keep the origin inside.
BoundingBox EmptyBox()
{
    return BoundingBox(Vector3(kEmptyExtent, kEmptyExtent, kEmptyExtent), Vector3(-kEmptyExtent, -kEmptyExtent, -kEmptyExtent));
}

// fmin and fmax return the other operand when one is NaN, so a NaN bound in the added box leaves
// the bound already gathered as it is.
void Grow(BoundingBox& box, const BoundingBox& other)
{
    box.min = Vector3(std::fmin(box.min.x, other.min.x), std::fmin(box.min.y, other.min.y), std::fmin(box.min.z, other.min.z));
    box.max = Vector3(std::fmax(box.max.x, other.max.x), std::fmax(box.max.y, other.max.y), std::fmax(box.max.z, other.max.z));
}

// Bounds are inclusive: boxes that merely touch, such as 0..1 and 1..2 on x, overlap. A box still
// inverted from EmptyBox overlaps no ordinary box.
bool Overlap(const BoundingBox& a, const BoundingBox& b)
{
    return a.min.x <= b.max.x && b.min.x <= a.max.x && a.min.y <= b.max.y && b.min.y <= a.max.y && a.min.z <= b.max.z &&
           b.min.z <= a.max.z;
}

// The positions of a subset's vertices and its triangles, read in place under read locks
// that the destructor gives back (queries run often and must not allocate). A triangle that
// names a vertex at or past the vertex count is skipped, as scripts can write any index; an
// indexed subset whose index buffer is empty or cannot be read is read as a plain list.
struct TriangleReader
{
    // This pointer and the next are set only once their lock has succeeded, which is how the
    // destructor knows what to unlock. A reader must therefore not be copied, or the same lock
    // would be given back twice.
    GFXVertexBuffer* buffer  = nullptr;
    GFXIndexBuffer*  indexed = nullptr;
    const uint8_t*   data    = nullptr;
    const uint8_t*   indices = nullptr;
    uint32_t         stride  = 0;
    uint32_t         vertexCount   = 0;
    uint32_t         triangleCount = 0;
    uint8_t          indexSize     = 0;

    // Must succeed before Triangle is called. It does not look at the primitive type, so callers
    // pass triangle lists only.
    bool Open(const GFXMeshSubset* subset)
    {
        GFXVertexBuffer* vertices = subset->GetVertexBuffer();
        if (!vertices || !vertices->HasComponent(GFXVertexBuffer::kComponentPosition) || !vertices->GetVertexCount()) return false;
        GFXIndexBuffer* list = (subset->GetFlags() & GFXMeshSubset::kFlagIndexed) ? subset->GetIndexBuffer() : nullptr;
        if (list && list->GetIndexCount() && list->Lock(GFXIndexBuffer::kLockModeRead, 0, 0, 0))
        {
            indexed       = list;
            indices       = static_cast<const uint8_t*>(list->GetLockedData());
            indexSize     = list->GetIndexSize();
            // Leftover indices that do not fill a triangle are dropped: 8 indices give 2
            // triangles.
            triangleCount = list->GetIndexCount() / 3;
        }
        else
        {
            // Without indices, vertices 3t, 3t + 1 and 3t + 2 form triangle t.
            triangleCount = vertices->GetVertexCount() / 3;
        }
        // A failure here may leave the index buffer locked; indexed is already set, so the
        // destructor still releases it.
        if (!vertices->Lock(GFXVertexBuffer::kLockModeRead, 0, 0, 0)) return false;
        buffer      = vertices;
        vertexCount = vertices->GetVertexCount();
        // The position offset is folded in once, so Position only has to step by whole strides.
        data        = static_cast<const uint8_t*>(vertices->GetLockPointer()) +
               vertices->GetComponentOffset(GFXVertexBuffer::kComponentPosition);
        stride = vertices->GetStride();
        return true;
    }
    // Indices are 32 bits wide when the size is 4 and are read as 16 bits for any other size. The
    // widening to size_t keeps the byte offset from wrapping on large buffers.
    uint32_t IndexAt(uint32_t i) const
    {
        if (!indices) return i;
        if (indexSize == 4)
        {
            uint32_t v;
            std::memcpy(&v, indices + size_t(i) * 4, 4);
            return v;
        }
        uint16_t v;
        std::memcpy(&v, indices + size_t(i) * 2, 2);
        return v;
    }
    // The corners of triangle t; false for one that names a missing vertex.
    bool Triangle(uint32_t t, Vector3& p0, Vector3& p1, Vector3& p2) const
    {
        const uint32_t a = IndexAt(3 * t), b = IndexAt(3 * t + 1), c = IndexAt(3 * t + 2);
        // The only bounds check before vertex memory is read, so Position must not be given an
        // index that has not passed it.
        if (a >= vertexCount || b >= vertexCount || c >= vertexCount) return false;
        p0 = Position(a);
        p1 = Position(b);
        p2 = Position(c);
        return true;
    }
    // Copies the three floats byte by byte, since an interleaved layout need not align them. With
    // a stride of 32, vertex 5 is read 160 bytes after the first position.
    Vector3 Position(uint32_t index) const
    {
        Vector3 p;
        std::memcpy(&p, data + size_t(index) * stride, 12);
        return p;
    }
    ~TriangleReader()
    {
        if (buffer) buffer->Unlock();
        if (indexed) indexed->Unlock();
    }
};
}

// The zero sphere and box match what LoadFromFile leaves for a file without subsets.
GFXMesh::GFXMesh()
    : Resource(kResourceTypeMesh), m_meshFlags(0), m_sphere(Vector3::Zero(), 0.0f), m_box(Vector3::Zero(), Vector3::Zero()),
      m_skeleton(nullptr)
{
    AddFlags(kFlagSaveable);
}

GFXMesh::~GFXMesh()
{
    // Script mesh handles hold no reference: the ones naming this mesh must name nothing now.
    AIScriptHost::ClearCurrentHandlesTo(this, AIScriptHost::kHandleMesh);
    DestroySubsets();
    SetSkeleton(nullptr);
}

// The out parameter is written on failure too, and is then null.
bool GFXMesh::Create(GFXMesh*& mesh)
{
    mesh = VEK_NEW(GFXMesh, kMemoryTagMeshes);
    if (!mesh)
    {
        Log::Error(kLogChannelNone, "Not enough memory to allocate mesh.");
        return false;
    }
    return true;
}

// The mesh owns the returned subset, so callers must not delete it. A subset the array could not
// store is deleted here, as nothing else would own it.
GFXMeshSubset* GFXMesh::AddSubset()
{
    GFXMeshSubset* subset = VEK_NEW(GFXMeshSubset, kMemoryTagMeshes);
    if (!subset) return nullptr;
    if (m_subsets.Add(subset) == Array<GFXMeshSubset*>::kInvalidIndex)
    {
        VEK_DELETE(subset);
        return nullptr;
    }
    return subset;
}

// An index out of range is ignored. The array holds plain pointers, so the subset is deleted
// before its entry goes.
void GFXMesh::RemoveSubset(uint32_t index)
{
    if (index >= m_subsets.GetCount()) return;
    VEK_DELETE(m_subsets[index]);
    m_subsets.RemoveAt(index);
}

// Pointers obtained from AddSubset dangle after this. Calling it again is harmless because the
// array is then empty, and Reload relies on that when LoadFromFile clears once more.
void GFXMesh::DestroySubsets()
{
    for (GFXMeshSubset* subset : m_subsets) VEK_DELETE(subset);
    m_subsets.RemoveAll(true);
}

bool GFXMesh::CopyFrom(const GFXMesh* source)
{
    if (!source) return false;
    // Has to come before DestroySubsets, or a self copy would delete the very subsets it is about
    // to read.
    if (source == this) return true;
    DestroySubsets();
    m_meshFlags = source->m_meshFlags;
    m_sphere    = source->m_sphere;
    m_box       = source->m_box;
    for (const GFXMeshSubset* from : source->m_subsets)
        if (GFXMeshSubset* subset = AddSubset()) subset->CopyFrom(from);
    // The skeleton is shared, not duplicated: the mesh takes its own reference. This comes last so
    // that the copied subsets exist when their joints are resolved.
    SetSkeleton(source->m_skeleton);
    return true;
}

// Keeps the skinned flag in step with the pointer and resolves the joints of the subsets held now;
// one added later is not resolved by this call.
void GFXMesh::SetSkeleton(GFXSkeleton* skeleton)
{
    // Besides saving work, this keeps a skeleton whose last reference is the mesh's own from being
    // destroyed by the Release below and then used again.
    if (skeleton == m_skeleton) return;
    if (m_skeleton) m_skeleton->Release();
    m_skeleton = skeleton;
    if (!skeleton)
    {
        m_meshFlags &= ~kFlagSkinned;
        return;
    }
    // The mesh takes a reference of its own; the caller keeps and must release whatever it holds,
    // as LoadFromFile does.
    skeleton->AddRef();
    m_meshFlags |= kFlagSkinned;
    for (uint32_t i = 0; i < m_subsets.GetCount(); ++i)
    {
        GFXMeshSubset* subset = m_subsets[i];
        subset->ResolveJoints(skeleton);
        if ((subset->GetFlags() & GFXMeshSubset::kFlagSkinned) && subset->GetJointCount() > kMaxDeviceSkinJoints)
            Log::WarningF(kLogChannelRendering,
                          "Detected %d skeleton joints for subset %d of mesh '%s', skinning will be performed on the CPU",
                          int(subset->GetJointCount()), int(i), GetName().Chars());
    }
}

// Recomputes the subset boxes, the mesh box and the sphere from the vertex positions. With no
// subsets the box stays inverted and the radius is the minimum.
void GFXMesh::UpdateBoundingVolumes()
{
    m_box = EmptyBox();
    // Distances are compared squared, so one square root at the end is enough. A farthest vertex
    // at (3, 4, 0) gives 25 here and a radius of 5.
    float squaredRadius = kMinSphereRadius * kMinSphereRadius;
    for (GFXMeshSubset* subset : m_subsets)
    {
        subset->UpdateBoundingBox();
        Grow(m_box, subset->GetBoundingBox());
        GFXVertexBuffer* vertices = subset->GetVertexBuffer();
        // A subset without positions, or one that cannot be locked, adds nothing to the sphere,
        // though its box has already been merged.
        if (!vertices || !vertices->HasComponent(GFXVertexBuffer::kComponentPosition) ||
            !vertices->Lock(GFXVertexBuffer::kLockModeRead, 0, 0, 0))
            continue;
        const uint8_t* data = static_cast<const uint8_t*>(vertices->GetLockPointer()) +
                              vertices->GetComponentOffset(GFXVertexBuffer::kComponentPosition);
        for (uint32_t v = 0; v < vertices->GetVertexCount(); ++v)
        {
            float p[3];
            std::memcpy(p, data + size_t(v) * vertices->GetStride(), sizeof(p));
            const float squared = p[0] * p[0] + p[1] * p[1] + p[2] * p[2];
            if (squared > squaredRadius) squaredRadius = squared;
        }
        vertices->Unlock();
    }
    // Centred on the mesh origin, not on the box.
    m_sphere = BoundingSphere(Vector3::Zero(), squaredRadius > kMinSphereRadius * kMinSphereRadius ? std::sqrt(squaredRadius)
                                                                                                      : kMinSphereRadius);
}

// Reads no vertices: it trusts the boxes the subsets already have and sets a fixed radius so large
// that the sphere test hardly ever rejects a ray. UpdateBoundingVolumes gives the tight sphere.
void GFXMesh::UpdateBoundingVolumesFromSubsetBoxes()
{
    m_box = EmptyBox();
    for (GFXMeshSubset* subset : m_subsets) Grow(m_box, subset->GetBoundingBox());
    m_sphere = BoundingSphere(Vector3::Zero(), kSubsetBoxesSphereRadius);
}

uint32_t GFXMesh::GetGraphicMemorySize() const
{
    uint64_t size = Resource::GetGraphicMemorySize();
    for (const GFXMeshSubset* subset : m_subsets) size += subset->GetGraphicMemorySize();
    // The sum is kept in 64 bits and clamped. Two subsets of 3 GB would wrap to 2 GB in 32 bits;
    // here they report 0xFFFFFFFF.
    return size > 0xFFFFFFFFull ? 0xFFFFFFFFu : uint32_t(size);
}

bool GFXMesh::Load()
{
    File file;
    if (!Open(file, true)) return false;
    return LoadFromFile(file);
}

// The skeleton has to go first. If the file named the same one, SetSkeleton would return early and
// leave the joints of the new subsets unresolved. When loading fails, the mesh stays without
// subsets and skeleton.
bool GFXMesh::Reload()
{
    DestroySubsets();
    SetSkeleton(nullptr);
    return Load();
}

bool GFXMesh::LoadFromFile(File& file)
{
    uint8_t version = 0;
    if (!ReadHeader(file, version, kFileVersion)) return false;
    // Comes after the header check, so a file with a bad header leaves the present subsets in
    // place.
    DestroySubsets();
    file.ReadUInt32(m_meshFlags);
    // Files before version 3 hold no sphere and those before version 9 no box; reading either from
    // them would shift every later field.
    if (version >= 3)
    {
        file.ReadFloat(m_sphere.center.x).ReadFloat(m_sphere.center.y).ReadFloat(m_sphere.center.z).ReadFloat(m_sphere.radius);
    }
    if (version >= 9)
    {
        file.ReadFloat(m_box.min.x).ReadFloat(m_box.min.y).ReadFloat(m_box.min.z);
        file.ReadFloat(m_box.max.x).ReadFloat(m_box.max.y).ReadFloat(m_box.max.z);
    }
    uint32_t count = 0;
    // With 140 bytes left and 14 per record at least, 10 subsets are the most accepted; a count of
    // 11 is refused.
    file.ReadUInt32(count);
    // The count is bounded by what the bytes left can hold before anything is reserved.
    if (count > file.GetRemaining() / kMinSubsetBytes)
    {
        Log::WarningF(kLogChannelLoadSave, "Mesh '%s' claims more subsets than its file holds", GetName().Chars());
        file.Close();
        return false;
    }
    m_subsets.Reserve(count);
    for (uint32_t i = 0; i < count; ++i)
    {
        GFXMeshSubset* subset = AddSubset();
        // Loading is all or nothing for subsets: one that fails discards those already read. The
        // flags and bounds taken from the file stay.
        if (!subset || !subset->Load(file, version))
        {
            DestroySubsets();
            file.Close();
            return false;
        }
    }
    // A file whose flags name a skeleton without naming it keeps bit 0 and attaches none.
    const bool named = (m_meshFlags & kFlagSkinned) != 0;
    String     skeletonName;
    if (named) file.ReadString(skeletonName, file.GetRemaining());
    file.Close();
    if (named && !skeletonName.IsEmpty())
    {
        Kernel&         kernel  = Kernel::GetInstance();
        ResourceFactory* factory = GetFactory();
        const String    full    = String::Concat(kernel.GetCurrentLoadPath(), skeletonName);
        Resource*       found   = factory ? factory->GetResource(kResourceTypeSkeleton, full) : nullptr;
        if (found)
        {
            // SetSkeleton takes its reference before the one from the factory is released; the
            // other way round the skeleton could be destroyed in between.
            SetSkeleton(static_cast<GFXSkeleton*>(found));
            found->Release();
        }
        else
        {
            // A missing skeleton does not fail the load. The bit is cleared so that a later Save
            // writes no skeleton name.
            m_meshFlags &= ~kFlagSkinned;
            Log::Warning(kLogChannelLoadSave, "Could not load skeleton");
        }
    }
    // Files up to version 8 lack the box, so both volumes are computed here, replacing even a
    // sphere that was read.
    if (version <= 8) UpdateBoundingVolumes();
    if (m_subsets.IsEmpty())
    {
        Log::WarningF(kLogChannelLoadSave, "Mesh '%s' has no subsets", GetName().Chars());
        // Replaces the inverted box and minimum radius that the update above leaves for an empty
        // mesh.
        m_sphere = BoundingSphere(Vector3::Zero(), 0.0f);
        m_box    = BoundingBox(Vector3::Zero(), Vector3::Zero());
    }
    return true;
}

// Writes the fields in the order LoadFromFile reads them for the newest version, so the two must
// change together.
bool GFXMesh::Save()
{
    File file;
    if (!WriteHeader(file, kFileVersion)) return false;
    file.WriteUInt32(m_meshFlags);
    // Refreshed before writing because newer files are loaded with their stored bounds as they
    // are. This also replaces the oversized sphere of UpdateBoundingVolumesFromSubsetBoxes.
    UpdateBoundingVolumes();
    file.WriteFloat(m_sphere.center.x).WriteFloat(m_sphere.center.y).WriteFloat(m_sphere.center.z).WriteFloat(m_sphere.radius);
    file.WriteFloat(m_box.min.x).WriteFloat(m_box.min.y).WriteFloat(m_box.min.z);
    file.WriteFloat(m_box.max.x).WriteFloat(m_box.max.y).WriteFloat(m_box.max.z);
    file.WriteUInt32(m_subsets.GetCount());
    for (GFXMeshSubset* subset : m_subsets)
        if (!subset->Save(file)) return false;
    // Bit 0 without a skeleton writes an empty name, so that the file reads back the same.
    if (m_meshFlags & kFlagSkinned) file.WriteString(m_skeleton ? m_skeleton->GetName() : String());
    return file.Close();
}

// The order matters: sorting gives vertices with the same distinct weights in a different order
// equal bytes before they are welded, and unused joints are looked for last.
bool GFXMesh::OptimizeSubsets()
{
    for (GFXMeshSubset* subset : m_subsets)
    {
        GFXVertexBuffer* vertices = subset->GetVertexBuffer();
        if (!vertices) continue;
        const int8_t wo = vertices->GetComponentOffset(GFXVertexBuffer::kComponentWeights);
        const int8_t io = vertices->GetComponentOffset(GFXVertexBuffer::kComponentIndices);
        // A negative offset means the vertex format lacks that component; only subsets with both
        // weights and joint indices are sorted.
        if (wo >= 0 && io >= 0 && vertices->Lock(GFXVertexBuffer::kLockModeReadWrite, 0, 0, 0))
        {
            uint8_t* data = static_cast<uint8_t*>(vertices->GetLockPointer());
            for (uint32_t v = 0; v < vertices->GetVertexCount(); ++v)
            {
                // Four weight bytes and four joint bytes per vertex. Weights 10, 200, 45, 0 with
                // joints 3, 7, 1, 0 become 200, 45, 10, 0 with joints 7, 1, 3, 0.
                uint8_t* weights = data + size_t(v) * vertices->GetStride() + wo;
                uint8_t* joints  = data + size_t(v) * vertices->GetStride() + io;
                // Largest weight first, each joint index moving with its weight; equal
                // weights keep their order.
                for (uint32_t i = 1; i < 4; ++i)
                    for (uint32_t j = i; j > 0 && weights[j - 1] < weights[j]; --j)
                    {
                        std::swap(weights[j - 1], weights[j]);
                        std::swap(joints[j - 1], joints[j]);
                    }
            }
            // The lock is given back before the subset's own methods run on the same vertices.
            vertices->Unlock();
        }
        if (!subset->GetIndexBuffer()) subset->CreateDefaultIndexBuffer();
        subset->WeldVertices();
        subset->RemoveUnusedJoints();
    }
    return true;
}

bool GFXMesh::RefreshSubsets()
{
    for (GFXMeshSubset* subset : m_subsets)
    {
        GFXVertexBuffer* vertices = subset->GetVertexBuffer();
        if (!vertices) continue;
        if (!subset->GetIndexBuffer()) subset->CreateDefaultIndexBuffer();
        // Buffers made while no device was active live in memory only until now.
        if (!vertices->GetDeviceBuffer() && vertices->GetVertexCount()) vertices->CreateDeviceBuffer(true);
        // Fetched afresh, as the default index buffer may have been created just above, and
        // checked for null in case it was not.
        GFXIndexBuffer* indices = subset->GetIndexBuffer();
        if (indices && !indices->GetDeviceBuffer() && indices->GetIndexCount()) indices->CreateDeviceBuffer(true);
    }
    // The subsets' boxes, then the mesh's box and sphere around them.
    UpdateBoundingVolumes();
    return true;
}

// The call stands left of the && so that it runs for each subset even after one has failed;
// swapping the operands would stop the work at the first failure. The three methods below follow
// the same pattern, and an empty mesh gives true.
bool GFXMesh::AverageCoincidentNormals()
{
    bool all = true;
    for (GFXMeshSubset* subset : m_subsets) all = subset->AverageCoincidentNormals() && all;
    return all;
}

bool GFXMesh::ApplySmoothNormals()
{
    bool all = true;
    for (GFXMeshSubset* subset : m_subsets) all = subset->ApplySmoothNormals() && all;
    return all;
}

bool GFXMesh::ComputeFaceNormals()
{
    bool all = true;
    for (GFXMeshSubset* subset : m_subsets) all = subset->ComputeFaceNormals() && all;
    return all;
}

bool GFXMesh::ComputePlanarTexCoords(float scale)
{
    bool all = true;
    for (GFXMeshSubset* subset : m_subsets) all = subset->ComputePlanarTexCoords(scale) && all;
    return all;
}

bool GFXMesh::ReservedSubsetOperation0(float value)
{
    for (GFXMeshSubset* subset : m_subsets) subset->AcceptSubsetArgument(value);
    return true;
}

bool GFXMesh::ReservedSubsetOperation1(float value)
{
    for (GFXMeshSubset* subset : m_subsets) subset->AcceptSubsetArgument(value);
    return true;
}

bool GFXMesh::ReservedSubsetOperation2(float value)
{
    for (GFXMeshSubset* subset : m_subsets) subset->AcceptSubsetArgument(value);
    return true;
}

// Appends three corners per triangle and never clears the array, so the result tells whether this
// call found something, not whether the array has content.
bool GFXMesh::GetTrianglesInBox(const BoundingBox& box, Array<Vector3>& corners) const
{
    bool found = false;
    for (const GFXMeshSubset* subset : m_subsets)
    {
        // The box test comes before the reader so that distant subsets are not locked at all.
        if (subset->GetPrimitiveType() != GFXMeshSubset::kPrimitiveTriangleList || !Overlap(subset->GetBoundingBox(), box))
            continue;
        TriangleReader reader;
        if (!reader.Open(subset)) continue;
        for (uint32_t t = 0; t < reader.triangleCount; ++t)
        {
            Vector3 p0, p1, p2;
            if (!reader.Triangle(t, p0, p1, p2) || !Geometry::TriangleIntersectsBox(box, p0, p1, p2)) continue;
            corners.Add(p0);
            corners.Add(p1);
            corners.Add(p2);
            found = true;
        }
    }
    return found;
}

// Hits are appended in subset and triangle order, not by distance, and the arrays given stay
// parallel. If subset 2 is hit at triangles 4 and 9, subsets gets 2, 2 and triangles gets 4, 9;
// with neither optional array, subsets gets a single 2.
bool GFXMesh::IntersectRay(const Ray& ray, Array<uint32_t>& subsets, Array<float>* squaredDistances,
                           Array<uint32_t>* triangles) const
{
    if (m_subsets.IsEmpty() || !ray.IntersectsSphere(m_sphere)) return false;
    const bool everyHit = squaredDistances || triangles;
    bool       hit      = false;
    for (uint32_t s = 0; s < m_subsets.GetCount(); ++s)
    {
        const GFXMeshSubset* subset = m_subsets[s];
        if (subset->GetPrimitiveType() != GFXMeshSubset::kPrimitiveTriangleList) continue;
        TriangleReader reader;
        if (!reader.Open(subset)) continue;
        for (uint32_t t = 0; t < reader.triangleCount; ++t)
        {
            Vector3 p0, p1, p2;
            if (!reader.Triangle(t, p0, p1, p2)) continue;
            // The edge order sets which side counts as the front, so it must agree with
            // GetNearestRayHit. The normal is not brought to unit length.
            const Vector3 normal = Vector3::Cross(p1 - p0, p2 - p1);
            float squared = 0.0f;
            if (!ray.IntersectTriangle(p0, p1, p2, normal, squared, true)) continue; // front side only
            subsets.Add(s);
            if (squaredDistances) squaredDistances->Add(squared);
            if (triangles) triangles->Add(t);
            hit = true;
            // Leaves only the triangle loop; the next subset is still tested.
            if (!everyHit) break;
        }
    }
    return hit;
}

// Finds the closest hit without filling arrays. The three outputs are written only on a hit and
// keep the caller's values when the result is false.
bool GFXMesh::GetNearestRayHit(const Ray& ray, uint32_t& subset, float& squaredDistance, uint32_t& triangle) const
{
    if (m_subsets.IsEmpty() || !ray.IntersectsSphere(m_sphere)) return false;
    bool hit = false;
    for (uint32_t s = 0; s < m_subsets.GetCount(); ++s)
    {
        if (m_subsets[s]->GetPrimitiveType() != GFXMeshSubset::kPrimitiveTriangleList) continue;
        TriangleReader reader;
        if (!reader.Open(m_subsets[s])) continue;
        for (uint32_t t = 0; t < reader.triangleCount; ++t)
        {
            Vector3 p0, p1, p2;
            if (!reader.Triangle(t, p0, p1, p2)) continue;
            float squared = 0.0f;
            if (!ray.IntersectTriangle(p0, p1, p2, Vector3::Cross(p1 - p0, p2 - p1), squared, true)) continue;
            // The first of equal distances stays, as IntersectRay lists hits in this order.
            if (hit && !(squared < squaredDistance)) continue;
            // From here squaredDistance holds the best so far; it is not read before the first
            // hit, so callers need not initialise it. Squared distances of 9, 4 and 4 keep the
            // second hit.
            hit             = true;
            subset          = s;
            squaredDistance = squared;
            triangle        = t;
        }
    }
    return hit;
}
