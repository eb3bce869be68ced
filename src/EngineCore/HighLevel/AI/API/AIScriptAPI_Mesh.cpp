#include "EngineCore/HighLevel/AI/API/AIScriptAPI_Mesh.h"
#include <cmath>
#include <cstring>
#include "EngineCore/HighLevel/AI/AIScriptHost.h"
#include "EngineCore/HighLevel/AI/API/AIScriptAPI.h"
#include "EngineCore/HighLevel/AI/API/ScriptTextView.h"
#include "EngineCore/HighLevel/Game/Game.h"
#include "EngineCore/HighLevel/Game/GamePlayer.h"
#include "EngineCore/HighLevel/Object/Object.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectShapeAttributes.h"
#include "EngineCore/HighLevel/Scene/Scene.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/Kernel/ResourceFactory.h"
#include "EngineCore/Kernel/ResourceType.h"
#include "EngineCore/LowLevel/Core/Log.h"
#include "EngineCore/LowLevel/Graphics/GFXIndexBuffer.h"
#include "EngineCore/LowLevel/Graphics/GFXMesh.h"
#include "EngineCore/LowLevel/Graphics/GFXMeshInstance.h"
#include "EngineCore/LowLevel/Graphics/GFXMeshSubset.h"
#include "EngineCore/LowLevel/Graphics/GFXVertexBuffer.h"

