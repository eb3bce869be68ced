#include "EngineCore/LowLevel/Graphics/GFXRenderTarget.h"
#include "EngineCore/LowLevel/Core/Memory.h"
#include "EngineCore/LowLevel/Graphics/GFXDeviceContext.h"
#include "EngineCore/LowLevel/Graphics/GFXDevice/GLES2/GFXDeviceGLES2.h"
#include "EngineCore/LowLevel/Graphics/GFXTexture.h"

GFXRenderTarget::GFXRenderTarget()
    : m_screenContext(nullptr), m_window(nullptr), m_display(nullptr), m_windowX(0), m_windowY(0),
      m_fullScreen(0), m_windowFlag(0), m_viewport{0.0f, 0.0f, 1.0f, 1.0f}, m_surfaceWidth(0), m_surfaceHeight(0),
      m_sceneColorOffset{0.0f, 0.0f}, m_sceneColorScale{1.0f, 1.0f}, m_refCount(1), m_context(nullptr),
      m_sceneColorCopy(nullptr)
{
}

void GFXRenderTarget::SetSceneColorCopy(GFXTexture* texture)
{
    if (texture == m_sceneColorCopy) return;
    if (texture) texture->AddRef();
    GFXTexture* previous = m_sceneColorCopy;
    m_sceneColorCopy     = texture;
    if (previous) previous->Release();
}

GFXRenderTarget::~GFXRenderTarget()
{
    if (GFXDeviceContext::GetBackEnd() == GFXDeviceContext::kBackEndGLES2) GFXDeviceGLES2::DestroyWindow(this);
    SetSceneColorCopy(nullptr);
    // The context goes with its target; its destructor also stops it being the current one.
    if (m_context) VEK_DELETE(m_context);
    m_context = nullptr;
}

void GFXRenderTarget::Release()
{
    if (m_refCount == 0 || --m_refCount != 0) return;
    this->~GFXRenderTarget();
    Memory::Free(this, sizeof(GFXRenderTarget));
}

void GFXRenderTarget::ReleaseEffectBuffers(uint8_t) {}

bool GFXRenderTarget::SetSurfaceSize(uint16_t width, uint16_t height)
{
    if (width == m_surfaceWidth && height == m_surfaceHeight) return false;
    m_surfaceWidth  = width;
    m_surfaceHeight = height;
    ReleaseEffectBuffers(0);
    return true;
}

void GFXRenderTarget::SetWindowSize(uint16_t x, uint16_t y)
{
    if (!m_context) return;
    m_windowX = x;
    m_windowY = y;
}
