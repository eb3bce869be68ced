/*
 * Keeps lightmaps by object identifier in m_lightmaps and shows them on mesh instances as RGB
 * textures. SetLightmap and Load build entries through NewEntry and FillEntry, with BuildTexture
 * making the texture; CopyLightmap shares a texture already made. An entry owns its pixel copy and
 * one texture reference, and FreeEntry has to give both back before the entry is dropped. Save
 * prunes the table, then writes what Load reads. ComputeMeshSubsetVertexColors stands apart: it
 * bakes the scene's lights into a vertex colour buffer and touches no entry.
 */
#include "EngineCore/HighLevel/Scene/SceneLightmapManager.h"
#include <cmath>
#include "EngineCore/HighLevel/Game/Game.h"
#include "EngineCore/HighLevel/Object/Object.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectLightAttributes.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectShapeAttributes.h"
#include "EngineCore/HighLevel/Scene/Scene.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/Kernel/ResourceFactory.h"
#include "EngineCore/Kernel/ResourceType.h"
#include "EngineCore/LowLevel/Core/Compression.h"
#include "EngineCore/LowLevel/Core/File.h"
#include "EngineCore/LowLevel/Core/HashTableListed.h"
#include "EngineCore/LowLevel/Core/ImageUtils.h"
#include "EngineCore/LowLevel/Core/Log.h"
#include "EngineCore/LowLevel/Core/Memory.h"
#include "EngineCore/LowLevel/Graphics/GFXDevice.h"
#include "EngineCore/LowLevel/Graphics/GFXMaterial.h"
#include "EngineCore/LowLevel/Graphics/GFXMesh.h"
#include "EngineCore/LowLevel/Graphics/GFXMeshInstance.h"
#include "EngineCore/LowLevel/Graphics/GFXMeshSubset.h"
#include "EngineCore/LowLevel/Graphics/GFXTexture.h"
#include "EngineCore/LowLevel/Graphics/GFXVertexBuffer.h"

