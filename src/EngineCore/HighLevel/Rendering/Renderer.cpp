#include "EngineCore/HighLevel/Rendering/Renderer.h"
#include "EngineCore/HighLevel/Rendering/HUDRenderer.h"
#include "EngineCore/HighLevel/Rendering/RendererDebugDisplay.h"
#include "EngineCore/HighLevel/Rendering/ShadowManager.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Core/Memory.h"
#include "EngineCore/LowLevel/Graphics/GFXDevice.h"
#include "EngineCore/LowLevel/Graphics/GFXDeviceContext.h"
#include "EngineCore/LowLevel/Graphics/GFXRenderTarget.h"

Renderer::Renderer(GFXDevice* device)
    : m_device(device), m_scene(nullptr), m_overlay(nullptr), m_shadowManager(nullptr), m_reflectionPrepass(nullptr),
      m_hudRenderer(nullptr), m_debugDisplay(nullptr), m_frustum(), m_defaultMaterial(nullptr),
      m_outlineMaterial(nullptr), m_helperMaterial3(nullptr), m_helperMaterial4(nullptr), m_skyBoxMesh(nullptr),
      m_skyBoxMaterial(nullptr), m_surfaceMaterial(nullptr), m_batchVertexCapacity(2048), m_batchIndexCapacity(2048),
      m_maxBatchVertices(32), m_maxBatchIndices(32), m_batchIndexBuffer(nullptr), m_batchVertexBuffers{},
      m_currentBatchVertexBuffer(nullptr), m_currentBatchIndexBuffer(nullptr), m_renderMode(0), m_stereoMode(0),
      m_defaultClearColor(kDefaultClearColor), m_softParticles(0), m_lowResolutionParticles(0), m_runtimeBatching(1),
      m_batchOpen(0), m_renderingReflection(0), m_renderingRefraction(0), m_keepDeviceFog(0), m_distanceFog(0),
      m_heightFog(0), m_combinedFog(0), m_heightFogLevel(0.0f), m_heightFogDensityFactor(1.0f),
      m_distanceFogStart(0.0f)
{
    // A failed allocation leaves a member out; every use tests it.
    m_hudRenderer   = VEK_NEW(HUDRenderer, kMemoryTagNone);
    m_shadowManager = VEK_NEW(ShadowManager, kMemoryTagNone);
    if (m_shadowManager) m_shadowManager->SetRenderer(this);
    m_debugDisplay = VEK_NEW(RendererDebugDisplay, kMemoryTagNone);
    if (m_debugDisplay) m_debugDisplay->SetRenderer(this);
}

Renderer::~Renderer()
{
    if (m_hudRenderer) VEK_DELETE(m_hudRenderer);
    m_hudRenderer = nullptr;
    VEK_DELETE(m_shadowManager);
    m_shadowManager = nullptr;
    VEK_DELETE(m_debugDisplay);
    m_debugDisplay = nullptr;
    m_device      = nullptr;
}

uint32_t Renderer::Render(Scene* scene, bool clear)
{
    if (Kernel::GetInstance().IsStopRequested() || !m_device) return 0;
    GFXRenderTarget*  target  = m_device->GetCurrentRenderTarget();
    GFXDeviceContext* context = target ? target->GetContext() : nullptr;
    if (context && (context->GetWidth() == 0 || context->GetHeight() == 0)) return 0;

    m_scene = scene;
    // The scene's background colour and its passes join here with the scene drawing.
    m_device->SetClearColor(m_defaultClearColor);
    if (!m_device->BeginScene(clear, clear, clear)) return 1;
    // Eyes 1 and 2 of a stereoscopic frame keep the trees for the other eye.
    if (m_hudRenderer) m_hudRenderer->Draw(m_device->GetStereoEye() == 0);
    m_device->EndScene();
    return 1;
}

uint32_t Renderer::RenderStereoscopic(Scene* scene, float separation, float convergence, uint32_t mode, bool clear)
{
    (void)separation;
    (void)convergence;
    m_stereoMode            = mode;
    bool             stencil = mode == 3 || mode == 4;
    GFXRenderTarget* target  = m_device ? m_device->GetCurrentRenderTarget() : nullptr;
    if (stencil && clear && m_device)
    {
        m_device->SetClearColor(m_defaultClearColor);
        m_device->Clear(true, true, true, true, m_defaultClearColor, true, true, true, true);
    }
    float saved[4] = {0.0f, 0.0f, 1.0f, 1.0f};
    if (target)
        for (int i = 0; i < 4; ++i) saved[i] = target->m_viewport[i];
    auto setViewport = [target](float x, float y, float w, float h) {
        if (!target) return;
        target->m_viewport[0] = x;
        target->m_viewport[1] = y;
        target->m_viewport[2] = w;
        target->m_viewport[3] = h;
    };
    bool eyeClear = clear && !stencil;

    if (m_device) m_device->SetStereoEye(1);
    if (mode == 1) setViewport(0.0f, 0.0f, 0.5f, 1.0f);
    else if (mode == 2) setViewport(0.0f, 0.5f, 1.0f, 0.5f);
    uint32_t first = Render(scene, eyeClear);

    if (m_device) m_device->SetStereoEye(2);
    if (mode == 1) setViewport(0.5f, 0.0f, 0.5f, 1.0f);
    else if (mode == 2) setViewport(0.0f, 0.0f, 1.0f, 0.5f);
    uint32_t second = Render(scene, eyeClear);

    if (m_device) m_device->SetStereoEye(0);
    setViewport(saved[0], saved[1], saved[2], saved[3]);
    if (m_hudRenderer) m_hudRenderer->Clear();
    m_stereoMode = 0;
    return first && second ? 1 : 0;
}
