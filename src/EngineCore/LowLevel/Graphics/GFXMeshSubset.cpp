/*
 * Holds one drawable part of a mesh: counted references to its vertex, index, tangent and
 * level-of-detail buffers, a joint list, a bounding box and an optional triangle tree, all but the
 * tree stored as one record. The flag word says which optional parts exist; it decides which
 * sections Save writes and Load reads, so the setters keep it in step with the pointers. Changing
 * the vertex or index buffer through a setter drops the tree and takes a new stamp, by which data
 * derived from the old buffers can be recognised as stale. Joint entries carry keys from the start
 * but need ResolveJoints with a skeleton before they name real joints.
 */
#include "EngineCore/LowLevel/Graphics/GFXMeshSubset.h"
#include "EngineCore/LowLevel/Core/CRC32.h"
#include "EngineCore/LowLevel/Core/File.h"
#include "EngineCore/LowLevel/Core/Geometry.h"
#include "EngineCore/LowLevel/Core/Log.h"
#include "EngineCore/LowLevel/Graphics/GFXIndexBuffer.h"
#include "EngineCore/LowLevel/Graphics/GFXMeshSubsetTree.h"
#include "EngineCore/LowLevel/Graphics/GFXSkeleton.h"
#include "EngineCore/LowLevel/Graphics/GFXVertexBuffer.h"
#include <atomic>
#include <cstring>

namespace
{
// In squared position units. A right triangle with legs of 0.001 has an area of 5e-7 and counts as
// degenerate; with legs of 0.01 it has 5e-5 and does not.
const float    kDegenerateArea  = 1e-6f;
// Opening word of the record Save writes by hand when a vertex or tangent buffer is absent or
// empty.
const uint32_t kEmptyRecordEscape  = 0xFFFFFFFFu;
const uint8_t  kEmptyRecordVersion = 2;
// Smallest sizes of what a count announces: a LOD entry (switch value and the shortest index
// record) and a joint entry (a key, or a name's length word).
const uint32_t kMinLODBytes = 4 + 5, kMinJointBytes = 4;
const char* const kMessageTooManySubsetJoints = "Mesh subset keeps its first 255 joint entries";
const char* const kMessageBadIndex            = "Mesh subset index names a vertex past its vertex buffer";

// Reads through memcpy, so the data needs no alignment. Any size other than 2 is read as four
// bytes: index 3 comes from bytes 6 and 7, or from bytes 12 to 15.
uint32_t IndexAt(const uint8_t* data, uint8_t size, uint32_t i)
{
    if (size == 2)
    {
        uint16_t v;
        std::memcpy(&v, data + 2 * size_t(i), 2);
        return v;
    }
    uint32_t v;
    std::memcpy(&v, data + 4 * size_t(i), 4);
    return v;
}

// Whether every index of the buffer names a vertex below count.
bool IndicesInRange(GFXIndexBuffer* buffer, uint32_t count)
{
    // Nothing to check means nothing wrong, so a missing or empty buffer passes. One that cannot
    // be locked fails, because its indices stay unverified.
    if (!buffer || buffer->GetIndexCount() == 0) return true;
    if (!buffer->Lock(GFXIndexBuffer::kLockModeRead, 0, 0, 0)) return false;
    const uint8_t* data = static_cast<const uint8_t*>(buffer->GetLockedData());
    bool inRange = true;
    // The first bad index ends the loop through its condition rather than a return, so the unlock
    // below is still reached.
    for (uint32_t i = 0; inRange && i < buffer->GetIndexCount(); ++i) inRange = IndexAt(data, buffer->GetIndexSize(), i) < count;
    buffer->Unlock();
    return inRange;
}

// Swaps the reference held in a slot and tells whether the slot changed, which callers use to
// decide if derived data must go. The new reference is taken before the old one is dropped, so a
// buffer kept alive only by the old one survives the swap.
template <typename T>
bool Replace(T*& slot, T* buffer)
{
    if (slot == buffer) return false;
    if (buffer) buffer->AddRef();
    if (slot) slot->Release();
    slot = buffer;
    return true;
}

// Subsets are made on loading threads too.
std::atomic<uint32_t> s_nextBufferStamp{1};
}

