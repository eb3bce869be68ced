// Mesh editing of SceneEditionData: the edited shape, its overlay copy that shows the selected
// triangles, and the split of a subset by the selection.
#include <cmath>
#include <cstring>
#include "EngineCore/HighLevel/Object/Object.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectAttributes.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectShapeAttributes.h"
#include "EngineCore/HighLevel/Object/ObjectFactory.h"
#include "EngineCore/HighLevel/Rendering/SceneEditionData.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/Kernel/ResourceFactory.h"
#include "EngineCore/Kernel/ResourceType.h"
#include "EngineCore/LowLevel/Graphics/GFXIndexBuffer.h"
#include "EngineCore/LowLevel/Graphics/GFXMesh.h"
#include "EngineCore/LowLevel/Graphics/GFXMeshInstance.h"
#include "EngineCore/LowLevel/Graphics/GFXMeshSubset.h"
#include "EngineCore/LowLevel/Graphics/GFXVertexBuffer.h"

namespace
{
// Corner positions closer than this on every coordinate name the same triangle.
const float kSameCorner = 1e-6f;
// The overlay's buffer is rewritten as triangles come and go.
const uint8_t kDynamicUsage = 1;

// What a triangle's corners carry from one buffer to another: position, normal and the three
// two-float channels.
const uint32_t kCopiedComponents[] = {GFXVertexBuffer::kComponentPosition, GFXVertexBuffer::kComponentNormal,
                                      GFXVertexBuffer::kComponentTexCoord0, GFXVertexBuffer::kComponentTexCoord1,
                                      GFXVertexBuffer::kComponentTexCoord2};
// Sizes in the order of kCopiedComponents, which CopyCorner walks with the same index: three
// floats take 12 bytes, two take 8. A component added to one array needs its entry in the other.
const uint32_t kComponentBytes[]   = {12, 12, 8, 8, 8};

// Null at any link of the chain gives null, which MeshSubset accepts in turn, so callers can nest
// the two and test only the final result.
GFXMesh* ShapeMesh(const Object* object)
{
    const ObjectShapeAttributes* shape    = object ? object->GetShapeAttributes() : nullptr;
    const GFXMeshInstance*       instance = shape ? shape->GetMeshInstance() : nullptr;
    return instance ? instance->GetMesh() : nullptr;
}

// The sign is tested before the cast, since -1 as unsigned would be a huge index. No hovered
// subset therefore simply yields null.
GFXMeshSubset* MeshSubset(const GFXMesh* mesh, int32_t index)
{
    return mesh && index >= 0 && uint32_t(index) < mesh->GetSubsetCount() ? mesh->GetSubset(uint32_t(index)) : nullptr;
}

// Copies the components the source has (and the destination too, for buffers of two formats)
// of one vertex.
void CopyCorner(const GFXVertexBuffer* from, const uint8_t* source, const GFXVertexBuffer* to, uint8_t* target)
{
    // Each side uses its own offsets, so the two formats may order their components differently.
    // Components left out here keep whatever bytes the target already had.
    for (uint32_t k = 0; k < sizeof(kCopiedComponents) / sizeof(kCopiedComponents[0]); ++k)
    {
        const uint32_t c = kCopiedComponents[k];
        if (from->HasComponent(c) && to->HasComponent(c))
            std::memcpy(target + to->GetComponentOffset(c), source + from->GetComponentOffset(c), kComponentBytes[k]);
    }
}

// Any size other than 4 is read as 16 bits. Index 5 is at byte 20 in a 4-byte buffer and at byte
// 10 in a 2-byte one.
uint32_t ReadIndex(const uint8_t* indices, uint8_t indexSize, uint32_t i)
{
    if (indexSize == 4)
    {
        uint32_t v = 0;
        std::memcpy(&v, indices + 4 * size_t(i), 4);
        return v;
    }
    uint16_t v = 0;
    std::memcpy(&v, indices + 2 * size_t(i), 2);
    return v;
}

// Makes a mesh of one subset whose buffer has the format and this many vertices.
GFXMesh* NewSplitMesh(const String& name, uint8_t format, uint32_t vertexCount)
{
    // On success the caller owns the reference obtained here. Each failure after this point has to
    // release the mesh, or it would leak.
    GFXMesh* mesh = static_cast<GFXMesh*>(Kernel::GetInstance().GetResourceFactory()->NewResource(kResourceTypeMesh, name));
    if (!mesh) return nullptr;
    GFXMeshSubset*   subset   = mesh->AddSubset();
    GFXVertexBuffer* vertices = nullptr;
    const bool       made     = GFXVertexBuffer::Create(format, 0, vertexCount, vertices);
    if (made && subset) subset->SetVertexBuffer(vertices);
    if (vertices) vertices->Release(); // the subset holds its own reference
    if (!made || !subset)
    {
        mesh->Release();
        return nullptr;
    }
    return mesh;
}
} // namespace

