/*
 * Each setter overwrites one field and returns true for any value, so the calls can come in any
 * order; a colour or opacity set while the cover is off is kept.
 */
#include "EngineCore/HighLevel/Rendering/RendererOverlay.h"

// A cover switched on without an opacity covers fully.
RendererOverlay::RendererOverlay()
    : m_renderer(nullptr), m_coverMode(kCoverNone), m_letterboxMode(kLetterboxNone), m_coverColor(0),
      m_coverOpacity(1.0f)
{
}

bool RendererOverlay::SetCoverMode(uint32_t mode)
{
    m_coverMode = mode;
    return true;
}

bool RendererOverlay::SetCoverColor(uint32_t color)
{
    m_coverColor = color;
    return true;
}

bool RendererOverlay::SetCoverOpacity(float opacity)
{
    m_coverOpacity = opacity;
    return true;
}

bool RendererOverlay::SetLetterboxMode(uint32_t mode)
{
    m_letterboxMode = mode;
    return true;
}
