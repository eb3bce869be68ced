/*
 * Divides a scene's space into a binary tree of boxes and works out which sectors can be seen from
 * which leaves. Sectorize builds the tree around the scene's contents; ComputePVS rebuilds it,
 * tests sample segments between pairs of leaves against the terrain and a tree of occluder
 * triangles, and then folds the results up into the interior sectors. Sectors refer to each other
 * by index into one array, with the root at 0 and parents ahead of their children. Objects are
 * placed in the deepest sector that holds them, and UpdateVisibility stamps the sectors a frustum
 * reaches.
 */
#include "EngineCore/HighLevel/Scene/SceneSectorManager.h"
#include <cfloat>
#include <cmath>
#include <utility>
#include "EngineCore/HighLevel/Object/Object.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectLightAttributes.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectShapeAttributes.h"
#include "EngineCore/HighLevel/Scene/Scene.h"
#include "EngineCore/HighLevel/Terrain/Terrain.h"
#include "EngineCore/LowLevel/Core/File.h"
#include "EngineCore/LowLevel/Core/Frustum.h"
#include "EngineCore/LowLevel/Core/Geometry.h"
#include "EngineCore/LowLevel/Core/Log.h"
#include "EngineCore/LowLevel/Core/Random.h"
#include "EngineCore/LowLevel/Core/Ray.h"
#include "EngineCore/LowLevel/Core/TriangleKDTree.h"
#include "EngineCore/LowLevel/Graphics/GFXIndexBuffer.h"
#include "EngineCore/LowLevel/Graphics/GFXMesh.h"
#include "EngineCore/LowLevel/Graphics/GFXMeshInstance.h"
#include "EngineCore/LowLevel/Graphics/GFXMeshSubset.h"
#include "EngineCore/LowLevel/Graphics/GFXVertexBuffer.h"

namespace
{
// Slack in world units for the containment and split tests, so that an item whose face lies on a
// sector's face still counts as inside.
const float    kTolerance          = 1e-6f;
const uint16_t kDefaultMaxDepth    = 10;
const uint16_t kDefaultSampleCount = 8;
const float    kDefaultMinSize     = 16.0f;
const float    kWorldLimit         = 9999.0f;
// Sets are computed from this many samples per axis at most, whatever a file stored: the cost
// of a pair grows with its cube.
const uint16_t kMaxSampleCount     = 512;
// First room for the collected corners, three to a triangle: 4096 points hold 1365 whole
// triangles.
const uint32_t kOccluderPointRoom  = 4096;
const int32_t  kOccluderTreeDepth  = 32;
const float    kMinTriangleArea    = 1e-6f;
// The occluder segment stops this short of the target sector's box.
const float    kTargetMargin       = 0.1f;
// A stored sector: three indices, the axis byte, the split, the set's size word and the box.
const uint32_t kSectorRecordSize   = 4 * 3 + 1 + 4 + 4 + 4 * 6;

// Axis numbers are those of SceneSector::Axis. Anything but 1 and 2 reads z, kAxisNone included,
// so callers rule that value out first.
float Axis(const Vector3& v, uint8_t axis) { return axis == 1 ? v.x : (axis == 2 ? v.y : v.z); }
float& AxisRef(Vector3& v, uint8_t axis) { return axis == 1 ? v.x : (axis == 2 ? v.y : v.z); }

// True when item lies inside outer on all three axes, give or take the tolerance. An item that
// crosses a split is therefore held by neither half, only by the sectors above them.
bool HoldsWholly(const BoundingBox& outer, const BoundingBox& item)
{
    return item.min.x + kTolerance >= outer.min.x && item.min.y + kTolerance >= outer.min.y &&
           item.min.z + kTolerance >= outer.min.z && item.max.x - kTolerance <= outer.max.x &&
           item.max.y - kTolerance <= outer.max.y && item.max.z - kTolerance <= outer.max.z;
}

// Bounds included.
bool Overlaps(const BoundingBox& a, const BoundingBox& b)
{
    return a.min.x <= b.max.x && b.min.x <= a.max.x && a.min.y <= b.max.y && b.min.y <= a.max.y &&
           a.min.z <= b.max.z && b.min.z <= a.max.z;
}

// An inverted box, with min above max, works as the empty box: the first box united with it
// supplies the bounds.
void Unite(BoundingBox& box, const BoundingBox& other)
{
    box.min.x = std::fmin(box.min.x, other.min.x);
    box.min.y = std::fmin(box.min.y, other.min.y);
    box.min.z = std::fmin(box.min.z, other.min.z);
    box.max.x = std::fmax(box.max.x, other.max.x);
    box.max.y = std::fmax(box.max.y, other.max.y);
    box.max.z = std::fmax(box.max.z, other.max.z);
}

// A terrain worth splitting around: one with at least one chunk.
const Terrain* ChunkedTerrain(const Scene* scene)
{
    // Null stands for three cases alike: no scene, no terrain, and a terrain without chunks.
    const Terrain* terrain = scene ? scene->GetTerrain() : nullptr;
    return terrain && terrain->GetChunkCount() ? terrain : nullptr;
}

void ReadVector(File& file, Vector3& v) { file.ReadFloat(v.x).ReadFloat(v.y).ReadFloat(v.z); }
void WriteVector(File& file, const Vector3& v) { file.WriteFloat(v.x).WriteFloat(v.y).WriteFloat(v.z); }
}

// An item limit of 0 turns that limit off, so by default the depth and the minimum size end the
// splitting. Both boxes start at the world limit and clip nothing that lies within it.
SceneSectorManager::SceneSectorManager()
    : m_scene(nullptr), m_flags(0), m_maxDepth(kDefaultMaxDepth), m_maxItemsPerSector(0),
      m_minSectorSize{kDefaultMinSize, kDefaultMinSize, kDefaultMinSize},
      m_bounds(Vector3(-kWorldLimit, -kWorldLimit, -kWorldLimit), Vector3(kWorldLimit, kWorldLimit, kWorldLimit)),
      m_pvsBox(Vector3(-kWorldLimit, -kWorldLimit, -kWorldLimit), Vector3(kWorldLimit, kWorldLimit, kWorldLimit)),
      m_pvsSampleCount(kDefaultSampleCount), m_frameStamp(0), m_leafCount(0), m_occluderTree(nullptr)
{
}

