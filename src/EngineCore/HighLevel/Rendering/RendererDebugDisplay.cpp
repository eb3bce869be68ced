#include "EngineCore/HighLevel/Rendering/RendererDebugDisplay.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectCameraAttributes.h"

RendererDebugDisplay::RendererDebugDisplay()
    : m_renderer(nullptr), m_occlusionEnabled(1), m_showOcclusionVolumes(0), m_occlusionThreshold(1),
      m_maxOccludedObjectSize(kDefaultMaxOccludedObjectSize)
{
}

void RendererDebugDisplay::SetDisplayFilter(uint8_t enable)
{
    // The volumes' material follows the filter's depth writes once the occlusion stage has one.
    if (enable != m_showOcclusionVolumes) m_showOcclusionVolumes = enable;
}

void RendererDebugDisplay::CollectQueryResults(ObjectCameraAttributes* camera)
{
    if (!camera) return;
    camera->SetQueriesInFlight(false);
    camera->SetDynamicOccluders(false);
    camera->SetOcclusionResumeIndex(0);
    camera->GetOcclusionTable(ObjectCameraAttributes::kInFlightObjects).Clear();
}

bool RendererDebugDisplay::IsOccluded(const ObjectCameraAttributes* camera, const Object* object) const
{
    if (!m_occlusionEnabled || !camera) return false;
    const uint32_t* count = camera->GetOcclusionTable(ObjectCameraAttributes::kOccludedObjects)
                                .Find(reinterpret_cast<CameraOcclusionTable::Key>(object));
    return count && *count > m_occlusionThreshold;
}

void RendererDebugDisplay::IssueQueries(ObjectCameraAttributes* camera)
{
    if (camera) camera->GetOcclusionCandidates().RemoveAll(false);
}
