#pragma once
#include <cstdint>
#include "EngineCore/LowLevel/Core/Mutex.h"
#include "EngineCore/LowLevel/Core/Vector3.h"

class Scene;

// The physics world of a scene. Owned by the scene. It simulates nothing yet: reset, start
// and update only count, so the scene's order of calls can be seen. Other threads reach it
// through its mutex, which guards its collider meshes and which a particle step holds for its
// whole loop when it tests colliders, and through the ray test against them. It holds no
// collider mesh yet.
class SceneDynamicsManager
{
public:
    SceneDynamicsManager();
    virtual ~SceneDynamicsManager();
    SceneDynamicsManager(const SceneDynamicsManager&) = delete;
    SceneDynamicsManager& operator=(const SceneDynamicsManager&) = delete;

    void   SetScene(Scene* scene) { m_scene = scene; }
    Scene* GetScene() const { return m_scene; }
    void Reset();
    void Start();
    void Update(float dt);
    uint32_t GetStartCount() const { return m_startCount; }
    uint32_t GetUpdateCount() const { return m_updateCount; }

    Mutex& GetMutex() { return m_mutex; }

    // Tests the segment from origin along the unit direction over length against the enabled
    // collider meshes; true with the contact normal of the first one hit.
    virtual bool IntersectColliders(const Vector3& origin, const Vector3& direction, float length, Vector3& normal);

private:
    Scene*   m_scene;
    uint32_t m_startCount;
    uint32_t m_updateCount;
    Mutex    m_mutex;
};
