// Object::CombineGroupShapes: a group of static mesh objects merged into one object with one
// mesh, so that the renderer draws one instance where it drew many.
#include <cmath>
#include <cstring>
#include "EngineCore/HighLevel/Object/Object.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectGroupAttributes.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectSensorAttributes.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectShapeAttributes.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/Kernel/Resource.h"
#include "EngineCore/Kernel/ResourceFactory.h"
#include "EngineCore/Kernel/ResourceType.h"
#include "EngineCore/LowLevel/Core/Array.h"
#include "EngineCore/LowLevel/Core/Matrix44.h"
#include "EngineCore/LowLevel/Core/String.h"
#include "EngineCore/LowLevel/Graphics/GFXIndexBuffer.h"
#include "EngineCore/LowLevel/Graphics/GFXMaterial.h"
#include "EngineCore/LowLevel/Graphics/GFXMesh.h"
#include "EngineCore/LowLevel/Graphics/GFXMeshInstance.h"
#include "EngineCore/LowLevel/Graphics/GFXMeshSubset.h"
#include "EngineCore/LowLevel/Graphics/GFXVertexBuffer.h"

namespace
{
// A merged subset stays drawable with 16-bit indices.
const uint32_t kMaxCombinedVertices = 0xFFFE;
const float    kOverrideEpsilon     = 1e-6f;
// How far a child's determinant may be from 1 before its normals are made unit again.
const float    kDeterminantEpsilon  = 1e-6f;
// Squared length, so normals shorter than about 0.00001 are left as they are instead of being
// divided by almost nothing.
const float    kMinSquaredNormal    = 1e-10f;
// A controller acts on one object, and the merged object takes over none of them, so a child with
// any of these bits is refused.
const uint32_t kControllerStateBits = Object::kStateHasAIController | Object::kStateHasAnimController |
                                      Object::kStateHasNAVController | Object::kStateHasDYNController |
                                      Object::kStateHasSoundController;
// The target receives only shape, sensor and collider attributes, so what these kinds hold would
// be lost. Sensor and collider are absent from the mask because CombineGroupShapes deals with them
// itself.
const uint32_t kRefusedChildKinds = ObjectAttributes::kTypeCamera | ObjectAttributes::kTypeGroup |
                                    ObjectAttributes::kTypeLight | ObjectAttributes::kTypeSfx |
                                    ObjectAttributes::kTypeReflector | ObjectAttributes::kTypeProjector;
// The texture-coordinate offset and scale of the first map are baked into the merged vertices;
// every other override (rotation included) would be lost by merging.
const uint16_t kBakedOverrideBits = GFXMeshSubsetOverride::kEffectMap0UVOffset | GFXMeshSubsetOverride::kEffectMap0UVScale;

// Only the low byte decides: 0xFFFFFF00 counts as not set, 0x00000001 as set.
bool IsBlendFactorSet(uint32_t color) { return (color & 0xFFu) != 0; }

// True when the override holds something that merged vertices cannot carry. Bits, maps, colours
// and factors are each tested, so a value left in a field refuses the child even if its bit is
// clear.
bool HasUnmergeableOverride(const GFXMeshSubsetOverride& o)
{
    if (o.overrideBits & ~kBakedOverrideBits) return true;
    for (const Resource* map : o.maps)
        if (map) return true;
    if (IsBlendFactorSet(o.emissive) || IsBlendFactorSet(o.ambient) || IsBlendFactorSet(o.diffuse) ||
        IsBlendFactorSet(o.specular))
        return true;
    // Zero means no effect for these factors, and values within the epsilon of zero count as zero.
    const float factors[] = {o.opacityFactor, o.opacityThresholdFactor, o.effectIntensityFactor, o.extraFactor,
                             o.effectMap0UVRotation[2], o.effectMap1UVRotation[2]};
    for (float f : factors)
        if (std::fabs(f) > kOverrideEpsilon) return true;
    return o.shininessFactor != 0;
}

// The offset and scale of the first map when they change anything.
bool GetTexCoordOverride(const GFXMeshInstance* instance, uint32_t subset, float offset[2], float scale[2])
{
    // Offset and scale are written only when the result is true; the caller has to set neutral
    // values beforehand.
    const GFXMeshSubsetOverride* o = instance ? instance->FindSubsetOverride(subset) : nullptr;
    if (!o) return false;
    const bool neutral = o->effectMap0UVOffset[0] == 0.0f && o->effectMap0UVOffset[1] == 0.0f &&
                         o->effectMap0UVScale[0] == 1.0f && o->effectMap0UVScale[1] == 1.0f &&
                         o->effectMap0UVRotation[0] == 0.0f && o->effectMap0UVRotation[1] == 0.0f &&
                         o->effectMap0UVRotation[2] == 0.0f;
    if (neutral) return false;
    offset[0] = o->effectMap0UVOffset[0];
    offset[1] = o->effectMap0UVOffset[1];
    scale[0]  = o->effectMap0UVScale[0];
    scale[1]  = o->effectMap0UVScale[1];
    return true;
}

// Tells whether merging the child would lose nothing that the target cannot hold. It changes
// nothing, so CombineGroupShapes can ask it of every child before it creates anything.
bool CanMergeChild(const Object* child)
{
    if (!child->HasKind(ObjectAttributes::kTypeShape) || !child->GetShapeAttributes()) return false;
    if (child->HasKind(kRefusedChildKinds)) return false;
    // Both the state bits and the controller pointers are tested; either one is enough to refuse
    // the child.
    if ((child->GetStateFlags() & kControllerStateBits) || child->GetAIController() || child->GetAnimController() ||
        child->GetNAVController() || child->GetDYNController() || child->GetSoundController())
        return false;
    const ObjectShapeAttributes* shape = child->GetShapeAttributes();
    if (shape->GetFlags() & ObjectShapeAttributes::kFlagCurves) return false;
    const GFXMeshInstance* instance = shape->GetMeshInstance();
    // A child without an instance adds no geometry but does not block the merge; its sensor shapes
    // are still copied.
    if (!instance) return true;
    // A skinned mesh takes its shape from a skeleton at run time, which one fixed placement matrix
    // cannot reproduce.
    if (const GFXMesh* mesh = instance->GetMesh())
        if (mesh->GetFlags() & GFXMesh::kFlagSkinned) return false;
    // A lightmap of the instance's own refuses the child only when the changed flag and the map
    // are both present.
    if ((instance->GetStateFlags() & GFXMeshInstance::kStateLightmapChanged) && instance->GetLightmap()) return false;
    for (uint32_t i = 0; i < instance->GetOverrideCount(); ++i)
        if (HasUnmergeableOverride(*instance->FindSubsetOverride(i))) return false;
    return true;
}

template <typename T> void Swap(T& a, T& b)
{
    T t = a;
    a   = b;
    b   = t;
}

// Works byte by byte, so one routine serves 2-byte and 4-byte indices and vertices of any stride,
// whatever their alignment. The two ranges must not partly overlap.
void SwapBytes(uint8_t* a, uint8_t* b, uint32_t size)
{
    for (uint32_t i = 0; i < size; ++i) Swap(a[i], b[i]);
}

// Accepts null and clears the pointer, so Fill can leave by one path whichever buffers it managed
// to create.
void ReleaseBuffer(GFXVertexBuffer*& buffer)
{
    if (buffer) buffer->Release();
    buffer = nullptr;
}

void ReleaseBuffer(GFXIndexBuffer*& buffer)
{
    if (buffer) buffer->Release();
    buffer = nullptr;
}

// The merge in two passes. The first gives every child subset its place: the merged subset it
// joins (the first one it fits, in the order they were opened) and where its vertices and
// indices start there. The second makes each merged subset's buffers once at their final size,
// fills them piece by piece and works out the subset's bounding box once: growing the buffers
// child by child would copy the subset again at every child. A merged subset whose buffers
// cannot all be made and filled is left out whole, so no subset ever holds indices that name
// missing vertices.
class SubsetMerger
{
public:
    // The mesh and instance are borrowed. Call AddChild, then AddPiece for each of that child's
    // subsets, repeat for the other children, and call Build once at the end. The pieces keep
    // plain pointers into the children, so these must stay unchanged until Build returns.
    SubsetMerger(GFXMesh* mesh, GFXMeshInstance* instance) : m_mesh(mesh), m_instance(instance) {}

