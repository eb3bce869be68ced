#pragma once
#include "EngineCore/LowLevel/Core/Mutex.h"
#include "EngineCore/LowLevel/Core/Vector3.h"

// The dynamics of a scene as far as other threads reach it: the mutex that guards its collider
// meshes, which a particle step holds for its whole loop when it tests colliders, and the ray
// test against them. It holds no collider mesh yet.
class SceneDynamicsManager
{
public:
    SceneDynamicsManager();
    virtual ~SceneDynamicsManager();
    SceneDynamicsManager(const SceneDynamicsManager&) = delete;
    SceneDynamicsManager& operator=(const SceneDynamicsManager&) = delete;

    Mutex& GetMutex() { return m_mutex; }

    // Tests the segment from origin along the unit direction over length against the enabled
    // collider meshes; true with the contact normal of the first one hit.
    virtual bool IntersectColliders(const Vector3& origin, const Vector3& direction, float length, Vector3& normal);

private:
    Mutex m_mutex;
};
