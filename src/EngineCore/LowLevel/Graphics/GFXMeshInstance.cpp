/*
 * Holds what one instance adds to a shared mesh: materials, override records, extra vertex
 * colours, lightmap coordinates and, for skinned meshes, a skeleton instance. From these it
 * derives two caches: vertex buffers that mix the extras into a subset's own vertices, and index
 * buffers refilled with the triangles a frustum sees. Each cached buffer is stamped with the state
 * of the subset buffers it came from and withheld once that stamp differs. The lists are indexed
 * by subset number and hold counted references. Loading sets the mesh, then the materials, then
 * the extra buffers, because the later steps are checked against the earlier ones.
 */
#include "EngineCore/LowLevel/Graphics/GFXMeshInstance.h"
#include <cmath>
#include <cstring>
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/Kernel/ResourceFactory.h"
#include "EngineCore/LowLevel/Core/File.h"
#include "EngineCore/LowLevel/Core/Frustum.h"
#include "EngineCore/LowLevel/Core/Log.h"
#include "EngineCore/LowLevel/Core/LogChannel.h"
#include "EngineCore/LowLevel/Graphics/GFXDevice.h"
#include "EngineCore/LowLevel/Graphics/GFXIndexBuffer.h"
#include "EngineCore/LowLevel/Graphics/GFXMesh.h"
#include "EngineCore/LowLevel/Graphics/GFXMeshSubset.h"
#include "EngineCore/LowLevel/Graphics/GFXMeshSubsetTree.h"
#include "EngineCore/LowLevel/Graphics/GFXSkeletonInstance.h"
#include "EngineCore/LowLevel/Graphics/GFXPixelMap.h"
#include "EngineCore/LowLevel/Graphics/GFXRenderMap.h"
#include "EngineCore/LowLevel/Graphics/GFXTexture.h"
#include "EngineCore/LowLevel/Graphics/GFXTextureClip.h"
#include "EngineCore/LowLevel/Movie/MOVMovie.h"
#include "EngineCore/LowLevel/Graphics/GFXVertexBuffer.h"

namespace
{
const char* const kMessageEmptyMeshName    = "Trying to load a mesh instance with empty mesh name";
const char* const kMessageUnknownMeshName  = "Trying to load a mesh instance with unknown mesh name";
const char* const kMessageNullMaterial     = "Null material name, discarding it.";
const char* const kMessageInvalidMaterial  = "Invalid material '%s', discarding it.";
const char* const kMessageColorsNotLoaded  = "Could not load mesh instance vertex colors (%s.msh)";
const char* const kMessageColorsFixed      = "Invalid mesh instance vertex colors : fixed (%s.msh)";
const char* const kMessageColorsDiscarded  = "Invalid mesh instance vertex colors : discarded (%s.msh)";
const char* const kMessageUVsNotLoaded     = "Could not load mesh instance lightmap UVs.";
const char* const kMessageColorsNotSaved   = "Could not save mesh instance vertex colors.";
const char* const kMessageUVsNotSaved      = "Could not save mesh instance lightmap UVs.";

// Written before each material name or buffer that follows in a record; on reading, another value
// means the entry is absent.
constexpr uint8_t  kPresent          = 255;
// Distance from the neutral value (0 for factors and offsets, 1 for scales) below which an
// override counts as switched off.
constexpr float    kEpsilon          = 1e-6f;
// The display bits that are kept from records up to version 32; the others are cleared on loading.
constexpr uint32_t kOldRecordMask    = GFXMeshInstance::kDisplayBillboard | GFXMeshInstance::kDisplayAxisBillboard;
// As a little-endian word the first byte, red, is the lowest and alpha the highest, so the
// complement of this mask selects alpha.
constexpr uint32_t kColorDataMask    = 0x00FFFFFFu; // red, green and blue bytes of a colour in memory order
constexpr uint8_t  kMaterialType3    = 3;

// Both compare so that a NaN (from a file or a script) ends at 0, never in a conversion.
float Clamp01(float v) { return !(v > 0.0f) ? 0.0f : (v > 1.0f ? 1.0f : v); }

// Truncates instead of rounding: 0.5 becomes 127.5 and then 127. Negative input gives 0, and 1 or
// more gives 255.
uint8_t ToByte(float v)
{
    v *= 255.0f;
    return !(v > 0.0f) ? 0 : (v >= 255.0f ? 255 : uint8_t(v));
}

// Can be null when no device is active, so callers test the result before they use it.
GFXDevice* Device() { return GFXDevice::GetActive(); }
// Without an active device each capability counts as missing, and the format choice falls back to
// the plain formats.
bool DeviceHas(uint32_t capability)
{
    GFXDevice* device = Device();
    return device && device->HasCapability(capability);
}

// A material that takes vertex colours in mode 1 (coloured vertices, not lightmap mode).
bool UsesColorMode1(const GFXMaterial* m)
{
    return m && (m->GetFlags() & GFXMaterial::kFlagVertexColors) && !(m->GetFlags() & GFXMaterial::kFlagLightmapMode);
}
// The counterpart in lightmap mode. Both tests are false for a null material, so a subset without
// a material keeps neither kind of buffer in ValidateBuffers.
bool UsesColorMode2(const GFXMaterial* m)
{
    return m && (m->GetFlags() & GFXMaterial::kFlagVertexColors) && (m->GetFlags() & GFXMaterial::kFlagLightmapMode);
}
// Tells whether the alpha of the vertex colours matters to the material, even where it takes no
// red, green and blue from them.
bool KeepsColorAlpha(const GFXMaterial* m)
{
    return m && (m->GetType() == kMaterialType3 || (m->GetFlagsExt() & GFXMaterial::kFlagExtVertexAlpha));
}

// Rewrites every colour of a buffer: keep the bits of keepMask, then or in setBits.
void RewriteColors(GFXVertexBuffer* buffer, uint32_t keepMask, uint32_t setBits)
{
    // Leaves the buffer as it is when there are no colours to rewrite or the lock is refused;
    // callers get no report.
    if (!buffer || !buffer->HasComponent(GFXVertexBuffer::kComponentColor) || buffer->GetVertexCount() == 0) return;
    if (!buffer->Lock(GFXVertexBuffer::kLockModeReadWrite, 0, 0, 0)) return;
    uint8_t*     data   = static_cast<uint8_t*>(buffer->GetLockPointer());
    const int8_t offset = buffer->GetComponentOffset(GFXVertexBuffer::kComponentColor);
    for (uint32_t v = 0; v < buffer->GetVertexCount(); ++v)
    {
        uint32_t c;
        // Copied through memcpy because a colour inside a packed vertex need not sit at an address
        // aligned for a 32-bit read.
        std::memcpy(&c, data + size_t(v) * buffer->GetStride() + offset, 4);
        // With 0x40112233, keeping all bits and setting 0xFF000000 gives 0xFF112233; keeping
        // 0xFF000000 and setting nothing gives 0x40000000.
        c = (c & keepMask) | setBits;
        std::memcpy(data + size_t(v) * buffer->GetStride() + offset, &c, 4);
    }
    buffer->Unlock();
}

// Gives the log formats a string for %s even when the instance has no mesh.
const char* MeshName(const GFXMesh* mesh) { return mesh ? mesh->GetName().Chars() : ""; }

// A per-subset list grows to hold the index named: the last 32-bit index would need a count
// of 2^32, which wraps to 0 and would let the list grow until memory runs out.
bool CanHoldIndex(uint32_t index) { return index != 0xFFFFFFFFu; }
} // namespace

// A new instance is fully opaque and has bit 0 set in both masks. It owns nothing until a setter
// or Load gives it something.
GFXMeshInstance::GFXMeshInstance()
    : m_displayFlags(0), m_stateFlags(0), m_opacity(255), m_shadowReceiverCount(0), m_shadowCasterCount(0),
      m_lightMask(1), m_projectorMask(1), m_mesh(nullptr), m_lightmap(nullptr), m_skeletonInstance(nullptr)
{
}

