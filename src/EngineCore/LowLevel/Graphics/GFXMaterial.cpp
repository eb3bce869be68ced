/*
 * Holds the look of a surface: flag words, colours, a few numbers and four map slots, each with at
 * most one reference-counted resource. The kind of a slot's map is not stored beside the pointer
 * but as a bit in one of two flag words, and a table links slot and kind to that bit. SetMap keeps
 * pointer, bit and reference in step, and the typed setters, ClearMaps and the loader go through
 * it. Load reads the flags first, because they tell which map names and parameter blocks follow;
 * Save writes the same sequence in its newest form.
 */
#include "EngineCore/LowLevel/Graphics/GFXMaterial.h"
#include "EngineCore/LowLevel/Core/Stamp.h"
#include <cmath>
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/Kernel/ResourceFactory.h"
#include "EngineCore/Kernel/ResourceRefList.h"
#include "EngineCore/LowLevel/Core/File.h"
#include "EngineCore/LowLevel/Core/Log.h"
#include "EngineCore/LowLevel/Core/Memory.h"
#include "EngineCore/LowLevel/Graphics/GFXDevice.h"
#include "EngineCore/LowLevel/Graphics/GFXPixelMap.h"
#include "EngineCore/LowLevel/Graphics/GFXRenderMap.h"
#include "EngineCore/LowLevel/Graphics/GFXTexture.h"
#include "EngineCore/LowLevel/Graphics/GFXTextureClip.h"
#include "EngineCore/LowLevel/Movie/MOVMovie.h"

namespace
{
const float kFloatTolerance = 1e-6f;
// Counts the unknown type 0 as well as the five kinds, so loops over kinds start at 1. The tables
// below are indexed by type and have to grow with it.
const uint32_t kMapTypeCount = 6;

// One wave of a map's parameters in the form of its file record.
MapParameters MapRecordOf(const GFXMaterialMapParams& params, uint32_t i)
{
    MapParameters record;
    record.type      = uint8_t(params.waves[i].type);
    record.value8    = params.keptByte[i];
    record.value16   = params.keptWord[i];
    record.base      = params.waves[i].base;
    record.amplitude = params.waves[i].amplitude;
    record.phase     = params.waves[i].phase;
    record.frequency = params.waves[i].frequency;
    return record;
}

// A kind bit of a slot: the flag word it lives in (false: first, true: second) and its mask.
struct KindBit
{
    bool     ext;
    uint32_t mask;
};

// Indexed by slot, then by map type; a zero mask means the slot cannot hold that kind.
const KindBit kKindBits[GFXMaterial::kSlotCount][kMapTypeCount] = {
    {{false, 0}, {false, GFXMaterial::kFlagEffectMap0Texture}, {false, GFXMaterial::kFlagEffectMap0TextureClip},
     {false, GFXMaterial::kFlagEffectMap0RenderMap}, {false, GFXMaterial::kFlagEffectMap0Movie},
     {true, GFXMaterial::kFlagExtEffectMap0PixelMap}},
    {{false, 0}, {false, GFXMaterial::kFlagEffectMap1Texture}, {false, GFXMaterial::kFlagEffectMap1TextureClip},
     {false, GFXMaterial::kFlagEffectMap1RenderMap}, {true, GFXMaterial::kFlagExtEffectMap1Movie},
     {true, GFXMaterial::kFlagExtEffectMap1PixelMap}},
    {{false, 0}, {false, GFXMaterial::kFlagNormalMapTexture}, {false, GFXMaterial::kFlagNormalMapTextureClip},
     {false, 0}, {false, 0}, {false, 0}},
    {{false, 0}, {false, GFXMaterial::kFlagSpecularMapTexture}, {false, GFXMaterial::kFlagSpecularMapTextureClip},
     {false, 0}, {false, 0}, {false, 0}},
};

// Resource kind and the word logs use for each map type.
const uint32_t    kResourceKinds[kMapTypeCount] = {kResourceTypeNone, kResourceTypeTexture, kResourceTypeTextureClip,
                                                   kResourceTypeRenderMap, kResourceTypeMovie, kResourceTypePixelMap};
// The load warnings of each kind of map, in GFXMapType order.
const char* const kNotLoaded[kMapTypeCount] = {
    "Could not load map : '%s'",        "Could not load texture : '%s'", "Could not load texture clip : '%s'",
    "Could not load render map : '%s'", "Could not load movie : '%s'",   "Could not load pixel map : '%s'",
};
const char* const kNotSupported[kMapTypeCount] = {
    "Did not load map '%s' (multitexture not supported)",
    "Did not load texture '%s' (multitexture not supported)",
    "Did not load texture clip '%s' (multitexture not supported)",
    "Did not load render map '%s' (multitexture not supported)",
    "Did not load movie '%s' (multitexture not supported)",
    "Did not load pixel map '%s' (multitexture not supported)",
};

// The order in which a file lists the names of a slot's kinds; a texture name comes only when
// no other kind of its slot (nor the scene colour) is named.
const GFXMapType kFileOrder[] = {kMapTypeTexture, kMapTypeTextureClip, kMapTypeRenderMap, kMapTypePixelMap, kMapTypeMovie};

// Every kind bit of both words, which a file gives only as the list of names to read.
void AllKindBits(uint32_t& flags, uint32_t& flagsExt)
{
    // Zero masks add nothing, so kinds a slot cannot hold need no test. The scene colour bit is
    // not in the table and therefore survives when Load strips these bits.
    flags = flagsExt = 0;
    for (uint32_t slot = 0; slot < GFXMaterial::kSlotCount; ++slot)
        for (uint32_t type = 1; type < kMapTypeCount; ++type)
            (kKindBits[slot][type].ext ? flagsExt : flags) |= kKindBits[slot][type].mask;
}

// Old files store shininess and opacity as fractions.
uint8_t FractionToByte(float value)
{
    // The result is truncated, so 0.5 gives 127. The range tests come first because converting a
    // NaN or an out-of-range float to an integer is undefined.
    if (!(value > 0.0f)) return 0; // NaN too
    if (value >= 1.0f) return 255;
    return uint8_t(value * 255.0f);
}

uint32_t ReadColorRGBA(File& file)
{
    // The first byte in the file ends up highest: 3F 3F 3F FF becomes 0x3F3F3FFF. Going byte by
    // byte keeps the order the same on machines of either byte order.
    uint8_t bytes[4] = {0, 0, 0, 0};
    for (uint8_t& byte : bytes) file.ReadUInt8(byte);
    return (uint32_t(bytes[0]) << 24) | (uint32_t(bytes[1]) << 16) | (uint32_t(bytes[2]) << 8) | uint32_t(bytes[3]);
}

void WriteColorRGBA(File& file, uint32_t color)
{
    file.WriteUInt8(uint8_t(color >> 24)).WriteUInt8(uint8_t(color >> 16)).WriteUInt8(uint8_t(color >> 8)).WriteUInt8(uint8_t(color));
}
}