SceneSectorManager::~SceneSectorManager()
{
    DestroyOccluderTree();
    FreePVS();
    m_sectors.RemoveAll(true);
}

// Has to run before the sectors are removed, while the sets can still be reached through the
// array; the destructor, Clear and Load keep to that order.
void SceneSectorManager::FreePVS()
{
    for (SceneSector& sector : m_sectors) sector.pvs.Free();
}

// Empties the tree but keeps the settings and the other flags, so that Sectorize can start again
// from them. Objects are not touched: they hold their old sector index until they are placed
// again.
void SceneSectorManager::Clear()
{
    FreePVS();
    m_sectors.RemoveAll(false);
    m_leafCount = 0;
    m_flags &= ~uint32_t(kFlagPVSValid);
}

// Writes the settings, the sector count, one record per sector and last the bounds, in the order
// Load expects. The depth and the stamp are not stored; Load derives the depth from the parent.
bool SceneSectorManager::Save(File& file)
{
    const uint32_t n = m_sectors.GetCount();
    file.WriteUInt32(m_flags).WriteUInt16(m_maxDepth).WriteUInt16(m_maxItemsPerSector);
    for (float size : m_minSectorSize) file.WriteFloat(size);
    // Load reads the second word and drops it, but it has to stay in place for the fields after it
    // to line up.
    file.WriteUInt16(m_pvsSampleCount).WriteUInt16(1);
    WriteVector(file, m_pvsBox.min);
    WriteVector(file, m_pvsBox.max);
    file.WriteUInt32(n);
    for (const SceneSector& sector : m_sectors)
    {
        file.WriteInt32(sector.parent).WriteInt32(sector.upperChild).WriteInt32(sector.lowerChild);
        file.WriteUInt8(sector.axis).WriteFloat(sector.split);
        // A size of 0 marks a sector without a set, and the box then follows directly. Records
        // therefore differ in length and can only be read in sequence.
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

// The version decides which fields are present: the flags from 30, the sampling settings from 35
// and the bounds from 39. A field the file lacks keeps the value it had. The result is true even
// for a damaged section, which shows only as an empty tree and a warning.
bool SceneSectorManager::Load(File& file, uint8_t version)
{
    // The end of the section the scene opened around this call (of the data without one).
    const uint32_t end = file.GetReadEnd();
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

    // The file is outside input. The count is trusted only as far as the section's bytes can
    // hold records, and a set is read only when it has the size a set of this tree has
    // (ceil(n / 8) bytes), so what loading allocates stays within a small multiple of the
    // section. Links that do not make a tree (a parent that does not precede its child,
    // children that are not both absent or both later sectors naming it as their parent) reject
    // the whole section: the tree is left empty and the scene sectorizes again.
    auto left = [&file, end]() { return file.GetPosition() < end ? end - file.GetPosition() : 0u; };
    FreePVS();
    m_sectors.RemoveAll(false);
    // The record size counts 45 bytes, the least a sector takes, without any set. With 490 bytes
    // left the count is cut to 490 / 45 = 10.
    if (n > left() / kSectorRecordSize) n = left() / kSectorRecordSize;
    m_sectors.Reserve(n);
    // One bit per sector, rounded up to whole bytes: 100 sectors take (100 + 7) / 8 = 13. Below
    // the minimum count the size is 0, and stored sets are skipped.
    const uint32_t setSize = n >= SceneSectorPVS::kMinSectorCount ? (n + 7) / 8 : 0;
    uint32_t       dropped = 0;
    bool           whole   = true; // every record read, the stream still in step with the section
    for (uint32_t i = 0; i < n; ++i)
    {
        SceneSector sector = {};
        sector.pvs.Init();
        uint32_t size = 0;
        if (left() < kSectorRecordSize) whole = false;
        else
        {
            file.ReadInt32(sector.parent).ReadInt32(sector.upperChild).ReadInt32(sector.lowerChild);
            file.ReadUInt8(sector.axis).ReadFloat(sector.split).ReadUInt32(size);
            // The set and the six floats of the box must both still fit. Subtracting after the
            // first comparison avoids a sum that a huge size could wrap round to a small number.
            if (size > left() || left() - size < 4 * 6) whole = false;
        }
        if (!whole) break;
        if (size != 0 && size == setSize && sector.pvs.Allocate(n))
            file.ReadBytes(sector.pvs.GetBytes(), 1, size);
        else
        {
            if (size != 0) ++dropped;
            // Skipping exactly the stored bytes leaves the stream at the sector's box, so an
            // unusable set costs only itself and not the tree.
            file.SetPosition(file.GetPosition() + size);
        }
        ReadVector(file, sector.box.min);
        ReadVector(file, sector.box.max);
        const bool parentFits = i == 0 ? sector.parent == -1 : (sector.parent >= 0 && uint32_t(sector.parent) < i);
        // The parent has already been read, since it must come earlier, so its depth is known. A
        // parent that does not fit must not be used as an index; depth 0 stands in until the check
        // after the loop rejects the tree.
        sector.depth = i == 0 || !parentFits ? 0 : uint16_t(m_sectors[uint32_t(sector.parent)].depth + 1);
        if (m_sectors.Add(sector) == Array<SceneSector>::kInvalidIndex)
        {
            sector.pvs.Free();
            whole = false;
            break;
        }
    }
    if (dropped)
        Log::WarningF(kLogChannelLoadSave,
                      "%u scene sectors have no visibility set: theirs was not the %u bytes a tree of %u sectors takes",
                      dropped, setSize, n);
    const int32_t count = int32_t(m_sectors.GetCount());
    bool          tree  = whole;
    // Since parents have lower indices than their children, climbing always lowers the index and
    // descending always raises it. The walks over the tree depend on this to come to an end.
    for (int32_t i = 0; i < count && tree; ++i)
    {
        SceneSector&  sector = m_sectors[uint32_t(i)];
        const int32_t up = sector.upperChild, low = sector.lowerChild;
        if (i == 0 ? sector.parent != -1 : (sector.parent < 0 || sector.parent >= i)) tree = false;
        else if (up == -1 && low == -1)
        {
            // UpdateObjectSector recognises a leaf by its axis, the other walks by its missing
            // children. Whatever byte was stored, the two signs must agree.
            sector.axis = SceneSector::kAxisNone;
            ++m_leafCount;
        }
        else
            tree = up > i && low > i && up < count && low < count && up != low &&
                   m_sectors[uint32_t(up)].parent == i && m_sectors[uint32_t(low)].parent == i;
    }
    if (!tree)
    {
        Log::WarningF(kLogChannelLoadSave, "The scene's sector tree is damaged (%u sectors stored); it is dropped", n);
        Clear();
        return true;
    }
    if (version >= 39)
    {
        ReadVector(file, m_bounds.min);
        ReadVector(file, m_bounds.max);
    }
    return true;
}

// Takes over the settings, the tree and the visibility sets, but not the scene, the frame stamp or
// the occluder tree. A set that cannot be allocated is simply absent from the copy.
bool SceneSectorManager::CopyFrom(const SceneSectorManager& other)
{
    // Without this test Clear would wipe the source before anything was copied from it.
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
        // The source's stamp was set against the other manager's frame count and could match this
        // one's by chance.
        sector.stamp       = 0;
        sector.pvs.Init();
        if (source.pvs.IsPresent() && sector.pvs.Allocate(n))
        {
            // The smaller of the two sizes bounds the copy, so neither buffer is overrun when the
            // source's set was made for another sector count.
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

void SceneSectorManager::SetMinSectorSize(const Vector3& size)
{
    // Stored under the axis number minus one, which is how ComputeWorldBox and ChooseSplit look it
    // up.
    m_minSectorSize[0] = size.x;
    m_minSectorSize[1] = size.y;
    m_minSectorSize[2] = size.z;
}

void SceneSectorManager::SetPVSSampleCount(uint16_t count)
{
    // A request for 2 gives 4, and one for 1000 gives 512. Load stores the file's count as it is,
    // so IsSectorVisibleFrom applies the upper limit once more.
    m_pvsSampleCount = count < 4 ? 4 : (count > 512 ? 512 : count);
}

// Rebuilds the tree from nothing: the old sectors and sets go, the root takes the world box, the
// splitting recurses from it, and the objects are placed again. False without a scene or without
// room for a full tree.
bool SceneSectorManager::Sectorize()
{
    if (!m_scene) return false;
    Clear();
    // The splitting appends children while it works on their parent. It keeps indices, never
    // references, so a move of the array could not hurt it; still, the whole tree is reserved
    // at once, and a reservation that fails leaves an empty tree rather than half a one.
    const uint32_t depth  = m_maxDepth < kMaxBuildDepth ? m_maxDepth : kMaxBuildDepth;
    // A full binary tree of depth d has 2^(d+1) - 1 sectors, and this is one more: depth 10 needs
    // 2047 and asks for 2048.
    const uint32_t needed = 2u << depth;
    m_sectors.Reserve(needed);
    if (m_sectors.GetCapacity() < needed)
    {
        Log::WarningF(kLogChannelLoadSave, "Scene '%s' cannot hold %u sectors", m_scene->GetName().Chars(), needed);
        return false;
    }
    SceneSector root = {};
    root.parent = root.upperChild = root.lowerChild = -1;
    root.pvs.Init();
    // A scene with nothing to enclose yields a zero box, and the result is not looked at: with a
    // minimum size above 0 such a root is not split and stays a single leaf.
    ComputeWorldBox(root.box);
    m_sectors.Add(root);
    SplitSector(0, depth);
    m_corners.RemoveAll(true);

    // Sector indices from the previous tree mean nothing in the new one, so objects have to be
    // placed again once the tree is complete.
    m_scene->UpdateAllObjectSectors(); // the terrain's node objects too
    Log::MessageF(kLogChannelNone, "Scene '%s' successfully sectorized (%d sectors)", m_scene->GetName().Chars(),
                  int(m_sectors.GetCount()));
    return true;
}

// Computes the root's box. With a chunked terrain it is the terrain's box, made taller and
// extended by the shapes; otherwise it is the union of the shapes and the dynamic point lights.
// Each axis is then brought up to the minimum sector size and clipped to m_bounds. False, with a
// zero box, when there is nothing to enclose.
bool SceneSectorManager::ComputeWorldBox(BoundingBox& box)
{
    if (const Terrain* terrain = ChunkedTerrain(m_scene))
    {
        box = BoundingBox(terrain->GetBoxMin(), terrain->GetBoxMax());
        // A tenth of the height is added at both ends: terrain from 0 to 50 gives a box from -5 to
        // 55.
        const float h = std::fabs(box.max.y - box.min.y);
        box.min.y -= 0.1f * h;
        box.max.y += 0.1f * h;
        const Scene::ObjectSet& shapes = m_scene->GetKindList(Scene::kListShape);
        for (uint32_t i = 0; i < shapes.GetCount(); ++i)
        {
            const BoundingBox& b = shapes.GetValueAt(i)->GetBoundingBox();
            // With this flag the ground plan stays the terrain's and shapes can only extend the
            // height. A shape that sticks out past the edge is then outside the root and gets
            // sector index -1.
            if (m_flags & kFlagTerrainBounds)
            {
                box.min.y = std::fmin(box.min.y, b.min.y);
                box.max.y = std::fmax(box.max.y, b.max.y);
            }
            else
                Unite(box, b);
        }
    }
    else
    {
        // Starts inverted so that the first union sets the bounds. If nothing is united with it,
        // min stays above max, which the test further down takes as an empty scene.
        box = BoundingBox(Vector3(kWorldLimit, kWorldLimit, kWorldLimit), Vector3(-kWorldLimit, -kWorldLimit, -kWorldLimit));
        const Scene::ObjectSet& shapes = m_scene->GetKindList(Scene::kListShape);
        for (uint32_t i = 0; i < shapes.GetCount(); ++i)
        {
            Object* shape = shapes.GetValueAt(i);
            shape->UpdateBoundingVolumes();
            Unite(box, shape->GetBoundingBox());
        }
        const Scene::ObjectSet& lights = m_scene->GetKindList(Scene::kListLight);
        for (uint32_t i = 0; i < lights.GetCount(); ++i)
        {
            Object*                      light      = lights.GetValueAt(i);
            const ObjectLightAttributes* attributes = light->GetLightAttributes();
            if (!attributes || attributes->GetType() != ObjectLightAttributes::kLightTypePoint || !attributes->IsDynamic())
                continue;
            light->UpdateBoundingVolumes();
            Unite(box, light->GetBoundingBox());
        }
        if (box.min.x > box.max.x || box.min.y > box.max.y || box.min.z > box.max.z)
        {
            box = BoundingBox(Vector3(0, 0, 0), Vector3(0, 0, 0));
            return false;
        }
    }
    for (uint8_t axis = 1; axis <= 3; ++axis)
    {
        const float least = m_minSectorSize[axis - 1];
        float&      lo = AxisRef(box.min, axis);
        float&      hi = AxisRef(box.max, axis);
        if (hi - lo < least)
        {
            // The axis grows equally on both sides of its centre: 10 to 14 with a least size of 16
            // becomes 4 to 20.
            const float centre = 0.5f * (lo + hi);
            lo = centre - 0.5f * least;
            hi = centre + 0.5f * least;
        }
        // Clipping comes after the widening, so m_bounds wins where the two disagree.
        lo = std::fmax(lo, Axis(m_bounds.min, axis));
        hi = std::fmin(hi, Axis(m_bounds.max, axis));
    }
    return true;
}

// Either leaves the sector a leaf and counts it, or appends two children and recurses, finishing
// the whole upper subtree before the lower one. Children thus get higher indices than their
// parent, the order Load demands of a stored tree.
void SceneSectorManager::SplitSector(uint32_t sector, uint32_t depthLeft)
{
    // The axis is still kAxisNone from the zeroed sector, so counting the leaf is all there is to
    // do.
    if (depthLeft == 0)
    {
        ++m_leafCount;
        return;
    }
    float   position = 0.0f;
    uint8_t axis;
    if (ChunkedTerrain(m_scene))
    {
        // A vertical split only where no horizontal one is accepted.
        axis = ChooseSplit(sector, true, false, position);
        if (axis == SceneSector::kAxisNone) axis = ChooseSplit(sector, false, true, position);
    }
    else
        axis = ChooseSplit(sector, true, true, position);
    // Children come in pairs or not at all, so there must be room for both before the first is
    // added.
    if (axis == SceneSector::kAxisNone || m_sectors.GetCount() + 2 > m_sectors.GetCapacity())
    {
        ++m_leafCount;
        m_sectors[sector].axis  = SceneSector::kAxisNone;
        m_sectors[sector].split = 0.0f;
        return;
    }
    SceneSector child = {};
    child.parent     = int32_t(sector);
    child.upperChild = child.lowerChild = -1;
    child.depth      = uint16_t(m_sectors[sector].depth + 1);
    child.box        = m_sectors[sector].box;
    child.pvs.Init();
    const uint32_t upper = m_sectors.Add(child);
    const uint32_t lower = m_sectors.Add(child);
    SceneSector& s = m_sectors[sector];
    s.upperChild   = int32_t(upper);
    s.lowerChild   = int32_t(lower);
    s.axis         = axis;
    s.split        = position;
    // Both children begin with the parent's whole box, and each has one face moved to the split.
    // The halves share that plane and leave no gap.
    AxisRef(m_sectors[upper].box.min, axis) = position;
    AxisRef(m_sectors[lower].box.max, axis) = position;
    SplitSector(upper, depthLeft - 1);
    SplitSector(lower, depthLeft - 1);
}

// Picks where to cut a sector, or returns kAxisNone to leave it whole; position is written only
// when a cut is accepted. Without anyAxis only y is considered, and without withY only x and z.
// The longest permitted axis wins, and ties go to the later one, so a cube is cut along z.
uint8_t SceneSectorManager::ChooseSplit(uint32_t sector, bool anyAxis, bool withY, float& position)
{
    const BoundingBox box        = m_sectors[sector].box;
    const bool        atItems    = (m_flags & kFlagSplitAtItemBounds) != 0;
    // Must come before the ratio is worked out, as it also refills m_corners for the search for an
    // item face.
    const uint32_t    inside     = CountContents(box, atItems);
    // With a limit of 20, a sector holding 20 whole items becomes a leaf and one holding 21 may be
    // split. When splitting at item faces, a sector without whole items offers no face to cut at.
    if ((m_maxItemsPerSector != 0 && inside <= m_maxItemsPerSector) || (atItems && inside == 0))
        return SceneSector::kAxisNone;
    const Vector3 extent(std::fabs(box.max.x - box.min.x), std::fabs(box.max.y - box.min.y),
                         std::fabs(box.max.z - box.min.z));
    uint8_t axis;
    if (!anyAxis) axis = withY ? SceneSector::kAxisY : SceneSector::kAxisNone;
    else if (!withY) axis = extent.x > extent.z ? SceneSector::kAxisX : SceneSector::kAxisZ;
    else if (extent.x > extent.y) axis = extent.x > extent.z ? SceneSector::kAxisX : SceneSector::kAxisZ;
    else axis = extent.y > extent.z ? SceneSector::kAxisY : SceneSector::kAxisZ;
    if (axis == SceneSector::kAxisNone) return SceneSector::kAxisNone;

    const float lo = Axis(box.min, axis), size = Axis(extent, axis);
    float       ratio = 0.5f;
    if (atItems && !m_corners.IsEmpty())
    {
        // The item face nearest to the middle, unless it lies near the sector's own faces.
        const Vector3 diagonal = box.max - box.min;
        // The full diagonal is longer than the distance from the middle to any face inside the
        // box, so the first face examined replaces it.
        float best = std::sqrt(diagonal.x * diagonal.x + diagonal.y * diagonal.y + diagonal.z * diagonal.z);
        const float centre = Axis(box.GetCenter(), axis);
        for (const Vector3& corner : m_corners)
        {
            const float d = std::fabs(Axis(corner, axis) - centre);
            if (d < best)
            {
                best  = d;
                // In a sector from 0 to 100 with item faces at 30 and 58, the face at 58 is nearer
                // to the middle and gives the ratio 0.58.
                ratio = (Axis(corner, axis) - lo) / size;
            }
        }
        // Only the nearest face is tried, so a refusal here makes a leaf. Negating the range test
        // also refuses the NaN that a size of zero would produce.
        if (!(ratio >= 0.05f && ratio <= 0.95f)) return SceneSector::kAxisNone;
    }
    // With a minimum of 16 and a cut in the middle, 40 units give halves of 20 and are split,
    // while 30 units would give 15 and stay whole.
    if (!(ratio * size >= m_minSectorSize[axis - 1])) return SceneSector::kAxisNone;
    position = lo + ratio * size;
    return axis;
}

// Counts the shapes and terrain chunks lying wholly in the box, and with withCorners also leaves
// their min and max corners in m_corners, which is emptied first in either case. It scans all of
// them for each sector, so building time grows with sectors times items.
uint32_t SceneSectorManager::CountContents(const BoundingBox& box, bool withCorners)
{
    m_corners.RemoveAll(false);
    uint32_t inside = 0;
    auto     count  = [&](const BoundingBox& item) {
        if (!HoldsWholly(box, item)) return;
        ++inside;
        if (withCorners)
        {
            m_corners.Add(item.min);
            m_corners.Add(item.max);
        }
    };
    const Scene::ObjectSet& shapes = m_scene->GetKindList(Scene::kListShape);
    for (uint32_t i = 0; i < shapes.GetCount(); ++i) count(shapes.GetValueAt(i)->GetBoundingBox());
    if (const Terrain* terrain = m_scene->GetTerrain())
        for (uint32_t i = 0; i < terrain->GetChunkCount(); ++i) count(terrain->GetChunk(i)->GetBox());
    return inside;
}

// The share of leaf pairs in which the first leaf does not see the second. Each direction counts
// separately: four leaves with sets make 12 pairs, and 3 clear bits among them give 0.25. Leaves
// without a set are passed over as viewers, and with no pairs the result is 0.
float SceneSectorManager::GetPVSCullingRatio() const
{
    uint32_t pairs = 0, culled = 0;
    const uint32_t n = m_sectors.GetCount();
    for (uint32_t i = 0; i < n; ++i)
    {
        const SceneSector& a = m_sectors[i];
        if (a.upperChild >= 0 || !a.pvs.IsPresent()) continue;
        for (uint32_t j = 0; j < n; ++j)
        {
            if (j == i || m_sectors[j].upperChild >= 0) continue;
            ++pairs;
            if (!a.pvs.GetBit(j)) ++culled;
        }
    }
    return pairs ? float(culled) / float(pairs) : 0.0f;
}

// Reports the highest top among the chunks lying wholly in the box. When there is none the result
// is false and height holds FLT_MIN, which is no usable height.
bool SceneSectorManager::GetTerrainTopInBox(const BoundingBox& box, float& height) const
{
    height = FLT_MIN;
    bool found = false;
    if (const Terrain* terrain = m_scene ? m_scene->GetTerrain() : nullptr)
        for (uint32_t i = 0; i < terrain->GetChunkCount(); ++i)
        {
            const BoundingBox& chunk = terrain->GetChunk(i)->GetBox();
            if (!HoldsWholly(box, chunk)) continue;
            // The first chunk replaces the starting value outright. FLT_MIN is a tiny positive
            // number, so taking the maximum with it would lose terrain that lies below zero.
            height = found ? std::fmax(height, chunk.max.y) : chunk.max.y;
            found  = true;
        }
    return found;
}

// Gives the object the deepest sector that holds its whole box, or -1 when the box leaves the
// root. A box passed in takes the place of the object's own. With no tree the object keeps the
// index it has.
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
        // With a split at 50, a box from 50 to 60 goes to the upper side, one from 40 to 50 to the
        // lower, and one from 45 to 55 stays in this sector.
        if (sector.split <= Axis(b.min, sector.axis) + kTolerance) s = sector.upperChild;
        else if (sector.split >= Axis(b.max, sector.axis) - kTolerance) s = sector.lowerChild;
        else break; // the box straddles the split
    }
    object->SetSectorIndex(s);
}

// True when the sectors are the same, when one lies above the other in the tree, or when either is
// unknown. The deeper one is climbed to the other's depth, and they meet only if the other is its
// ancestor.
bool SceneSectorManager::AreSectorsRelated(int32_t a, int32_t b) const
{
    if (a == b || a < 0 || b < 0) return true;
    const int32_t count = int32_t(m_sectors.GetCount());
    // A sector the tree no longer holds is as unknown as none.
    if (a >= count || b >= count) return true;
    uint16_t da = m_sectors[uint32_t(a)].depth, db = m_sectors[uint32_t(b)].depth;
    // Two different sectors at one depth cannot contain each other.
    if (da == db) return false;
    int32_t deep = da > db ? a : b, other = da > db ? b : a;
    const uint16_t target = da > db ? db : da;
    while (deep >= 0 && m_sectors[uint32_t(deep)].depth > target) deep = m_sectors[uint32_t(deep)].parent;
    return deep == other;
}

// Descends by the children's boxes and returns the leaf at the point, or -1 outside the root. If
// neither child's box takes the point, the interior sector reached so far is the answer.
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

// Writes a new stamp into the sectors the frustum reaches, so a sector was visible in the last
// update when its stamp equals m_frameStamp. Below a sector that is not visible nothing is tested,
// and the whole subtree keeps its older stamps.
bool SceneSectorManager::UpdateVisibility(const Frustum& frustum)
{
    if (m_sectors.IsEmpty()) return false;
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
        // Climbs until it arrives from an upper child, then crosses to the lower sibling. Arriving
        // from a lower child means that parent is finished, and climbing past the root gives -1,
        // which ends both loops.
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
    return true;
}

void SceneSectorManager::SetStepText(const char* text)
{
    String step;
    step.Assign(text);
    SetStatusText(step); // tells the change callback
    Poll();
}

// Rebuilds the tree, tests the pairs of leaves in both directions, then fills in the bits of the
// interior sectors, and only after that sets kFlagPVSValid. False when the tree is missing or too
// small, or when the user cancels; in the last case the tree is rebuilt without sets. The work
// grows with the square of the number of leaves.
bool SceneSectorManager::ComputePVS()
{
    if (!Sectorize() || m_sectors.GetCount() < SceneSectorPVS::kMinSectorCount) return false;
    uint32_t n = m_sectors.GetCount();
    for (uint32_t i = 0; i < n; ++i)
        if (IsLeaf(i)) m_sectors[i].pvs.Allocate(n); // a set that cannot be made stays absent
    // Terrain alone does not keep the computation going: without an occluder triangle the tree is
    // rebuilt, which also drops the sets just allocated and leaves kFlagPVSValid clear.
    if (!BuildOccluderTree())
    {
        // Nothing hides anything from anything: no sets at all.
        Sectorize();
        SetPosition(m_sectors.GetCount());
        Notify();
        SetStepText("Complete");
        return true;
    }

    SetTotal(n);
    Notify();
    String step;
    for (uint32_t a = 0; a < n && !IsCancelled(); ++a)
    {
        SetPosition(a);
        Notify();
        step.Format("Sector %d of %d", int(a), int(n));
        SetStatusText(step);
        Poll();
        if (!IsLeaf(a)) continue;
        m_sectors[a].pvs.SetBit(a, true);
        // Only leaves touching m_pvsBox are sampled from; the others still take part as targets.
        // Each pair comes up once, with k above a, and both directions are settled then.
        const bool aInRegion = Overlaps(m_sectors[a].box, m_pvsBox);
        for (uint32_t k = a + 1; k < n && !IsCancelled(); ++k)
        {
            if (!IsLeaf(k)) continue;
            // The two directions differ: each samples from its own box.
            if (aInRegion) m_sectors[a].pvs.SetBit(k, IsSectorVisibleFrom(a, k));
            if (Overlaps(m_sectors[k].box, m_pvsBox)) m_sectors[k].pvs.SetBit(a, IsSectorVisibleFrom(k, a));
        }
    }
    DestroyOccluderTree();
    if (IsCancelled())
    {
        Sectorize(); // drops the half-made sets
        SetStepText("Cancelled");
        return false;
    }
    PropagatePVS(0);
    n = m_sectors.GetCount();
    SetPosition(n);
    m_flags |= kFlagPVSValid;
    Notify();
    SetStepText("Complete");
    return true;
}

// Fills each leaf set's bits for the interior sectors below and including the given one: an
// interior sector is visible when either half is. If sector 3 has children 7 and 8 and a leaf sees
// only 7, it also sees 3.
void SceneSectorManager::PropagatePVS(uint32_t sector)
{
    const uint32_t n = m_sectors.GetCount();
    if (sector >= n || IsLeaf(sector)) return;
    // After the halves, each interior sector of the subtree, walked through the parent links
    // rather than by recursion: a tree read from a file may be as deep as it has sectors.
    auto combine = [this, n](uint32_t s) {
        const uint32_t upper = uint32_t(m_sectors[s].upperChild), lower = uint32_t(m_sectors[s].lowerChild);
        for (uint32_t leaf = 0; leaf < n; ++leaf)
        {
            SceneSectorPVS& set = m_sectors[leaf].pvs;
            if (IsLeaf(leaf) && set.IsPresent()) set.SetBit(s, set.GetBit(upper) || set.GetBit(lower));
        }
    };
    uint32_t node = sector;
    for (;;)
    {
        while (!IsLeaf(node)) node = uint32_t(m_sectors[node].upperChild);
        for (;;)
        {
            const uint32_t parent = uint32_t(m_sectors[node].parent);
            // Coming from the upper half, the lower one is still to be done. Coming from the lower
            // half, both have final bits and their parent can be combined.
            if (m_sectors[parent].upperChild == int32_t(node))
            {
                node = uint32_t(m_sectors[parent].lowerChild);
                break;
            }
            node = parent;
            combine(node);
            // The walk stops where it began and never climbs further, so the root's parent of -1
            // is never used as an index.
            if (node == sector) return;
        }
    }
}

// Tests segments from a grid of points in a to random points in b, and returns true at the first
// that nothing blocks. False means only that no sample got through; a narrow opening can be
// missed, and more samples make that less likely.
bool SceneSectorManager::IsSectorVisibleFrom(uint32_t a, uint32_t b)
{
    if (a >= m_sectors.GetCount() || b >= m_sectors.GetCount()) return false;
    const BoundingBox boxA = m_sectors[a].box, boxB = m_sectors[b].box;
    const float   da = (boxA.max - boxA.min).GetLength(), db = (boxB.max - boxB.min).GetLength();
    const float   reach = 0.5f * (da + db);
    // Sectors whose bounding spheres touch count as visible without sampling. Two cubes of side 10
    // have diagonals of about 17.3, so they pass when their centres are no further apart than
    // that.
    if ((boxB.GetCenter() - boxA.GetCenter()).GetSquaredLength() <= reach * reach) return true;

    const uint16_t count = m_pvsSampleCount < kMaxSampleCount ? m_pvsSampleCount : kMaxSampleCount;
    const float    step  = 1.0f / float(count);
    // Turns away counts of 0 and 1, for which the grid has no point inside the box.
    if (step > 1.0f - step) return false;
    // The viewer's points are confined to the part of a inside m_pvsBox. ComputePVS asks only for
    // boxes that overlap it, so lo does not lie above hi.
    const Vector3 lo(std::fmax(boxA.min.x, m_pvsBox.min.x), std::fmax(boxA.min.y, m_pvsBox.min.y),
                     std::fmax(boxA.min.z, m_pvsBox.min.z));
    const Vector3 hi(std::fmin(boxA.max.x, m_pvsBox.max.x), std::fmin(boxA.max.y, m_pvsBox.max.y),
                     std::fmin(boxA.max.z, m_pvsBox.max.z));
    // Target points keep a step's distance from b's faces, like the grid in a. With a count of 2
    // the spread is 0, and each pick is the middle, 0.5.
    const float    spread  = 1.0f - 2.0f * step;
    const bool     draw    = !(std::fabs(spread) < 1e-6f);
    const Terrain* terrain = ChunkedTerrain(m_scene);
    auto pick = [&]() { return draw ? step + spread * Random::Uniform() : step; };

    // The grid leaves out the faces, so a count of 8 gives 7 points per axis and up to 343
    // segments for one direction of a pair.
    for (float ux = step; ux <= 1.0f - step; ux += step)
        for (float uy = step; uy <= 1.0f - step; uy += step)
            for (float uz = step; uz <= 1.0f - step; uz += step)
            {
                const Vector3 source(lo.x + ux * (hi.x - lo.x), lo.y + uy * (hi.y - lo.y), lo.z + uz * (hi.z - lo.z));
                const float   rx = pick(), ry = pick(), rz = pick();
                const Vector3 target(boxB.min.x + rx * (boxB.max.x - boxB.min.x), boxB.min.y + ry * (boxB.max.y - boxB.min.y),
                                     boxB.min.z + rz * (boxB.max.z - boxB.min.z));
                // Only the stretch between the two boxes can hide b: E is where the line leaves
                // a towards b, and the occluder test stops short of b's box.
                float entry = 0.0f;
                // The ray runs backwards, from b's point to a's, so where it enters a is where the
                // line of sight leaves it. The entry value is used as a squared distance, hence
                // the root below.
                if (!Ray(target, source).IntersectBox(boxA, entry)) continue;
                const Vector3 line   = source - target;
                const float   length = line.GetLength();
                if (!(length > 0.0f)) continue;
                const Vector3 exit = target + line * (std::sqrt(entry) / length);
                float gap = 0.0f;
                if (!Ray(exit, target).IntersectBox(boxB, gap)) continue;
                if (terrain && TerrainBlocks(exit, target)) continue;
                if (!m_occluderTree) return true;
                const Vector3 across = target - exit;
                const float   span   = across.GetLength();
                // A gap value of 9 puts b's box 3 units from the exit point, and the occluder
                // segment is then 2.9 long. Occluders on or just before the box's face thus do not
                // hide it.
                const float   clear  = std::sqrt(gap) - kTargetMargin;
                if (!(clear > 0.0f) || !(span > 0.0f)) return true; // no room between the boxes
                if (!m_occluderTree->Intersects(Ray(exit, exit + across * (clear / span)), false)) return true;
            }
    return false;
}

// Probes the segment at whole units of distance and reports a block where the ground reaches the
// probe's height. False without a chunked terrain or for a segment of no length.
bool SceneSectorManager::TerrainBlocks(const Vector3& from, const Vector3& to) const
{
    const Terrain* terrain = ChunkedTerrain(m_scene);
    const Vector3  path    = to - from;
    const float    length  = path.GetLength();
    if (!terrain || !(length > 0.0f)) return false;
    // Heights are known only over the terrain: the probes a unit apart are taken only where
    // the segment crosses its ground plan, so a long segment costs no more than the terrain.
    double t0 = 0.0, t1 = length;
    const float  start[2] = {from.x, from.z}, delta[2] = {path.x / length, path.z / length};
    const float  low[2]   = {terrain->GetBoxMin().x, terrain->GetBoxMin().z};
    const float  high[2]  = {terrain->GetBoxMax().x, terrain->GetBoxMax().z};
    // Narrows the range of distances to the part over the terrain, first in x, then in z. A
    // segment 200 long, starting at x = -10 and running along +x over terrain from 0 to 100, is
    // cut to distances 10 to 110.
    for (int k = 0; k < 2; ++k)
    {
        // A segment that does not move along this axis would divide by zero below. It lies outside
        // the terrain's extent for its whole length, or the axis sets no limit.
        if (delta[k] == 0.0f)
        {
            if (start[k] < low[k] || start[k] > high[k]) return false;
            continue;
        }
        double enter = (double(low[k]) - start[k]) / delta[k], leave = (double(high[k]) - start[k]) / delta[k];
        if (enter > leave) std::swap(enter, leave);
        t0 = std::fmax(t0, enter);
        t1 = std::fmin(t1, leave);
    }
    if (!(t0 <= t1)) return false;
    // Probes stay at whole distances from the start, so clipping leaves some out but shifts none.
    // The small slack keeps a probe on the very edge that rounding would put just outside: 10 to
    // 110 gives 101 probes.
    for (double t = std::ceil(t0 - 1e-3); t < double(length) && t <= t1 + 1e-3; t += 1.0)
    {
        const Vector3 p = from + path * float(t / length);
        float         h = 0.0f;
        if (terrain->GetHeight(p.x, p.z, h) && h >= p.y) return true;
    }
    return false;
}

void SceneSectorManager::DestroyOccluderTree()
{
    if (m_occluderTree) VEK_DELETE(m_occluderTree);
    m_occluderTree = nullptr;
}

namespace
{
// Appends the subset's triangles in world space, three corners each; a subset whose buffers
// cannot be read adds nothing. Stored indices are outside input: a triangle naming a vertex
// the buffer does not hold is left out.
void CollectOccluderTriangles(Object& object, const GFXMeshSubset& subset, Array<Vector3>& points)
{
    GFXVertexBuffer* vertices = subset.GetVertexBuffer();
    if (!vertices || !vertices->HasComponent(GFXVertexBuffer::kComponentPosition)) return;
    if (!vertices->Lock(GFXVertexBuffer::kLockModeRead, 0, 0, 0)) return;
    GFXIndexBuffer* indices = subset.GetIndexBuffer();
    // The vertices are already locked here, so a failed index lock has to release them before
    // leaving.
    if (indices && !indices->Lock(GFXIndexBuffer::kLockModeRead, 0, 0, 0))
    {
        vertices->Unlock();
        return;
    }
    const uint8_t* data        = static_cast<const uint8_t*>(vertices->GetLockPointer());
    const uint32_t stride      = vertices->GetStride();
    const uint32_t offset      = uint32_t(vertices->GetComponentOffset(GFXVertexBuffer::kComponentPosition));
    const uint32_t vertexCount = vertices->GetVertexCount();
    const uint8_t* indexData   = indices ? static_cast<const uint8_t*>(indices->GetLockedData()) : nullptr;
    const uint32_t indexSize   = indices ? indices->GetIndexSize() : 0;
    const uint32_t corners     = indices ? indices->GetIndexCount() : vertexCount;
    // Turns a corner's number into a vertex number; without an index buffer they are the same.
    // Copying the bytes avoids reading through a pointer that may not be aligned for the wider
    // type.
    auto vertexAt = [&](uint32_t corner) -> uint32_t {
        if (!indices) return corner;
        if (indexSize == 2)
        {
            uint16_t narrow = 0;
            Memory::Copy(&narrow, indexData + size_t(corner) * 2, 2);
            return narrow;
        }
        uint32_t wide = 0;
        Memory::Copy(&wide, indexData + size_t(corner) * 4, 4);
        return wide;
    };
    points.Reserve(corners - corners % 3); // room for them all at once; less when memory is short
    // Corners left over at the end form no triangle and are ignored: 100 corners give 33
    // triangles.
    if (data && (!indices || indexData))
        for (uint32_t c = 0; c + 3 <= corners; c += 3)
        {
            Vector3 triangle[3];
            bool    whole = true;
            for (uint32_t k = 0; k < 3 && whole; ++k)
            {
                const uint32_t v = vertexAt(c + k);
                whole            = v < vertexCount;
                if (!whole) break;
                triangle[k] = GFXVertexBuffer::ReadVector(data + size_t(v) * stride + offset);
                object.GetTransform().LocalToGlobal(triangle[k], true, true, true, true);
            }
            // The negated comparison drops slivers and also a triangle whose area comes out as
            // NaN.
            if (!whole || !(Geometry::ComputePolygonArea(triangle, 3) > kMinTriangleArea)) continue;
            // Whole triangles only: the tree reads the points three by three.
            if (points.GetCapacity() - points.GetCount() < 3) break;
            for (const Vector3& p : triangle) points.Add(p);
        }
    if (indices) indices->Unlock();
    vertices->Unlock();
}
}

// Gathers the triangles of the visible shapes marked as static occluders into one tree in world
// space. Objects that move afterwards are not followed, so ComputePVS builds it just before
// sampling and destroys it right after. False leaves no tree behind: there was no scene, no memory
// or no triangle.
bool SceneSectorManager::BuildOccluderTree()
{
    DestroyOccluderTree();
    if (!m_scene) return false;
    m_occluderTree = VEK_NEW(TriangleKDTree, kMemoryTagSectoring);
    if (!m_occluderTree) return false;
    Array<Vector3> points;
    points.Reserve(kOccluderPointRoom);
    const Scene::ObjectSet& shapes = m_scene->GetKindList(Scene::kListShape);
    for (uint32_t i = 0; i < shapes.GetCount(); ++i)
    {
        Object* object = shapes.GetValueAt(i);
        if (!(object->GetStateFlags() & Object::kStateVisible)) continue;
        // A shape under a hidden parent does not occlude, even when its own visible flag is set.
        if (object->GetParent() && !object->GetParent()->IsVisible()) continue;
        const ObjectShapeAttributes* shape    = object->GetShapeAttributes();
        const GFXMeshInstance*       instance = shape ? shape->GetMeshInstance() : nullptr;
        if (!instance || !(instance->GetDisplayFlags() & GFXMeshInstance::kDisplayStaticOccluder)) continue;
        const GFXMesh* mesh = instance->GetMesh();
        if (!mesh) continue;
        for (uint32_t s = 0; s < mesh->GetSubsetCount(); ++s)
            if (const GFXMeshSubset* subset = mesh->GetSubset(s)) CollectOccluderTriangles(*object, *subset, points);
    }
    // No triangles means no tree at all, and the null pointer is what the result reports.
    if (points.IsEmpty()) DestroyOccluderTree();
    else m_occluderTree->Build(points, kOccluderTreeDepth);
    points.RemoveAll(true);
    return m_occluderTree != nullptr;
}
