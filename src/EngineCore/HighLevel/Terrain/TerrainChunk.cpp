/*
 * Loads, saves, copies and maintains one terrain square with its height grid, texture names and
 * vegetation instances. Write emits a single layout, with three texture names and no scale bytes,
 * while Read also accepts older layouts by version. The chunk's position lives in the scene
 * object's transform, so SetObject has to come before Read for the stored position to take effect.
 * SortVegetationInstances uses that same position to reorder one vegetation entry farthest first,
 * and skips the work while the camera has barely moved.
 */
#include "EngineCore/HighLevel/Terrain/TerrainChunk.h"
#include <algorithm>
#include <cmath>
#include "EngineCore/HighLevel/Object/Object.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectShapeAttributes.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/Kernel/ResourceFactory.h"
#include "EngineCore/Kernel/ResourceType.h"
#include "EngineCore/LowLevel/Core/File.h"
#include "EngineCore/LowLevel/Graphics/GFXMaterial.h"
#include "EngineCore/LowLevel/Graphics/GFXMeshInstance.h"

namespace
{
constexpr uint32_t kEntryHeaderBytes = 8;  // layer index and instance count
constexpr uint32_t kInstanceBytes    = 25; // position, axes and colour
} // namespace

TerrainChunk::TerrainChunk() : m_flags(0), m_box(Vector3::Zero(), Vector3::Zero()), m_object(nullptr) {}

TerrainChunk::~TerrainChunk()
{
    if (m_object) m_object->Release();
    m_object = nullptr;
}

void TerrainChunk::SetObject(Object* object)
{
    // Setting the object already held skips the release, which could otherwise destroy the object
    // being kept.
    if (m_object && m_object != object) m_object->Release();
    m_object = object;
}

void TerrainChunk::SetMesh(GFXMesh* mesh)
{
    ObjectShapeAttributes* shape = m_object ? m_object->GetShapeAttributes() : nullptr;
    if (!shape || !shape->SetMesh(mesh)) return;
    ResourceFactory* factory  = Kernel::GetInstance().GetResourceFactory();
    GFXMaterial*     material = factory ? static_cast<GFXMaterial*>(factory->CreateTemporaryResource(kResourceTypeMaterial)) : nullptr;
    if (material)
    {
        material->SetShadowReceiver(true);
        material->SetShadowCaster(true);
    }
    // A chunk object has no children: this refreshes its own transform and bounds.
    m_object->UpdateGlobalTransform(true);
    // The new mesh changes the bounds whether or not a material could be created, so the refresh
    // above comes before this return.
    if (!material) return;
    shape->GetMeshInstance()->SetSubsetMaterial(0, material);
    material->Release(); // the instance holds its own reference
}

const String& TerrainChunk::GetTextureName(uint32_t layer) const
{
    static const String empty;
    return layer < 3 ? m_textureNames[layer] : empty;
}

// Gives the smaller of the distance to end and what the file still holds. At position 100 with end
// 120 and 50 bytes remaining the answer is 20; with the default end the file's own remainder
// decides. Testing position against end first keeps the unsigned subtraction from wrapping.
uint32_t TerrainChunk::BytesLeft(const File& file, uint32_t end)
{
    const uint32_t position = file.GetPosition();
    if (file.HasError() || position >= end) return 0;
    const uint32_t remaining = file.GetRemaining();
    return end - position < remaining ? end - position : remaining;
}

bool TerrainChunk::ReadString(File& file, String& value, uint32_t end)
{
    value.Empty();
    uint32_t length = 0;
    if (BytesLeft(file, end) < 4) return false;
    const uint32_t start = file.GetPosition();
    file.ReadUInt32(length);
    if (length > BytesLeft(file, end)) return false;
    // The length was read only to check it against the limit. File::ReadString reads the prefix
    // itself, so the position goes back to the start of the string.
    file.SetPosition(start);
    file.ReadString(value);
    return !file.HasError();
}