void SceneEditionData::SetEditedShape(Object* shape)
{
    if (!shape)
    {
        // Only the link to the shape is dropped; the overlay object stays and is used again for
        // the next shape.
        if (m_editOverlay) m_editedShape = nullptr;
        return;
    }
    // Setting the same shape again must not go further: the code below gives the overlay an empty
    // buffer, which would lose the triangles it shows.
    if (shape == m_editedShape || !shape->HasKind(ObjectAttributes::kTypeShape)) return;
    // The overlay takes the first subset's format and size: a shape without one cannot be edited.
    const GFXMeshSubset*   first  = MeshSubset(ShapeMesh(shape), 0);
    const GFXVertexBuffer* layout = first ? first->GetVertexBuffer() : nullptr;
    ObjectFactory*         objects = Kernel::GetInstance().GetObjectFactory();
    if (!layout || !objects) return;
    // Created once, with the kind flags of the first shape edited, and then kept across shapes.
    if (!m_editOverlay) m_editOverlay = objects->CreateObject(shape->GetKindFlags(), 0);
    if (!m_editOverlay) return;

    GFXMesh*         mesh     = static_cast<GFXMesh*>(Kernel::GetInstance().GetResourceFactory()->CreateTemporaryResource(kResourceTypeMesh));
    GFXMeshSubset*   subset   = mesh ? mesh->AddSubset() : nullptr;
    GFXVertexBuffer* vertices = nullptr;
    // The capacity is the vertex count of the first subset, whichever subset is later hovered. It
    // also limits how many triangles can be selected at once.
    const bool       made     = subset && GFXVertexBuffer::Create(layout->GetFormat(), kDynamicUsage, layout->GetVertexCount(), vertices);
    if (made) subset->SetVertexBuffer(vertices);
    // Gives up the reference from Create. The pointer remains usable below because the subset it
    // was set on keeps the buffer alive.
    if (vertices) vertices->Release();
    if (!made)
    {
        if (mesh) mesh->Release();
        return;
    }
    // No triangle is selected yet.
    vertices->SetFilledCount(0);

    // The copy brings over the shape's attributes; the mesh instance that comes with them is then
    // destroyed, so that the overlay draws the new buffer and ToggleTriangle writes to that one.
    m_editOverlay->CopyFrom(*shape, true);
    ObjectShapeAttributes* copy = m_editOverlay->GetShapeAttributes();
    if (!copy)
    {
        mesh->Release();
        return;
    }
    copy->DestroyMeshInstance();
    copy->SetMesh(mesh);
    mesh->Release(); // the overlay's mesh instance keeps its own
    // Assigned last, so that a failure above leaves the previously edited shape in place.
    m_editedShape = shape;
}

