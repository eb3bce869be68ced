#pragma once
#include <cstdint>

struct BoundingBox;
class File;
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

private:
    Scene*   m_scene;
    uint32_t m_sectorCount;
};
