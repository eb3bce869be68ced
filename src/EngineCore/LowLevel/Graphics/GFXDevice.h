#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>
#include "EngineCore/LowLevel/Core/Array.h"
#include "EngineCore/LowLevel/Core/HashTable.h"
#include "EngineCore/LowLevel/Core/Matrix44.h"
#include "EngineCore/LowLevel/Core/Quaternion.h"
#include "EngineCore/LowLevel/Core/Timer.h"
#include "EngineCore/LowLevel/Core/Vector3.h"
#include "EngineCore/LowLevel/Core/WaveModifier.h"
#include "EngineCore/LowLevel/Graphics/GFXDevicePrograms.h"

class GFXCurve;
class GFXDeviceContext;
struct GFXDirectionalLightEntry;
struct GFXPointLightEntry;
struct GFXParticle;
class GFXFont;
class GFXIndexBuffer;
class GFXMaterial;
class GFXMesh;
struct GFXMaterialMapParams;
struct GFXStageCoordSource;
class PakFile;
class GFXPixelBuffer;
class GFXRenderTarget;
class GFXTexture;
class GFXVertexBuffer;
class RefCounted;

// A light as the renderer hands it to the device; the device keeps pointers, so the record
// must stay valid until the light lists are emptied.
struct GFXLightRecord
{
    enum : uint16_t
    {
        kKindDirectional = 2,
        kFlagSecondary   = 1u << 8,
        kFlagPriority    = 1u << 9,
        kFlagGroup       = 1u << 10,
    };

    uint16_t kind;
    uint16_t flags;
    float    vector[3];     // direction of a directional light, else position
    float    inverseRange;
    uint32_t color;         // 0xRRGGBBAA
};

// A projector whose map falls on the objects of the scene.
struct GFXProjectorRecord
{
    float       boxMin[3];
    float       boxMax[3];
    Matrix44    world;
    Matrix44    projection;
    float       minClipDistance;
    float       maxClipDistance;
    uint32_t    color;
    uint8_t     blendMode;
    uint8_t     mapKind;
    uint8_t     reserved[2];
    RefCounted* map;
};

// What the device keeps of a render-to-texture object or off-screen target, so that it can
// be destroyed and built again and its owner's name variable updated.
struct GFXRenderTargetRecord
{
    GFXTexture* color;
    GFXTexture* depth;
    uint32_t    value;
    uint32_t*   nameVariable;
};

// The framebuffer bound by a render-to-texture or off-screen begin, and the one it replaced.
struct GFXFramebufferBinding
{
    uint32_t    name;
    int32_t     saved;
    GFXTexture* color;
    GFXTexture* depth;
    uint32_t    value;
};

struct GFXFrameStatistics
{
    uint32_t drawCalls;
    uint32_t triangles;
    uint32_t vertices;
    uint32_t compiledShaders;
    uint32_t linkedShaders;
    float    compileTime;
    float    linkTime;
};

// A batch family of the drawing code: while on, non-indexed draws use its vertex range.
struct GFXDynamicMode
{
    uint8_t  on;
    uint32_t first;
    uint32_t end;
};

// The texture-coordinate modifiers of the lightmap stage, laid out like a material's map
// parameter block: flag bits 1 offset u, 2 offset v, 4 scale u, 8 scale v; waves for scale
// u, scale v, offset u and offset v.
struct GFXTexCoordModifiers
{
    uint8_t      mode;
    uint8_t      flags;
    uint8_t      reserved[2];
    WaveModifier waves[4];
    uint8_t      tail[20];
};

struct GFXTexCoordTransform
{
    float   offset[2];
    float   scale[2];
    float   rotation[3];
    uint8_t useOffset;
    uint8_t useScale;
    uint8_t useRotation;
};

// A colour or value override of the next draw, with its weight (0 keeps the material's
// value, 1 replaces it).
struct GFXValueOverride
{
    float value;
    float weight;
};

struct GFXMapOverride
{
    uint8_t     kind;      // 1 texture, 2 texture clip, 3 render map, 4 movie, 5 pixel map
    RefCounted* resource;  // counted
};

// One flat vegetation instance as a terrain layer stores it: the quad (-0.5, 0, 0) to
// (0.5, 1, 0) of its own space, placed by the matrix and tinted by the colour.
struct GFXVegetationInstance
{
    Matrix44 matrix;
    uint32_t color;   // 0xRRGGBBAA
};

// The scene fog of the next draws, as the renderer sets it (fog on is the device's own flag).
struct GFXFogSettings
{
    uint32_t color;                // 0xRRGGBBAA
    float    density;              // fog applies only above 0
    float    heightLevel;
    float    heightDensityFactor;  // 1.0
    float    distanceStart;
    uint8_t  heightFog;
    uint8_t  distanceFog;
    uint8_t  option3;
    float    nearDistance;         // the view's near and far distances, where distance fog runs
    float    farDistance;
};