// The stamp comes from one counter shared by all subsets, so a new subset does not match data
// built for another one that stood at the same index, as long as the 32-bit counter has not
// wrapped.
GFXMeshSubset::GFXMeshSubset()
    : m_flags(0), m_primitiveType(0), m_box(Vector3::Zero(), Vector3::Zero()), m_indexBuffer(nullptr),
      m_vertexBuffer(nullptr), m_tangentBuffer(nullptr), m_tree(nullptr), m_bufferStamp(s_nextBufferStamp++)
{
}

// ReleaseBuffers drops the tree only if a vertex or index buffer was held, hence the separate call
// for the tree; repeating it does no harm.
GFXMeshSubset::~GFXMeshSubset()
{
    ReleaseBuffers();
    m_joints.RemoveAll(true);
    DestroyTriangleTree();
}

// Call after a vertex or index slot has changed. The stamp follows which buffers are held, not
// what is in them: writing into a held buffer does not pass through here.
void GFXMeshSubset::BuffersReplaced()
{
    DestroyTriangleTree();
    m_bufferStamp = s_nextBufferStamp++;
}

// Leaves the flags as they are: CopyFrom and Load overwrite them afterwards, and the destructor
// has no more use for them.
void GFXMeshSubset::ReleaseBuffers()
{
    const bool vertices = Replace(m_vertexBuffer, static_cast<GFXVertexBuffer*>(nullptr));
    // The index swap stands first in the condition because a short circuit on vertices would skip
    // it and leave the index buffer held. Losing both buffers costs a single new stamp.
    if (Replace(m_indexBuffer, static_cast<GFXIndexBuffer*>(nullptr)) || vertices) BuffersReplaced();
    Replace(m_tangentBuffer, static_cast<GFXVertexBuffer*>(nullptr));
    for (GFXMeshSubsetLOD& lod : m_lods)
        if (lod.buffer) lod.buffer->Release();
    m_lods.RemoveAll(true);
}

void GFXMeshSubset::SetVertexBuffer(GFXVertexBuffer* buffer)
{
    if (Replace(m_vertexBuffer, buffer)) BuffersReplaced();
}

void GFXMeshSubset::SetIndexBuffer(GFXIndexBuffer* buffer)
{
    if (Replace(m_indexBuffer, buffer)) BuffersReplaced();
    if (buffer) m_flags |= kFlagIndexed;
    else m_flags &= ~kFlagIndexed;
}

// Takes no new stamp and keeps the tree, which is built from the vertex and index buffers alone.
void GFXMeshSubset::SetTangentBuffer(GFXVertexBuffer* buffer)
{
    Replace(m_tangentBuffer, buffer);
    if (buffer) m_flags |= kFlagTangents;
    else m_flags &= ~kFlagTangents;
}

// Entries stay in the order they are added, and GetLODIndexBuffer needs them by descending switch
// value, so add the highest value first.
void GFXMeshSubset::AddLODIndexBuffer(GFXIndexBuffer* buffer, float switchValue)
{
    if (!buffer) return;
    if (m_lods.Add(GFXMeshSubsetLOD{buffer, switchValue}) == Array<GFXMeshSubsetLOD>::kInvalidIndex) return;
    // Taken only once the list has accepted the entry, so a failed add leaves the caller's buffer
    // count untouched.
    buffer->AddRef();
    m_flags |= kFlagLODs;
}

// A null buffer is accepted and leaves an entry without one, which is why Save and
// GetGraphicMemorySize test each entry before using it.
void GFXMeshSubset::SetLODIndexBuffer(uint32_t entry, GFXIndexBuffer* buffer, float switchValue)
{
    if (entry >= m_lods.GetCount() || m_lods[entry].buffer == buffer) return;
    Replace(m_lods[entry].buffer, buffer);
    m_lods[entry].switchValue = switchValue;
}

void GFXMeshSubset::RemoveLODIndexBuffer(uint32_t entry)
{
    if (entry >= m_lods.GetCount()) return;
    if (m_lods[entry].buffer) m_lods[entry].buffer->Release();
    m_lods.RemoveAt(entry);
    // The flag goes with the last entry, so that Save writes no level section for an empty list.
    if (m_lods.IsEmpty())
    {
        m_lods.RemoveAll(true);
        m_flags &= ~kFlagLODs;
    }
}