// The map and block pointers have to start null, since SetMap and FreeParams test them before
// releasing anything. The other starting values also serve files of older versions, whose missing
// fields Load leaves as they are.
GFXMaterial::GFXMaterial()
    : Resource(kResourceTypeMaterial), m_flags(kFlagWriteDepth), m_flagsExt(kFlagExtDepthPrePass), m_addressingMode(0),
      m_filteringMode(1), m_type(1), m_priority(127), m_depthOffset(0), m_shininess(128), m_opacity(255),
      m_opacityThreshold(0), m_emissive(0x000000FF), m_ambient(0x3F3F3FFF), m_diffuse(0x7F7F7FFF), m_specular(0x000000FF),
      m_fresnelColor(0), m_maps{}, m_params{}, m_extraByte(0)
{
    for (float& value : m_floats) value = 1.0f;
    AddFlags(kFlagSaveable);
    NewContentStamp();
}

void GFXMaterial::NewContentStamp()
{
    m_contentStamp = NewStamp();
}

GFXMaterial::~GFXMaterial()
{
    ClearMaps();
    FreeParams(0);
    FreeParams(1);
}

GFXMaterial* GFXMaterial::Create()
{
    GFXMaterial* material = VEK_NEW(GFXMaterial, kMemoryTagMeshes);
    if (!material) Log::Error(kLogChannelNone, "Not enough memory to allocate material");
    return material;
}

// ---------------------------------------------------------------------------------------------
// Flags and values