    // Placement of the child (its matrix into the group's space) for the pieces that follow.
    bool AddChild(const Matrix44& matrix)
    {
        Placement placement;
        placement.matrix         = matrix;
        const float determinant  = matrix.GetDeterminant();
        placement.mirrored       = determinant < 0.0f;
        // A uniform scale of 2 gives determinant 8 and a mirror gives -1; both are away from 1, so
        // both ask for the normals to be made unit again.
        placement.renormalize    = std::fabs(determinant - 1.0f) >= kDeterminantEpsilon;
        return m_placements.Add(placement) != Array<Placement>::kInvalidIndex;
    }

    // One subset of the last child added; false when the plan could not grow.
    bool AddPiece(const GFXMeshInstance* childInstance, const GFXMeshSubset* child, uint32_t childIndex)
    {
        GFXVertexBuffer* childVertices = child->GetVertexBuffer();
        const uint32_t   added         = childVertices ? childVertices->GetVertexCount() : 0;
        // A subset without vertices is skipped as a success, because false would make the caller
        // give up the whole merge. The second test keeps the placement index below from wrapping
        // when no child was added.
        if (!added || m_placements.IsEmpty()) return true;
        Piece piece;
        piece.instance = childInstance;
        piece.subset   = child;
        piece.index    = childIndex;
        piece.colors   = childInstance->GetSubsetVertexColorBuffer(childIndex);
        // A colour buffer shorter than the vertices could not supply a colour for each one, so the
        // piece is treated as uncoloured and joins an uncoloured plan.
        if (piece.colors && piece.colors->GetVertexCount() < added) piece.colors = nullptr;
        piece.placement = m_placements.GetCount() - 1;
        GFXMaterial*    material     = childInstance->GetSubsetMaterial(childIndex);
        GFXIndexBuffer* childIndices = child->GetIndexBuffer();

        // The colour state is settled before the search, since coloured and uncoloured pieces may
        // not share a plan.
        uint32_t target = FindPlan(child, material, piece.colors != nullptr, added);
        if (target == kNone)
        {
            Plan plan;
            plan.material  = material;
            plan.format    = childVertices->GetFormat();
            plan.primitive = child->GetPrimitiveType();
            plan.indexed   = childIndices != nullptr;
            plan.colors    = piece.colors != nullptr;
            // A child beyond 16-bit reach has a subset of its own (no subset has room for it).
            plan.indexSize = added > kMaxCombinedVertices ? 4 : 2;
            target         = m_plans.Add(plan);
            if (target == kNone) return false;
        }
        // The reference is taken only after a possible Add, which may move the array's contents.
        Plan& plan       = m_plans[target];
        // The totals so far are where this piece starts. In a plan holding 100 vertices and 150
        // indices, a piece of 24 and 36 starts at 100 and 150 and leaves totals of 124 and 186.
        piece.vertexBase = plan.vertices;
        piece.indexBase  = plan.indices;
        piece.next       = kNone;
        const uint32_t at = m_pieces.Add(piece);
        // The totals are still untouched here, but a plan just opened may remain without pieces.
        // That does no harm as long as the caller drops the merger on false, as CombineGroupShapes
        // does.
        if (at == kNone) return false;
        // Pieces are linked by index and not by address, since m_pieces can move as it grows.
        // Appending at the tail keeps them in the order of their vertex bases.
        if (plan.last == kNone) plan.first = at;
        else m_pieces[plan.last].next = at;
        plan.last = at;
        plan.vertices += added;
        plan.indices += childIndices ? childIndices->GetIndexCount() : 0;
        plan.dynamic = childVertices->IsDynamic();
        return true;
    }

