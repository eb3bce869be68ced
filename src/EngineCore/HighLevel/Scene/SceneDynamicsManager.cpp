#include "EngineCore/HighLevel/Scene/SceneDynamicsManager.h"

SceneDynamicsManager::SceneDynamicsManager() { m_mutex.Init(); }

SceneDynamicsManager::~SceneDynamicsManager() { m_mutex.Destroy(); }

bool SceneDynamicsManager::IntersectColliders(const Vector3&, const Vector3&, float, Vector3&)
{
    return false; // no collider mesh to hit
}
