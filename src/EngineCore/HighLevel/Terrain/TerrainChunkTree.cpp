/*
 * Keeps a quadtree over a terrain's chunks and, once a frame, picks the nodes to draw for the
 * cameras, gives them meshes and advances their texture loads. A leaf stands for one chunk; an
 * interior node draws its children's area with a coarser grid. Nodes refer to each other by index
 * into one array, filled by Build, Read or CopyFrom. Update selects nodes, builds their meshes,
 * then textures them, in that order, since mesh building may replace list entries by ancestors.
 * Two rings keep recent meshes and textures alive and must be emptied when chunk data changes, or
 * stale meshes would be attached again.
 */
#include "EngineCore/HighLevel/Terrain/TerrainChunkTree.h"
#include <algorithm>
#include <cmath>
#include "EngineCore/HighLevel/Game/Game.h"
#include "EngineCore/HighLevel/Game/GameFactory.h"
#include "EngineCore/HighLevel/Object/Object.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectAttributes.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectCameraAttributes.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectShapeAttributes.h"
#include "EngineCore/HighLevel/Object/ObjectFactory.h"
#include "EngineCore/HighLevel/Scene/Scene.h"
#include "EngineCore/HighLevel/Scene/SceneSectorManager.h"
#include "EngineCore/HighLevel/Terrain/Terrain.h"
#include "EngineCore/HighLevel/Terrain/TerrainChunk.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/Kernel/ResourceFactory.h"
#include "EngineCore/Kernel/ResourceType.h"
#include "EngineCore/LowLevel/Core/File.h"
#include "EngineCore/LowLevel/Core/FileManager.h"
#include "EngineCore/LowLevel/Core/Log.h"
#include "EngineCore/LowLevel/Core/LogChannel.h"
#include "EngineCore/LowLevel/Core/Memory.h"
#include "EngineCore/LowLevel/Graphics/GFXIndexBuffer.h"
#include "EngineCore/LowLevel/Graphics/GFXMaterial.h"
#include "EngineCore/LowLevel/Graphics/GFXMesh.h"
#include "EngineCore/LowLevel/Graphics/GFXMeshInstance.h"
#include "EngineCore/LowLevel/Graphics/GFXMeshSubset.h"
#include "EngineCore/LowLevel/Graphics/GFXTexture.h"
#include "EngineCore/LowLevel/Graphics/GFXVertexBuffer.h"

namespace
{
// A leaf record is nothing more than these three 32-bit values, so this is the smallest size a
// node can take. Read divides the bytes left by it to bound the node count before reserving: 1200
// bytes left allow at most 100 nodes.
constexpr uint32_t kLeafRecordBytes = 12;  // parent, chunk, flags
constexpr uint32_t kInteriorExtra   = 52;  // box, three empty names, children (version 18 on)

// fmin and fmax return the other operand when one is not a number, so a single bad coordinate in
// one box does not spread into the union.
BoundingBox Union(const BoundingBox& a, const BoundingBox& b)
{
    return BoundingBox(Vector3(std::fmin(a.min.x, b.min.x), std::fmin(a.min.y, b.min.y), std::fmin(a.min.z, b.min.z)),
                       Vector3(std::fmax(a.max.x, b.max.x), std::fmax(a.max.y, b.max.y), std::fmax(a.max.z, b.max.z)));
}

// The index of a fraction f in [0, 1] over n cells (n > 0): the integer part of n x f, limited
// to n - 1; below 0 or not a number gives 0.
uint32_t CellOf(float f, uint32_t n)
{
    const float scaled = float(n) * f;
    // The negated test also catches not a number, whose conversion to an integer would be
    // undefined. With n = 8, f = 0.5 gives cell 4, and f = 1 gives 8, which the next line limits
    // to 7, so a point on the far edge belongs to the last cell.
    if (!(scaled > 0.0f)) return 0;
    return scaled >= float(n) ? n - 1 : (uint32_t(scaled) < n ? uint32_t(scaled) : n - 1);
}
} // namespace

// The layout stays empty until TakeTerrainLayout or CopyFrom fills it, and with zero columns or a
// zero chunk size FindChunk finds nothing. The request interval of 1 lets TextureStep start
// loading again on the frame after a successful load.
TerrainChunkTree::TerrainChunkTree()
    : m_terrain(nullptr), m_box(Vector3::Zero(), Vector3::Zero()), m_columns(0), m_rows(0), m_chunkSize(0),
      m_textureCompleteness(0.0f), m_lodThreshold(0.5f), m_depth(0), m_textureQuality(0), m_material(nullptr),
      m_textureExtension(".etc"), m_requestInterval(1), m_framesSinceTextureStep(0), m_meshRingHead(0), m_meshRingCount(0),
      m_textureRingHead(0), m_textureRingCount(0)
{
    for (KeptMesh& kept : m_meshRing) kept = KeptMesh{0, nullptr};
    for (GFXTexture*& texture : m_textureRing) texture = nullptr;
}

// Clear gives back what the nodes and rings hold. The shared material survives Clear, so that a
// rebuilt tree can go on using it, and is therefore released here.
TerrainChunkTree::~TerrainChunkTree()
{
    m_roots.RemoveAll(true);
    m_visible.RemoveAll(true);
    Clear();
    if (m_material) m_material->Release();
    m_material = nullptr;
    m_textureFolder.Empty();
    m_textureExtension.Empty();
    m_cameraPositions.RemoveAll(true);
    m_cameraFrustums.RemoveAll(true);
    m_cameraSizeFactors.RemoveAll(true);
}

// Empties the tree but keeps the terrain pointer, the layout and the material. The pending preload
// is cancelled and its name emptied first, so the ReleaseNodeTexture calls below find no match and
// do not cancel it again. Textures go before their node is deleted, because ReleaseNodeTexture
// reads the node through m_nodes; it touches no other node, so those already deleted are not read.
void TerrainChunkTree::Clear()
{
    ReleaseCaches();
    if (!m_pendingPreloadPath.IsEmpty())
        if (FileManager* files = Kernel::GetInstance().GetFileManager())
        {
            files->CancelPreload(m_pendingPreloadPath);
            files->UnloadFile(m_pendingPreloadPath);
        }
    m_pendingPreloadName.Empty();
    m_pendingPreloadPath.Empty();
    m_pendingDownload.Empty();
    for (uint32_t i = 0; i < m_nodes.GetCount(); ++i)
    {
        TerrainChunkTreeNode* node = m_nodes[i];
        if (node->object) node->object->Release();
        for (uint32_t k = 0; k < 3; ++k) ReleaseNodeTexture(i, k);
        VEK_DELETE(node);
    }
    m_textures.Empty(true);
    m_nodes.RemoveAll(true);
    m_roots.RemoveAll(true);
    m_visible.RemoveAll(false);
    m_depth = 0;
}

// Copies the grid's shape and the LOD threshold. One chunk size is derived from the x extent and
// also used along z by FindChunk, so chunks are taken as square: a width of 800 over 8 columns
// gives 100. A result of 0 makes FindChunk refuse every position. The terrain must not be null.
void TerrainChunkTree::TakeTerrainLayout(Terrain* terrain)
{
    m_terrain      = terrain;
    m_box          = BoundingBox(terrain->GetBoxMin(), terrain->GetBoxMax());
    m_columns      = terrain->GetGridColumns();
    m_rows         = terrain->GetGridRows();
    m_lodThreshold = terrain->GetLODSwitchThreshold();
    const float size = m_columns ? std::fabs(m_box.max.x - m_box.min.x) / float(m_columns) : 0.0f;
    // Truncated, as the stored trees were made with it; a size beyond 32 bits is no grid.
    m_chunkSize = size >= 0.0f && size < 4294967040.0f ? uint32_t(size) : 0u;
}

// Appends a node and returns its index, or -1 with nothing left behind. The array holds pointers,
// so a reference to a node stays valid while further nodes are added, although the array itself
// may move.
int32_t TerrainChunkTree::AddNode()
{
    TerrainChunkTreeNode* node = VEK_NEW(TerrainChunkTreeNode, kMemoryTagTerrain);
    if (!node) return -1;
    const uint32_t index = m_nodes.Add(node);
    if (index == Array<TerrainChunkTreeNode*>::kInvalidIndex)
    {
        VEK_DELETE(node);
        return -1;
    }
    return int32_t(index);
}

// Ties a node to a chunk, taking a reference on the chunk's object that Clear gives back, and
// copying the box and the first names from the chunk. Needs m_terrain. When the terrain has no
// such chunk, the node keeps its index and cleared children only.
void TerrainChunkTree::MakeLeaf(TerrainChunkTreeNode& node, uint32_t chunkIndex, uint32_t names)
{
    TerrainChunk* chunk = m_terrain->GetChunk(chunkIndex);
    node.chunk          = int32_t(chunkIndex);
    for (int32_t& child : node.children) child = -1;
    if (!chunk) return;
    node.object = chunk->GetObject();
    if (node.object) node.object->AddRef();
    node.box = chunk->GetBox();
    for (uint32_t i = 0; i < names; ++i) node.textureNames[i].Assign(chunk->GetTextureName(i));
}

// Needs the node's box. The object sits at the box centre in x and z but at height 0, because
// FillNodeMesh writes terrain heights straight into the vertices and makes only x and z relative
// to the object.
bool TerrainChunkTree::PlaceShapeObject(TerrainChunkTreeNode& node)
{
    ObjectFactory* factory = Kernel::GetInstance().GetObjectFactory();
    node.object            = factory ? factory->CreateObject(ObjectAttributes::kTypeShape, 0) : nullptr;
    if (!node.object) return false;
    const Vector3 centre((node.box.min.x + node.box.max.x) * 0.5f, 0.0f, (node.box.min.z + node.box.max.z) * 0.5f);
    node.object->GetTransform().SetTranslation(centre, Transform::kGlobalSpace);
    node.object->UpdateGlobalTransform(true);
    return true;
}