    // The merged subsets made, in the order they were planned.
    void Build()
    {
        for (const Plan& plan : m_plans)
        {
            GFXMeshSubset* subset = m_mesh->AddSubset();
            if (!subset) continue; // that merged subset is left out
            // The new subset is the last one, and this index ties its material and colours in the
            // instance to it.
            const uint32_t target = m_mesh->GetSubsetCount() - 1;
            subset->SetPrimitiveType(plan.primitive);
            if (!m_instance->SetSubsetMaterial(target, plan.material) || !Fill(plan, target, subset))
            {
                // The material is cleared while the index still names this subset. As the subset
                // is the last one, removing it shifts no other index, and the remaining plans go
                // on normally.
                m_instance->SetSubsetMaterial(target, nullptr);
                m_mesh->RemoveSubset(target);
            }
        }
    }

private:
    static constexpr uint32_t kNone = 0xFFFFFFFFu;

    // Shared by all the pieces of one child, which refer to it by index.
    struct Placement
    {
        Matrix44 matrix;
        bool     mirrored    = false;
        bool     renormalize = false;
    };
    // One child subset together with its place in the merged one. The pointers are borrowed and no
    // reference is taken.
    struct Piece
    {
        const GFXMeshInstance* instance  = nullptr;
        const GFXMeshSubset*   subset    = nullptr;
        uint32_t               index     = 0;
        GFXVertexBuffer*       colors    = nullptr;
        uint32_t               placement = 0;
        uint32_t               vertexBase = 0, indexBase = 0;
        uint32_t               next = kNone; // the next piece of the same merged subset
    };
    // The recipe for one merged subset. Material, format, primitive, indexing and colours are
    // fixed by its first piece, and later pieces must match them.
    struct Plan
    {
        GFXMaterial* material  = nullptr;
        uint8_t      format    = 0;
        uint8_t      primitive = 0;
        uint8_t      indexSize = 2;
        bool         indexed   = false;
        bool         colors    = false;
        bool         dynamic   = false; // as the last piece's vertices
        // While planning these are the next free positions; in Build they are the final buffer
        // sizes.
        uint32_t     vertices = 0, indices = 0;
        uint32_t     first = kNone, last = kNone;
    };

