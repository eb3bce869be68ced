#pragma once
#include <cstdint>
#include "EngineCore/LowLevel/Core/Array.h"
#include "EngineCore/LowLevel/Core/Timer.h"

class GFXRenderTarget;

// What the device read of the graphics library at start-up. Cleared and filled by
// GFXDevice::ReadGLCapabilities; the words without a name keep the values other parts of the
// engine read at their place.
struct GFXDeviceCaps
{
    static constexpr uint32_t kFlagCount = 89;

    uint32_t vendor;
    uint32_t word20;
    uint32_t maxTextureUnits;
    uint32_t word0;
    uint32_t maxTextureSize;
    uint32_t reserved0[3];
    uint32_t maxPointSize;
    float    minLineWidth;
    float    maxLineWidth;
    uint32_t reserved1[3];
    uint32_t word1;
    uint32_t word16;
    uint32_t reserved2[2];
    uint32_t maxVertexUniforms;
    uint32_t maxVertexUniforms2;
    uint32_t reserved3[2];
    uint32_t maxVertexAttributes;
    uint32_t reserved4[5];
    uint32_t maxFragmentUniforms;
    uint32_t maxFragmentUniforms2;
    uint32_t reserved5[3];
    uint32_t maxTextureUnits2;
    uint32_t maxAnisotropy;
    float    maxMipmapBias;
    float    polygonOffsetBias;
    uint32_t word22;
    uint32_t word1b;
    uint32_t word3;
    uint8_t  flags[kFlagCount];    // flag at position p (1 to 89) is flags[p - 1]
    uint8_t  surfaceBits[6];       // red, green, blue, alpha, depth, stencil
    char     renderer[64];
    char     version[64];
    uint8_t  reserved6;
};

// The engine's one graphics device over the OpenGL ES 2.0 back-end. Every operation that
// reaches the graphics library tests the back-end code; with another code it does nothing
// and gives its neutral result.
class GFXDevice
{
public:
    static constexpr uint8_t kBackEndNone     = 0;
    static constexpr uint8_t kBackEndGLES2    = 3;
    static constexpr uint8_t kBackEndNoDriver = 12;
    static constexpr uint32_t kMaxSwapInterval = 4;

    // Vendor codes.
    enum : uint32_t
    {
        kVendorUnknown     = 0,
        kVendorAMD         = 2,
        kVendorNVIDIA      = 7,
        kVendorImagination = 10,
        kVendorSamsung     = 12,
        kVendorBroadcom    = 13,
        kVendorARM         = 14,
    };

    // Positions of the capability flags that have a role.
    enum : uint32_t
    {
        kCapFixedFunction            = 1,
        kCapMultipleTextureUnits     = 2,
        kCapStaticVertexBuffers      = 3,
        kCapStaticIndexBuffers       = 4,
        kCapDynamicVertexBuffers     = 5,
        kCapDynamicIndexBuffers      = 6,
        kCapCompressionS3TC          = 7,
        kCapCompressionPVRTC         = 8,
        kCapCompressionETC1          = 9,
        kCapCompressionATC           = 10,
        kCapCompressionPaletted      = 11,
        kCapBGRA8888                 = 12,
        kCapMipmaps                  = 17,
        kCapLightPassResources       = 20,
        kCapAnisotropicFiltering     = 26,
        kCap3DTextures               = 29,
        kCapRectangleTextures        = 31,
        kCapNonPowerOfTwoTextures    = 33,
        kCapDepthTextures            = 36,
        kCapPackedDepthStencil       = 37,
        kCapGeneratedVertexPrograms  = 44,
        kCapGeneratedFragmentPrograms = 45,
        kCapFramebufferObjects       = 47,
        kCapQuadsAsFourVertices      = 48,
        kCapOcclusionQueries         = 56,
        kCapStencilPresent           = 60,
        kCapOSKind7                  = 62,
        kCapVendorNotNVIDIA          = 63,
        kCapRenderingCanBeDisabled   = 68,
        kCapAlternativeVertexFormats = 73,
        kCapVendorImagination        = 78,
        kCapLinkedPrograms           = 80,
        kCapOSKind10Or6              = 83,
        kCapFlipViewport             = 84,
        kCapBoundFramebufferQuery    = 86,
    };