// Splits the half-open cell ranges [z0, z1) and [x0, x1) into four until one cell is left. The
// leaf's chunk number is x + z x columns: with 8 columns, z = 2 and x = 3 give 3 + 16 = 19. The
// box and object of an interior node come after the recursion, as they depend on the children's
// boxes.
void TerrainChunkTree::Subdivide(uint32_t index, uint32_t z0, uint32_t z1, uint32_t x0, uint32_t x1)
{
    if (z0 + 1 >= z1 && x0 + 1 >= x1)
    {
        // A built leaf takes the chunk's first two texture names; the third stays empty.
        MakeLeaf(*m_nodes[index], x0 + z0 * m_columns, 2);
        return;
    }
    int32_t children[4];
    // The four children are added before any of them is divided, so siblings usually sit side by
    // side in the array and their descendants follow. One that cannot be added is stored as -1 and
    // skipped by the walks over the tree.
    for (int32_t& child : children)
    {
        child = AddNode();
        if (child >= 0) m_nodes[uint32_t(child)]->parent = int32_t(index);
    }
    // The children cover low z and low x, high z and low x, low z and high x, then both high. For
    // ranges 0 to 4 in both directions the middles are 2 and 2, and the second child covers z 2 to
    // 4 and x 0 to 2.
    const uint32_t zm = z0 + (z1 - z0) / 2, xm = x0 + (x1 - x0) / 2;
    const uint32_t ranges[4][4] = {{z0, zm, x0, xm}, {zm, z1, x0, xm}, {z0, zm, xm, x1}, {zm, z1, xm, x1}};
    bool           first        = true;
    BoundingBox    box(Vector3::Zero(), Vector3::Zero());
    for (int c = 0; c < 4; ++c)
    {
        m_nodes[index]->children[c] = children[c];
        if (children[c] < 0) continue;
        Subdivide(uint32_t(children[c]), ranges[c][0], ranges[c][1], ranges[c][2], ranges[c][3]);
        box   = first ? m_nodes[uint32_t(children[c])]->box : Union(box, m_nodes[uint32_t(children[c])]->box);
        first = false;
    }
    TerrainChunkTreeNode& node = *m_nodes[index];
    node.box                   = box;
    PlaceShapeObject(node);
}

// Lays square blocks in a row along the longer side of the grid and makes one root for each: 8
// columns by 4 rows give a side of 4 and two blocks, starting at x = 0 and x = 4. Nodes are
// appended to those already held, so the tree must be empty beforehand. False means there was no
// terrain or it had no chunks.
bool TerrainChunkTree::Build(Terrain* terrain)
{
    m_terrain = terrain;
    if (!terrain || terrain->GetChunkCount() == 0) return false;
    TakeTerrainLayout(terrain);
    const uint32_t columns = m_columns, rows = m_rows, count = terrain->GetChunkCount();
    if (columns && rows)
    {
        const bool     alongZ = columns < rows;
        const uint32_t side   = alongZ ? columns : rows;
        const uint32_t blocks = alongZ ? rows / columns : columns / rows;
        for (uint32_t b = 0; b < blocks; ++b)
        {
            const uint32_t z0 = alongZ ? b * side : 0, x0 = alongZ ? 0 : b * side;
            // A block that reaches past the chunks the terrain holds gets no node.
            if (uint64_t(x0 + side - 1) + uint64_t(z0 + side - 1) * columns >= count) continue;
            const int32_t root = AddNode();
            if (root < 0) continue;
            if (m_roots.Add(uint32_t(root)) == Array<uint32_t>::kInvalidIndex) continue;
            Subdivide(uint32_t(root), z0, z0 + side, x0, x0 + side);
        }
    }
    ComputeLevels();
    Log::MessageF(kLogChannelNone, "Terrain quadtree built : %d nodes (total depth : %d)", int(m_nodes.GetCount()), int(m_depth));
    return true;
}

// A leaf has level 0 and an interior node one more than its first child; the other children are
// visited so that they get levels too. A 4 x 4 block gives leaves 0, their parents 1 and the root
// 2. IsTextureEligible later picks nodes by this number.
uint8_t TerrainChunkTree::LevelOf(uint32_t index, uint32_t depth)
{
    TerrainChunkTreeNode& node = *m_nodes[index];
    if (node.IsLeaf() || depth >= kMaxLevels)
    {
        node.level = 0;
        return 0;
    }
    uint8_t first = 0;
    for (int c = 0; c < 4; ++c)
    {
        const int32_t child = node.children[c];
        if (child < 0 || uint32_t(child) >= m_nodes.GetCount()) continue;
        const uint8_t level = LevelOf(uint32_t(child), depth + 1);
        if (c == 0) first = level;
    }
    node.level = uint8_t(first + 1);
    return node.level;
}

void TerrainChunkTree::ComputeLevels()
{
    for (uint32_t root : m_roots)
        if (root < m_nodes.GetCount()) LevelOf(root, 0);
    // The depth is taken from node 0, which Build makes a root. A root of level 2 gives a depth of
    // 3, the number of layers of nodes.
    m_depth = m_roots.IsEmpty() || m_nodes.IsEmpty() ? 0 : uint8_t(m_nodes[0]->level + 1);
}

// Works bottom up: a child's box is refreshed before it is merged. The first usable child replaces
// the old box instead of growing it, so an interior box can shrink as well; a node with no usable
// child keeps the box it had.
void TerrainChunkTree::BoundsOf(uint32_t index, uint32_t depth)
{
    TerrainChunkTreeNode& node = *m_nodes[index];
    if (node.IsLeaf() || depth >= kMaxLevels) return;
    bool first = true;
    for (int32_t child : node.children)
    {
        if (child < 0 || uint32_t(child) >= m_nodes.GetCount()) continue;
        BoundsOf(uint32_t(child), depth + 1);
        node.box = first ? m_nodes[uint32_t(child)]->box : Union(node.box, m_nodes[uint32_t(child)]->box);
        first    = false;
    }
}

void TerrainChunkTree::RecomputeBounds()
{
    for (uint32_t i = 0; i < m_nodes.GetCount(); ++i) BoundsOf(i, 0);
}

// The layout must stay in step with Read. Counts and root indices take 16 bits, while parents,
// children and chunk numbers take 32. Bounds are refreshed first because interior boxes are
// stored, whereas a leaf's box and names are fetched from its chunk on reading.
bool TerrainChunkTree::Write(File& file)
{
    RecomputeBounds();
    file.WriteUInt16(uint16_t(m_roots.GetCount()));
    for (uint32_t root : m_roots) file.WriteUInt16(uint16_t(root));
    file.WriteUInt16(uint16_t(m_nodes.GetCount()));
    for (const TerrainChunkTreeNode* node : m_nodes)
    {
        file.WriteInt32(node->parent).WriteInt32(node->chunk).WriteUInt32(node->flags);
        // A leaf record ends here, after 12 bytes. Read makes the same decision from the sign of
        // the chunk number, so the two tests must agree.
        if (node->chunk >= 0) continue;
        file.WriteFloat(node->box.min.x).WriteFloat(node->box.min.y).WriteFloat(node->box.min.z);
        file.WriteFloat(node->box.max.x).WriteFloat(node->box.max.y).WriteFloat(node->box.max.z);
        for (const String& name : node->textureNames) file.WriteString(name);
        for (int32_t child : node->children) file.WriteInt32(child);
    }
    return true;
}

// Copies the structure while fetching leaf data from this tree's own terrain, not the source's.
// Nodes are appended in the source's order to an emptied array, so the copied parent and child
// indices stay valid. Textures and meshes are not copied: they are loaded and built again for this
// tree. True is returned even when the copy was dropped for lack of memory.
bool TerrainChunkTree::CopyFrom(const TerrainChunkTree& other)
{
    if (this == &other) return true;
    Clear();
    m_box          = other.m_box;
    m_columns      = other.m_columns;
    m_rows         = other.m_rows;
    m_chunkSize    = other.m_chunkSize;
    m_lodThreshold = other.m_lodThreshold;
    for (uint32_t root : other.m_roots)
        if (m_roots.Add(root) == Array<uint32_t>::kInvalidIndex) break;
    m_nodes.Reserve(other.m_nodes.GetCount());
    for (const TerrainChunkTreeNode* source : other.m_nodes)
    {
        const int32_t index = AddNode();
        if (index < 0) break;
        TerrainChunkTreeNode& node = *m_nodes[uint32_t(index)];
        // Marked out of date because the new node has no mesh of its own yet; without the flag
        // BuildNodeGeometry would return early and leave it undrawn.
        node.flags                 = source->flags | TerrainChunkTreeNode::kFlagGeometryOutOfDate;
        node.parent                = source->parent;
        node.chunk                 = source->chunk;
        if (source->chunk >= 0)
        {
            // Without a terrain, or past its chunks, the leaf keeps its chunk index only.
            if (m_terrain) MakeLeaf(node, uint32_t(source->chunk), 3);
            else
                for (int32_t& child : node.children) child = -1;
            continue;
        }
        node.box = source->box;
        for (int i = 0; i < 3; ++i) node.textureNames[i].Assign(source->textureNames[i]);
        for (int c = 0; c < 4; ++c) node.children[c] = source->children[c];
        PlaceShapeObject(node);
    }
    if (m_nodes.GetCount() < other.m_nodes.GetCount())
    {
        // A partial copy would leave children pointing past the nodes: no tree rather than
        // a broken one.
        Clear();
        return true;
    }
    ComputeLevels();
    return true;
}

// Walks down to the leaves and passes each chunk's modification flags on to the leaf and the nodes
// above it. Meshes are only marked here and rebuilt when next drawn, while changed textures are
// released at once.
void TerrainChunkTree::ApplyChanges(uint32_t index, uint32_t depth)
{
    TerrainChunkTreeNode& node = *m_nodes[index];
    if (!node.IsLeaf())
    {
        if (depth >= kMaxLevels) return;
        for (int32_t child : node.children)
            if (child >= 0 && uint32_t(child) < m_nodes.GetCount()) ApplyChanges(uint32_t(child), depth + 1);
        return;
    }
    TerrainChunk* chunk = node.chunk >= 0 ? m_terrain->GetChunk(uint32_t(node.chunk)) : nullptr;
    if (!chunk) return;
    // Read into a local before the calls below reset the flags on the chunk; the rest of the
    // method works from this copy.
    const uint32_t changes = chunk->GetFlags() & TerrainChunk::kFlagsModified;
    if (!changes) return;
    const uint32_t chunkIndex = uint32_t(node.chunk);
    if (changes & TerrainChunk::kFlagGeometryModified) m_terrain->SetChunkGeometryModified(chunkIndex, false);
    if (changes & TerrainChunk::kFlagTexture0Modified) m_terrain->SetChunkTexture0Modified(chunkIndex, false);
    if (changes & TerrainChunk::kFlagTexture1Modified) m_terrain->SetChunkTexture1Modified(chunkIndex, false);
    if (changes & TerrainChunk::kFlagTexture2Modified) m_terrain->SetChunkTexture2Modified(chunkIndex, false);
    const uint32_t textureBits[3] = {TerrainChunk::kFlagTexture0Modified, TerrainChunk::kFlagTexture1Modified,
                                     TerrainChunk::kFlagTexture2Modified};
    const uint32_t failedBits[3]  = {TerrainChunkTreeNode::kFlagTexture0Failed, TerrainChunkTreeNode::kFlagTexture1Failed,
                                     TerrainChunkTreeNode::kFlagTexture2Failed};
    // The rings may keep meshes and textures made from the old data.
    if (changes & TerrainChunk::kFlagGeometryModified)
    {
        // Needed before marking the node: BuildNodeGeometry prefers a kept mesh to a new one and
        // would otherwise attach the mesh made from the old heights.
        ReleaseCaches();
        node.flags |= TerrainChunkTreeNode::kFlagGeometryOutOfDate;
    }
    for (int k = 0; k < 3; ++k)
    {
        if (!(changes & textureBits[k])) continue;
        // Must run while the node still has its old name, since that name is what
        // ReleaseNodeTexture compares with the pending preload to cancel it. The failed bit is
        // dropped afterwards so that the new texture gets a try.
        ReleaseNodeTexture(index, uint32_t(k));
        ReleaseCaches();
        node.textureNames[k].Assign(chunk->GetTextureName(uint32_t(k)));
        node.flags &= ~failedBits[k];
    }
    // The nodes above draw this chunk too at their coarser levels.
    int32_t  parent = node.parent;
    uint32_t steps  = 0;
    // The step count ends the climb even if parent links formed a loop. Ancestors keep their own
    // texture names; only the loaded texture and the failed mark go, so the same name is loaded
    // afresh.
    while (parent >= 0 && uint32_t(parent) < m_nodes.GetCount() && steps++ < kMaxLevels)
    {
        TerrainChunkTreeNode& above = *m_nodes[uint32_t(parent)];
        if (changes & TerrainChunk::kFlagGeometryModified) above.flags |= TerrainChunkTreeNode::kFlagGeometryOutOfDate;
        for (int k = 0; k < 3; ++k)
        {
            if (!(changes & textureBits[k])) continue;
            above.flags &= ~failedBits[k];
            ReleaseNodeTexture(uint32_t(parent), uint32_t(k));
        }
        parent = above.parent;
    }
}

