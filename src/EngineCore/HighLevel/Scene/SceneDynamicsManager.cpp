#include "EngineCore/HighLevel/Scene/SceneDynamicsManager.h"

SceneDynamicsManager::SceneDynamicsManager() : m_scene(nullptr), m_startCount(0), m_updateCount(0) {}
SceneDynamicsManager::~SceneDynamicsManager() {}
void SceneDynamicsManager::Reset() {}
void SceneDynamicsManager::Start() { ++m_startCount; }
void SceneDynamicsManager::Update(float) { ++m_updateCount; }
