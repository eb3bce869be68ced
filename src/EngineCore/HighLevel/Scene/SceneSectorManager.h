#pragma once
#include <cstdint>
#include "EngineCore/HighLevel/Scene/SceneSector.h"
#include "EngineCore/LowLevel/Core/Array.h"
#include "EngineCore/LowLevel/Core/BoundingBox.h"

class File;
struct Frustum;
struct Vector3;
class Object;
class Scene;

// The sector tree of a scene: a binary tree of boxes (index 0 the root, children after their
// parent) that places each object in the smallest sector wholly holding its box, and lets the
// renderer skip what the view frustum or a sector's potentially visible set leaves out.
// Owned by the scene. The tree comes from the scene file's sector section; the tree building
// of Sectorize is not there yet: it keeps the tree it has and only places the objects again.
class SceneSectorManager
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
    // Places the scene's objects in the tree again; false without a scene.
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
    // nothing while the tree is empty.
    void    UpdateVisibility(const Frustum& frustum);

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

    uint32_t           GetFlags() const { return m_flags; }
    const BoundingBox& GetBounds() const { return m_bounds; }
    const BoundingBox& GetPVSBox() const { return m_pvsBox; }
    void               SetPVSBox(const BoundingBox& box) { m_pvsBox = box; }

private:
    void FreeSets();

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
};