namespace
{
const char* const kSourcePath = "SceneLightmapManager.cpp";

const char* const kMessageUnknownFormat = "Lightmap of object %u refused: unknown format %u";

// Lengths below this are taken for zero when light and normal directions are normalised.
constexpr float kMinSquaredLength = 1e-10f;
// Intensities at or below this add nothing: grazing light.
constexpr float kMinIncidence = 0.001f;

// Returns null for a size of zero as well as for one over 32 bits, so callers treat an empty image
// like a failed allocation. For example 65535 x 65535 pixels at 3 bytes come to 12884508675 bytes
// and are refused instead of being cut to 32 bits. Memory::Free has to be given the same size
// later.
uint8_t* AllocBytes(uint64_t size, uint32_t line)
{
    if (size == 0 || size > 0xFFFFFFFFull) return nullptr;
    return static_cast<uint8_t*>(Memory::Alloc(uint32_t(size), kMemoryTagTextures, kSourcePath, line));
}

// Bytes of an image of the format; 0 for any other format.
uint64_t ImageSize(uint32_t format, uint16_t width, uint16_t height)
{
    const uint64_t pixels = uint64_t(width) * height;
    if (format == SceneLightmapManager::kFormatRGB) return pixels * 3;
    if (format == SceneLightmapManager::kFormatRGB565) return pixels * 2;
    return 0;
}

// The power of two nearest to value (value >= 1); the lower one on a tie.
uint64_t NearestPowerOfTwo(uint32_t value)
{
    // Works in 64 bits because the doubling passes 32 bits for values from 2147483648 up. With
    // 1500, lower stops at 1024 and upper is 2048; the distances are 476 and 548, so 1024 is
    // chosen. With 1536 both distances are 512 and the tie goes to 1024.
    uint64_t lower = 1;
    while (lower * 2 <= value) lower *= 2;
    const uint64_t upper = lower * 2;
    return (value - lower <= upper - value) ? lower : upper;
}

// Callers have to test the returned object and not instance, which can be left non-null when it
// has no mesh. A null scene ends in null too, so a non-null result also proves that m_scene is
// set.
Object* FindShapeWithMesh(Scene* scene, uint32_t objectID, GFXMeshInstance*& instance)
{
    instance       = nullptr;
    Object* object = scene ? scene->GetObjectByID(objectID) : nullptr;
    if (!object || !object->HasKind(ObjectAttributes::kTypeShape)) return nullptr;
    ObjectShapeAttributes* shape = object->GetShapeAttributes();
    instance                     = shape ? shape->GetMeshInstance() : nullptr;
    if (!instance || !instance->GetMesh()) return nullptr;
    return object;
}

// Channel c of a 0xRRGGBBAA colour: 0 red, 1 green, 2 blue, 3 alpha.
inline float Channel(uint32_t color, uint32_t c) { return float((color >> (24 - 8 * c)) & 0xFF); }

// Truncated and kept to a byte; a NaN ends at 0, never in a conversion.
inline int ToByte(float v) { return !(v > 0.0f) ? 0 : (v >= 255.0f ? 255 : int(v)); }

// (a / 255) x (b / 255) x 255, truncated and kept to a byte.
inline int ModulateChannel(float a, float b) { return ToByte((a / 255.0f) * (b / 255.0f) * 255.0f); }

// The negated comparison makes a NaN length give the zero vector as well. LightIntensity takes the
// resulting dot product of 0 for no light, so degenerate normals need no check of their own.
Vector3 NormalizedOrZero(const Vector3& v)
{
    const float squared = v.GetSquaredLength();
    if (!(squared > kMinSquaredLength)) return Vector3(0.0f, 0.0f, 0.0f);
    return v * (1.0f / std::sqrt(squared));
}

// A light kept for a bake, with what the vertex loop needs of it.
struct BakeLight
{
    uint16_t type;
    uint32_t flags;
    Vector3  position;
    Vector3  direction; // global Z axis
    float    range;
    float    linear, quadratic, cutoff;
    int      color[3]; // light colour times the material's diffuse, per channel
};

// The intensity of one light at a vertex; 0 or below when it adds nothing.
float LightIntensity(const BakeLight& light, const Vector3& position, const Vector3& normal)
{
    if (light.type == ObjectLightAttributes::kLightTypeDirectional)
    {
        // The direction is used without negation: a surface is lit when its normal points the same
        // way as the light's global Z axis.
        const float f = Vector3::Dot(light.direction, normal);
        return f > kMinIncidence ? f : 0.0f;
    }
    if (light.type != ObjectLightAttributes::kLightTypePoint) return 0.0f;

    const Vector3 toLight    = light.position - position;
    const float   squared    = toLight.GetSquaredLength();
    const bool    attenuated = (light.flags & ObjectLightAttributes::kFlagAttenuation) != 0;
    // Besides cutting off vertices at or beyond the range, this turns away a range of zero, which
    // would otherwise be the divisor of t further down.
    if (!attenuated && light.range * light.range <= squared) return 0.0f;
    const float d  = std::sqrt(squared);
    // A vertex that coincides with the light gets a zero vector here, so nl is 0 and the next test
    // leaves before the attenuation formula can divide by zero.
    const float nl = Vector3::Dot(NormalizedOrZero(toLight), normal);
    if (!(nl > kMinIncidence)) return 0.0f;
    if (attenuated)
    {
        // Can exceed 1 close to the light; the vertex loop limits the outcome. With range 10,
        // quadratic 0.5, linear 1 and a distance of 4, the divisor is 0.5 x 16 + 4 = 12 and att is
        // about 0.83.
        const float att = light.range / (light.quadratic * squared + light.linear * d);
        if (!(att > light.cutoff)) return 0.0f;
        return att * nl;
    }
    // At range 10 and distance 5, t is 0.5: the squared falloff leaves 0.25 of nl, the other curve
    // 0.75.
    const float t = d / light.range;
    if (light.flags & ObjectLightAttributes::kFlagSquaredFalloff) return nl * (1.0f - t) * (1.0f - t);
    return (1.0f - t * t) * nl;
}
} // namespace

SceneLightmapManager::SceneLightmapManager() : m_scene(nullptr) {}

SceneLightmapManager::~SceneLightmapManager() { Clear(); }

