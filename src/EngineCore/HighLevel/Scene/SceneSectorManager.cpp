#include "EngineCore/HighLevel/Scene/SceneSectorManager.h"
#include "EngineCore/HighLevel/Object/Object.h"
#include "EngineCore/HighLevel/Scene/Scene.h"
#include "EngineCore/LowLevel/Core/File.h"
#include "EngineCore/LowLevel/Core/Frustum.h"
#include "EngineCore/LowLevel/Core/Log.h"

namespace
{
const float    kTolerance          = 1e-6f;
const uint16_t kDefaultMaxDepth    = 10;
const uint16_t kDefaultSampleCount = 8;
const float    kDefaultMinSize     = 16.0f;
const float    kWorldLimit         = 9999.0f;
// A stored sector: three indices, the axis byte, the split, the set's size word and the box.
const uint32_t kSectorRecordSize   = 4 * 3 + 1 + 4 + 4 + 4 * 6;

float Axis(const Vector3& v, uint8_t axis) { return axis == 1 ? v.x : (axis == 2 ? v.y : v.z); }

void ReadVector(File& file, Vector3& v) { file.ReadFloat(v.x).ReadFloat(v.y).ReadFloat(v.z); }
void WriteVector(File& file, const Vector3& v) { file.WriteFloat(v.x).WriteFloat(v.y).WriteFloat(v.z); }
}

SceneSectorManager::SceneSectorManager()
    : m_scene(nullptr), m_flags(0), m_maxDepth(kDefaultMaxDepth), m_maxItemsPerSector(0),
      m_minSectorSize{kDefaultMinSize, kDefaultMinSize, kDefaultMinSize},
      m_bounds(Vector3(-kWorldLimit, -kWorldLimit, -kWorldLimit), Vector3(kWorldLimit, kWorldLimit, kWorldLimit)),
      m_pvsBox(Vector3(-kWorldLimit, -kWorldLimit, -kWorldLimit), Vector3(kWorldLimit, kWorldLimit, kWorldLimit)),
      m_pvsSampleCount(kDefaultSampleCount), m_frameStamp(0), m_leafCount(0)
{
}

SceneSectorManager::~SceneSectorManager()
{
    FreeSets();
    m_sectors.RemoveAll(true);
}

void SceneSectorManager::FreeSets()
{
    for (SceneSector& sector : m_sectors) sector.pvs.Free();
}

void SceneSectorManager::Clear()
{
    FreeSets();
    m_sectors.RemoveAll(false);
    m_leafCount = 0;
    m_flags &= ~uint32_t(kFlagPVSValid);
}

bool SceneSectorManager::Save(File& file)
{
    const uint32_t n = m_sectors.GetCount();
    file.WriteUInt32(m_flags).WriteUInt16(m_maxDepth).WriteUInt16(m_maxItemsPerSector);
    for (float size : m_minSectorSize) file.WriteFloat(size);
    file.WriteUInt16(m_pvsSampleCount).WriteUInt16(1);
    WriteVector(file, m_pvsBox.min);
    WriteVector(file, m_pvsBox.max);
    file.WriteUInt32(n);
    for (const SceneSector& sector : m_sectors)
    {
        file.WriteInt32(sector.parent).WriteInt32(sector.upperChild).WriteInt32(sector.lowerChild);
        file.WriteUInt8(sector.axis).WriteFloat(sector.split);
        const uint32_t size = sector.pvs.IsPresent() ? sector.pvs.GetByteCount() : 0;
        file.WriteUInt32(size);
        if (size) file.WriteBytes(sector.pvs.GetBytes(), 1, size);
        WriteVector(file, sector.box.min);
        WriteVector(file, sector.box.max);
    }
    WriteVector(file, m_bounds.min);
    WriteVector(file, m_bounds.max);
    return true;
}