void GFXMeshSubset::DestroyLODIndexBuffers()
{
    for (GFXMeshSubsetLOD& lod : m_lods)
        if (lod.buffer) lod.buffer->Release();
    m_lods.RemoveAll(true);
    m_flags &= ~kFlagLODs;
}

// Walks the entries while their switch value is above the given value and returns the last one
// passed, or the main index buffer if none was. With switch values 50, 20 and 5, a value of 10
// passes 50 and 20 and gives the second entry; 60 gives the main buffer. An equal value does not
// switch.
GFXIndexBuffer* GFXMeshSubset::GetLODIndexBuffer(float value) const
{
    GFXIndexBuffer* result = m_indexBuffer;
    if (m_flags & kFlagLODs)
        for (uint32_t i = 0; i < m_lods.GetCount() && m_lods[i].switchValue > value; ++i) result = m_lods[i].buffer;
    return result;
}

// Gives unindexed vertices the index list 0, 1, 2 and so on, which draws them in their stored
// order. An index buffer already held counts as success and is left alone.
bool GFXMeshSubset::CreateDefaultIndexBuffer()
{
    if (m_indexBuffer) return true;
    if (!m_vertexBuffer || m_vertexBuffer->GetVertexCount() == 0) return false;
    const uint32_t count = m_vertexBuffer->GetVertexCount();
    GFXIndexBuffer* buffer = nullptr;
    // Two-byte indices serve up to 65535 vertices, whose highest index is 65534; from 65536
    // vertices on, four bytes are used.
    if (!GFXIndexBuffer::Create(count < 65536 ? 2 : 4, 0, 0, count, buffer) ||
        !buffer->Lock(GFXIndexBuffer::kLockModeWrite, 0, 0, 0))
    {
        // Reached with a buffer when creation worked but the lock did not; its reference has no
        // other owner yet.
        if (buffer) buffer->Release();
        return false;
    }
    uint8_t* data = static_cast<uint8_t*>(buffer->GetLockedData());
    for (uint32_t i = 0; i < count; ++i)
    {
        if (buffer->GetIndexSize() == 2)
        {
            const uint16_t v = uint16_t(i);
            std::memcpy(data + 2 * size_t(i), &v, 2);
        }
        else
            std::memcpy(data + 4 * size_t(i), &i, 4);
    }
    buffer->Unlock();
    m_indexBuffer = buffer; // the creation's reference is the subset's
    m_flags |= kFlagIndexed;
    BuffersReplaced();
    return true;
}

void GFXMeshSubset::DestroyTangentBuffer() { SetTangentBuffer(nullptr); }

// Returns true on each path. Without positions that can be read, the box keeps its previous value.
bool GFXMeshSubset::UpdateBoundingBox()
{
    if (!m_vertexBuffer || !m_vertexBuffer->HasComponent(GFXVertexBuffer::kComponentPosition) ||
        !m_vertexBuffer->Lock(GFXVertexBuffer::kLockModeRead, 0, 0, 0))
        return true;
    // Starts inside out, so the first vertex sets both corners. If there are no vertices to visit,
    // the box stays inverted.
    Vector3 lo(kEmptyBoxExtent, kEmptyBoxExtent, kEmptyBoxExtent), hi(-kEmptyBoxExtent, -kEmptyBoxExtent, -kEmptyBoxExtent);
    const uint8_t* data   = static_cast<const uint8_t*>(m_vertexBuffer->GetLockPointer());
    const uint32_t stride = m_vertexBuffer->GetStride();
    const int8_t   offset = m_vertexBuffer->GetComponentOffset(GFXVertexBuffer::kComponentPosition);
    for (uint32_t v = 0; v < m_vertexBuffer->GetVertexCount(); ++v)
    {
        float p[3];
        std::memcpy(p, data + size_t(v) * stride + offset, sizeof(p));
        // fmin and fmax return the other operand when one is NaN, so a broken coordinate does not
        // spread into the box.
        lo = Vector3(std::fmin(lo.x, p[0]), std::fmin(lo.y, p[1]), std::fmin(lo.z, p[2]));
        hi = Vector3(std::fmax(hi.x, p[0]), std::fmax(hi.y, p[1]), std::fmax(hi.z, p[2]));
    }
    m_vertexBuffer->Unlock();
    m_box = BoundingBox(lo, hi);
    return true;
}

