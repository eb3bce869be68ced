#pragma once

class File;
class Scene;

// The navigation nodes and links of a scene. Owned by the scene. It holds no node yet, and
// its file section is empty.
class SceneNavigationMesh
{
public:
    SceneNavigationMesh();
    ~SceneNavigationMesh();
    SceneNavigationMesh(const SceneNavigationMesh&) = delete;
    SceneNavigationMesh& operator=(const SceneNavigationMesh&) = delete;

    void   SetScene(Scene* scene) { m_scene = scene; }
    Scene* GetScene() const { return m_scene; }
    void Clear();
    bool Save(File& file);
    bool Load(File& file);
    bool CopyFrom(const SceneNavigationMesh& other);

private:
    Scene* m_scene;
};