// What the drawing operations and the render target set before a material draw.
struct GFXDrawParameters
{
    float   opacityMultiplier;     // 1.0
    float   depthBias;
    uint8_t forcedOffset;          // the depth bias applies even when it is 0
    uint8_t mirrored;              // inverts the culled face
    uint8_t additionalPass;        // adds one more batch of lights over an earlier pass
    uint8_t perPixelAllowed;
    uint8_t specialPass;
    uint8_t specialCompanion;
    uint8_t offscreenOutput;       // the target needs the extra output
    uint8_t depthToColor;          // shadow maps drawn into a colour texture
    uint8_t projectionFlip;
};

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
    // Texture rules of this device, not read from the library: the largest side of limited
    // non-power-of-two support (0: none), the formats images are converted to, and whether
    // textures keep a copy of their pixels for a lost context.
    uint16_t limitedNonPowerOfTwoSize;
    uint8_t  preferredRGBFormat;
    uint8_t  preferredRGBAFormat;
    uint8_t  preferredRGB16Format;
    uint8_t  keepsTextureCopies;
    // Vertex colours the device takes as B, G, R, A bytes, and whether a mesh instance builds
    // every combined vertex buffer as soon as it loads (both off on this device).
    uint8_t  vertexColorsBGRA;
    uint8_t  buildsInstanceVertexBuffersAtLoad;
    // What the renderer's visible set may use (all on for this device): opaque items sorted
    // by material, mesh instances drawn from their own subset vertex buffers, projectors.
    uint8_t  materialSorting;
    uint8_t  instanceVertexBuffers;
    uint8_t  projectors;
    // A translucent surface may be drawn into depth first only when both are set: the device
    // can mask colour writes and can draw a depth-only pass (both on for this device).
    uint8_t  depthPrePass[2];
    // What scripts are told of the device beside the flags above (programs, framebuffer
    // objects, depth textures, anisotropic filtering, occlusion queries): drawing in hardware,
    // shadow maps, effects that read the scene's depth, the two buffer formats post-effects
    // can draw into, ambient occlusion and colour grading.
    uint8_t  hardwareRendering;
    uint8_t  shadowMaps;
    uint8_t  depthEffects;
    uint8_t  effectBufferFormats[2];
    uint8_t  ambientOcclusion;
    uint8_t  colorGrading;
    // The ocean: its high-quality water mode is on when both switches are set (the game's
    // options set them), whether the framebuffer can serve as its refraction map, and the
    // four-byte texture format of its normal map.
    uint8_t  highQualityWater[2];
    uint8_t  framebufferRefraction;
    uint8_t  oceanNormalMapFormat;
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

    // Primitive types of the next draw.
    enum : uint32_t
    {
        kPrimitiveTriangleList  = 0,
        kPrimitiveTriangleStrip = 1,
        kPrimitiveTriangleFan   = 2,
        kPrimitiveLineList      = 3,
        kPrimitiveLineStrip     = 4,
    };

    // The device's dynamic vertex buffers.
    enum : uint32_t
    {
        kDynamic2D = 0,
        kDynamicSkinning,
        kDynamicParticles,
        kDynamicParticleFrames,
        kDynamicTrail,
        kDynamicQuad,
        kDynamicLine,
        kDynamicCount
    };

    static constexpr uint32_t kLightListCount     = 9;
    // Light lists (1-based): directional, point and spot lights of groups 1 and 2 as the
    // renderer adds them (1 + group, 3 + group, 5 + group), and the three lists of the pass
    // being drawn, which the material draw reads.
    static constexpr uint32_t kPassDirectionalList = 7;
    static constexpr uint32_t kPassPointList       = 8;
    static constexpr uint32_t kPassSpotList        = 9;
    static constexpr uint32_t kSampleVectorCount  = 32;
    static constexpr float    kDeviceTimeWrap     = 86400.0f;
    static constexpr uint32_t kInterlaceVertices  = 4096;

    GFXDevice();
    ~GFXDevice();

    // The initialised device, on which graphics objects create their device objects (null
    // while none is initialised).
    static GFXDevice* GetActive();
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
    // Hands the queued GL work to the GPU (wait: and waits for it to finish); nothing while
    // rendering is disabled or off the OpenGL ES 2.0 back-end.
    void     Sync(bool wait);
    uint32_t SetStereoEye(uint8_t eye);
    uint8_t  GetStereoEye() const { return m_stereoEye; }
    // The width of a screen pixel over its height; full-screen pictures keep their shape by it.
    float    GetPixelAspectRatio() const { return m_pixelAspectRatio; }
    void     SetPixelAspectRatio(float ratio) { m_pixelAspectRatio = ratio; }
    uintptr_t GetNativeHandle() const { return 0; }
    void     DumpContent() const;

    const GFXDeviceCaps& GetCaps() const { return m_caps; }
    // For platform layers and tests that run the device with other limits.
    GFXDeviceCaps&       GetCapsForUpdate()
    {
        ++m_capsWrites;
        return m_caps;
    }
    bool HasCapability(uint32_t position) const
    {
        return position >= 1 && position <= GFXDeviceCaps::kFlagCount && m_caps.flags[position - 1] != 0;
    }
    // The vendor code of a vendor string: the first of the known names it contains.
    static uint32_t VendorCodeFromString(const char* vendor);

    // Render targets and the frame.
    bool             SetCurrentRenderTarget(GFXRenderTarget* target);
    GFXRenderTarget* GetCurrentRenderTarget() const { return m_currentRenderTarget; }
    GFXRenderTarget* GetDefaultRenderTarget() const { return m_defaultRenderTarget; }
    bool     BeginScene(bool clearColor, bool clearDepth, bool clearStencil);
    bool     EndScene();
    uint32_t Clear(bool color, bool depth, bool stencil, bool updateViewport, uint32_t clearColor, bool red, bool green,
                   bool blue, bool alpha);
    uint32_t EndFrame();
    void     Flush(bool wait);
    bool     IsInScene() const { return m_inScene != 0; }
    // The device time after a timer reading: from 0 again, with the timer restarted, once a
    // day of running is reached.
    void     UpdateDeviceTime(float elapsed);
    float    GetDeviceTime() const { return m_deviceTime; }
    const GFXFrameStatistics& GetFrameStatistics() const { return m_frameStats; }
    const GFXFrameStatistics& GetLastFrameStatistics() const { return m_lastFrameStats; }
    GFXFrameStatistics&       GetRunningFrameStatistics() { return m_frameStats; }

    // Matrices and the camera derived from the view.
    uint32_t SetViewMatrix(const Matrix44& view, const Matrix44* secondView);
    uint32_t SetWorldMatrix(const Matrix44& world, const Matrix44* secondWorld);
    void     SetProjectionMatrix(const Matrix44& projection) { m_projection = projection; }
    const Matrix44& GetProjectionMatrix() const { return m_projection; }
    const Matrix44& GetViewMatrix() const { return m_view; }
    const Matrix44& GetSecondViewMatrix() const { return m_view2; }
    const Matrix44& GetWorldMatrix() const { return m_world; }
    const Vector3&  GetCameraPosition() const { return m_cameraPosition; }
    const Vector3&  GetCameraAxis(uint32_t axis) const { return m_cameraAxes[axis]; }

    // Viewport and write masks.
    uint32_t SetViewRectangle(float x, float y, float width, float height);
    void     UpdateViewport(float aspectScale);
    uint32_t SetColorWriteMask(bool red, bool green, bool blue, bool alpha);
    uint32_t SetColorWriteEnabled(bool on) { return SetColorWriteMask(on, on, on, on); }
    uint32_t SetDepthState(bool test, bool write);
    void     SetViewportRotation(int16_t degrees) { m_viewportRotation = degrees; }
    int16_t  GetViewportRotation() const { return m_viewportRotation; }
    // Set where the display turns the picture itself: main views then leave the screen
    // rotation out of their projection, and reflection views turn a quarter turn the other way.
    void     SetRotationFlag(uint8_t on) { m_rotationFlag = on; }
    uint8_t  GetRotationFlag() const { return m_rotationFlag; }
    uint16_t GetTargetWidth() const { return m_targetWidth; }
    uint16_t GetTargetHeight() const { return m_targetHeight; }
    uint16_t GetViewportX() const { return m_viewport[0]; }
    uint16_t GetViewportY() const { return m_viewport[1]; }
    uint16_t GetViewportWidth() const { return m_viewport[2]; }
    uint16_t GetViewportHeight() const { return m_viewport[3]; }
    float    GetViewportWidthF() const { return m_viewportSize[0]; }
    float    GetViewportHeightF() const { return m_viewportSize[1]; }
    float    GetViewportInverseWidth() const { return m_viewportInverse[0]; }
    float    GetViewportInverseHeight() const { return m_viewportInverse[1]; }
    float    GetAspectRatio() const { return m_aspectRatio; }

    // Render-to-texture objects and off-screen targets.
    bool CreateRTT(GFXTexture* color, GFXTexture* depth, uint32_t value, uint32_t& name);
    void DestroyRTT(uint32_t& name);
    bool BeginRTT(uint32_t name);
    bool EndRTT();
    // Tests: the next count BeginRTT calls fail, as for a target that cannot be bound.
    void FailNextBeginRTT(uint32_t count) { m_failingBeginRTT = count; }
    bool CreateOffscreenTarget(GFXTexture* color, GFXTexture* depth, uint32_t value, uint32_t& name);
    void DestroyOffscreenTarget(uint32_t& name);
    bool BeginOffscreenTarget(uint32_t name);
    bool EndOffscreenTarget();
    const GFXFramebufferBinding& GetRTTBinding() const { return m_rttBinding; }
    const GFXFramebufferBinding& GetOffscreenBinding() const { return m_offscreenBinding; }
    // The render target's read-back and copy into a texture.
    bool ReadPixels(GFXRenderTarget* target, GFXPixelBuffer* buffer, uint16_t x, uint16_t y, uint16_t width,
                    uint16_t height);
    bool CopyToTexture(GFXRenderTarget* target, GFXTexture* texture);

    uint32_t RestoreDeviceObjects(GFXVertexBuffer* const* vertexBuffers, uint32_t vertexBufferCount,
                                  GFXIndexBuffer* const* indexBuffers, uint32_t indexBufferCount,
                                  GFXTexture* const* textures, uint32_t textureCount);
    uint32_t ReleaseRenderState();

    // Graphics-object wrappers used by buffers and textures.
    bool CreateVertexBufferObject(uint32_t& name, uint32_t stride, uint32_t byteSize, uint8_t dynamic, uint8_t format);
    bool UpdateVertexBufferObject(uint32_t name, uint32_t offset, uint32_t size, const void* data, uint8_t discard);
    void DestroyVertexBufferObject(uint32_t& name);
    bool CreateIndexBufferObject(uint32_t& name, uint32_t indexSize, uint32_t byteSize, uint8_t usage, uint32_t flags);
    bool UpdateIndexBufferObject(uint32_t name, uint32_t offset, uint32_t size, const void* data, uint8_t discard);
    void DestroyIndexBufferObject(uint32_t& name);
    bool CreateTexture(uint32_t& name, uint8_t format, uint16_t width, uint16_t height, uint8_t mipCount, uint8_t usage,
                       uint32_t flags, const void* data, uint32_t dataSize, uint8_t dataFormat, uint32_t& word1,
                       uint32_t& word2, uint32_t parameter);
    bool UpdateTexture(uint32_t name, int32_t level, uint16_t x, uint16_t y, uint16_t width, uint16_t height,
                       const void* data, uint8_t format);
    void DestroyTexture(uint32_t& name);
    // Images of more than one slice: the OpenGL ES 2.0 device has none, so every request is
    // refused, leaving the name as it was.
    bool CreateVolumeTexture(uint32_t& name, uint8_t format, uint16_t width, uint16_t height, uint16_t depth)
    {
        (void)name, (void)format, (void)width, (void)height, (void)depth;
        return false;
    }
    bool CreateRenderBuffer(uint32_t& name, uint8_t format, uint16_t width, uint16_t height);
    void DestroyRenderBuffer(uint32_t& name);

    // The next draw: bound geometry, primitive type and the batch modes of the drawing code.
    uint32_t SetVertexBuffer(GFXVertexBuffer* buffer); // always 1
    void SetColorBuffer(GFXVertexBuffer* buffer);
    void SetTangentBuffer(GFXVertexBuffer* buffer);
    void SetIndexBuffer(GFXIndexBuffer* buffer);
    void SetLightmapCoordinateBuffer(GFXVertexBuffer* buffer);
    void SetLightmapTexture(GFXTexture* texture);
    GFXVertexBuffer* GetVertexBuffer() const { return m_boundVertexBuffer; }
    GFXIndexBuffer*  GetIndexBuffer() const { return m_boundIndexBuffer; }
    GFXVertexBuffer* GetColorBuffer() const { return m_boundColorBuffer; }
    GFXVertexBuffer* GetTangentBuffer() const { return m_boundTangentBuffer; }
    GFXVertexBuffer* GetLightmapCoordinateBuffer() const { return m_boundLightmapCoordBuffer; }
    void     SetPrimitiveType(uint32_t type) { m_primitiveType = type; }
    uint32_t GetPrimitiveType() const { return m_primitiveType; }
    void     SetPartialIndices(uint8_t on) { m_partialIndices = on; }
    uint8_t  GetPartialIndices() const { return m_partialIndices; }
    // Modes 1 to 5; mode 2 has a second range for its second buffer.
    enum : uint32_t
    {
        kDynamicMode2D         = 1,
        kDynamicModeParticles  = 2,
        kDynamicModeCurves     = 3,
        kDynamicModeVegetation = 4,
        kDynamicModeTrails     = 5,
    };
    GFXDynamicMode& GetDynamicMode(uint32_t mode) { return m_dynamicModes[mode - 1]; }
    GFXDynamicMode& GetDynamicMode2Second() { return m_dynamicMode2Second; }
    void SetDynamicMode2Buffers(GFXVertexBuffer* first, GFXVertexBuffer* second);
    void DrawPrimitives();
    // Points a stage at a texture, or at the built-in texture when there is none (or it has
    // no device image), so that a missing map draws as plain white.
    void BindTextureToStage(uint32_t stage, const GFXTexture* texture);

    // Particles: BeginParticles, one DrawParticles per instance (after its world matrices),
    // EndParticles. A depth texture selects the soft pair; ages are in eighths of a second.
    bool BeginParticles(GFXTexture* depthTexture, float nearDistance, float farDistance, bool lowResolution);
    bool DrawParticles(const GFXParticle* particles, uint16_t count, GFXTexture* texture, bool additive,
                       bool localSpace, float fade, bool flat, bool rotate, bool alignToVelocity, bool stretchWithSpeed,
                       float softness, uint8_t columns, uint8_t rows, float frameRate, bool framesOverLife);
    bool EndParticles();
    bool AreParticlesSoft() const { return m_softParticles != 0; }
    // A colour byte times a factor, truncated and kept in 0..255.
    static uint8_t ScaleColorByte(uint8_t value, float factor);

    // Polygon trails: BeginPolygonTrails, one DrawPolygonTrail per instance (points in world
    // space, identity world matrices), EndPolygonTrails; drawn right before the particles.
    static constexpr uint32_t kTrailVertices        = 2048;
    static constexpr uint32_t kTrailStripEndCount   = 256;
    bool BeginPolygonTrails();
    bool DrawPolygonTrail(const class GFXPolygonTrailInstance* instance, float fade);
    // The same draw from a ring of points: count points from slot first on, wrapping at
    // capacity.
    bool DrawTrailPoints(const class GFXPolygonTrail& trail, const struct GFXTrailPoint* ring, uint16_t capacity,
                         uint16_t count, uint16_t first, float fade);
    bool EndPolygonTrails();
    // Each byte of a colour (0xRRGGBBAA) times, or divided by, a factor, truncated and kept in
    // 0..255.
    static uint32_t ScaleColor(uint32_t color, float factor);
    static uint32_t DivideColor(uint32_t color, float factor);
    // The particle and trail passes draw with the reset values of the states that the program
    // constants take from the bound material: no depth writes, culling, alpha test or polygon
    // offset.
    void RestoreUnlitPassStates();

    // One full-screen post-effect pass starts here: the unit square over the target's
    // viewport, with the render state every pass starts from.
    bool BeginPostEffect();
    // Post-effect passes: each draws the quad once into whatever is bound, between
    // BeginPostEffect and EndPostEffect, and is false without drawing when its inputs are
    // missing or its programs cannot be bound. Blend modes: 0 replace, 1 alpha blend (both off
    // at opacity 1 or more), 2 multiply, 3 double multiply, 4 add by alpha, 5 source plus
    // alpha-weighted destination, 6 add; another mode keeps the blend state.
    bool    EndPostEffect();
    bool    IsInPostEffect() const { return m_postEffect != 0; }
    void    SetPostEffectBlendMode(uint32_t mode, float opacity);
    uint8_t GetPostEffectFlip() const { return m_postEffectFlip; }
    bool    DrawTexturePass(GFXTexture* texture);
    bool    DrawTextureBlendPass(GFXTexture* texture, uint32_t blendMode, float opacity);
    bool    DrawColorOverlay(uint32_t color, uint32_t blendMode, float opacity);
    bool    DrawTextureInRect(GFXTexture* texture, bool additive, float x0, float y0, float x1, float y1);
    bool    DrawShadowTintPass(GFXTexture* mask);
    bool    DrawAlphaMaskPass(GFXTexture* texture);
    bool    DrawColorGradingPass(GFXTexture* input, float intensity, GFXTexture* mapA, GFXTexture* mapB, float fade,
                                 uint8_t filtering);
    bool    DrawDistortionMeshPass(GFXTexture* input, GFXMesh* mesh);
    bool    DrawBlurPassVertical(GFXTexture* texture, uint32_t blendMode, float opacity, float spread);
    bool    DrawBlurPassHorizontal(GFXTexture* texture, uint32_t blendMode, float opacity, float spread);
    bool    DrawBloomBrightPass(GFXTexture* source, GFXTexture* previous, float persistence, float threshold,
                                float coloring);
    bool    DrawBloomCombinePass(GFXTexture* texture0, uint32_t blendMode, float opacity, GFXTexture* texture1,
                                 float intensity);
    bool    DrawGammaPass(GFXTexture* texture, float gamma);
    bool    DrawMonochromePass(GFXTexture* texture, float amount, float red, float green, float blue);
    bool    DrawMonochromeBlendPass(GFXTexture* texture, uint32_t blendMode, float amount, float red, float green,
                                    float blue);
    bool    DrawContrastPass(GFXTexture* texture, uint32_t blendMode, float contrast);
    bool    DrawDistortionWavesPass(GFXTexture* texture, uint32_t blendMode, float opacity, float strength,
                                    float speed, float frequency);
    bool    DrawDistortionMapPass(GFXTexture* source, uint32_t blendMode, float opacity, float strength,
                                  GFXTexture* map, float mapOffsetU, float mapOffsetV, float mapScaleU,
                                  float mapScaleV, uint8_t clampU, uint8_t clampV);
    bool    DrawVelocityBlurPass(GFXTexture* color, uint32_t blendMode, float intensity, GFXTexture* depth,
                                 const Matrix44& a, const Matrix44& b);
    // The colour the shadow passes tint with (0xRRGGBBAA).
    uint32_t GetShadowColor() const { return m_shadowColor; }
    void     SetShadowColor(uint32_t color) { m_shadowColor = color; }

    // 2D drawing in normalised device coordinates, inside a Begin2D / End2D bracket. Corners
    // are lower-left first; crops cut fractions from the left, right, top and bottom sides;
    // the texture rectangle starts at (u0, v0) at corner 0 and spans (du, dv).
    uint32_t Begin2D(bool keepUnrotated, float aspectFactor);
    uint32_t End2D();
    bool     Is2DActive() const { return m_dynamicModes[0].on != 0; }
    uint32_t DrawRectangle(float x0, float y0, float x1, float y1, float rotation, uint8_t filled, uint32_t color,
                           uint8_t blendMode, GFXTexture* texture, float cropLeft, float cropRight, float cropTop,
                           float cropBottom, float u0, float v0, float du, float dv, uint8_t clampU, uint8_t clampV,
                           uint8_t filtering);
    uint32_t DrawEllipse(float x0, float y0, float x1, float y1, float rotation, uint8_t filled, uint32_t color,
                         uint8_t blendMode, GFXTexture* texture, float cropLeft, float cropRight, float cropTop,
                         float cropBottom, float u0, float v0, float du, float dv, uint8_t clampU, uint8_t clampV,
                         uint8_t filtering, float startAngle, float endAngle);
    uint32_t DrawRoundedRectangle(float x0, float y0, float x1, float y1, float rotation, uint8_t filled,
                                  uint32_t color, uint8_t blendMode, GFXTexture* texture, float cropLeft,
                                  float cropRight, float cropTop, float cropBottom, float u0, float v0, float du,
                                  float dv, uint8_t clampU, uint8_t clampV, uint8_t filtering, float cornerRadius);
    // A full-target cover of a colour at an opacity, drawn as a 2D rectangle.
    uint32_t DrawFade(uint32_t color, float opacity);
    // Text in a box of the 2D overlay (see GFXDevice_Text.cpp): wrapped, aligned and clipped,
    // one quad per glyph and one draw per glyph page, then the text cursor. The text height is
    // a fraction of the box height, spacings are in glyph cells and line heights; the cursor
    // position and display range count characters (0xFFFF: no cursor, no end).
    uint32_t DrawText(float x0, float y0, float x1, float y1, float rotation, const char* text, uint8_t encoding,
                      uint8_t rightToLeft, GFXFont* font, uint32_t color, uint8_t blendMode, float textHeight,
                      uint8_t horizontalAlignment, uint8_t verticalAlignment, uint8_t fixedCase, float letterSpacing,
                      float lineSpacing, uint16_t cursorPosition, uint32_t cursorColor, uint16_t displayStart,
                      uint16_t displayEnd, float clipTop, float clipBottom, uint8_t antialiasing);
    // The glyph array text drawing lays its strings out in (its capacity is what it may use).
    const Array<uint16_t>& GetTextGlyphs() const { return m_textGlyphs; }
    static bool TextureHasAlpha(const GFXTexture* texture);
    // The sine approximation of the rounded corners.
    static float FastSine(float x);
    // The world matrix of a turned 2D shape (identity below 1e-6 radians): a turn about the
    // corners' centre that stays circular in pixels; and the blend factors of a 2D blend mode.
    Matrix44 Make2DWorldMatrix(float x0, float y0, float x1, float y1, float rotation) const;
    static void Set2DBlendFactors(uint8_t blendMode);
    // The 2D program pair of a blend mode with its coordinate constants, and the draw colour.
    bool        Bind2DPrograms(uint8_t blendMode);
    static void Set2DDrawColor(uint32_t color);

    // Shape curves: coloured line strips from the curve buffer, depth-tested, inside a
    // BeginCurves / EndCurves bracket (see GFXDevice_Curves.cpp).
    uint32_t BeginCurves();
    uint32_t DrawCurve(GFXCurve* curve, uint32_t segmentsPerSpan, bool additive, float alphaFactor);
    uint32_t EndCurves();
    // Vegetation quads: alpha-tested, swaying instance quads from the quad buffer, in batches
    // (see GFXDevice_Vegetation.cpp). Filtering takes the script's modes 0 to 4.
    uint32_t BeginVegetationQuads();
    uint32_t DrawVegetationQuads(const GFXVegetationInstance* instances, uint32_t count, GFXTexture* texture,
                                 float alphaReference, float swayAmplitude, float swayFrequency, uint8_t filtering);
    uint32_t EndVegetationQuads();

    // Shadow receivers (see GFXDevice_ShadowReceivers.cpp): after the maps of one light are
    // drawn, BeginShadowReceivers, one DrawShadowReceiver per receiver (its buffers, material
    // and world matrices bound), then EndShadowReceivers. A cascade counts while it has a depth
    // or a colour map, from the first cascade on.
    static constexpr uint32_t kShadowCascades = 4;
    // Each map slot holds one counted reference; null empties the slot.
    void        SetShadowDepthMap(uint32_t cascade, GFXTexture* map);
    void        SetShadowColorMap(uint32_t cascade, GFXTexture* map);
    GFXTexture* GetShadowDepthMap(uint32_t cascade) const { return cascade < kShadowCascades ? m_shadowDepthMaps[cascade] : nullptr; }
    GFXTexture* GetShadowColorMap(uint32_t cascade) const { return cascade < kShadowCascades ? m_shadowColorMaps[cascade] : nullptr; }
    void        ReleaseShadowMaps();
    uint32_t    GetShadowCascadeCount() const;
    // objectToMap takes an object-space position to (s, t, depth, q) of the cascade's map. It is
    // kept transposed: row r of the stored matrix gives coordinate r, as the programs read it.
    void            SetShadowMatrix(uint32_t cascade, const Matrix44& objectToMap);
    const Matrix44& GetShadowMatrix(uint32_t cascade) const { return m_shadowMatrices[cascade < kShadowCascades ? cascade : 0]; }
    void     SetShadowSplitDistance(uint32_t cascade, float distance);
    // Shadows fade out from the start to the end distance (eye-space depth).
    void     SetShadowFadeDistances(float start, float end)
    {
        m_shadowFadeStart = start;
        m_shadowFadeEnd   = end;
    }
    // In texels of the first map.
    void     SetShadowFilterRadius(float radius) { m_shadowFilterRadius = radius; }
    void     SetShadowPCFSamples(uint8_t samples) { m_shadowPCFSamples = samples; } // 0, 4 or 8
    // The receiver variants that also shade by the light direction.
    void     SetShadowLightDirection(uint8_t on) { m_shadowLightDirection = on; }
    float    GetShadowSplitDistance(uint32_t cascade) const { return cascade < kShadowCascades ? m_shadowSplits[cascade] : 0.0f; }
    float    GetShadowFadeStart() const { return m_shadowFadeStart; }
    float    GetShadowFadeEnd() const { return m_shadowFadeEnd; }
    uint8_t  GetShadowPCFSamples() const { return m_shadowPCFSamples; }
    uint8_t  GetShadowLightDirection() const { return m_shadowLightDirection; }
    bool     IsReceivingShadows() const { return m_shadowReceiving != 0; }
    // Soft: the shadow term is added into alpha for a later screen-space blur; otherwise the
    // frame is multiplied by the shadow colour. Always true.
    bool     BeginShadowReceivers(bool soft);
    // A directional light gives its direction (eye space), a local light its position and a
    // range above 0 (-1 for a directional light). Fade: the receiver reaches past the fade
    // distance. Always true; a receiver without maps or without a fragment program draws
    // nothing.
    bool     DrawShadowReceiver(bool genericOnly, const Vector3* lightDirection, const Vector3* lightPosition,
                                float lightRange, float depthBias, bool fade);
    bool     EndShadowReceivers();
    void     SetShadowDepthMapStage(uint32_t cascade, uint32_t stage);
    void     SetShadowColorMapStage(uint32_t cascade, uint32_t stage);

    // One patch of the ocean (see GFXDevice_Ocean.cpp), its buffers, the ocean material and the
    // world matrices bound. The surface colour's low byte is its weight near the camera; the
    // scrolls are offsets (x, z). Always true.
    bool DrawOceanSurface(GFXTexture* depthTexture, float depthAttenuation, float nearDistance, float farDistance,
                          bool framebufferRefraction, uint32_t underwaterFogColor, float underwaterFogDensity,
                          uint32_t surfaceColor, GFXTexture* reflection, GFXTexture* refraction, GFXTexture* normalMap,
                          const float normalMapScroll[2], float normalMapTiling, GFXTexture* foamMap,
                          const float foamMapScroll[2], float foamMapTiling, float wavesAmplitude,
                          float reflectionNoiseScale, float refractionNoiseScale, float fresnelPower,
                          float fresnelBias, float surfaceColorMaxDistance, bool useDepthOffset);

    // Lights, projectors and the per-draw overrides.
    void AddLight(const GFXLightRecord* light);
    void ClearLights();
    const Array<const GFXLightRecord*>& GetLightList(uint32_t list) const { return m_lightLists[list - 1]; }
    // A list handed out for change counts as changed (see m_lightListWrites).
    Array<const GFXLightRecord*>& GetLightList(uint32_t list)
    {
        ++m_lightListWrites;
        return m_lightLists[list - 1];
    }
    void AddProjector(const float boxMin[3], const float boxMax[3], const Matrix44& world, const Matrix44& projection,
                      float minClipDistance, float maxClipDistance, uint8_t mapKind, RefCounted* map, uint32_t color,
                      uint8_t blendMode);
    const Array<GFXProjectorRecord>& GetProjectors() const { return m_projectors; }
    void ClearProjectors() { m_projectors.RemoveAll(false); }

    // Geometry drawing: the bound buffers and material drawn as a base pass, additive passes
    // for further batches of lights and for the second light group, then one pass per
    // projector. Light lists 7 to 9 hold the lights of the pass being drawn. The third
    // argument is passed by the renderer and not read.
    bool     DrawGeometry(bool useDepthOffset, bool flipCulling, int32_t passFlags, float opacityFactor, float depthBias,
                          float lineWidth);
    // Group 1 or 2; false when a pass could not be set up, or the group has no lights and
    // something was drawn already.
    bool     DrawLightPasses(GFXDeviceContext* context, float depthBias, uint32_t group, bool drawn);
    bool     DrawProjectorPasses(GFXDeviceContext* context, float depthBias);
    // Geometry draws that drew their pass again with the previous draw's set-up, the world
    // matrix and the faded colours aside (nothing else of theirs differed from it).
    uint64_t GetRepeatedDraws() const { return m_repeatedDraws; }
    // A value of 0 only stores the triple; otherwise the bound geometry is drawn once.
    uint32_t DrawGeometryWithOverride(uint32_t value, void* first, void* second);
    // Set by the renderer when it added projectors for the object being drawn.
    void     SetProjectorsPresent(uint8_t present)
    {
        WriteDrawValue([present](SetterValues& v) { v.projectorsPresent = present; });
    }
    uint8_t  GetProjectorsPresent() const { return uint8_t(m_values.projectorsPresent); }
    // The lights a pass takes in all, with the normal and with the per-pixel limits: at most 6.
    void     SetLightsPerPass(bool perPixel, uint32_t count);
    uint32_t GetLightsPerPass(bool perPixel) const { return m_values.lightBudget[6 + (perPixel ? 1 : 0)]; }
    float    GetLineWidth() const { return m_values.lineWidth; }
    void     ResetDrawOverrides();
    uint32_t SetTextureCoordinateModifiers(float offsetU, float offsetV, float scaleU, float scaleV);
    const GFXTexCoordModifiers& GetTextureCoordinateModifiers() const { return m_texCoordModifiers; }
    // The overrides of the next draws. Their setters, and those of the fog and the draw
    // parameters below, move the draw-value count when a value changes (see WriteDrawValue), so
    // that a draw repeating the one before compares that count instead of the values. Two values
    // the renderer fades object by object do not move it: the specular override and whether
    // per-pixel lighting is allowed (a repeated draw reads what they decide itself).
    // Colour overrides: 0 emissive, 1 ambient, 2 diffuse, 3 specular (0xRRGGBBAA, the alpha
    // byte the weight).
    void SetColorOverride(uint32_t index, uint32_t color)
    {
        if (index >= 4 || m_colorOverrides[index] == color) return;
        m_colorOverrides[index] = color;
        if (index != 3) ++m_drawValueWrites;
    }
    const uint32_t* GetColorOverrides() const { return m_colorOverrides; }
    void SetShininessOverride(const GFXValueOverride& value)
    {
        WriteCounted(m_shininessOverride, value);
    }
    const GFXValueOverride& GetShininessOverride() const { return m_shininessOverride; }
    // 0 effect-map-1 factor, 1 opacity, 2 alpha reference, 3 normal strength.
    void SetValueOverride(uint32_t index, const GFXValueOverride& value)
    {
        if (index < 4) WriteCounted(m_valueOverrides[index], value);
    }
    const GFXValueOverride* GetValueOverrides() const { return m_valueOverrides; }
    // Effect map 0 (index 0) and effect map 1 (index 1).
    void SetTexCoordTransform(uint32_t index, const GFXTexCoordTransform& transform)
    {
        if (index >= 2 || SameTransform(m_texCoordTransforms[index], transform)) return;
        m_texCoordTransforms[index] = transform;
        ++m_drawValueWrites;
    }
    const GFXTexCoordTransform* GetTexCoordTransforms() const { return m_texCoordTransforms; }
    void SetMapOverride(uint32_t index, uint8_t kind, RefCounted* resource);
    const GFXMapOverride& GetMapOverride(uint32_t index) const { return m_mapOverrides[index]; }
    // The material of the next draws: one counted reference (null allowed).
    void         SetMaterial(GFXMaterial* material);
    GFXMaterial* GetMaterial() const { return m_boundMaterial; }
    GFXMaterial* GetBuiltinMaterial() const { return m_builtinMaterial; }
    GFXMaterial* GetLightPassMaterial() const { return m_lightPassMaterial; }
    // Scene values and per-draw parameters of the next draws.
    void SetFogOn(uint8_t on)
    {
        if (m_fogOn == on) return;
        m_fogOn = on;
        ++m_drawValueWrites;
    }
    uint8_t GetFogOn() const { return m_fogOn; }
    void    SetFog(const GFXFogSettings& fog);
    // The three switches the renderer sets object by object.
    void SetFogSwitches(uint8_t height, uint8_t distance, uint8_t option3)
    {
        if (m_fog.heightFog == height && m_fog.distanceFog == distance && m_fog.option3 == option3) return;
        m_fog.heightFog   = height;
        m_fog.distanceFog = distance;
        m_fog.option3     = option3;
        ++m_drawValueWrites;
    }
    // One value of the fog: SetFogValue(&GFXFogSettings::density, 0.5f).
    template <typename T, typename V>
    void SetFogValue(T GFXFogSettings::*field, V value)
    {
        WriteCounted(m_fog.*field, T(value));
    }
    const GFXFogSettings& GetFog() const { return m_fog; }
    // One draw parameter: SetDrawParameter(&GFXDrawParameters::projectionFlip, 1). Whether
    // per-pixel lighting is allowed has its own setter.
    template <typename T, typename V>
    void SetDrawParameter(T GFXDrawParameters::*field, V value)
    {
        WriteCounted(m_draw.*field, T(value));
    }
    void SetPerPixelAllowed(uint8_t allowed) { m_draw.perPixelAllowed = allowed; }
    const GFXDrawParameters& GetDrawParameters() const { return m_draw; }
    void     SetAmbientColor(uint32_t color) { WriteDrawValue([color](SetterValues& v) { v.ambient = color; }); }
    uint32_t GetAmbientColor() const { return m_values.ambient; }
    void     SetAnisotropyLevel(uint32_t level) { WriteDrawValue([level](SetterValues& v) { v.anisotropy = level; }); }
    uint32_t GetAnisotropyLevel() const { return m_values.anisotropy; }
    // Settings the game's options write: the textures' mipmap bias, the shadow casters'
    // slope-scaled depth bias and the two switches of the shader preset (the lights a pass
    // takes in all are SetLightsPerPass's).
    void     SetMipmapBias(float bias) { WriteDrawValue([bias](SetterValues& v) { v.mipmapBias = bias; }); }
    float    GetMipmapBias() const { return m_values.mipmapBias; }
    void     SetSlopeScaleDepthBias(uint8_t on) { m_slopeScaleDepthBias = on; }
    uint8_t  GetSlopeScaleDepthBias() const { return m_slopeScaleDepthBias; }
    void     SetShaderSwitches(uint8_t first, uint8_t second)
    {
        m_shaderSwitches[0] = first;
        m_shaderSwitches[1] = second;
    }
    // which: 0 the first switch, 1 the second.
    uint8_t  GetShaderSwitch(uint32_t which) const { return which < 2 ? m_shaderSwitches[which] : 0; }
    // The three shader capabilities (1 to 3) the shader preset reads: the generated-program
    // back-end has the second and third, not the first.
    uint8_t  GetShaderCapability(uint32_t which) const
    {
        return m_backEnd == kBackEndGLES2 && (which == 2 || which == 3) ? 1 : 0;
    }
    Array<const Matrix44*>& GetBoneMatrices() { return m_boneMatrices; }

    // A material draw: these four steps in this order, the draw call, then ResetDrawState.
    // Each is false when the draw must be skipped.
    bool UpdateProgramConstants();
    bool SetupVertexProcessing();
    // assignStages false: only the fragment features and the generic fragment program, with
    // the textures already on the stages left as they are (the shadow receivers' form).
    bool SetupFragmentProcessing(bool assignStages = true);
    // Binds the generic vertex program of the draw's features and, where programs are linked,
    // its pair with the generic fragment program.
    bool BindGenericProgramPair();
    bool BindGenericFragmentProgram() { return SetupFragmentProcessing(false); }
    void ResetDrawState();
    // The parts of the four steps.
    bool UploadMatrices();
    bool SetupPolygonOffset();
    bool SetupCulling();
    bool SetupBlending();
    bool SetupMaterialColors();
    bool SetupFixedLights();
    bool ComputeVertexFeatures();
    bool SetupVertexConstants();
    bool ComputeFragmentFeatures();
    bool SetupGenericFragmentStage(bool assignStages = true);
    bool UploadSkinMatrices();
    bool SkinVerticesOnCPU();
    bool SetupVertexStreams();
    // Binds a dynamic buffer that carries its own colours, unindexed and without tangents,
    // with the viewport, constants and streams set up for it (trails and vegetation quads).
    void BindDynamicColoredBuffer(GFXVertexBuffer* buffer);
    bool SetupLightmapStage(uint32_t stage);
    bool SetupEffectMap0Stage(uint32_t stage);
    bool SetupEffectMap1Stage(uint32_t stage);
    bool SetupNormalMapStage(uint32_t stage);
    bool SetupSpecularMapStage(uint32_t stage);
    // Wrap modes, filters and anisotropy of a stage by the material's addressing and filtering.
    bool SetupStageSampler(const GFXMaterial* material, uint32_t stage, bool noMipmaps, bool forceClamp);
    // Coordinate generation and texture matrix of a stage (rotation: centre u, centre v, angle).
    bool SetupStageTexCoords(const GFXMaterialMapParams* block, const float offset[2], const float scale[2],
                             const float rotation[3], uint32_t stage);
    const GFXVertexFeatures&   GetVertexFeatures() const { return m_vertexFeatures; }
    const GFXFragmentFeatures& GetFragmentFeatures() const { return m_fragmentFeatures; }
    float    GetDrawOpacity() const { return m_drawOpacity; }
    bool     IsSkinned() const { return m_skinned != 0; }
    bool     IsSkinnedInProgram() const { return m_skinnedInProgram != 0; }
    bool     IsColorStreamBound() const { return m_colorStreamBound != 0; }
    uint32_t GetSkinningFirstVertex() const { return m_skinningFirstVertex; }
    uint32_t GetSkinningNextVertex() const { return m_skinningNextVertex; }
    // A material colour m after an override o whose alpha byte is its weight (0xRRGGBBAA).
    // Nearly every draw has no override (weight 0): that case stays inline.
    static uint32_t ApplyColorOverride(uint32_t m, uint32_t o) { return (o & 0xFF) == 0 ? m : BlendColorOverride(m, o); }
    static uint32_t BlendColorOverride(uint32_t m, uint32_t o);
    // The bound material's diffuse (0) or specular (1) colour after its override. Several steps
    // of every draw read them: each is blended again only when the colour or its override
    // changed.
    uint32_t OverriddenColor(uint32_t which) const;
    // Both at once, as every geometry draw takes them.
    void OverriddenColors(uint32_t& diffuse, uint32_t& specular) const;

    // The font text drawing uses when it is given none: one counted reference (null allowed),
    // given back at shut-down.
    uint32_t SetDefaultFont(GFXFont* font);
    GFXFont* GetDefaultFont() const { return m_defaultFont; }

    // Shared geometry, built-in textures and sample vectors.
    bool ReserveDynamicVertices(uint32_t count) { return ReserveVertices(kDynamicLine, count); }
    bool Reserve2DVertices(uint32_t count) { return ReserveVertices(kDynamic2D, count); }
    bool ReserveSkinningVertices(uint32_t count) { return ReserveVertices(kDynamicSkinning, count); }
    bool ReserveParticleVertices(uint32_t count) { return ReserveVertices(kDynamicParticles, count); }
    bool ReserveParticleFrameVertices(uint32_t count) { return ReserveVertices(kDynamicParticleFrames, count); }
    bool ReserveTrailVertices(uint32_t count) { return ReserveVertices(kDynamicTrail, count); }
    bool ReserveQuadVertices(uint32_t count) { return ReserveVertices(kDynamicQuad, count); }
    GFXVertexBuffer* GetDynamicBuffer(uint32_t which) const { return m_dynamicBuffers[which]; }
    uint32_t& Get2DFirstVertex() { return m_2DFirstVertex; }
    uint32_t& Get2DNextVertex() { return m_2DNextVertex; }
    GFXVertexBuffer* GetRectangleVertexBuffer(float x, float y, float width, float height);
    GFXVertexBuffer* GetDiscVertexBuffer(float x, float y, float width, float height, uint32_t segments);
    // The most buffers each of the rectangle and disc caches keeps.
    static constexpr uint32_t kMaxCachedShapes = 256;
    uint32_t GetCachedRectangleCount() const { return m_rectangleBuffers.GetCount(); }
    uint32_t GetCachedDiscCount() const { return m_discBufferCount; }
    bool GetRandomDirectionTexture();
    bool GetLightPassResources();
    GFXTexture* GetBuiltinTexture() const { return m_builtinTexture; }
    GFXTexture* GetRandomDirectionTextureObject() const { return m_randomDirectionTexture; }
    GFXTexture* GetLightPassTexture(uint32_t index) const { return m_lightPassTextures[index]; }
    const float* GetSampleVector(uint32_t index) const { return m_sampleVectors[index]; }

    // Writes the stencil mask of alternate pixel rows (or columns) over the viewport.
    bool BuildInterlaceStencil(bool rows);
    // The vertices of the interlace lines over an extent of pixels: the extent rounded down to
    // an even number, never more than the room reserved for them.
    static uint32_t InterlaceVertexCount(uint32_t extent, uint32_t room);

    // Shader programs: keys, the six caches, creation, binding and the name lists.
    static constexpr uint32_t kProgramNameLength = 21;
    // Sizes of the buffer that holds a generated program text and of its line buffer.
    static constexpr uint32_t kProgramTextBufferSize = 65536;
    static constexpr uint32_t kProgramLineBufferSize = 4096;
    // The name of a program ("G" or "S", the key, ".vps" or ".fps") and its terminating zero.
    static void FormatProgramName(char (&out)[kProgramNameLength + 1], char letter, ProgramKey key, bool fragment);
    ProgramKey ComputeGenericVertexProgramKey(const GFXVertexFeatures& features) const;
    ProgramKey ComputeGenericFragmentProgramKey(const GFXFragmentFeatures& features) const;
    bool CreateGenericVertexProgram(ProgramKey key);
    bool CreateSpecialVertexProgram(ProgramKey key);
    bool CreateGenericFragmentProgram(ProgramKey key);
    bool CreateSpecialFragmentProgram(ProgramKey key);
    bool LinkGenericProgram(const LinkedProgramKey& key);
    bool LinkSpecialProgram(const LinkedProgramKey& key);
    bool LinkSpecialProgramPair(ProgramKey vertexKey, ProgramKey fragmentKey);
    // Makes a special pair current, creating and linking what the caches lack.
    bool BindSpecialProgram(ProgramKey vertexKey, ProgramKey fragmentKey);
    void DestroyVertexPrograms();
    void DestroyFragmentPrograms();
    void DestroyLinkedPrograms();
    void DestroyAllPrograms();
    // Lists of program names separated by single spaces (see GFXDevice_Programs.cpp).
    void          CompileProgramList(const char* list, uint32_t length);
    static String EstimateProgramVariations(const char* list, uint32_t length);
    String        GetCompiledProgramList() const;
    String        GetFailedProgramList() const;
    void          SetDumpPrograms(uint8_t flag) { m_dumpPrograms = flag; }
    uint8_t       GetDumpPrograms() const { return m_dumpPrograms; }
    void          DumpProgramSource(ProgramKey key, const char* source, bool special, bool fragment);
    // Programs stored compiled in a game's pack; this back-end has none to read.
    bool          PreloadPackedPrograms(PakFile* pack);
    const VertexProgramCache&   GetVertexProgramCache(bool special) const { return special ? m_specialVertexPrograms : m_genericVertexPrograms; }
    const FragmentProgramCache& GetFragmentProgramCache(bool special) const { return special ? m_specialFragmentPrograms : m_genericFragmentPrograms; }
    const LinkedProgramCache&   GetLinkedProgramCache(bool special) const { return special ? m_specialLinkedPrograms : m_genericLinkedPrograms; }
    // The graphics context handed to native plug-ins: none, as the context is not shared here.
    void* GetNativeContext() const { return nullptr; }
    // Display queries, answered by the back-end.
    const char* GetAdapterName() const;
    bool GetCurrentScreenResolution(uint16_t& width, uint16_t& height) const;
    bool GetDisplayModes();  // refreshes the list below; true when it holds a mode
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
    friend class GFXDeviceGLES2;

    // One pass of a geometry draw: the four set-up steps, the draw call and the reset; false
    // when a step failed and nothing was drawn.
    bool DrawMaterialPass();

    // Everything the program features of a material draw are computed from, copied by value
    // (a material or buffer changed in place, or a new one at a freed one's address, differs
    // here too). Compared as bytes: every member is written, padding included.
    // The render states the constants' step set, in order.
    struct StateRecord
    {
        static constexpr uint32_t kStates = 16;
        uint32_t count;
        bool     overflow;
        uint32_t states[kStates];
        uint32_t values[kStates];
    };
    StateRecord m_stateRecord = {};
    struct SetUpInputs
    {
        const GFXMaterial*     material;
        const GFXVertexBuffer* vertexBuffer;
        const void*            mapOverrides[4];
        const GFXTexture*      normalMap;
        const void*            maps[4];        // the material's two effect maps, normal and specular map
        uint32_t materialFlags;
        uint32_t materialFlagsExt;
        uint32_t diffuse;
        uint32_t specular;
        uint32_t fresnel;
        float    effectIntensity;
        uint32_t colorOverrides[2];     // whether diffuse, specular show after their overrides
        float    valueOverrides[4];     // effect map 1 and normal strength: weight, value
        uint32_t boneCount;
        uint32_t lightCounts[3];        // the pass's directional, point and secondary lists
        uint32_t units;                 // texture units and vertex uniforms of the caps
        uint32_t vertexUniforms;
        // What the render states of the constants' step are made of besides: the material's
        // emissive and ambient colours, their overrides, the scene's ambient colour, the depth
        // bias, opacity factor and line width, and the opacity, alpha reference and shininess
        // overrides (value, weight).
        uint32_t emissive, ambient;
        uint32_t baseOverrides[2];
        uint32_t sceneAmbient;
        float    depthBias, opacityMultiplier, lineWidth;
        float    opacityOverride[2], referenceOverride[2], shininessOverride[2];
        // What the texture stages are made of besides.
        GFXTexCoordTransform transforms[2];
        uint32_t             anisotropy;
        uint16_t lightFlags[6];         // the first three of the point and secondary lists
        uint8_t  drawFlags[9];          // GFXDrawParameters from forcedOffset on
        uint8_t  materialType;
        uint8_t  params[2];             // effect maps' coordinate generation, 0xFF without
        uint8_t  vertexComponents;      // bit 0 a buffer, bit 1 second coordinates, bit 2 weights
        uint8_t  influences;
        uint8_t  colorComponents;       // bit 0 a buffer, bit 1 colours
        uint8_t  tangents;
        uint8_t  lightmap;              // bit 0: texture, bit 1: coordinates
        uint8_t  normalMapFormat;
        uint8_t  fog[4];                // on with density, distance, height, option 3
        uint8_t  capabilities;          // generated vertex, fragment programs; linked programs
        uint8_t  opacity, opacityThreshold, shininess;  // the material's
        uint8_t  depthWrite;            // the device's switch
        uint8_t  effectMap0Alpha;       // the texture effect map 0 blends by has alpha
        uint8_t  overrideKinds[4];      // of the map overrides
        uint8_t  addressing, filtering; // the material's texture addressing and filtering modes
        uint8_t  pad[6];
    };
    // What the last material draw derived from its inputs: its features and the programs they
    // selected. A draw with the same inputs takes them over and computes only what changes per
    // draw (matrices, states, stages, constants); any program destruction forgets them.
    struct KeptSetUp
    {
        bool                  valid;
        SetUpInputs           inputs;
        GFXVertexFeatures     vertexFeatures;
        GFXFragmentFeatures   fragmentFeatures;
        uint8_t               skinned;
        uint8_t               skinnedInProgram;
        VertexProgramRecord   vertexProgram;
        FragmentProgramRecord fragmentProgram;
        LinkedProgramRecord*  linkedProgram;  // null on devices without linked programs
        StateRecord           states;         // what the constants' step set of its inputs
        float                 drawOpacity;
    };
    void CaptureSetUpInputs(SetUpInputs& in) const;
    // The constants' step of a draw whose inputs are those kept: the matrices, the culling and
    // the lit colours of this draw, the other render states as kept (set again unless the
    // context holds them still: statesHeld).
    bool ApplyKeptConstants(const SetUpInputs& inputs, bool statesHeld);
    // Its first steps, shared with a repeated draw: this draw's matrices and culling, the kept
    // render states (set again unless the context holds them still) and opacity.
    void ApplyKeptMatricesAndStates(GFXDeviceContext* context, bool statesHeld);
    // Whether the current context's pending render states are the kept ones.
    bool KeptStatesPending() const;
    // Sets a render state of the constants' step that its captured inputs decide alone, and
    // records it for the next draws of the same inputs.
    void SetKeptState(GFXDeviceContext* context, uint32_t state, uint32_t value);
    // Whether the texture effect map 0 blends by (its override's or the material's) has alpha.
    bool EffectMap0HasAlpha() const;
    // Whether the context's fixed light entries are those SetupFixedLights would make of the
    // pass's D directional, P point and S secondary lights.
    bool SameFixedLights(const Array<GFXDirectionalLightEntry>& directional, const Array<GFXPointLightEntry>& point,
                         uint32_t D, uint32_t P, uint32_t S) const;
    // The set-up of a draw whose inputs are those kept: false when it cannot be drawn.
    // repeated: a draw whose inputs RepeatHolds found to be the recorded ones, but for the
    // context's lit colours (the fragment registers' inputs are the recorded ones but for those).
    bool ReuseKeptSetUp(bool repeated = false);
    // What the last geometry draw was made of, when it drew one base pass of the kept set-up
    // and nothing else: a geometry draw of the same inputs but for the world matrix and what
    // the renderer fades object by object (the specular override's colour, per-pixel lighting
    // by screen size: only whether they show counts) plans no passes and captures and compares
    // no set-up inputs; it sets what the world matrix and the faded colours decide and draws
    // the kept set-up's pass again.
    //
    // Every value of the set-up that is written through a setter of the device (the overrides,
    // the fog, the draw parameters, the bound buffers, the depth switch and the SetterValues)
    // is compared by the count those setters move when a value changes (m_drawValueWrites); the
    // capabilities and the context's fixed light entries by their write counts; the light lists
    // by their write count, or light by light once written; the material and the vertex buffers'
    // contents by their stamps; the light records, which the renderer changes in place, by
    // value. An input of the set-up missing here would let a draw of another set-up pass for a
    // repeat: a new input of the set-up joins this record as it joins the captured inputs, or
    // gets a setter that moves the count.
    static constexpr uint32_t kRepeatLights = 4;
    struct RepeatRecord
    {
        bool                    valid;
        const GFXDeviceContext* context;
        const GFXMaterial*      material;
        uint64_t                materialStamp;
        uint64_t                bufferStamps[3];  // vertex, colour, tangent (the count holds the buffers)
        uint64_t                capsWrites;
        uint64_t                fixedLightWrites;
        uint64_t                drawValueWrites;
        uint64_t                lightListWrites;
        uint32_t                boneCount, projectors;
        float                   depthBias;
        uint8_t                 backEnd;
        uint8_t                 derived;  // RepeatDerivedBits
        uint8_t                 normalMapFormat;
        uint8_t                 effectMap0Alpha;
        // Textures have no stamp: effect map 0's and the normal map's, where their formats alone
        // decide the two values above (null: those are worked out again), and those formats.
        const GFXTexture*       formatTextures[2];
        uint8_t                 formats[2];
        // The fragment registers' inputs as the recorded pass captured them.
        GFXFragmentRegisterInputs fragmentInputs;
        uint32_t                lighting;  // the fixed lighting state the pass set
        uint32_t                fixedLights[2];  // the context's directional and point entries
        uint8_t                 listCounts[kLightListCount];
        uint32_t                lightCount;
        const GFXLightRecord*   lights[2 * kRepeatLights];  // the renderer's lists, then the pass's
        GFXLightRecord          lightValues[2 * kRepeatLights];
    };
    RepeatRecord m_repeat = {};
    // The fragment registers' inputs of the last material pass, as it captured them.
    GFXFragmentRegisterInputs m_capturedFragmentInputs = {};
    // Setter values the set-up reads besides the overrides, fog and draw parameters: each
    // writes through WriteDrawValue, which moves m_drawValueWrites when the block changes. A
    // value the set-up comes to read joins this block or gets a setter of its own that moves
    // the count; one that others write in place joins the record's compared values.
    struct SetterValues
    {
        uint32_t lightBudget[8];  // per kind and in all, with the normal and the per-pixel limits
        uint32_t ambient;         // the scene's ambient colour
        uint32_t anisotropy;
        float    mipmapBias;
        float    lineWidth;
        uint32_t projectorsPresent;
    };
    SetterValues m_values = {{3, 6, 3, 6, 3, 6, 6, 6}, 0x000000FF, 1, 0.0f, 1.0f, 0};
    uint64_t     m_drawValueWrites = 0;
    template <typename Change>
    void WriteDrawValue(Change change)
    {
        SetterValues next = m_values;
        change(next);
        if (std::memcmp(&next, &m_values, sizeof(next)) == 0) return;
        m_values = next;
        ++m_drawValueWrites;
    }
    template <typename T>
    static bool SameBytes(const T& a, const T& b)
    {
        return std::memcmp(&a, &b, sizeof(T)) == 0;
    }
    // One counted value: written, and the draw-value count moved, only when it changes.
    template <typename T>
    void WriteCounted(T& slot, const T& next)
    {
        if (SameBytes(slot, next)) return;
        slot = next;
        ++m_drawValueWrites;
    }
    // A coordinate transform's values, without its last byte, padding (which whole-record
    // copies may or may not carry): four words, the top byte of the last one left out.
    static bool SameTransform(const GFXTexCoordTransform& a, const GFXTexCoordTransform& b)
    {
        static_assert(sizeof(GFXTexCoordTransform) == 32 && offsetof(GFXTexCoordTransform, useRotation) == 30,
                      "seven floats and three bytes");
        uint64_t x[4], y[4];
        std::memcpy(x, &a, sizeof(x));
        std::memcpy(y, &b, sizeof(y));
        return ((x[0] ^ y[0]) | (x[1] ^ y[1]) | (x[2] ^ y[2]) | ((x[3] ^ y[3]) & 0x00FFFFFFFFFFFFFFull)) == 0;
    }
    uint64_t     m_capsWrites       = 0;
    uint64_t     m_fixedLightWrites = 0;
    // What the set-up derives from the faded values: per-pixel lighting, whether the diffuse
    // and specular colours show and whether the lights add anything.
    uint8_t RepeatDerivedBits(uint32_t diffuse, uint32_t specular) const;
    uint8_t NormalMapFormat() const;
    // Effect map 0's texture where its format alone decides whether it has alpha: the
    // material's own still texture, not overridden (null otherwise).
    const GFXTexture* EffectMap0StillTexture() const;
    // Whether the draw about to be made repeats the recorded one (diffuse and specular: the
    // overridden colours of this draw).
    bool RepeatHolds(const GFXDeviceContext* context, float depthBias, uint32_t diffuse, uint32_t specular) const;
    // Whether the light lists hold the recorded lights, list by list: for lists written since
    // the record (the renderer empties and fills them again item by item where its lights are
    // not all directional).
    bool SameLightLists(const RepeatRecord& record) const;
    void KeepRepeat(const GFXDeviceContext* context, float depthBias, uint32_t diffuse, uint32_t specular);
    // The recorded draw's pass with this draw's world matrix and faded colours.
    bool DrawRepeatedPass(GFXDeviceContext* context, float depthBias, uint32_t diffuse, uint32_t specular);
    // Material passes drawn, so that a geometry draw knows how many it made.
    uint32_t m_materialPasses = 0;
    uint64_t m_repeatedDraws  = 0;
    // The texture stages of the generic fragment program, as the fragment features place them.
    void AssignGenericStages(GFXDeviceContext* context);
    // The stages the last material draw assigned. Only stages made of still textures and the
    // device's coordinate transforms are kept: clips, movies, render and pixel maps, the scene
    // colour, lightmaps and the materials' coordinate blocks (waves, world and projection
    // planes) change without any input of the set-up changing. What they are made of is part
    // of the set-up's inputs (the maps, overrides, transforms, sampler modes; the features
    // place them): stages assigned in a draw of the kept set-up's inputs are those of a draw
    // that takes the kept set-up over.
    struct KeptStages
    {
        static constexpr uint32_t kStages = 8;
        bool                    valid;
        bool                    steady;  // cleared while assigning by anything not kept
        const GFXDeviceContext* context;
        uint8_t                 used;               // the stages up to the last that bound one
        const GFXTexture*       textures[kStages];  // what each stage bound (null: nothing)
        uint32_t                images[kStages];    // and that texture's image, state and levels
        uint8_t                 states[kStages];
        uint8_t                 mips[kStages];
        uint8_t                 texGen[4];          // the vertex features' bytes the stages wrote
        uint8_t                 texMatrix[4];
    };
    // Whether the kept stages' textures bind the images they bound.
    bool SameStageTextures(const KeptStages& kept) const;
    // The stages of a kept set-up, assigned again only if their textures or the context's
    // stages changed since the last material draw.
    void AssignKeptStages(GFXDeviceContext* context);
    void NoteStageTexture(uint32_t stage, const GFXTexture* texture);
    // The fog colour register of the generic fragment programs (0xRRGGBBAA).
    void WriteFogConstant(uint32_t color);
    // The common steps of the post-effect passes: the quad's coordinates unchanged, a texture
    // on a stage (written only when it differs), and the one fan draw of the quad.
    void SetPostEffectCoordinates();
    void SetPostEffectStage(uint32_t stage, GFXTexture* texture);
    void DrawPostEffectQuad();
    bool DrawBlurPass(GFXTexture* texture, uint32_t blendMode, float opacity, float spread, bool vertical);

    bool ReserveVertices(uint32_t which, uint32_t count);
    // The two ends of a 2D shape: the vertices just written into the 2D ring, or a cached
    // unit shape (a draw count of 0 draws all its vertices) scaled onto the corners.
    uint32_t Draw2DStreamed(uint32_t first, uint32_t count, uint32_t primitive);
    uint32_t Draw2DCached(GFXVertexBuffer* cached, uint32_t drawCount, uint32_t primitive, float x0, float y0, float x1,
                          float y1);
    void FillNewVertices(uint32_t which, uint32_t from, uint32_t to);
    void ReleaseBoundResources();
    void ReleaseSharedGeometry();
    // Releases the least recently used cached rectangle (disc) that is not bound for drawing.
    void ReleaseOldestRectangle();
    void ReleaseOldestDisc();
    void FillSampleVectors();
    bool CreateBuiltinTexture();
    bool CreateBuiltinMaterial();
    // A material listed among the resource factory's temporary resources (a plain one when
    // no kernel runs).
    static GFXMaterial* CreateTemporaryMaterial();
    // The light counts of the pass that programs and uploads address: at most 3 of each
    // kind and 6 in all, directional lights kept first, then point lights.
    void GetPassLightCounts(uint32_t& directional, uint32_t& point, uint32_t& secondary) const;
    bool IsPerPixelLit() const;
    // The fragment registers of a generic fragment stage, once its program is bound.
    void SetFragmentProgramConstants();
    // What the fixed fragment registers are written from, and their writes from it (the
    // per-pixel lights' registers follow in SetFragmentProgramConstants).
    void CaptureFragmentRegisterInputs(const GFXDeviceContext* context, GFXFragmentRegisterInputs& in) const;
    void WriteFragmentRegisters(GFXDeviceContext* context, const GFXFragmentRegisterInputs& in);
    // The texture of a map (kind 1 texture .. 5 pixel map): a clip at the device time (or its
    // first frame); noMipmaps is set for textures sampled without their levels.
    GFXTexture* ResolveMap(uint8_t kind, RefCounted* resource, bool firstClipFrame, bool& noMipmaps) const;
    bool ApplyStageTexCoords(const GFXStageCoordSource* block, const float offset[2], const float scale[2],
                             const float rotation[3], uint32_t stage);
    bool SetupEffectMapStage(uint32_t index, uint32_t stage);
    bool SetupSurfaceMapStage(uint32_t index, uint32_t stage);

    uint8_t          m_backEnd;
    uint8_t          m_initialized;
    uint8_t          m_renderingDisabled;
    GFXDeviceCaps    m_caps;
    GFXRenderTarget* m_defaultRenderTarget;
    Array<uint32_t>  m_liveVertexBuffers;
    Array<uint32_t>  m_liveIndexBuffers;
    Array<uint32_t>  m_liveRenderBuffers;
    Array<uint32_t>  m_liveTextures;
    Array<uint32_t>  m_validDisplayModes;
    float            m_unitFloat;
    uint32_t         m_shadowColor;
    uint32_t         m_clearColor;
    uint8_t          m_generatedVertexPrograms;
    uint8_t          m_generatedFragmentPrograms;
    uint8_t          m_swapInterval;
    uint8_t          m_stereoEye;
    GFXRenderTarget* m_currentRenderTarget;
    Timer            m_frameTimer;
    uint8_t          m_dumpPrograms;
    uint8_t          m_postEffect;
    uint8_t          m_postEffectFlip; // 0: this device draws post-effects upright

    // Matrices and camera.
    Matrix44   m_projection;
    Matrix44   m_view;
    Matrix44   m_view2;
    Matrix44   m_world;
    Matrix44   m_world2;
    Vector3    m_cameraPosition;
    Quaternion m_cameraRotation;
    Vector3    m_cameraScale;
    Vector3    m_cameraShear;
    Vector3    m_cameraAxes[3];
    Array<const Matrix44*> m_boneMatrices;

    // Bound resources of the next draw (counted).
    GFXVertexBuffer* m_boundVertexBuffer;
    GFXVertexBuffer* m_boundColorBuffer;
    GFXVertexBuffer* m_boundTangentBuffer;
    GFXIndexBuffer*  m_boundIndexBuffer;
    GFXVertexBuffer* m_boundLightmapCoordBuffer;
    GFXTexture*      m_boundLightmapTexture;
    uint32_t         m_primitiveType;
    uint8_t          m_partialIndices;
    GFXDynamicMode   m_dynamicModes[5];
    GFXDynamicMode   m_dynamicMode2Second;
    GFXVertexBuffer* m_dynamicMode2Buffers[2];

    // Lights, projectors and overrides.
    Array<const GFXLightRecord*> m_lightLists[kLightListCount];
    // Moves with every change of a light list: AddLight, ClearLights and every list handed out
    // for change (the passes fill theirs so). Reads of the device's own go through LightList.
    uint64_t                     m_lightListWrites = 0;
    const Array<const GFXLightRecord*>& LightList(uint32_t list) const { return m_lightLists[list - 1]; }
    Array<GFXProjectorRecord>    m_projectors;
    GFXTexCoordModifiers m_texCoordModifiers;
    uint32_t             m_colorOverrides[4] = {};
    GFXValueOverride     m_shininessOverride = {};
    GFXMapOverride       m_mapOverrides[4]    = {};
    GFXFont*             m_defaultFont;
    Array<uint16_t>      m_textGlyphs;   // count == capacity; reused by every text draw
    GFXValueOverride     m_valueOverrides[4] = {};
    GFXTexCoordTransform m_texCoordTransforms[2] = {{{0.0f, 0.0f}, {1.0f, 1.0f}, {0.0f, 0.0f, 0.0f}, 0, 1, 0},
                                                    {{0.0f, 0.0f}, {1.0f, 1.0f}, {0.0f, 0.0f, 0.0f}, 0, 1, 0}};
    uint8_t              m_softParticles;
    uint8_t              m_lowResolutionParticles;

    // The material draw.
    GFXMaterial*        m_boundMaterial;
    GFXMaterial*        m_builtinMaterial;
    GFXMaterial*        m_lightPassMaterial;
    GFXFogSettings      m_fog;
    GFXDrawParameters   m_draw;
    uint8_t             m_slopeScaleDepthBias = 0;
    uint8_t             m_shaderSwitches[2] = {0, 0};
    float               m_drawOpacity;
    uint8_t             m_skinned;
    uint8_t             m_skinnedInProgram;
    uint8_t             m_colorStreamBound;
    uint32_t            m_skinningFirstVertex;
    uint32_t            m_skinningNextVertex;
    GFXVertexFeatures   m_vertexFeatures;
    GFXFragmentFeatures m_fragmentFeatures;
    KeptSetUp           m_kept = {};
    // The context's state-write count as the last material draw left it, and whether its
    // pending states were the kept ones then: no write since, and they still are.
    uint64_t            m_keptStatesAt   = 0;
    bool                m_keptStatesHeld = false;
    KeptStages          m_keptStages = {};
    // What the viewport of the last geometry draw was computed from and what it gave: a draw
    // into the same window target, at the same size and rectangle, whose context still holds
    // the same viewport and scissor states, computes nothing again. Draws into textures and
    // offscreen framebuffers always compute it.
    struct KeptViewport
    {
        bool                    valid;
        const GFXRenderTarget*  target;
        const GFXDeviceContext* context;  // the target's
        const GFXDeviceContext* current;
        uint16_t                size[2];
        float                   rectangle[4];
        uint16_t                viewport[4];
        float                   aspect;
        int16_t                 rotation;
        bool                    flip;
        uint32_t                states[8];  // viewport x, y, width, height; scissor the same
    };
    KeptViewport        m_keptViewport = {};
    // What the streams of the last material draw were set from: the same buffers in the same
    // states (their stamps) onto a context whose streams no one changed since set them to the
    // same values again. Only draws from buffers as they are are kept: skinning on the
    // processor and lightmap coordinates (whose set selector has no stamp) set them every draw.
    struct KeptStreams
    {
        const GFXDeviceContext* context;  // null: nothing kept
        uint64_t                streamWrites;
        const GFXVertexBuffer*  buffers[3];  // vertex, tangent (when its stream is set), colour
        uint64_t                stamps[3];
        uint8_t                 skinnedInProgram;
        uint8_t                 colorStreamBound;
    };
    KeptStreams         m_keptStreams = {};
    // SetupVertexStreams past the check of the kept streams.
    bool SetStreams(GFXDeviceContext* context, bool keepable, const GFXVertexBuffer* tangents);
    bool ViewportStillHolds() const;
    void KeepViewport();
    // The blends OverriddenColor made, by colour (diffuse, specular) and by the override's
    // weight byte: the renderer fades the specular override object by object, and its weights
    // are few; an entry serves while the material colour and the whole override are its own.
    struct ColorBlend
    {
        uint32_t color, override, result;
    };
    mutable ColorBlend  m_colorBlends[2][256] = {};
    uint32_t KeptColorBlend(uint32_t which, uint32_t m, uint32_t o) const;
    // The emissive and ambient colours after their overrides and the scene's ambient colour,
    // and the base colour SetupMaterialColors made of them.
    struct BaseColor
    {
        uint32_t emissive, ambient, sceneAmbient, result;
        bool     known;
    };
    BaseColor           m_baseColor = {};

    // Shared geometry and built-in resources.
    GFXVertexBuffer* m_dynamicBuffers[kDynamicCount];
    uint32_t         m_2DFirstVertex;
    uint32_t         m_2DNextVertex;
    // The rectangles and discs of texture rectangles, each stamped with the use that last
    // asked for it. A background scrolled every frame asks for a new texture rectangle each
    // time, so each cache keeps at most kMaxCachedShapes buffers and releases the least
    // recently used one to make room.
    struct CachedShape
    {
        GFXVertexBuffer* buffer;
        uint64_t         lastUse;
    };
    HashTable<uint64_t, CachedShape> m_rectangleBuffers;
    // Discs are keyed by their exact rectangle, then by their segment count.
    HashTable<HashKey128, HashTable<uint32_t, CachedShape>> m_discBuffers;
    uint32_t         m_discBufferCount = 0;
    uint64_t         m_shapeUseClock   = 0;
    GFXTexture*      m_builtinTexture;
    GFXTexture*      m_randomDirectionTexture;
    GFXTexture*      m_lightPassTextures[2];
    float            m_sampleVectors[kSampleVectorCount][4];

    // Framebuffers.
    HashTable<uint32_t, GFXRenderTargetRecord> m_offscreenTargets;
    HashTable<uint32_t, GFXRenderTargetRecord> m_rttObjects;
    GFXFramebufferBinding m_rttBinding;
    uint32_t              m_failingBeginRTT = 0;
    GFXFramebufferBinding m_offscreenBinding;
    Array<GFXRenderTargetRecord> m_restoreRTTs;
    Array<GFXRenderTargetRecord> m_restoreOffscreenTargets;

    // Viewport and frame.
    float    m_viewRectangle[4];
    uint16_t m_targetWidth;
    uint16_t m_targetHeight;
    float    m_aspectRatio;
    float    m_pixelAspectRatio = 1.0f;
    uint16_t m_viewport[4];
    float    m_viewportSize[2];
    float    m_viewportInverse[2];
    int16_t  m_viewportRotation;
    uint8_t  m_rotationFlag     = 0;
    uint8_t  m_colorWrite[4];
    uint8_t  m_depthTest;
    uint8_t  m_depthWrite;
    uint8_t  m_inScene;
    uint8_t  m_fogOn;
    float    m_deviceTime;
    GFXFrameStatistics m_frameStats;
    GFXFrameStatistics m_lastFrameStats;

    // Generated program texts are written here, a line at a time through the line buffer;
    // each generation overwrites the previous text.
    char m_programTextBuffer[kProgramTextBufferSize];
    char m_programLineBuffer[kProgramLineBufferSize];

    // The six program caches.
    VertexProgramCache   m_genericVertexPrograms;
    VertexProgramCache   m_specialVertexPrograms;
    FragmentProgramCache m_genericFragmentPrograms;
    FragmentProgramCache m_specialFragmentPrograms;
    LinkedProgramCache   m_genericLinkedPrograms;
    LinkedProgramCache   m_specialLinkedPrograms;

    // Shadow receivers: what the shadow manager sets for the receivers of one light.
    GFXTexture* m_shadowDepthMaps[kShadowCascades] = {};
    GFXTexture* m_shadowColorMaps[kShadowCascades] = {};
    Matrix44    m_shadowMatrices[kShadowCascades]  = {Matrix44::Identity(), Matrix44::Identity(), Matrix44::Identity(),
                                                      Matrix44::Identity()};
    float       m_shadowSplits[kShadowCascades]    = {};
    float       m_shadowFadeStart      = 0.0f;
    float       m_shadowFadeEnd        = 0.0f;
    float       m_shadowFilterRadius   = 0.0f;
    uint8_t     m_shadowPCFSamples     = 0;
    uint8_t     m_shadowLightDirection = 0;
    uint8_t     m_shadowReceiving      = 0;
    // The receiver programs of the draws (one cascade, two cascades) and their fall-backs.
    bool ChooseShadowReceiverPrograms(uint32_t cascades, bool local, const Vector3* lightDirection,
                                      const Vector3* lightPosition, float lightRange, float depthBias, bool fade,
                                      ProgramKey& vertex, ProgramKey& fragment);
    bool DrawShadowReceiverGeneric();
    bool DrawOceanGeneric();
};
