/*
 * Keeps a terrain as a row-major grid of chunks plus height-map, material, vegetation and curve
 * layers, with a quadtree over the chunks. Load fills these from a versioned run of sections and
 * Save writes the sections back in the same order, after recomputing the bounds and making
 * neighbouring chunk borders agree. The neighbour queries, the stitching and the tree rely on the
 * column count that ComputeBounds derives, so the bounds come first wherever chunks change. Height
 * and normal queries go through the tree. Render updates the tree for the cameras, then refills
 * each vegetation layer's render list for the first camera.
 */
#include "EngineCore/HighLevel/Terrain/Terrain.h"
#include <algorithm>
#include <cmath>
#include "EngineCore/HighLevel/Model/ObjectModel.h"
#include "EngineCore/HighLevel/Object/Object.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectAttributes.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectCameraAttributes.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectShapeAttributes.h"
#include "EngineCore/HighLevel/Object/ObjectFactory.h"
#include "EngineCore/HighLevel/Scene/Scene.h"
#include "EngineCore/HighLevel/Scene/SceneSectorManager.h"
#include "EngineCore/HighLevel/Terrain/TerrainHeightMap.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/Kernel/ResourceRefList.h"
#include "EngineCore/Kernel/ResourceType.h"
#include "EngineCore/LowLevel/Core/File.h"
#include "EngineCore/LowLevel/Core/FileManager.h"
#include "EngineCore/LowLevel/Core/HashTableListed.h"
#include "EngineCore/LowLevel/Core/Log.h"
#include "EngineCore/LowLevel/Core/LogChannel.h"
#include "EngineCore/LowLevel/Graphics/GFXMesh.h"
#include "EngineCore/LowLevel/Graphics/GFXMeshInstance.h"
#include "EngineCore/LowLevel/Graphics/GFXTexture.h"

namespace
{
// As a filter this value lets every resource kind through; any other value must equal the kind
// exactly and is not tested as a bit mask.
constexpr uint32_t kAllKinds = 0x7FFFFFFF;
// The least bytes a chunk record takes: flags, position, box, a grid without samples (7
// bytes), two empty names and the vegetation count.
constexpr uint32_t kMinChunkRecordBytes = 4 + 12 + 24 + 7 + 8 + 4;
// The least bytes a vegetation layer record takes: kind, flags, colour, five floats, count.
constexpr uint32_t kMinVegetationRecordBytes = 1 + 1 + 4 + 20 + 2;
// Slack for chunk boxes that should line up but differ slightly, so that rounding in a box does
// not count as another column or row.
constexpr float    kHalfUnit                 = 0.5f;

bool Matches(uint32_t filter, uint32_t kind) { return filter == kAllKinds || filter == kind; }
bool Passes(const Resource* resource, bool onlyModified) { return !onlyModified || resource->IsModified(); }

// The 16-bit count at the start of what remains of a section, 0 when none fits.
uint16_t PeekCount(File& file, uint32_t end)
{
    if (TerrainChunk::BytesLeft(file, end) < 2) return 0;
    // The position is put back after the read, so the caller's place in the section does not move.
    const uint32_t start = file.GetPosition();
    uint16_t       count = 0;
    file.ReadUInt16(count);
    file.SetPosition(start);
    return count;
}

// Adds a copy of each of source's items through add, which gives the new item's index; the
// first item add refuses ends the copy.
template <typename Items, typename Add>
void AppendCopies(Items& items, const Items& source, Add add)
{
    for (const auto& item : source)
    {
        int32_t index = -1;
        // Stopping at the first refusal, not skipping the item, keeps each copy at its source's
        // index when items starts empty. Chunks name vegetation layers by index, so a gap would
        // make them point at the wrong layer.
        if (!add(index)) break;
        items[uint32_t(index)].CopyFrom(item);
    }
}

// A kind of layer the loader keeps as bytes: those bytes again while no layer of the kind was
// made since, otherwise the count and the layers.
template <class Layers>
void WriteKeptOrLayers(File& file, const Array<uint8_t, kMemoryTagTerrain>& kept, Layers& layers)
{
    if (layers.IsEmpty() && !kept.IsEmpty())
    {
        // The kept bytes begin with the layer count, because they were taken from the section
        // before the count was read. That is why no count is written in front of them.
        file.WriteBytes(kept.GetItems(), 1, kept.GetCount());
        return;
    }
    file.WriteUInt16(uint16_t(layers.GetCount()));
    for (auto& layer : layers) layer.Write(file);
}
} // namespace

Terrain::Terrain()
    : m_scene(nullptr), m_boxMin(Vector3::Zero()), m_boxMax(Vector3::Zero()), m_gridColumns(0), m_gridRows(0),
      m_nodeMeshResolution(32), m_textureFilteringMode(1), m_flags(0), m_lodSwitchThreshold(0.5f)
{
    // The low byte is alpha, as in the instance colours Render builds: opaque black, dark grey,
    // mid grey and black. Load leaves those in place that a file's version does not store.
    m_materialColors[0] = 0x000000FFu;
    m_materialColors[1] = 0x404040FFu;
    m_materialColors[2] = 0x808080FFu;
    m_materialColors[3] = 0x000000FFu;
    // A file of an older version may hold none or only the first of these; the others keep this
    // value after Load.
    for (uint16_t& setting : m_storedSettings) setting = 1024;
}

// Chunks and layers go one at a time from the back, so no removal has to move the items behind it.
Terrain::~Terrain()
{
    m_scene = nullptr;
    while (!m_chunks.IsEmpty()) m_chunks.RemoveAt(m_chunks.GetCount() - 1);
    while (!m_materialLayers.IsEmpty()) m_materialLayers.RemoveAt(m_materialLayers.GetCount() - 1);
    while (!m_vegetationLayers.IsEmpty()) m_vegetationLayers.RemoveAt(m_vegetationLayers.GetCount() - 1);
    while (!m_heightMapLayers.IsEmpty()) m_heightMapLayers.RemoveAt(m_heightMapLayers.GetCount() - 1);
    m_chunks.RemoveAll(true);
    m_materialLayers.RemoveAll(true);
    m_vegetationLayers.RemoveAll(true);
    m_heightMapLayers.RemoveAll(true);
    m_streamingURL.Empty();
    m_visibleChunks.RemoveAll(true);
    m_chunkTree.Clear();
    m_curveLayers.RemoveAll(true);
}

// ---------------------------------------------------------------- chunks and layers

bool Terrain::AddChunk(int32_t& index)
{
    // The caller sees -1 unless the chunk was really added.
    index = -1;
    if (m_chunks.GetCount() >= kMaxChunks) return false;
    const uint32_t slot = m_chunks.AddEmpty(true);
    if (slot == Array<TerrainChunk>::kInvalidIndex) return false;
    TerrainChunk& chunk = m_chunks[slot];
    chunk.SetFlags(0);
    // A placeholder of 32 units a side around the origin, which stands until the chunk is read,
    // copied into or given its own box.
    chunk.SetBox(BoundingBox(Vector3(-16.0f, -16.0f, -16.0f), Vector3(16.0f, 16.0f, 16.0f)));
    ObjectFactory* factory = Kernel::GetInstance().GetObjectFactory();
    // Without a factory the chunk is still added but has no object, and Render passes over such
    // chunks when it gathers vegetation.
    if (factory) chunk.SetObject(factory->CreateObject(ObjectAttributes::kTypeShape | ObjectAttributes::kTypeCollider, 0));
    index = int32_t(slot);
    return true;
}