bool TerrainChunk::Read(File& file, uint8_t version, uint32_t end)
{
    Vector3 position;
    file.ReadUInt32(m_flags);
    file.ReadFloat(position.x).ReadFloat(position.y).ReadFloat(position.z);
    file.ReadFloat(m_box.min.x).ReadFloat(m_box.min.y).ReadFloat(m_box.min.z);
    file.ReadFloat(m_box.max.x).ReadFloat(m_box.max.y).ReadFloat(m_box.max.z);
    // The fixed part is 40 bytes, one flag word and nine floats, and is checked once here, before
    // the position reaches the object.
    if (file.HasError() || file.GetPosition() > end) return false;
    if (m_object) m_object->GetTransform().SetTranslation(position, Transform::kGlobalSpace);
    // A freshly loaded chunk has no pending changes, so stored notification bits are dropped: 0x07
    // becomes 0x01.
    m_flags &= ~uint32_t(kFlagsModified);

    m_geometry.Read(file);
    if (file.HasError() || file.GetPosition() > end) return false;
    if (!ReadString(file, m_textureNames[0], end) || !ReadString(file, m_textureNames[1], end)) return false;
    // For records older than version 18 the third name keeps the value it had before the call.
    if (version >= 18 && !ReadString(file, m_textureNames[2], end)) return false;

    uint32_t entries = 0;
    if (BytesLeft(file, end) < 4) return false;
    file.ReadUInt32(entries);
    // An entry takes at least its 8-byte header, so 80 bytes left allow at most 10 entries. This
    // bounds the two Reserve calls below, and dividing instead of multiplying avoids overflow.
    if (entries > BytesLeft(file, end) / kEntryHeaderBytes) return false;
    const uint32_t instanceBytes = kInstanceBytes + (version <= 29 ? 1u : 0u);
    // The entries are read in file order and take their places in the table at once, so that
    // the order of their keys in the file does not matter to the cost. A repeated key keeps
    // its first entry; the instances that follow it are consumed.
    VegetationTable::KeyArray   keys;
    VegetationTable::ValueArray read;
    keys.Reserve(entries);
    read.Reserve(entries);
    for (uint32_t e = 0; e < entries; ++e)
    {
        uint32_t key = 0, count = 0;
        if (BytesLeft(file, end) < kEntryHeaderBytes) return false;
        file.ReadUInt32(key).ReadUInt32(count);
        // The same bound for instances, checked before count is used to reserve memory.
        if (count > BytesLeft(file, end) / instanceBytes) return false;
        // An entry memory cannot hold is consumed and dropped.
        TerrainChunkVegetation* entry = nullptr;
        const uint32_t          slot  = read.AddEmpty(true);
        if (slot != VegetationTable::ValueArray::kInvalidIndex)
        {
            // AddAll pairs keys and values by index, so both arrays must stay equally long. When
            // the key cannot be added, the value slot just made is taken out again.
            if (keys.Add(key) != VegetationTable::KeyArray::kInvalidIndex) entry = &read[slot];
            else read.RemoveAt(slot);
        }
        if (entry) entry->instances.Reserve(count);
        for (uint32_t n = 0; n < count; ++n)
        {
            TerrainVegetationInstance instance = {};
            uint8_t                   scale    = 0;
            file.ReadFloat(instance.position[0]).ReadFloat(instance.position[1]).ReadFloat(instance.position[2]);
            file.ReadBytes(instance.orientation, 1, 9);
            if (version <= 29) file.ReadUInt8(scale);
            file.ReadColor(instance.color);
            // Older records keep the scale in a separate byte, which replaces the low byte of the
            // colour: 0x11223344 with scale 0x80 becomes 0x11223380.
            if (version <= 29) instance.color = (instance.color & 0xFFFFFF00u) | scale;
            if (entry) entry->instances.Add(instance); // an instance memory cannot hold is dropped
        }
    }
    // The member table changes only here, so an early return from the loop leaves the vegetation
    // as it was before the call.
    m_vegetation.AddAll(keys, read);
    return !file.HasError() && file.GetPosition() <= end;
}

bool TerrainChunk::Write(File& file)
{
    Kernel::GetInstance().CallIdleHook();
    // Without an object the record gets a zero position.
    const Vector3 position = m_object ? m_object->GetTransform().GetGlobalTranslation() : Vector3::Zero();
    file.WriteUInt32(m_flags);
    file.WriteFloat(position.x).WriteFloat(position.y).WriteFloat(position.z);
    file.WriteFloat(m_box.min.x).WriteFloat(m_box.min.y).WriteFloat(m_box.min.z);
    file.WriteFloat(m_box.max.x).WriteFloat(m_box.max.y).WriteFloat(m_box.max.z);
    // This call also rounds the grid's heights in memory to hundredths, so writing a chunk can
    // change it.
    m_geometry.Write(file);
    for (const String& name : m_textureNames) file.WriteString(name);
    file.WriteUInt32(m_vegetation.GetCount());
    for (uint32_t e = 0; e < m_vegetation.GetCount(); ++e)
    {
        const TerrainChunkVegetation& entry = m_vegetation.GetValueAt(e);
        file.WriteUInt32(m_vegetation.GetKeyAt(e)).WriteUInt32(entry.instances.GetCount());
        for (const TerrainVegetationInstance& instance : entry.instances)
        {
            file.WriteFloat(instance.position[0]).WriteFloat(instance.position[1]).WriteFloat(instance.position[2]);
            file.WriteBytes(instance.orientation, 1, 9);
            file.WriteColor(instance.color);
        }
    }
    return true;
}

