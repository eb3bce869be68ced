#pragma once
#include <cstdint>

class GFXDeviceContext;
class GFXTexture;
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

    // A new size of the drawing surface: the off-screen and effect buffers are released to be
    // made again at that size. False when the size did not change.
    bool     SetSurfaceSize(uint16_t width, uint16_t height);
    uint16_t GetSurfaceWidth() const { return m_surfaceWidth; }
    uint16_t GetSurfaceHeight() const { return m_surfaceHeight; }
    // The window position of the surface; recorded only once the target has a surface.
    void     SetWindowSize(uint16_t x, uint16_t y);

    // The copy of the frame's colour that materials can sample (counted), and the part of it
    // that the current view occupies (offset and scale of u and v).
    GFXTexture* GetSceneColorTexture(bool copy) const { (void)copy; return m_sceneColorCopy; }
    void        SetSceneColorCopy(GFXTexture* texture);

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
    uint16_t                m_surfaceWidth;
    uint16_t                m_surfaceHeight;
    float                   m_sceneColorOffset[2];
    float                   m_sceneColorScale[2];

protected:
    virtual ~GFXRenderTarget();

private:
    uint32_t          m_refCount;
    GFXDeviceContext* m_context;
    GFXTexture*       m_sceneColorCopy;
};