void GFXMeshSubset::SetBoundingBox(const Vector3& minimum, const Vector3& maximum) { m_box = BoundingBox(minimum, maximum); }

// The entry's place in the list is the number that vertex index bytes refer to, so order matters
// and a key added twice takes two entries. The joint stays unresolved until ResolveJoints finds
// it.
bool GFXMeshSubset::AddJoint(uint32_t jointKey)
{
    // Vertices hold joint indices in bytes, 255 meaning none.
    if (m_joints.GetCount() >= kMaxJoints)
    {
        Log::Warning(kLogChannelLoadSave, kMessageTooManySubsetJoints);
        return false;
    }
    if (m_joints.Add(GFXMeshSubsetJoint{jointKey, kUnresolvedJoint}) == Array<GFXMeshSubsetJoint>::kInvalidIndex) return false;
    m_flags |= kFlagSkinned;
    return true;
}

bool GFXMeshSubset::AddJointByName(const String& name)
{
    // Must hash exactly as Load does for version 6 names, or the same joint would get different
    // keys.
    return AddJoint(CRC32::Compute(name.GetLength(), name.Chars(), 0));
}

void GFXMeshSubset::ClearJoints()
{
    m_joints.RemoveAll(true);
    m_flags &= ~kFlagSkinned;
}

void GFXMeshSubset::ResolveJoints(const GFXSkeleton* skeleton)
{
    if (!skeleton || !(m_flags & kFlagSkinned)) return;
    for (GFXMeshSubsetJoint& joint : m_joints)
    {
        const uint8_t index = skeleton->FindJoint(joint.jointKey);
        // A key the skeleton lacks leaves the entry as it was, instead of overwriting it with the
        // no-joint value.
        if (index != GFXSkeleton::kNoJoint) joint.jointIndex = index;
    }
}

// Drops joint entries that no vertex uses with a weight above zero and rewrites the index bytes in
// the vertex buffer to match. With four entries of which 0 and 3 are used, dropping 2 turns index
// 3 into 2, and dropping 1 turns it into 1.
void GFXMeshSubset::RemoveUnusedJoints()
{
    if (!(m_flags & kFlagSkinned) || !m_vertexBuffer) return;
    const int8_t wo = m_vertexBuffer->GetComponentOffset(GFXVertexBuffer::kComponentWeights);
    const int8_t io = m_vertexBuffer->GetComponentOffset(GFXVertexBuffer::kComponentIndices);
    // A negative offset means the vertex format lacks weights or indices, so there is nothing to
    // remap.
    if (wo < 0 || io < 0 || !m_vertexBuffer->Lock(GFXVertexBuffer::kLockModeReadWrite, 0, 0, 0)) return;
    uint8_t*       data   = static_cast<uint8_t*>(m_vertexBuffer->GetLockPointer());
    const uint32_t stride = m_vertexBuffer->GetStride();
    const uint32_t count  = m_vertexBuffer->GetVertexCount();
    bool used[256] = {};
    for (uint32_t v = 0; v < count; ++v)
        for (uint32_t k = 0; k < 4; ++k)
            if (data[size_t(v) * stride + wo + k]) used[data[size_t(v) * stride + io + k]] = true;
    // From the highest entry down, so that each drop lowers the indices above it once.
    for (uint32_t e = m_joints.GetCount(); e-- > 0;)
    {
        if (used[e]) continue;
        m_joints.RemoveAt(e);
        for (uint32_t v = 0; v < count; ++v)
            for (uint32_t k = 0; k < 4; ++k)
            {
                uint8_t& index = data[size_t(v) * stride + io + k];
                // An index equal to e can only have a zero weight here, since e is unused, so
                // lowering it changes no influence. Zero is held back because the byte would wrap
                // to 255.
                if (index >= e && index != 0) --index;
            }
    }
    m_vertexBuffer->Unlock();
}

