#pragma once
#include <cstdint>
#include "EngineCore/LowLevel/Core/Matrix44.h"

class GFXDevice;
class GFXDeviceContext;
class GFXMesh;
class GFXPixelBuffer;
class GFXTexture;
struct PlatformScreenContext;
struct PlatformWindow;
struct PlatformDisplay;

// A surface the device draws into: the window's target owns the one GFXDeviceContext and the
// platform window it draws to, and around it every buffer the post-effects need (two full-size
// offscreen targets, the half-, quarter- and sixteenth-size blur textures, the bloom and
// motion-blur histories), the 16 post-effect slots and their 70 parameter words. Buffers are
// made on first use and kept until the surface size or the offscreen mode changes; then they
// are released all together. Frame thread only. Shared by reference count: the last Release
// destroys it.
class GFXRenderTarget
{
public:
    // State flags.
    enum : uint32_t
    {
        kFlagMotionHistoryInvalid   = 0x01,
        kFlagBloomHistoryInvalid    = 0x02,
        kFlagColorCopied            = 0x04, // colour texture 0 holds the image now on the target
        kFlagDepthCopied            = 0x08,
        kFlagDrawingOffscreen       = 0x20, // the frame is drawn into offscreen target 0
        kFlagVelocityHistoryInvalid = 0x40,
    };

    // Post-effect slots.
    enum : uint32_t
    {
        kEffectBloom            = 0,
        kEffectLevels           = 1,
        kEffectSaturation       = 2,
        kEffectMotionBlur       = 3,
        kEffectMonochrome       = 4,
        kEffectDepthBlur        = 5,
        kEffectAmbientOcclusion = 6,
        kEffectDistortionWaves  = 7,
        kEffectSceneDepth       = 8,
        kEffectContrast         = 9,
        kEffectVelocityBlur     = 10,
        kEffectDistortionMap    = 11,
        kEffectUnused           = 12,
        kEffectDistortionMesh   = 13,
        kEffectGamma            = 14,
        kEffectColorGrading     = 15,
        kEffectCount            = 16,
    };
    static constexpr uint32_t kParameterCount = 70;
    static constexpr uint32_t kBlurTextureCount = 6;

    GFXRenderTarget();

    virtual void Release();
    void         AddRef() { ++m_refCount; }
    uint32_t     GetRefCount() const { return m_refCount; }

    // Destroys every effect buffer and clears the supported slots but 1 and 2; with
    // recreate, decides the supported slots again and makes the offscreen targets while
    // offscreen rendering is on. False where offscreen rendering is unsupported, and for a
    // surface of 15 pixels or less on a side.
    bool ReleaseEffectBuffers(bool recreate);

    // A new size of the drawing surface: every buffer is released and the supported slots
    // decided again. False when there is no context or the size is the same. The size is kept
    // here, not written into the device context, whose size is the real window surface (an
    // off-screen surface of the platform cannot be resized). 0: the context's size.
    bool     SetSurfaceSize(uint16_t width, uint16_t height);
    uint16_t GetSurfaceWidth() const;
    uint16_t GetSurfaceHeight() const;
    // The window position pair the client passes; stored with a window and a context only.
    bool     SetWindowSize(uint16_t x, uint16_t y);

    // Offscreen rendering: the frame is drawn into offscreen targets instead of the window.
    bool     SetOffscreenRenderingEnabled(bool on);
    bool     IsOffscreenRenderingSupported() const;
    bool     IsOffscreenActive() const { return m_offscreenActive != 0; }
    void     SetRequestedOffscreenSize(uint16_t width, uint16_t height);
    void     SetRequestedOffscreenWidth(uint16_t width) { m_requestedOffscreenWidth = width; }
    void     SetRequestedOffscreenHeight(uint16_t height) { m_requestedOffscreenHeight = height; }
    void     SetBlitToScreen(bool on) { m_blitToScreen = on ? 1 : 0; }
    uint16_t GetRequestedOffscreenWidth() const { return m_requestedOffscreenWidth; }
    uint16_t GetRequestedOffscreenHeight() const { return m_requestedOffscreenHeight; }
    bool     IsBlitToScreen() const { return m_blitToScreen != 0; }
    uint16_t GetOffscreenWidth() const { return m_offscreenWidth; }
    uint16_t GetOffscreenHeight() const { return m_offscreenHeight; }
    uint8_t  GetPingPongIndex() const { return m_pingPong; }
    // Full size: the offscreen size while offscreen rendering is on, else the surface size.
    uint16_t GetFullWidth() const;
    uint16_t GetFullHeight() const;

