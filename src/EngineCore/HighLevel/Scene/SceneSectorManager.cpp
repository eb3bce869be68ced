#include "EngineCore/HighLevel/Scene/SceneSectorManager.h"
#include "EngineCore/HighLevel/Scene/Scene.h"

SceneSectorManager::SceneSectorManager() : m_scene(nullptr), m_sectorCount(0), m_visibilityStamp(0) {}
SceneSectorManager::~SceneSectorManager() {}
void SceneSectorManager::Clear() { m_sectorCount = 0; }
bool SceneSectorManager::Save(File&) { return true; }
bool SceneSectorManager::Load(File&, uint8_t) { return true; }
bool SceneSectorManager::CopyFrom(const SceneSectorManager& other)
{
    m_sectorCount = other.m_sectorCount;
    return true;
}

bool SceneSectorManager::Sectorize()
{
    if (!m_scene) return false;
    m_scene->UpdateAllObjectSectors();
    return true;
}

// With no sector there is nothing that could hold the box: the object keeps its sector.
void SceneSectorManager::UpdateObjectSector(Object*, const BoundingBox*) {}

bool SceneSectorManager::AreSectorsRelated(int32_t a, int32_t b) const { return a == b || a < 0 || b < 0; }

// The tree has no sector records yet: no point lies in it and no sector has a set.
bool SceneSectorManager::ContainsPoint(const Vector3&) const { return false; }
int32_t SceneSectorManager::GetSectorAtPoint(const Vector3&) const { return -1; }

void SceneSectorManager::UpdateVisibility(const Frustum&)
{
    if (m_sectorCount == 0) return;
    ++m_visibilityStamp;
}

bool SceneSectorManager::IsSectorPotentiallyVisible(int32_t viewer, int32_t sector) const
{
    if (viewer < 0 || sector < 0) return true;
    // No sector carries a potentially-visible set yet: every sector may be seen from it.
    return true;
}
