#pragma once
#include <cstdint>

class File;
class ResourceRefList;
class Scene;

// The height-field terrain of a scene, created only when the scene file holds one. Owned by
// the scene. It has no chunk yet: its file section is empty and it refers to nothing.
class Terrain
{
public:
    Terrain();
    ~Terrain();
    Terrain(const Terrain&) = delete;
    Terrain& operator=(const Terrain&) = delete;

    void   SetScene(Scene* scene) { m_scene = scene; }
    Scene* GetScene() const { return m_scene; }
    bool Save(File& file);
    bool Load(File& file);
    bool CopyFrom(const Terrain& other);
    bool CollectReferencedResources(uint32_t kindFilter, ResourceRefList& list, bool onlyModified, bool skipModels);

private:
    Scene* m_scene;
};