void SceneEditionData::ToggleTriangle(int32_t subsetIndex, uint32_t triangle)
{
    // Only the hovered subset can be toggled, which is also the one SplitMeshBySelection works on.
    if (!m_editedShape || !m_editOverlay || subsetIndex < 0 || subsetIndex != m_hoveredSubsetIndex) return;
    const GFXMeshSubset* source  = MeshSubset(ShapeMesh(m_editedShape), subsetIndex);
    const GFXMeshSubset* overlay = MeshSubset(ShapeMesh(m_editOverlay), 0);
    GFXVertexBuffer*     from    = source ? source->GetVertexBuffer() : nullptr;
    GFXIndexBuffer*      indices = source ? source->GetIndexBuffer() : nullptr;
    GFXVertexBuffer*     to      = overlay ? overlay->GetVertexBuffer() : nullptr;
    if (!from || !to || from == to) return;
    // Only a triangle the subset has: its three corners lie within the indices, or within the
    // vertices when there are none.
    const uint64_t last = uint64_t(triangle) * 3 + 2;
    // With 36 indices triangle 11 ends at 35 and passes, while triangle 12 ends at 38 and is
    // refused. The sum is 64 bits wide because a large triangle number times 3 would wrap in 32
    // bits and could pass.
    if (last >= (indices ? indices->GetIndexCount() : from->GetVertexCount())) return;

    // Up to three buffers are locked in turn, and a failure unlocks those already taken. From the
    // last lock on there is no early return, so the unlocks at the end are always reached.
    if (!to->Lock(GFXVertexBuffer::kLockModeWrite, 0, 0, 0)) return;
    if (!from->Lock(GFXVertexBuffer::kLockModeRead, 0, 0, 0))
    {
        to->Unlock();
        return;
    }
    if (indices && !indices->Lock(GFXIndexBuffer::kLockModeRead, 0, 0, 0))
    {
        from->Unlock();
        to->Unlock();
        return;
    }
    uint32_t corner[3];
    bool     valid = true;
    for (uint32_t k = 0; k < 3; ++k)
    {
        corner[k] = indices ? ReadIndex(static_cast<const uint8_t*>(indices->GetLockedData()), indices->GetIndexSize(), 3 * triangle + k)
                            : 3 * triangle + k;
        // An index may still point past the vertices. Then neither branch below runs, and the
        // selection and the overlay stay as they are.
        valid = valid && corner[k] < from->GetVertexCount();
    }

    const uint8_t*      read     = static_cast<const uint8_t*>(from->GetLockPointer());
    uint8_t*            write    = static_cast<uint8_t*>(to->GetLockPointer());
    // Both numbers count vertices and not triangles: a capacity of 8 has room for two triangles,
    // as a third would need 9.
    const uint32_t      capacity = to->GetVertexCount();
    uint32_t            inUse    = to->GetFilledCount();
    const SelectionItem item{kKindTriangle, m_editedShape->GetID(), uint32_t(subsetIndex), triangle};
    if (valid && IsSelected(item))
    {
        const bool positions = from->HasComponent(GFXVertexBuffer::kComponentPosition) && to->HasComponent(GFXVertexBuffer::kComponentPosition);
        // The overlay does not record which triangle its vertices came from, so the one to remove
        // is found by comparing corner positions in order.
        for (uint32_t v = 0; positions && v + 3 <= inUse; v += 3)
        {
            bool same = true;
            for (uint32_t k = 0; k < 3 && same; ++k)
            {
                const Vector3 a = GFXVertexBuffer::ReadVector(write + size_t(v + k) * to->GetStride() +
                                                              to->GetComponentOffset(GFXVertexBuffer::kComponentPosition));
                const Vector3 b = GFXVertexBuffer::ReadVector(read + size_t(corner[k]) * from->GetStride() +
                                                              from->GetComponentOffset(GFXVertexBuffer::kComponentPosition));
                same = std::fabs(a.x - b.x) < kSameCorner && std::fabs(a.y - b.y) < kSameCorner && std::fabs(a.z - b.z) < kSameCorner;
            }
            if (!same) continue;
            // Closes the gap so that the filled part stays contiguous. With 9 in use and a match
            // at v = 3, vertices 6 to 8 move down to 3 to 5 and 6 remain. The ranges can overlap
            // when more triangles follow, hence memmove.
            std::memmove(write + size_t(v) * to->GetStride(), write + size_t(v + 3) * to->GetStride(), size_t(inUse - v - 3) * to->GetStride());
            inUse -= 3;
            break;
        }
        // Runs even when no matching corners were found, so the triangle can always be deselected.
        Select(item, false);
    }
    else if (valid && inUse + 3 <= capacity)
    {
        // A triangle the overlay has no room for stays unselected: it could not be shown.
        for (uint32_t k = 0; k < 3; ++k)
            CopyCorner(from, read + size_t(corner[k]) * from->GetStride(), to, write + size_t(inUse + k) * to->GetStride());
        // The filled count and the selection change together here, which keeps the overlay showing
        // what is selected.
        inUse += 3;
        Select(item, true);
    }
    to->SetFilledCount(inUse < capacity ? inUse : capacity);
    if (indices) indices->Unlock();
    from->Unlock();
    to->Unlock();
    m_editOverlay->UpdateGlobalTransform(true);
}