// Adds a chunk around an object the caller already has. The box is not set here, so the caller
// must give the chunk one before ComputeBounds can place it in the grid.
bool Terrain::AddChunk(Object* object)
{
    if (!object || m_chunks.GetCount() >= kMaxChunks) return false;
    const uint32_t slot = m_chunks.AddEmpty(true);
    if (slot == Array<TerrainChunk>::kInvalidIndex) return false;
    // Taken only once the slot exists, so a refused add leaves the object's count as it was. The
    // extra reference is the chunk's; the caller keeps its own.
    object->AddRef();
    m_chunks[slot].SetObject(object);
    return true;
}

namespace
{
// The common part of the four layer adders: on success index is the new layer's place in its list,
// and at the limit or when the list cannot grow it is -1 and the result false.
template <typename Layer>
bool AddLayer(Array<Layer, kMemoryTagTerrain>& layers, int32_t& index)
{
    index = -1;
    if (layers.GetCount() >= Terrain::kMaxLayers) return false;
    const uint32_t slot = layers.AddEmpty(true);
    if (slot == Array<Layer, kMemoryTagTerrain>::kInvalidIndex) return false;
    index = int32_t(slot);
    return true;
}
} // namespace

bool Terrain::AddHeightMapLayer(int32_t& index) { return AddLayer(m_heightMapLayers, index); }
bool Terrain::AddVegetationLayer(int32_t& index) { return AddLayer(m_vegetationLayers, index); }
bool Terrain::AddMaterialLayer(int32_t& index) { return AddLayer(m_materialLayers, index); }
bool Terrain::AddCurveLayer(int32_t& index) { return AddLayer(m_curveLayers, index); }

void Terrain::SetVegetationLayerVisible(uint32_t layer, bool visible)
{
    if (layer >= m_vegetationLayers.GetCount()) return;
    uint8_t& flags = m_vegetationLayers[layer].flags;
    // The stored bit means hidden, so showing a layer clears it and hiding sets it; the other
    // flags stay as they are.
    flags          = visible ? uint8_t(flags & ~TerrainVegetationLayer::kFlagHidden) : uint8_t(flags | TerrainVegetationLayer::kFlagHidden);
}

void Terrain::SetVegetationLayerMaxVisibleInstances(uint32_t layer, uint32_t count)
{
    if (layer < m_vegetationLayers.GetCount()) m_vegetationLayers[layer].maxVisibleInstances = count;
}

void Terrain::SetVegetationLayerTextureFilteringMode(uint32_t layer, uint8_t mode)
{
    if (layer < m_vegetationLayers.GetCount()) m_vegetationLayers[layer].textureFilteringMode = mode;
}

void Terrain::SetLODSwitchThreshold(float threshold)
{
    m_lodSwitchThreshold = threshold;
    // The tree works from its own copy of the threshold, so both must change together.
    m_chunkTree.SetLODThreshold(threshold);
}

// ---------------------------------------------------------------- the grid

bool Terrain::GetNeighbourPosX(uint32_t c, uint32_t& n) const
{
    const uint32_t columns = m_gridColumns;
    // Chunk index is row * columns + column, with columns along X and rows along Z. With 4 columns
    // and 12 chunks, chunk 5 has 6 on its +X side, while chunk 3 ends its row, since (3 + 1) % 4
    // is 0. On false n is left untouched, here and in the other neighbour queries.
    if (columns == 0 || (c + 1) % columns == 0 || c + 1 >= m_chunks.GetCount()) return false;
    n = c + 1;
    return true;
}

bool Terrain::GetNeighbourNegX(uint32_t c, uint32_t& n) const
{
    const uint32_t columns = m_gridColumns;
    // A chunk whose index divides evenly by the column count starts its row, so the index before
    // it belongs to the end of the previous row and is no neighbour.
    if (columns == 0 || c == 0 || c % columns == 0 || c > m_chunks.GetCount()) return false;
    n = c - 1;
    return true;
}

bool Terrain::GetNeighbourPosZ(uint32_t c, uint32_t& n) const
{
    // Summed in 64 bits so that a huge index cannot wrap round and pass the count test. The last
    // row may be incomplete, which is why the test is against the chunk count and not the row
    // count.
    const uint64_t next = uint64_t(c) + m_gridColumns;
    if (m_gridColumns == 0 || next >= m_chunks.GetCount()) return false;
    n = uint32_t(next);
    return true;
}

bool Terrain::GetNeighbourNegZ(uint32_t c, uint32_t& n) const
{
    // The test against the column count comes before the subtraction, which would otherwise wrap
    // below zero for the first row.
    if (m_gridColumns == 0 || c < m_gridColumns || c - m_gridColumns >= m_chunks.GetCount()) return false;
    n = c - m_gridColumns;
    return true;
}

bool Terrain::GetNeighbourPosXPosZ(uint32_t c, uint32_t& n) const
{
    const uint32_t columns = m_gridColumns;
    const uint64_t next    = uint64_t(c) + columns + 1;
    // Both steps must stay in the grid: the count bounds the row and the remainder bounds the
    // column. With 4 columns and 12 chunks, chunk 5 gives 10, but chunk 7 ends its row and gives
    // nothing.
    if (columns == 0 || next >= m_chunks.GetCount() || (c + 1) % columns == 0) return false;
    n = uint32_t(next);
    return true;
}

bool Terrain::GetNeighbourNegXPosZ(uint32_t c, uint32_t& n) const
{
    const uint32_t columns = m_gridColumns;
    const uint64_t next    = uint64_t(c) + columns - 1;
    // With 4 columns, chunk 5 gives 5 + 4 - 1 = 8. Chunk 4 starts its row; the same sum would give
    // 7, the far end of its own row, so it is refused.
    if (columns == 0 || next >= m_chunks.GetCount() || c % columns == 0) return false;
    n = uint32_t(next);
    return true;
}

bool Terrain::GetNeighbourPosXNegZ(uint32_t c, uint32_t& n) const
{
    const uint32_t columns = m_gridColumns;
    // One row back and one column on: with 4 columns, chunk 5 gives 2. First row and last column
    // are refused before the index is formed.
    if (columns == 0 || c < columns || (c + 1) % columns == 0 || c - columns + 1 >= m_chunks.GetCount()) return false;
    n = c - columns + 1;
    return true;
}

bool Terrain::GetNeighbourNegXNegZ(uint32_t c, uint32_t& n) const
{
    const uint32_t columns = m_gridColumns;
    // One row and one column back: with 4 columns, chunk 5 gives 0. The first two tests guarantee
    // that c is at least columns + 1, so the subtraction cannot wrap.
    if (columns == 0 || c < columns || c % columns == 0 || c - columns - 1 >= m_chunks.GetCount()) return false;
    n = c - columns - 1;
    return true;
}

