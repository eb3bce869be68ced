#pragma once
#include <cstdint>
#include "EngineCore/HighLevel/Terrain/TerrainChunkTreeNode.h"
#include "EngineCore/HighLevel/Terrain/TerrainVisibleNode.h"
#include "EngineCore/LowLevel/Core/Array.h"
#include "EngineCore/LowLevel/Core/BoundingBox.h"
#include "EngineCore/LowLevel/Core/Frustum.h"
#include "EngineCore/LowLevel/Core/HashTable.h"
#include "EngineCore/LowLevel/Core/String.h"
#include "EngineCore/LowLevel/Core/Vector3.h"

class File;
class GFXMaterial;
class GFXMesh;
class GFXTexture;
class Object;
class Terrain;
class TerrainChunk;

// The quadtree over a terrain's chunk grid. The roots are square blocks of chunks along the
// grid's longer axis; every interior node has four children and the leaves are the chunks.
// Embedded in its Terrain, which it refers back to; frame thread only.
//
// Each frame (Update) it lists, for a set of cameras, the nodes to draw: a node is refined
// while some camera sees it at least as large (box diagonal / distance x the camera's size
// factor) as the LOD threshold, and a node is listed when it is large enough and none of its
// children is. Listed nodes whose geometry is out of date get their mesh built; the last 92
// meshes built (and textures assigned) stay alive in two rings so that nodes coming back into
// the list find them again.
//
// Section body (little-endian): the root count and root indices (16-bit), the node count
// (16-bit), then per node its parent, chunk (signed 32-bit, -1 for none) and flags, and for an
// interior node its box (6 floats), texture names 0 to 2 (2 from terrain version 18) and its
// four children (signed 32-bit).
class TerrainChunkTree
{
public:
    static constexpr uint32_t kMaxLevels = 32;
    static constexpr uint32_t kRingSize  = 92;
    // Node meshes built in one frame, and the bytes the node meshes of one terrain may hold
    // (attached to nodes or kept in the ring): a listed node that cannot have its mesh yet
    // draws with its nearest ancestor's.
    static constexpr uint32_t kMaxMeshBuildsPerFrame = 16;
    static constexpr uint64_t kMaxNodeMeshBytes      = 256ull * 1024 * 1024;
    // Node meshes hang their skirts this far below their edges.
    static constexpr float    kSkirtDepth = 10.0f;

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
    // Releases every node's object and textures and frees the nodes; empties both rings.
    void Clear();

    // The per-frame work for the cameras (camera objects; one without camera attributes is
    // left out): level of detail, the sorted visible list and the meshes of listed nodes whose
    // geometry is out of date. Nothing without a terrain or a camera.
    void Update(const Array<Object*>& cameras);
    // Lists the nodes to draw below (or at) node; false when no camera wants it refined.
    bool SelectNodes(uint32_t node);
    // Entries in view first, then by ascending distance.
    static int CompareVisibleNodes(const TerrainVisibleNode& a, const TerrainVisibleNode& b);
    // Empties both keep-alive rings, releasing each reference once.
    void ReleaseCaches();
    // The node and every node below it lose their meshes (and are out of date).
    void ReleaseSubtree(uint32_t node);
    // The node object's mesh instance loses its mesh; the node is out of date.
    void InvalidateNodeGeometry(uint32_t node);
    // Builds (or takes from the mesh ring) and attaches the node's mesh when its geometry is
    // out of date; always true.
    bool BuildNodeGeometry(uint32_t node);
    // The first leaf of the chunk in node order: its mesh built (build) or invalidated.
    void RefreshChunkNode(uint32_t chunk, bool build);
    // The node mesh resolution used: the terrain's, limited to 1..253 so that an interior
    // node's vertices stay within 16-bit indices and the cell size never divides by zero.
    uint32_t GetMeshResolution() const;
    // The material every node mesh is drawn with (made on first use); null without a
    // resource factory.
    GFXMaterial* GetMaterial();
    // The mesh the ring keeps for a node (no reference added); null when none.
    GFXMesh* FindKeptMesh(uint32_t node) const;
    // The bytes of vertices and indices of the node meshes alive: attached to nodes or kept.
    uint64_t GetNodeMeshBytes() const;
    uint32_t GetKeptMeshCount() const { return m_meshRingCount; }
    uint32_t GetKeptTextureCount() const { return m_textureRingCount; }
    // Keeps a texture alive in the texture ring (one reference; no duplicates).
    void KeepTexture(GFXTexture* texture);