    // Returns the first plan that the piece matches and fits into, or kNone to have a new one
    // opened. Vertex format, primitive, indexing, material and colours must all agree, because a
    // merged subset has one buffer of each sort and one material.
    uint32_t FindPlan(const GFXMeshSubset* child, GFXMaterial* material, bool colors, uint32_t added) const
    {
        // Strips, fans and line strips cannot be joined end to end.
        if (child->GetPrimitiveType() != GFXMeshSubset::kPrimitiveTriangleList &&
            child->GetPrimitiveType() != GFXMeshSubset::kPrimitiveLineList)
            return kNone;
        const uint8_t format  = child->GetVertexBuffer()->GetFormat();
        const bool    indexed = child->GetIndexBuffer() != nullptr;
        for (uint32_t i = 0; i < m_plans.GetCount(); ++i)
        {
            const Plan& plan = m_plans[i];
            if (plan.format != format || plan.primitive != child->GetPrimitiveType() || plan.indexed != indexed) continue;
            if (plan.material != material || plan.colors != colors) continue;
            // With the limit of 65534, a plan of 40000 vertices turns down a piece of 30000, which
            // opens a second plan, yet a later piece of 20000 still joins the first at 60000. The
            // 64-bit sum cannot wrap.
            if (uint64_t(plan.vertices) + added > kMaxCombinedVertices) continue;
            return i;
        }
        return kNone;
    }