// Derives the terrain's box and the grid's size from the chunk boxes alone. The box starts as
// chunk 0's and grows chunk by chunk, and each growth along X or Z counts as one cell, so chunks
// must be ordered so that they extend the box one column or row at a time. With no chunks, box and
// grid are zero.
void Terrain::ComputeBounds()
{
    if (m_chunks.IsEmpty())
    {
        m_boxMin      = Vector3::Zero();
        m_boxMax      = Vector3::Zero();
        m_gridColumns = 0;
        m_gridRows    = 0;
        return;
    }
    m_boxMin      = m_chunks[0].GetBox().min;
    m_boxMax      = m_chunks[0].GetBox().max;
    m_gridColumns = 1;
    m_gridRows    = 1;
    // On the grid's axes a chunk past the box by more than half a unit adds a column or a row.
    const auto widen = [](float low, float high, float& boxMin, float& boxMax, uint16_t& cells) {
        // With chunk 0 spanning -16 to 16 on X, a chunk from 16 to 48 has 48 > 16.5, so the edge
        // moves to 48 and the count becomes 2. The next row's chunk from -16 to 16 changes nothing
        // on X and only adds a row on Z.
        if (high > boxMax + kHalfUnit)
        {
            boxMax = high;
            ++cells;
        }
        if (low < boxMin - kHalfUnit)
        {
            boxMin = low;
            ++cells;
        }
    };
    for (uint32_t i = 1; i < m_chunks.GetCount(); ++i)
    {
        const BoundingBox& b = m_chunks[i].GetBox();
        widen(b.min.x, b.max.x, m_boxMin.x, m_boxMax.x, m_gridColumns);
        // Height takes no part in the grid, so Y follows the exact extremes without slack or
        // counting.
        if (b.max.y > m_boxMax.y) m_boxMax.y = b.max.y;
        if (b.min.y < m_boxMin.y) m_boxMin.y = b.min.y;
        widen(b.min.z, b.max.z, m_boxMin.z, m_boxMax.z, m_gridRows);
    }
}

// Gives one border point, held once in each of two grids, the mean height and the normalised sum
// of the normals. Both grids must have the same size, because a's size is used to index b as well;
// StitchChunkEdges checks that before it calls.
bool Terrain::StitchPair(TerrainChunkGeometry& a, uint32_t ax, uint32_t az, TerrainChunkGeometry& b, uint32_t bx, uint32_t bz)
{
    // Samples are addressed (z index, x index) in the grid.
    const uint32_t                      n  = a.GetSize();
    // X is the major index: in a grid of 33, the sample at x 32, z 5 is 5 + 32 * 33 = 1061, and
    // its partner at x 0 in the +X chunk is 5.
    const TerrainChunkGeometry::Sample& sa = a.GetSamples()[az + ax * n];
    const TerrainChunkGeometry::Sample& sb = b.GetSamples()[bz + bx * n];
    // Normals are stored as signed bytes with 127 standing for 1.0.
    Vector3 sum(float(sa.normal[0]) / 127.0f + float(sb.normal[0]) / 127.0f, float(sa.normal[1]) / 127.0f + float(sb.normal[1]) / 127.0f,
                float(sa.normal[2]) / 127.0f + float(sb.normal[2]) / 127.0f);
    const float squared = sum.x * sum.x + sum.y * sum.y + sum.z * sum.z;
    // Two opposite normals cancel out; such a sum has no direction, so it becomes zero instead of
    // being divided by almost nothing.
    if (squared > 1e-10f)
    {
        const float length = std::sqrt(squared);
        sum                = Vector3(sum.x / length, sum.y / length, sum.z / length);
    }
    else
        sum = Vector3::Zero();
    // Worked out before the first write, because sa and sb refer to the live samples that the
    // setters change. Heights 10 and 12 become 11 on both sides.
    const float height = (sa.height + sb.height) * 0.5f;
    a.SetNormal(az, ax, sum);
    a.SetHeight(az, ax, height);
    b.SetNormal(bz, bx, sum);
    b.SetHeight(bz, bx, height);
    return true;
}

// Makes the four borders of one chunk agree with its direct neighbours by changing the samples on
// both sides. It needs current grid columns, since neighbours are found by index arithmetic.
void Terrain::StitchChunkEdges(uint32_t c)
{
    if (c >= m_chunks.GetCount()) return;
    TerrainChunkGeometry& grid = m_chunks[c].GetGeometry();
    const uint32_t        n    = grid.GetSize();
    if (n == 0) return;
    // A neighbour whose grid has another size (or none) shares no samples with this one: that
    // border is left alone.
    typedef bool (Terrain::*Query)(uint32_t, uint32_t&) const;
    auto neighbour = [&](Query query) -> TerrainChunkGeometry* {
        uint32_t index = 0;
        // The query is a pointer to one of the neighbour methods, called on this terrain with the
        // chunk c.
        if (!(this->*query)(c, index) || index == c) return nullptr;
        TerrainChunkGeometry& other = m_chunks[index].GetGeometry();
        return other.GetSize() == n ? &other : nullptr;
    };
    TerrainChunkGeometry* px = neighbour(&Terrain::GetNeighbourPosX);
    TerrainChunkGeometry* nx = neighbour(&Terrain::GetNeighbourNegX);
    TerrainChunkGeometry* pz = neighbour(&Terrain::GetNeighbourPosZ);
    TerrainChunkGeometry* nz = neighbour(&Terrain::GetNeighbourNegZ);
    const uint32_t        last = n - 1;
    for (uint32_t k = 0; k < n; ++k)
        for (uint32_t i = 0; i < n; ++i)
        {
            // A border is shared, not adjoining: the last X sample here is the same point as
            // sample 0 of the +X chunk at the same Z. Corner samples match two of these tests and
            // are averaged with one neighbour after the other.
            if (px && i == last) StitchPair(grid, last, k, *px, 0, k);
            if (nx && i == 0) StitchPair(grid, 0, k, *nx, last, k);
            if (pz && k == last) StitchPair(grid, i, last, *pz, i, 0);
            if (nz && k == 0) StitchPair(grid, i, 0, *nz, i, last);
        }
}