// The contents of a mesh as scripts see them: its subsets, the vertex buffer and the index
// buffer levels of each subset (level 0 the base buffer, level k the buffer of LOD entry
// k - 1), and single values inside locked buffers. A mesh handle holds no reference: the mesh
// is shared, and every shape that draws it sees each change.
//
// The single-value operations and the bulk uploads act only inside a buffer the script has
// locked, on a vertex or index inside it and on a component its format has; anything else
// does nothing (getters give zeros, or nil for an index value), so that no number a script
// passes reaches memory outside the buffers.
namespace
{
typedef AIScriptAPI::Call Call;

// Scripts size buffers with their own numbers: one buffer holds at most this many vertices
// or indices, which keeps a stray number from asking for gigabytes that the zero fill then
// touches.
constexpr uint32_t kMaxScriptBufferCount = 16777216;
// The format scripts create vertex buffers in: position, normal, texture coordinates 0.
constexpr uint8_t kScriptVertexFormat = 1;
constexpr uint8_t kStaticUsage        = 0;
constexpr uint8_t kDynamicUsage       = 1;
constexpr uint32_t kTexCoordSets      = 3;
// From this many whole degrees on, normals are smoothed across every edge.
constexpr int32_t kSmoothNormalsAngle = 179;
constexpr float   kRadiansPerDegree   = 0.017453292f;

GFXMesh* MeshOf(Call& call, int index = 0) { return static_cast<GFXMesh*>(call.GetTarget(index, AIScriptHost::kHandleMesh)); }

// Subset nSubset (the second argument) of the mesh; null when either is missing.
GFXMeshSubset* SubsetOf(Call& call)
{
    GFXMesh*       mesh  = MeshOf(call);
    const uint32_t index = call.GetUnsigned(1);
    return mesh && index < mesh->GetSubsetCount() ? mesh->GetSubset(index) : nullptr;
}

GFXVertexBuffer* VertexBufferOf(Call& call)
{
    GFXMeshSubset* subset = SubsetOf(call);
    return subset ? subset->GetVertexBuffer() : nullptr;
}

bool HasLODs(const GFXMeshSubset* subset) { return (subset->GetFlags() & GFXMeshSubset::kFlagLODs) != 0; }

// The levels a new index buffer can take: the base buffer, if any, and the LOD entries.
uint32_t LevelCount(const GFXMeshSubset* subset)
{
    return (subset->GetIndexBuffer() ? 1u : 0u) + (HasLODs(subset) ? subset->GetLODCount() : 0u);
}

bool IsAddressable(const GFXMeshSubset* subset, uint32_t level)
{
    return level == 0 || (HasLODs(subset) && level <= subset->GetLODCount());
}

// The index buffer of level nLOD (the argument at levelArgument); null when the level is
// not addressable or has no buffer.
GFXIndexBuffer* LevelBufferOf(Call& call, int levelArgument = 2)
{
    const GFXMeshSubset* subset = SubsetOf(call);
    const uint32_t       level  = call.GetUnsigned(levelArgument);
    if (!subset || !IsAddressable(subset, level)) return nullptr;
    return level == 0 ? subset->GetIndexBuffer() : subset->GetLOD(level - 1).buffer;
}

// The whole processor-side copy of a buffer the script has locked, null otherwise. Script
// locks always cover the whole buffer.
uint8_t* LockedVertices(GFXVertexBuffer* buffer)
{
    if (!buffer || buffer->GetLockMode() == GFXVertexBuffer::kLockModeNone) return nullptr;
    uint8_t* data = static_cast<uint8_t*>(buffer->GetLockPointer());
    return data == buffer->GetData() ? data : nullptr;
}

uint8_t* LockedIndices(GFXIndexBuffer* buffer)
{
    if (!buffer) return nullptr;
    uint8_t* data = static_cast<uint8_t*>(buffer->GetLockedData());
    return data && data == buffer->GetData() ? data : nullptr;
}

// Where the component of vertex nVertex lies in the locked buffer of the call's subset; null
// when the vertex, the lock or the component is missing.
uint8_t* VertexComponent(Call& call, uint32_t component)
{
    GFXVertexBuffer* buffer = VertexBufferOf(call);
    uint8_t*         data   = LockedVertices(buffer);
    const uint32_t   vertex = call.GetUnsigned(2);
    if (!data || vertex >= buffer->GetVertexCount() || !buffer->HasComponent(component)) return nullptr;
    return data + size_t(vertex) * buffer->GetStride() + buffer->GetComponentOffset(component);
}

// Texture-coordinate sets 0, 1 and 2; anything else names no component.
uint32_t TexCoordComponent(uint32_t set)
{
    return set < kTexCoordSets ? GFXVertexBuffer::kComponentTexCoord0 + set : GFXVertexBuffer::kComponentCount;
}

uint8_t* TexCoordAt(Call& call, uint32_t set)
{
    const uint32_t component = TexCoordComponent(set);
    return component == GFXVertexBuffer::kComponentCount ? nullptr : VertexComponent(call, component);
}

void WriteFloats(uint8_t* at, const float* values, size_t count) { std::memcpy(at, values, count * sizeof(float)); }

void PutFloats(Call& call, const uint8_t* at, size_t count)
{
    for (size_t i = 0; i < count; ++i)
    {
        float value = 0.0f;
        if (at) std::memcpy(&value, at + i * sizeof(float), sizeof(float));
        call.PutNumber(value);
    }
}

// ---- subsets

void GetSubsetCount(Call& call)
{
    const GFXMesh* mesh = MeshOf(call);
    call.PutUnsigned(mesh ? mesh->GetSubsetCount() : 0);
}

void GetSubsetVertexCount(Call& call)
{
    const GFXVertexBuffer* buffer = VertexBufferOf(call);
    call.PutUnsigned(buffer ? buffer->GetVertexCount() : 0);
}

void GetSubsetIndexCount(Call& call)
{
    const GFXIndexBuffer* buffer = LevelBufferOf(call);
    call.PutUnsigned(buffer ? buffer->GetIndexCount() : 0);
}

void GetSubsetLODCount(Call& call)
{
    const GFXMeshSubset* subset = SubsetOf(call);
    uint32_t             count  = 0;
    if (subset && subset->GetIndexBuffer()) count = 1 + (HasLODs(subset) ? subset->GetLODCount() : 0);
    call.PutUnsigned(count);
}

void AddSubset(Call& call)
{
    GFXMesh* mesh = MeshOf(call);
    call.PutBoolean(mesh && mesh->AddSubset() != nullptr);
}

void RemoveSubset(Call& call)
{
    if (GFXMesh* mesh = MeshOf(call)) mesh->RemoveSubset(call.GetUnsigned(1));
}

// ---- buffers

void CreateSubsetVertexBuffer(Call& call)
{
    GFXMeshSubset* subset = SubsetOf(call);
    const uint32_t count  = call.GetUnsigned(2);
    if (!subset)
    {
        call.PutBoolean(false);
        return;
    }
    if (count > kMaxScriptBufferCount)
    {
        Log::ErrorF(kLogChannelRendering, "Vertex buffer of %u vertices of %u bytes is too large", count,
                    uint32_t(GFXVertexBuffer::StrideOfFormat(kScriptVertexFormat)));
        call.PutBoolean(false);
        return;
    }
    GFXVertexBuffer* buffer = nullptr;
    const bool       made   = GFXVertexBuffer::Create(kScriptVertexFormat, 0, count, buffer);
    if (made) subset->SetVertexBuffer(buffer);
    if (buffer) buffer->Release(); // the subset holds its own reference
    call.PutBoolean(made);
}

void DestroySubsetVertexBuffer(Call& call)
{
    if (GFXMeshSubset* subset = SubsetOf(call)) subset->SetVertexBuffer(nullptr);
}

// Level nLOD gets a new buffer: 0 the base one, the level after the last an appended LOD
// entry, any other an existing entry; LOD levels switch at 1 / (nLOD + 0.5).
void CreateSubsetIndexBuffer(Call& call)
{
    GFXMeshSubset* subset = SubsetOf(call);
    const uint32_t level  = call.GetUnsigned(2);
    const uint32_t count  = call.GetUnsigned(3);
    // The size flag is read only when the caller passed it.
    const bool     wide   = call.GetArgumentCount() >= 5 && call.GetBoolean(4);
    const uint32_t levels = subset ? LevelCount(subset) : 0;
    if (!subset || level > levels)
    {
        call.PutBoolean(false);
        return;
    }
    const uint8_t indexSize = wide ? 4 : 2;
    if (count > kMaxScriptBufferCount)
    {
        Log::ErrorF(kLogChannelRendering, "Index buffer of %u indices of %u bytes is too large", count, uint32_t(indexSize));
        call.PutBoolean(false);
        return;
    }
    GFXIndexBuffer* buffer = nullptr;
    if (!GFXIndexBuffer::Create(indexSize, kStaticUsage, 0, count, buffer))
    {
        if (buffer) buffer->Release();
        call.PutBoolean(false);
        return;
    }
    const float switchValue = 1.0f / (float(level) + 0.5f);
    if (level == 0) subset->SetIndexBuffer(buffer);
    else if (level == levels) subset->AddLODIndexBuffer(buffer, switchValue);
    else subset->SetLODIndexBuffer(level - 1, buffer, switchValue);
    buffer->Release(); // the subset holds its own reference
    call.PutBoolean(true);
}

void DestroySubsetIndexBuffer(Call& call)
{
    GFXMeshSubset* subset = SubsetOf(call);
    const uint32_t level  = call.GetUnsigned(2);
    if (!subset || level >= LevelCount(subset)) return;
    if (level == 0) subset->SetIndexBuffer(nullptr);
    else if (level - 1 < subset->GetLODCount()) subset->SetLODIndexBuffer(level - 1, nullptr, 0.0f);
}

void DestroySubsetIndexBuffers(Call& call)
{
    GFXMeshSubset* subset = SubsetOf(call);
    if (!subset) return;
    if (call.GetBoolean(2))
    {
        // Only an indexed triangle list with vertices is expanded; any other stays as it is.
        subset->ExpandIndexedVertices();
        return;
    }
    subset->SetIndexBuffer(nullptr);
    subset->DestroyLODIndexBuffers();
}

void LockSubsetVertexBuffer(Call& call)
{
    GFXVertexBuffer* buffer = VertexBufferOf(call);
    call.PutBoolean(buffer && buffer->Lock(uint8_t(call.GetUnsigned(2)), 0, 0, 0));
}

void UnlockSubsetVertexBuffer(Call& call)
{
    if (GFXVertexBuffer* buffer = VertexBufferOf(call)) buffer->Unlock();
}

void LockSubsetIndexBuffer(Call& call)
{
    GFXIndexBuffer* buffer = LevelBufferOf(call);
    call.PutBoolean(buffer && buffer->Lock(uint8_t(call.GetUnsigned(3)), 0, 0, 0));
}

void UnlockSubsetIndexBuffer(Call& call)
{
    if (GFXIndexBuffer* buffer = LevelBufferOf(call)) buffer->Unlock();
}

void SetSubsetVertexBufferDynamic(Call& call)
{
    if (GFXVertexBuffer* buffer = VertexBufferOf(call)) buffer->SetDynamic(call.GetBoolean(2) ? 1 : 0);
}

void IsSubsetVertexBufferDynamic(Call& call)
{
    const GFXVertexBuffer* buffer = VertexBufferOf(call);
    call.PutBoolean(buffer && buffer->IsDynamic());
}

void SetSubsetIndexBufferDynamic(Call& call)
{
    if (GFXIndexBuffer* buffer = LevelBufferOf(call)) buffer->SetUsage(call.GetBoolean(3) ? kDynamicUsage : kStaticUsage);
}

void IsSubsetIndexBufferDynamic(Call& call)
{
    const GFXIndexBuffer* buffer = LevelBufferOf(call);
    call.PutBoolean(buffer && buffer->GetUsage() != kStaticUsage);
}

// ---- single values

template <uint32_t component>
void SetVector(Call& call)
{
    if (uint8_t* at = VertexComponent(call, component))
    {
        const float v[3] = {call.GetNumber(3), call.GetNumber(4), call.GetNumber(5)};
        WriteFloats(at, v, 3);
    }
}

template <uint32_t component>
void GetVector(Call& call)
{
    PutFloats(call, VertexComponent(call, component), 3);
}

void SetSubsetVertexPosition(Call& call) { SetVector<GFXVertexBuffer::kComponentPosition>(call); }
void GetSubsetVertexPosition(Call& call) { GetVector<GFXVertexBuffer::kComponentPosition>(call); }
void SetSubsetVertexNormal(Call& call) { SetVector<GFXVertexBuffer::kComponentNormal>(call); }
void GetSubsetVertexNormal(Call& call) { GetVector<GFXVertexBuffer::kComponentNormal>(call); }

void SetSubsetVertexTexCoord(Call& call)
{
    if (uint8_t* at = TexCoordAt(call, call.GetUnsigned(3)))
    {
        const float uv[2] = {call.GetNumber(4), call.GetNumber(5)};
        WriteFloats(at, uv, 2);
    }
}

void GetSubsetVertexTexCoord(Call& call) { PutFloats(call, TexCoordAt(call, call.GetUnsigned(3)), 2); }

// Index nIndex of level nLOD's locked buffer; null outside it.
uint8_t* IndexAt(Call& call, uint8_t& size)
{
    GFXIndexBuffer* buffer = LevelBufferOf(call);
    uint8_t*        data   = LockedIndices(buffer);
    const uint32_t  index  = call.GetUnsigned(3);
    if (!data || index >= buffer->GetIndexCount()) return nullptr;
    size = buffer->GetIndexSize();
    return data + size_t(index) * size;
}

void SetSubsetIndexValue(Call& call)
{
    uint8_t  size = 0;
    uint8_t* at   = IndexAt(call, size);
    if (!at) return;
    const uint32_t value = call.GetUnsigned(4);
    if (size == 2)
    {
        const uint16_t low = uint16_t(value);
        std::memcpy(at, &low, 2);
    }
    else
        std::memcpy(at, &value, 4);
}

void GetSubsetIndexValue(Call& call)
{
    uint8_t        size = 0;
    const uint8_t* at   = IndexAt(call, size);
    if (!at)
    {
        call.PutNil();
        return;
    }
    uint32_t value = 0;
    if (size == 2)
    {
        uint16_t low = 0;
        std::memcpy(&low, at, 2);
        value = low;
    }
    else
        std::memcpy(&value, at, 4);
    call.PutUnsigned(value);
}

// ---- geometry as a whole: each operation locks what it reads and writes itself

// Subset n of the mesh of the handle argument at meshArgument (n the argument after it).
GFXMeshSubset* SubsetAt(Call& call, int meshArgument)
{
    GFXMesh*       mesh  = MeshOf(call, meshArgument);
    const uint32_t index = call.GetUnsigned(meshArgument + 1);
    return mesh && index < mesh->GetSubsetCount() ? mesh->GetSubset(index) : nullptr;
}

// The shapes that draw the mesh in the scenes users are in recompute their bounding volumes,
// and so do their ancestors; shapes of scenes no user is in are left as they are.
void FlagShapesDrawing(const GFXMesh* mesh)
{
    const Game* game = Kernel::GetInstance().GetCurrentGame();
    if (!game) return;
    for (const GamePlayer* user : game->GetUsers())
    {
        const Scene* scene = user ? user->GetScene() : nullptr;
        for (uint32_t i = 0; scene && i < scene->GetObjectCount(); ++i)
        {
            Object*                      object = scene->GetObjectAt(i);
            const ObjectShapeAttributes* shape  = object ? object->GetShapeAttributes() : nullptr;
            const GFXMeshInstance*       drawn  = shape ? shape->GetMeshInstance() : nullptr;
            if (drawn && drawn->GetMesh() == mesh) object->InvalidateBoundingVolumes(true, false);
        }
    }
}

void SetSubsetBoundingBox(Call& call)
{
    GFXMesh*       mesh   = MeshOf(call);
    GFXMeshSubset* subset = SubsetOf(call);
    if (!subset) return;
    // Stored as given, a minimum above its maximum included.
    subset->SetBoundingBox(Vector3(call.GetNumber(2), call.GetNumber(3), call.GetNumber(4)),
                           Vector3(call.GetNumber(5), call.GetNumber(6), call.GetNumber(7)));
    mesh->UpdateBoundingVolumesFromSubsetBoxes();
    FlagShapesDrawing(mesh);
}

// The angle in whole degrees: above half a degree rounds up, half a degree down.
int32_t RoundedDegrees(float angle)
{
    const float whole = std::floor(angle);
    if (!(whole > -2147483648.0f && whole < 2147483647.0f)) return angle > 0.0f ? 2147483647 : 0;
    return int32_t(whole) + (angle - whole > 0.5f ? 1 : 0);
}

void ComputeSubsetVertexNormals(Call& call)
{
    GFXMeshSubset* subset = SubsetOf(call);
    if (!subset) return;
    const int32_t degrees = RoundedDegrees(call.GetNumber(2));
    if (degrees >= kSmoothNormalsAngle)
    {
        subset->ApplySmoothNormals();
        return;
    }
    subset->ComputeFaceNormals();
    if (degrees > 0) subset->SmoothNormalsByAngle(float(degrees) * kRadiansPerDegree);
}

void ComputeSubsetVertexTangents(Call& call)
{
    if (GFXMeshSubset* subset = SubsetOf(call)) subset->ComputeTangents();
}

void UpdateBoundingVolumes(Call& call)
{
    GFXMesh* mesh = MeshOf(call);
    if (!mesh) return;
    mesh->UpdateBoundingVolumes();
    FlagShapesDrawing(mesh);
}

// The destination, base and target subsets of a morph, all three present.
template <bool positions, bool normals, bool tangents, bool absolute>
void Morph(Call& call)
{
    GFXMeshSubset* destination = SubsetAt(call, 0);
    GFXMeshSubset* base        = SubsetAt(call, 2);
    GFXMeshSubset* target      = SubsetAt(call, 4);
    if (!destination || !base || !target) return;
    const float value = call.GetNumber(6);
    destination->Morph(base, target, absolute ? 0.0f : value, positions, normals, tangents, absolute ? value : 0.0f);
}

void MorphSubsetVertexPositions(Call& call) { Morph<true, false, false, false>(call); }
void MorphSubsetVertexPositionsAbsolute(Call& call) { Morph<true, false, false, true>(call); }
void MorphSubsetVertexNormals(Call& call) { Morph<false, true, false, false>(call); }
void MorphSubsetVertexTangents(Call& call) { Morph<false, false, true, false>(call); }

// ---- resources

void GetResourceHandle(Call& call)
{
    AIScriptAPI::PutLoadedResourceHandle(call, 0, kResourceTypeMesh, AIScriptHost::kHandleMesh);
}

// ---- native only: arrays of floats in the caller's memory

// Copies count elements of floats floats each from the caller's array (stride bytes apart,
// rounded down to a multiple of 4; 0 repeats the first) into the component of vertices
// first to first + count - 1 of the locked buffer. Nothing when any of them lies outside.
void CopyElements(Call& call, uint32_t component, int firstArgument, size_t floats)
{
    GFXVertexBuffer* buffer = VertexBufferOf(call);
    uint8_t*         data   = LockedVertices(buffer);
    const uint32_t   first  = call.GetUnsigned(firstArgument);
    const uint32_t   count  = call.GetUnsigned(firstArgument + 1);
    const uint64_t   stride = call.GetUnsigned(firstArgument + 2) & ~3u;
    const uint8_t*   source = static_cast<const uint8_t*>(call.GetPointer(firstArgument + 3));
    if (!data || !source || component == GFXVertexBuffer::kComponentCount || !buffer->HasComponent(component)) return;
    if (uint64_t(first) + count > buffer->GetVertexCount()) return;
    const size_t vertexStride = buffer->GetStride();
    uint8_t*     to           = data + size_t(first) * vertexStride + buffer->GetComponentOffset(component);
    for (uint64_t i = 0; i < count; ++i, to += vertexStride)
        std::memcpy(to, source + i * stride, floats * sizeof(float));
}

void SetSubsetVertexPositions(Call& call) { CopyElements(call, GFXVertexBuffer::kComponentPosition, 2, 3); }
void SetSubsetVertexNormals(Call& call) { CopyElements(call, GFXVertexBuffer::kComponentNormal, 2, 3); }
void SetSubsetVertexTexCoords(Call& call) { CopyElements(call, TexCoordComponent(call.GetUnsigned(2)), 3, 2); }

} // namespace

// Every entry of the package is bound in the generated records; the operations built so far
// come before them.
#include "EngineCore/HighLevel/AI/API/AIScriptAPI_MeshRecords.h"