// Reuses a tree object that already exists. The flag is set only after a successful build, and a
// failure removes the tree, so the flag never announces one that is missing or half built.
bool GFXMeshSubset::BuildTriangleTree(uint32_t depthBudget)
{
    if (!m_tree) m_tree = VEK_NEW(GFXMeshSubsetTree, kMemoryTagMeshes);
    if (m_tree && m_tree->Build(m_vertexBuffer, (m_flags & kFlagIndexed) ? m_indexBuffer : nullptr, depthBudget))
    {
        m_flags |= kFlagTriangleTree;
        return true;
    }
    DestroyTriangleTree();
    return false;
}

void GFXMeshSubset::DestroyTriangleTree()
{
    if (m_tree) VEK_DELETE(m_tree);
    m_tree = nullptr;
    m_flags &= ~kFlagTriangleTree;
}

uint32_t GFXMeshSubset::GetGraphicMemorySize() const
{
    // Summed in 64 bits and capped at the end: 2^28 vertices of 16 bytes make exactly 2^32, which
    // a 32-bit sum would turn into 0.
    uint64_t size = 0;
    if (m_indexBuffer) size += uint64_t(m_indexBuffer->GetIndexCount()) * m_indexBuffer->GetIndexSize();
    if (m_vertexBuffer) size += uint64_t(m_vertexBuffer->GetVertexCount()) * m_vertexBuffer->GetStride();
    if (m_tangentBuffer) size += uint64_t(m_tangentBuffer->GetVertexCount()) * m_tangentBuffer->GetStride();
    if (m_flags & kFlagLODs)
        for (const GFXMeshSubsetLOD& lod : m_lods)
            if (lod.buffer) size += uint64_t(lod.buffer->GetIndexCount()) * lod.buffer->GetIndexSize();
    return size > 0xFFFFFFFFull ? 0xFFFFFFFFu : uint32_t(size);
}

// Makes buffers of its own and copies the contents, so later writes to one subset's vertices or
// indices do not reach the other. Joint entries are copied with whatever joint index they have
// resolved to.
bool GFXMeshSubset::CopyFrom(const GFXMeshSubset* source)
{
    if (!source) return false;
    // Must come before the release below, which would otherwise destroy the data about to be
    // copied.
    if (source == this) return true;
    ReleaseBuffers();
    m_joints.RemoveAll(true);
    DestroyTriangleTree();
    m_flags         = source->m_flags & ~kFlagTriangleTree; // the copy builds its own tree
    m_primitiveType = source->m_primitiveType;
    m_box           = source->m_box;
    for (const GFXMeshSubsetJoint& joint : source->m_joints) m_joints.Add(joint);
    if (GFXIndexBuffer* from = source->m_indexBuffer)
    {
        // Creation stores the new buffer straight into the member. An empty source yields an empty
        // buffer and skips the copy.
        if (GFXIndexBuffer::Create(from->GetIndexSize(), from->GetUsage(), 0, from->GetIndexCount(), m_indexBuffer) &&
            from->GetIndexCount())
            m_indexBuffer->CopyIndices(from, 0, 0, from->GetIndexCount(), nullptr);
    }
    const GFXVertexBuffer* vertexSources[2] = {source->m_vertexBuffer, source->m_tangentBuffer};
    GFXVertexBuffer**      vertexTargets[2] = {&m_vertexBuffer, &m_tangentBuffer};
    for (uint32_t i = 0; i < 2; ++i)
    {
        GFXVertexBuffer* from = const_cast<GFXVertexBuffer*>(vertexSources[i]);
        if (!from) continue;
        if (GFXVertexBuffer::Create(from->GetFormat(), from->IsDynamic(), from->GetVertexCount(), *vertexTargets[i]) &&
            from->GetVertexCount())
            (*vertexTargets[i])->CopyVertices(from, 0, 0, from->GetVertexCount(), nullptr);
    }
    return true;
}

