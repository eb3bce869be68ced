#include "EngineCore/HighLevel/AI/API/AIScriptAPI_Shape.h"
#include <cmath>
#include <cstring>
#include "EngineCore/HighLevel/AI/AIScriptHost.h"
#include "EngineCore/HighLevel/AI/API/AIScriptAPI.h"
#include "EngineCore/HighLevel/AI/API/AIScriptAPI_Object.h"
#include "EngineCore/HighLevel/Object/Object.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectShapeAttributes.h"
#include "EngineCore/HighLevel/Scene/Scene.h"
#include "EngineCore/HighLevel/Scene/SceneLightmapManager.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/Kernel/ResourceFactory.h"
#include "EngineCore/Kernel/ResourceType.h"
#include "EngineCore/LowLevel/Core/CRC32.h"
#include "EngineCore/LowLevel/Core/Color.h"
#include "EngineCore/LowLevel/Core/Transform.h"
#include "EngineCore/LowLevel/Graphics/GFXCurve.h"
#include "EngineCore/LowLevel/Graphics/GFXIndexBuffer.h"
#include "EngineCore/LowLevel/Graphics/GFXMaterial.h"
#include "EngineCore/LowLevel/Graphics/GFXMesh.h"
#include "EngineCore/LowLevel/Graphics/GFXMeshInstance.h"
#include "EngineCore/LowLevel/Graphics/GFXMeshSubset.h"
#include "EngineCore/LowLevel/Graphics/GFXPixelMap.h"
#include "EngineCore/LowLevel/Graphics/GFXRenderMap.h"
#include "EngineCore/LowLevel/Graphics/GFXSkeleton.h"
#include "EngineCore/LowLevel/Graphics/GFXSkeletonInstance.h"
#include "EngineCore/LowLevel/Graphics/GFXTexture.h"
#include "EngineCore/LowLevel/Graphics/GFXTextureClip.h"
#include "EngineCore/LowLevel/Graphics/GFXVertexBuffer.h"
#include "EngineCore/LowLevel/Movie/MOVMovie.h"

