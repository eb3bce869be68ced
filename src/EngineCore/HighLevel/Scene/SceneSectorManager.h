#pragma once
#include <cstdint>
#include "EngineCore/LowLevel/Core/BoundingBox.h"

class File;
struct Frustum;
struct Vector3;
class Object;
class Scene;

// The sector tree of a scene, which places each object in the sector that holds its box.
// Owned by the scene. The tree stays empty so far: with no sector nothing is placed, an
// object keeps its sector, and the file section is empty.
class SceneSectorManager
{
public:
    SceneSectorManager();
    virtual ~SceneSectorManager();
    SceneSectorManager(const SceneSectorManager&) = delete;
    SceneSectorManager& operator=(const SceneSectorManager&) = delete;

    void   SetScene(Scene* scene) { m_scene = scene; }
    Scene* GetScene() const { return m_scene; }
    void Clear();
    bool Save(File& file);
    bool Load(File& file, uint8_t version);
    bool CopyFrom(const SceneSectorManager& other);
    // Builds the tree from the scene's objects and places them; false without a scene.
    bool Sectorize();
    // Stores in the object the sector that holds the box (the object's own box for none).
    void UpdateObjectSector(Object* object, const BoundingBox* box);
    uint32_t GetSectorCount() const { return m_sectorCount; }
    // Equal sectors, -1 on either side, or one an ancestor of the other.
    bool AreSectorsRelated(int32_t a, int32_t b) const;
    // Advances the visibility stamp and stamps every sector the frustum sees; nothing while
    // the tree is empty.
    void    UpdateVisibility(const Frustum& frustum);

    // What the renderer asks of the tree. The sector that holds a point (-1 with an empty
    // tree); whether a point lies in the region where a camera may stand (bounds included).
    int32_t GetSectorAtPoint(const Vector3& point) const;
    bool    ContainsPoint(const Vector3& point) const { return m_pvsBox.ContainsPoint(point); }
    // The stamp of the last sector visibility update, and the one a sector carries (false for
    // a sector the tree does not hold).
    uint8_t GetFrameStamp() const { return m_frameStamp; }
    bool    GetSectorStamp(int32_t sector, uint8_t& stamp) const;
    // A sector's potentially visible set, one bit per sector; null when it has none.
    const uint8_t* GetSectorPVS(int32_t sector) const;

private:
    Scene*      m_scene;
    uint32_t    m_sectorCount;
    BoundingBox m_pvsBox;
    uint8_t     m_frameStamp;
};
