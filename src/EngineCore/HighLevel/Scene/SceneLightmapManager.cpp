#include "EngineCore/HighLevel/Scene/SceneLightmapManager.h"

SceneLightmapManager::SceneLightmapManager() : m_scene(nullptr) {}
SceneLightmapManager::~SceneLightmapManager() {}
void SceneLightmapManager::Clear() {}
bool SceneLightmapManager::Save(File&) { return true; }
bool SceneLightmapManager::Load(File&) { return true; }