// The shape objects of a scene: the mesh instance each one draws (its opacity, masks, display
// options, the mesh itself and runtime meshes, frustum culling, per-subset vertex colours,
// material overrides, maps and their UV transforms, the movie of effect map 0), its skeleton
// joints and its curves.
// Unless an entry says otherwise it acts only on an object with the shape kind whose shape
// attributes hold a mesh instance; anything else makes a setter do nothing and a getter give
// its neutral result.
namespace
{
typedef AIScriptAPI::Call Call;

// Bit numbers, map and curve types are read from their low byte.
constexpr uint32_t kBitNumberMask = 0xFF;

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

uint16_t MaskBit(Call& call) { return AIScriptAPI::MaskBit(call.GetUnsigned(1)); }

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
    call.PutString(mesh ? mesh->GetName().Chars() : "");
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

// ---- material colour and scalar overrides

// A per-subset store far past the mesh's subsets would make one instance hold a record per
// index up to it: an index at or above both this and the subset count is refused.
constexpr uint32_t kMaxFreeSubsetIndex = 1024;

// The instance when a per-subset store at the index is allowed.
GFXMeshInstance* StoreTarget(Call& call, uint32_t index)
{
    GFXMeshInstance* instance = InstanceOf(call);
    if (!instance) return nullptr;
    const uint32_t subsets = instance->GetMesh() ? instance->GetMesh()->GetSubsetCount() : 0;
    return index < kMaxFreeSubsetIndex || index < subsets ? instance : nullptr;
}

// Red, green, blue and factor from the argument at first on, by the clamping conversion,
// as 0xRRGGBBAA.
uint32_t PackColor(Call& call, int first)
{
    return uint32_t(Color::ChannelToByte(call.GetNumber(first))) << 24 | uint32_t(Color::ChannelToByte(call.GetNumber(first + 1))) << 16 |
           uint32_t(Color::ChannelToByte(call.GetNumber(first + 2))) << 8 | Color::ChannelToByte(call.GetNumber(first + 3));
}

typedef bool (GFXMeshInstance::*ColorOverride)(uint32_t, uint32_t);

template <ColorOverride store>
void OverrideSubsetColor(Call& call)
{
    const uint32_t index = call.GetUnsigned(1);
    if (GFXMeshInstance* instance = StoreTarget(call, index)) (instance->*store)(index, PackColor(call, 2));
}

// Every subset of the mesh, with one word.
template <ColorOverride store>
void OverrideMeshColor(Call& call)
{
    GFXMeshInstance* instance = InstanceOf(call);
    const GFXMesh*   mesh     = instance ? instance->GetMesh() : nullptr;
    if (!mesh) return;
    const uint32_t word = PackColor(call, 1);
    for (uint32_t i = 0; i < mesh->GetSubsetCount(); ++i) (instance->*store)(i, word);
}

// The subset's record, null without one.
const GFXMeshSubsetOverride* RecordOf(Call& call)
{
    const GFXMeshInstance* instance = InstanceOf(call);
    return instance ? instance->FindSubsetOverride(call.GetUnsigned(1)) : nullptr;
}

template <uint32_t GFXMeshSubsetOverride::*field>
void GetSubsetColor(Call& call)
{
    const GFXMeshSubsetOverride* record = RecordOf(call);
    const uint32_t               word   = record ? record->*field : 0;
    for (int shift = 24; shift >= 0; shift -= 8) call.PutNumber(AIScriptAPI::ByteToChannel(uint8_t(word >> shift)));
}

typedef bool (GFXMeshInstance::*ScalarOverride)(uint32_t, float, float);

template <ScalarOverride store>
void OverrideSubsetScalar(Call& call)
{
    const uint32_t index = call.GetUnsigned(1);
    if (GFXMeshInstance* instance = StoreTarget(call, index)) (instance->*store)(index, call.GetNumber(2), call.GetNumber(3));
}

// The value and its factor as stored; the neutral pair without a record.
template <float GFXMeshSubsetOverride::*value, float GFXMeshSubsetOverride::*factor, int neutralValue>
void GetSubsetScalar(Call& call)
{
    const GFXMeshSubsetOverride* record = RecordOf(call);
    call.PutNumber(record ? record->*value : float(neutralValue));
    call.PutNumber(record ? record->*factor : 0.0f);
}

// Shininess and its factor take the wrapping 16-bit conversion, unclamped: 200 stores 0.
void OverrideSubsetShininess(Call& call)
{
    const uint32_t   index    = call.GetUnsigned(1);
    GFXMeshInstance* instance = StoreTarget(call, index);
    GFXMeshSubsetOverride* record = instance ? instance->ReserveSubsetOverride(index) : nullptr;
    if (!record) return;
    record->shininess       = AIScriptAPI::ChannelToByteWrapped(call.GetNumber(2));
    record->shininessFactor = AIScriptAPI::ChannelToByteWrapped(call.GetNumber(3));
}

// 1, 0 for a shape without override records; 0, 0 past the records of one that has some.
void GetSubsetShininess(Call& call)
{
    const GFXMeshInstance* instance = InstanceOf(call);
    if (!instance || instance->GetOverrideCount() == 0)
    {
        call.PutNumber(1.0f);
        call.PutNumber(0.0f);
        return;
    }
    const GFXMeshSubsetOverride* record = instance->FindSubsetOverride(call.GetUnsigned(1));
    call.PutNumber(record ? AIScriptAPI::ByteToChannel(record->shininess) : 0.0f);
    call.PutNumber(record ? AIScriptAPI::ByteToChannel(record->shininessFactor) : 0.0f);
}

// The subset's own material colour plus the given one, each channel saturating, stored as a
// full override. The base is the material's colour, never an earlier override, so a repeated
// call stores the same record.
typedef uint32_t (GFXMaterial::*MaterialColor)() const;

void StoreAdditional(GFXMeshInstance& instance, uint32_t index, MaterialColor base, ColorOverride store, const uint8_t added[3])
{
    const GFXMaterial* material = instance.GetSubsetMaterial(index);
    const uint32_t     from     = material ? (material->*base)() : 0x000000FFu;
    uint32_t           word     = 0xFF;
    for (int c = 0; c < 3; ++c)
    {
        const uint32_t sum = ((from >> (24 - 8 * c)) & 0xFF) + added[c];
        word |= (sum > 255 ? 255u : sum) << (24 - 8 * c);
    }
    (instance.*store)(index, word);
}

void ReadAdded(Call& call, int first, uint8_t added[3])
{
    for (int c = 0; c < 3; ++c) added[c] = Color::ChannelToByte(call.GetNumber(first + c));
}

template <MaterialColor base, ColorOverride store>
void SetSubsetAdditional(Call& call)
{
    const uint32_t   index    = call.GetUnsigned(1);
    GFXMeshInstance* instance = StoreTarget(call, index);
    if (!instance) return;
    uint8_t added[3];
    ReadAdded(call, 2, added);
    StoreAdditional(*instance, index, base, store, added);
}

template <MaterialColor base, ColorOverride store>
void SetMeshAdditional(Call& call)
{
    GFXMeshInstance* instance = InstanceOf(call);
    const GFXMesh*   mesh     = instance ? instance->GetMesh() : nullptr;
    if (!mesh) return;
    uint8_t added[3];
    ReadAdded(call, 1, added);
    for (uint32_t i = 0; i < mesh->GetSubsetCount(); ++i) StoreAdditional(*instance, i, base, store, added);
}

typedef GFXMeshSubsetOverride R;
typedef GFXMeshInstance       I;
void OverrideMeshSubsetMaterialEmissive(Call& call) { OverrideSubsetColor<&I::OverrideEmissive>(call); }
void OverrideMeshSubsetMaterialAmbient(Call& call) { OverrideSubsetColor<&I::OverrideAmbient>(call); }
void OverrideMeshSubsetMaterialDiffuse(Call& call) { OverrideSubsetColor<&I::OverrideDiffuse>(call); }
void OverrideMeshSubsetMaterialSpecular(Call& call) { OverrideSubsetColor<&I::OverrideSpecular>(call); }
void OverrideMeshSubsetMaterialShininess(Call& call) { OverrideSubsetShininess(call); }
void OverrideMeshSubsetMaterialOpacity(Call& call) { OverrideSubsetScalar<&I::OverrideOpacity>(call); }
void OverrideMeshSubsetMaterialOpacityThreshold(Call& call) { OverrideSubsetScalar<&I::OverrideOpacityThreshold>(call); }
void OverrideMeshSubsetMaterialEffectIntensity(Call& call) { OverrideSubsetScalar<&I::OverrideEffectIntensity>(call); }
void GetMeshSubsetMaterialEmissiveOverride(Call& call) { GetSubsetColor<&R::emissive>(call); }
void GetMeshSubsetMaterialAmbientOverride(Call& call) { GetSubsetColor<&R::ambient>(call); }
void GetMeshSubsetMaterialDiffuseOverride(Call& call) { GetSubsetColor<&R::diffuse>(call); }
void GetMeshSubsetMaterialSpecularOverride(Call& call) { GetSubsetColor<&R::specular>(call); }
void GetMeshSubsetMaterialShininessOverride(Call& call) { GetSubsetShininess(call); }
void GetMeshSubsetMaterialOpacityOverride(Call& call) { GetSubsetScalar<&R::opacity, &R::opacityFactor, 1>(call); }
void GetMeshSubsetMaterialOpacityThresholdOverride(Call& call)
{
    GetSubsetScalar<&R::opacityThreshold, &R::opacityThresholdFactor, 0>(call);
}
void GetMeshSubsetMaterialEffectIntensityOverride(Call& call)
{
    GetSubsetScalar<&R::effectIntensity, &R::effectIntensityFactor, 1>(call);
}
void OverrideMeshMaterialEmissive(Call& call) { OverrideMeshColor<&I::OverrideEmissive>(call); }
void OverrideMeshMaterialAmbient(Call& call) { OverrideMeshColor<&I::OverrideAmbient>(call); }
void OverrideMeshMaterialDiffuse(Call& call) { OverrideMeshColor<&I::OverrideDiffuse>(call); }
void OverrideMeshMaterialSpecular(Call& call) { OverrideMeshColor<&I::OverrideSpecular>(call); }
void SetMeshSubsetAdditionalEmissive(Call& call) { SetSubsetAdditional<&GFXMaterial::GetEmissive, &I::OverrideEmissive>(call); }
void SetMeshSubsetAdditionalAmbient(Call& call) { SetSubsetAdditional<&GFXMaterial::GetAmbient, &I::OverrideAmbient>(call); }
void SetMeshSubsetAdditionalDiffuse(Call& call) { SetSubsetAdditional<&GFXMaterial::GetDiffuse, &I::OverrideDiffuse>(call); }
void SetMeshAdditionalEmissive(Call& call) { SetMeshAdditional<&GFXMaterial::GetEmissive, &I::OverrideEmissive>(call); }
void SetMeshAdditionalAmbient(Call& call) { SetMeshAdditional<&GFXMaterial::GetAmbient, &I::OverrideAmbient>(call); }
void SetMeshAdditionalDiffuse(Call& call) { SetMeshAdditional<&GFXMaterial::GetDiffuse, &I::OverrideDiffuse>(call); }

// ---- per-instance materials and map overrides

// The text of a name argument; "" for anything that is no string or number.
const char* NameOf(Call& call, int index)
{
    const char* name = call.GetText(index);
    return name ? name : "";
}

void SetMeshSubsetMaterial(Call& call)
{
    const uint32_t   index    = call.GetUnsigned(1);
    GFXMeshInstance* instance = StoreTarget(call, index);
    if (!instance) return;
    const char* name = NameOf(call, 2);
    if (!*name)
    {
        instance->SetSubsetMaterial(index, nullptr);
        return;
    }
    // A name that finds nothing leaves the subset as it was; the instance keeps its own reference.
    if (Resource* material = AIScriptAPI::RequestResource(kResourceTypeMaterial, name))
    {
        instance->SetSubsetMaterial(index, static_cast<GFXMaterial*>(material));
        material->Release();
    }
}

void SetMeshMaterial(Call& call)
{
    GFXMeshInstance* instance = InstanceOf(call);
    const GFXMesh*   mesh     = instance ? instance->GetMesh() : nullptr;
    if (!mesh || mesh->GetSubsetCount() == 0) return;
    const char* name     = NameOf(call, 1);
    Resource*   material = *name ? AIScriptAPI::RequestResource(kResourceTypeMaterial, name) : nullptr;
    if (*name && !material) return;
    for (uint32_t i = 0; i < mesh->GetSubsetCount(); ++i) instance->SetSubsetMaterial(i, static_cast<GFXMaterial*>(material));
    if (material) material->Release();
}

const GFXMaterial* SubsetMaterialOf(Call& call)
{
    const GFXMeshInstance* instance = InstanceOf(call);
    return instance ? instance->GetSubsetMaterial(call.GetUnsigned(1)) : nullptr;
}

void GetMeshSubsetMaterialName(Call& call)
{
    const GFXMaterial* material = SubsetMaterialOf(call);
    call.PutString(material ? material->GetName().Chars() : "");
}

// The stored name against the argument as given, byte for byte: no model folder is put in front.
void CompareMeshSubsetMaterial(Call& call)
{
    const GFXMaterial* material = SubsetMaterialOf(call);
    const char*        name     = call.GetText(2);
    call.PutBoolean(material && name && std::strcmp(material->GetName().Chars(), name) == 0);
}

// The resource kind of each script map type (the low byte of kMapType), 0 for none.
const uint32_t kMapResourceKinds[] = {0, kResourceTypeTexture, kResourceTypeTextureClip, kResourceTypeRenderMap, kResourceTypeMovie,
                                      kResourceTypePixelMap};
constexpr uint32_t kMapTypeCount = sizeof(kMapResourceKinds) / sizeof(kMapResourceKinds[0]);

typedef bool (*MapStore)(GFXMeshInstance&, uint32_t, Resource*);

template <typename T, bool (GFXMeshInstance::*store)(uint32_t, T*)>
bool StoreMap(GFXMeshInstance& instance, uint32_t index, Resource* map)
{
    return (instance.*store)(index, static_cast<T*>(map));
}

// The instance's override operations of one map slot, by script map type.
struct MapSlot
{
    GFXMaterial::Slot slot;
    MapStore          stores[kMapTypeCount];
};

#define VEK_SHAPE_MAP_SLOT(Family, Slot)                                                                                    \
    {GFXMaterial::Slot,                                                                                                     \
     {nullptr, &StoreMap<GFXTexture, &I::Override##Family##Texture>, &StoreMap<GFXTextureClip, &I::Override##Family##TextureClip>, \
      &StoreMap<GFXRenderMap, &I::Override##Family##RenderMap>, &StoreMap<MOVMovie, &I::Override##Family##Movie>,             \
      &StoreMap<GFXPixelMap, &I::Override##Family##PixelMap>}}
const MapSlot kEffectMap0 = VEK_SHAPE_MAP_SLOT(EffectMap0, kSlotEffectMap0);
const MapSlot kEffectMap1 = VEK_SHAPE_MAP_SLOT(EffectMap1, kSlotEffectMap1);
const MapSlot kNormalMap  = VEK_SHAPE_MAP_SLOT(NormalMap, kSlotNormalMap);
const MapSlot kSpecularMap = VEK_SHAPE_MAP_SLOT(SpecularMap, kSlotSpecularMap);
#undef VEK_SHAPE_MAP_SLOT

// The map type of an override call: read only when the caller passed exactly the arguments of
// the entry, else a texture.
uint32_t MapTypeOf(Call& call, int index)
{
    return call.GetArgumentCount() == index + 1 ? call.GetUnsigned(index) & kBitNumberMask : uint32_t(kMapTypeTexture);
}

// Stores the map override at the indices [first, end): an empty name clears them (whatever
// the type), a name of another type than 1 to 5 or that finds nothing changes nothing. The
// request's reference is released: the instance keeps one per record.
void OverrideMaps(GFXMeshInstance& instance, const MapSlot& slot, uint32_t first, uint32_t end, const char* name, uint32_t type)
{
    if (!*name)
    {
        for (uint32_t i = first; i < end; ++i) slot.stores[kMapTypeTexture](instance, i, nullptr);
        return;
    }
    if (type == kMapTypeUnknown || type >= kMapTypeCount) return;
    Resource* map = AIScriptAPI::RequestResource(kMapResourceKinds[type], name);
    if (!map) return;
    for (uint32_t i = first; i < end; ++i) slot.stores[type](instance, i, map);
    map->Release();
}

template <const MapSlot& slot>
void OverrideSubsetMap(Call& call)
{
    const uint32_t   index    = call.GetUnsigned(1);
    GFXMeshInstance* instance = StoreTarget(call, index);
    if (instance) OverrideMaps(*instance, slot, index, index + 1, NameOf(call, 2), MapTypeOf(call, 3));
}

template <const MapSlot& slot>
void OverrideMeshMap(Call& call)
{
    GFXMeshInstance* instance = InstanceOf(call);
    const GFXMesh*   mesh     = instance ? instance->GetMesh() : nullptr;
    if (mesh && mesh->GetSubsetCount()) OverrideMaps(*instance, slot, 0, mesh->GetSubsetCount(), NameOf(call, 1), MapTypeOf(call, 2));
}

// The override's resource name (and, when asked, its type); "" and 0 without one.
template <const MapSlot& slot, bool withType>
void GetMapOverride(Call& call)
{
    const GFXMeshSubsetOverride* record = RecordOf(call);
    static const uint16_t kBits[GFXMaterial::kSlotCount] = {GFXMeshSubsetOverride::kEffectMap0, GFXMeshSubsetOverride::kEffectMap1,
                                                           GFXMeshSubsetOverride::kNormalMap, GFXMeshSubsetOverride::kSpecularMap};
    const bool set = record && (record->overrideBits & kBits[slot.slot]) && record->maps[slot.slot];
    call.PutString(set ? record->maps[slot.slot]->GetName().Chars() : "");
    if (withType) call.PutUnsigned(set ? record->mapKinds[slot.slot] : 0);
}

// The material's own map, overrides not consulted: the effect maps report each kind by its
// type, the normal and specular maps a clip or a texture; an effect map 0 that shows the
// scene's colour reports nothing.
template <const MapSlot& slot>
void GetMaterialMap(Call& call)
{
    const GFXMaterial* material = SubsetMaterialOf(call);
    const Resource*    map      = material ? material->GetMapResource(slot.slot) : nullptr;
    uint32_t           type     = map ? uint32_t(material->GetMapType(slot.slot)) : 0;
    const bool         effect   = slot.slot == GFXMaterial::kSlotEffectMap0 || slot.slot == GFXMaterial::kSlotEffectMap1;
    if (map && !(effect ? type >= kMapTypeTextureClip && type < kMapTypeCount : type == kMapTypeTextureClip))
    {
        if (slot.slot == GFXMaterial::kSlotEffectMap0 && (material->GetFlagsExt() & GFXMaterial::kFlagExtEffectMap0SceneColor))
            map = nullptr;
        type = kMapTypeTexture;
    }
    call.PutString(map ? map->GetName().Chars() : "");
    call.PutUnsigned(map ? type : 0);
}

void OverrideMeshSubsetMaterialEffectMap0(Call& call) { OverrideSubsetMap<kEffectMap0>(call); }
void OverrideMeshMaterialEffectMap0(Call& call) { OverrideMeshMap<kEffectMap0>(call); }
void OverrideMeshSubsetMaterialEffectMap1(Call& call) { OverrideSubsetMap<kEffectMap1>(call); }
void OverrideMeshMaterialEffectMap1(Call& call) { OverrideMeshMap<kEffectMap1>(call); }
void OverrideMeshSubsetMaterialNormalMap(Call& call) { OverrideSubsetMap<kNormalMap>(call); }
void OverrideMeshMaterialNormalMap(Call& call) { OverrideMeshMap<kNormalMap>(call); }
void OverrideMeshSubsetMaterialSpecularMap(Call& call) { OverrideSubsetMap<kSpecularMap>(call); }
void OverrideMeshMaterialSpecularMap(Call& call) { OverrideMeshMap<kSpecularMap>(call); }
void GetMeshSubsetMaterialEffectMap0Override(Call& call) { GetMapOverride<kEffectMap0, true>(call); }
void GetMeshSubsetMaterialEffectMap1Override(Call& call) { GetMapOverride<kEffectMap1, false>(call); }
void GetMeshSubsetMaterialNormalMapOverride(Call& call) { GetMapOverride<kNormalMap, false>(call); }
void GetMeshSubsetMaterialSpecularMapOverride(Call& call) { GetMapOverride<kSpecularMap, false>(call); }
void GetMeshSubsetMaterialEffectMap0(Call& call) { GetMaterialMap<kEffectMap0>(call); }
void GetMeshSubsetMaterialEffectMap1(Call& call) { GetMaterialMap<kEffectMap1>(call); }
void GetMeshSubsetMaterialNormalMap(Call& call) { GetMaterialMap<kNormalMap>(call); }
void GetMeshSubsetMaterialSpecularMap(Call& call) { GetMaterialMap<kSpecularMap>(call); }

// ---- effect map UV transforms and the movie of effect map 0

constexpr float kDegreesToRadians = 0.017453292f;

// The centre as given and the angle from degrees into radians.
template <bool (GFXMeshInstance::*store)(uint32_t, float, float, float)>
void SetSubsetUVRotation(Call& call)
{
    const uint32_t index = call.GetUnsigned(1);
    if (GFXMeshInstance* instance = StoreTarget(call, index))
        (instance->*store)(index, call.GetNumber(2), call.GetNumber(3), call.GetNumber(4) * kDegreesToRadians);
}

// The stored values (a rotation's angle in radians, as stored); without a record the
// identity's, and no record is made.
template <size_t count, float (GFXMeshSubsetOverride::*field)[count], int neutral>
void GetSubsetUV(Call& call)
{
    const GFXMeshSubsetOverride* record = RecordOf(call);
    for (size_t i = 0; i < count; ++i) call.PutNumber(record ? (record->*field)[i] : float(neutral));
}

// Red, green and blue by the wrapping 16-bit conversion (1.5 gives 255, 200 gives 0) over the
// low byte given.
uint32_t WithColor(uint32_t color, Call& call)
{
    return uint32_t(AIScriptAPI::ChannelToByteWrapped(call.GetNumber(2))) << 24 |
           uint32_t(AIScriptAPI::ChannelToByteWrapped(call.GetNumber(3))) << 16 |
           uint32_t(AIScriptAPI::ChannelToByteWrapped(call.GetNumber(4))) << 8 | (color & 0xFF);
}

// The movie the subset shows in effect map 0: a movie override of the subset's record first,
// else the material's own movie. A subset without a material shows none, and an override of
// another kind leaves the material's movie in place. The movie is shared: what a script does
// to it every holder sees.
MOVMovie* SubsetMovieOf(Call& call)
{
    const GFXMeshInstance* instance = InstanceOf(call);
    const uint32_t         index    = call.GetUnsigned(1);
    const GFXMaterial*     material = instance ? instance->GetSubsetMaterial(index) : nullptr;
    if (!material) return nullptr;
    const GFXMeshSubsetOverride* record = instance->FindSubsetOverride(index);
    if (record && record->mapKinds[GFXMaterial::kSlotEffectMap0] == kMapTypeMovie)
        return static_cast<MOVMovie*>(record->maps[GFXMaterial::kSlotEffectMap0]);
    if (material->GetMapType(GFXMaterial::kSlotEffectMap0) != kMapTypeMovie) return nullptr;
    return static_cast<MOVMovie*>(material->GetMapResource(GFXMaterial::kSlotEffectMap0));
}

// What the movie getters give for a subset without a movie.
constexpr float kNoMovie = -1.0f;

template <float (*read)(MOVMovie&)>
void GetSubsetMovieValue(Call& call)
{
    MOVMovie* movie = SubsetMovieOf(call);
    call.PutNumber(movie ? read(*movie) : kNoMovie);
}

float BufferingProgress(MOVMovie& movie) { return movie.GetBufferingProgress(); }
float PlaybackProgress(MOVMovie& movie) { return movie.GetPlaybackProgress(); }
float PlaybackCursor(MOVMovie& movie) { return movie.GetPlaybackCursor(); }

// A tolerance of 0 or more keys the colour, the tolerance in the key's low byte; a negative
// or NaN one turns keying off.
void SetSubsetMovieTransparentColor(MOVMovie& movie, Call& call)
{
    const float tolerance = call.GetNumber(5);
    if (tolerance >= 0.0f) movie.SetTransparentColor(WithColor(AIScriptAPI::ChannelToByteWrapped(tolerance), call));
    else movie.ClearTransparentColor();
}

void PlaySubsetMovie(MOVMovie& movie, Call&) { movie.Play(); }
void PauseSubsetMovie(MOVMovie& movie, Call&) { movie.Pause(); }
void StopSubsetMovie(MOVMovie& movie, Call&) { movie.Stop(); }

template <void (*act)(MOVMovie&, Call&)>
void ActOnSubsetMovie(Call& call)
{
    if (MOVMovie* movie = SubsetMovieOf(call)) act(*movie, call);
}

void SetMeshSubsetMaterialEffectMap0AdditionalUVOffset(Call& call)
{
    OverrideSubsetScalar<&I::SetSubsetEffectMap0AdditionalUVOffset>(call);
}
void SetMeshSubsetMaterialEffectMap0AdditionalUVScale(Call& call) { OverrideSubsetScalar<&I::SetSubsetEffectMap0AdditionalUVScale>(call); }
void SetMeshSubsetMaterialEffectMap0AdditionalUVRotation(Call& call)
{
    SetSubsetUVRotation<&I::SetSubsetEffectMap0AdditionalUVRotation>(call);
}
void SetMeshSubsetMaterialEffectMap1AdditionalUVOffset(Call& call)
{
    OverrideSubsetScalar<&I::SetSubsetEffectMap1AdditionalUVOffset>(call);
}
void SetMeshSubsetMaterialEffectMap1AdditionalUVScale(Call& call) { OverrideSubsetScalar<&I::SetSubsetEffectMap1AdditionalUVScale>(call); }
void SetMeshSubsetMaterialEffectMap1AdditionalUVRotation(Call& call)
{
    SetSubsetUVRotation<&I::SetSubsetEffectMap1AdditionalUVRotation>(call);
}
void GetMeshSubsetMaterialEffectMap0AdditionalUVOffset(Call& call) { GetSubsetUV<2, &R::effectMap0UVOffset, 0>(call); }
void GetMeshSubsetMaterialEffectMap0AdditionalUVScale(Call& call) { GetSubsetUV<2, &R::effectMap0UVScale, 1>(call); }
void GetMeshSubsetMaterialEffectMap0AdditionalUVRotation(Call& call) { GetSubsetUV<3, &R::effectMap0UVRotation, 0>(call); }
void GetMeshSubsetMaterialEffectMap1AdditionalUVOffset(Call& call) { GetSubsetUV<2, &R::effectMap1UVOffset, 0>(call); }
void GetMeshSubsetMaterialEffectMap1AdditionalUVScale(Call& call) { GetSubsetUV<2, &R::effectMap1UVScale, 1>(call); }
void GetMeshSubsetMaterialEffectMap1AdditionalUVRotation(Call& call) { GetSubsetUV<3, &R::effectMap1UVRotation, 0>(call); }
void PlayMeshSubsetMaterialEffectMap0Movie(Call& call) { ActOnSubsetMovie<&PlaySubsetMovie>(call); }
void PauseMeshSubsetMaterialEffectMap0Movie(Call& call) { ActOnSubsetMovie<&PauseSubsetMovie>(call); }
void StopMeshSubsetMaterialEffectMap0Movie(Call& call) { ActOnSubsetMovie<&StopSubsetMovie>(call); }
void GetMeshSubsetMaterialEffectMap0MovieBufferingProgress(Call& call) { GetSubsetMovieValue<&BufferingProgress>(call); }
void GetMeshSubsetMaterialEffectMap0MoviePlaybackProgress(Call& call) { GetSubsetMovieValue<&PlaybackProgress>(call); }
void GetMeshSubsetMaterialEffectMap0MoviePlaybackCursor(Call& call) { GetSubsetMovieValue<&PlaybackCursor>(call); }
void SetMeshSubsetMaterialEffectMap0MovieTransparentColor(Call& call) { ActOnSubsetMovie<&SetSubsetMovieTransparentColor>(call); }

// ---- skeleton joints

constexpr float    kRadiansToDegrees = 57.29578f;
// Override values closer than this to the stored ones change nothing.
constexpr float    kOverrideEpsilon = 1e-6f;
// Joint indices and counts are bytes.
constexpr uint32_t kJointByteMask = 0xFF;

GFXSkeletonInstance* SkeletonInstanceOf(Call& call)
{
    const GFXMeshInstance* instance = InstanceOf(call);
    return instance ? instance->GetSkeletonInstance() : nullptr;
}

// A joint named by a script: its object, skeleton instance and index. A name that is no
// string or number hashes as the empty text; names are compared by their bytes.
struct Joint
{
    Object*                object   = nullptr;
    GFXSkeletonInstance*   skeleton = nullptr;
    uint32_t               index    = 0;
    GFXSkeletonJointState& State() const { return skeleton->GetJointState(index); }
};

bool FindJoint(Call& call, Joint& joint)
{
    joint.object   = call.GetObject(0, ObjectAttributes::kTypeShape);
    joint.skeleton = SkeletonInstanceOf(call);
    const GFXSkeleton* skeleton = joint.skeleton ? joint.skeleton->GetSkeleton() : nullptr;
    if (!joint.object || !skeleton) return false;
    const char*   name  = call.GetText(1);
    const uint8_t index = skeleton->FindJoint(CRC32::Compute(name ? uint32_t(std::strlen(name)) : 0, name ? name : "", 0));
    if (index == GFXSkeleton::kNoJoint || index >= joint.skeleton->GetJointCount()) return false;
    joint.index = index;
    return true;
}

// Every change of a joint rebuilds the object's bounds and those of its ancestors, never its
// children's, also when the edit found nothing to change.
void EndJointEdit(const Joint& joint)
{
    joint.skeleton->EndUpdate();
    joint.object->InvalidateBoundingVolumes(true, false);
}

// Above 0: at most 1; anything else, NaN included, 0.
float ClampFactor(float value) { return value > 0.0f ? (value < 1.0f ? value : 1.0f) : 0.0f; }

bool Near(float a, float b) { return std::fabs(a - b) < kOverrideEpsilon; }

void PutNils(Call& call, int count)
{
    for (int i = 0; i < count; ++i) call.PutNil();
}

void GetSkeletonName(Call& call)
{
    const GFXMesh*     mesh     = MeshOf(call);
    const GFXSkeleton* skeleton = mesh ? mesh->GetSkeleton() : nullptr;
    call.PutString(skeleton ? skeleton->GetName().Chars() : "");
}

void GetSkeletonJointCount(Call& call)
{
    const GFXSkeletonInstance* skeleton = SkeletonInstanceOf(call);
    call.PutUnsigned(skeleton ? skeleton->GetJointCount() & kJointByteMask : 0);
}

// The index's low byte, read only when it is below the skeleton's joint count.
void GetSkeletonJointNameAt(Call& call)
{
    const GFXSkeletonInstance* instance = SkeletonInstanceOf(call);
    const GFXSkeleton*         skeleton = instance ? instance->GetSkeleton() : nullptr;
    const uint32_t             index    = call.GetUnsigned(1) & kJointByteMask;
    const bool                 inside   = skeleton && index < (skeleton->GetJointCount() & kJointByteMask);
    call.PutString(inside ? skeleton->GetJointAt(uint8_t(index)).name.Chars() : "");
}

void GetSkeletonJointParentJointName(Call& call)
{
    Joint joint;
    if (!FindJoint(call, joint)) return call.PutString("");
    const GFXSkeleton* skeleton = joint.skeleton->GetSkeleton();
    const uint8_t      parent   = skeleton->FindJoint(skeleton->GetJointAt(uint8_t(joint.index)).parentKey);
    call.PutString(parent != GFXSkeleton::kNoJoint ? skeleton->GetJointAt(parent).name.Chars() : "");
}

void OverrideSkeletonJointTranslation(Call& call)
{
    Joint joint;
    if (!FindJoint(call, joint)) return;
    Vector3        target(call.GetNumber(2), call.GetNumber(3), call.GetNumber(4));
    const uint32_t space = call.GetUnsigned(5);
    Transform&     t     = joint.object->GetTransform();
    if (space == Transform::kGlobalSpace) t.GlobalToLocal(target, true, true, true, true);
    else if (space == Transform::kParentSpace) t.ParentToLocal(target, true, true, true);
    const float factor = ClampFactor(call.GetNumber(6));
    joint.skeleton->BeginUpdate(GFXSkeletonInstance::kModeWrite);
    GFXSkeletonJointState& state = joint.State();
    if (!(Near(state.translationOverrideFactor, factor) && Near(state.translationOverride.x, target.x) &&
          Near(state.translationOverride.y, target.y) && Near(state.translationOverride.z, target.z)))
    {
        state.translationOverrideFactor = factor;
        state.translationOverride       = target;
        joint.skeleton->SetDirty();
    }
    EndJointEdit(joint);
}

// The rotation into object space, then stored unless it repeats the stored override.
void OverrideJointRotation(Call& call, const Joint& joint, Quaternion q, int spaceIndex)
{
    const uint32_t   space = call.GetUnsigned(spaceIndex);
    const Transform& t     = joint.object->GetTransform();
    if (space == Transform::kGlobalSpace) t.AccumulateInheritedRotation(q);
    else if (space == Transform::kParentSpace) t.MultiplyByInverseRotation(q);
    const float factor = ClampFactor(call.GetNumber(spaceIndex + 1));
    joint.skeleton->BeginUpdate(GFXSkeletonInstance::kModeWrite);
    GFXSkeletonJointState& state = joint.State();
    const Quaternion&      r     = state.rotationOverride;
    if (!(Near(state.rotationOverrideFactor, factor) && Near(r.x, q.x) && Near(r.y, q.y) && Near(r.z, q.z) && Near(r.w, q.w)))
    {
        state.rotationOverrideFactor = factor;
        state.rotationOverride       = q;
        joint.skeleton->SetDirty();
    }
    EndJointEdit(joint);
}

void OverrideSkeletonJointRotation(Call& call)
{
    Joint joint;
    if (FindJoint(call, joint)) OverrideJointRotation(call, joint, AIScriptAPI_Object::StoredRotationFromEuler(call, 2), 5);
}

// The script's quaternion has the other sign of w; one too short to have a direction stays as
// given.
void OverrideSkeletonJointRotationQuaternion(Call& call)
{
    Joint joint;
    if (!FindJoint(call, joint)) return;
    Quaternion q(call.GetNumber(2), call.GetNumber(3), call.GetNumber(4), -call.GetNumber(5));
    if (q.GetSquaredLength() > kOverrideEpsilon) q.Normalize();
    OverrideJointRotation(call, joint, q, 6);
}

// A value written as it is, the pose rebuilt when asked.
template <typename Write>
void EditJoint(Call& call, bool rebuild, Write write)
{
    Joint joint;
    if (!FindJoint(call, joint)) return;
    joint.skeleton->BeginUpdate(GFXSkeletonInstance::kModeWrite);
    write(joint.State());
    if (rebuild) joint.skeleton->SetDirty();
    EndJointEdit(joint);
}

void SetSkeletonJointCustomScale(Call& call)
{
    const Vector3 scale(call.GetNumber(2), call.GetNumber(3), call.GetNumber(4));
    EditJoint(call, true, [&](GFXSkeletonJointState& state) { state.customScale = scale; });
}

void SetSkeletonJointUniformScale(Call& call)
{
    const float scale = call.GetNumber(2);
    EditJoint(call, true, [&](GFXSkeletonJointState& state) { state.customScale = Vector3(scale, scale, scale); });
}

// Moves the joint in its own frame; the pose ignores it on a root joint.
void SetSkeletonJointTranslation(Call& call)
{
    const Vector3 offset(call.GetNumber(2), call.GetNumber(3), call.GetNumber(4));
    EditJoint(call, true, [&](GFXSkeletonJointState& state) { state.customTranslation = offset; });
}

// Kept for the script that sets it: the pose does not read it, so nothing is rebuilt.
void SetSkeletonJointRotation(Call& call)
{
    const Quaternion q = AIScriptAPI_Object::StoredRotationFromEuler(call, 2);
    EditJoint(call, false, [&](GFXSkeletonJointState& state) { state.customRotation = q; });
}

// The flag already held changes nothing at all, the bounds included.
void SetSkeletonJointInheritsParentUniformScale(Call& call)
{
    Joint joint;
    if (!FindJoint(call, joint)) return;
    const bool inherits = call.GetBoolean(2);
    if (((joint.State().flags & GFXSkeletonJointState::kFlagInheritsParentUniformScale) != 0) == inherits) return;
    joint.skeleton->BeginUpdate(GFXSkeletonInstance::kModeWrite);
    if (inherits) joint.State().flags |= GFXSkeletonJointState::kFlagInheritsParentUniformScale;
    else joint.State().flags &= ~GFXSkeletonJointState::kFlagInheritsParentUniformScale;
    joint.skeleton->SetDirty();
    EndJointEdit(joint);
}

// The joint's computed value, copied inside a read edit, which never rebuilds.
bool ReadJoint(Call& call, Joint& joint, Vector3& position, Quaternion& rotation)
{
    if (!FindJoint(call, joint)) return false;
    joint.skeleton->BeginUpdate(GFXSkeletonInstance::kModeRead);
    position = joint.State().position;
    rotation = joint.State().rotation;
    joint.skeleton->EndUpdate();
    return true;
}

void GetSkeletonJointTranslation(Call& call)
{
    Joint      joint;
    Vector3    p;
    Quaternion q;
    if (!ReadJoint(call, joint, p, q)) return PutNils(call, 3);
    const uint32_t space = call.GetUnsigned(2);
    Transform&     t     = joint.object->GetTransform();
    if (space == Transform::kGlobalSpace) t.LocalToGlobal(p, true, true, true, true);
    else if (space == Transform::kParentSpace) t.LocalToParent(p, true, true, true, true);
    call.PutNumber(p.x);
    call.PutNumber(p.y);
    call.PutNumber(p.z);
}

// The computed rotation in the space the script asks for; false for no joint.
bool JointRotation(Call& call, Quaternion& q)
{
    Joint   joint;
    Vector3 p;
    if (!ReadJoint(call, joint, p, q)) return false;
    const uint32_t   space = call.GetUnsigned(2);
    const Transform& t     = joint.object->GetTransform();
    if (space == Transform::kGlobalSpace) t.MultiplyByGlobalRotation(q);
    else if (space == Transform::kParentSpace) t.MultiplyByLocalRotation(q);
    return true;
}

void GetSkeletonJointRotation(Call& call)
{
    Quaternion q;
    if (!JointRotation(call, q)) return PutNils(call, 3);
    Vector3 angles;
    q.ToEulerAngles(angles);
    call.PutNumber(angles.x * -kRadiansToDegrees);
    call.PutNumber(angles.y * -kRadiansToDegrees);
    call.PutNumber(angles.z * -kRadiansToDegrees);
}

template <int axis>
void GetJointAxis(Call& call)
{
    Quaternion q;
    if (!JointRotation(call, q)) return PutNils(call, 3);
    const float x = q.x, y = q.y, z = q.z, w = q.w;
    if (axis == 0)
    {
        call.PutNumber(x * x - y * y - z * z + w * w);
        call.PutNumber(2.0f * (x * y - w * z));
        call.PutNumber(2.0f * (x * z + w * y));
    }
    else if (axis == 1)
    {
        call.PutNumber(2.0f * (x * y + w * z));
        call.PutNumber(-x * x + y * y - z * z + w * w);
        call.PutNumber(2.0f * (y * z - w * x));
    }
    else
    {
        call.PutNumber(2.0f * (x * z - w * y));
        call.PutNumber(2.0f * (y * z + w * x));
        call.PutNumber(-x * x - y * y + z * z + w * w);
    }
}

void GetSkeletonJointXAxis(Call& call) { GetJointAxis<0>(call); }
void GetSkeletonJointYAxis(Call& call) { GetJointAxis<1>(call); }
void GetSkeletonJointZAxis(Call& call) { GetJointAxis<2>(call); }

// The object's skeleton instance follows the master's; the instance refuses itself, a second
// link and a link that would close a cycle.
void AddSkeletonCloneModifier(Call& call)
{
    GFXSkeletonInstance* clone    = SkeletonInstanceOf(call);
    Object*              master   = call.GetObject(1, ObjectAttributes::kTypeShape);
    GFXMeshInstance*     instance = master && master->GetShapeAttributes() ? master->GetShapeAttributes()->GetMeshInstance() : nullptr;
    GFXSkeletonInstance* leader   = instance ? instance->GetSkeletonInstance() : nullptr;
    if (clone && leader) leader->AddClone(clone);
}

// ---- curves

// The curve a script names (the argument after the handle), null past the list.
GFXCurve* CurveOf(Call& call, bool needsFlag = false)
{
    const ObjectShapeAttributes* shape = ShapeOf(call);
    if (!shape || (needsFlag && !(shape->GetFlags() & ObjectShapeAttributes::kFlagCurves))) return nullptr;
    return shape->GetCurve(call.GetUnsigned(1));
}

// A change of a curve's points moves the object's bounds and its ancestors', not its children's.
void PointsChanged(Call& call) { call.GetObject(0)->InvalidateBoundingVolumes(true, false); }

// Any object becomes a shape; the type is the low byte of the number, types other than 1 to 3
// drawing and evaluating as a polyline.
void AddCurve(Call& call)
{
    Object*                object = call.GetObject(0);
    ObjectShapeAttributes* shape  = object ? MakeShape(*object) : nullptr;
    GFXCurve*              curve  = shape ? shape->AddCurve() : nullptr;
    if (curve) curve->GetCurve().SetType(uint8_t(call.GetUnsigned(1) & kBitNumberMask));
    call.PutBoolean(curve != nullptr);
}

void RemoveCurve(Call& call)
{
    ObjectShapeAttributes* shape = ShapeOf(call);
    if (shape && (shape->GetFlags() & ObjectShapeAttributes::kFlagCurves)) shape->RemoveCurve(call.GetUnsigned(1));
}

void GetCurveCount(Call& call)
{
    const ObjectShapeAttributes* shape = ShapeOf(call);
    call.PutUnsigned(shape ? shape->GetCurveCount() : 0);
}

// A point that cannot be appended leaves the curve as it was.
void AddCurvePoint(Call& call)
{
    GFXCurve* curve = CurveOf(call);
    if (!curve) return;
    curve->GetCurve().AddPoint(call.GetVector(2));
    PointsChanged(call);
}

// A point index past the last removes nothing, but the box and lengths are computed again.
void RemoveCurvePoint(Call& call)
{
    GFXCurve* curve = CurveOf(call, true);
    if (!curve) return;
    curve->GetCurve().RemovePoint(call.GetUnsigned(2));
    PointsChanged(call);
}

void GetCurvePointCount(Call& call)
{
    const GFXCurve* curve = CurveOf(call);
    call.PutUnsigned(curve ? curve->GetCurve().GetPointCount() : 0);
}

void GetCurvePoint(Call& call)
{
    const GFXCurve* curve = CurveOf(call);
    const uint32_t  index = call.GetUnsigned(2);
    call.PutVector(curve && index < curve->GetCurve().GetPointCount() ? curve->GetCurve().GetPoint(index).position : Vector3::Zero());
}

void SetCurvePoint(Call& call)
{
    GFXCurve*      curve = CurveOf(call);
    const uint32_t index = call.GetUnsigned(2);
    if (!curve || index >= curve->GetCurve().GetPointCount()) return;
    curve->GetCurve().SetPoint(index, call.GetVector(3));
    PointsChanged(call);
}

uint32_t WithOpacity(uint32_t color, Call& call) { return (color & 0xFFFFFF00u) | AIScriptAPI::ChannelToByteWrapped(call.GetNumber(2)); }

template <bool start, uint32_t (*change)(uint32_t, Call&)>
void SetCurveColor(Call& call)
{
    GFXCurve* curve = CurveOf(call);
    if (!curve) return;
    if (start) curve->SetStartColor(change(curve->GetStartColor(), call));
    else curve->SetEndColor(change(curve->GetEndColor(), call));
}

float Channel(uint32_t color, int shift) { return AIScriptAPI::ByteToChannel(uint8_t(color >> shift)); }

template <bool start>
void GetCurveColor(Call& call)
{
    const GFXCurve* curve = CurveOf(call);
    const uint32_t  color = curve ? (start ? curve->GetStartColor() : curve->GetEndColor()) : 0;
    for (int shift = 24; shift >= 8; shift -= 8) call.PutNumber(Channel(color, shift));
}

// The point at the fraction of the curve's length and the colour between its ends.
void EvaluateCurve(Call& call)
{
    GFXCurve* curve = CurveOf(call, true);
    if (!curve)
    {
        for (int i = 0; i < 7; ++i) call.PutNumber(0.0f);
        return;
    }
    const float factor = ClampFactor(call.GetNumber(2));
    call.PutVector(curve->GetCurve().Evaluate(factor, true));
    for (int shift = 24; shift >= 0; shift -= 8)
    {
        const float from = Channel(curve->GetStartColor(), shift), to = Channel(curve->GetEndColor(), shift);
        call.PutNumber(from + (to - from) * factor);
    }
}

void GetCurveLength(Call& call)
{
    GFXCurve* curve = CurveOf(call);
    call.PutNumber(curve ? curve->GetCurve().GetLength() : 0.0f);
}

void SetCurveStartColor(Call& call) { SetCurveColor<true, &WithColor>(call); }
void SetCurveEndColor(Call& call) { SetCurveColor<false, &WithColor>(call); }
void SetCurveStartOpacity(Call& call) { SetCurveColor<true, &WithOpacity>(call); }
void SetCurveEndOpacity(Call& call) { SetCurveColor<false, &WithOpacity>(call); }
void GetCurveStartColor(Call& call) { GetCurveColor<true>(call); }
void GetCurveEndColor(Call& call) { GetCurveColor<false>(call); }
} // namespace

// The generated records bind every entry of the package to the operations above.
#include "EngineCore/HighLevel/AI/API/AIScriptAPI_ShapeRecords.h"