// Leaves the entry empty, so a second call does nothing. Taking it out of its table or list is the
// caller's part.
void SceneLightmapManager::FreeEntry(Lightmap& entry)
{
    if (entry.pixels) Memory::Free(entry.pixels, entry.pixelsSize);
    entry.pixels     = nullptr;
    entry.pixelsSize = 0;
    if (entry.texture) entry.texture->Release();
    entry.texture = nullptr;
}

// Zero means that no lightmap is to be shown; it comes from a missing device or a game option of
// 0. A non-zero option is rounded to a power of two and can only lower the device's limit: on a
// device that takes 8192, an option of 1500 gives 1024; on one that takes 4096, an option of 10000
// rounds to 8192 and the limit stays 4096.
uint32_t SceneLightmapManager::ComputeSizeLimit()
{
    const GFXDevice* device = GFXDevice::GetActive();
    uint32_t         limit  = device ? device->GetCaps().maxTextureSize : 0;
    if (Game* game = Kernel::GetInstance().GetCurrentGame())
    {
        const uint32_t option = game->GetOption(Game::kOptionMaxLightmapSize);
        if (option == 0) return 0;
        const uint64_t p = NearestPowerOfTwo(option);
        if (limit >= p) limit = uint32_t(p);
    }
    return limit;
}

bool SceneLightmapManager::SetLightmap(uint32_t objectID, uint8_t format, uint16_t width, uint16_t height,
                                       const void* pixels)
{
    // Only the two formats have a known pixel size; anything else would be read as three
    // bytes a pixel, past an image that holds fewer.
    if (format != kFormatRGB && format != kFormatRGB565)
    {
        Log::WarningF(kLogChannelNone, kMessageUnknownFormat, objectID, uint32_t(format));
        return false;
    }
    // The old entry goes before the object is looked up, so an identifier with no usable shape
    // ends without a lightmap. An unknown format, turned away above, leaves the old entry in
    // place.
    RemoveLightmap(objectID);
    GFXMeshInstance* instance = nullptr;
    if (!FindShapeWithMesh(m_scene, objectID, instance)) return false;

    Lightmap entry = NewEntry(format, width, height);
    if (!m_lightmaps.Add(objectID, entry))
    {
        // Only the texture has to be given back, as no pixels are allocated yet.
        if (entry.texture) entry.texture->Release();
        return false;
    }
    // Filled through the table's own copy: pixels allocated for the local entry would not reach
    // the table.
    FillEntry(*m_lightmaps.Get(objectID), pixels, instance);
    return true;
}

// Makes an entry with no image yet. The texture is null without a resource factory; otherwise its
// contents come later, from BuildTexture. The caller owns its reference until a table or list
// takes the entry.
SceneLightmapManager::Lightmap SceneLightmapManager::NewEntry(uint8_t format, uint16_t width, uint16_t height)
{
    ResourceFactory* factory = Kernel::GetInstance().GetResourceFactory();
    Lightmap         entry   = {format, width, height, nullptr, 0, nullptr};
    entry.texture = factory ? static_cast<GFXTexture*>(factory->CreateTemporaryResource(kResourceTypeTexture)) : nullptr;
    return entry;
}

// Texture and kept image are independent: either may fail and leave the other in use. When the
// copy cannot be made, pixels stays null and Save writes the entry without an image. No length is
// passed, so the source has to hold as many bytes as the format, width and height call for.
void SceneLightmapManager::FillEntry(Lightmap& entry, const void* pixels, GFXMeshInstance* instance)
{
    if (entry.texture && pixels) BuildTexture(entry, pixels, instance);

    // The player draws from the texture alone; only authoring keeps the image to save it.
    if (Kernel::GetInstance().GetRunMode() != 0 || !pixels) return;
    const uint64_t size = ImageSize(entry.format, entry.width, entry.height);
    entry.pixels        = AllocBytes(size, __LINE__);
    if (entry.pixels)
    {
        entry.pixelsSize = uint32_t(size);
        std::memcpy(entry.pixels, pixels, size_t(size));
    }
}