// The lists hold plain pointers, so emptying them drops no reference: each entry is released by
// hand first, including the maps inside the override records.
GFXMeshInstance::~GFXMeshInstance()
{
    ReleaseBuiltBuffers();
    for (GFXMeshSubsetOverride& record : m_overrides)
        for (Resource*& map : record.maps)
            if (map) map->Release();
    m_overrides.RemoveAll(true);
    ReleaseList(m_colorBuffers);
    ReleaseList(m_lightmapBuffers);
    ReleaseMaterials();
    if (m_mesh) m_mesh->Release();
    m_mesh = nullptr;
    if (m_lightmap) m_lightmap->Release();
    m_lightmap = nullptr;
    if (m_skeletonInstance) m_skeletonInstance->Release();
    m_skeletonInstance = nullptr;
}

// Drops the references and frees the list but leaves the state bits alone; a caller whose list has
// a bit clears it itself.
void GFXMeshInstance::ReleaseList(VertexBufferList& list)
{
    for (GFXVertexBuffer* buffer : list)
        if (buffer) buffer->Release();
    list.RemoveAll(true);
}

// Lists may consist of nulls alone, so the count does not tell whether a buffer is there.
bool GFXMeshInstance::AnyPresent(const VertexBufferList& list)
{
    for (GFXVertexBuffer* buffer : list)
        if (buffer) return true;
    return false;
}

// Throws away both derived caches with their stamps. The colour and lightmap buffers they can be
// made from stay, so GetSubsetVertexBuffer can build again on demand, while culling has to be
// enabled again for each subset.
void GFXMeshInstance::ReleaseBuiltBuffers()
{
    for (GFXIndexBuffer* buffer : m_cullBuffers)
        if (buffer) buffer->Release();
    m_cullBuffers.RemoveAll(true);
    m_cullStamps.RemoveAll(true);
    m_stateFlags &= uint8_t(~kStateCullIndexBuffers);
    ReleaseList(m_builtBuffers);
    m_builtStamps.RemoveAll(true);
}

// A cached buffer may be used only while its recorded stamp equals the subset's present one. An
// index past the mesh or past the stamps is not current.
bool GFXMeshInstance::IsCurrent(const Array<uint32_t, kMemoryTagMeshes>& stamps, uint32_t index) const
{
    return m_mesh && index < m_mesh->GetSubsetCount() && index < stamps.GetCount() &&
           stamps[index] == m_mesh->GetSubset(index)->GetBufferStamp();
}

// Records the stamp for an index and fills any gap with zeros. It returns false when the list
// cannot grow, and the callers then discard the buffer they were about to store.
bool GFXMeshInstance::SetStamp(Array<uint32_t, kMemoryTagMeshes>& stamps, uint32_t index, uint32_t stamp)
{
    if (index >= stamps.GetCount())
    {
        // Reserve is given the number of entries to add, not the total: with 2 entries and index 5
        // it asks for 4. The capacity test after it detects a failed allocation.
        stamps.Reserve(index + 1 - stamps.GetCount());
        if (stamps.GetCapacity() < index + 1) return false;
        while (stamps.GetCount() <= index) stamps.Add(0);
    }
    stamps[index] = stamp;
    return true;
}

// Adds a material to the shadow counts with sign +1 and takes it out with -1. The flags are read
// at the time of the call, so they have to be the same at both calls for the counts to balance.
void GFXMeshInstance::CountMaterial(const GFXMaterial* material, int sign)
{
    if (!material) return;
    if (material->GetFlags() & GFXMaterial::kFlagShadowReceiver) m_shadowReceiverCount = int16_t(m_shadowReceiverCount + sign);
    if (material->GetFlags() & GFXMaterial::kFlagShadowCaster) m_shadowCasterCount = uint16_t(m_shadowCasterCount + sign);
}

// Every entry goes, so the counts are set to 0 directly instead of being taken down one material
// at a time.
void GFXMeshInstance::ReleaseMaterials()
{
    for (GFXMaterial* material : m_materials)
        if (material) material->Release();
    m_materials.RemoveAll(true);
    m_shadowReceiverCount = 0;
    m_shadowCasterCount   = 0;
}

// ---------------------------------------------------------------------------------------------
// Mesh, skeleton, lightmap, materials

void GFXMeshInstance::SetMesh(GFXMesh* mesh)
{
    // Setting the same mesh again keeps the cached buffers, and the release further down cannot
    // hit the mesh that is being set.
    if (mesh == m_mesh) return;
    // Copies and culling indices were made from the old subsets; drawn with the new mesh they
    // would pair old indices with new vertices.
    ReleaseBuiltBuffers();
    if (m_mesh) m_mesh->Release();
    m_mesh = mesh;
    if (mesh) mesh->AddRef();
    // Has to follow the assignment, because it reads the flags and the skeleton of the new mesh
    // from m_mesh.
    UpdateSkeletonInstance();
}

// Brings the skeleton instance in line with the mesh. A skinned mesh gets one, reused and pointed
// at the new skeleton if it already exists; otherwise it is released. The state bit is set exactly
// when the pointer is not null on return.
void GFXMeshInstance::UpdateSkeletonInstance()
{
    if (m_mesh && (m_mesh->GetFlags() & GFXMesh::kFlagSkinned))
    {
        if (!m_skeletonInstance) m_skeletonInstance = VEK_NEW(GFXSkeletonInstance, kMemoryTagMeshes);
        // If the allocation fails the instance goes on without a skeleton, and the bit says so.
        if (!m_skeletonInstance)
        {
            m_stateFlags &= uint8_t(~kStateSkeletonInstance);
            return;
        }
        m_skeletonInstance->SetSkeleton(m_mesh->GetSkeleton());
        m_stateFlags |= kStateSkeletonInstance;
        return;
    }
    if (m_skeletonInstance) m_skeletonInstance->Release();
    m_skeletonInstance = nullptr;
    m_stateFlags &= uint8_t(~kStateSkeletonInstance);
}

void GFXMeshInstance::SetLightmap(GFXTexture* texture)
{
    if (texture == m_lightmap) return;
    if (m_lightmap) m_lightmap->Release();
    m_lightmap = texture;
    if (texture) texture->AddRef();
    // Set for a null texture too. GetSubsetVertexBuffer reads this bit: lightmap coordinates alone
    // call for a combined buffer only after a lightmap has been changed.
    m_stateFlags |= kStateLightmapChanged;
}

// Puts a material in a subset's slot, filling new slots before it with null. The list takes its
// own reference, so the caller keeps the one it has. Returns false only when the list cannot grow
// to the index.
bool GFXMeshInstance::SetSubsetMaterial(uint32_t index, GFXMaterial* material)
{
    if (index >= m_materials.GetCount())
    {
        if (!CanHoldIndex(index)) return false;
        m_materials.Reserve(index + 1 - m_materials.GetCount());
        if (m_materials.GetCapacity() < index + 1) return false;
        while (m_materials.GetCount() <= index) m_materials.Add(nullptr);
    }
    GFXMaterial*& slot = m_materials[index];
    // Leaving early also avoids releasing and taking the same material, which could destroy it in
    // between if this were its last reference.
    if (slot == material) return true;
    if (slot)
    {
        // Counted out before the release, since the count reads the material's flags and the
        // release may destroy it.
        CountMaterial(slot, -1);
        slot->Release();
    }
    slot = material;
    if (material)
    {
        CountMaterial(material, +1);
        material->AddRef();
    }
    return true;
}

// Recounts from the list. Needed after the shadow flags of a material in use have changed, because
// the running counts only follow changes of the list.
void GFXMeshInstance::UpdateShadowCounts()
{
    m_shadowReceiverCount = 0;
    m_shadowCasterCount   = 0;
    for (GFXMaterial* material : m_materials) CountMaterial(material, +1);
}

// ---------------------------------------------------------------------------------------------
// Overrides