void GFXMaterial::SetInverseFresnelAlpha(bool on)
{
    // Inversion implies the plain flag, so switching it on sets both. Switching it off leaves the
    // plain flag set.
    if (on) m_flags |= kFlagFresnelAlpha | kFlagInverseFresnelAlpha;
    else m_flags &= ~kFlagInverseFresnelAlpha;
    NewContentStamp();
}

void GFXMaterial::SetAdditive(bool on)
{
    SetFlag(kFlagAdditive, on);
    // The two modes exclude each other: switching one on clears the other, here and in
    // SetSortedAsTranslucent. Switching one off does not bring the other back.
    if (on) m_flagsExt &= ~kFlagExtSortedAsTranslucent;
    NewContentStamp();
}

void GFXMaterial::SetSortedAsTranslucent(bool on)
{
    SetFlagExt(kFlagExtSortedAsTranslucent, on);
    if (on) m_flags &= ~kFlagAdditive;
    NewContentStamp();
}

void GFXMaterial::SetAlphaMode(uint8_t mode)
{
    // The mask is applied after the shift, so a mode too large for its field loses its high bits
    // instead of spilling into neighbouring flags.
    m_flags = (m_flags & ~kFlagAlphaModeMask) | ((uint32_t(mode) << kAlphaModeShift) & kFlagAlphaModeMask);
    NewContentStamp();
}

void GFXMaterial::SetFloatParameter(uint32_t index, float value)
{
    if (index < kFloatCount) m_floats[index] = value;
    NewContentStamp();
}

bool GFXMaterial::IsEqual(const GFXMaterial* other) const
{
    if (!other) return false;
    if (m_flags != other->m_flags || m_flagsExt != other->m_flagsExt || m_addressingMode != other->m_addressingMode ||
        m_filteringMode != other->m_filteringMode || m_type != other->m_type || m_priority != other->m_priority ||
        m_depthOffset != other->m_depthOffset || m_shininess != other->m_shininess || m_opacity != other->m_opacity ||
        m_opacityThreshold != other->m_opacityThreshold || m_emissive != other->m_emissive ||
        m_ambient != other->m_ambient || m_diffuse != other->m_diffuse || m_specular != other->m_specular ||
        m_fresnelColor != other->m_fresnelColor || m_extraByte != other->m_extraByte)
        return false;
    // Maps are compared by address, so two resources with the same content count as different.
    for (uint32_t slot = 0; slot < kSlotCount; ++slot)
        if (m_maps[slot] != other->m_maps[slot]) return false;
    if (m_params[0] != other->m_params[0] || m_params[1] != other->m_params[1]) return false;
    // Written as a negated less-than so that NaN counts as a difference.
    for (uint32_t i = 0; i < kFloatCount; ++i)
        if (!(std::fabs(m_floats[i] - other->m_floats[i]) < kFloatTolerance)) return false;
    return true;
}

// ---------------------------------------------------------------------------------------------
// Map slots

bool GFXMaterial::HasKindBit(Slot slot, GFXMapType type) const
{
    const KindBit& bit = kKindBits[slot][type];
    return bit.mask && ((bit.ext ? m_flagsExt : m_flags) & bit.mask);
}

void GFXMaterial::SetKindBit(Slot slot, GFXMapType type, bool on)
{
    const KindBit& bit = kKindBits[slot][type];
    if (bit.ext) SetFlagExt(bit.mask, on);
    else SetFlag(bit.mask, on);
}

// Puts map into the slot, or empties the slot when map is null, and keeps the rule of one kind bit
// and one reference per filled slot. If the slot holds texture clip A and texture B comes in, the
// loop calls back with the clip kind and null, which releases A and clears its bit; B is then
// stored, referenced and marked. The caller keeps its own reference to map.
void GFXMaterial::SetMap(Slot slot, GFXMapType type, Resource* map)
{
    // Another kind of the same slot goes first, with its reference.
    for (uint32_t other = 1; other < kMapTypeCount; ++other)
        if (other != type && HasKindBit(slot, GFXMapType(other))) SetMap(slot, GFXMapType(other), nullptr);
    if (slot == kSlotEffectMap0) m_flagsExt &= ~kFlagExtEffectMap0SceneColor;
    NewContentStamp();

    if (HasKindBit(slot, type))
    {
        // Setting the same map again must stop here: releasing it first could drop its last
        // reference before AddRef runs.
        if (m_maps[slot] == map) return;
        if (m_maps[slot]) m_maps[slot]->Release();
    }
    m_maps[slot] = map;
    for (uint32_t other = 1; other < kMapTypeCount; ++other)
        if (kKindBits[slot][other].mask) SetKindBit(slot, GFXMapType(other), false);
    if (map)
    {
        map->AddRef();
        SetKindBit(slot, type, true);
    }
}