void TerrainChunkTree::ApplyChunkChanges()
{
    if (!m_terrain) return;
    for (uint32_t root : m_roots)
        if (root < m_nodes.GetCount()) ApplyChanges(root, 0);
}

// Checks a tree read from a file before its indices are used. The first pass proves that chunk
// numbers are in range and that children exist and point back to their parent; the second walks
// down from the roots relying on that. A tree with no nodes and no roots passes.
bool TerrainChunkTree::HasProperStructure(uint32_t chunkCount) const
{
    const uint32_t count = m_nodes.GetCount();
    for (uint32_t i = 0; i < count; ++i)
    {
        const TerrainChunkTreeNode& node = *m_nodes[i];
        if (node.chunk >= 0)
        {
            if (uint32_t(node.chunk) >= chunkCount) return false;
            continue;
        }
        for (int32_t child : node.children)
            if (child < 0 || uint32_t(child) >= count || m_nodes[uint32_t(child)]->parent != int32_t(i)) return false;
    }
    // Every node reached exactly once, from one root, within the level limit.
    Array<uint8_t, kMemoryTagTerrain> seen;
    seen.Reserve(count);
    if (seen.GetCapacity() < count) return false;
    for (uint32_t i = 0; i < count; ++i) seen.Add(0);
    struct Step
    {
        uint32_t node, depth;
    };
    Array<Step, kMemoryTagTerrain> stack;
    uint32_t                       reached = 0;
    for (uint32_t root : m_roots)
    {
        if (root >= count || m_nodes[root]->parent != -1) return false;
        if (stack.Add(Step{root, 1}) == Array<Step>::kInvalidIndex) return false;
        while (!stack.IsEmpty())
        {
            const Step step = stack[stack.GetCount() - 1];
            stack.RemoveAt(stack.GetCount() - 1);
            // A node met twice means a shared child or a repeated root. The depth limit matters as
            // well, because the recursive walks stop at kMaxLevels and would leave deeper nodes
            // untouched.
            if (seen[step.node] || step.depth > kMaxLevels) return false;
            seen[step.node] = 1;
            ++reached;
            const TerrainChunkTreeNode& node = *m_nodes[step.node];
            if (node.chunk >= 0) continue;
            for (int32_t child : node.children)
                if (stack.Add(Step{uint32_t(child), step.depth + 1}) == Array<Step>::kInvalidIndex) return false;
        }
    }
    // Fewer reached than held means that some nodes hang from no root; they would be stored and
    // updated yet could not be drawn.
    return reached == count;
}

// Expects an empty tree, as the stored indices count from 0. Sizes are checked against the bytes
// left before reading, and leaves take their data from the terrain only after the structure has
// passed. On failure the tree is cleared, so Build can follow, but the terrain's layout stays
// taken.
bool TerrainChunkTree::Read(File& file, uint8_t version, Terrain* terrain, uint32_t end)
{
    if (!terrain) return false;
    TakeTerrainLayout(terrain);
    bool     whole     = true;
    uint16_t rootCount = 0, nodeCount = 0;
    if (TerrainChunk::BytesLeft(file, end) < 2) whole = false;
    else file.ReadUInt16(rootCount);
    if (whole && rootCount > TerrainChunk::BytesLeft(file, end) / 2) whole = false;
    for (uint32_t r = 0; whole && r < rootCount; ++r)
    {
        uint16_t root = 0;
        file.ReadUInt16(root);
        m_roots.Add(root);
    }
    if (whole && TerrainChunk::BytesLeft(file, end) < 2) whole = false;
    if (whole) file.ReadUInt16(nodeCount);
    if (whole && nodeCount > TerrainChunk::BytesLeft(file, end) / kLeafRecordBytes) whole = false;
    if (whole) m_nodes.Reserve(nodeCount);
    for (uint32_t n = 0; whole && n < nodeCount; ++n)
    {
        if (TerrainChunk::BytesLeft(file, end) < kLeafRecordBytes)
        {
            whole = false;
            break;
        }
        const int32_t index = AddNode();
        if (index < 0)
        {
            whole = false;
            break;
        }
        TerrainChunkTreeNode& node = *m_nodes[uint32_t(index)];
        file.ReadInt32(node.parent).ReadInt32(node.chunk).ReadUInt32(node.flags);
        // Mesh and failure state belong to a session, not to the file: each node starts without a
        // mesh, and a texture that failed before saving is tried again.
        node.flags = (node.flags | TerrainChunkTreeNode::kFlagGeometryOutOfDate) & ~uint32_t(TerrainChunkTreeNode::kFlagsTextureFailed);
        if (node.chunk >= 0) continue;
        // Any negative number marks an interior node; storing -1 gives them one form.
        node.chunk = -1;
        if (TerrainChunk::BytesLeft(file, end) < 24)
        {
            whole = false;
            break;
        }
        file.ReadFloat(node.box.min.x).ReadFloat(node.box.min.y).ReadFloat(node.box.min.z);
        file.ReadFloat(node.box.max.x).ReadFloat(node.box.max.y).ReadFloat(node.box.max.z);
        whole = TerrainChunk::ReadString(file, node.textureNames[0], end) && TerrainChunk::ReadString(file, node.textureNames[1], end);
        // The third name exists from version 18 on. For older data it stays empty, which
        // IsComplete treats as nothing to load.
        if (whole && version > 17) whole = TerrainChunk::ReadString(file, node.textureNames[2], end);
        if (whole && TerrainChunk::BytesLeft(file, end) < 16) whole = false;
        for (int c = 0; whole && c < 4; ++c) file.ReadInt32(node.children[c]);
    }
    (void)kInteriorExtra;
    if (!whole || !HasProperStructure(terrain->GetChunkCount()))
    {
        Log::Warning(kLogChannelLoadSave, "Terrain quadtree section is inconsistent: the default tree is built");
        Clear();
        return false;
    }
    for (TerrainChunkTreeNode* node : m_nodes)
    {
        if (node->chunk >= 0)
        {
            MakeLeaf(*node, uint32_t(node->chunk), 3);
        }
        else
            PlaceShapeObject(*node);
    }
    ComputeLevels();
    // The roots are drawn first, before any refinement: their meshes are ready at once.
    for (uint32_t root : m_roots)
    {
        BuildNodeGeometry(root);
        LoadNodeTextures(root);
    }
    return true;
}

const TerrainChunk* TerrainChunkTree::ChunkAt(float x, float z, float& lx, float& lz) const
{
    uint32_t chunk = 0;
    if (!FindChunk(x, z, chunk, lx, lz)) return nullptr;
    return m_terrain->GetChunk(chunk);
}

// Finds the chunk under a world position and the position inside it, as fractions of the chunk's
// size. Positions beyond the terrain are given to the nearest border chunk, so their fractions
// fall outside 0 to 1 and the samplers limit them. False leaves the outputs untouched.
bool TerrainChunkTree::FindChunk(float x, float z, uint32_t& chunk, float& lx, float& lz) const
{
    if (!m_terrain || m_columns == 0 || m_rows == 0 || m_chunkSize == 0) return false;
    const float width = std::fabs(m_box.max.x - m_box.min.x), depth = std::fabs(m_box.max.z - m_box.min.z);
    if (!(width > 0.0f) || !(depth > 0.0f)) return false;
    const uint32_t column = CellOf((x - m_box.min.x) / width, m_columns);
    const uint32_t row    = CellOf((z - m_box.min.z) / depth, m_rows);
    const uint64_t index  = uint64_t(column) + uint64_t(m_columns) * row;
    if (index >= m_terrain->GetChunkCount()) return false;
    const float size = float(m_chunkSize);
    chunk            = uint32_t(index);
    // With the box starting at 0, a width of 800 and 8 columns, x = 250 falls in column 2 and
    // gives (250 - 200) / 100 = 0.5. At x = 800 the column is limited to 7 and the fraction is 1,
    // the chunk's far edge.
    lx               = ((x - m_box.min.x) - float(column) * size) / size;
    lz               = ((z - m_box.min.z) - float(row) * size) / size;
    return true;
}

namespace
{
// The nearest sample at or below a fraction over N samples, limited to the grid.
uint32_t SampleOf(float f, uint32_t n)
{
    // Needs n > 0, or n - 1 wraps around. With 33 samples a fraction of 0.5 gives sample 16, and 1
    // gives 32, the last one.
    const float scaled = f * float(n - 1);
    if (!(scaled > 0.0f)) return 0;
    return scaled >= float(n - 1) ? n - 1 : uint32_t(scaled);
}
} // namespace

// Without interpolation the sample at or below the position is returned unblended, which is what
// FillNodeMesh uses. A point outside the terrain gets the height at the nearest edge; 0 stands for
// no chunk or an empty grid.
float TerrainChunkTree::GetHeightAt(float x, float z, bool interpolate) const
{
    float               lx = 0.0f, lz = 0.0f;
    const TerrainChunk* chunk = ChunkAt(x, z, lx, lz);
    if (!chunk) return 0.0f;
    const TerrainChunkGeometry& grid = chunk->GetGeometry();
    // The grid's first coordinate runs along z.
    if (interpolate) return grid.GetHeight(lz, lx);
    const uint32_t n = grid.GetSize();
    if (n == 0) return 0.0f;
    // Samples along z are adjacent and lines along x are n apart, so the x sample is the one
    // multiplied: with n = 33, x sample 2 and z sample 5 give 71.
    return grid.GetSamples()[SampleOf(lx, n) * n + SampleOf(lz, n)].height;
}