    GFXDevice();
    ~GFXDevice();
    GFXDevice(const GFXDevice&) = delete;
    GFXDevice& operator=(const GFXDevice&) = delete;

    bool Init(uint16_t windowX, uint16_t windowY, uint32_t width, uint32_t height, uint8_t fullScreen,
              uint8_t windowFlag, uint8_t multisamplingTaps, uint8_t effectBufferFlag, uint32_t windowParameter,
              uint8_t noMultisampling, uint8_t thirdWindowFlag, uint8_t noDriver);
    bool     ReadGLCapabilities();
    uint32_t Shutdown();
    uint32_t ShutdownBackEnd();
    bool     IsInitialized() const { return m_initialized != 0; }
    uint8_t  GetBackEnd() const { return m_backEnd; }

    uint32_t SetSwapInterval(int32_t interval);
    uint8_t  GetSwapInterval() const { return m_swapInterval; }
    void     SetRenderingDisabled(uint8_t disabled);
    bool     IsRenderingDisabled() const { return m_renderingDisabled != 0; }
    uint32_t SetStereoEye(uint8_t eye);
    uint8_t  GetStereoEye() const { return m_stereoEye; }
    uintptr_t GetNativeHandle() const { return 0; }
    void     DumpContent() const;

    const GFXDeviceCaps& GetCaps() const { return m_caps; }
    bool HasCapability(uint32_t position) const
    {
        return position >= 1 && position <= GFXDeviceCaps::kFlagCount && m_caps.flags[position - 1] != 0;
    }
    // The vendor code of a vendor string: the first of the known names it contains.
    static uint32_t VendorCodeFromString(const char* vendor);

    // Render targets (the frame operations that use them come with the frame code).
    bool             SetCurrentRenderTarget(GFXRenderTarget* target);
    GFXRenderTarget* GetCurrentRenderTarget() const { return m_currentRenderTarget; }
    GFXRenderTarget* GetDefaultRenderTarget() const { return m_defaultRenderTarget; }

    // Display queries, answered by the back-end.
    const char* GetDisplayAdapterName() const;
    bool GetCurrentScreenResolution(uint16_t& width, uint16_t& height) const;
    bool FillValidDisplayModes();
    const Array<uint32_t>& GetValidDisplayModes() const { return m_validDisplayModes; }
    bool IsFullScreen() const;
    bool EnterFullScreen();
    bool LeaveFullScreen();

    // Live graphics-library object names, kept by the buffer, render-buffer and texture code.
    Array<uint32_t>& GetLiveVertexBuffers() { return m_liveVertexBuffers; }
    Array<uint32_t>& GetLiveIndexBuffers() { return m_liveIndexBuffers; }
    Array<uint32_t>& GetLiveRenderBuffers() { return m_liveRenderBuffers; }
    Array<uint32_t>& GetLiveTextures() { return m_liveTextures; }

    uint32_t GetClearColor() const { return m_clearColor; }
    void     SetClearColor(uint32_t color) { m_clearColor = color; }

private:
    uint8_t          m_backEnd;
    uint8_t          m_initialized;
    uint8_t          m_renderingDisabled;
    GFXDeviceCaps    m_caps;
    GFXRenderTarget* m_defaultRenderTarget;
    Array<uint32_t>  m_liveVertexBuffers;
    Array<uint32_t>  m_liveIndexBuffers;
    Array<uint32_t>  m_liveRenderBuffers;
    Array<uint32_t>  m_liveTextures;
    uint32_t         m_lightBudget[8];
    Array<uint32_t>  m_validDisplayModes;
    float            m_unitFloat;
    uint32_t         m_ambientColor;
    uint32_t         m_shadowColor;
    uint32_t         m_clearColor;
    uint8_t          m_generatedVertexPrograms;
    uint8_t          m_generatedFragmentPrograms;
    uint8_t          m_swapInterval;
    uint8_t          m_stereoEye;
    GFXRenderTarget* m_currentRenderTarget;
    Timer            m_frameTimer;
    uint8_t          m_dumpPrograms;
};
