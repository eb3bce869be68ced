#include "EngineCore/HighLevel/AI/API/AIScriptAPI_Shape.h"
#include <cstring>
#include "EngineCore/HighLevel/AI/AIScriptHost.h"
#include "EngineCore/HighLevel/AI/API/AIScriptAPI.h"
#include "EngineCore/HighLevel/Object/Object.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectShapeAttributes.h"
#include "EngineCore/HighLevel/Scene/Scene.h"
#include "EngineCore/HighLevel/Scene/SceneLightmapManager.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/Kernel/ResourceFactory.h"
#include "EngineCore/Kernel/ResourceType.h"
#include "EngineCore/LowLevel/Core/Color.h"
#include "EngineCore/LowLevel/Graphics/GFXIndexBuffer.h"
#include "EngineCore/LowLevel/Graphics/GFXMesh.h"
#include "EngineCore/LowLevel/Graphics/GFXMeshInstance.h"
#include "EngineCore/LowLevel/Graphics/GFXMeshSubset.h"
#include "EngineCore/LowLevel/Graphics/GFXVertexBuffer.h"

// The shape objects of a scene: the mesh instance each one draws (its opacity, masks, display
// options, the mesh itself and runtime meshes, frustum culling and per-subset vertex colours).
// Unless an entry says otherwise it acts only on an object with the shape kind whose shape
// attributes hold a mesh instance; anything else makes a setter do nothing and a getter give
// its neutral result.
namespace
{
typedef AIScriptAPI::Call Call;

// Mask and option bit numbers are read from their low byte; the masks have 16 bits.
constexpr uint32_t kBitNumberMask = 0xFF;
constexpr uint32_t kMaskBits      = 16;

ObjectShapeAttributes* ShapeOf(Call& call)
{
    Object* object = call.GetObject(0, ObjectAttributes::kTypeShape);
    return object ? object->GetShapeAttributes() : nullptr;
}

GFXMeshInstance* InstanceOf(Call& call)
{
    ObjectShapeAttributes* shape = ShapeOf(call);
    return shape ? shape->GetMeshInstance() : nullptr;
}

GFXMesh* MeshOf(Call& call)
{
    GFXMeshInstance* instance = InstanceOf(call);
    return instance ? instance->GetMesh() : nullptr;
}

// The shape attributes of any object, made when it has none (its bounds brought up to date).
ObjectShapeAttributes* MakeShape(Object& object)
{
    if (!(object.GetKindFlags() & ObjectAttributes::kTypeShape)) object.CreateAttributes(ObjectAttributes::kTypeShape, true);
    return (object.GetKindFlags() & ObjectAttributes::kTypeShape) ? object.GetShapeAttributes() : nullptr;
}

// ---- the instance as a whole

void SetMeshOpacity(Call& call)
{
    if (GFXMeshInstance* instance = InstanceOf(call)) instance->SetOpacity(Color::ChannelToByte(call.GetNumber(1)));
}

void GetMeshOpacity(Call& call)
{
    const GFXMeshInstance* instance = InstanceOf(call);
    call.PutNumber(instance ? AIScriptAPI::ByteToChannel(instance->GetOpacity()) : 0.0f);
}

void GetMeshSubsetCount(Call& call)
{
    const GFXMesh* mesh = MeshOf(call);
    call.PutUnsigned(mesh ? mesh->GetSubsetCount() : 0);
}

void EnableMeshFrustumCulling(Call& call)
{
    GFXMeshInstance* instance = InstanceOf(call);
    if (!instance) return;
    if (!call.GetBoolean(1)) return instance->DisableFrustumCulling();
    // A subset that cannot be culled (no vertices, too many for 16-bit indices, a skinned
    // instance, no tree) is drawn whole; nothing is reported.
    for (uint32_t i = 0; instance->GetMesh() && i < instance->GetMesh()->GetSubsetCount(); ++i)
        if (!instance->GetSubsetCullIndexBuffer(i)) instance->EnableSubsetFrustumCulling(i);
}

// The mask bit a script names: the low byte of its number, of which only 16 bits exist.
uint16_t MaskBit(Call& call)
{
    const uint32_t bit = call.GetUnsigned(1) & kBitNumberMask;
    return bit < kMaskBits ? uint16_t(1u << bit) : uint16_t(0);
}

uint16_t WithBit(uint16_t mask, uint16_t bit, bool on) { return on ? uint16_t(mask | bit) : uint16_t(mask & ~bit); }

void SetMeshLightMaskBit(Call& call)
{
    if (GFXMeshInstance* instance = InstanceOf(call))
        instance->SetLightMask(WithBit(instance->GetLightMask(), MaskBit(call), call.GetBoolean(2)));
}

void GetMeshLightMaskBit(Call& call)
{
    const GFXMeshInstance* instance = InstanceOf(call);
    call.PutBoolean(instance && (instance->GetLightMask() & MaskBit(call)) != 0);
}

void SetMeshProjectorMaskBit(Call& call)
{
    if (GFXMeshInstance* instance = InstanceOf(call))
        instance->SetProjectorMask(WithBit(instance->GetProjectorMask(), MaskBit(call), call.GetBoolean(2)));
}

void GetMeshProjectorMaskBit(Call& call)
{
    const GFXMeshInstance* instance = InstanceOf(call);
    call.PutBoolean(instance && (instance->GetProjectorMask() & MaskBit(call)) != 0);
}

// An option is a set of display flag bits: a sum of options changes or tests them all.
void SetMeshOption(Call& call)
{
    GFXMeshInstance* instance = InstanceOf(call);
    if (!instance) return;
    const uint32_t option = call.GetUnsigned(1);
    instance->SetDisplayFlags(call.GetBoolean(2) ? instance->GetDisplayFlags() | option : instance->GetDisplayFlags() & ~option);
}

void GetMeshOption(Call& call)
{
    const GFXMeshInstance* instance = InstanceOf(call);
    call.PutBoolean(instance && (instance->GetDisplayFlags() & call.GetUnsigned(1)) != 0);
}

// ---- the mesh

void GetMeshName(Call& call)
{
    const GFXMesh* mesh = MeshOf(call);
    call.PutString(mesh ? mesh->GetName().GetText() : "");
}

// A subset without an index buffer draws its vertices in threes; LOD index buffers draw the
// same triangles coarser and are not counted.
void GetMeshTriangleCount(Call& call)
{
    const GFXMesh* mesh  = MeshOf(call);
    uint64_t       count = 0;
    for (uint32_t i = 0; mesh && i < mesh->GetSubsetCount(); ++i)
    {
        const GFXMeshSubset* subset = mesh->GetSubset(i);
        if (const GFXIndexBuffer* indices = subset->GetIndexBuffer()) count += indices->GetIndexCount() / 3;
        else if (const GFXVertexBuffer* vertices = subset->GetVertexBuffer()) count += vertices->GetVertexCount() / 3;
    }
    call.PutNumber(float(count));
}

void GetMeshVertexCount(Call& call)
{
    const GFXMesh* mesh  = MeshOf(call);
    uint64_t       count = 0;
    for (uint32_t i = 0; mesh && i < mesh->GetSubsetCount(); ++i)
        if (const GFXVertexBuffer* vertices = mesh->GetSubset(i)->GetVertexBuffer()) count += vertices->GetVertexCount();
    call.PutNumber(float(count));
}

void GetMesh(Call& call) { call.PutNewHandle(AIScriptHost::kHandleMesh, MeshOf(call)); }

// A new mesh drawn by the object (made a shape when it is not one), with a copy of the
// subsets, bounds and skeleton of the mesh it drew when asked. The instance holds the only
// reference; the handle names the mesh without holding one.
void CreateRuntimeMesh(Call& call)
{
    Object*                object = call.GetObject(0);
    ObjectShapeAttributes* shape  = object ? MakeShape(*object) : nullptr;
    if (!shape) return call.PutNil();
    // The flag counts only when the caller passed it.
    const bool       clone   = call.GetArgumentCount() >= 2 && call.GetBoolean(1);
    ResourceFactory* factory = Kernel::GetInstance().GetResourceFactory();
    GFXMesh*         mesh    = factory ? static_cast<GFXMesh*>(factory->CreateTemporaryResource(kResourceTypeMesh)) : nullptr;
    if (!mesh) return call.PutNil();
    if (GFXMeshInstance* instance = shape->GetMeshInstance())
    {
        if (clone && instance->GetMesh()) mesh->CopyFrom(instance->GetMesh());
        instance->SetMesh(mesh);
    }
    else if (!shape->SetMesh(mesh))
    {
        mesh->Release();
        return call.PutNil();
    }
    mesh->Release();
    call.PutNewHandle(AIScriptHost::kHandleMesh, mesh);
}

void SetMesh(Call& call)
{
    Object*  object = call.GetObject(0);
    GFXMesh* mesh   = static_cast<GFXMesh*>(call.GetTarget(1, AIScriptHost::kHandleMesh));
    if (!object || !mesh) return call.PutBoolean(false);
    ObjectShapeAttributes* shape = MakeShape(*object);
    if (!shape) return call.PutBoolean(false);
    if (GFXMeshInstance* instance = shape->GetMeshInstance())
    {
        instance->SetMesh(mesh);
        return call.PutBoolean(true);
    }
    call.PutBoolean(shape->SetMesh(mesh));
}

// ---- vertex colours

// The subset's vertex-colour buffer when the instance has one for it.
GFXVertexBuffer* ColorBufferOf(Call& call)
{
    const GFXMeshInstance* instance = InstanceOf(call);
    if (!instance || !(instance->GetStateFlags() & GFXMeshInstance::kStateVertexColors)) return nullptr;
    return instance->GetSubsetVertexColorBuffer(call.GetUnsigned(1));
}

// The colour bytes of a vertex of a locked buffer; null when the buffer is not locked or the
// vertex lies past its end, so a script never reaches outside the buffer.
uint8_t* LockedColor(GFXVertexBuffer* buffer, uint32_t vertex)
{
    if (!buffer || !buffer->GetLockPointer() || vertex >= buffer->GetVertexCount() ||
        !buffer->HasComponent(GFXVertexBuffer::kComponentColor))
        return nullptr;
    return static_cast<uint8_t*>(buffer->GetLockPointer()) + size_t(vertex) * buffer->GetStride() +
           buffer->GetComponentOffset(GFXVertexBuffer::kComponentColor);
}

void GetMeshSubsetVertexColorCount(Call& call)
{
    const GFXVertexBuffer* buffer = ColorBufferOf(call);
    call.PutUnsigned(buffer ? buffer->GetVertexCount() : 0);
}

// The mesh subset a script names, null past the mesh's subsets.
GFXMeshSubset* SubsetOf(const GFXMeshInstance* instance, uint32_t index)
{
    const GFXMesh* mesh = instance ? instance->GetMesh() : nullptr;
    return mesh && index < mesh->GetSubsetCount() ? mesh->GetSubset(index) : nullptr;
}

void CreateMeshSubsetVertexColorBuffer(Call& call)
{
    GFXMeshInstance*       instance = InstanceOf(call);
    const uint32_t         index    = call.GetUnsigned(1);
    const GFXMeshSubset*   subset   = SubsetOf(instance, index);
    const GFXVertexBuffer* vertices = subset ? subset->GetVertexBuffer() : nullptr;
    // A subset without vertices has none to colour.
    if (!vertices) return call.PutBoolean(false);
    GFXVertexBuffer* colors = nullptr;
    if (!GFXVertexBuffer::Create(GFXMeshInstance::kColorFormat, 0, vertices->GetVertexCount(), colors))
    {
        if (colors) colors->Release();
        return call.PutBoolean(false);
    }
    const bool stored = instance->SetSubsetVertexColorBuffer(index, colors);
    colors->Release();
    call.PutBoolean(stored);
}

void DestroyMeshSubsetVertexColorBuffer(Call& call)
{
    GFXMeshInstance* instance = InstanceOf(call);
    const uint32_t   index    = call.GetUnsigned(1);
    if (SubsetOf(instance, index)) instance->SetSubsetVertexColorBuffer(index, nullptr);
}

void LockMeshSubsetVertexColorBuffer(Call& call)
{
    GFXVertexBuffer* buffer = ColorBufferOf(call);
    call.PutBoolean(buffer && buffer->Lock(uint8_t(call.GetUnsigned(2)), 0, 0, 0));
}

void UnlockMeshSubsetVertexColorBuffer(Call& call)
{
    if (GFXVertexBuffer* buffer = ColorBufferOf(call)) buffer->Unlock();
}

// Each component's low byte, on the 0-255 scale.
void SetMeshSubsetVertexColor(Call& call)
{
    uint8_t* color = LockedColor(ColorBufferOf(call), call.GetUnsigned(2));
    if (!color) return;
    for (int c = 0; c < 4; ++c) color[c] = uint8_t(call.GetUnsigned(3 + c));
}

void GetMeshSubsetVertexColor(Call& call)
{
    const uint8_t* color = LockedColor(ColorBufferOf(call), call.GetUnsigned(2));
    for (int c = 0; c < 4; ++c)
    {
        if (color) call.PutUnsigned(color[c]);
        else call.PutNil();
    }
}

void SetMeshSubsetVertexColorBufferDynamic(Call& call)
{
    // The buffer re-creates its device copy only when the flag changes.
    if (GFXVertexBuffer* buffer = ColorBufferOf(call)) buffer->SetDynamic(call.GetBoolean(2) ? 1 : 0);
}

void IsMeshSubsetVertexColorBufferDynamic(Call& call)
{
    const GFXVertexBuffer* buffer = ColorBufferOf(call);
    call.PutBoolean(buffer && buffer->IsDynamic());
}

// Any object in a scene: the scene's lightmap manager bakes its static lights into the
// subset's colours. The answer is false whatever happened.
void ComputeMeshSubsetVertexColors(Call& call)
{
    Object* object = call.GetObject(0);
    Scene*  scene  = object ? object->GetScene() : nullptr;
    if (scene && scene->GetLightmapManager())
        scene->GetLightmapManager()->ComputeMeshSubsetVertexColors(object->GetID(), call.GetUnsigned(1));
    call.PutBoolean(false);
}

// Native only: nCount colours 0xRRGGBBAA from the caller's memory, nStride bytes apart
// (rounded down to whole words; 0 repeats one colour), into the locked buffer from
// nFirstVertex on. A range past the buffer's end copies nothing.
void SetMeshSubsetVertexColors(Call& call)
{
    GFXVertexBuffer* buffer = ColorBufferOf(call);
    const uint8_t*   from   = static_cast<const uint8_t*>(call.GetPointer(5));
    if (!buffer || !from || !buffer->GetLockPointer() || !buffer->HasComponent(GFXVertexBuffer::kComponentColor)) return;
    const uint64_t first = call.GetUnsigned(2);
    const uint64_t count = call.GetUnsigned(3);
    const uint64_t words = call.GetUnsigned(4) / 4;
    if (first + count > buffer->GetVertexCount()) return;
    uint8_t*       to     = static_cast<uint8_t*>(buffer->GetLockPointer()) + buffer->GetComponentOffset(GFXVertexBuffer::kComponentColor);
    const uint64_t stride = buffer->GetStride();
    for (uint64_t i = 0; i < count; ++i)
    {
        uint32_t word;
        std::memcpy(&word, from + i * words * 4, 4);
        uint8_t* color = to + (first + i) * stride;
        color[0]       = uint8_t(word >> 24);
        color[1]       = uint8_t(word >> 16);
        color[2]       = uint8_t(word >> 8);
        color[3]       = uint8_t(word);
    }
}
} // namespace

// The generated records bind every entry of the package; those not built yet answer their
// neutral results.
#include "EngineCore/HighLevel/AI/API/AIScriptAPI_ShapeRecords.h"