GFXMeshSubsetOverride* GFXMeshInstance::ReserveSubsetOverride(uint32_t index)
{
    // Makes sure a record exists for the index and returns it, or null when the list cannot grow.
    // The override setters come through here, so setting one on subset 7 of an empty list creates
    // records 0 to 7.
    if (index >= m_overrides.GetCount())
    {
        if (!CanHoldIndex(index)) return nullptr;
        m_overrides.Reserve(index + 1 - m_overrides.GetCount());
        if (m_overrides.GetCapacity() < index + 1) return nullptr;
        while (m_overrides.GetCount() <= index)
        {
            // All zero means no override bits, no maps and zero offsets. The scales are the
            // exception, as their neutral value is 1.
            GFXMeshSubsetOverride& record = m_overrides[m_overrides.AddEmpty(true)];
            std::memset(&record, 0, sizeof(record));
            record.effectMap0UVScale[0] = record.effectMap0UVScale[1] = 1.0f;
            record.effectMap1UVScale[0] = record.effectMap1UVScale[1] = 1.0f;
        }
    }
    // Set as soon as a record is asked for, even if the setter then finds a neutral value and
    // switches its override off.
    m_stateFlags |= kStateOverrides;
    return &m_overrides[index];
}

// The read-only counterpart: an index past the list gives null and creates nothing.
const GFXMeshSubsetOverride* GFXMeshInstance::FindSubsetOverride(uint32_t index) const
{
    return index < m_overrides.GetCount() ? &m_overrides[index] : nullptr;
}

namespace
{
// The casts are needed because the bit operators work on int, which is wider than the 16-bit
// field.
void SetBit(uint16_t& bits, uint16_t bit, bool on) { bits = on ? uint16_t(bits | bit) : uint16_t(bits & ~bit); }
} // namespace

// Common part of the four colour setters; field selects the member to write. The lowest byte of
// the colour decides whether the override is on: 0x11223300 clears the bit and 0x11223301 sets it.
// The colour is stored in both cases.
bool GFXMeshInstance::SetColorOverride(uint32_t index, uint32_t GFXMeshSubsetOverride::*field, uint16_t bit, uint32_t color)
{
    GFXMeshSubsetOverride* record = ReserveSubsetOverride(index);
    if (!record) return false;
    record->*field = color;
    SetBit(record->overrideBits, bit, (color & 0xFFu) != 0);
    return true;
}

bool GFXMeshInstance::OverrideEmissive(uint32_t index, uint32_t color)
{
    return SetColorOverride(index, &GFXMeshSubsetOverride::emissive, GFXMeshSubsetOverride::kEmissive, color);
}
bool GFXMeshInstance::OverrideAmbient(uint32_t index, uint32_t color)
{
    return SetColorOverride(index, &GFXMeshSubsetOverride::ambient, GFXMeshSubsetOverride::kAmbient, color);
}
bool GFXMeshInstance::OverrideDiffuse(uint32_t index, uint32_t color)
{
    return SetColorOverride(index, &GFXMeshSubsetOverride::diffuse, GFXMeshSubsetOverride::kDiffuse, color);
}
bool GFXMeshInstance::OverrideSpecular(uint32_t index, uint32_t color)
{
    return SetColorOverride(index, &GFXMeshSubsetOverride::specular, GFXMeshSubsetOverride::kSpecular, color);
}

// The factor alone switches the override: value 0.5 with factor 0 is stored but leaves the bit
// clear. Clamping comes first, so a negative or NaN factor ends as 0 and switches it off too.
bool GFXMeshInstance::OverrideOpacity(uint32_t index, float value, float factor)
{
    GFXMeshSubsetOverride* record = ReserveSubsetOverride(index);
    if (!record) return false;
    record->opacity       = Clamp01(value);
    record->opacityFactor = Clamp01(factor);
    SetBit(record->overrideBits, GFXMeshSubsetOverride::kOpacity, record->opacityFactor > kEpsilon);
    return true;
}

// Follows the same rule as the opacity: the clamped factor decides the bit, not the threshold.
bool GFXMeshInstance::OverrideOpacityThreshold(uint32_t index, float value, float factor)
{
    GFXMeshSubsetOverride* record = ReserveSubsetOverride(index);
    if (!record) return false;
    record->opacityThreshold       = Clamp01(value);
    record->opacityThresholdFactor = Clamp01(factor);
    SetBit(record->overrideBits, GFXMeshSubsetOverride::kOpacityThreshold, record->opacityThresholdFactor > kEpsilon);
    return true;
}

// Stores the clamped pair and touches no override bit, so code that looks at the bits alone does
// not notice this override.
bool GFXMeshInstance::OverrideEffectIntensity(uint32_t index, float value, float factor)
{
    GFXMeshSubsetOverride* record = ReserveSubsetOverride(index);
    if (!record) return false;
    record->effectIntensity       = Clamp01(value);
    record->effectIntensityFactor = Clamp01(factor);
    return true;
}

// Both numbers are kept as bytes, so a factor below 1/255 is stored as 0. No override bit is
// changed here either.
bool GFXMeshInstance::OverrideShininess(uint32_t index, float value, float factor)
{
    GFXMeshSubsetOverride* record = ReserveSubsetOverride(index);
    if (!record) return false;
    record->shininess       = ToByte(value);
    record->shininessFactor = ToByte(factor);
    return true;
}

namespace
{
// The bit is on when either coordinate is away from 0, so setting (0, 0) switches the override off
// again.
void SetOffset(GFXMeshSubsetOverride& record, float* target, uint16_t bit, float u, float v)
{
    target[0] = u;
    target[1] = v;
    SetBit(record.overrideBits, bit, std::fabs(u) > kEpsilon || std::fabs(v) > kEpsilon);
}
// Here the neutral value is 1: (1, 2) sets the bit and (1, 1) clears it.
void SetScale(GFXMeshSubsetOverride& record, float* target, uint16_t bit, float u, float v)
{
    target[0] = u;
    target[1] = v;
    SetBit(record.overrideBits, bit, std::fabs(u - 1.0f) >= kEpsilon || std::fabs(v - 1.0f) >= kEpsilon);
}
// Stores the centre and angle only; whether a bit goes with them is left to the caller.
void SetRotation(float* target, float centerU, float centerV, float angle)
{
    target[0] = centerU;
    target[1] = centerV;
    target[2] = angle;
}
} // namespace

bool GFXMeshInstance::SetSubsetEffectMap0AdditionalUVOffset(uint32_t index, float u, float v)
{
    GFXMeshSubsetOverride* record = ReserveSubsetOverride(index);
    if (!record) return false;
    SetOffset(*record, record->effectMap0UVOffset, GFXMeshSubsetOverride::kEffectMap0UVOffset, u, v);
    return true;
}
bool GFXMeshInstance::SetSubsetEffectMap0AdditionalUVScale(uint32_t index, float u, float v)
{
    GFXMeshSubsetOverride* record = ReserveSubsetOverride(index);
    if (!record) return false;
    SetScale(*record, record->effectMap0UVScale, GFXMeshSubsetOverride::kEffectMap0UVScale, u, v);
    return true;
}
bool GFXMeshInstance::SetSubsetEffectMap0AdditionalUVRotation(uint32_t index, float centerU, float centerV, float angle)
{
    GFXMeshSubsetOverride* record = ReserveSubsetOverride(index);
    if (!record) return false;
    SetRotation(record->effectMap0UVRotation, centerU, centerV, angle);
    // The angle is compared with exactly 0, without the epsilon used for offsets and scales. A
    // centre without an angle has no effect on the bit.
    SetBit(record->overrideBits, GFXMeshSubsetOverride::kEffectMap0UVRotation, angle != 0.0f);
    return true;
}
bool GFXMeshInstance::SetSubsetEffectMap1AdditionalUVOffset(uint32_t index, float u, float v)
{
    GFXMeshSubsetOverride* record = ReserveSubsetOverride(index);
    if (!record) return false;
    SetOffset(*record, record->effectMap1UVOffset, GFXMeshSubsetOverride::kEffectMap1UVOffset, u, v);
    return true;
}
bool GFXMeshInstance::SetSubsetEffectMap1AdditionalUVScale(uint32_t index, float u, float v)
{
    GFXMeshSubsetOverride* record = ReserveSubsetOverride(index);
    if (!record) return false;
    SetScale(*record, record->effectMap1UVScale, GFXMeshSubsetOverride::kEffectMap1UVScale, u, v);
    return true;
}
bool GFXMeshInstance::SetSubsetEffectMap1AdditionalUVRotation(uint32_t index, float centerU, float centerV, float angle)
{
    GFXMeshSubsetOverride* record = ReserveSubsetOverride(index);
    if (!record) return false;
    // The renderer tests the angle of map 1 itself: no bit.
    SetRotation(record->effectMap1UVRotation, centerU, centerV, angle);
    return true;
}