// These wrappers tie each pointer type to its kind bit. GetMapTexture casts by the kind alone, so
// a wrong pairing here would make it treat an object as another class.
void GFXMaterial::SetEffectMap0Texture(GFXTexture* map) { SetMap(kSlotEffectMap0, kMapTypeTexture, map); }
void GFXMaterial::SetEffectMap0TextureClip(GFXTextureClip* map) { SetMap(kSlotEffectMap0, kMapTypeTextureClip, map); }
void GFXMaterial::SetEffectMap0RenderMap(GFXRenderMap* map) { SetMap(kSlotEffectMap0, kMapTypeRenderMap, map); }
void GFXMaterial::SetEffectMap0PixelMap(GFXPixelMap* map) { SetMap(kSlotEffectMap0, kMapTypePixelMap, map); }
void GFXMaterial::SetEffectMap0Movie(MOVMovie* map) { SetMap(kSlotEffectMap0, kMapTypeMovie, map); }
void GFXMaterial::SetEffectMap1Texture(GFXTexture* map) { SetMap(kSlotEffectMap1, kMapTypeTexture, map); }
void GFXMaterial::SetEffectMap1TextureClip(GFXTextureClip* map) { SetMap(kSlotEffectMap1, kMapTypeTextureClip, map); }
void GFXMaterial::SetEffectMap1RenderMap(GFXRenderMap* map) { SetMap(kSlotEffectMap1, kMapTypeRenderMap, map); }
void GFXMaterial::SetEffectMap1PixelMap(GFXPixelMap* map) { SetMap(kSlotEffectMap1, kMapTypePixelMap, map); }
void GFXMaterial::SetEffectMap1Movie(MOVMovie* map) { SetMap(kSlotEffectMap1, kMapTypeMovie, map); }
void GFXMaterial::SetNormalMapTexture(GFXTexture* map) { SetMap(kSlotNormalMap, kMapTypeTexture, map); }
void GFXMaterial::SetNormalMapTextureClip(GFXTextureClip* map) { SetMap(kSlotNormalMap, kMapTypeTextureClip, map); }
void GFXMaterial::SetSpecularMapTexture(GFXTexture* map) { SetMap(kSlotSpecularMap, kMapTypeTexture, map); }
void GFXMaterial::SetSpecularMapTextureClip(GFXTextureClip* map) { SetMap(kSlotSpecularMap, kMapTypeTextureClip, map); }

void GFXMaterial::SetEffectMap0SceneColor(bool on)
{
    // This empties the slot of whatever kind it holds. It has to come before the flag is set,
    // because SetMap clears that flag.
    if (on) SetMap(kSlotEffectMap0, kMapTypeTexture, nullptr);
    SetFlagExt(kFlagExtEffectMap0SceneColor, on);
}

void GFXMaterial::ClearMaps()
{
    // Passing the texture kind works for any slot, since SetMap first removes a map of another
    // kind. Clearing the first slot drops the scene colour flag too.
    for (uint32_t slot = 0; slot < kSlotCount; ++slot) SetMap(Slot(slot), kMapTypeTexture, nullptr);
}

GFXMapType GFXMaterial::GetMapType(Slot slot) const
{
    if (slot >= kSlotCount) return kMapTypeUnknown;
    for (uint32_t type = 1; type < kMapTypeCount; ++type)
        if (HasKindBit(slot, GFXMapType(type))) return GFXMapType(type);
    return kMapTypeUnknown;
}

GFXTexture* GFXMaterial::GetEffectTexture(Slot slot, float time) const
{
    return GetMapTexture(GetMapType(slot), m_maps[slot], time);
}

