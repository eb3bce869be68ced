#pragma once
#include <cstdint>

class File;
class ResourceRefList;
class Scene;

// The music of a scene: its list of musics and the cross-fades between them. Owned by the
// scene. It holds no music yet: starting and stopping have nothing to stop, and its file
// section is empty.
class SceneMusicPlayer
{
public:
    SceneMusicPlayer();
    ~SceneMusicPlayer();
    SceneMusicPlayer(const SceneMusicPlayer&) = delete;
    SceneMusicPlayer& operator=(const SceneMusicPlayer&) = delete;

    void   SetScene(Scene* scene) { m_scene = scene; }
    Scene* GetScene() const { return m_scene; }
    // Stops the channels and lets go of the current musics; Stop also empties the list.
    void Start();
    void Stop();
    // The cross-fades; runs at the end of every scene update, also while paused.
    void Update(float dt);
    bool Save(File& file);
    bool Load(File& file);
    bool CopyFrom(const SceneMusicPlayer& other);
    // Adds the musics it lists.
    bool CollectReferencedResources(uint32_t kindFilter, ResourceRefList& list, bool onlyModified);
    uint32_t GetUpdateCount() const { return m_updateCount; }

private:
    Scene*   m_scene;
    uint32_t m_updateCount; // frames played, read by the scene's tests of paused updates
};