    // Makes the buffers, fills them from the linked pieces and hands them over only when every
    // step has succeeded. The flag ok skips the remaining work after a failure, and the releases
    // at the end run in either case.
    bool Fill(const Plan& plan, uint32_t target, GFXMeshSubset* subset)
    {
        GFXVertexBuffer* vertices = nullptr;
        GFXVertexBuffer* colors   = nullptr;
        GFXIndexBuffer*  indices  = nullptr;
        bool ok = GFXVertexBuffer::Create(plan.format, plan.dynamic, plan.vertices, vertices);
        if (ok && plan.colors) ok = GFXVertexBuffer::Create(GFXMeshInstance::kColorFormat, 0, plan.vertices, colors);
        if (ok && plan.indexed) ok = GFXIndexBuffer::Create(plan.indexSize, 0, 0, plan.indices, indices);
        for (uint32_t p = plan.first; ok && p != kNone; p = m_pieces[p].next)
        {
            const Piece&     piece         = m_pieces[p];
            const Placement& placement     = m_placements[piece.placement];
            GFXVertexBuffer* childVertices = piece.subset->GetVertexBuffer();
            GFXIndexBuffer*  childIndices  = piece.subset->GetIndexBuffer();
            const uint32_t   added         = childVertices->GetVertexCount();
            const uint32_t   addedIndices  = childIndices ? childIndices->GetIndexCount() : 0;
            // The child's contents, converted and carried into the group.
            ok = vertices->CopyVertices(childVertices, 0, piece.vertexBase, added, &placement.matrix);
            // Colours have no position or direction, so they are copied to the same vertex range
            // without the matrix.
            if (ok && colors) ok = colors->CopyVertices(piece.colors, 0, piece.vertexBase, added, nullptr);
            // The child's indices count from its own first vertex, so they are shifted by the
            // piece's base: with base 100, index 5 becomes 105.
            uint32_t base = piece.vertexBase;
            if (ok && indices && addedIndices) ok = indices->CopyIndices(childIndices, 0, piece.indexBase, addedIndices, &base);
            // Works on the merged copy, so the child's own buffers keep their values.
            if (ok) ok = FixAppendedVertices(vertices, piece.vertexBase, added, piece.instance, piece.index, placement);
            // A mirror reverses the turning direction of a triangle, while lines have no facing to
            // correct. Indexed pieces get their indices reordered; the others have the vertices
            // themselves moved.
            if (ok && placement.mirrored && plan.primitive == GFXMeshSubset::kPrimitiveTriangleList)
                ok = indices ? ReverseIndexedWinding(indices, piece.indexBase, addedIndices)
                             : ReverseWinding(vertices, colors, piece.vertexBase, added);
        }
        // The colour list may have to grow: the only step of the swap that can fail, done first.
        if (ok && colors) ok = m_instance->SetSubsetVertexColorBuffer(target, colors);
        // The subset gets its buffers only now, so a failed fill leaves it without any and Build
        // can remove it.
        if (ok)
        {
            subset->SetVertexBuffer(vertices);
            if (indices) subset->SetIndexBuffer(indices);
            subset->UpdateBoundingBox();
        }
        // Gives up the references from Create on success and failure alike, so the subset and the
        // instance must hold their own.
        ReleaseBuffer(vertices);
        ReleaseBuffer(colors);
        ReleaseBuffer(indices);
        return ok;
    }

    // Texture-coordinate overrides baked in, and normals made unit again after a scale.
    static bool FixAppendedVertices(GFXVertexBuffer* vertices, uint32_t first, uint32_t count,
                                    const GFXMeshInstance* childInstance, uint32_t childIndex, const Placement& placement)
    {
        float offset[2] = {0.0f, 0.0f}, scale[2] = {1.0f, 1.0f};
        const bool texCoords = vertices->HasComponent(GFXVertexBuffer::kComponentTexCoord0) &&
                               GetTexCoordOverride(childInstance, childIndex, offset, scale);
        const bool normals = placement.renormalize && vertices->HasComponent(GFXVertexBuffer::kComponentNormal);
        // Nothing to change, so the buffer is not locked at all.
        if (!texCoords && !normals) return true;
        // Only this piece's range is locked, so the data starts at its first vertex and the loop
        // counts from 0.
        if (!vertices->Lock(GFXVertexBuffer::kLockModeReadWrite, first, count, 0)) return false;
        uint8_t*       data   = static_cast<uint8_t*>(vertices->GetLockPointer());
        const uint32_t stride = vertices->GetStride();
        for (uint32_t v = 0; v < count; ++v)
        {
            uint8_t* vertex = data + size_t(v) * stride;
            if (texCoords)
            {
                uint8_t* at = vertex + vertices->GetComponentOffset(GFXVertexBuffer::kComponentTexCoord0);
                float    uv[2];
                // Copied through a local array because a vertex component need not be aligned for
                // direct float access.
                std::memcpy(uv, at, sizeof(uv));
                // With offset 0.5 and scale 2, a coordinate of 0.25 becomes 0.5 + 0.25 * 2 = 1.
                uv[0] = offset[0] + uv[0] * scale[0];
                uv[1] = offset[1] + uv[1] * scale[1];
                std::memcpy(at, uv, sizeof(uv));
            }
            if (normals)
            {
                uint8_t*      at = vertex + vertices->GetComponentOffset(GFXVertexBuffer::kComponentNormal);
                const Vector3 n  = GFXVertexBuffer::ReadVector(at);
                const float   squared = n.x * n.x + n.y * n.y + n.z * n.z;
                // A normal of (0, 2, 0) has squared length 4 and is multiplied by 0.5, giving (0,
                // 1, 0). A nearly zero one has no usable direction and stays.
                if (squared > kMinSquaredNormal) GFXVertexBuffer::WriteVector(at, n * (1.0f / std::sqrt(squared)));
            }
        }
        vertices->Unlock();
        return true;
    }