// Turns a map of a given kind into the texture to sample. Only clips use time. The casts rely on
// type matching the object, and no reference is added here for the caller.
GFXTexture* GFXMaterial::GetMapTexture(GFXMapType type, Resource* map, float time)
{
    if (!map) return nullptr;
    switch (type)
    {
    case kMapTypeTexture: return static_cast<GFXTexture*>(map);
    case kMapTypeTextureClip: return static_cast<GFXTextureClip*>(map)->GetFrameAtTime(time);
    case kMapTypeRenderMap: return static_cast<GFXRenderMap*>(map)->GetColorTexture();
    case kMapTypePixelMap: return static_cast<GFXPixelMap*>(map)->GetTexture();
    case kMapTypeMovie: return static_cast<MOVMovie*>(map)->GetFrame();
    default: return nullptr;
    }
}

// Unlike GetEffectTexture this needs no time: a clip gives its frame 0, and render maps, pixel
// maps and movies give null.
GFXTexture* GFXMaterial::GetStillTexture(Slot slot) const
{
    Resource* map = m_maps[slot];
    if (!map) return nullptr;
    switch (GetMapType(slot))
    {
    case kMapTypeTexture: return static_cast<GFXTexture*>(map);
    case kMapTypeTextureClip: return static_cast<GFXTextureClip*>(map)->GetFrame(0);
    default: return nullptr;
    }
}

// ---------------------------------------------------------------------------------------------
// Parameter blocks

bool GFXMaterial::CreateParams(uint32_t index)
{
    // An existing block is kept with its values. The flag is set only when the block exists, which
    // Save depends on: the flag word tells a reader whether a block follows.
    if (!m_params[index]) m_params[index] = VEK_NEW(GFXMaterialMapParams, kMemoryTagMeshes);
    if (m_params[index]) m_flags |= index == 0 ? kFlagEffectMap0Params : kFlagEffectMap1Params;
    NewContentStamp();
    return m_params[index] != nullptr;
}

void GFXMaterial::FreeParams(uint32_t index)
{
    if (m_params[index]) VEK_DELETE(m_params[index]);
    m_params[index] = nullptr;
    m_flags &= ~(index == 0 ? kFlagEffectMap0Params : kFlagEffectMap1Params);
    NewContentStamp();
}

// ---------------------------------------------------------------------------------------------
// Files

bool GFXMaterial::Reload()
{
    // Drops maps and blocks before Load opens the file, so a failed reload leaves the material
    // without them. Load on its own keeps them if the header cannot be read.
    SetLoading(true);
    ClearMaps();
    FreeParams(0);
    FreeParams(1);
    SetLoading(false);
    return Load();
}