namespace
{
// Indexed by the material's slot number, so the order here has to follow the kSlot constants.
const uint16_t kMapBits[GFXMaterial::kSlotCount] = {GFXMeshSubsetOverride::kEffectMap0, GFXMeshSubsetOverride::kEffectMap1,
                                                     GFXMeshSubsetOverride::kNormalMap, GFXMeshSubsetOverride::kSpecularMap};
} // namespace

// Common part of the map setters. The record holds a counted reference to the map and, beside the
// untyped pointer, its kind, by which GetMapOverride has the pointer interpreted. Null empties the
// slot and clears its bit. The slot is not range checked; callers pass the kSlot constants.
bool GFXMeshInstance::SetMapOverride(uint32_t index, uint32_t slot, GFXMapType kind, Resource* map)
{
    GFXMeshSubsetOverride* record = ReserveSubsetOverride(index);
    if (!record) return false;
    if (record->maps[slot]) record->maps[slot]->Release();
    record->maps[slot] = map;
    if (map)
    {
        record->mapKinds[slot] = kind;
        SetBit(record->overrideBits, kMapBits[slot], true);
        map->AddRef();
    }
    else
    {
        record->mapKinds[slot] = kMapTypeUnknown;
        SetBit(record->overrideBits, kMapBits[slot], false);
    }
    return true;
}

// Returns the texture to use in place of the material's own map at the given time, or null when
// the slot has no override. The bit is tested first, so an empty slot never reaches GetMapTexture.
GFXTexture* GFXMeshInstance::GetMapOverride(uint32_t index, uint32_t slot, float time) const
{
    const GFXMeshSubsetOverride* record = FindSubsetOverride(index);
    if (!record || !(record->overrideBits & kMapBits[slot])) return nullptr;
    return GFXMaterial::GetMapTexture(GFXMapType(record->mapKinds[slot]), record->maps[slot], time);
}

// Produces the five setters of one map slot, one per kind of map. The casts to Resource need the
// complete map classes, which is why their headers are included above. A kind has to match its
// parameter type, because GetMapOverride relies on the stored kind.
#define VEK_MAP_OVERRIDES(Family, Slot)                                                                               \
    bool GFXMeshInstance::Override##Family##Texture(uint32_t index, GFXTexture* map)                                  \
    {                                                                                                                 \
        return SetMapOverride(index, Slot, kMapTypeTexture, static_cast<Resource*>(map));                        \
    }                                                                                                                 \
    bool GFXMeshInstance::Override##Family##TextureClip(uint32_t index, GFXTextureClip* map)                          \
    {                                                                                                                 \
        return SetMapOverride(index, Slot, kMapTypeTextureClip, static_cast<Resource*>(map));                    \
    }                                                                                                                 \
    bool GFXMeshInstance::Override##Family##RenderMap(uint32_t index, GFXRenderMap* map)                              \
    {                                                                                                                 \
        return SetMapOverride(index, Slot, kMapTypeRenderMap, static_cast<Resource*>(map));                      \
    }                                                                                                                 \
    bool GFXMeshInstance::Override##Family##Movie(uint32_t index, MOVMovie* map)                                      \
    {                                                                                                                 \
        return SetMapOverride(index, Slot, kMapTypeMovie, static_cast<Resource*>(map));                          \
    }                                                                                                                 \
    bool GFXMeshInstance::Override##Family##PixelMap(uint32_t index, GFXPixelMap* map)                                \
    {                                                                                                                 \
        return SetMapOverride(index, Slot, kMapTypePixelMap, static_cast<Resource*>(map));                       \
    }

VEK_MAP_OVERRIDES(EffectMap0, GFXMaterial::kSlotEffectMap0)
VEK_MAP_OVERRIDES(EffectMap1, GFXMaterial::kSlotEffectMap1)
VEK_MAP_OVERRIDES(NormalMap, GFXMaterial::kSlotNormalMap)
VEK_MAP_OVERRIDES(SpecularMap, GFXMaterial::kSlotSpecularMap)
#undef VEK_MAP_OVERRIDES

GFXTexture* GFXMeshInstance::GetSubsetEffectMap0Override(uint32_t index, float time) const
{
    return GetMapOverride(index, GFXMaterial::kSlotEffectMap0, time);
}
GFXTexture* GFXMeshInstance::GetSubsetEffectMap1Override(uint32_t index, float time) const
{
    return GetMapOverride(index, GFXMaterial::kSlotEffectMap1, time);
}
GFXTexture* GFXMeshInstance::GetSubsetNormalMapOverride(uint32_t index, float time) const
{
    return GetMapOverride(index, GFXMaterial::kSlotNormalMap, time);
}
GFXTexture* GFXMeshInstance::GetSubsetSpecularMapOverride(uint32_t index, float time) const
{
    return GetMapOverride(index, GFXMaterial::kSlotSpecularMap, time);
}

// ---------------------------------------------------------------------------------------------
// Colour and lightmap coordinate buffers

bool GFXMeshInstance::SetBuffer(VertexBufferList& list, uint8_t stateBit, uint32_t index, GFXVertexBuffer* buffer)
{
    // Common setter for the colour and lightmap lists. A null past the end is already what a
    // reader would find there, so the list does not grow for it.
    if (index >= list.GetCount())
    {
        if (!buffer) return true;
        if (!CanHoldIndex(index)) return false;
        list.Reserve(index + 1 - list.GetCount());
        if (list.GetCapacity() < index + 1) return false;
        while (list.GetCount() <= index) list.Add(nullptr);
    }
    // Beyond saving work, this keeps a buffer that is set twice from being released before its new
    // reference is taken.
    if (list[index] == buffer) return true;
    if (list[index]) list[index]->Release();
    list[index] = buffer;
    if (buffer)
    {
        // The list takes its own reference; a caller that created the buffer still has to release
        // its own.
        buffer->AddRef();
        m_stateFlags |= stateBit;
    }
    else if (!AnyPresent(list))
    {
        // The last buffer has gone, so the row of nulls is dropped with it and the bit is cleared,
        // and later tests see the extras as unused.
        list.RemoveAll(true);
        m_stateFlags &= uint8_t(~stateBit);
    }
    return true;
}

// Returns false and changes nothing for a buffer of another format. Null is accepted and removes
// the subset's colours.
bool GFXMeshInstance::SetSubsetVertexColorBuffer(uint32_t index, GFXVertexBuffer* buffer)
{
    if (buffer && buffer->GetFormat() != kColorFormat) return false;
    return SetBuffer(m_colorBuffers, kStateVertexColors, index, buffer);
}

// Applies the same rule to lightmap coordinates, with their own format: null removes them.
bool GFXMeshInstance::SetSubsetLightmapUVBuffer(uint32_t index, GFXVertexBuffer* buffer)
{
    if (buffer && buffer->GetFormat() != kLightmapUVFormat) return false;
    return SetBuffer(m_lightmapBuffers, kStateLightmapUVs, index, buffer);
}

// The buffer is lent, not referenced for the caller, and is null for an index past the list.
GFXVertexBuffer* GFXMeshInstance::GetSubsetVertexColorBuffer(uint32_t index) const
{
    return index < m_colorBuffers.GetCount() ? m_colorBuffers[index] : nullptr;
}

GFXVertexBuffer* GFXMeshInstance::GetSubsetLightmapUVBuffer(uint32_t index) const
{
    return index < m_lightmapBuffers.GetCount() ? m_lightmapBuffers[index] : nullptr;
}

// Keeps red, green and blue and sets alpha to 255 in every vertex. A subset without colours is
// left alone.
void GFXMeshInstance::MakeSubsetVertexColorsOpaque(uint32_t index)
{
    RewriteColors(GetSubsetVertexColorBuffer(index), 0xFFFFFFFFu, ~kColorDataMask);
}

