#pragma once
#include <cstdint>

class Scene;

// The physics world of a scene. Owned by the scene. It simulates nothing yet: reset, start
// and update only count, so the scene's order of calls can be seen.
class SceneDynamicsManager
{
public:
    SceneDynamicsManager();
    ~SceneDynamicsManager();
    SceneDynamicsManager(const SceneDynamicsManager&) = delete;
    SceneDynamicsManager& operator=(const SceneDynamicsManager&) = delete;

    void   SetScene(Scene* scene) { m_scene = scene; }
    Scene* GetScene() const { return m_scene; }
    void Reset();
    void Start();
    void Update(float dt);
    uint32_t GetStartCount() const { return m_startCount; }
    uint32_t GetUpdateCount() const { return m_updateCount; }

private:
    Scene*   m_scene;
    uint32_t m_startCount;
    uint32_t m_updateCount;
};