// Settles one corner of chunk c, chosen by its X and Z side, over all the chunks that meet there.
// The index c is used unchecked, so the caller must pass an existing chunk.
void Terrain::StitchCorner(uint32_t c, bool posX, bool posZ)
{
    typedef bool (Terrain::*Query)(uint32_t, uint32_t&) const;
    TerrainChunkGeometry& grid = m_chunks[c].GetGeometry();
    const uint32_t        n    = grid.GetSize();
    if (n == 0) return;
    const uint32_t last = n - 1, x = posX ? last : 0, z = posZ ? last : 0;
    // The chunks that share this corner, each with its own sample of it.
    const Query queries[3] = {posX ? &Terrain::GetNeighbourPosX : &Terrain::GetNeighbourNegX,
                              posZ ? &Terrain::GetNeighbourPosZ : &Terrain::GetNeighbourNegZ,
                              posX ? (posZ ? &Terrain::GetNeighbourPosXPosZ : &Terrain::GetNeighbourPosXNegZ)
                                   : (posZ ? &Terrain::GetNeighbourNegXPosZ : &Terrain::GetNeighbourNegXNegZ)};
    // The neighbour across X sees the corner mirrored in x, the one across Z mirrored in z, the
    // diagonal one in both. For the +X +Z corner of a grid of 33, the point is (32, 32) here, (0,
    // 32) across X, (32, 0) across Z and (0, 0) on the diagonal.
    const uint32_t xs[3] = {last - x, x, last - x}, zs[3] = {z, last - z, last - z};
    // Entry 0 is this chunk's own sample, so count starts at 1, and neighbours that are absent or
    // of another grid size leave no gaps.
    TerrainChunkGeometry* grids[4] = {&grid, nullptr, nullptr, nullptr};
    uint32_t              gx[4] = {x, 0, 0, 0}, gz[4] = {z, 0, 0, 0}, count = 1;
    for (int q = 0; q < 3; ++q)
    {
        uint32_t index = 0;
        if (!(this->*queries[q])(c, index) || index == c || m_chunks[index].GetGeometry().GetSize() != n) continue;
        grids[count] = &m_chunks[index].GetGeometry();
        gx[count]    = xs[q];
        gz[count]    = zs[q];
        ++count;
    }
    if (count < 3) return; // two chunks: their edge pass made the corner agree
    float   height = 0.0f;
    Vector3 sum    = Vector3::Zero();
    // All copies are summed before any is written, so each one weighs the same and none is read
    // after it was changed.
    for (uint32_t g = 0; g < count; ++g)
    {
        const TerrainChunkGeometry::Sample& sample = grids[g]->GetSamples()[gz[g] + gx[g] * n];
        height += sample.height;
        sum = Vector3(sum.x + float(sample.normal[0]) / 127.0f, sum.y + float(sample.normal[1]) / 127.0f, sum.z + float(sample.normal[2]) / 127.0f);
    }
    height /= float(count);
    const float squared = sum.x * sum.x + sum.y * sum.y + sum.z * sum.z;
    if (squared > 1e-10f)
    {
        const float length = std::sqrt(squared);
        sum                = Vector3(sum.x / length, sum.y / length, sum.z / length);
    }
    else
        sum = Vector3::Zero();
    for (uint32_t g = 0; g < count; ++g)
    {
        grids[g]->SetNormal(gz[g], gx[g], sum);
        grids[g]->SetHeight(gz[g], gx[g], height);
    }
}

void Terrain::StitchAllChunkEdges()
{
    // The edges of all chunks come first; an edge pass run after the corners would average their
    // samples in pairs again.
    for (uint32_t c = 0; c < m_chunks.GetCount(); ++c) StitchChunkEdges(c);
    // Where three or four chunks meet, the edge passes leave the shared corner with values
    // that differ from chunk to chunk (each pass averages only two of them, one after the
    // other): every copy of such a corner takes one common value, so the borders agree.
    for (uint32_t c = 0; c < m_chunks.GetCount(); ++c)
        for (int corner = 0; corner < 4; ++corner) StitchCorner(c, (corner & 1) != 0, (corner & 2) != 0);
}

void Terrain::BuildDefaultTree()
{
    // Must precede the build, so that the tree is laid over the chunks' current box and grid.
    ComputeBounds();
    m_chunkTree.Build(this);
}

// ---------------------------------------------------------------- queries

bool Terrain::GetHeight(float x, float z, float& height) const
{
    uint32_t chunk = 0;
    float    lx = 0.0f, lz = 0.0f;
    // Written as a negated test so that a NaN coordinate, for which every comparison is false, is
    // turned away too.
    if (!(x >= m_boxMin.x && x <= m_boxMax.x && z >= m_boxMin.z && z <= m_boxMax.z)) return false;
    // The chunk and local coordinates found here go unused; the call only establishes that a chunk
    // lies under the point. On false, height keeps the caller's value.
    if (m_chunks.IsEmpty() || !m_chunkTree.FindChunk(x, z, chunk, lx, lz)) return false;
    height = m_chunkTree.GetHeightAt(x, z, true);
    return true;
}

bool Terrain::GetNormal(float x, float z, Vector3& normal) const
{
    uint32_t chunk = 0;
    float    lx = 0.0f, lz = 0.0f;
    if (!(x >= m_boxMin.x && x <= m_boxMax.x && z >= m_boxMin.z && z <= m_boxMax.z)) return false;
    if (m_chunks.IsEmpty() || !m_chunkTree.FindChunk(x, z, chunk, lx, lz)) return false;
    // Same gate as GetHeight, so both accept exactly the same points.
    normal = m_chunkTree.GetNormalAt(x, z, true);
    return true;
}

bool Terrain::GetHeightAndNormal(float x, float z, float& height, Vector3& normal) const
{
    float h = 0.0f;
    // GetHeight has already checked the bounds and found a chunk, so the normal can be asked for
    // directly. Either both results are set or neither is.
    if (!GetHeight(x, z, h)) return false;
    height = h;
    normal = m_chunkTree.GetNormalAt(x, z, true);
    return true;
}

void Terrain::SetStreamingURL(const String& url)
{
    m_streamingURL.Assign(url);
    const uint32_t length = m_streamingURL.GetLength();
    // The stored address ends in a slash, so a file name can be appended as it is; an empty one
    // stays empty and does not turn into a lone slash.
    if (length && m_streamingURL[length - 1] != '/') m_streamingURL.AppendChar('/');
}

namespace
{
// How far outside a frustum plane an instance may stand and still reach into the view.
bool VegetationMargin(const TerrainVegetationLayer& layer, float& margin)
{
    if (layer.kind == TerrainVegetationLayer::kKindBillboards)
    {
        // Twice the billboard's diagonal: width 3 and height 4 give a margin of 10.
        margin = 2.0f * std::sqrt(layer.billboardWidth * layer.billboardWidth + layer.billboardHeight * layer.billboardHeight);
        return true;
    }
    // A model's size comes from the mesh of its default object, and any link missing on the way
    // there means no size. The false result makes Render leave the layer out.
    const ObjectModel*     model    = layer.GetObjectModel();
    Object*                object   = model ? model->GetDefaultObject() : nullptr;
    ObjectShapeAttributes* shape    = object && (object->GetKindFlags() & ObjectAttributes::kTypeShape) ? object->GetShapeAttributes() : nullptr;
    GFXMeshInstance*       instance = shape ? shape->GetMeshInstance() : nullptr;
    GFXMesh*               mesh     = instance ? instance->GetMesh() : nullptr;
    if (!mesh) return false;
    margin = 2.0f * mesh->GetBoundingSphere().radius;
    return true;
}

// The alpha of an instance at squared distance d2 within a view distance whose square is
// reach2: full up to half of reach2, then falling linearly to 0 at reach2.
uint32_t Fade(float d2, float reach2)
{
    // The distances are squared, so the fade starts at about 0.71 of the view distance, not
    // halfway. With reach2 100, d2 50 still gives 255, d2 75 gives 255 * 0.5 = 127 after
    // truncation, and d2 100 gives 0.
    const float half = reach2 * 0.5f;
    if (d2 <= half) return 255;
    // Avoids a division by zero for a view distance of almost nothing.
    const float r = std::fabs(half) < 1e-6f ? 0.0f : 1.0f / half;
    const float a = 255.0f * (1.0f - (d2 - half) * r);
    // The negated form also catches NaN, which must not reach the conversion to an integer.
    if (!(a > 0.0f)) return 0;
    return a >= 255.0f ? 255u : uint32_t(a);
}
} // namespace