bool SceneSectorManager::Load(File& file, uint8_t version)
{
    // The end of the section the scene opened around this call (of the data without one).
    const uint32_t end = file.GetSectionDepth() ? file.GetPosition() + file.GetSectionSize()
                                                : file.GetPosition() + file.GetRemaining();
    m_leafCount = 0;
    if (version >= 30) file.ReadUInt32(m_flags);
    file.ReadUInt16(m_maxDepth).ReadUInt16(m_maxItemsPerSector);
    for (float& size : m_minSectorSize) file.ReadFloat(size);
    if (version >= 35)
    {
        uint16_t ignored = 0;
        file.ReadUInt16(m_pvsSampleCount).ReadUInt16(ignored);
        ReadVector(file, m_pvsBox.min);
        ReadVector(file, m_pvsBox.max);
    }
    uint32_t n = 0;
    file.ReadUInt32(n);
    if (n == 0) return true;

    // The file is outside input: a record that the section cannot hold ends the list, and
    // links that do not make a tree (a parent after its child, a child that does not name its
    // parent) are cut, so every walk over the tree ends. What loading allocates stays within
    // a small multiple of the section: the count is bounded by its bytes, and a set is read
    // only when it has the size a set of this tree has (ceil(n / 8) bytes, present in the
    // section), never sized from the count alone.
    auto left = [&file, end]() { return file.GetPosition() < end ? end - file.GetPosition() : 0u; };
    FreeSets();
    m_sectors.RemoveAll(false);
    if (n > left() / kSectorRecordSize) n = left() / kSectorRecordSize;
    m_sectors.Reserve(n);
    const uint32_t setSize = n >= SceneSectorPVS::kMinSectorCount ? (n + 7) / 8 : 0;
    uint32_t       dropped = 0;
    for (uint32_t i = 0; i < n && left() >= kSectorRecordSize; ++i)
    {
        SceneSector sector = {};
        sector.pvs.Init();
        uint32_t size = 0;
        file.ReadInt32(sector.parent).ReadInt32(sector.upperChild).ReadInt32(sector.lowerChild);
        file.ReadUInt8(sector.axis).ReadFloat(sector.split).ReadUInt32(size);
        if (size > left() || left() - size < 4 * 6) break;
        if (size != 0 && size == setSize && sector.pvs.Allocate(n))
            file.ReadBytes(sector.pvs.GetBytes(), 1, size);
        else
        {
            if (size != 0) ++dropped;
            file.SetPosition(file.GetPosition() + size);
        }
        ReadVector(file, sector.box.min);
        ReadVector(file, sector.box.max);
        if (i == 0 || sector.parent < 0 || uint32_t(sector.parent) >= i) sector.parent = -1;
        sector.depth = sector.parent < 0 ? 0 : uint16_t(m_sectors[uint32_t(sector.parent)].depth + 1);
        if (m_sectors.Add(sector) == Array<SceneSector>::kInvalidIndex)
        {
            sector.pvs.Free();
            break;
        }
    }
    if (dropped)
        Log::WarningF(kLogChannelLoadSave,
                      "%u scene sectors have no visibility set: theirs was not the %u bytes a tree of %u sectors takes",
                      dropped, setSize, n);
    const int32_t count = int32_t(m_sectors.GetCount());
    for (int32_t i = 0; i < count; ++i)
    {
        SceneSector& sector = m_sectors[uint32_t(i)];
        const int32_t up = sector.upperChild, low = sector.lowerChild;
        const bool linked = up > i && low > i && up < count && low < count && up != low &&
                            m_sectors[uint32_t(up)].parent == i && m_sectors[uint32_t(low)].parent == i &&
                            sector.axis >= SceneSector::kAxisX && sector.axis <= SceneSector::kAxisZ;
        if (!linked)
        {
            sector.upperChild = -1;
            sector.lowerChild = -1;
            sector.axis       = SceneSector::kAxisNone;
            ++m_leafCount;
        }
    }
    if (version >= 39)
    {
        ReadVector(file, m_bounds.min);
        ReadVector(file, m_bounds.max);
    }
    return true;
}

bool SceneSectorManager::CopyFrom(const SceneSectorManager& other)
{
    if (&other == this) return true;
    Clear();
    m_flags             = other.m_flags;
    m_maxItemsPerSector = other.m_maxItemsPerSector;
    m_maxDepth          = other.m_maxDepth;
    for (int i = 0; i < 3; ++i) m_minSectorSize[i] = other.m_minSectorSize[i];
    m_leafCount      = other.m_leafCount;
    m_pvsSampleCount = other.m_pvsSampleCount;
    m_pvsBox         = other.m_pvsBox;
    m_bounds         = other.m_bounds;
    const uint32_t n = other.m_sectors.GetCount();
    m_sectors.Reserve(n);
    for (const SceneSector& source : other.m_sectors)
    {
        SceneSector sector = source;
        sector.stamp       = 0;
        sector.pvs.Init();
        if (source.pvs.IsPresent() && sector.pvs.Allocate(n))
        {
            const uint32_t size = source.pvs.GetByteCount() < sector.pvs.GetByteCount() ? source.pvs.GetByteCount()
                                                                                        : sector.pvs.GetByteCount();
            for (uint32_t b = 0; b < size; ++b) sector.pvs.GetBytes()[b] = source.pvs.GetBytes()[b];
        }
        if (m_sectors.Add(sector) == Array<SceneSector>::kInvalidIndex)
        {
            sector.pvs.Free();
            break;
        }
    }
    return true;
}