// Writes three vertex numbers per triangle, treating the data as a plain triangle list whatever
// the primitive type. Since triangles can be left out, numbers maps each result back to its
// source: if the second of three is skipped, it holds 0 and 2. False means there are no vertices;
// true can still come with an empty list.
bool GFXMeshSubset::CollectTriangles(Array<uint32_t, kMemoryTagMeshes>& indices, Array<uint32_t, kMemoryTagMeshes>* numbers) const
{
    indices.RemoveAll(false);
    if (numbers) numbers->RemoveAll(false);
    if (!m_vertexBuffer || m_vertexBuffer->GetVertexCount() == 0) return false;
    const uint32_t vertexCount = m_vertexBuffer->GetVertexCount();
    GFXIndexBuffer* buffer = (m_flags & kFlagIndexed) ? m_indexBuffer : nullptr;
    if (buffer && buffer->GetIndexCount() && buffer->Lock(GFXIndexBuffer::kLockModeRead, 0, 0, 0))
    {
        const uint8_t* data = static_cast<const uint8_t*>(buffer->GetLockedData());
        // Leftover indices that do not fill a triangle are ignored: 10 indices are read as 9.
        const uint32_t n    = buffer->GetIndexCount() - buffer->GetIndexCount() % 3;
        indices.Reserve(n);
        for (uint32_t t = 0; t < n; t += 3)
        {
            const uint32_t a = IndexAt(data, buffer->GetIndexSize(), t), b = IndexAt(data, buffer->GetIndexSize(), t + 1),
                           c = IndexAt(data, buffer->GetIndexSize(), t + 2);
            // Scripts can write any index: a triangle naming a missing vertex is left out.
            if (a >= vertexCount || b >= vertexCount || c >= vertexCount) continue;
            indices.Add(a);
            indices.Add(b);
            indices.Add(c);
            if (numbers) numbers->Add(t / 3);
        }
        buffer->Unlock();
        return true;
    }
    // Without index data to read, each three consecutive vertices form a triangle: 7 vertices give
    // the indices 0 to 5, and the last vertex is unused.
    const uint32_t n = vertexCount - vertexCount % 3;
    indices.Reserve(n);
    for (uint32_t i = 0; i < n; ++i) indices.Add(i);
    for (uint32_t t = 0; numbers && t < n / 3; ++t) numbers->Add(t);
    return true;
}

// Returns true when a degenerate triangle was found, the opposite sense of the flag it sets. The
// flag starts set and the first triangle below the area limit clears it; a subset that cannot be
// examined keeps it set and returns false.
bool GFXMeshSubset::CheckDegenerateTriangles()
{
    m_flags |= kFlagNoDegenerate;
    if (!m_vertexBuffer || !m_vertexBuffer->HasComponent(GFXVertexBuffer::kComponentPosition)) return false;
    Array<uint32_t, kMemoryTagMeshes> indices;
    if (!CollectTriangles(indices) || !m_vertexBuffer->Lock(GFXVertexBuffer::kLockModeRead, 0, 0, 0)) return false;
    const uint8_t* data   = static_cast<const uint8_t*>(m_vertexBuffer->GetLockPointer());
    const uint32_t stride = m_vertexBuffer->GetStride();
    const int8_t   offset = m_vertexBuffer->GetComponentOffset(GFXVertexBuffer::kComponentPosition);
    for (uint32_t t = 0; t < indices.GetCount(); t += 3)
    {
        Vector3 p[3];
        // Copies 12 bytes at once, relying on Vector3 being three packed floats like the position
        // in the vertex.
        for (uint32_t k = 0; k < 3; ++k) std::memcpy(&p[k], data + size_t(indices[t + k]) * stride + offset, 12);
        if (Geometry::ComputePolygonArea(p, 3) < kDegenerateArea)
        {
            m_flags &= ~kFlagNoDegenerate;
            break;
        }
    }
    m_vertexBuffer->Unlock();
    return !(m_flags & kFlagNoDegenerate);
}

bool GFXMeshSubset::SaveVertexBuffer(File& file)
{
    return m_vertexBuffer && m_vertexBuffer->Save(file);
}

