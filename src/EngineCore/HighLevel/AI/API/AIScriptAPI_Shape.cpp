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
#include "EngineCore/LowLevel/Graphics/GFXMaterial.h"
#include "EngineCore/LowLevel/Graphics/GFXMesh.h"
#include "EngineCore/LowLevel/Graphics/GFXMeshInstance.h"
#include "EngineCore/LowLevel/Graphics/GFXMeshSubset.h"
#include "EngineCore/LowLevel/Graphics/GFXPixelMap.h"
#include "EngineCore/LowLevel/Graphics/GFXRenderMap.h"
#include "EngineCore/LowLevel/Graphics/GFXTexture.h"
#include "EngineCore/LowLevel/Graphics/GFXTextureClip.h"
#include "EngineCore/LowLevel/Graphics/GFXVertexBuffer.h"
#include "EngineCore/LowLevel/Movie/MOVMovie.h"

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
    GFXMeshSubsetOverride* record = instance ? instance->GetSubsetOverride(index) : nullptr;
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
    call.PutString(material ? material->GetName().GetText() : "");
}

// The stored name against the argument as given, byte for byte: no model folder is put in front.
void CompareMeshSubsetMaterial(Call& call)
{
    const GFXMaterial* material = SubsetMaterialOf(call);
    const char*        name     = call.GetText(2);
    call.PutBoolean(material && name && std::strcmp(material->GetName().GetText(), name) == 0);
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
    call.PutString(set ? record->maps[slot.slot]->GetName().GetText() : "");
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
    call.PutString(map ? map->GetName().GetText() : "");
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
} // namespace

// The generated records bind every entry of the package; those not built yet answer their
// neutral results.
#include "EngineCore/HighLevel/AI/API/AIScriptAPI_ShapeRecords.h"