    // Buffers made on demand; true when the buffer exists afterwards.
    bool EnsureColorTexture(uint32_t index);
    bool EnsureDepthTexture(uint32_t index);
    bool EnsureOffscreenTarget(uint32_t index);
    bool EnsureBlurTextures();
    bool EnsureBloomTarget();
    bool EnsureMotionBlurTarget();
    bool SwapOffscreenTargets();

    // The copy of the frame's colour (and depth) that materials and passes sample. The copy's
    // offset and scale (u, v) are the part of it that the current view occupies.
    GFXTexture* GetSceneColorTexture(bool force);
    GFXTexture* GetSceneDepthTexture(bool force);
    // The second quarter-size blur texture and its render-to-texture object: the target of
    // low-resolution particles.
    GFXTexture* GetLowResolutionTexture();
    uint32_t    GetLowResolutionTarget();
    bool        ReadPixels(GFXPixelBuffer* buffer, uint16_t x, uint16_t y, uint16_t width, uint16_t height);
    bool        CopyToTexture(GFXTexture* texture);
    // Draws colour texture 0 opaque over the current target.
    bool        PresentOffscreenColor();
    // No multisampling on this device: nothing to resolve.
    void        ApplyAntialiasingFilter() {}

    // Post-effect slots and parameters, written by the renderer every frame.
    void     SetEffectEnabled(uint32_t slot, bool on);
    void     SetEffectParameter(uint32_t index, uint32_t word) { m_parameters[index] = word; }
    void     SetEffectParameterF(uint32_t index, float value);
    float    GetEffectParameterF(uint32_t index) const;
    bool     IsEffectSupported(uint32_t slot) const { return slot < kEffectCount && m_supported[slot] != 0; }
    bool     IsEffectActive(uint32_t slot) const { return slot < kEffectCount && m_active[slot] != 0; }
    uint32_t GetFlags() const { return m_flags; }
    void     SetDistortionMap(GFXTexture* map);
    void     SetDistortionMesh(GFXMesh* mesh);
    void     SetColorGradingMaps(GFXTexture* a, GFXTexture* b);
    Matrix44& GetViewProjection() { return m_viewProjection; }
    Matrix44& GetAmbientOcclusionMatrix() { return m_ambientOcclusion; }

    GFXTexture* GetColorTexture(uint32_t index) const { return m_colorTextures[index]; }
    GFXTexture* GetDepthTexture(uint32_t index) const { return m_depthTextures[index]; }
    uint32_t    GetOffscreenTarget(uint32_t index) const { return m_offscreenTargets[index]; }
    GFXTexture* GetBlurTexture(uint32_t index) const { return m_blurTextures[index]; }
    GFXTexture* GetBloomTexture() const { return m_bloomTexture; }
    GFXTexture* GetMotionHistoryTexture() const { return m_motionHistory; }