bool GFXMaterial::Load()
{
    SetLoading(true);
    File    file;
    uint8_t version = 0;
    if (!OpenAndReadHeader(file, version, kFileVersion))
    {
        SetLoading(false);
        return false;
    }
    // The file's flag words replace the maps and blocks this material held.
    ClearMaps();
    FreeParams(0);
    FreeParams(1);

    // Version tests below guard fields that older files lack, and the member then keeps its value.
    // Up to version 5 a 32-bit word stands where the type byte is now.
    if (version <= 5)
    {
        uint32_t ignored = 0;
        file.ReadUInt32(ignored);
        m_type = 1;
    }
    else
    {
        uint8_t type = m_type;
        // Versions 6 and 7 store the type one lower than it is used, so a stored 0 becomes 1. A
        // failed read keeps the current type.
        if (file.ReadUInt8(type).HasError()) type = m_type;
        else if (version <= 7) type = uint8_t(type + 1);
        m_type = type;
    }
    if (version >= 14)
    {
        file.ReadFloat(m_floats[0]).ReadFloat(m_floats[1]).ReadFloat(m_floats[2]).ReadFloat(m_floats[3]);
        // In versions 14 to 18 the first float is read but counts only for type 5; other types get
        // 1.
        if (version <= 18 && m_type != 5) m_floats[0] = 1.0f;
    }
    uint32_t fileFlags = m_flags, fileFlagsExt = m_flagsExt;
    file.ReadUInt32(fileFlags);
    if (version >= 20) file.ReadUInt32(fileFlagsExt);

    // Kind bits only say which names follow; each setter sets its own bit for a map it stores.
    uint32_t kindFlags = 0, kindFlagsExt = 0;
    AllKindBits(kindFlags, kindFlagsExt);
    m_flags    = fileFlags & ~kindFlags;
    m_flagsExt = fileFlagsExt & ~kindFlagsExt;
    // Blocks exist only where they are read.
    m_flags &= ~(kFlagEffectMap0Params | kFlagEffectMap1Params);

    m_emissive = ReadColorRGBA(file);
    m_ambient  = ReadColorRGBA(file);
    m_diffuse  = ReadColorRGBA(file);
    m_specular = ReadColorRGBA(file);
    if (version <= 11)
    {
        float shininess = 0.0f, opacity = 0.0f;
        file.ReadFloat(shininess).ReadFloat(opacity);
        m_shininess = FractionToByte(shininess);
        m_opacity   = FractionToByte(opacity);
    }
    else file.ReadUInt8(m_shininess).ReadUInt8(m_opacity);
    if (version >= 11) file.ReadUInt8(m_priority);
    if (version >= 12) file.ReadUInt8(m_depthOffset);
    if (version >= 15) file.ReadUInt8(m_opacityThreshold);
    if (version >= 17) file.ReadUInt8(m_extraByte);
    if (version >= 16) file.ReadFloat(m_floats[4]);
    if (version >= 4) file.ReadUInt8(m_addressingMode).ReadUInt8(m_filteringMode);

    // The file's own words are passed, since the members have just lost their kind bits. Before
    // version 20 there is no second word, so 0 keeps the current flags from naming maps the file
    // does not list.
    ReadMaps(file, fileFlags, version >= 20 ? fileFlagsExt : 0);

    if (version >= 7)
    {
        // Tested on the file's flags because the members' were cleared above; CreateParams sets
        // them again once a block exists.
        if (fileFlags & kFlagEffectMap0Params) ReadParams(file, 0, version);
        if (fileFlags & kFlagEffectMap1Params) ReadParams(file, 1, version);
    }
    if (version >= 18) m_fresnelColor = ReadColorRGBA(file);
    if (version <= 11) m_flags |= kFlagWriteDepth;

    file.Close();
    // SetMap and CreateParams already moved the stamp while fields were still changing; this last
    // one stands for the finished state.
    NewContentStamp();
    SetLoading(false);
    return true;
}

void GFXMaterial::ReadMaps(File& file, uint32_t flags, uint32_t flagsExt)
{
    // With no active device only the first effect map is loaded, since both capabilities then
    // count as absent.
    const GFXDevice* device        = GFXDevice::GetActive();
    const bool       multitexture  = device && device->HasCapability(GFXDevice::kCapMultipleTextureUnits);
    // Normal and specular maps are sampled by generated fragment programs only.
    const bool       surfaceMaps   = device && device->HasCapability(GFXDevice::kCapGeneratedFragmentPrograms);
    const bool       supported[kSlotCount] = {true, multitexture, surfaceMaps, surfaceMaps};

    for (uint32_t slot = 0; slot < kSlotCount; ++slot)
    {
        auto named = [&](GFXMapType type) {
            const KindBit& bit = kKindBits[slot][type];
            return bit.mask && ((bit.ext ? flagsExt : flags) & bit.mask);
        };
        for (GFXMapType type : kFileOrder)
        {
            if (!named(type)) continue;
            if (type == kMapTypeTexture)
            {
                // Suppose a slot has both the texture and the clip bit: the texture is passed over
                // and the single name is read as the clip's. Reading a name for the texture too
                // would shift the rest of the file.
                bool other = slot == kSlotEffectMap0 && (flagsExt & kFlagExtEffectMap0SceneColor);
                for (uint32_t t = kMapTypeTextureClip; t < kMapTypeCount; ++t) other = other || named(GFXMapType(t));
                if (other) continue;
            }
            String name;
            // The name is read even for an unsupported slot, to bring the file to the next name.
            // The limit keeps a damaged length within the file.
            file.ReadString(name, file.GetRemaining());
            // A file that ends before the name leaves the slot empty.
            if (file.HasError()) return;
            LoadMap(Slot(slot), type, name, supported[slot]);
        }
    }
}

void GFXMaterial::LoadMap(Slot slot, GFXMapType type, const String& name, bool supported)
{
    if (!supported)
    {
        if (slot == kSlotEffectMap1)
            Log::WarningF(kLogChannelLoadSave, kNotSupported[type], name.Chars());
        return;
    }
    ResourceFactory* factory = GetFactory();
    Resource*        map     = factory ? factory->GetResourceFromLoadPath(kResourceKinds[type], name) : nullptr;
    if (!map)
    {
        Log::WarningF(kLogChannelLoadSave, kNotLoaded[type], name.Chars());
        return;
    }
    SetMap(slot, type, map);
    map->Release(); // the setter holds its own reference
}