void Terrain::Render(const Array<Object*>& cameras)
{
    if (cameras.IsEmpty()) return;
    // The tree is updated for all the cameras; the vegetation lists below are made for the first
    // one only.
    m_chunkTree.Update(cameras);
    if (m_vegetationLayers.IsEmpty()) return;
    // Emptied before the camera is checked, so that a call whose first camera is unusable does not
    // leave the previous view's instances in the lists.
    for (TerrainVegetationLayer& layer : m_vegetationLayers) layer.GetRenderList().RemoveAll(false);

    Object*                       camera     = cameras[0];
    const ObjectCameraAttributes* attributes = camera ? camera->GetCameraAttributes() : nullptr;
    if (!attributes) return;
    const Vector3       p       = camera->GetTransform().GetGlobalTranslation();
    const Frustum&      frustum = attributes->GetFrustum();
    SceneSectorManager* sectors = m_scene ? m_scene->GetSectorManager() : nullptr;
    // A sector of -1 means none is known, and the visibility test below is then skipped, so the
    // chunk is not hidden by it.
    const int32_t       cameraSector = sectors ? sectors->GetSectorAtPoint(p) : -1;

    m_visibleChunks.RemoveAll(false);
    for (uint32_t c = 0; c < m_chunks.GetCount(); ++c)
    {
        TerrainChunk& chunk  = m_chunks[c];
        Object*       object = chunk.GetObject();
        if (!object) continue;
        const int32_t sector = object->GetSectorIndex();
        if (sector >= 0 && cameraSector >= 0)
        {
            // The chunk's sector set says whether the camera's sector can see it.
            const uint8_t* set = sectors->GetSectorPVS(sector);
            // The set holds one bit per sector, eight to a byte: camera sector 10 is bit 2 of byte
            // 1. A sector number past the count is not looked up, which would read beyond the set.
            if (set && uint32_t(cameraSector) < sectors->GetSectorCount() && !(set[cameraSector >> 3] & (1u << (cameraSector & 7))))
                continue;
        }
        const int classification = frustum.ClassifyBox(chunk.GetBox());
        if (classification == Frustum::kOutside) continue;
        VisibleChunk entry;
        // The square is enough for sorting and saves a root per chunk.
        entry.distance = (p - object->GetTransform().GetGlobalTranslation()).GetSquaredLength();
        // The value 2 marks a chunk wholly inside the frustum, whose instances then need no plane
        // tests of their own.
        entry.inside   = classification == Frustum::kInside ? 2u : 0u;
        entry.chunk    = c;
        m_visibleChunks.Add(entry); // a list that cannot grow leaves the chunk out
    }
    // Farthest chunk first, so each layer's list receives the distant chunks' instances before the
    // near ones, which suits the blending of faded instances.
    std::sort(m_visibleChunks.begin(), m_visibleChunks.end(),
              [](const VisibleChunk& a, const VisibleChunk& b) { return a.distance > b.distance; });

    for (const VisibleChunk& visible : m_visibleChunks)
    {
        TerrainChunk&  chunk    = m_chunks[visible.chunk];
        const Vector3  q        = chunk.GetObject()->GetTransform().GetGlobalTranslation();
        const bool     test     = visible.inside != 2;
        const float    halfDiag = 0.5f * (chunk.GetBox().max - chunk.GetBox().min).GetLength();
        // The nearest distance at which the chunk can hold anything, taking the object's position
        // as the middle of the box. At distance 100 with a half diagonal of 28, reach is 72, and a
        // layer seen only up to 50 is skipped without looking at its instances. Inside that radius
        // it is 0.
        const float    reach    = std::max((p - q).GetLength() - halfDiag, 0.0f);
        TerrainChunk::VegetationTable& table = chunk.GetVegetation();
        for (uint32_t e = 0; e < table.GetCount(); ++e)
        {
            const uint32_t key = table.GetKeyAt(e);
            // The table's keys are indices into the layer list; a key with no layer behind it is
            // passed over.
            if (key >= m_vegetationLayers.GetCount()) continue;
            TerrainVegetationLayer& layer = m_vegetationLayers[key];
            float margin = 0.0f;
            if (!VegetationMargin(layer, margin)) continue;
            const float d = layer.viewDistance;
            if (d < reach) continue;
            // Done before the loop over the same instances, and only for layers that are within
            // reach, so no sorting is spent on those that are skipped.
            chunk.SortVegetationInstances(p, e);
            const float reach2 = d * d;
            auto& list = layer.GetRenderList();
            for (const TerrainVegetationInstance& instance : table.GetValueAt(e).instances)
            {
                // Instance positions are offsets from the chunk object's position; only its
                // translation is applied, not a rotation or scale.
                const Vector3 w(q.x + instance.position[0], q.y + instance.position[1], q.z + instance.position[2]);
                const float   d2 = (p - w).GetSquaredLength();
                if (reach2 < d2) continue;
                bool outside = false;
                for (uint32_t k = 0; test && k < Frustum::kPlaneCount && !outside; ++k)
                {
                    const Plane& plane = frustum.planes[k];
                    // The frustum's planes face inwards, so a negative value is the distance
                    // outside. An instance is dropped only when it stands further out than its
                    // margin, and the loop ends at the first plane that rejects it.
                    outside = plane.a * w.x + plane.b * w.y + plane.c * w.z + plane.d < -margin;
                }
                if (outside) continue;
                // The low byte of the stored colour is the instance's scale, with 255 as full
                // size, and the axes are signed bytes with 127 as 1.0. Both divisions are folded
                // into one factor: at full scale and width 2, an axis component of 127 comes out
                // as 2.0.
                const float scale = float(instance.color & 0xFFu) / 255.0f / 127.0f;
                const float width = scale * layer.billboardWidth, height = scale * layer.billboardHeight;
                const int8_t* axes = instance.orientation;
                TerrainVegetationLayer::RenderEntry r;
                // Billboards have no depth of their own, so the third axis takes the width too.
                const float rows[3] = {width, height, width};
                for (int row = 0; row < 3; ++row)
                {
                    for (int col = 0; col < 3; ++col) r.matrix[row * 4 + col] = rows[row] * float(axes[row * 3 + col]);
                    r.matrix[row * 4 + 3] = 0.0f;
                }
                // The axes fill the matrix by rows, so the world position goes into the fourth
                // row.
                r.matrix[12] = w.x;
                r.matrix[13] = w.y;
                r.matrix[14] = w.z;
                r.matrix[15] = 1.0f;
                // The low byte has served as scale by now and is replaced by the fade alpha; the
                // colour in the upper 24 bits stays.
                r.color      = (instance.color & 0xFFFFFF00u) | Fade(d2, reach2);
                list.Add(r); // a list that cannot grow leaves the instance out
            }
        }
    }
}

// Brings the chunk's box into line with the heights in its grid, and the terrain's and tree's
// boxes with it where needed. To be called after heights change.
void Terrain::UpdateChunkHeightRange(uint32_t c)
{
    if (c >= m_chunks.GetCount()) return;
    TerrainChunk&              chunk = m_chunks[c];
    const TerrainChunkGeometry& grid = chunk.GetGeometry();
    const float                lo    = grid.GetMinHeight();
    const float                hi    = grid.GetMaxHeight();
    BoundingBox                box   = chunk.GetBox();
    // Kept from before the change, to tell whether this chunk was the one that set the terrain's
    // lowest point.
    const float                old   = box.min.y;
    box.min.y                        = lo;
    box.max.y                        = hi;
    chunk.SetBox(box);
    // The middle case is a chunk that defined the floor and has risen: with a floor of -5 and this
    // chunk going from -5 to -2, the new floor may belong to any other chunk, so all of them are
    // gone through again.
    if (lo < m_boxMin.y || (old == m_boxMin.y && lo > m_boxMin.y) || hi > m_boxMax.y)
    {
        ComputeBounds();
        // The tree holds its own copy of the box, which would otherwise keep the old heights.
        m_chunkTree.SetBox(BoundingBox(m_boxMin, m_boxMax));
    }
}

