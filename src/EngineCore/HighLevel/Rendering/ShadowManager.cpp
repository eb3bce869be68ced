#include "EngineCore/HighLevel/Rendering/ShadowManager.h"
#include "EngineCore/HighLevel/Rendering/Renderer.h"
#include "EngineCore/LowLevel/Graphics/GFXDevice.h"

ShadowManager::ShadowManager()
    : m_renderer(nullptr), m_depthBias(0.0f), m_minCasterSize(0.03f), m_maxDistance(1000.0f),
      m_fadeDistance(700.0f), m_enabled(1), m_screenSpaceBlur(1), m_constantSampling(0),
      m_receiverVariant(0), m_cascadeCount(0), m_pcfSamples(0), m_bufferSize(512), m_requestedCascadeCount(3),
      m_requestedPCFSamples(4), m_requestedBufferSize(512), m_requestedBlurDownscale{1, 1}, m_blurPassCount(1)
{
}

ShadowManager::~ShadowManager()
{
    m_lights.RemoveAll(true);
    m_receivers.RemoveAll(true);
    m_casters.RemoveAll(true);
    m_renderer = nullptr;
}

void ShadowManager::SetRenderer(Renderer* renderer)
{
    if (!renderer || renderer == m_renderer) return;
    m_renderer = renderer;
    // Some graphics vendors need a bias against shadow acne; the device knows which.
    if (GFXDevice* device = renderer->GetDevice()) m_depthBias = device->GetCaps().polygonOffsetBias;
}

void ShadowManager::SetEnabled(bool on)
{
    m_enabled = on ? 1 : 0;
    if (!on)
    {
        m_casters.RemoveAll(false);
        m_receivers.RemoveAll(false);
        m_lights.RemoveAll(false);
    }
}

void ShadowManager::SetBufferSize(uint32_t size)
{
    // Larger sizes are limited to the device's when a pass takes them.
    if (size > 0xFFFFu) size = 0xFFFFu;
    m_requestedBufferSize = uint16_t(size > kSmallestBufferSize ? size : kSmallestBufferSize);
}

void ShadowManager::SetCascadeCount(uint32_t count) { m_requestedCascadeCount = count <= 1 ? 1 : 2; }

void ShadowManager::SetPCFSampleCount(uint32_t count)
{
    m_requestedPCFSamples = count > 7 ? 8 : (count >= 4 ? 4 : 0);
}

void ShadowManager::SetBlurPassCount(uint32_t count) { m_blurPassCount = uint8_t(count < kMaxBlurPasses ? count : kMaxBlurPasses); }

void ShadowManager::SetBlurDownscaleU(uint32_t factor)
{
    m_requestedBlurDownscale[0] = uint8_t(factor < kMaxBlurDownscale ? factor : kMaxBlurDownscale);
}

void ShadowManager::SetBlurDownscaleV(uint32_t factor)
{
    m_requestedBlurDownscale[1] = uint8_t(factor < kMaxBlurDownscale ? factor : kMaxBlurDownscale);
}

void ShadowManager::ClearLists()
{
    m_lights.RemoveAll(false);
    m_casters.RemoveAll(false);
    m_receivers.RemoveAll(false);
}