    // A mirrored child turns its faces inwards: its first and third corners trade places.
    static bool ReverseIndexedWinding(GFXIndexBuffer* indices, uint32_t first, uint32_t count)
    {
        // Indices beyond the last whole triangle are left alone: 37 indices make 12 triangles, and
        // 36 are locked.
        const uint32_t triangles = count / 3;
        if (!triangles) return true;
        if (!indices->Lock(GFXIndexBuffer::kLockModeReadWrite, first, triangles * 3, 0)) return false;
        uint8_t*       data = static_cast<uint8_t*>(indices->GetLockedData());
        const uint32_t size = indices->GetIndexSize();
        // Corners 0, 1, 2 become 2, 1, 0, which reverses the winding and leaves the middle corner
        // in place.
        for (uint32_t t = 0; t < triangles; ++t) SwapBytes(data + size_t(3 * t) * size, data + size_t(3 * t + 2) * size, size);
        indices->Unlock();
        return true;
    }

    // Without indices the vertices are swapped whole, and the colours with them, so that each
    // colour stays with its vertex.
    static bool ReverseWinding(GFXVertexBuffer* vertices, GFXVertexBuffer* colors, uint32_t first, uint32_t count)
    {
        const uint32_t triangles = count / 3;
        if (!triangles) return true;
        GFXVertexBuffer* const buffers[] = {vertices, colors};
        for (GFXVertexBuffer* buffer : buffers)
        {
            if (!buffer) continue;
            // If the colour buffer cannot be locked, the vertices have already been swapped. Fill
            // then discards both buffers, so the mismatch is never seen.
            if (!buffer->Lock(GFXVertexBuffer::kLockModeReadWrite, first, triangles * 3, 0)) return false;
            uint8_t*       data   = static_cast<uint8_t*>(buffer->GetLockPointer());
            const uint32_t stride = buffer->GetStride();
            for (uint32_t t = 0; t < triangles; ++t)
                SwapBytes(data + size_t(3 * t) * stride, data + size_t(3 * t + 2) * stride, stride);
            buffer->Unlock();
        }
        return true;
    }

    GFXMesh*                       m_mesh;
    GFXMeshInstance*               m_instance;
    Array<Placement, kMemoryTagMeshes> m_placements;
    Array<Piece, kMemoryTagMeshes>     m_pieces;
    Array<Plan, kMemoryTagMeshes>      m_plans;
};
} // namespace