void Terrain::SetChunkGeometryModified(uint32_t c, bool modified)
{
    if (c >= m_chunks.GetCount()) return;
    m_chunks[c].SetGeometryModified(modified);
    // Only setting the mark makes the tree take up the change; clearing it leaves the tree alone.
    if (modified) m_chunkTree.ApplyChunkChanges();
}

void Terrain::SetChunkTextureModified(uint32_t c, uint32_t layer, bool modified)
{
    if (c >= m_chunks.GetCount()) return;
    TerrainChunk& chunk = m_chunks[c];
    // Any layer number above 1 counts as the third texture for the mark.
    if (layer == 0) chunk.SetTexture0Modified(modified);
    else if (layer == 1) chunk.SetTexture1Modified(modified);
    else chunk.SetTexture2Modified(modified);
    // A preloaded copy of the texture file would hand out the old image.
    FileManager* files = Kernel::GetInstance().GetFileManager();
    if (files && !chunk.GetTextureName(layer).IsEmpty()) files->UnloadFile(chunk.GetTextureName(layer));
    // Last on purpose: the tree must find the mark set and the preloaded file gone when it takes
    // up the change.
    if (modified) m_chunkTree.ApplyChunkChanges();
}

bool Terrain::CopyFrom(const Terrain& other)
{
    // Copying onto itself would empty the chunks and layers before they could be read.
    if (this == &other) return true;
    while (!m_chunks.IsEmpty()) m_chunks.RemoveAt(m_chunks.GetCount() - 1);
    // These entries hold chunk indices, which mean nothing once the chunks are gone.
    m_visibleChunks.RemoveAll(false);
    m_boxMin             = other.m_boxMin;
    m_boxMax             = other.m_boxMax;
    m_gridColumns        = other.m_gridColumns;
    m_gridRows           = other.m_gridRows;
    m_nodeMeshResolution = other.m_nodeMeshResolution;
    for (int i = 0; i < 3; ++i) m_storedSettings[i] = other.m_storedSettings[i];
    m_flags = other.m_flags;

    // Layers this terrain keeps as the section's bytes travel as those bytes.
    m_keptHeightMapLayers.Copy(other.m_keptHeightMapLayers);
    m_keptMaterialLayers.Copy(other.m_keptMaterialLayers);
    m_keptCurveLayers.Copy(other.m_keptCurveLayers);

    while (!m_heightMapLayers.IsEmpty()) m_heightMapLayers.RemoveAt(m_heightMapLayers.GetCount() - 1);
    AppendCopies(m_heightMapLayers, other.m_heightMapLayers, [this](int32_t& index) { return AddHeightMapLayer(index); });

    while (!m_materialLayers.IsEmpty()) m_materialLayers.RemoveAt(m_materialLayers.GetCount() - 1);
    for (int i = 0; i < 4; ++i) m_materialColors[i] = other.m_materialColors[i];
    AppendCopies(m_materialLayers, other.m_materialLayers, [this](int32_t& index) { return AddMaterialLayer(index); });
    while (!m_vegetationLayers.IsEmpty()) m_vegetationLayers.RemoveAt(m_vegetationLayers.GetCount() - 1);
    // Layers are appended in source order, so the layer indices in the chunks' vegetation tables
    // stay valid for the copies.
    AppendCopies(m_vegetationLayers, other.m_vegetationLayers, [this](int32_t& index) { return AddVegetationLayer(index); });
    while (!m_curveLayers.IsEmpty()) m_curveLayers.RemoveAt(m_curveLayers.GetCount() - 1);
    AppendCopies(m_curveLayers, other.m_curveLayers, [this](int32_t& index) { return AddCurveLayer(index); });
    // AddChunk makes a new chunk with an object of its own, and CopyFrom then fills it from the
    // source's.
    AppendCopies(m_chunks, other.m_chunks, [this](int32_t& index) { return AddChunk(index); });

    // Ties the tree to this terrain and its chunks, not to the source's.
    m_chunkTree.SetTerrain(this);
    m_chunkTree.CopyFrom(other.m_chunkTree);
    // The tree has seen none of the new chunks' data, so every chunk is marked as changed in
    // geometry and textures, after its height range is brought up to date.
    for (uint32_t c = 0; c < m_chunks.GetCount(); ++c)
    {
        UpdateChunkHeightRange(c);
        SetChunkGeometryModified(c, true);
        SetChunkTexture0Modified(c, true);
        SetChunkTexture1Modified(c, true);
        SetChunkTexture2Modified(c, true);
    }
    m_chunkTree.ApplyChunkChanges();
    return true;
}

// ---------------------------------------------------------------- the section

void Terrain::KeepSectionRest(File& file, uint32_t end, Array<uint8_t, kMemoryTagTerrain>& kept)
{
    // Drops what an earlier load kept, so that an empty section leaves nothing behind to be saved
    // again.
    kept.RemoveAll(true);
    const uint32_t size = TerrainChunk::BytesLeft(file, end);
    if (size == 0) return;
    kept.Reserve(size);
    if (kept.GetCapacity() < size) return; // what memory cannot hold is dropped
    // Brings the item count up to the size, so that the read below fills items the array counts as
    // its own. The capacity was checked above, so no step here has to grow it.
    for (uint32_t i = 0; i < size; ++i) kept.AddEmpty(false);
    file.ReadBytes(kept.GetItems(), 1, size);
}

// Takes two parallel lists of chunk and layer numbers, groups them by chunk and adds each chunk's
// keys in one go instead of one insertion per pair. Chunks {2, 0, 2} with layers {0, 0, 1} give
// chunk 0 the key 0, and chunk 2 the keys 0 and 1 together. Chunk numbers must be valid; Load
// checks them before listing. Both lists are empty afterwards.
void Terrain::AddVegetationKeys(Array<uint32_t, kMemoryTagTerrain>& chunks, Array<uint32_t, kMemoryTagTerrain>& layers)
{
    const uint32_t  count = chunks.GetCount() < layers.GetCount() ? chunks.GetCount() : layers.GetCount();
    Array<uint32_t> order;
    // The order is a list of positions, so the pairs themselves do not move. If it could not be
    // made, the pairs are taken as they come, each as a run of one.
    const bool      sorted = HashTableSearch<uint32_t>::SortedOrder(chunks.GetItems(), count, order);
    for (uint32_t k = 0; k < count;)
    {
        // One chunk's run of keys; what memory cannot list at once is added alone.
        const uint32_t                          chunk = chunks[sorted ? order[k] : k];
        TerrainChunk::VegetationTable&          table = m_chunks[chunk].GetVegetation();
        TerrainChunk::VegetationTable::KeyArray keys;
        uint32_t                                end = k + 1;
        if (sorted)
            while (end < count && chunks[order[end]] == chunk) ++end;
        keys.Reserve(end - k);
        TerrainChunk::VegetationTable::ValueArray empty;
        empty.Reserve(end - k);
        // Both arrays must have room for the whole run; with only one of them filled, keys and
        // values would no longer match.
        const bool together = keys.GetCapacity() >= end - k && empty.GetCapacity() >= end - k;
        // This loop moves k on to the next run, which is why the outer loop has no step of its
        // own.
        for (; k < end; ++k)
        {
            const uint32_t layer = layers[sorted ? order[k] : k];
            if (!together) table.AddEmpty(layer);
            else
            {
                keys.Add(layer);
                // One empty value per key, added in step, since AddAll takes the two arrays side
                // by side.
                empty.AddEmpty(true);
            }
        }
        if (together) table.AddAll(keys, empty);
    }
    chunks.RemoveAll(true);
    layers.RemoveAll(true);
}

