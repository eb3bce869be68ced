#pragma once
#include <cstdint>
#include "EngineCore/HighLevel/Terrain/TerrainChunkTreeNode.h"
#include "EngineCore/HighLevel/Terrain/TerrainVisibleNode.h"
#include "EngineCore/LowLevel/Core/Array.h"
#include "EngineCore/LowLevel/Core/BoundingBox.h"
#include "EngineCore/LowLevel/Core/Vector3.h"

class File;
class Terrain;
class TerrainChunk;

// The quadtree over a terrain's chunk grid. The roots are square blocks of chunks along the
// grid's longer axis; every interior node has four children and the leaves are the chunks.
// Embedded in its Terrain, which it refers back to; frame thread only.
//
// Section body (little-endian): the root count and root indices (16-bit), the node count
// (16-bit), then per node its parent, chunk (signed 32-bit, -1 for none) and flags, and for an
// interior node its box (6 floats), texture names 0 to 2 (2 from terrain version 18) and its
// four children (signed 32-bit).
class TerrainChunkTree
{
public:
    static constexpr uint32_t kMaxLevels = 32;

    TerrainChunkTree();
    ~TerrainChunkTree();
    TerrainChunkTree(const TerrainChunkTree&) = delete;
    TerrainChunkTree& operator=(const TerrainChunkTree&) = delete;

    // The default tree of the terrain's grid; false without a terrain or without chunks.
    // Blocks that reach past the chunk count get no node.
    bool Build(Terrain* terrain);
    // Reads the section body (the caller frames the section; end is where it ends). A
    // section whose nodes do not form proper trees over the terrain's chunks is dropped with
    // a warning: false, with the tree left empty for the caller to build.
    bool Read(File& file, uint8_t version, Terrain* terrain, uint32_t end = 0xFFFFFFFFu);
    bool Write(File& file);
    // Rebuilds this tree after the other tree's structure, over this tree's own terrain (whose
    // chunks must already be copies of the other terrain's): every node is new and out of date,
    // interior nodes get shape objects of their own, leaves take this terrain's chunks.
    bool CopyFrom(const TerrainChunkTree& other);
    // Hands every chunk's pending changes (geometry, texture names) to its leaf and the leaf's
    // ancestors, and clears them in the chunks.
    void ApplyChunkChanges();
    void ComputeLevels();
    // Interior boxes become the union of their children's.
    void RecomputeBounds();
    // Releases every node's object and textures and frees the nodes.
    void Clear();

    // The ground under (x, z) of the tree's copy of the terrain box and grid: interpolated
    // over the chunk's grid, or its nearest sample below. 0 and (0, 0, 0) where no chunk is.
    float   GetHeightAt(float x, float z, bool interpolate) const;
    Vector3 GetNormalAt(float x, float z, bool interpolate) const;
    // The chunk under (x, z) and the fractions of the point across it (along x and z);
    // false without a grid, with a zero extent or chunk size, or where the grid has no chunk.
    bool    FindChunk(float x, float z, uint32_t& chunk, float& lx, float& lz) const;
    // Places every node object in the owner scene's sectors.
    void    UpdateNodeSectors();

    Terrain*                    GetTerrain() const { return m_terrain; }
    void                        SetTerrain(Terrain* terrain) { m_terrain = terrain; }
    uint32_t                    GetNodeCount() const { return m_nodes.GetCount(); }
    TerrainChunkTreeNode*       GetNode(uint32_t index) { return index < m_nodes.GetCount() ? m_nodes[index] : nullptr; }
    const TerrainChunkTreeNode* GetNode(uint32_t index) const { return index < m_nodes.GetCount() ? m_nodes[index] : nullptr; }
    const Array<uint32_t, kMemoryTagTerrain>& GetRoots() const { return m_roots; }
    uint8_t                     GetDepth() const { return m_depth; }
    const BoundingBox&          GetBox() const { return m_box; }
    void                        SetBox(const BoundingBox& box) { m_box = box; }
    uint32_t                    GetColumns() const { return m_columns; }
    uint32_t                    GetRows() const { return m_rows; }
    uint32_t                    GetChunkSize() const { return m_chunkSize; }
    float                       GetLODThreshold() const { return m_lodThreshold; }
    void                        SetLODThreshold(float threshold) { m_lodThreshold = threshold; }
    // Share of the visible nodes whose textures are complete; 0 before the first drawing.
    float                       GetTextureCompleteness() const { return m_textureCompleteness; }
    Array<TerrainVisibleNode, kMemoryTagTerrain>&       GetVisibleNodes() { return m_visible; }
    const Array<TerrainVisibleNode, kMemoryTagTerrain>& GetVisibleNodes() const { return m_visible; }

private:
    void     TakeTerrainLayout(Terrain* terrain);
    int32_t  AddNode();
    void     Subdivide(uint32_t node, uint32_t z0, uint32_t z1, uint32_t x0, uint32_t x1);
    void     MakeLeaf(TerrainChunkTreeNode& node, uint32_t chunk, uint32_t names);
    bool     PlaceShapeObject(TerrainChunkTreeNode& node);
    void     ApplyChanges(uint32_t node, uint32_t depth);
    uint8_t  LevelOf(uint32_t node, uint32_t depth);
    bool     HasProperStructure(uint32_t chunkCount) const;
    void     BoundsOf(uint32_t node, uint32_t depth);
    const TerrainChunk* ChunkAt(float x, float z, float& lx, float& lz) const;

    Terrain*                                     m_terrain;
    BoundingBox                                  m_box;
    uint32_t                                     m_columns;
    uint32_t                                     m_rows;
    uint32_t                                     m_chunkSize;
    Array<uint32_t, kMemoryTagTerrain>           m_roots;
    Array<TerrainChunkTreeNode*, kMemoryTagTerrain> m_nodes;
    Array<TerrainVisibleNode, kMemoryTagTerrain> m_visible;
    float                                        m_textureCompleteness;
    float                                        m_lodThreshold;
    uint8_t                                      m_depth;
};