// Merges the shapes of this group's children into the target. Checks come first and leave the
// target untouched; then the mesh is made, the pieces are planned and the subsets built. The group
// keeps its children, so removing or hiding them is up to the caller.
bool Object::CombineGroupShapes(Object* target, const String& meshName, bool temporaryMesh)
{
    if (!target || target == this) return false;
    // A temporary mesh is accepted only for a target with a runtime number; a mesh that is not
    // temporary needs a name instead.
    if (temporaryMesh ? !(target->GetID() & kRuntimeIDFlag) : meshName.IsEmpty()) return false;
    ObjectGroupAttributes* group = GetGroupAttributes();
    // The kind must be exactly group: a group that is also a shape, for example, is refused, and
    // so is an empty one.
    if (m_kindFlags != ObjectAttributes::kTypeGroup || !group || group->GetChildCount() == 0) return false;
    uint32_t colliders = 0;
    bool     sensors   = false;
    for (uint32_t i = 0; i < group->GetChildCount(); ++i)
    {
        const Object* child = group->GetChildAt(i);
        // One unsuitable child refuses the whole group; there is no partial merge.
        if (!CanMergeChild(child)) return false;
        if (child->HasKind(ObjectAttributes::kTypeCollider)) ++colliders;
        if (child->GetSensorAttributes()) sensors = true;
    }
    const uint32_t childCount = group->GetChildCount();
    // Being a collider applies to the merged object as a whole, so 3 colliders among 5 children
    // are refused while 0 or 5 are accepted.
    if (colliders != 0 && colliders != childCount) return false;

    // The loop below reads the global matrices of the group and its children, so they have to be
    // brought up to date first.
    UpdateGlobalTransform(true);

    ResourceFactory* factory = Kernel::GetInstance().GetResourceFactory();
    if (!factory) return false;
    GFXMesh* mesh = static_cast<GFXMesh*>(temporaryMesh ? factory->CreateTemporaryResource(kResourceTypeMesh)
                                                        : factory->NewResource(kResourceTypeMesh, meshName));
    if (!mesh) return false;

    // Sensor attributes are requested only when some child has them, and the check below insists
    // on them only then.
    target->CreateAttributes(ObjectAttributes::kTypeShape | (sensors ? ObjectAttributes::kTypeSensor : 0u), false);
    ObjectShapeAttributes*  shape  = target->GetShapeAttributes();
    ObjectSensorAttributes* sensor = target->GetSensorAttributes();
    if (!shape || (sensors && !sensor) || !shape->SetMesh(mesh) || !shape->GetMeshInstance())
    {
        // The target is the caller's to dispose of; only the mesh goes here.
        if (shape) shape->DestroyMeshInstance();
        mesh->Release();
        return false;
    }
    GFXMeshInstance* instance = shape->GetMeshInstance();

    SubsetMerger merger(mesh, instance);
    bool         planned = true;
    for (uint32_t c = 0; c < childCount && planned; ++c)
    {
        Object*  child = group->GetChildAt(c);
        Matrix44 matrix;
        // Child space to world, then world to group space. The merged vertices are therefore
        // relative to the group, whose placement the target receives at the end.
        matrix.Multiply(m_transform.GetInverseGlobalMatrix(), child->GetTransform().GetGlobalMatrix());
        // Comes before the mesh test, so a child without a mesh still passes on its sensor shapes,
        // carried by the same matrix.
        if (const ObjectSensorAttributes* childSensor = child->GetSensorAttributes())
        {
            for (uint32_t s = 0; s < childSensor->GetShapeCount(); ++s)
            {
                uint32_t index;
                sensor->CopyShapeFrom(*child, s, &matrix, index);
            }
        }
        const GFXMeshInstance* childInstance = child->GetShapeAttributes()->GetMeshInstance();
        const GFXMesh*         childMesh     = childInstance ? childInstance->GetMesh() : nullptr;
        if (!childMesh) continue;
        // One placement for each child with a mesh; the pieces added next attach to the latest
        // one.
        planned = merger.AddChild(matrix);
        for (uint32_t k = 0; k < childMesh->GetSubsetCount() && planned; ++k)
            planned = merger.AddPiece(childInstance, childMesh->GetSubset(k), k);
    }
    if (!planned)
    {
        // The merge's own lists could not grow: nothing is merged, as when the mesh fails.
        shape->DestroyMeshInstance();
        mesh->Release();
        return false;
    }
    merger.Build();

    // An empty group was refused above, so this cannot hold as 0 equal to 0: the target becomes a
    // collider only when every child is one.
    if (colliders == childCount) target->CreateAttributes(ObjectAttributes::kTypeCollider, false);

    // Needs the finished subsets, so it follows Build.
    mesh->UpdateBoundingVolumes();
    Transform& placement = target->GetTransform();
    // The target takes the group's own translation, rotation and scale, which puts the group-space
    // vertices back where the children stood, given the same parent space.
    placement.SetTranslation(m_transform.GetTranslation(), Transform::kParentSpace);
    placement.SetRotation(m_transform.GetRotation(), Transform::kParentSpace);
    placement.SetScale(m_transform.GetScale());
    target->UpdateGlobalTransform(true);
    mesh->Release(); // the shape's instance holds its own reference
    return true;
}
