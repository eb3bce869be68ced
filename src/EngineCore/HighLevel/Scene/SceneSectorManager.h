#pragma once
#include <cstdint>

struct BoundingBox;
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
    // Whether the tree holds the point, and the sector that does (-1 for none).
    bool    ContainsPoint(const Vector3& point) const;
    int32_t GetSectorAtPoint(const Vector3& point) const;
    // Advances the visibility stamp and stamps every sector the frustum sees; nothing while
    // the tree is empty.
    void    UpdateVisibility(const Frustum& frustum);
    uint8_t GetVisibilityStamp() const { return m_visibilityStamp; }
    // Whether a sector may be seen from another: true when either is -1, or the viewer's
    // sector has no potentially-visible set, or its set holds the sector.
    bool    IsSectorPotentiallyVisible(int32_t viewer, int32_t sector) const;

private:
    Scene*   m_scene;
    uint32_t m_sectorCount;
    uint8_t  m_visibilityStamp;
};