// Reads the version, then the sections in fixed order: chunks, height-map layers, colours and
// material layers, vegetation, curves, quadtree, and last the flags. It expects a terrain without
// chunks or layers, because nothing is cleared and the file's chunk numbers count from 0. Damaged
// parts are cut short or rebuilt, and the result is always true.
bool Terrain::Load(File& file)
{
    uint8_t version = 0;
    file.ReadUInt8(version);
    // Save writes kept bytes back under kVersion without looking into them, so only bytes already
    // in that version's layout may be kept.
    const bool keepLayers     = version >= kVersion;
    bool       droppedLayers  = false;

    // Header and chunks.
    if (file.BeginReadSection())
    {
        const uint32_t end   = file.GetReadEnd();
        uint16_t       count = 0;
        if (version > 10)
        {
            // From version 11 on the header carries the box and grid; older files store just a
            // count, and their box is computed after the chunks are read.
            file.ReadFloat(m_boxMin.x).ReadFloat(m_boxMin.y).ReadFloat(m_boxMin.z);
            file.ReadFloat(m_boxMax.x).ReadFloat(m_boxMax.y).ReadFloat(m_boxMax.z);
            file.ReadUInt16(count).ReadUInt16(m_gridColumns).ReadUInt16(m_gridRows);
            if (version > 30) file.ReadUInt8(m_nodeMeshResolution);
            if (version > 33) file.ReadUInt16(m_storedSettings[0]);
            if (version > 37) file.ReadUInt16(m_storedSettings[1]).ReadUInt16(m_storedSettings[2]);
        }
        else
            file.ReadUInt16(count);
        // No more chunks than whole records can fit in the section.
        const uint32_t fit    = TerrainChunk::BytesLeft(file, end) / kMinChunkRecordBytes;
        // A stored count cannot cause a large reservation by itself: a record takes at least 59
        // bytes, so with 5900 bytes left a count of 60000 is cut to 100.
        const uint32_t chunks = count < fit ? count : fit;
        if (m_chunks.GetCapacity() - m_chunks.GetCount() < chunks) m_chunks.Reserve(chunks);
        for (uint32_t i = 0; i < chunks; ++i)
        {
            int32_t index = -1;
            if (!AddChunk(index)) continue;
            if (!m_chunks[uint32_t(index)].Read(file, version, end))
            {
                // A record that runs past its section ends the list.
                m_chunks.RemoveAt(uint32_t(index));
                break;
            }
        }
        if (version <= 10) ComputeBounds();
        file.EndReadSection();
    }

    // Height-map layers: not read; kept as bytes from the newest version.
    if (file.BeginReadSection())
    {
        const uint32_t end = file.GetReadEnd();
        if (keepLayers) KeepSectionRest(file, end, m_keptHeightMapLayers);
        else droppedLayers |= PeekCount(file, end) != 0;
        file.EndReadSection();
    }

    // The colours, then the material layers (not read).
    if (file.BeginReadSection())
    {
        const uint32_t end = file.GetReadEnd();
        // Files up to version 25 lack the first colour and those up to 3 lack all of them; the
        // constructor's values then remain.
        if (version > 3)
        {
            if (version > 25) file.ReadColor(m_materialColors[0]);
            file.ReadColor(m_materialColors[1]).ReadColor(m_materialColors[2]).ReadColor(m_materialColors[3]);
        }
        // Begins after the colours, so the kept bytes start at the layer count. Save writes the
        // current colours itself and puts these bytes behind them.
        if (keepLayers) KeepSectionRest(file, end, m_keptMaterialLayers);
        else droppedLayers |= version > 3 && PeekCount(file, end) != 0;
        file.EndReadSection();
    }

    // Vegetation layers, each listed in the chunks it covers.
    if (file.BeginReadSection())
    {
        const uint32_t end   = file.GetReadEnd();
        uint16_t       count = 0;
        file.ReadUInt16(count);
        const uint32_t fit    = TerrainChunk::BytesLeft(file, end) / kMinVegetationRecordBytes;
        const uint32_t layers = count < fit ? count : fit;
        // The chunks each layer lists, with its index, join the chunks' tables once all are read.
        Array<uint32_t, kMemoryTagTerrain> listedChunks, listedLayers;
        for (uint32_t i = 0; i < layers && !file.HasError(); ++i)
        {
            int32_t index = -1;
            if (!AddVegetationLayer(index)) continue;
            TerrainVegetationLayer& layer = m_vegetationLayers[uint32_t(index)];
            layer.Read(file, version);
            // A layer that ran into an error or past its section is taken out again and ends the
            // list; the complete ones before it stay.
            if (file.HasError() || file.GetPosition() > end)
            {
                m_vegetationLayers.RemoveAt(uint32_t(index));
                break;
            }
            for (uint32_t c : layer.GetChunks())
                if (c < m_chunks.GetCount() && !ListEntry(listedChunks, listedLayers, c, uint32_t(index)))
                    m_chunks[c].GetVegetation().AddEmpty(uint32_t(index)); // what the list cannot hold goes in alone
        }
        // Also runs when the list broke off, so that the layers read so far still reach their
        // chunks.
        AddVegetationKeys(listedChunks, listedLayers);
        file.EndReadSection();
    }

    // Curve layers: not read; kept as bytes from the newest version.
    if (version > 31 && file.BeginReadSection())
    {
        // Only files above version 31 get here: the version is tested before a section is opened,
        // since in older files the next section is already the quadtree's.
        const uint32_t end = file.GetReadEnd();
        if (keepLayers) KeepSectionRest(file, end, m_keptCurveLayers);
        else droppedLayers |= PeekCount(file, end) != 0;
        file.EndReadSection();
    }
    if (droppedLayers)
        Log::WarningF(kLogChannelLoadSave, "Terrain section of version %d: its height-map, material and curve layers are not kept",
                      int(version));

    // The quadtree, over the box and grid of the chunks whatever the header said.
    if (version > 11)
    {
        // Needed before the tree is read or built, as both rest on the grid, and a record that was
        // cut short may have left fewer chunks than the header announced.
        ComputeBounds();
        bool read = false;
        if (file.BeginReadSection())
        {
            read = m_chunkTree.Read(file, version, this, file.GetReadEnd());
            file.EndReadSection();
        }
        // A missing or unreadable tree is no loss, since it can be made again from the chunks.
        if (!read) m_chunkTree.Build(this);
    }
    else
        BuildDefaultTree();

    if (version > 16) file.ReadUInt32(m_flags);
    // Must come before the next step, which derives per-pixel lighting from this flag. A version
    // 20 file thus ends up with both flags set; a version 30 file without dynamic lights loses
    // per-pixel lighting, whatever it stored.
    if (version <= 21) m_flags |= kFlagDynamicLights;
    if (version <= 38)
        m_flags = (m_flags & kFlagDynamicLights) ? (m_flags | kFlagPerPixelLighting) : (m_flags & ~uint32_t(kFlagPerPixelLighting));

    Log::MessageF(kLogChannelLoadSave, "Terrain loaded (%d chunks, %d nodes, %d levels)", int(m_chunks.GetCount()),
                  int(m_chunkTree.GetNodeCount()), int(m_chunkTree.GetDepth()));
    return true;
}