// Hands the texture three bytes a pixel whatever the source format, so RGB565 data is first
// unpacked into a buffer of its own. When an allocation or Create fails, the instance is not given
// the texture.
void SceneLightmapManager::BuildTexture(Lightmap& entry, const void* pixels, GFXMeshInstance* instance)
{
    const uint32_t width  = entry.width;
    const uint32_t height = entry.height;
    const uint64_t size   = uint64_t(width) * height * 3;
    if (size == 0 || size > 0xFFFFFFFFull) return;

    const uint8_t* rgb      = static_cast<const uint8_t*>(pixels);
    uint8_t*       expanded = nullptr;
    if (entry.format == kFormatRGB565)
    {
        expanded = AllocBytes(size, __LINE__);
        if (!expanded) return;
        ImageUtils::UnpackRGB565(width, height, 3, static_cast<const uint16_t*>(pixels), expanded);
        rgb = expanded;
    }

    const uint32_t limit = ComputeSizeLimit();
    // Only the display is switched off: the entry stays in the table, and FillEntry can still keep
    // its image for saving.
    if (limit == 0) instance->SetLightmap(nullptr);
    else if (width > limit || height > limit)
    {
        // Each side is limited on its own, so the proportions may change: 4096 x 512 with a limit
        // of 1024 becomes 1024 x 512, or 1572864 bytes.
        const uint32_t w       = width < limit ? width : limit;
        const uint32_t h       = height < limit ? height : limit;
        const uint64_t smaller = uint64_t(w) * h * 3;
        if (uint8_t* resampled = AllocBytes(smaller, __LINE__))
        {
            ImageUtils::Resample(width, height, 3, rgb, w, h, resampled, 0);
            if (entry.texture->Create(uint16_t(w), uint16_t(h), 1, GFXTexture::kUsageStatic, 0, 0, resampled,
                                      uint32_t(smaller), GFXTexture::kFormatRGB, 1))
                instance->SetLightmap(entry.texture);
            Memory::Free(resampled, uint32_t(smaller));
        }
    }
    else if (entry.texture->Create(uint16_t(width), uint16_t(height), 1, GFXTexture::kUsageStatic, 0, 0, rgb,
                                   uint32_t(size), GFXTexture::kFormatRGB, 1))
        instance->SetLightmap(entry.texture);

    if (expanded) Memory::Free(expanded, uint32_t(size));
}

// Gives an object the lightmap of an existing entry: the image is duplicated, the texture shared.
// The instance displays the texture passed as shown, which need not be the entry's own.
bool SceneLightmapManager::CopyLightmap(uint32_t objectID, const Lightmap& source, GFXTexture* shown)
{
    RemoveLightmap(objectID);
    GFXMeshInstance* instance = nullptr;
    if (!FindShapeWithMesh(m_scene, objectID, instance)) return false;
    Lightmap entry = {source.format, source.width, source.height, nullptr, 0, source.texture};
    if (source.pixels && source.pixelsSize)
    {
        entry.pixels = AllocBytes(source.pixelsSize, __LINE__);
        if (!entry.pixels) return false;
        std::memcpy(entry.pixels, source.pixels, source.pixelsSize);
        entry.pixelsSize = source.pixelsSize;
    }
    if (!m_lightmaps.Add(objectID, entry))
    {
        if (entry.pixels) Memory::Free(entry.pixels, entry.pixelsSize);
        return false;
    }
    // The reference is taken only once the table holds the entry, so the failure paths above have
    // none to give back.
    if (entry.texture) entry.texture->AddRef();
    instance->SetLightmap(shown);
    return true;
}

// Changes only the table and what its entry owns; the mesh instance is not told. An identifier
// without an entry is no error.
void SceneLightmapManager::RemoveLightmap(uint32_t objectID)
{
    uint32_t index;
    if (!m_lightmaps.Find(objectID, index)) return;
    FreeEntry(m_lightmaps.GetValueAt(index));
    m_lightmaps.RemoveAt(index);
}

