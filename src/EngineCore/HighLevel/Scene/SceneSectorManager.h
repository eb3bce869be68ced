#pragma once
#include <cstdint>
#include "EngineCore/HighLevel/Scene/SceneSector.h"
#include "EngineCore/LowLevel/Core/Array.h"
#include "EngineCore/LowLevel/Core/BoundingBox.h"
#include "EngineCore/LowLevel/Core/ProgressTracker.h"

class File;
struct Frustum;
struct Vector3;
class Object;
class Scene;
class TriangleKDTree;

// The sector tree of a scene: a binary tree of boxes (index 0 the root, children after their
// parent) that places each object in the smallest sector wholly holding its box, and lets the
// renderer skip what the view frustum or a sector's potentially visible set leaves out.
// Owned by the scene. The tree comes from the scene file's sector section or from Sectorize,
// which splits the space of the scene's shapes, dynamic point lights and terrain chunks.
class SceneSectorManager : public ProgressTracker
{
public:
    enum Flag : uint32_t
    {
        kFlagTerrainBounds     = 0x1,
        kFlagSplitAtItemBounds = 0x2,
        kFlagPVSValid          = 0x4,
    };

    SceneSectorManager();
    virtual ~SceneSectorManager();
    SceneSectorManager(const SceneSectorManager&) = delete;
    SceneSectorManager& operator=(const SceneSectorManager&) = delete;

    void   SetScene(Scene* scene) { m_scene = scene; }
    Scene* GetScene() const { return m_scene; }
    // Frees every set and sector; the settings stay.
    void Clear();
    bool Save(File& file);
    // Reads the sector section of a scene file of that version.
    bool Load(File& file, uint8_t version);
    bool CopyFrom(const SceneSectorManager& other);
    // Rebuilds the tree from the scene's content and places its objects and terrain nodes;
    // false without a scene or when the node array cannot reserve its room (the tree is then
    // empty).
    bool Sectorize();
    // Stores in the object the sector that holds the box (the object's own box for none), -1
    // outside the root; nothing with an empty tree.
    void UpdateObjectSector(Object* object, const BoundingBox* box);
    uint32_t GetSectorCount() const { return m_sectors.GetCount(); }
    uint32_t GetLeafCount() const { return m_leafCount; }
    const SceneSector* GetSector(uint32_t index) const { return index < m_sectors.GetCount() ? &m_sectors[index] : nullptr; }
    SceneSector*       GetSector(uint32_t index) { return index < m_sectors.GetCount() ? &m_sectors[index] : nullptr; }
    // Equal sectors, -1 on either side, or one an ancestor of the other.
    bool AreSectorsRelated(int32_t a, int32_t b) const;
    // Advances the visibility stamp and stamps every sector the frustum reaches from the root;
    // false (and nothing done) while the tree is empty.
    bool    UpdateVisibility(const Frustum& frustum);

    // What the renderer asks of the tree. The sector that holds a point (-1 outside the root
    // or with an empty tree); whether a point lies in the region where a camera may stand
    // (bounds included).
    int32_t GetSectorAtPoint(const Vector3& point) const;
    bool    ContainsPoint(const Vector3& point) const { return m_pvsBox.ContainsPoint(point); }
    // The stamp of the last sector visibility update, and the one a sector carries (false for
    // a sector the tree does not hold).
    uint8_t GetFrameStamp() const { return m_frameStamp; }
    bool    GetSectorStamp(int32_t sector, uint8_t& stamp) const;
    // A sector's potentially visible set, one bit per sector; null when it has none.
    const uint8_t* GetSectorPVS(int32_t sector) const;

    // Over the ordered pairs of distinct leaves whose first has a set, the share whose bit is
    // clear; 0 without such a pair.
    float GetPVSCullingRatio() const;
    // The greatest top of the terrain chunks lying wholly in the box; false (and the smallest
    // normal float) when none does.
    bool GetTerrainTopInBox(const BoundingBox& box, float& height) const;
    // Frees every sector's set.
    void FreePVS();