// Always writes the newest version, in the order Load reads. Saving also changes the terrain
// itself: bounds are recomputed and border samples are averaged.
bool Terrain::Save(File& file)
{
    file.WriteUInt8(kVersion);
    if (file.BeginWriteSection())
    {
        // Before the stitching, because finding a neighbour depends on the column count set here.
        ComputeBounds();
        StitchAllChunkEdges();
        file.WriteFloat(m_boxMin.x).WriteFloat(m_boxMin.y).WriteFloat(m_boxMin.z);
        file.WriteFloat(m_boxMax.x).WriteFloat(m_boxMax.y).WriteFloat(m_boxMax.z);
        file.WriteUInt16(uint16_t(m_chunks.GetCount())).WriteUInt16(m_gridColumns).WriteUInt16(m_gridRows);
        file.WriteUInt8(m_nodeMeshResolution);
        for (uint16_t setting : m_storedSettings) file.WriteUInt16(setting);
        for (TerrainChunk& chunk : m_chunks)
        {
            TerrainChunkGeometry& grid  = chunk.GetGeometry();
            // The terrain's flag decides for all chunks, so each grid's own bit is cleared and set
            // again from it before writing.
            const uint8_t         flags = grid.GetFlags() & ~uint8_t(TerrainChunkGeometry::kFlagBorderNormalsOnly);
            grid.SetFlags((m_flags & kFlagBorderNormalsOnly) ? uint8_t(flags | TerrainChunkGeometry::kFlagBorderNormalsOnly) : flags);
            chunk.Write(file);
        }
        file.EndWriteSection();
    }

    // Each layer section is written even when there are no layers, because Load tells sections
    // apart by their order alone.
    file.BeginWriteSection();
    WriteKeptOrLayers(file, m_keptHeightMapLayers, m_heightMapLayers);
    file.EndWriteSection();

    file.BeginWriteSection();
    // The colours stand before the layers and outside the kept bytes, so changes to them are saved
    // even when the layers go back as they came.
    for (uint32_t color : m_materialColors) file.WriteColor(color);
    WriteKeptOrLayers(file, m_keptMaterialLayers, m_materialLayers);
    file.EndWriteSection();

    file.BeginWriteSection();
    file.WriteUInt16(uint16_t(m_vegetationLayers.GetCount()));
    for (TerrainVegetationLayer& layer : m_vegetationLayers) layer.Write(file);
    file.EndWriteSection();

    file.BeginWriteSection();
    WriteKeptOrLayers(file, m_keptCurveLayers, m_curveLayers);
    file.EndWriteSection();

    file.BeginWriteSection();
    m_chunkTree.Write(file);
    file.EndWriteSection();

    // The flags stand after the last section, where Load reads them.
    file.WriteUInt32(m_flags);
    return true;
}

// ---------------------------------------------------------------- references

bool Terrain::CollectReferencedResources(uint32_t kindFilter, ResourceRefList& list, bool onlyModified, bool leaveOutLayerResources)
{
    // Becomes true only when a name enters the list that was not there yet, so a second call with
    // the same list returns false.
    bool added = false;
    for (uint32_t root : m_chunkTree.GetRoots())
    {
        // Root nodes are covered by their loaded textures, which can be asked whether they were
        // modified.
        const TerrainChunkTreeNode* node = m_chunkTree.GetNode(root);
        if (!node) continue;
        for (GFXTexture* texture : node->textures)
            if (texture && Matches(kindFilter, kResourceTypeTexture) && Passes(texture, onlyModified))
                added |= list.AddUnique(kResourceTypeTexture, texture->GetName());
    }
    // The other nodes are covered by texture names alone. A name cannot tell whether its texture
    // was modified, so this part is left out when only modified resources are wanted.
    if (!(m_flags & kFlagNoNodeTextureNames) && Matches(kindFilter, kResourceTypeTexture) && !onlyModified)
        for (uint32_t i = 0; i < m_chunkTree.GetNodeCount(); ++i)
        {
            const TerrainChunkTreeNode* node = m_chunkTree.GetNode(i);
            // Nodes without a parent are the roots handled above.
            if (node->parent < 0) continue;
            for (const String& name : node->textureNames)
                if (!name.IsEmpty()) added |= list.AddUnique(kResourceTypeTexture, name);
        }
    if (!leaveOutLayerResources && Matches(kindFilter, kResourceTypeHeightMap))
        for (const TerrainHeightMapLayer& layer : m_heightMapLayers)
            for (uint32_t slot = 0; slot < 2; ++slot)
            {
                TerrainHeightMap* map = layer.GetHeightMap(slot);
                if (map && Passes(map, onlyModified)) added |= list.AddUnique(kResourceTypeHeightMap, map->GetName());
            }
    if (!leaveOutLayerResources && Matches(kindFilter, kResourceTypeTexture) && !onlyModified)
        for (const TerrainMaterialLayer& layer : m_materialLayers)
        {
            if (!layer.texture0Name.IsEmpty()) added |= list.AddUnique(kResourceTypeTexture, layer.texture0Name);
            if (!layer.texture1Name.IsEmpty()) added |= list.AddUnique(kResourceTypeTexture, layer.texture1Name);
        }
    for (TerrainVegetationLayer& layer : m_vegetationLayers)
    {
        // Vegetation is collected whatever leaveOutLayerResources says. A model applies the kind
        // filter itself, so it is asked even when the filter is not for textures.
        if (layer.kind == TerrainVegetationLayer::kKindModels && layer.GetObjectModel())
            added |= layer.GetObjectModel()->CollectReferencedResources(kindFilter, list, onlyModified, onlyModified);
        else if (layer.kind == TerrainVegetationLayer::kKindBillboards && layer.GetTexture() &&
                 Matches(kindFilter, kResourceTypeTexture) && Passes(layer.GetTexture(), onlyModified))
            added |= list.AddUnique(kResourceTypeTexture, layer.GetTexture()->GetName());
    }
    return added;
}

bool Terrain::CollectReferencedModels(uint32_t kindMask, Array<ObjectModel*>& list)
{
    bool added = false;
    for (TerrainVegetationLayer& layer : m_vegetationLayers)
    {
        ObjectModel* model = layer.kind == TerrainVegetationLayer::kKindModels ? layer.GetObjectModel() : nullptr;
        if (!model) continue;
        // Looked up first, so a model shared by several layers is listed once. The list holds
        // plain pointers, and no reference is taken here.
        if (list.Find(model) == Array<ObjectModel*>::kInvalidIndex && list.Add(model) != Array<ObjectModel*>::kInvalidIndex) added = true;
        // Asked even when the model was already listed, as the list may have come with the model
        // but without the models it refers to.
        added |= model->CollectReferencedModels(kindMask, list);
    }
    return added;
}