// An entry is kept only while its object has a mesh, the instance carries the lightmap UV flag and
// at least one subset has a UV buffer. With a null scene every entry goes.
void SceneLightmapManager::PruneLightmaps()
{
    for (uint32_t i = 0; i < m_lightmaps.GetCount();)
    {
        GFXMeshInstance* instance = nullptr;
        bool             keep     = false;
        if (FindShapeWithMesh(m_scene, m_lightmaps.GetKeyAt(i), instance) &&
            (instance->GetStateFlags() & GFXMeshInstance::kStateLightmapUVs))
        {
            const uint32_t subsets = instance->GetMesh()->GetSubsetCount();
            for (uint32_t s = 0; s < subsets && !keep; ++s) keep = instance->GetSubsetLightmapUVBuffer(s) != nullptr;
        }
        if (keep)
        {
            ++i;
            continue;
        }
        // The index is not advanced after a removal, since the next entry moves into the freed
        // slot.
        FreeEntry(m_lightmaps.GetValueAt(i));
        m_lightmaps.RemoveAt(i);
    }
}

void SceneLightmapManager::Clear()
{
    for (uint32_t i = 0; i < m_lightmaps.GetCount(); ++i) FreeEntry(m_lightmaps.GetValueAt(i));
    m_lightmaps.Empty(true);
}

// Pruning comes before the count is written, so the count matches the entries that follow, and
// saving may shrink the table. An entry header takes 4 + 1 + 2 + 2 + 4 = 13 bytes. An entry with
// no kept image is written with size 0 and no data, and Load passes over it.
bool SceneLightmapManager::Save(File& file)
{
    PruneLightmaps();
    file.WriteUInt8(kSectionVersion);
    file.WriteUInt32(m_lightmaps.GetCount());
    for (uint32_t i = 0; i < m_lightmaps.GetCount(); ++i)
    {
        const Lightmap& entry = m_lightmaps.GetValueAt(i);
        const uint32_t  size  = entry.pixels ? entry.pixelsSize : 0;
        file.WriteUInt32(m_lightmaps.GetKeyAt(i));
        file.WriteUInt8(uint8_t(entry.format));
        file.WriteUInt16(entry.width);
        file.WriteUInt16(entry.height);
        file.WriteUInt32(size);
        if (size) file.WriteCompressed(entry.pixels, 1, size);
    }
    return true;
}