// The reverse case: alpha stays and the three colour bytes become 0, for materials that read alpha
// alone.
void GFXMeshInstance::ClearSubsetVertexColorRGB(uint32_t index)
{
    RewriteColors(GetSubsetVertexColorBuffer(index), ~kColorDataMask, 0);
}

// ---------------------------------------------------------------------------------------------
// Combined vertex buffers

GFXVertexBuffer* GFXMeshInstance::GetSubsetVertexBuffer(uint32_t index)
{
    // Picks the vertex buffer to draw a subset with. The result is lent: no reference is added for
    // the caller.
    if (!m_mesh || index >= m_mesh->GetSubsetCount()) return nullptr;
    GFXVertexBuffer* own = m_mesh->GetSubset(index)->GetVertexBuffer();
    if (!own) return nullptr;
    // Lightmap coordinates count only when a lightmap was set on this instance, the list is in use
    // and this subset has an entry.
    const bool lightmapApplied = (m_stateFlags & kStateLightmapChanged) && (m_stateFlags & kStateLightmapUVs) &&
                                 GetSubsetLightmapUVBuffer(index);
    // With nothing to mix in and a single coordinate set, the mesh's own buffer serves and no
    // memory is spent on a copy.
    if (!own->HasComponent(GFXVertexBuffer::kComponentTexCoord1) && !GetSubsetVertexColorBuffer(index) && !lightmapApplied)
        return own;
    GFXVertexBuffer* built = GetBuiltSubsetVertexBuffer(index);
    if (!built)
    {
        // Made from buffers the subset no longer has (a script replaced them): never drawn.
        ReleaseSubsetVertexBuffer(index);
        // After a failed build no buffer is stored, so the next call tries again.
        if (BuildSubsetVertexBuffer(index)) built = GetBuiltSubsetVertexBuffer(index);
    }
    // If building fails the subset is still drawn from its own vertices, without the instance's
    // extras.
    return built ? built : own;
}

// Returns the cached copy if it still matches the mesh's buffers. The stamp does not cover the
// colour and lightmap buffers, so a change to those shows only after ReleaseSubsetVertexBuffer or
// a new BuildSubsetVertexBuffer.
GFXVertexBuffer* GFXMeshInstance::GetBuiltSubsetVertexBuffer(uint32_t index) const
{
    return index < m_builtBuffers.GetCount() && IsCurrent(m_builtStamps, index) ? m_builtBuffers[index] : nullptr;
}

// Empties the slot but keeps the list's length and the stamp; the null pointer is enough to mark
// it as not built.
void GFXMeshInstance::ReleaseSubsetVertexBuffer(uint32_t index)
{
    if (index < m_builtBuffers.GetCount() && m_builtBuffers[index])
    {
        m_builtBuffers[index]->Release();
        m_builtBuffers[index] = nullptr;
    }
}

bool GFXMeshInstance::BuildSubsetVertexBuffer(uint32_t index)
{
    // Creates a buffer in a format with room for the extras, copies the subset's vertices, writes
    // colours and lightmap coordinates over them and stores the result with its stamp. Calling it
    // again replaces the earlier copy.
    if (!m_mesh || index >= m_mesh->GetSubsetCount()) return false;
    GFXVertexBuffer* source = m_mesh->GetSubset(index)->GetVertexBuffer();
    if (!source) return false;
    GFXVertexBuffer* colors   = GetSubsetVertexColorBuffer(index);
    GFXVertexBuffer* lightmap = GetSubsetLightmapUVBuffer(index);

    // Without several texture units the last branch below is taken, and lightmap coordinates are
    // left out.
    const bool multitexture = DeviceHas(GFXDevice::kCapMultipleTextureUnits);
    const bool reversed     = DeviceHas(GFXDevice::kCapAlternativeVertexFormats);
    const bool skinned      = source->HasComponent(GFXVertexBuffer::kComponentWeights);
    const bool secondSet    = source->HasComponent(GFXVertexBuffer::kComponentTexCoord1);
    uint8_t    format;
    uint8_t    lightmapSet = 0; // 0: no lightmap coordinates copied
    if (multitexture && secondSet)
    {
        // The lightmap coordinates go behind the sets the mesh already has. An unskinned mesh with
        // two sets and a lightmap gets format 11 and lightmap set 2; without a lightmap it gets
        // format 8 and set 0.
        format      = skinned ? (lightmap ? 14 : 13) : (lightmap ? 11 : 8);
        lightmapSet = lightmap ? 2 : 0;
    }
    else if (multitexture)
    {
        // With one set in the mesh the lightmap becomes set 1: unskinned this is format 8, the
        // same as for two mesh sets without a lightmap. The selector stored below tells the two
        // apart.
        format      = skinned ? (lightmap ? 13 : 12) : (lightmap ? 8 : (reversed ? 18 : 15));
        lightmapSet = lightmap ? 1 : 0;
    }
    else
    {
        format = skinned ? 12 : (reversed ? 18 : 15);
    }

    const uint32_t   count  = source->GetVertexCount();
    GFXVertexBuffer* buffer = nullptr;
    if (!GFXVertexBuffer::Create(format, 0, count, buffer))
    {
        // Creation may fail after it has made the object, so a non-null pointer is released here
        // too.
        if (buffer) buffer->Release();
        return false;
    }
    // Position, normal, the coordinate sets both formats have and the skin bytes.
    if (count && !buffer->CopyVertices(source, 0, 0, count, nullptr))
    {
        buffer->Release();
        return false;
    }

    // Colour and lightmap buffers may hold any number of vertices (scripts set them): only as
    // many as both buffers hold are copied, the rest keep their zero.
    if (count && buffer->Lock(GFXVertexBuffer::kLockModeReadWrite, 0, 0, 0))
    {
        uint8_t*       to     = static_cast<uint8_t*>(buffer->GetLockPointer());
        const uint32_t stride = buffer->GetStride();
        if (colors && colors->HasComponent(GFXVertexBuffer::kComponentColor) && colors->GetData())
        {
            const bool     swap = Device() && Device()->GetCaps().vertexColorsBGRA;
            const int8_t   from = colors->GetComponentOffset(GFXVertexBuffer::kComponentColor);
            const int8_t   at   = buffer->GetComponentOffset(GFXVertexBuffer::kComponentColor);
            const uint32_t n    = colors->GetVertexCount() < count ? colors->GetVertexCount() : count;
            for (uint32_t v = 0; v < n; ++v)
            {
                uint8_t rgba[4];
                std::memcpy(rgba, colors->GetData() + size_t(v) * colors->GetStride() + from, 4);
                // Devices that expect blue first get red and blue exchanged: bytes 10, 20, 30, 255
                // become 30, 20, 10, 255. The instance's own colour buffer keeps its order.
                if (swap)
                {
                    const uint8_t red = rgba[0];
                    rgba[0]           = rgba[2];
                    rgba[2]           = red;
                }
                std::memcpy(to + size_t(v) * stride + at, rgba, 4);
            }
        }
        // lightmapSet is above 0 only when a lightmap buffer exists, so this test also guards the
        // pointer.
        if (lightmapSet && lightmap->HasComponent(GFXVertexBuffer::kComponentTexCoord0) && lightmap->GetData())
        {
            const int8_t   from = lightmap->GetComponentOffset(GFXVertexBuffer::kComponentTexCoord0);
            const int8_t   at   = buffer->GetComponentOffset(lightmapSet == 1 ? GFXVertexBuffer::kComponentTexCoord1
                                                                              : GFXVertexBuffer::kComponentTexCoord2);
            const uint32_t n    = lightmap->GetVertexCount() < count ? lightmap->GetVertexCount() : count;
            // Copies 8 bytes per vertex, the two floats of a coordinate pair.
            for (uint32_t v = 0; v < n; ++v)
                std::memcpy(to + size_t(v) * stride + at, lightmap->GetData() + size_t(v) * lightmap->GetStride() + from, 8);
        }
        buffer->Unlock();
    }
    // Records where the lightmap coordinates are: 0 for none, otherwise the number of the
    // coordinate set.
    buffer->SetTexCoordSetSelector(lightmapSet);

    if (index >= m_builtBuffers.GetCount())
    {
        m_builtBuffers.Reserve(index + 1 - m_builtBuffers.GetCount());
        if (m_builtBuffers.GetCapacity() < index + 1)
        {
            buffer->Release();
            return false;
        }
        while (m_builtBuffers.GetCount() <= index) m_builtBuffers.Add(nullptr);
    }
    // The stamp is written before the old buffer is replaced, with no step in between that can
    // fail. If it cannot be written, the earlier buffer and its stamp stay together.
    if (!SetStamp(m_builtStamps, index, m_mesh->GetSubset(index)->GetBufferStamp()))
    {
        buffer->Release();
        return false;
    }
    if (m_builtBuffers[index]) m_builtBuffers[index]->Release();
    // The reference that came from Create now belongs to the list, so there is no AddRef.
    m_builtBuffers[index] = buffer;
    return true;
}