    // The frame: BeginOffscreen once the slots are set and before anything is drawn (decides
    // whether the frame goes to an offscreen target), ApplyMidFramePostEffects after the opaque
    // geometry, ApplyPostEffects after everything else. All return true.
    bool BeginOffscreen();
    bool ApplyMidFramePostEffects();
    bool ApplyPostEffects();
    // The drivers of the slots, true when the effect was drawn; last: the effect writes the
    // window.
    bool ApplyBloom(bool last);
    bool ApplyColorLevels(bool last);
    bool ApplyColorSaturation(bool last);
    bool ApplyCameraMotionBlur(bool last);
    bool ApplyMonochromeFilter(bool last);
    bool ApplyCameraDistortionWaves(bool last);
    bool ApplyColorContrast(bool last);
    bool ApplyCameraVelocityBlur(bool last);
    bool ApplyCameraDistortionMap(bool last);
    bool ApplyCameraDistortionMesh(bool last);
    bool ApplyGammaCorrection(bool last);
    bool ApplyColorGrading(bool last);

    // The colour a distortion-mesh frame is cleared to: each channel x 255, truncated and
    // clamped, alpha 255 (0xRRGGBBAA).
    static uint32_t PackOpaqueColor(float red, float green, float blue);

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
    float                   m_sceneColorOffset[2];
    float                   m_sceneColorScale[2];

protected:
    virtual ~GFXRenderTarget();

private:
    // A pass drawn with an input texture, true when it drew; refers to a callable that outlives
    // the call, so that chaining passes allocates nothing.
    class PassFunction
    {
    public:
        template <typename F>
        PassFunction(const F& f)
            : m_object(&f), m_call([](const void* o, GFXDevice* d, GFXTexture* t) { return (*static_cast<const F*>(o))(d, t); })
        {
        }
        bool operator()(GFXDevice* device, GFXTexture* input) const { return m_call(m_object, device, input); }

    private:
        const void* m_object;
        bool (*m_call)(const void*, GFXDevice*, GFXTexture*);
    };

    bool       RunEffect(uint32_t slot, bool last);
    // The read-and-write pattern of most effects: offscreen, swap and draw the other target's
    // texture into the new one (or the window when last); on the window, draw a copy of it.
    bool       RunReadWritePass(bool last, const PassFunction& pass);
    bool       DrawIntoBlurTarget(uint32_t name, const PassFunction& pass, GFXTexture* input);
    GFXDevice* GetDevice() const;
    bool       CreateColor(GFXTexture*& field, uint16_t width, uint16_t height, bool rgb16);
    bool       CreateDepth(GFXTexture*& field, uint16_t width, uint16_t height, uint8_t usage);
    bool       StartOffscreenTargets();

    uint32_t          m_refCount;
    GFXDeviceContext* m_context;
    uint32_t          m_flags;
    uint16_t          m_surfaceWidth;
    uint16_t          m_surfaceHeight;
    GFXTexture*       m_colorTextures[2];
    GFXTexture*       m_depthTextures[2];
    GFXTexture*       m_bloomTexture;
    GFXTexture*       m_bloomDepth;
    uint32_t          m_bloomTarget;
    uint32_t          m_offscreenTargets[2];
    GFXTexture*       m_blurTextures[kBlurTextureCount]; // half, half, quarter, quarter, sixteenth, sixteenth
    GFXTexture*       m_blurDepth[3];                    // half, quarter, sixteenth
    GFXTexture*       m_distortionMap;
    GFXMesh*          m_distortionMesh;
    GFXTexture*       m_gradingMaps[2];
    GFXTexture*       m_motionHistory;
    GFXTexture*       m_motionHistoryDepth;
    uint32_t          m_motionTarget;
    uint32_t          m_blurTargets[kBlurTextureCount];
    Matrix44          m_previousViewProjection;
    Matrix44          m_viewProjection;
    Matrix44          m_ambientOcclusion;
    uint16_t          m_requestedOffscreenWidth;
    uint16_t          m_requestedOffscreenHeight;
    uint16_t          m_offscreenWidth;
    uint16_t          m_offscreenHeight;
    uint8_t           m_blitToScreen;
    uint8_t           m_offscreenRequested;
    uint8_t           m_presentToWindow;
    uint8_t           m_offscreenActive;
    uint8_t           m_pingPong;
    uint8_t           m_supported[kEffectCount];
    uint8_t           m_active[kEffectCount];
    uint32_t          m_parameters[kParameterCount];
};