// Works in three passes: list the entries with the place of their images, read the images in
// identifier order, then merge the result into the table. Unusable entries are dropped without
// failing the rest, and the result is true on each path.
bool SceneLightmapManager::Load(File& file)
{
    // Everything is bounded by the section the scene opened for us (or the data when none).
    const uint32_t end = file.GetReadEnd();
    // Gives zero once the position has passed the end, where the plain subtraction would wrap to a
    // huge number.
    auto left = [&file, end]() -> uint32_t {
        return file.GetPosition() < end ? uint32_t(end - file.GetPosition()) : 0;
    };

    // The usable entries are listed in file order with where their image lies, and set once
    // all are listed: by identifier, each at once, so that the order of the identifiers does
    // not matter to the cost (setting them in turn moved the table's tail for every one out of
    // order). What is left is what setting them in turn leaves.
    struct Listed
    {
        uint8_t  format;
        uint16_t width, height;
        uint32_t size, at, stored; // stored 0: raw bytes (before version 2)
    };
    Array<uint32_t, kMemoryTagTextures> ids;
    Array<Listed, kMemoryTagTextures>   listed;

    uint8_t  version = 0;
    uint32_t count   = 0;
    file.ReadUInt8(version).ReadUInt32(count);
    for (uint32_t i = 0; i < count && left() >= kEntryHeaderSize; ++i)
    {
        uint32_t objectID = 0, size = 0;
        uint8_t  format = 0;
        uint16_t width = 0, height = 0;
        file.ReadUInt32(objectID).ReadUInt8(format).ReadUInt16(width).ReadUInt16(height).ReadUInt32(size);
        if (size == 0) continue;

        // Where the image ends, and how many pixel bytes its stored bytes can stand for.
        const uint32_t start  = file.GetPosition();
        uint32_t       stored = 0;
        uint64_t       span = 0, justified = 0;
        if (version < 2)
        {
            // Stops the loop instead of skipping on: with a length that overruns the section, the
            // start of the next entry is unknown.
            if (size > left()) break;
            span = justified = size;
        }
        else
        {
            if (left() < 4) break;
            file.ReadUInt32(stored);
            if (stored > left()) break;
            span      = 4 + uint64_t(stored);
            // Keeps a few stored bytes from asking for a huge allocation. A stored length of 0
            // justifies nothing, so such an entry is dropped and 0 stays free to mark raw bytes in
            // Listed.
            justified = uint64_t(stored) * Compression::kMaxInflateRatio;
        }
        const uint32_t at = file.GetPosition();
        // The position moves on before the entry is judged, so that skipping it still lands on the
        // next header.
        file.SetPosition(uint32_t(start + span));

        if (format != kFormatRGB && format != kFormatRGB565)
            Log::WarningF(kLogChannelNone, kMessageUnknownFormat, objectID, uint32_t(format));
        // Also drops the unknown formats warned of above, for which ImageSize gives 0 while size
        // is not 0. A 64 x 64 image has to be 12288 bytes in RGB and 8192 in RGB565.
        if (ImageSize(format, width, height) != size || size > justified) continue;
        const Listed entry = {format, width, height, size, at, version < 2 ? 0u : stored};
        ListEntry(ids, listed, objectID, entry); // an entry the list cannot hold is skipped
    }

    Array<uint32_t> order;
    if (!HashTableSearch<uint32_t>::SortedOrder(ids.GetItems(), ids.GetCount(), order)) return true;
    const uint32_t                      resume = file.GetPosition();
    Array<uint32_t, kMemoryTagTextures> setKeys, newKeys;
    Array<Lightmap, kMemoryTagTextures> newEntries;
    for (uint32_t k = 0; k < order.GetCount();)
    {
        const uint32_t objectID = ids[order[k]];
        // Equal identifiers lie side by side in order. Identifiers 7, 3, 7 give the order 1, 0, 2:
        // first a run with entry 1 alone, then one with entries 0 and 2, of which 2 is tried
        // first.
        uint32_t       run      = k + 1;
        while (run < order.GetCount() && ids[order[run]] == objectID) ++run;
        // The last entry of the identifier whose image reads is the one that stays; the
        // earlier ones would each be replaced by it.
        for (uint32_t r = run; r-- > k;)
        {
            const Listed& e     = listed[order[r]];
            uint8_t*      image = AllocBytes(e.size, __LINE__);
            if (!image) continue;
            bool read = true;
            if (e.stored == 0)
            {
                file.SetPosition(e.at);
                file.ReadBytes(image, 1, e.size);
            }
            else
            {
                // Unpacked straight from the file's buffer, without moving the position. A result
                // of another length than announced counts as unread, and the loop then tries the
                // identifier's earlier entry.
                uint32_t produced = e.size;
                read = Compression::Uncompress(file.GetConstBuffer().GetData() + e.at, e.stored, image, produced) &&
                       produced == e.size;
            }
            // The identifier is noted before its object is looked up: as in SetLightmap, an image
            // that cannot be placed still costs the identifier its old entry.
            if (read)
            {
                // Without room to note it, the identifier's old entry goes now.
                if (setKeys.Add(objectID) == Array<uint32_t, kMemoryTagTextures>::kInvalidIndex) RemoveLightmap(objectID);
                GFXMeshInstance* instance = nullptr;
                if (FindShapeWithMesh(m_scene, objectID, instance))
                {
                    Lightmap entry = NewEntry(e.format, e.width, e.height);
                    FillEntry(entry, image, instance);
                    if (!ListEntry(newKeys, newEntries, objectID, entry)) FreeEntry(entry);
                }
            }
            Memory::Free(image, e.size);
            if (read) break;
        }
        k = run;
    }
    // Reading raw images moved the position back into the section; it has to end behind the last
    // entry listed.
    file.SetPosition(resume);

    // What the table held under an identifier the section set goes, as setting it takes it.
    auto release = [](Lightmap& entry) { FreeEntry(entry); };
    if (!setKeys.IsEmpty() && !m_lightmaps.IsEmpty())
    {
        // Surviving entries are moved out, then the table is emptied and refilled in one go. The
        // copies carry the pointers, so ownership moves with them and the table's versions must
        // not be freed as well.
        Array<uint32_t, kMemoryTagTextures> heldKeys;
        Array<Lightmap, kMemoryTagTextures> held;
        for (uint32_t i = 0; i < m_lightmaps.GetCount(); ++i)
        {
            uint32_t  at    = 0;
            Lightmap& entry = m_lightmaps.GetValueAt(i);
            // setKeys was filled in identifier order, so it can be searched as it stands. An entry
            // that the held lists cannot take is freed here, because emptying the table would lose
            // its pointers.
            if (HashTableSearch<uint32_t>::Find(setKeys.GetItems(), setKeys.GetCount(), m_lightmaps.GetKeyAt(i), at) ||
                !ListEntry(heldKeys, held, m_lightmaps.GetKeyAt(i), entry))
                FreeEntry(entry);
        }
        m_lightmaps.Empty(true);
        AddListedEntries(m_lightmaps, heldKeys, held, release);
    }
    AddListedEntries(m_lightmaps, newKeys, newEntries, release);
    return true;
}

