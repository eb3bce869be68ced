#pragma once

class File;
class Scene;

// The lightmaps of a scene's shape objects, by object identifier. Owned by the scene. It
// holds no lightmap yet, and its file section is empty.
class SceneLightmapManager
{
public:
    SceneLightmapManager();
    ~SceneLightmapManager();
    SceneLightmapManager(const SceneLightmapManager&) = delete;
    SceneLightmapManager& operator=(const SceneLightmapManager&) = delete;

    void   SetScene(Scene* scene) { m_scene = scene; }
    Scene* GetScene() const { return m_scene; }
    void Clear();
    bool Save(File& file);
    bool Load(File& file);

private:
    Scene* m_scene;
};