void GFXMaterial::ReadParams(File& file, uint32_t index, uint8_t version)
{
    if (!CreateParams(index)) return;
    GFXMaterialMapParams& params = *m_params[index];
    if (version >= 9) file.ReadUInt8(params.texGenMode);
    if (version >= 10) file.ReadUInt8(params.waveFlags);
    for (uint32_t i = 0; i < GFXMaterialMapParams::kRecordCount; ++i)
    {
        // Filled with the current wave before reading, and copied back only after a read without
        // error, so a short file cannot leave a half-read wave.
        MapParameters record = MapRecordOf(params, i);
        if (file.ReadMapParameters(record).HasError()) return; // the rest keeps its defaults
        params.waves[i].type      = record.type;
        params.waves[i].base      = record.base;
        params.waves[i].amplitude = record.amplitude;
        params.waves[i].phase     = record.phase;
        params.waves[i].frequency = record.frequency;
        params.keptByte[i]        = record.value8;
        params.keptWord[i]        = record.value16;
    }
}

void GFXMaterial::WriteParams(File& file, const GFXMaterialMapParams& params) const
{
    file.WriteUInt8(params.texGenMode).WriteUInt8(params.waveFlags);
    for (uint32_t i = 0; i < GFXMaterialMapParams::kRecordCount; ++i)
    {
        file.WriteMapParameters(MapRecordOf(params, i));
    }
}

bool GFXMaterial::Save()
{
    File file;
    if (!WriteHeader(file, kFileVersion)) return false;
    // The order here must match what Load reads for kFileVersion. A new or moved field needs a
    // higher version and a matching test in Load, or existing files would be read out of step.
    file.WriteUInt8(m_type);
    for (uint32_t i = 0; i < 4; ++i) file.WriteFloat(m_floats[i]);
    file.WriteUInt32(m_flags).WriteUInt32(m_flagsExt);
    WriteColorRGBA(file, m_emissive);
    WriteColorRGBA(file, m_ambient);
    WriteColorRGBA(file, m_diffuse);
    WriteColorRGBA(file, m_specular);
    file.WriteUInt8(m_shininess).WriteUInt8(m_opacity).WriteUInt8(m_priority).WriteUInt8(m_depthOffset);
    file.WriteUInt8(m_opacityThreshold).WriteUInt8(m_extraByte).WriteFloat(m_floats[4]);
    file.WriteUInt8(m_addressingMode).WriteUInt8(m_filteringMode);
    // One name per slot that holds a map, in slot order: its kind bit tells the reader which.
    for (uint32_t slot = 0; slot < kSlotCount; ++slot)
        if (m_maps[slot] && GetMapType(Slot(slot)) != kMapTypeUnknown) file.WriteString(m_maps[slot]->GetName());
    if (m_params[0]) WriteParams(file, *m_params[0]);
    if (m_params[1]) WriteParams(file, *m_params[1]);
    WriteColorRGBA(file, m_fresnelColor);
    return file.Close();
}

bool GFXMaterial::GetDependencies(uint32_t kindFilter, ResourceRefList& list, bool modifiedOnly) const
{
    bool added = false;
    for (uint32_t slot = 0; slot < kSlotCount; ++slot)
    {
        Resource* map = m_maps[slot];
        const GFXMapType type = GetMapType(Slot(slot));
        if (!map || type == kMapTypeUnknown) continue;
        const uint32_t kind = kResourceKinds[type];
        // A filter of one kind or of all kinds selects the map itself, and modifiedOnly then
        // leaves out unmodified ones.
        if ((kindFilter == kind || kindFilter == kResourceTypeAll) && (!modifiedOnly || map->IsModified()))
            if (list.AddUnique(uint8_t(kind), map->GetName())) added = true;
        // These kinds are asked for their own dependencies even when the filter left them out: a
        // search for textures still reaches those reported by a clip.
        if (type == kMapTypeTextureClip || type == kMapTypeRenderMap || type == kMapTypeMovie)
            if (map->GetDependencies(kindFilter, list, modifiedOnly)) added = true;
    }
    return added;
}