// Follows GetHeightAt, but the empty answers differ: no chunk gives the zero vector, while an
// empty grid gives zero without interpolation and (0, 1, 0) with it. Callers that need a direction
// must allow for the zero vector.
Vector3 TerrainChunkTree::GetNormalAt(float x, float z, bool interpolate) const
{
    float               lx = 0.0f, lz = 0.0f;
    const TerrainChunk* chunk = ChunkAt(x, z, lx, lz);
    if (!chunk) return Vector3::Zero();
    const TerrainChunkGeometry& grid = chunk->GetGeometry();
    if (interpolate) return grid.GetNormal(lz, lx);
    const uint32_t n = grid.GetSize();
    if (n == 0) return Vector3::Zero();
    const int8_t* b = grid.GetSamples()[SampleOf(lx, n) * n + SampleOf(lz, n)].normal;
    return Vector3(float(b[0]) / 127.0f, float(b[1]) / 127.0f, float(b[2]) / 127.0f);
}

void TerrainChunkTree::UpdateNodeSectors()
{
    Scene*              scene   = m_terrain ? m_terrain->GetScene() : nullptr;
    SceneSectorManager* sectors = scene ? scene->GetSectorManager() : nullptr;
    if (!sectors) return;
    for (TerrainChunkTreeNode* node : m_nodes)
        if (node->object) sectors->UpdateObjectSector(node->object, &node->box);
}

// ---------------------------------------------------------------- per frame

namespace
{
constexpr float    kMinCameraDistance = 1e-6f;
constexpr uint32_t kMinResolution     = 1;
// 254 cells would give an interior node 66045 vertices, past what 16-bit indices reach.
constexpr uint32_t kMaxResolution     = 253;
constexpr uint8_t  kNodeVertexFormat  = 1; // position, normal, one texture coordinate
constexpr uint8_t  kVertexColorMode   = 2;

// Written directly into the locked vertex buffer, so the order and size of its fields must match
// kNodeVertexFormat: 12 + 12 + 8 = 32 bytes.
struct NodeVertex
{
    float position[3];
    float normal[3];
    float uv[2];
};
static_assert(sizeof(NodeVertex) == 32, "vertex format 1 is 32 bytes");
} // namespace

// Made on first use and shared by the nodes' meshes, so a change to it shows on the whole terrain.
// A failed creation stores null and is tried again on the next call; AttachMesh accepts null.
GFXMaterial* TerrainChunkTree::GetMaterial()
{
    if (m_material) return m_material;
    ResourceFactory* factory = Kernel::GetInstance().GetResourceFactory();
    m_material = factory ? static_cast<GFXMaterial*>(factory->CreateTemporaryResource(kResourceTypeMaterial)) : nullptr;
    if (m_material)
    {
        m_material->SetShadowReceiver(true);
        m_material->SetShadowCaster(true);
        m_material->SetUseVertexColors(true);
        m_material->SetVertexColorMode(kVertexColorMode);
    }
    return m_material;
}

// The number of cells along one side of a node's mesh, 32 without a terrain. MeshBytesOf and
// FillNodeMesh both take it from here, which keeps the estimated size equal to the size built. At
// the upper limit an interior node has 254 x 254 + 4 x 254 = 65532 vertices, which 16-bit indices
// can address.
uint32_t TerrainChunkTree::GetMeshResolution() const
{
    const uint32_t r = m_terrain ? m_terrain->GetNodeMeshResolution() : 32u;
    return std::min(std::max(r, kMinResolution), kMaxResolution);
}

// The ring starts at the head, the oldest entry, and holds m_meshRingCount entries from there,
// wrapping at kRingSize. When full, the oldest reference is dropped to make room. Duplicates are
// not looked for: BuildNodeGeometry calls this only after FindKeptMesh has found nothing for the
// node.
void TerrainChunkTree::KeepMesh(uint32_t node, GFXMesh* mesh)
{
    if (!mesh) return;
    if (m_meshRingCount == kRingSize)
    {
        KeptMesh& oldest = m_meshRing[m_meshRingHead];
        if (oldest.mesh) oldest.mesh->Release();
        oldest          = KeptMesh{0, nullptr};
        m_meshRingHead  = (m_meshRingHead + 1) % kRingSize;
        --m_meshRingCount;
    }
    mesh->AddRef();
    m_meshRing[(m_meshRingHead + m_meshRingCount) % kRingSize] = KeptMesh{node, mesh};
    ++m_meshRingCount;
}

GFXMesh* TerrainChunkTree::AttachedMesh(const TerrainChunkTreeNode& node)
{
    ObjectShapeAttributes* shape    = node.object ? node.object->GetShapeAttributes() : nullptr;
    GFXMeshInstance*       instance = shape ? shape->GetMeshInstance() : nullptr;
    return instance ? instance->GetMesh() : nullptr;
}

namespace
{
uint64_t MeshBytes(const GFXMesh* mesh)
{
    uint64_t bytes = 0;
    for (uint32_t i = 0; mesh && i < mesh->GetSubsetCount(); ++i)
    {
        const GFXMeshSubset*   subset   = mesh->GetSubset(i);
        const GFXVertexBuffer* vertices = subset ? subset->GetVertexBuffer() : nullptr;
        const GFXIndexBuffer*  indices  = subset ? subset->GetIndexBuffer() : nullptr;
        if (vertices) bytes += uint64_t(vertices->GetVertexCount()) * vertices->GetStride();
        if (indices) bytes += uint64_t(indices->GetIndexCount()) * indices->GetIndexSize();
    }
    return bytes;
}
} // namespace

// Predicts the size of a mesh before it is made, and must follow the counts in FillNodeMesh. With
// r = 32 a leaf has 33 x 33 = 1089 vertices and 6144 indices, 47136 bytes; an interior node adds
// 132 skirt vertices and 768 indices, giving 52896.
uint64_t TerrainChunkTree::MeshBytesOf(const TerrainChunkTreeNode& node) const
{
    const uint64_t r = GetMeshResolution(), c = r + 1;
    const uint64_t vertices = node.IsLeaf() ? c * c : c * c + 4 * c;
    const uint64_t indices  = node.IsLeaf() ? 6 * r * r : 6 * r * r + 24 * r;
    return vertices * sizeof(NodeVertex) + indices * 2;
}

// Measures the buffers that exist instead of predicting them. It visits each node, so
// BuildVisibleMeshes calls it at most once a frame and keeps the running total itself.
uint64_t TerrainChunkTree::GetNodeMeshBytes() const
{
    uint64_t bytes = 0;
    for (const TerrainChunkTreeNode* node : m_nodes) bytes += MeshBytes(AttachedMesh(*node));
    // A kept mesh no node draws any more is alive through the ring alone.
    for (uint32_t i = 0; i < m_meshRingCount; ++i)
    {
        const KeptMesh& kept = m_meshRing[(m_meshRingHead + i) % kRingSize];
        if (kept.mesh && (kept.node >= m_nodes.GetCount() || AttachedMesh(*m_nodes[kept.node]) != kept.mesh)) bytes += MeshBytes(kept.mesh);
    }
    return bytes;
}

// Frees kept meshes that no node draws, oldest first, until the new one fits, and lowers live to
// match. With a budget of 100, live at 90 and 20 wanted, freeing a mesh of 15 leaves 75 and 95
// fits. Attached meshes are left alone, since releasing the ring's reference would free no memory.
// Meshes freed before a false result stay freed.
bool TerrainChunkTree::MakeRoomForMesh(uint64_t bytes, uint64_t& live)
{
    while (live + bytes > kMaxNodeMeshBytes)
    {
        // The ring's count doubles as the mark for nothing found, as no valid position reaches it;
        // the search ends at the first match, which is the oldest.
        uint32_t found = m_meshRingCount;
        for (uint32_t i = 0; i < m_meshRingCount && found == m_meshRingCount; ++i)
        {
            const KeptMesh& kept = m_meshRing[(m_meshRingHead + i) % kRingSize];
            if (kept.node >= m_nodes.GetCount() || AttachedMesh(*m_nodes[kept.node]) != kept.mesh) found = i;
        }
        if (found == m_meshRingCount) return false;
        KeptMesh& gone = m_meshRing[(m_meshRingHead + found) % kRingSize];
        const uint64_t freed = MeshBytes(gone.mesh);
        if (gone.mesh) gone.mesh->Release();
        // The younger entries close the gap, so the ring stays in age order.
        for (uint32_t i = found; i + 1 < m_meshRingCount; ++i)
            m_meshRing[(m_meshRingHead + i) % kRingSize] = m_meshRing[(m_meshRingHead + i + 1) % kRingSize];
        m_meshRing[(m_meshRingHead + m_meshRingCount - 1) % kRingSize] = KeptMesh{0, nullptr};
        --m_meshRingCount;
        live = live > freed ? live - freed : 0;
    }
    return true;
}

// Returns the ring's pointer without adding a reference. A caller that holds on to it across a
// call that may empty the ring must take its own, as BuildNodeGeometry does.
GFXMesh* TerrainChunkTree::FindKeptMesh(uint32_t node) const
{
    for (uint32_t i = 0; i < m_meshRingCount; ++i)
    {
        const KeptMesh& kept = m_meshRing[(m_meshRingHead + i) % kRingSize];
        if (kept.node == node) return kept.mesh;
    }
    return nullptr;
}

// Keeps a texture alive after its node lets go of it, until newer ones push it out or the caches
// are released. A texture already present is not added again and keeps its place in the age order,
// so one texture cannot fill several slots.
void TerrainChunkTree::KeepTexture(GFXTexture* texture)
{
    if (!texture) return;
    for (uint32_t i = 0; i < m_textureRingCount; ++i)
        if (m_textureRing[(m_textureRingHead + i) % kRingSize] == texture) return;
    if (m_textureRingCount == kRingSize)
    {
        GFXTexture*& oldest = m_textureRing[m_textureRingHead];
        if (oldest) oldest->Release();
        oldest            = nullptr;
        m_textureRingHead = (m_textureRingHead + 1) % kRingSize;
        --m_textureRingCount;
    }
    texture->AddRef();
    m_textureRing[(m_textureRingHead + m_textureRingCount) % kRingSize] = texture;
    ++m_textureRingCount;
}