    // The offline computation of the sets: the tree is rebuilt, then every leaf gets the set of
    // the leaves that some line from it reaches past the terrain and the scene's static-occluder
    // meshes, and every interior sector's bit tells whether either half is reached. Reports
    // "Sector %d of %d" per sector through the progress callbacks and stops at the next pair
    // once cancelled ("Cancelled", false, no sets; Reset the tracker before the next run).
    // False for a tree of fewer than 8 sectors; true and no sets without occluder triangles.
    bool ComputePVS();
    // The world-space triangles of the visible shapes whose mesh instance is a static
    // occluder, in a tree that lives until DestroyOccluderTree (ComputePVS destroys its own);
    // false when there are none.
    bool BuildOccluderTree();
    void DestroyOccluderTree();
    const TriangleKDTree* GetOccluderTree() const { return m_occluderTree; }
    // Whether sector b can be seen from somewhere in sector a: neighbours at once, else one of
    // the sampled lines from a towards random points of b that neither the terrain nor an
    // occluder triangle stops between the two boxes.
    bool IsSectorVisibleFrom(uint32_t a, uint32_t b);
    // Below the sector, each interior sector's bit in every leaf's set becomes the OR of its
    // halves' bits.
    void PropagatePVS(uint32_t sector);

    // Settings; they take effect at the next rebuild.
    uint32_t           GetFlags() const { return m_flags; }
    const BoundingBox& GetBounds() const { return m_bounds; }
    void               SetBounds(const BoundingBox& box) { m_bounds = box; }
    const BoundingBox& GetPVSBox() const { return m_pvsBox; }
    void               SetPVSBox(const BoundingBox& box) { m_pvsBox = box; }
    Vector3            GetMinSectorSize() const { return Vector3(m_minSectorSize[0], m_minSectorSize[1], m_minSectorSize[2]); }
    void               SetMinSectorSize(const Vector3& size);
    uint16_t           GetMaxItemsPerSector() const { return m_maxItemsPerSector; }
    void               SetMaxItemsPerSector(uint16_t count) { m_maxItemsPerSector = count; }
    uint16_t           GetMaxDepth() const { return m_maxDepth; }
    void               SetMaxDepth(uint16_t depth) { m_maxDepth = depth; }
    bool               GetUseTerrainBounds() const { return (m_flags & kFlagTerrainBounds) != 0; }
    void               SetUseTerrainBounds(bool on) { SetFlag(kFlagTerrainBounds, on); }
    bool               GetSplitAtItemBounds() const { return (m_flags & kFlagSplitAtItemBounds) != 0; }
    void               SetSplitAtItemBounds(bool on) { SetFlag(kFlagSplitAtItemBounds, on); }
    uint16_t           GetPVSSampleCount() const { return m_pvsSampleCount; }
    // Clamped to 4..512.
    void               SetPVSSampleCount(uint16_t count);

    // The deepest tree a rebuild makes, whatever maxDepth says: each level doubles the
    // reservation of the node array.
    static constexpr uint16_t kMaxBuildDepth = 16;

private:
    void SetFlag(uint32_t flag, bool on) { m_flags = on ? (m_flags | flag) : (m_flags & ~flag); }
    // The box to sectorize; false when the scene holds nothing to place (the box is then zero).
    bool ComputeWorldBox(BoundingBox& box);
    void SplitSector(uint32_t sector, uint32_t depthLeft);
    // ProgressTracker's report: the change callback, then the poll callback.
    void Notify() const
    {
        NotifyChange();
        Poll();
    }
    void SetStepText(const char* text);
    bool IsLeaf(uint32_t sector) const { return m_sectors[sector].upperChild < 0; }
    // Whether the ground stands on the segment somewhere, probed a unit apart from its start.
    bool TerrainBlocks(const Vector3& from, const Vector3& to) const;
    // The split of a sector: axis 0 for none.
    uint8_t  ChooseSplit(uint32_t sector, bool anyAxis, bool withY, float& position);
    uint32_t CountContents(const BoundingBox& box, bool withCorners);

    Scene*             m_scene;
    Array<SceneSector> m_sectors;
    uint32_t           m_flags;
    uint16_t           m_maxDepth;
    uint16_t           m_maxItemsPerSector;
    float              m_minSectorSize[3];
    BoundingBox        m_bounds;
    BoundingBox        m_pvsBox;
    uint16_t           m_pvsSampleCount;
    uint8_t            m_frameStamp;
    uint32_t           m_leafCount;
    Array<Vector3>     m_corners; // the item corners of the sector being split
    TriangleKDTree*    m_occluderTree;
};