// ---------------------------------------------------------------------------------------------
// Frustum culling

bool GFXMeshInstance::EnableSubsetFrustumCulling(uint32_t index)
{
    // Prepares a subset for culling by giving it a triangle tree and an index buffer of its own.
    // False means that the subset gets no new culling buffer: the instance has a skeleton, the
    // index is out of range, the vertices are missing or too many, or something could not be
    // created.
    if (m_skeletonInstance || !m_mesh || index >= m_mesh->GetSubsetCount()) return false;
    GFXMeshSubset*   subset   = m_mesh->GetSubset(index);
    GFXVertexBuffer* vertices = subset->GetVertexBuffer();
    if (!vertices || vertices->GetVertexCount() > kMaxCulledVertices) return false;
    // Without a tree a culling buffer could never be filled, and the renderer skips a subset
    // whose refill fails: such a subset gets no buffer and is drawn whole.
    if (!subset->GetTriangleTree() && !subset->BuildTriangleTree(kCullingTreeBudget)) return false;

    GFXIndexBuffer* own   = subset->GetIndexBuffer();
    // Sized for the case that all triangles are visible: as many indices as the subset has, or one
    // per vertex when it is drawn without indices.
    const uint32_t  count = own ? own->GetIndexCount() : vertices->GetVertexCount();
    GFXIndexBuffer* buffer = nullptr;
    if (!GFXIndexBuffer::Create(2, 1, 0, count, buffer))
    {
        if (buffer) buffer->Release();
        return false;
    }
    // The new buffer draws nothing until UpdateFrustumIndexBuffer has filled it.
    buffer->SetDrawCount(0);
    if (index >= m_cullBuffers.GetCount())
    {
        m_cullBuffers.Reserve(index + 1 - m_cullBuffers.GetCount());
        if (m_cullBuffers.GetCapacity() < index + 1)
        {
            buffer->Release();
            return false;
        }
        while (m_cullBuffers.GetCount() <= index) m_cullBuffers.Add(nullptr);
    }
    // As with the combined buffers, the stamp goes first, so that a failure leaves the earlier
    // buffer paired with its own stamp.
    if (!SetStamp(m_cullStamps, index, subset->GetBufferStamp()))
    {
        buffer->Release();
        return false;
    }
    if (m_cullBuffers[index]) m_cullBuffers[index]->Release();
    m_cullBuffers[index] = buffer;
    m_stateFlags |= kStateCullIndexBuffers;
    return true;
}

// Drops the culling buffers of all subsets but not the combined vertex buffers. The triangle trees
// stay with the mesh.
void GFXMeshInstance::DisableFrustumCulling()
{
    for (GFXIndexBuffer* buffer : m_cullBuffers)
        if (buffer) buffer->Release();
    m_cullBuffers.RemoveAll(true);
    m_cullStamps.RemoveAll(true);
    m_stateFlags &= uint8_t(~kStateCullIndexBuffers);
}

// Only looks: an outdated buffer is reported as null but not replaced.
// PrepareSubsetCullIndexBuffer does the replacing.
GFXIndexBuffer* GFXMeshInstance::GetSubsetCullIndexBuffer(uint32_t index) const
{
    return index < m_cullBuffers.GetCount() && IsCurrent(m_cullStamps, index) ? m_cullBuffers[index] : nullptr;
}

GFXIndexBuffer* GFXMeshInstance::PrepareSubsetCullIndexBuffer(uint32_t index)
{
    // An empty slot means that culling was never enabled for the subset or was given up, and it is
    // not enabled here.
    if (index >= m_cullBuffers.GetCount() || !m_cullBuffers[index]) return nullptr;
    if (!IsCurrent(m_cullStamps, index))
    {
        // The tree and the buffer's size came from the old buffers: both are made again, and a
        // subset that can no longer be culled keeps no buffer.
        ReleaseSubsetCullIndexBuffer(index);
        // The result can be ignored: on failure the slot stays empty and the lookup below returns
        // null.
        EnableSubsetFrustumCulling(index);
    }
    return GetSubsetCullIndexBuffer(index);
}

// Ends culling for one subset. The state bit stays, because other subsets may still have buffers.
void GFXMeshInstance::ReleaseSubsetCullIndexBuffer(uint32_t index)
{
    if (index < m_cullBuffers.GetCount() && m_cullBuffers[index])
    {
        m_cullBuffers[index]->Release();
        m_cullBuffers[index] = nullptr;
    }
}

// Refills a subset's culling buffer with the triangles the tree finds in the frustum. Preparing
// comes first, since it may replace both the buffer and the tree that are used below.
bool GFXMeshInstance::UpdateFrustumIndexBuffer(uint32_t index, const Frustum& frustum, const Matrix44* transform)
{
    GFXIndexBuffer* buffer = PrepareSubsetCullIndexBuffer(index);
    if (!buffer || !m_mesh || index >= m_mesh->GetSubsetCount()) return false;
    const GFXMeshSubsetTree* tree = m_mesh->GetSubset(index)->GetTriangleTree();
    // Reset before collecting, so that without a tree the buffer draws nothing instead of the
    // previous frame's triangles.
    buffer->SetDrawCount(0);
    return tree && tree->CollectVisibleIndices(buffer, frustum, transform);
}

// Goes on after a failure so that the remaining subsets are still updated. Subsets without a
// culling buffer do not count as failures.
bool GFXMeshInstance::UpdateFrustumIndexBuffers(const Frustum& frustum, const Matrix44* transform)
{
    bool all = true;
    for (uint32_t i = 0; i < m_cullBuffers.GetCount(); ++i)
        if (m_cullBuffers[i] && !UpdateFrustumIndexBuffer(i, frustum, transform)) all = false;
    return all;
}

// ---------------------------------------------------------------------------------------------
// Validation, copy

void GFXMeshInstance::ValidateBuffers()
{
    // Drops or adjusts extra buffers that do not fit the mesh or the materials. Both have to be
    // set before, because a subset without a material loses its colours and lightmap coordinates
    // here. Entries past the last subset are not looked at.
    const uint32_t subsets = m_mesh ? m_mesh->GetSubsetCount() : 0;
    for (uint32_t i = 0; i < subsets; ++i)
    {
        const GFXMaterial* material = GetSubsetMaterial(i);
        GFXVertexBuffer*   colors   = GetSubsetVertexColorBuffer(i);
        GFXVertexBuffer*   own      = m_mesh->GetSubset(i)->GetVertexBuffer();
        if (colors)
        {
            const uint32_t vertices = own ? own->GetVertexCount() : 0;
            // Colours go by vertex number, so a differing count makes them useless: 100 colours on
            // a subset of 120 vertices are dropped. A subset without vertices counts as 0.
            if (colors->GetVertexCount() != vertices) SetSubsetVertexColorBuffer(i, nullptr);
            else if (!UsesColorMode1(material))
            {
                // The material takes no colours but may still read their alpha. Then only red,
                // green and blue are cleared; otherwise the whole buffer goes.
                if (KeepsColorAlpha(material)) ClearSubsetVertexColorRGB(i);
                else SetBuffer(m_colorBuffers, kStateVertexColors, i, nullptr);
            }
            else if (!KeepsColorAlpha(material))
                MakeSubsetVertexColorsOpaque(i);
        }
        // The coordinates are kept only for a material in lightmap mode.
        if (!UsesColorMode2(material) && GetSubsetLightmapUVBuffer(i)) SetBuffer(m_lightmapBuffers, kStateLightmapUVs, i, nullptr);
    }
    // Removes a list that holds nothing but nulls, as loading can leave behind, and makes the bit
    // agree with it.
    if (!AnyPresent(m_colorBuffers))
    {
        ReleaseList(m_colorBuffers);
        m_stateFlags &= uint8_t(~kStateVertexColors);
    }
    if (!AnyPresent(m_lightmapBuffers) || subsets == 0)
    {
        ReleaseList(m_lightmapBuffers);
        m_stateFlags &= uint8_t(~kStateLightmapUVs);
        // Without coordinates on any subset the lightmap texture has no use, so its reference is
        // given up as well.
        SetLightmap(nullptr);
    }
}