void TerrainChunkTree::ReleaseCaches()
{
    // Oldest first; each entry held one reference.
    for (uint32_t i = 0; i < m_textureRingCount; ++i)
    {
        GFXTexture*& texture = m_textureRing[(m_textureRingHead + i) % kRingSize];
        if (texture) texture->Release();
        texture = nullptr;
    }
    for (uint32_t i = 0; i < m_meshRingCount; ++i)
    {
        KeptMesh& kept = m_meshRing[(m_meshRingHead + i) % kRingSize];
        if (kept.mesh) kept.mesh->Release();
        kept = KeptMesh{0, nullptr};
    }
    m_textureRingHead = m_textureRingCount = 0;
    m_meshRingHead = m_meshRingCount = 0;
}

// Detaches the mesh and marks the node for building. The ring is left alone on purpose: if the
// node is drawn again soon, BuildNodeGeometry can attach the kept mesh without filling it anew.
// When heights have changed, the caches must therefore be released too.
void TerrainChunkTree::InvalidateNodeGeometry(uint32_t index)
{
    if (index >= m_nodes.GetCount()) return;
    TerrainChunkTreeNode&  node     = *m_nodes[index];
    ObjectShapeAttributes* shape    = node.object ? node.object->GetShapeAttributes() : nullptr;
    GFXMeshInstance*       instance = shape ? shape->GetMeshInstance() : nullptr;
    if (instance && instance->GetMesh()) instance->SetMesh(nullptr);
    node.flags |= TerrainChunkTreeNode::kFlagGeometryOutOfDate;
}

// Drops the meshes and textures of a node and those under it, but keeps the nodes, their objects
// and names, so they can be filled again later. The caller must pass a valid index; ReleaseSubtree
// checks it.
void TerrainChunkTree::ReleaseBelow(uint32_t index, uint32_t depth)
{
    InvalidateNodeGeometry(index);
    for (uint32_t k = 0; k < 3; ++k) ReleaseNodeTexture(index, k);
    const TerrainChunkTreeNode& node = *m_nodes[index];
    if (node.IsLeaf() || depth >= kMaxLevels) return;
    for (int32_t child : node.children)
        if (child >= 0 && uint32_t(child) < m_nodes.GetCount()) ReleaseBelow(uint32_t(child), depth + 1);
}

void TerrainChunkTree::ReleaseSubtree(uint32_t index)
{
    if (index < m_nodes.GetCount()) ReleaseBelow(index, 0);
}

// Swaps the mesh of an existing instance, or lets the shape create an instance for it. The
// material is set again on each attachment. A node without an object or shape is silently left
// undrawn, which is why code that needs a drawable node has to ask AttachedMesh as well as the
// flag.
void TerrainChunkTree::AttachMesh(TerrainChunkTreeNode& node, GFXMesh* mesh)
{
    ObjectShapeAttributes* shape = node.object ? node.object->GetShapeAttributes() : nullptr;
    if (!shape) return;
    GFXMeshInstance* instance = shape->GetMeshInstance();
    if (instance) instance->SetMesh(mesh);
    else if (shape->SetMesh(mesh)) instance = shape->GetMeshInstance();
    if (!instance) return;
    if (GFXMaterial* material = GetMaterial()) instance->SetSubsetMaterial(0, material);
    instance->MarkTerrainNode();
    node.object->UpdateGlobalTransform(true);
}

// Samples the terrain on a grid of (r + 1) x (r + 1) points over the node's box, whatever its
// size, so nodes higher in the tree get wider cells. Interior nodes also get a skirt along each
// side. Vertex x and z are relative to the node's object, heights are absolute. False means the
// mesh took no subset.
bool TerrainChunkTree::FillNodeMesh(const TerrainChunkTreeNode& node, GFXMesh* mesh)
{
    GFXMeshSubset* subset = mesh->AddSubset();
    if (!subset) return false;
    const uint32_t r = GetMeshResolution(), c = r + 1;
    const bool     leaf = node.IsLeaf();
    // Cells are whole units. A box 128 wide with r = 32 gives cells of 4 and a start of -64, so
    // the last point lies at -64 + 32 x 4 = 64.
    const float    cell  = std::floor(std::fabs(node.box.max.x - node.box.min.x) / float(r));
    const float    start = -cell * float(r / 2);
    Vector3        origin((node.box.min.x + node.box.max.x) * 0.5f, 0.0f, (node.box.min.z + node.box.max.z) * 0.5f);
    // The object's real position is used when there is one, so that the sampled world points match
    // the place where the mesh is drawn.
    if (node.object) origin = node.object->GetTransform().GetGlobalTranslation();
    const uint32_t vertexCount = leaf ? c * c : c * c + 4 * c;
    const uint32_t gridIndices = 6 * r * r;
    const uint32_t indexCount  = leaf ? gridIndices : gridIndices + 24 * r;

    GFXVertexBuffer* vertices = nullptr;
    GFXIndexBuffer*  indices  = nullptr;
    const bool made = GFXVertexBuffer::Create(kNodeVertexFormat, 0, vertexCount, vertices) && vertices &&
                      GFXIndexBuffer::Create(2, 0, 0, indexCount, indices) && indices;
    if (!made)
    {
        if (vertices) vertices->Release();
        if (indices) indices->Release();
        return true; // the mesh is attached as it is
    }
    if (vertices->Lock(GFXVertexBuffer::kLockModeWrite, 0, vertexCount, 1))
    {
        NodeVertex* v = static_cast<NodeVertex*>(vertices->GetLockPointer());
        // Writes one vertex, i counting along x and j along z. The first texture coordinate runs
        // along z and the second along x, the same order as the texture transform of the visible
        // entries; swapping one without the other would turn borrowed textures.
        auto put = [&](uint32_t at, uint32_t i, uint32_t j, bool skirt) {
            const float   x = start + float(i) * cell, z = start + float(j) * cell;
            const float   wx = origin.x + x, wz = origin.z + z;
            float         h = GetHeightAt(wx, wz, false);
            const Vector3 n = GetNormalAt(wx, wz, false);
            // A skirt hangs below its edge to hide cracks against finer neighbours, never
            // below the terrain's bottom.
            if (skirt) h = std::max(h - kSkirtDepth, m_box.min.y);
            v[at] = NodeVertex{{x, h, z}, {n.x, n.y, n.z}, {float(j) / float(r), float(i) / float(r)}};
        };
        for (uint32_t i = 0; i <= r; ++i)
            for (uint32_t j = 0; j <= r; ++j) put(i * c + j, i, j, false);
        if (!leaf)
        {
            // The skirts follow the surface grid as four rows of c vertices. Each repeats the
            // positions of one border line with lowered heights, so the index code can pair border
            // vertex k with skirt vertex k.
            const uint32_t s0 = c * c;
            for (uint32_t k = 0; k <= r; ++k)
            {
                put(s0 + k, k, 0, true);         // along j = 0
                put(s0 + c + k, k, r, true);     // along j = r
                put(s0 + 2 * c + k, 0, k, true); // along i = 0
                put(s0 + 3 * c + k, r, k, true); // along i = r
            }
        }
        vertices->Unlock();
    }
    if (indices->Lock(GFXIndexBuffer::kLockModeWrite, 0, indexCount, 1))
    {
        uint16_t* x  = static_cast<uint16_t*>(indices->GetLockedData());
        uint32_t  at = 0;
        auto tri = [&](uint32_t a, uint32_t b, uint32_t d) {
            x[at++] = uint16_t(a);
            x[at++] = uint16_t(b);
            x[at++] = uint16_t(d);
        };
        for (uint32_t j = 0; j < r; ++j)
            for (uint32_t i = 0; i < r; ++i)
            {
                const uint32_t b = i * c + j;
                // Two triangles per cell, facing up. With r = 32, the first cell has b = 0 and
                // gives 0, 1, 34 and 34, 33, 0.
                tri(b, b + 1, b + c + 1);
                tri(b + c + 1, b + c, b);
            }
        if (!leaf)
        {
            const uint32_t s0 = c * c, s1 = s0 + c, s2 = s0 + 2 * c, s3 = s0 + 3 * c;
            // Opposite sides list their corners in opposite order, so that the four skirts face
            // away from the node. Reversing one of them would turn that wall inwards. The two
            // triangles per step on four sides make up the 24 x r extra indices, placed last so
            // that a draw limit can cut them off.
            for (uint32_t k = 0; k < r; ++k)
            {
                uint32_t g = k * c, g1 = (k + 1) * c;
                tri(g, s0 + k + 1, s0 + k);
                tri(s0 + k + 1, g, g1);
                g = k * c + r, g1 = (k + 1) * c + r;
                tri(g, s1 + k, s1 + k + 1);
                tri(s1 + k + 1, g1, g);
                g = k, g1 = k + 1;
                tri(g, s2 + k, s2 + k + 1);
                tri(s2 + k + 1, g1, g);
                g = r * c + k, g1 = r * c + k + 1;
                tri(g, s3 + k + 1, s3 + k);
                tri(g1, s3 + k + 1, g);
            }
            // Drawing the reduced count leaves the skirts out.
            indices->SetDrawLimit(gridIndices);
        }
        indices->Unlock();
    }
    subset->SetVertexBuffer(vertices);
    subset->SetIndexBuffer(indices);
    subset->UpdateBoundingBox();
    mesh->UpdateBoundingVolumes();
    vertices->Release();
    indices->Release();
    return true;
}

// Does nothing for a node that is up to date. Otherwise it attaches the kept mesh of the node, or
// creates and fills one. The flag is cleared even when no mesh could be attached, so a failure is
// not repeated each frame; the result is true in each case and tells nothing about success.
bool TerrainChunkTree::BuildNodeGeometry(uint32_t index)
{
    if (index >= m_nodes.GetCount()) return true;
    TerrainChunkTreeNode& node = *m_nodes[index];
    if (!(node.flags & TerrainChunkTreeNode::kFlagGeometryOutOfDate)) return true;
    GFXMesh* mesh = FindKeptMesh(index);
    // The extra reference makes this path match that of a new mesh, so the one Release after
    // attaching is right for both.
    if (mesh) mesh->AddRef();
    else
    {
        ResourceFactory* factory = Kernel::GetInstance().GetResourceFactory();
        mesh = factory ? static_cast<GFXMesh*>(factory->CreateTemporaryResource(kResourceTypeMesh)) : nullptr;
        if (!mesh)
        {
            // No retry until the geometry changes again.
            node.flags &= ~uint32_t(TerrainChunkTreeNode::kFlagGeometryOutOfDate);
            return true;
        }
        KeepMesh(index, mesh);
        FillNodeMesh(node, mesh);
    }
    AttachMesh(node, mesh);
    mesh->Release();
    node.flags &= ~uint32_t(TerrainChunkTreeNode::kFlagGeometryOutOfDate);
    return true;
}

