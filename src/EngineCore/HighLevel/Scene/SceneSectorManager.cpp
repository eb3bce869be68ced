#include "EngineCore/HighLevel/Scene/SceneSectorManager.h"
#include "EngineCore/HighLevel/Scene/Scene.h"

SceneSectorManager::SceneSectorManager()
    : m_scene(nullptr), m_sectorCount(0), m_pvsBox(Vector3(-9999.0f, -9999.0f, -9999.0f), Vector3(9999.0f, 9999.0f, 9999.0f)),
      m_frameStamp(0)
{
}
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

// The tree holds no sector yet, so no point lies in one and no sector has a stamp or a set.
int32_t SceneSectorManager::GetSectorAtPoint(const Vector3&) const { return -1; }

bool SceneSectorManager::GetSectorStamp(int32_t, uint8_t&) const { return false; }

const uint8_t* SceneSectorManager::GetSectorPVS(int32_t) const { return nullptr; }

void SceneSectorManager::UpdateVisibility(const Frustum&)
{
    if (m_sectorCount == 0) return;
    ++m_frameStamp;
}