// Writes ambient, emissive and baked light into one subset's colours. The checks, both locks and
// the choice of lights come before the first write, so a false result leaves the colours as they
// were. The vertex counts have to match because one index runs through both buffers.
bool SceneLightmapManager::ComputeMeshSubsetVertexColors(uint32_t objectID, uint32_t subset)
{
    typedef GFXVertexBuffer VB;
    GFXMeshInstance* instance = nullptr;
    Object*          object   = FindShapeWithMesh(m_scene, objectID, instance);
    if (!object || subset >= instance->GetMesh()->GetSubsetCount()) return false;
    if (!(instance->GetStateFlags() & GFXMeshInstance::kStateVertexColors)) return false;
    VB*                colors   = instance->GetSubsetVertexColorBuffer(subset);
    const GFXMeshSubset* part   = instance->GetMesh()->GetSubset(subset);
    VB*                vertices = part ? part->GetVertexBuffer() : nullptr;
    if (!colors || !vertices) return false;
    const GFXMaterial* material = instance->GetSubsetMaterial(subset);
    if (!material || !(material->GetFlags() & GFXMaterial::kFlagVertexColors)) return false;
    if (vertices->GetVertexCount() != colors->GetVertexCount()) return false;
    if ((vertices->GetLockMode() & VB::kLockModeWrite) || (colors->GetLockMode() & VB::kLockModeRead)) return false;
    if (!vertices->HasComponent(VB::kComponentPosition) || !colors->HasComponent(VB::kComponentColor)) return false;

    // A buffer that is already locked in a fitting mode is used as it is and left locked; only
    // locks taken here are undone, on success and on failure.
    const bool lockVertices = vertices->GetLockMode() == VB::kLockModeNone;
    const bool lockColors   = colors->GetLockMode() == VB::kLockModeNone;
    if (lockVertices && !vertices->Lock(VB::kLockModeRead, 0, 0, 0)) return false;
    if (lockColors && !colors->Lock(VB::kLockModeWrite, 0, 0, 0))
    {
        if (lockVertices) vertices->Unlock();
        return false;
    }

    // The lights, chosen once for every vertex.
    const uint32_t diffuse = material->GetDiffuse();
    Array<BakeLight, kMemoryTagTextures> lights;
    bool           complete = true;
    const Scene::ObjectSet& lightObjects = m_scene->GetKindList(Scene::kListLight);
    for (uint32_t i = 0; i < lightObjects.GetCount() && complete; ++i)
    {
        Object*                light      = lightObjects.GetKeyAt(i);
        ObjectLightAttributes* attributes = light ? light->GetLightAttributes() : nullptr;
        if (!attributes || !light->IsVisible()) continue;
        if (!(attributes->GetClipMask() & instance->GetLightMask())) continue;
        const uint32_t flags = attributes->GetFlags();
        if (!(flags & ObjectLightAttributes::kFlagActive) ||
            (flags & (ObjectLightAttributes::kFlagDynamic | ObjectLightAttributes::kFlagLightsNothing)))
            continue;
        const uint32_t color = attributes->GetColor();
        // The alpha byte does not count: a light with black colour channels adds nothing.
        if ((color & 0xFFFFFF00u) == 0) continue;
        Object* parent = light->GetParent();
        if ((flags & ObjectLightAttributes::kFlagParentOnly) && parent != object) continue;
        if ((flags & ObjectLightAttributes::kFlagBelowParent) && !(parent && parent->IsAncestorOf(object))) continue;

        BakeLight b;
        b.type      = attributes->GetType();
        b.flags     = flags;
        b.position  = light->GetTransform().GetGlobalTranslation();
        b.direction = light->GetTransform().GetGlobalZAxis();
        b.range     = attributes->GetScaledRange();
        b.linear    = attributes->GetAttenuationLinear();
        b.quadratic = attributes->GetAttenuationQuadratic();
        b.cutoff    = attributes->GetAttenuationThreshold();
        // Folding in the diffuse colour here spares the vertex loop a product. A light channel of
        // 200 on a diffuse of 128 gives 200 x 128 / 255 = 100.39, kept as 100.
        for (uint32_t c = 0; c < 3; ++c) b.color[c] = ModulateChannel(Channel(color, c), Channel(diffuse, c));
        complete = lights.Add(b) != Array<BakeLight, kMemoryTagTextures>::kInvalidIndex;
    }
    if (!complete)
    {
        // Without every light the colours would be wrong: leave them as they were.
        if (lockColors) colors->Unlock();
        if (lockVertices) vertices->Unlock();
        return false;
    }

    int base[3];
    for (uint32_t c = 0; c < 3; ++c)
    {
        // The base each vertex starts from, lit or not. Ambient channels of 128 and 128 give 64;
        // with an emissive of 200 the sum is 264 and is held at 255.
        const int sum = ModulateChannel(Channel(material->GetAmbient(), c), Channel(m_scene->GetAmbientColor(), c)) +
                        int(Channel(material->GetEmissive(), c));
        base[c] = sum > 255 ? 255 : sum;
    }

    const uint8_t* source        = vertices->GetData();
    uint8_t*       target        = const_cast<uint8_t*>(colors->GetData());
    const uint32_t sourceStride  = vertices->GetStride();
    const uint32_t targetStride  = colors->GetStride();
    const int8_t   positionAt    = vertices->GetComponentOffset(VB::kComponentPosition);
    const int8_t   normalAt      = vertices->GetComponentOffset(VB::kComponentNormal);
    const int8_t   colorAt       = colors->GetComponentOffset(VB::kComponentColor);
    Transform&     transform     = object->GetTransform();
    for (uint32_t v = 0; v < vertices->GetVertexCount(); ++v)
    {
        const uint8_t* at       = source + size_t(v) * sourceStride;
        Vector3        position = VB::ReadVector(at + positionAt);
        // Without normals the vector is zero, no light passes the incidence test, and the vertex
        // ends with the base colour.
        Vector3        normal   = normalAt >= 0 ? VB::ReadVector(at + normalAt) : Vector3(0.0f, 0.0f, 0.0f);
        transform.LocalToGlobal(position, true, true, true, true);
        // Only the first flag differs from the call for the position: a normal is a direction and
        // must not take the object's translation. Its length is restored afterwards, as the
        // transform may scale it.
        transform.LocalToGlobal(normal, false, true, true, true);
        normal = NormalizedOrZero(normal);

        int color[3] = {base[0], base[1], base[2]};
        for (uint32_t l = 0; l < lights.GetCount(); ++l)
        {
            const BakeLight& light = lights[l];
            const float      f     = LightIntensity(light, position, normal);
            if (!(f > 0.0f)) continue;
            for (uint32_t c = 0; c < 3; ++c)
            {
                // With f at 0.5 and a light channel of 101, x is about 0.198 and add is 50; on top
                // of 230 the channel stops at 255. An f above 1, possible near an attenuated
                // light, is limited the same way.
                const float x   = f * float(light.color[c]) / 255.0f;
                const int   add = x > 1.0f ? 255 : ToByte(x * 255.0f);
                color[c]        = color[c] + add > 255 ? 255 : color[c] + add;
            }
        }
        // Three bytes are written; a fourth one in the colour keeps its value.
        uint8_t* out = target + size_t(v) * targetStride + colorAt;
        out[0]       = uint8_t(color[0]);
        out[1]       = uint8_t(color[1]);
        out[2]       = uint8_t(color[2]);
    }

    if (lockColors) colors->Unlock();
    if (lockVertices) vertices->Unlock();
    return true;
}