bool TerrainChunk::CopyFrom(const TerrainChunk& other)
{
    // Emptying the table further down would destroy the source if a chunk were copied onto itself.
    if (this == &other) return true;
    m_flags = other.m_flags;
    // Only the position is carried over, and only when both chunks have an object; each chunk
    // keeps its own object.
    if (m_object && other.m_object)
        m_object->GetTransform().SetTranslation(other.m_object->GetTransform().GetGlobalTranslation(), Transform::kGlobalSpace);
    m_box = other.m_box;
    m_geometry.CopyFrom(other.m_geometry);
    for (int i = 0; i < 3; ++i) m_textureNames[i].Assign(other.m_textureNames[i]);
    m_vegetation.Empty(true);
    for (uint32_t e = 0; e < other.m_vegetation.GetCount(); ++e)
    {
        const uint32_t key = other.m_vegetation.GetKeyAt(e);
        // An entry that cannot be added is left out, and the copy goes on with the next one.
        if (!m_vegetation.AddEmpty(key)) continue;
        TerrainChunkVegetation*       entry = m_vegetation.Get(key);
        const TerrainChunkVegetation& from  = other.m_vegetation.GetValueAt(e);
        entry->instances.Reserve(from.instances.GetCount());
        for (const TerrainVegetationInstance& instance : from.instances)
        {
            TerrainVegetationInstance copy = instance;
            copy.sortDistance              = 0.0f;
            entry->instances.Add(copy);
        }
    }
    return true;
}

namespace
{
constexpr float kNearMoveSquared   = 0.0001f; // 0.01 units, horizontally
constexpr float kFarTurnCosine     = 0.9f;    // about 26 degrees around the chunk
constexpr float kMinDirectionSquared = 1e-10f;

// The horizontal unit direction from `from` to `to`, (0, 0) when they (nearly) coincide.
void HorizontalDirection(const Vector3& from, const Vector3& to, float& dx, float& dz)
{
    dx             = to.x - from.x;
    dz             = to.z - from.z;
    const float l2 = dx * dx + dz * dz;
    if (l2 > kMinDirectionSquared)
    {
        const float l = std::sqrt(l2);
        dx /= l;
        dz /= l;
    }
    else
        dx = dz = 0.0f;
}
} // namespace

void TerrainChunk::SortVegetationInstances(const Vector3& camera, uint32_t entry)
{
    if (!m_object || entry >= m_vegetation.GetCount()) return;
    const Vector3           p    = m_object->GetTransform().GetGlobalTranslation();
    TerrainChunkVegetation& veg  = m_vegetation.GetValueAt(entry);
    const Vector3&          last = veg.lastSortPoint;
    // A camera exactly at the origin bypasses the movement tests and sorts on each call.
    if (!(camera.x == 0.0f && camera.y == 0.0f && camera.z == 0.0f))
    {
        // The squared horizontal diagonal of the box separates near from far. A 30 by 40 box gives
        // 2500, so a camera 45 units away horizontally is near when p.y is 0 (2025) but far when
        // p.y is 30 (2925).
        const float dx = m_box.min.x - m_box.max.x, dz = m_box.min.z - m_box.max.z;
        const float diagonal2 = dx * dx + dz * dz;
        // The camera is taken at height 0 for the nearness test.
        const float d2    = (camera.x - p.x) * (camera.x - p.x) + p.y * p.y + (camera.z - p.z) * (camera.z - p.z);
        const float moved = (camera.x - last.x) * (camera.x - last.x) + (camera.z - last.z) * (camera.z - last.z);
        if (d2 < diagonal2)
        {
            if (!(moved > kNearMoveSquared)) return;
        }
        else
        {
            float cx = 0.0f, cz = 0.0f, lx = 0.0f, lz = 0.0f;
            HorizontalDirection(p, camera, cx, cz);
            HorizontalDirection(p, last, lx, lz);
            // A far camera causes a sort once its direction has turned enough or it has moved more
            // than a diagonal. A 20 degree turn (cosine 0.94) is not enough alone, 30 degrees
            // (0.87) is. Directly above the chunk the direction is (0, 0), the product is 0 and
            // the sort runs.
            if (!(cx * lx + cz * lz < kFarTurnCosine) && !(moved > diagonal2)) return;
        }
    }
    for (TerrainVegetationInstance& instance : veg.instances)
    {
        const Vector3 w(p.x + instance.position[0], p.y + instance.position[1], p.z + instance.position[2]);
        instance.sortDistance = (camera - w).GetSquaredLength();
    }
    // Squared distances order the same way as real ones, so no root is needed.
    std::sort(veg.instances.begin(), veg.instances.end(),
              [](const TerrainVegetationInstance& a, const TerrainVegetationInstance& b) { return a.sortDistance > b.sortDistance; });
    // Stored only after an actual sort, so small moves add up: two near steps of 0.006 units in
    // one direction make 0.012, which exceeds the 0.01 limit.
    veg.lastSortPoint = camera;
}
