#pragma once
#include <cstdint>

class GFXDeviceContext;
struct PlatformScreenContext;
struct PlatformWindow;
struct PlatformDisplay;

// A surface the device draws into. The window's target owns the one GFXDeviceContext and the
// platform window it draws to. Shared by reference count: the last Release destroys it.
class GFXRenderTarget
{
public:
    GFXRenderTarget();

    virtual void Release();
    void         AddRef() { ++m_refCount; }
    uint32_t     GetRefCount() const { return m_refCount; }

    // Destroys the off-screen colour and depth buffers and the post-effect textures; the
    // window's target has none of them yet.
    void ReleaseEffectBuffers(uint8_t flag);

    GFXDeviceContext* GetContext() const { return m_context; }
    void              SetContext(GFXDeviceContext* context) { m_context = context; }

    PlatformScreenContext*  m_screenContext;
    PlatformWindow*         m_window;
    PlatformDisplay*        m_display;
    uint16_t                m_windowX;
    uint16_t                m_windowY;
    uint8_t                 m_fullScreen;
    uint8_t                 m_windowFlag;
    float                   m_viewport[4]; // x, y, width, height as fractions of the target

protected:
    virtual ~GFXRenderTarget();

private:
    uint32_t          m_refCount;
    GFXDeviceContext* m_context;
};