// Handles the one leaf of a chunk and stops there; nodes above it are not touched. With build the
// mesh is attached at once, from the ring if a mesh is still kept for the leaf, otherwise newly
// sampled; without it the leaf waits until it is drawn.
void TerrainChunkTree::RefreshChunkNode(uint32_t chunk, bool build)
{
    for (uint32_t i = 0; i < m_nodes.GetCount(); ++i)
    {
        if (m_nodes[i]->chunk != int32_t(chunk) || !m_nodes[i]->IsLeaf()) continue;
        if (build)
        {
            m_nodes[i]->flags |= TerrainChunkTreeNode::kFlagGeometryOutOfDate;
            BuildNodeGeometry(i);
        }
        else
            InvalidateNodeGeometry(i);
        return;
    }
}

// Nodes in view come first, then the nearer ones. BuildVisibleMeshes and TextureStep walk the list
// from the front, so this order decides who gets the limited builds and loads of a frame.
int TerrainChunkTree::CompareVisibleNodes(const TerrainVisibleNode& a, const TerrainVisibleNode& b)
{
    if (a.inView != b.inView) return a.inView ? -1 : 1;
    if (a.distance < b.distance) return -1;
    return a.distance > b.distance ? 1 : 0;
}

// Adds a node to this frame's list with the state shared by its cameras: in view if one of them
// sees its box, and the smallest squared distance to one of them. The entry copies pointers
// without taking references, so it is valid only as long as the node keeps its object and
// textures.
void TerrainChunkTree::AppendVisible(uint32_t index)
{
    TerrainChunkTreeNode& node = *m_nodes[index];
    Vector3 position((node.box.min.x + node.box.max.x) * 0.5f, 0.0f, (node.box.min.z + node.box.max.z) * 0.5f);
    if (node.object) position = node.object->GetTransform().GetGlobalTranslation();
    TerrainVisibleNode entry;
    entry.node     = int32_t(index);
    entry.object   = node.object;
    entry.distance = 0.0f;
    entry.inView   = 0;
    for (uint32_t k = 0; k < m_cameraPositions.GetCount(); ++k)
    {
        const float d2 = (m_cameraPositions[k] - position).GetSquaredLength();
        if (k == 0 || d2 < entry.distance) entry.distance = d2;
        if (m_cameraFrustums[k].IsBoxVisible(node.box)) entry.inView = 1;
    }
    for (int i = 0; i < 3; ++i) entry.textures[i] = node.textures[i];
    // The first two values are the offset and the last two the scale, so this is the node's own
    // full texture; UseAncestorTextures replaces it when a texture is borrowed.
    entry.textureTransform[0] = entry.textureTransform[1] = 0.0f;
    entry.textureTransform[2] = entry.textureTransform[3] = 1.0f;
    // A list that cannot grow leaves the node out of this frame.
    m_visible.Add(entry);
}

// Returns whether the subtree put itself on the list; false leaves that to the caller, which knows
// whether a sibling was refined. As soon as one child is chosen, the others are listed as they
// are, so the four together cover the area without overlap. If none is, the node is drawn itself
// and its children's data is released.
bool TerrainChunkTree::Select(uint32_t index, uint32_t depth)
{
    const TerrainChunkTreeNode& node = *m_nodes[index];
    const Vector3 centre   = node.box.GetCenter();
    const float   diagonal = (node.box.max - node.box.min).GetLength();
    bool          refine   = false;
    for (uint32_t k = 0; k < m_cameraPositions.GetCount() && !refine; ++k)
    {
        const float d = (m_cameraPositions[k] - centre).GetLength();
        // The ratio estimates how large the node looks. With a diagonal of 100 and a size factor
        // of 1, a distance of 400 gives 0.25 and does not reach a threshold of 0.5, while 150
        // gives 0.67 and does. One camera that asks for detail is enough.
        float       ratio = diagonal * (d < kMinCameraDistance ? 0.0f : 1.0f / d) * m_cameraSizeFactors[k];
        ratio             = std::min(std::max(ratio, 0.0f), 1.0f);
        refine            = m_lodThreshold <= ratio;
    }
    if (!refine) return false;
    bool chosen[4] = {false, false, false, false};
    bool any       = false;
    if (!node.IsLeaf() && depth < kMaxLevels)
        for (int c = 0; c < 4; ++c)
        {
            const int32_t child = node.children[c];
            if (child < 0 || uint32_t(child) >= m_nodes.GetCount()) continue;
            chosen[c] = Select(uint32_t(child), depth + 1);
            any       = any || chosen[c];
        }
    if (any)
    {
        for (int c = 0; c < 4; ++c)
        {
            const int32_t child = node.children[c];
            if (child >= 0 && uint32_t(child) < m_nodes.GetCount() && !chosen[c]) AppendVisible(uint32_t(child));
        }
        return true;
    }
    AppendVisible(index);
    // Drawn in place of its children: their meshes can go.
    if (!node.IsLeaf())
        for (int32_t child : node.children)
            if (child >= 0 && uint32_t(child) < m_nodes.GetCount()) ReleaseSubtree(uint32_t(child));
    return true;
}

bool TerrainChunkTree::SelectNodes(uint32_t index) { return index < m_nodes.GetCount() && Select(index, 0); }

// Rebuilds the visible list from scratch; without a usable camera it returns early and last
// frame's list stays. The three camera arrays run in parallel, entry k describing one camera in
// each, so if the second or third cannot grow, all three are emptied rather than left out of step.
void TerrainChunkTree::Update(const Array<Object*>& cameras)
{
    if (!m_terrain || cameras.IsEmpty()) return;
    m_cameraPositions.RemoveAll(false);
    m_cameraFrustums.RemoveAll(false);
    m_cameraSizeFactors.RemoveAll(false);
    m_cameraPositions.Reserve(cameras.GetCount());
    m_cameraFrustums.Reserve(cameras.GetCount());
    m_cameraSizeFactors.Reserve(cameras.GetCount());
    for (Object* camera : cameras)
    {
        const ObjectCameraAttributes* attributes = camera ? camera->GetCameraAttributes() : nullptr;
        if (!attributes) continue;
        const uint32_t at = m_cameraPositions.Add(camera->GetTransform().GetGlobalTranslation());
        if (at == Array<Vector3>::kInvalidIndex) continue;
        if (m_cameraFrustums.Add(attributes->GetFrustum()) == Array<Frustum>::kInvalidIndex ||
            m_cameraSizeFactors.Add(attributes->GetProjectionFactor()) == Array<float>::kInvalidIndex)
        {
            m_cameraPositions.RemoveAll(false);
            m_cameraFrustums.RemoveAll(false);
            m_cameraSizeFactors.RemoveAll(false);
            return;
        }
    }
    if (m_cameraPositions.IsEmpty()) return;

    // Taken anew each frame because heights may have changed the terrain's extent. The skirts are
    // limited by its bottom, and FindChunk measures positions from it.
    m_box = BoundingBox(m_terrain->GetBoxMin(), m_terrain->GetBoxMax());
    if (m_textureFolder.IsEmpty())
        if (Scene* scene = m_terrain->GetScene()) m_textureFolder = String::ExtractDirectory(scene->GetName(), false, true);
    if (GameFactory* games = Kernel::GetInstance().GetGameFactory())
        if (!games->GetGames().IsEmpty() && games->GetGames()[0])
        {
            const uint32_t quality = games->GetGames()[0]->GetOption(Game::kOptionTerrainsQuality);
            // A changed setting must be applied before selection, since entries copy their node's
            // texture pointers and releasing textures afterwards would leave them dangling.
            if (uint8_t(quality) != m_textureQuality) SetTextureQuality(uint8_t(quality));
        }

    m_visible.RemoveAll(false);
    m_visible.Reserve(m_terrain->GetChunkCount());
    for (uint32_t root : m_roots)
        if (root < m_nodes.GetCount() && !Select(root, 0)) AppendVisible(root);
    std::sort(m_visible.begin(), m_visible.end(),
              [](const TerrainVisibleNode& a, const TerrainVisibleNode& b) { return CompareVisibleNodes(a, b) < 0; });
    BuildVisibleMeshes();
    TextureStep();
}

void TerrainChunkTree::BuildVisibleMeshes()
{
    // A frame that would build every listed node at once can take hundreds of megabytes:
    // the nearest go first, at most a few a frame and within the budget of the terrain.
    uint32_t                         built = 0;
    uint64_t                         live  = 0;
    bool                             measured = false;
    Array<uint8_t, kMemoryTagTerrain> deferred;
    for (uint32_t e = 0; e < m_visible.GetCount(); ++e)
    {
        const uint32_t        index = uint32_t(m_visible[e].node);
        TerrainChunkTreeNode& node  = *m_nodes[index];
        bool                  later = false;
        // Only a mesh that must be filled counts against the limits. An up-to-date node, or one
        // whose mesh is still in the ring, costs next to nothing and passes freely.
        if ((node.flags & TerrainChunkTreeNode::kFlagGeometryOutOfDate) && !FindKeptMesh(index))
        {
            const uint64_t bytes = MeshBytesOf(node);
            if (!measured)
            {
                live     = GetNodeMeshBytes();
                measured = true;
            }
            // The count is tested first so that MakeRoomForMesh, which throws kept meshes away, is
            // not called for a node that would have to wait anyway.
            later = built >= kMaxMeshBuildsPerFrame || !MakeRoomForMesh(bytes, live);
            if (!later)
            {
                ++built;
                // The predicted size is added at once, so the next node of this frame is weighed
                // against a total that includes this one.
                live += bytes;
            }
        }
        if (!later) BuildNodeGeometry(index);
        else
        {
            if (deferred.IsEmpty())
                for (uint32_t k = 0; k < m_visible.GetCount(); ++k) deferred.Add(0);
            if (deferred.GetCount() == m_visible.GetCount()) deferred[e] = 1;
        }
    }
    if (!deferred.IsEmpty()) DrawWithAncestors(deferred);
}

