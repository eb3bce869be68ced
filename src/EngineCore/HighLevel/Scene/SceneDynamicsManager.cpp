#include "EngineCore/HighLevel/Scene/SceneDynamicsManager.h"

SceneDynamicsManager::SceneDynamicsManager() : m_scene(nullptr), m_startCount(0), m_updateCount(0) { m_mutex.Init(); }
SceneDynamicsManager::~SceneDynamicsManager() { m_mutex.Destroy(); }
void SceneDynamicsManager::Reset() {}
void SceneDynamicsManager::Start() { ++m_startCount; }
void SceneDynamicsManager::Update(float) { ++m_updateCount; }

bool SceneDynamicsManager::IntersectColliders(const Vector3&, const Vector3&, float, Vector3&)
{
    return false; // no collider mesh to hit
}