namespace
{
// Returns a new buffer whose one reference belongs to the caller, or null for a null source or a
// failed copy. A source without vertices gives an empty buffer of the same format.
GFXVertexBuffer* DeepCopy(GFXVertexBuffer* source)
{
    if (!source) return nullptr;
    GFXVertexBuffer* copy = nullptr;
    if (!GFXVertexBuffer::Create(source->GetFormat(), source->IsDynamic(), source->GetVertexCount(), copy) ||
        (source->GetVertexCount() && !copy->CopyVertices(source, 0, 0, source->GetVertexCount(), nullptr)))
    {
        if (copy) copy->Release();
        return nullptr;
    }
    return copy;
}
} // namespace

// Takes over display settings, mesh, materials and the extra buffers. The override records, the
// lightmap texture and the cached buffers of the other instance are not copied.
bool GFXMeshInstance::CopyFrom(const GFXMeshInstance* other)
{
    // Copying from itself changes nothing and succeeds; copying from null fails.
    if (!other || other == this) return other != nullptr;
    m_displayFlags  = other->m_displayFlags;
    m_opacity       = other->m_opacity;
    m_lightMask     = other->m_lightMask;
    m_projectorMask = other->m_projectorMask;
    SetMesh(other->m_mesh);

    if (m_materials.GetCount() != other->m_materials.GetCount())
    {
        ReleaseMaterials();
        m_materials.Reserve(other->m_materials.GetCount());
        for (GFXMaterial* material : other->m_materials)
        {
            if (m_materials.Add(material) == Array<GFXMaterial*>::kInvalidIndex) break;
            if (material) material->AddRef();
        }
        m_shadowReceiverCount = other->m_shadowReceiverCount;
        m_shadowCasterCount   = other->m_shadowCasterCount;
    }
    else
    {
        // With equal counts the entries are replaced one by one; SetSubsetMaterial skips those
        // that are the same and keeps the shadow counts right.
        for (uint32_t i = 0; i < other->m_materials.GetCount(); ++i) SetSubsetMaterial(i, other->m_materials[i]);
    }

    ReleaseList(m_colorBuffers);
    ReleaseList(m_lightmapBuffers);
    m_stateFlags &= uint8_t(~(kStateVertexColors | kStateLightmapUVs));
    // The buffers are duplicated and not shared, because ValidateBuffers rewrites colours in place
    // and would otherwise change the other instance too.
    for (uint32_t i = 0; i < other->m_colorBuffers.GetCount(); ++i)
    {
        GFXVertexBuffer* copy = DeepCopy(other->m_colorBuffers[i]);
        if (!copy) continue;
        SetBuffer(m_colorBuffers, kStateVertexColors, i, copy);
        // SetBuffer took a reference of its own, so the one from DeepCopy is given back. Had
        // SetBuffer failed, this would free the copy.
        copy->Release();
    }
    for (uint32_t i = 0; i < other->m_lightmapBuffers.GetCount(); ++i)
    {
        GFXVertexBuffer* copy = DeepCopy(other->m_lightmapBuffers[i]);
        if (!copy) continue;
        SetBuffer(m_lightmapBuffers, kStateLightmapUVs, i, copy);
        copy->Release();
    }
    return true;
}

// ---------------------------------------------------------------------------------------------
// Record

namespace
{
// Bytes left in the innermost section (sectionEnd the position where it ends), or in the file.
uint32_t Left(const File& file, uint32_t sectionEnd)
{
    // A position past the end gives 0; a plain subtraction would wrap to a huge number.
    return sectionEnd > file.GetPosition() ? sectionEnd - file.GetPosition() : 0;
}
} // namespace

bool GFXMeshInstance::LoadBufferList(File& file, VertexBufferList& list, uint8_t stateBit, bool colors, bool inSection)
{
    // Records before version 4 store the colours without a section, so there the end of the file
    // is the limit.
    uint32_t end = file.GetPosition() + file.GetRemaining();
    if (inSection)
    {
        // Without a section there is nothing to replace, and the list stays as it was.
        if (!file.BeginReadSection()) return true;
        end = file.GetReadEnd();
    }
    ReleaseList(list);
    m_stateFlags &= uint8_t(~stateBit);
    uint32_t count = 0;
    if (Left(file, end) >= 4) file.ReadUInt32(count);
    // Every entry takes at least its presence byte: a count beyond that is not trusted.
    if (count > Left(file, end)) count = Left(file, end);
    list.Reserve(count);
    for (uint32_t i = 0; i < count && Left(file, end) > 0; ++i)
    {
        // The null goes in first, so that entry i belongs to subset i even when its buffer is
        // absent, unreadable or discarded.
        if (list.Add(nullptr) == Array<GFXVertexBuffer*>::kInvalidIndex) break;
        uint8_t presence = 0;
        file.ReadUInt8(presence);
        if (presence != kPresent) continue;
        GFXVertexBuffer* buffer = nullptr;
        if (!GFXVertexBuffer::CreateEmpty(buffer) || !buffer->Load(file))
        {
            if (buffer) buffer->Release();
            if (colors) Log::WarningF(kLogChannelLoadSave, kMessageColorsNotLoaded, MeshName(m_mesh));
            else Log::Warning(kLogChannelLoadSave, kMessageUVsNotLoaded);
            continue;
        }
        if (colors)
        {
            // Tested only after the buffer was read, because the file position has to move past
            // its data even if the colours are not kept.
            if (!m_mesh || i >= m_mesh->GetSubsetCount() || !m_mesh->GetSubset(i)->GetVertexBuffer())
            {
                Log::WarningF(kLogChannelLoadSave, kMessageColorsDiscarded, MeshName(m_mesh));
                buffer->Release();
                continue;
            }
            const uint32_t vertices = m_mesh->GetSubset(i)->GetVertexBuffer()->GetVertexCount();
            if (buffer->GetVertexCount() != vertices)
            {
                Log::WarningF(kLogChannelLoadSave, kMessageColorsFixed, MeshName(m_mesh));
                // A wrong number of colours is repaired, not refused: 90 colours for a subset of
                // 100 vertices are resized to 100.
                buffer->Resize(vertices);
            }
        }
        // The reference from CreateEmpty passes to the list.
        list[i] = buffer;
        m_stateFlags |= stateBit;
    }
    if (inSection) file.EndReadSection();
    return true;
}

// Has to run before ValidateBuffers, which would drop the colours of a material that is not yet
// set to take them.
void GFXMeshInstance::FixLoadedColors()
{
    const uint32_t subsets = m_mesh ? m_mesh->GetSubsetCount() : 0;
    for (uint32_t i = 0; i < subsets; ++i)
    {
        GFXMaterial*     material = GetSubsetMaterial(i);
        GFXVertexBuffer* colors   = GetSubsetVertexColorBuffer(i);
        if (!colors || !material || (material->GetFlags() & GFXMaterial::kFlagLit)) continue;
        bool hasColor = false, hasTransparency = false;
        colors->AnalyzeColors(hasColor, hasTransparency);
        // Vertices without any colour give no reason to change a material that other instances may
        // use too.
        if (!hasColor) continue;
        // Older files coloured unlit surfaces through their vertices alone: the shared
        // material itself is switched to vertex colours.
        material->SetUseVertexColors(true);
        material->SetVertexColorMode(1);
    }
}