    // ---- node textures ----
    // Roots load their textures at once through the resource factory; other nodes one step
    // per frame: downloaded into the cache from the terrain's streaming address (name +
    // ".dds"), or preloaded from the mounted packs by the file manager's thread and then
    // loaded. Files with the same content (the pack's checksum) share one texture. A node
    // whose textures are missing draws with a complete ancestor's, over the part of it that it
    // covers.
    //
    // Eligible for textures of its own: every node at quality 4; roots and leaves always;
    // another node when the quality is not 5 and its level is a multiple of |5 - quality|.
    bool IsTextureEligible(uint32_t node) const;
    // Stores the quality and releases at once what it no longer allows (and failed nodes').
    void SetTextureQuality(uint8_t quality);
    void ApplyTextureQuality();
    // One loading step for the node's missing layers; true when a texture was assigned.
    bool LoadNodeTextures(uint32_t node);
    // Substitutes the nearest complete ancestor's textures into the visible entry; the node
    // whose textures should be asked for next, -1 for none.
    int32_t UseAncestorTextures(uint32_t entry);
    void    ReleaseNodeTexture(uint32_t node, uint32_t layer);
    // A new name releases the layer (and the rings when it had a texture) and clears its
    // failure; the same name does nothing.
    void    SetNodeTextureName(uint32_t node, uint32_t layer, const String& name);
    GFXTexture* FindTexture(uint32_t key) const;
    void        AddTextureUser(uint32_t key, GFXTexture* texture);
    void        RemoveTextureUser(uint32_t key);
    uint32_t    GetTextureUserCount(uint32_t key) const;
    const String& GetPendingDownload() const { return m_pendingDownload; }
    const String& GetPendingPreloadName() const { return m_pendingPreloadName; }
    // A texture name is used to form cache names, pack paths and addresses: one that could
    // leave the data folder or the streaming address (a "..", a leading '/' or '\', a
    // control character) is refused.
    static bool IsSafeTextureName(const String& name);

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
    // Share of the visible nodes whose textures are complete (1 with none listed); 0 before
    // the first drawing.
    float                       GetTextureCompleteness() const { return m_textureCompleteness; }
    uint8_t                     GetTextureQuality() const { return m_textureQuality; }
    const String&               GetTextureFolder() const { return m_textureFolder; }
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
    void     AppendVisible(uint32_t node);
    bool     Select(uint32_t node, uint32_t depth);
    void     ReleaseBelow(uint32_t node, uint32_t depth);
    void     KeepMesh(uint32_t node, GFXMesh* mesh);
    void     AttachMesh(TerrainChunkTreeNode& node, GFXMesh* mesh);
    // The mesh the node's object draws (null when none).
    static GFXMesh* AttachedMesh(const TerrainChunkTreeNode& node);
    // The bytes the node's mesh takes at the resolution used.
    uint64_t MeshBytesOf(const TerrainChunkTreeNode& node) const;
    // Releases kept meshes that no node draws, oldest first, until bytes more fit the budget
    // of node meshes (live, the bytes held, is kept up to date); false when they cannot.
    bool     MakeRoomForMesh(uint64_t bytes, uint64_t& live);
    // Builds the meshes of the listed nodes, nearest first, within the frame's count and the
    // memory budget; a node left without one is drawn with its nearest ancestor's mesh.
    void     BuildVisibleMeshes();
    void     DrawWithAncestors(const Array<uint8_t, kMemoryTagTerrain>& deferred);
    bool     FillNodeMesh(const TerrainChunkTreeNode& node, GFXMesh* mesh);

    bool     IsComplete(const TerrainChunkTreeNode& node) const;
    bool     LoadRootTextures(TerrainChunkTreeNode& node);
    bool     DownloadNodeTextures(TerrainChunkTreeNode& node);
    bool     PreloadNodeTextures(TerrainChunkTreeNode& node);
    bool     RefuseUnsafeName(TerrainChunkTreeNode& node, uint32_t layer);
    void     TextureStep();

    struct TextureUse
    {
        GFXTexture* texture;
        uint32_t    users;
    };
    struct KeptMesh
    {
        uint32_t node;
        GFXMesh* mesh;
    };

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
    uint8_t                                      m_textureQuality;
    GFXMaterial*                                 m_material;
    String                                       m_textureFolder;
    String                                       m_textureExtension;
    uint32_t                                     m_requestInterval;
    uint32_t                                     m_framesSinceTextureStep;
    HashTable<uint32_t, TextureUse, kMemoryTagTerrain> m_textures;
    String                                       m_pendingDownload;
    String                                       m_pendingPreloadName;
    String                                       m_pendingPreloadPath;
    // This frame's cameras: positions, frustums and size factors, reused from frame to frame.
    Array<Vector3, kMemoryTagTerrain>            m_cameraPositions;
    Array<Frustum, kMemoryTagTerrain>            m_cameraFrustums;
    Array<float, kMemoryTagTerrain>              m_cameraSizeFactors;
    // Rings of kRingSize entries, oldest at the head; each entry holds one reference.
    KeptMesh                                     m_meshRing[kRingSize];
    uint32_t                                     m_meshRingHead;
    uint32_t                                     m_meshRingCount;
    GFXTexture*                                  m_textureRing[kRingSize];
    uint32_t                                     m_textureRingHead;
    uint32_t                                     m_textureRingCount;
};