bool SceneEditionData::SplitMeshBySelection(GFXMesh** rest, GFXMesh** selected, const String& restName, const String& selectedName)
{
    // On every false return the two output pointers are left untouched.
    if (!rest || !selected || !m_editedShape) return false;
    GFXMesh*       mesh   = ShapeMesh(m_editedShape);
    GFXMeshSubset* subset = MeshSubset(mesh, m_hoveredSubsetIndex);
    if (!subset || !subset->GetVertexBuffer()) return false;
    const uint32_t id = m_editedShape->GetID(), subsetIndex = uint32_t(m_hoveredSubsetIndex);

    // Only the selected triangles of this subset that it has count: the buffers are sized by them.
    const SelectionList& triangles = *m_selection.Get(kKindTriangle);
    // The list can hold triangles of other shapes and subsets, or numbers beyond this subset's
    // end; counting those would make the picked buffer too large and the rest too small.
    auto CountPicked = [&](uint32_t triangleCount) {
        uint32_t n = 0;
        for (const SelectionItem& item : triangles)
            if (item.a == id && item.b == subsetIndex && item.c < triangleCount) ++n;
        return n;
    };
    const GFXIndexBuffer* indices = subset->GetIndexBuffer();
    // Checked before the expansion below, because that changes the edited mesh itself and should
    // not happen when there is nothing to split off.
    if (CountPicked((indices ? indices->GetIndexCount() : subset->GetVertexBuffer()->GetVertexCount()) / 3) == 0) return false;

    // One vertex per corner, so that triangle j is vertices 3j to 3j + 2.
    if (indices) subset->ExpandIndexedVertices();
    // Fetched again after the expansion, and the triangle count is taken from this buffer, since
    // the counts from before may no longer hold.
    GFXVertexBuffer* source        = subset->GetVertexBuffer();
    const uint32_t   triangleCount = source->GetVertexCount() / 3;
    const uint32_t   picked        = CountPicked(triangleCount);
    // An index buffer that is still there means the vertices were not expanded, and reading
    // corners as 3j + k would be wrong.
    if (picked == 0 || subset->GetIndexBuffer()) return false;

    // With 12 triangles and 5 picked the rest gets 21 vertices and the selection 15. When all are
    // picked the rest is asked for with 0.
    GFXMesh* restMesh   = NewSplitMesh(restName, source->GetFormat(), 3 * (triangleCount - picked));
    GFXMesh* pickedMesh = restMesh ? NewSplitMesh(selectedName, source->GetFormat(), 3 * picked) : nullptr;
    if (!pickedMesh)
    {
        if (restMesh) restMesh->Release();
        return false;
    }
    GFXVertexBuffer* toRest   = restMesh->GetSubset(0)->GetVertexBuffer();
    GFXVertexBuffer* toPicked = pickedMesh->GetSubset(0)->GetVertexBuffer();
    // An empty side has nothing to lock.
    const bool restLocked   = toRest->GetVertexCount() == 0 || toRest->Lock(GFXVertexBuffer::kLockModeWrite, 0, 0, 0);
    const bool pickedLocked = toPicked->GetVertexCount() == 0 || toPicked->Lock(GFXVertexBuffer::kLockModeWrite, 0, 0, 0);
    const bool sourceLocked = source->Lock(GFXVertexBuffer::kLockModeRead, 0, 0, 0);
    if (!restLocked || !pickedLocked || !sourceLocked)
    {
        // The flags cannot decide this, as they are also true for an empty buffer that was never
        // locked; the lock pointer tells the two apart.
        if (toRest->GetLockPointer()) toRest->Unlock();
        if (toPicked->GetLockPointer()) toPicked->Unlock();
        if (sourceLocked) source->Unlock();
        restMesh->Release();
        pickedMesh->Release();
        return false;
    }

    const uint8_t* read    = static_cast<const uint8_t*>(source->GetLockPointer());
    const uint32_t stride  = source->GetStride();
    uint32_t       nextRest = 0, nextPicked = 0;
    for (uint32_t j = 0; j < triangleCount; ++j)
    {
        // The same key as in CountPicked, so the writes fill both buffers exactly, provided that
        // the list holds each triangle once.
        const bool       isPicked = IsSelected(SelectionItem{kKindTriangle, id, subsetIndex, j});
        GFXVertexBuffer* to       = isPicked ? toPicked : toRest;
        // A reference, so that the step of 3 below advances the right counter. With only triangle
        // 1 of 0 to 3 picked, triangles 0, 2 and 3 go to rest vertices 0, 3 and 6, and triangle 1
        // to picked vertex 0.
        uint32_t&        next     = isPicked ? nextPicked : nextRest;
        uint8_t*         write    = static_cast<uint8_t*>(to->GetLockPointer());
        for (uint32_t k = 0; k < 3; ++k) CopyCorner(source, read + size_t(3 * j + k) * stride, to, write + size_t(next + k) * stride);
        next += 3;
    }
    source->Unlock();
    if (toRest->GetLockPointer()) toRest->Unlock();
    if (toPicked->GetLockPointer()) toPicked->Unlock();

    // Done once all the buffers are unlocked and complete. The edited mesh is included because its
    // subset may have been expanded above.
    restMesh->RefreshSubsets();
    pickedMesh->RefreshSubsets();
    mesh->RefreshSubsets();
    *rest     = restMesh;
    *selected = pickedMesh;
    // The caller now owns a reference to each mesh. The edited shape keeps its own mesh with all
    // its triangles, and the selection is unchanged.
    return true;
}