// Writes the layout Load reads for version 9 and later. The version number is not part of what is
// written here, so the caller has to keep it. Flags are corrected before they go out, because Load
// picks its sections by them and one wrong bit would shift all that follows.
bool GFXMeshSubset::Save(File& file)
{
    if (m_joints.IsEmpty()) m_flags &= ~kFlagSkinned;
    uint32_t lodCount = 0;
    for (const GFXMeshSubsetLOD& lod : m_lods)
        if (lod.buffer) ++lodCount;
    // Entries a script left without a buffer are not written.
    if (lodCount == 0) m_flags &= ~kFlagLODs;
    // Has to run before the flags are written, as it updates one of them.
    CheckDegenerateTriangles();
    // The tree is not stored, so its flag must not reach the file.
    file.WriteUInt32(m_flags & ~kFlagTriangleTree).WriteUInt32(m_primitiveType);
    if (m_vertexBuffer && m_vertexBuffer->GetVertexCount())
        m_vertexBuffer->Save(file);
    else
    {
        // The record of an empty buffer ends after its format byte.
        file.WriteUInt32(kEmptyRecordEscape).WriteUInt8(kEmptyRecordVersion).WriteUInt32(0);
        file.WriteUInt8(m_vertexBuffer ? m_vertexBuffer->GetStride() : 0).WriteUInt8(m_vertexBuffer ? m_vertexBuffer->GetFormat() : 0);
    }
    if (m_flags & kFlagIndexed)
    {
        // The flag has already been written, so Load will expect a record here even when there is
        // no buffer; the else branch supplies an empty one.
        if (m_indexBuffer) m_indexBuffer->Save(file);
        else file.WriteInt32(-1).WriteUInt8(1).WriteUInt32(0).WriteUInt8(2);
    }
    if (m_flags & kFlagTangents)
    {
        // As with the indices, a set flag demands a record. The last two bytes are stride and
        // format, in the order used for the vertex buffer above.
        if (m_tangentBuffer && m_tangentBuffer->GetVertexCount()) m_tangentBuffer->Save(file);
        else file.WriteUInt32(kEmptyRecordEscape).WriteUInt8(kEmptyRecordVersion).WriteUInt32(0).WriteUInt8(16).WriteUInt8(4);
    }
    if (m_flags & kFlagLODs)
    {
        // Counts only entries with a buffer, matching the skip in the loop; the full list size
        // would announce records that never come.
        file.WriteUInt32(lodCount);
        for (const GFXMeshSubsetLOD& lod : m_lods)
        {
            if (!lod.buffer) continue;
            file.WriteFloat(lod.switchValue);
            lod.buffer->Save(file);
        }
    }
    if (m_flags & kFlagSkinned)
    {
        file.WriteUInt32(m_joints.GetCount());
        // Only the key is stored. The joint index depends on the skeleton and has to be resolved
        // again after loading.
        for (const GFXMeshSubsetJoint& joint : m_joints) file.WriteUInt32(joint.jointKey);
    }
    file.WriteFloat(m_box.min.x).WriteFloat(m_box.min.y).WriteFloat(m_box.min.z);
    file.WriteFloat(m_box.max.x).WriteFloat(m_box.max.y).WriteFloat(m_box.max.z);
    return true;
}