bool SceneSectorManager::Sectorize()
{
    if (!m_scene) return false;
    m_scene->UpdateAllObjectSectors();
    return true;
}

void SceneSectorManager::UpdateObjectSector(Object* object, const BoundingBox* box)
{
    if (!object || m_sectors.IsEmpty()) return;
    const BoundingBox& b    = box ? *box : object->GetBoundingBox();
    const BoundingBox& root = m_sectors[0].box;
    if (b.min.x + kTolerance < root.min.x || b.min.y + kTolerance < root.min.y || b.min.z + kTolerance < root.min.z ||
        b.max.x - kTolerance > root.max.x || b.max.y - kTolerance > root.max.y || b.max.z - kTolerance > root.max.z)
    {
        object->SetSectorIndex(-1);
        return;
    }
    int32_t s = 0;
    for (;;)
    {
        const SceneSector& sector = m_sectors[uint32_t(s)];
        if (sector.axis == SceneSector::kAxisNone) break;
        if (sector.split <= Axis(b.min, sector.axis) + kTolerance) s = sector.upperChild;
        else if (sector.split >= Axis(b.max, sector.axis) - kTolerance) s = sector.lowerChild;
        else break; // the box straddles the split
    }
    object->SetSectorIndex(s);
}

bool SceneSectorManager::AreSectorsRelated(int32_t a, int32_t b) const
{
    if (a == b || a < 0 || b < 0) return true;
    const int32_t count = int32_t(m_sectors.GetCount());
    // A sector the tree no longer holds is as unknown as none.
    if (a >= count || b >= count) return true;
    uint16_t da = m_sectors[uint32_t(a)].depth, db = m_sectors[uint32_t(b)].depth;
    if (da == db) return false;
    int32_t deep = da > db ? a : b, other = da > db ? b : a;
    const uint16_t target = da > db ? db : da;
    while (deep >= 0 && m_sectors[uint32_t(deep)].depth > target) deep = m_sectors[uint32_t(deep)].parent;
    return deep == other;
}

int32_t SceneSectorManager::GetSectorAtPoint(const Vector3& point) const
{
    if (m_sectors.IsEmpty() || !m_sectors[0].box.ContainsPoint(point)) return -1;
    int32_t s = 0;
    for (;;)
    {
        const SceneSector& sector = m_sectors[uint32_t(s)];
        if (sector.upperChild < 0) return s;
        if (m_sectors[uint32_t(sector.upperChild)].box.ContainsPoint(point)) s = sector.upperChild;
        else if (m_sectors[uint32_t(sector.lowerChild)].box.ContainsPoint(point)) s = sector.lowerChild;
        else return s;
    }
}

bool SceneSectorManager::GetSectorStamp(int32_t sector, uint8_t& stamp) const
{
    if (sector < 0 || uint32_t(sector) >= m_sectors.GetCount()) return false;
    stamp = m_sectors[uint32_t(sector)].stamp;
    return true;
}

const uint8_t* SceneSectorManager::GetSectorPVS(int32_t sector) const
{
    if (sector < 0 || uint32_t(sector) >= m_sectors.GetCount()) return nullptr;
    return m_sectors[uint32_t(sector)].pvs.GetBytes();
}

void SceneSectorManager::UpdateVisibility(const Frustum& frustum)
{
    if (m_sectors.IsEmpty()) return;
    ++m_frameStamp;
    // Depth first, upper side first, without a stack: the tree's parent links lead back.
    int32_t s = 0;
    while (s >= 0)
    {
        SceneSector& sector  = m_sectors[uint32_t(s)];
        const bool   visible = frustum.IsBoxVisible(sector.box);
        if (visible) sector.stamp = m_frameStamp;
        if (visible && sector.upperChild >= 0)
        {
            s = sector.upperChild;
            continue;
        }
        while (s >= 0)
        {
            const int32_t parent = m_sectors[uint32_t(s)].parent;
            if (parent >= 0 && m_sectors[uint32_t(parent)].upperChild == s)
            {
                s = m_sectors[uint32_t(parent)].lowerChild;
                break;
            }
            s = parent;
        }
    }
}