// Suppose four siblings are listed, the second has no mesh yet and their parent has one. The
// parent is marked, takes the place of the first sibling, and the other three are dropped, so the
// area is drawn once. Nodes with no usable ancestor stay listed without a mesh.
void TerrainChunkTree::DrawWithAncestors(const Array<uint8_t, kMemoryTagTerrain>& deferred)
{
    // Each node left without a mesh is drawn with its nearest ancestor that has one; the
    // ancestor is listed once, in place of every listed node below it.
    Array<uint8_t, kMemoryTagTerrain> standIn;
    standIn.Reserve(m_nodes.GetCount());
    if (standIn.GetCapacity() < m_nodes.GetCount()) return;
    for (uint32_t i = 0; i < m_nodes.GetCount(); ++i) standIn.Add(0);
    // Both tests are needed: the flag may be clear on a node whose mesh could not be attached, and
    // a node marked out of date may still carry an old mesh.
    auto ready = [this](int32_t index) {
        const TerrainChunkTreeNode& n = *m_nodes[uint32_t(index)];
        return !(n.flags & TerrainChunkTreeNode::kFlagGeometryOutOfDate) && AttachedMesh(n) != nullptr;
    };
    auto parentOf = [this](int32_t index) {
        const int32_t parent = m_nodes[uint32_t(index)]->parent;
        return parent >= 0 && uint32_t(parent) < m_nodes.GetCount() ? parent : -1;
    };
    for (uint32_t e = 0; e < m_visible.GetCount(); ++e)
    {
        if (!deferred[e]) continue;
        int32_t a = parentOf(m_visible[e].node);
        for (uint32_t depth = 0; a >= 0 && !ready(a) && depth < kMaxLevels; ++depth) a = parentOf(a);
        if (a >= 0 && ready(a)) standIn[uint32_t(a)] = 1;
    }
    // The highest stand-in above a node, or -1.
    auto standInAbove = [&](int32_t index) {
        // The climb goes on after a match, so the highest one wins. If a parent and a grandparent
        // are both marked, nodes under either go to the grandparent, and the two are not drawn
        // over each other.
        int32_t found = -1;
        int32_t a     = parentOf(index);
        for (uint32_t depth = 0; a >= 0 && depth < kMaxLevels; ++depth, a = parentOf(a))
            if (standIn[uint32_t(a)]) found = a;
        return found;
    };
    uint32_t kept = 0;
    for (uint32_t e = 0; e < m_visible.GetCount(); ++e)
    {
        const int32_t above = standInAbove(m_visible[e].node);
        if (above < 0)
        {
            m_visible[kept++] = m_visible[e];
            continue;
        }
        // The first listed node below a stand-in makes way for it.
        if (standIn[uint32_t(above)] == 1)
        {
            standIn[uint32_t(above)] = 2;
            const uint32_t before    = m_visible.GetCount();
            AppendVisible(uint32_t(above));
            if (m_visible.GetCount() > before)
            {
                m_visible[kept++] = m_visible[before];
                m_visible.RemoveAt(before);
            }
        }
    }
    while (m_visible.GetCount() > kept) m_visible.RemoveAt(m_visible.GetCount() - 1);
    std::sort(m_visible.begin(), m_visible.end(),
              [](const TerrainVisibleNode& a, const TerrainVisibleNode& b) { return CompareVisibleNodes(a, b) < 0; });
}

// ---------------------------------------------------------------- node textures

namespace
{
constexpr uint8_t     kQualityAllNodes   = 4;
constexpr uint8_t     kQualityEndsOnly   = 5;
constexpr const char* kDownloadExtension = ".dds";
constexpr const char* kDownloadFolder    = "Resources/Textures/";

// The shift relies on the three layers' flags being adjacent bits in layer order; the same holds
// for PreloadBit.
uint32_t FailedBit(uint32_t layer) { return uint32_t(TerrainChunkTreeNode::kFlagTexture0Failed) << layer; }
uint32_t PreloadBit(uint32_t layer) { return uint32_t(TerrainChunkTreeNode::kFlagTexture0Preloading) << layer; }
} // namespace

// Names come from terrain data and are joined to folder paths and URLs, so leading separators,
// control characters and two dots in a row are refused. "ground/rock" passes; "/rock" and
// "a/../rock" do not, and neither does "rock..old". An empty name passes, but the loaders skip it
// earlier.
bool TerrainChunkTree::IsSafeTextureName(const String& name)
{
    const uint32_t n = name.GetLength();
    if (n && (name[0] == '/' || name[0] == '\\')) return false;
    for (uint32_t i = 0; i < n; ++i)
    {
        // The cast keeps bytes of 0x80 and above, as in UTF-8 names, from counting as negative and
        // being taken for control characters.
        if (uint8_t(name[i]) < 0x20 || name[i] == 0x7F) return false;
        if (name[i] == '.' && i + 1 < n && name[i + 1] == '.') return false;
    }
    return true;
}

// Returns true when the name was refused. Setting the failed bit also makes the loaders skip this
// layer from then on, so the warning is not repeated each frame.
bool TerrainChunkTree::RefuseUnsafeName(TerrainChunkTreeNode& node, uint32_t layer)
{
    if (IsSafeTextureName(node.textureNames[layer])) return false;
    node.flags |= FailedBit(layer);
    Log::WarningF(kLogChannelNone, "Terrain texture name '%s' refused", node.textureNames[layer].Chars());
    return true;
}

// Decides which nodes load textures of their own; the others borrow from an ancestor. Roots and
// leaves qualify at each setting, so there is a coarse texture to borrow and a fine one up close.
bool TerrainChunkTree::IsTextureEligible(uint32_t index) const
{
    if (index >= m_nodes.GetCount()) return false;
    const TerrainChunkTreeNode& node = *m_nodes[index];
    if (m_textureQuality == kQualityAllNodes || node.parent < 0 || node.IsLeaf()) return true;
    if (m_textureQuality == kQualityEndsOnly) return false;
    // Quality 3 gives a step of 2 and takes even levels; quality 1 gives 4 and takes each fourth
    // level. The return above for kQualityEndsOnly also keeps the step from becoming 0 here.
    const int32_t step = 5 - int32_t(m_textureQuality);
    return int32_t(node.level) % step == 0;
}

void TerrainChunkTree::SetTextureQuality(uint8_t quality)
{
    m_textureQuality = quality;
    ApplyTextureQuality();
}

// Frees textures that the new setting no longer allows, and those of nodes with a failed layer,
// since TextureStep does not load for such nodes and UseAncestorTextures passes over them. Nodes
// that become eligible load as they are drawn.
void TerrainChunkTree::ApplyTextureQuality()
{
    for (uint32_t i = 0; i < m_nodes.GetCount(); ++i)
    {
        if (IsTextureEligible(i) && !(m_nodes[i]->flags & TerrainChunkTreeNode::kFlagsTextureFailed)) continue;
        for (uint32_t k = 0; k < 3; ++k) ReleaseNodeTexture(i, k);
    }
}

// Key 0 stands for a texture that is not shared through the table. The pointer returned carries no
// reference of its own, so a caller that stores it must add one.
GFXTexture* TerrainChunkTree::FindTexture(uint32_t key) const
{
    const TextureUse* use = key ? m_textures.Get(key) : nullptr;
    return use ? use->texture : nullptr;
}

uint32_t TerrainChunkTree::GetTextureUserCount(uint32_t key) const
{
    const TextureUse* use = key ? m_textures.Get(key) : nullptr;
    return use ? use->users : 0;
}

// The table counts the nodes using a texture but holds no reference to it. An entry is therefore
// valid only while a counted node holds one, and the first user's texture stays in the entry as
// others join.
void TerrainChunkTree::AddTextureUser(uint32_t key, GFXTexture* texture)
{
    if (!key) return;
    if (TextureUse* use = m_textures.Get(key))
    {
        ++use->users;
        return;
    }
    m_textures.Add(key, TextureUse{texture, 1});
}

void TerrainChunkTree::RemoveTextureUser(uint32_t key)
{
    TextureUse* use = key ? m_textures.Get(key) : nullptr;
    if (!use) return;
    if (use->users <= 1) m_textures.Remove(key);
    else --use->users;
}

// Gives up a layer's texture and any preload under way for its name. The preload comes first,
// before the early return, because a node that is still waiting has no texture yet. The name and
// the failed bit are kept.
void TerrainChunkTree::ReleaseNodeTexture(uint32_t index, uint32_t layer)
{
    if (index >= m_nodes.GetCount() || layer > 2) return;
    TerrainChunkTreeNode& node = *m_nodes[index];
    const String&         name = node.textureNames[layer];
    if (!name.IsEmpty() && name == m_pendingPreloadName)
    {
        if (FileManager* files = Kernel::GetInstance().GetFileManager())
        {
            files->CancelPreload(m_pendingPreloadPath);
            files->UnloadFile(m_pendingPreloadPath);
        }
        m_pendingPreloadPath.Empty();
        m_pendingPreloadName.Empty();
        node.flags &= ~PreloadBit(layer);
    }
    if (!node.textures[layer]) return;
    // The user is taken off before the reference is dropped; in the other order the table could
    // briefly point to a destroyed texture.
    if (node.textureKeys[layer]) RemoveTextureUser(node.textureKeys[layer]);
    node.textureKeys[layer] = 0;
    node.textures[layer]->Release();
    node.textures[layer] = nullptr;
}

// Does nothing for an unchanged name, so a failed texture is not retried by setting the same name
// again. A new name clears the failed bit, and the old texture is released while the old name can
// still be matched with the pending preload.
void TerrainChunkTree::SetNodeTextureName(uint32_t index, uint32_t layer, const String& name)
{
    if (index >= m_nodes.GetCount() || layer > 2) return;
    TerrainChunkTreeNode& node = *m_nodes[index];
    if (node.textureNames[layer] == name) return;
    if (node.textures[layer]) ReleaseCaches();
    ReleaseNodeTexture(index, layer);
    node.textureNames[layer].Assign(name);
    node.flags &= ~FailedBit(layer);
}

// An empty name needs nothing, so a node without names is complete from the start. A failed layer
// keeps its node incomplete, since it has a name but no texture.
bool TerrainChunkTree::IsComplete(const TerrainChunkTreeNode& node) const
{
    for (uint32_t k = 0; k < 3; ++k)
        if (!node.textureNames[k].IsEmpty() && !node.textures[k]) return false;
    return true;
}

// Lets a visible node draw with part of the nearest complete ancestor's textures, and returns the
// node to load next, or -1 if that is the node itself. If the parent and grandparent are
// incomplete and the root is complete, the root's textures are used and the grandparent is
// returned, so detail arrives from the top down.
int32_t TerrainChunkTree::UseAncestorTextures(uint32_t entryIndex)
{
    if (entryIndex >= m_visible.GetCount()) return -1;
    TerrainVisibleNode&         entry = m_visible[entryIndex];
    const TerrainChunkTreeNode& node  = *m_nodes[uint32_t(entry.node)];
    int32_t                     wanted = -1;
    int32_t                     at     = node.parent;
    for (uint32_t steps = 0; at >= 0 && uint32_t(at) < m_nodes.GetCount() && steps < kMaxLevels; ++steps)
    {
        const TerrainChunkTreeNode& above = *m_nodes[uint32_t(at)];
        const int32_t               next  = above.parent;
        // Ancestors that are not meant to have textures, or that failed, are stepped over; waiting
        // for them would block the nodes below for good.
        if (!IsTextureEligible(uint32_t(at)) || (above.flags & TerrainChunkTreeNode::kFlagsTextureFailed))
        {
            at = next;
            continue;
        }
        if (IsComplete(above))
        {
            for (int k = 0; k < 3; ++k) entry.textures[k] = above.textures[k];
            const float sz = std::fabs(above.box.max.z - above.box.min.z), sx = std::fabs(above.box.max.x - above.box.min.x);
            // The node's box as a part of the ancestor's: z from 50 to 100 inside 0 to 200 gives
            // an offset of 50 / 200 = 0.25 and a scale of 0.25. An ancestor of no extent falls
            // back to the full texture.
            entry.textureTransform[0] = sz > 0.0f ? (node.box.min.z - above.box.min.z) / sz : 0.0f;
            entry.textureTransform[1] = sx > 0.0f ? (node.box.min.x - above.box.min.x) / sx : 0.0f;
            entry.textureTransform[2] = sz > 0.0f ? std::fabs(node.box.max.z - node.box.min.z) / sz : 1.0f;
            entry.textureTransform[3] = sx > 0.0f ? std::fabs(node.box.max.x - node.box.min.x) / sx : 1.0f;
            return wanted;
        }
        // Overwritten on the way up, so the highest incomplete ancestor below the complete one
        // remains.
        wanted = at;
        at     = next;
    }
    return wanted;
}