bool GFXMeshInstance::Load(File& file, uint8_t version)
{
    // A record cut short is reported, not taken as whole: the caller drops the instance.
    const bool damagedBefore = file.HasError();
    // Fields are read by the version of the record; one that a version does not have keeps the
    // value the instance already holds.
    if (version >= 2)
    {
        file.ReadUInt32(m_displayFlags);
        if (version <= 32) m_displayFlags &= kOldRecordMask;
    }
    if (version >= 9 && version <= 10)
    {
        float opacity = 1.0f, skipped = 0.0f;
        // Versions 9 and 10 store the opacity as a float, followed by another float that is not
        // used; 0.5 is taken over as 127.
        file.ReadFloat(opacity).ReadFloat(skipped);
        m_opacity = ToByte(opacity);
    }
    else if (version >= 11)
    {
        file.ReadUInt8(m_opacity);
    }
    uint8_t skipped = 0;
    // These bytes have no use here but must be read, or every later field would be taken from the
    // wrong position.
    if (version >= 11 && version <= 13) file.ReadUInt8(skipped).ReadUInt8(skipped);
    else if (version == 14) file.ReadUInt8(skipped);
    if (version >= 46) file.ReadUInt16(m_lightMask);
    if (version >= 48) file.ReadUInt16(m_projectorMask);

    const String& loadPath = Kernel::GetInstance().GetCurrentLoadPath();
    ResourceFactory* factory = Kernel::GetInstance().GetResourceFactory();
    if (version >= 5 && file.BeginReadSection())
    {
        const uint32_t end = file.GetReadEnd();
        String         name;
        file.ReadString(name, Left(file, end));
        // Save writes an empty name for a mesh that is missing or not registered, so such a record
        // ends up here and the current mesh stays.
        if (name.IsEmpty())
        {
            Log::Warning(kLogChannelLoadSave, kMessageEmptyMeshName);
        }
        else
        {
            // Names in the record are relative to the path being loaded from, so that path goes in
            // front.
            String path(loadPath);
            path.Append(name);
            GFXMesh* mesh = factory ? static_cast<GFXMesh*>(factory->GetResource(kResourceTypeMesh, path)) : nullptr;
            if (!mesh)
            {
                Log::Warning(kLogChannelLoadSave, kMessageUnknownMeshName);
            }
            else
            {
                SetMesh(mesh);
                // SetMesh holds its own reference, so the one that came from GetResource is given
                // back.
                mesh->Release();
            }
        }
        file.EndReadSection();
    }

    if (version >= 4 && file.BeginReadSection())
    {
        const uint32_t end = file.GetReadEnd();
        // Done only when the section is there, so a record without one keeps the current
        // materials.
        ReleaseMaterials();
        uint32_t count = 0;
        if (Left(file, end) >= 4) file.ReadUInt32(count);
        // An entry takes at least one byte: a count of 1000 with 12 bytes left is cut to 12, which
        // also limits the memory reserved below.
        if (count > Left(file, end)) count = Left(file, end);
        m_materials.Reserve(count);
        for (uint32_t i = 0; i < count && Left(file, end) > 0; ++i)
        {
            uint8_t presence = 0;
            file.ReadUInt8(presence);
            GFXMaterial* material = nullptr;
            if (presence == kPresent)
            {
                String name;
                file.ReadString(name, Left(file, end));
                if (name.IsEmpty())
                {
                    Log::Warning(kLogChannelLoadSave, kMessageNullMaterial);
                }
                else
                {
                    String path(loadPath);
                    path.Append(name);
                    material = factory ? static_cast<GFXMaterial*>(factory->GetResource(kResourceTypeMaterial, path)) : nullptr;
                    if (!material) Log::WarningF(kLogChannelLoadSave, kMessageInvalidMaterial, name.Chars());
                }
            }
            // Null is added for a missing material as well, so that the entries after it stay with
            // their subsets.
            if (m_materials.Add(material) == Array<GFXMaterial*>::kInvalidIndex)
            {
                if (material) material->Release();
                break;
            }
            CountMaterial(material, +1); // the reference GetResource gave is the entry's
        }
        file.EndReadSection();
    }

    // Comes after the mesh, since the colours are compared with the vertex counts of its subsets.
    LoadBufferList(file, m_colorBuffers, kStateVertexColors, true, version >= 4);
    if (version >= 23) LoadBufferList(file, m_lightmapBuffers, kStateLightmapUVs, false, true);

    if (version <= 23)
    {
        // The order matters: the materials are switched to vertex colours first, and then the
        // buffers are checked against them.
        FixLoadedColors();
        ValidateBuffers();
    }
    GFXDevice* device = Device();
    // Some devices want the combined buffers ready at load time; for others GetSubsetVertexBuffer
    // makes them on first use. A failed build is no load error, as that method then tries again.
    if (m_mesh && device && device->GetCaps().buildsInstanceVertexBuffersAtLoad)
        for (uint32_t i = 0; i < m_mesh->GetSubsetCount(); ++i) BuildSubsetVertexBuffer(i);
    // An error the file already had on entry is not held against this record; false means that the
    // error arose while reading it.
    return damagedBefore || !file.HasError();
}

// Removes from the end, so that no remaining entry changes its subset number. Without a mesh the
// list is emptied.
void GFXMeshInstance::DropEntriesPastSubsets(VertexBufferList& list)
{
    const uint32_t subsets = m_mesh ? m_mesh->GetSubsetCount() : 0;
    while (list.GetCount() > subsets)
    {
        if (list[list.GetCount() - 1]) list[list.GetCount() - 1]->Release();
        list.RemoveAt(list.GetCount() - 1);
    }
}

// Writes what LoadBufferList reads from a section: the count, then for each entry a presence byte
// and, if present, the buffer.
bool GFXMeshInstance::SaveBufferList(File& file, VertexBufferList& list, const char* failure)
{
    DropEntriesPastSubsets(list);
    file.BeginWriteSection();
    file.WriteUInt32(list.GetCount());
    for (GFXVertexBuffer* buffer : list)
    {
        file.WriteUInt8(buffer ? kPresent : 0);
        if (buffer && !buffer->Save(file))
        {
            Log::Warning(kLogChannelLoadSave, failure);
            // The section is closed on failure too, so that begin and end calls stay paired.
            file.EndWriteSection();
            return false;
        }
    }
    file.EndWriteSection();
    return true;
}

// Writes the layout that Load reads for version 48 and later, so a change of order or type here
// needs a matching version branch there. Saving also changes the instance: unfit buffers and
// entries past the last subset are dropped.
bool GFXMeshInstance::Save(File& file)
{
    ValidateBuffers();
    file.WriteUInt32(m_displayFlags).WriteUInt8(m_opacity).WriteUInt16(m_lightMask).WriteUInt16(m_projectorMask);

    file.BeginWriteSection();
    // A record refers to its mesh by name alone, so a mesh that is not registered is written with
    // an empty name.
    const bool named = m_mesh && m_mesh->HasFlags(Resource::kFlagRegistered);
    file.WriteString(named ? m_mesh->GetName() : String());
    file.EndWriteSection();

    const uint32_t subsets = m_mesh ? m_mesh->GetSubsetCount() : 0;
    while (m_materials.GetCount() > subsets)
    {
        GFXMaterial* last = m_materials[m_materials.GetCount() - 1];
        // Counted out before the release, while the material's flags can still be read.
        CountMaterial(last, -1);
        if (last) last->Release();
        m_materials.RemoveAt(m_materials.GetCount() - 1);
    }
    file.BeginWriteSection();
    file.WriteUInt32(m_materials.GetCount());
    for (GFXMaterial* material : m_materials)
    {
        // A material without a name could not be found again on loading, so it is written as
        // absent while its entry keeps its place.
        if (material && !material->GetName().IsEmpty())
            file.WriteUInt8(kPresent).WriteString(material->GetName());
        else
            file.WriteUInt8(0);
    }
    file.EndWriteSection();

    // If the colours cannot be written the save stops here, and the lightmap section is not
    // written.
    if (!SaveBufferList(file, m_colorBuffers, kMessageColorsNotSaved)) return false;
    return SaveBufferList(file, m_lightmapBuffers, kMessageUVsNotSaved);
}
