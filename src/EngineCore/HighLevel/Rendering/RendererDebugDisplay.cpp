#include "EngineCore/HighLevel/Rendering/RendererDebugDisplay.h"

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