// Loads the root's layers directly, without preload or download, so they can serve at once as the
// textures others borrow. The path starts from the load path in force at the time of the call.
// Their keys stay 0, so the sharing table is not involved.
bool TerrainChunkTree::LoadRootTextures(TerrainChunkTreeNode& node)
{
    ResourceFactory* factory = Kernel::GetInstance().GetResourceFactory();
    if (!factory) return false;
    bool assigned = false;
    for (uint32_t k = 0; k < 3; ++k)
    {
        if (node.textures[k] || node.textureNames[k].IsEmpty() || (node.flags & FailedBit(k))) continue;
        if (RefuseUnsafeName(node, k)) continue;
        String path(Kernel::GetInstance().GetCurrentLoadPath());
        path.Append(node.textureNames[k]);
        node.textures[k] = static_cast<GFXTexture*>(factory->GetResource(kResourceTypeTexture, path));
        if (node.textures[k])
        {
            KeepTexture(node.textures[k]);
            assigned = true;
        }
        else
            node.flags |= FailedBit(k);
    }
    return assigned;
}

// Handles one download at a time for the whole tree: a layer whose file is not the pending one
// waits for a later call. The status is read as below 0 for not available, below 1 for under way
// and 1 for done. Returns true at the first texture obtained.
bool TerrainChunkTree::DownloadNodeTextures(TerrainChunkTreeNode& node)
{
    Kernel&          kernel  = Kernel::GetInstance();
    ResourceFactory* factory = kernel.GetResourceFactory();
    if (!factory) return false;
    for (uint32_t k = 0; k < 3; ++k)
    {
        if (node.textures[k] || node.textureNames[k].IsEmpty() || (node.flags & FailedBit(k))) continue;
        if (RefuseUnsafeName(node, k)) continue;
        String file(node.textureNames[k]);
        file.AppendCString(kDownloadExtension);
        float status = 0.0f;
        if (m_pendingDownload.IsEmpty())
        {
            m_pendingDownload.Assign(file);
            status = kernel.GetCacheFileStatus(m_pendingDownload);
            // Not in the cache yet when first asked, so the download is started and its result is
            // looked at on later calls. The same negative status on a file already pending is
            // taken as a failure instead.
            if (status < 0.0f)
            {
                String url(m_terrain->GetStreamingURL());
                url.AppendCString(kDownloadFolder);
                url.Append(m_pendingDownload);
                kernel.CacheAddFile(m_pendingDownload, url, String(), false);
                continue;
            }
        }
        // Only the download of exactly this file counts ("rock2.dds" is not "rock").
        else if (m_pendingDownload == file)
        {
            status = kernel.GetCacheFileStatus(m_pendingDownload);
            if (status < 0.0f)
            {
                m_pendingDownload.Empty();
                node.flags |= FailedBit(k);
                continue;
            }
        }
        else
            continue;
        if (status < 1.0f) continue;
        node.textures[k] = static_cast<GFXTexture*>(factory->GetResource(kResourceTypeTexture, node.textureNames[k]));
        m_pendingDownload.Empty();
        if (!node.textures[k])
        {
            node.flags |= FailedBit(k);
            continue;
        }
        KeepTexture(node.textures[k]);
        return true;
    }
    return false;
}

// Tries the cheapest source first: a texture shared through the table, then a resource already
// loaded, then the preloaded file. If none is there it requests a preload and returns false, and
// later calls ask again. One name is preloaded at a time for the tree. The load path pushed for a
// layer must be popped on each way out, including the early returns.
bool TerrainChunkTree::PreloadNodeTextures(TerrainChunkTreeNode& node)
{
    Kernel&          kernel  = Kernel::GetInstance();
    ResourceFactory* factory = kernel.GetResourceFactory();
    FileManager*     files   = kernel.GetFileManager();
    if (!factory || !files) return false;
    for (uint32_t k = 0; k < 3; ++k)
    {
        const String& name = node.textureNames[k];
        if (node.textures[k] || name.IsEmpty() || (node.flags & FailedBit(k))) continue;
        // Past this test the pending name is empty or this layer's own, so emptying it below
        // cannot lose another layer's request.
        if (!m_pendingPreloadName.IsEmpty() && !(m_pendingPreloadName == name)) continue;
        if (RefuseUnsafeName(node, k)) continue;
        kernel.PushLoadPath(m_textureFolder);
        String resourceName(kernel.GetCurrentLoadPath());
        resourceName.Append(name);
        String path(kernel.GetDataPath());
        path.AppendCString(ResourceFactory::GetResourcesFolder());
        path.AppendCString(ResourceFactory::GetTypeFolder(kResourceTypeTexture));
        path.Append(resourceName);
        path.Append(m_textureExtension);
        const uint32_t key = files->IsFileInPaks(path);
        bool           done = false;
        if (GFXTexture* shared = FindTexture(key))
        {
            // The table holds no reference, so the node takes one here to match the Release in
            // ReleaseNodeTexture.
            shared->AddRef();
            node.textures[k] = shared;
            done             = true;
        }
        else if (factory->FindResource(kResourceTypeTexture, resourceName))
        {
            node.textures[k] = static_cast<GFXTexture*>(factory->GetResource(kResourceTypeTexture, resourceName));
            done             = node.textures[k] != nullptr;
        }
        if (done)
        {
            // The key is stored with the texture so that ReleaseNodeTexture can take this user off
            // the right entry later.
            node.textureKeys[k] = key;
            AddTextureUser(key, node.textures[k]);
            KeepTexture(node.textures[k]);
            m_pendingPreloadName.Empty();
            m_pendingPreloadPath.Empty();
            node.flags &= ~PreloadBit(k);
            kernel.PopLoadPath();
            return true;
        }
        // Refused files are marked failed and the pending name is freed, or one bad file would
        // hold up the preloads of the other nodes.
        if (files->IsFileRejected(path))
        {
            node.flags = (node.flags | FailedBit(k)) & ~PreloadBit(k);
            m_pendingPreloadName.Empty();
            m_pendingPreloadPath.Empty();
        }
        else if (files->IsPreloadPending(path))
        {
        }
        else if (files->IsFilePreloaded(path))
        {
            node.flags &= ~PreloadBit(k);
            m_pendingPreloadName.Empty();
            m_pendingPreloadPath.Empty();
            node.textures[k] = static_cast<GFXTexture*>(factory->GetResource(kResourceTypeTexture, resourceName));
            if (node.textures[k])
            {
                node.textureKeys[k] = key;
                AddTextureUser(key, node.textures[k]);
                KeepTexture(node.textures[k]);
                kernel.PopLoadPath();
                return true;
            }
            node.flags |= FailedBit(k);
        }
        else if (files->RequestPreload(path))
        {
            m_pendingPreloadName.Assign(name);
            m_pendingPreloadPath.Assign(path);
            node.flags |= PreloadBit(k);
        }
        else
        {
            node.flags = (node.flags | FailedBit(k)) & ~PreloadBit(k);
            m_pendingPreloadName.Empty();
            m_pendingPreloadPath.Empty();
        }
        kernel.PopLoadPath();
    }
    return false;
}

// Roots load directly; other nodes download when the terrain has a streaming URL and preload from
// local files when it has none. True means that a texture was assigned in this call; false covers
// waiting as well as failure.
bool TerrainChunkTree::LoadNodeTextures(uint32_t index)
{
    if (index >= m_nodes.GetCount() || !m_terrain) return false;
    TerrainChunkTreeNode& node = *m_nodes[index];
    if (node.parent < 0) return LoadRootTextures(node);
    if (!m_terrain->GetStreamingURL().IsEmpty()) return DownloadNodeTextures(node);
    return PreloadNodeTextures(node);
}

// Gives each incomplete entry the best textures at hand and loads towards better ones. The list is
// sorted, so near nodes in view ask first.
void TerrainChunkTree::TextureStep()
{
    Kernel& kernel = Kernel::GetInstance();
    // The node that asked for this download may no longer be drawn, and then nothing else would
    // clear the name and let the next download start. The file stays in the cache, where
    // DownloadNodeTextures finds it.
    if (!m_pendingDownload.IsEmpty() && kernel.GetCacheFileStatus(m_pendingDownload) >= 1.0f) m_pendingDownload.Empty();
    ++m_framesSinceTextureStep;
    if (m_visible.IsEmpty())
    {
        m_textureCompleteness = 1.0f;
        return;
    }
    uint32_t pending = 0;
    for (uint32_t e = 0; e < m_visible.GetCount(); ++e)
    {
        const uint32_t        index = uint32_t(m_visible[e].node);
        TerrainChunkTreeNode& node  = *m_nodes[index];
        if (IsComplete(node)) continue;
        int32_t target = UseAncestorTextures(e);
        if (target < 0)
        {
            if (!IsTextureEligible(index) || (node.flags & TerrainChunkTreeNode::kFlagsTextureFailed)) continue;
            target = int32_t(index);
        }
        // A successful load resets the counter to 0, which ends loading for this frame with an
        // interval of 1 or more. Calls that only request or wait leave the counter alone, so
        // pending files are asked about each frame.
        if (m_framesSinceTextureStep >= m_requestInterval && LoadNodeTextures(uint32_t(target)))
        {
            m_framesSinceTextureStep = 0;
            // A node that loaded its own texture draws with it from this frame on.
            if (target == int32_t(index) && IsComplete(node))
            {
                TerrainVisibleNode& entry = m_visible[e];
                for (int k = 0; k < 3; ++k) entry.textures[k] = node.textures[k];
                entry.textureTransform[0] = entry.textureTransform[1] = 0.0f;
                entry.textureTransform[2] = entry.textureTransform[3] = 1.0f;
            }
            continue;
        }
        ++pending;
    }
    // With 8 nodes listed and 2 still pending this gives 0.75. Nodes that failed or are not meant
    // to have textures of their own are not counted as pending unless an ancestor still has to
    // load, so the value can reach 1 without them.
    m_textureCompleteness = 1.0f - float(pending) / float(m_visible.GetCount());
}