// Reads the sections in the order Save writes them, with the version deciding which exist. After a
// false return the subset may be partly filled; what it holds is released by the next Load or by
// the destructor.
bool GFXMeshSubset::Load(File& file, uint8_t version)
{
    ReleaseBuffers();
    m_joints.RemoveAll(true);
    DestroyTriangleTree();
    file.ReadUInt32(m_flags).ReadUInt32(m_primitiveType);
    m_flags &= ~kFlagTriangleTree;
    // Vertices come first because their count is what the index buffers below are checked against.
    if (!GFXVertexBuffer::CreateEmpty(m_vertexBuffer) || !m_vertexBuffer->Load(file)) return false;
    const uint32_t vertexCount = m_vertexBuffer->GetVertexCount();
    if (m_flags & kFlagIndexed)
    {
        if (!GFXIndexBuffer::CreateEmpty(m_indexBuffer) || !m_indexBuffer->Load(file)) return false;
        if (!IndicesInRange(m_indexBuffer, vertexCount))
        {
            Log::Warning(kLogChannelLoadSave, kMessageBadIndex);
            return false;
        }
    }
    // Records before version 8 have no tangent section, so the flag is cleared instead of being
    // followed into bytes that belong to something else.
    if (version < 8) m_flags &= ~kFlagTangents;
    else if (m_flags & kFlagTangents)
    {
        if (!GFXVertexBuffer::CreateEmpty(m_tangentBuffer) || !m_tangentBuffer->Load(file)) return false;
    }
    if (version == 1)
    {
        // Read only to move the file past it; the value is dropped.
        String obsolete;
        file.ReadString(obsolete, file.GetRemaining());
    }
    // Joint entries exist from version 6 on, so an earlier flag is cleared for the same reason as
    // the tangent one.
    if (version < 6) m_flags &= ~kFlagSkinned;
    if (m_flags & kFlagLODs)
    {
        uint32_t count = 0;
        file.ReadUInt32(count);
        // A count is never trusted beyond what the bytes left can hold.
        if (count > file.GetRemaining() / kMinLODBytes) count = file.GetRemaining() / kMinLODBytes;
        // With 90 bytes left, at most 10 entries of 9 bytes can follow, so a damaged count cannot
        // make this reserve a huge list.
        m_lods.Reserve(count);
        for (uint32_t i = 0; i < count; ++i)
        {
            float value = 0.0f;
            file.ReadFloat(value);
            GFXIndexBuffer* buffer = nullptr;
            if (!GFXIndexBuffer::CreateEmpty(buffer)) return false;
            // A level that fails to load or has no indices is dropped and reading goes on, so the
            // list can end up shorter than the count.
            if (!buffer->Load(file) || buffer->GetIndexCount() == 0)
            {
                buffer->Release();
                continue;
            }
            if (!IndicesInRange(buffer, vertexCount))
            {
                buffer->Release();
                Log::Warning(kLogChannelLoadSave, kMessageBadIndex);
                return false;
            }
            // The reference from CreateEmpty passes to the entry, which is why no AddRef follows
            // and why the exits above release the buffer themselves.
            m_lods.Add(GFXMeshSubsetLOD{buffer, value});
        }
        if (m_lods.IsEmpty()) m_flags &= ~kFlagLODs;
    }
    if (m_flags & kFlagSkinned)
    {
        uint32_t count = 0;
        file.ReadUInt32(count);
        if (count > file.GetRemaining() / kMinJointBytes) count = file.GetRemaining() / kMinJointBytes;
        m_joints.Reserve(count < kMaxJoints ? count : kMaxJoints);
        bool warned = false;
        // Runs through all announced entries even when the list is full, since the bounding box
        // behind them would otherwise be read from joint data.
        for (uint32_t i = 0; i < count; ++i)
        {
            uint32_t key = 0;
            // Version 6 stored joint names, later ones their keys; hashing the name gives the key
            // AddJointByName would.
            if (version == 6)
            {
                String name;
                file.ReadString(name, file.GetRemaining());
                key = CRC32::Compute(name.GetLength(), name.Chars(), 0);
            }
            else
                file.ReadUInt32(key);
            if (m_joints.GetCount() >= kMaxJoints)
            {
                if (!warned) Log::Warning(kLogChannelLoadSave, kMessageTooManySubsetJoints);
                warned = true;
                continue;
            }
            m_joints.Add(GFXMeshSubsetJoint{key, kUnresolvedJoint});
        }
        if (m_joints.IsEmpty()) m_flags &= ~kFlagSkinned;
    }
    // Older records carry no box, and m_box then keeps its previous value.
    if (version >= 9)
    {
        Vector3 lo, hi;
        file.ReadFloat(lo.x).ReadFloat(lo.y).ReadFloat(lo.z).ReadFloat(hi.x).ReadFloat(hi.y).ReadFloat(hi.z);
        m_box = BoundingBox(lo, hi);
    }
    // Tangents pair with vertices by position, so a buffer of another length is of no use.
    // Dropping it through DestroyTangentBuffer clears the flag as well; an empty one goes too.
    if (m_tangentBuffer && m_tangentBuffer->GetVertexCount() != vertexCount) DestroyTangentBuffer();
    else if (m_tangentBuffer && vertexCount == 0) DestroyTangentBuffer();
    // The plain reads above are not checked one by one, so a file that ran short in them is
    // reported here.
    return !file.HasError();
}
