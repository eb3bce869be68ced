/*
 * Runs the life of the graphics device and forwards resource work to the OpenGL ES 2.0 back end.
 * Init logs the system, picks a back end and creates the window; ReadGLCapabilities then fills the
 * capability table, marks the device initialised and makes it the active one. Without a back end,
 * object creation fails; without the initialised flag, destruction does nothing. The current and
 * the default render target each hold a reference of their own. Shutdown therefore has to release
 * GL objects before it drops the targets and clears the flag.
 */
#include "EngineCore/LowLevel/Graphics/GFXDevice.h"
#include "EngineCore/LowLevel/Core/Log.h"
#include "EngineCore/LowLevel/Core/SystemInfo.h"
#include "EngineCore/LowLevel/Graphics/GFXDevice/GLES2/GFXDeviceGLES2.h"
#include "EngineCore/LowLevel/Graphics/GFXDevice/GLES2/GLES2Functions.h"
#include "EngineCore/LowLevel/Graphics/GFXDeviceContext.h"
#include "EngineCore/LowLevel/Graphics/GFXFont.h"
#include "EngineCore/LowLevel/Graphics/GFXIndexBuffer.h"
#include "EngineCore/LowLevel/Graphics/GFXRenderTarget.h"
#include "EngineCore/LowLevel/Graphics/GFXTexture.h"
#include "EngineCore/LowLevel/Graphics/GFXVertexBuffer.h"
#include <cstring>

namespace
{
const char* const kSeparator = "--------------------------------------------";
const char* const kDumpLine  = "========================================================";

// Operating-system kind of this platform; kind 7 would turn off the polygon-offset bias.
constexpr uint32_t kOSKind = 23;
// Extension names longer than this are not logged.
constexpr size_t kMaxLoggedExtensionLength = 127;

// Capability flags that are 1 on OpenGL ES 2.0 whatever the driver says.
constexpr uint8_t kFixedOnFlags[] = {2, 3, 4, 13, 14, 16, 17, 18, 20, 27, 33, 38, 39, 44, 45,
                                     47, 49, 50, 51, 52, 65, 66, 74, 80, 86, 89};

// Not owned. ReadGLCapabilities points it at the latest device to come up, and a device that goes
// away clears it only if it still points at that device.
GFXDevice* g_activeDevice = nullptr;

// The result can be null, so callers substitute an empty string or pass it to a helper that
// accepts null.
const char* GLText(GLenum name)
{
    const GLubyte* text = g_gles2.GetString(name);
    return text ? reinterpret_cast<const char*>(text) : nullptr;
}

// A null extension string counts as having no extensions.
bool HasExtension(const char* extensions, const char* name)
{
    return extensions && std::strstr(extensions, name) != nullptr;
}

// strncpy writes no terminator when the source fills the space, so the last byte is set by hand:
// with size 8, "Mali-G710" becomes "Mali-G7". A null source gives an empty string. The size must
// be at least 1.
void CopyText(char* to, size_t size, const char* from)
{
    to[0] = 0;
    if (!from) return;
    std::strncpy(to, from, size - 1);
    to[size - 1] = 0;
}

// The value starts at 0 so that a query the driver rejects, which writes nothing, reads as 0.
// Negative answers also become 0 instead of huge unsigned numbers.
uint32_t QueryUnsigned(GLenum name)
{
    GLint value = 0;
    g_gles2.GetIntegerv(name, &value);
    return value > 0 ? uint32_t(value) : 0;
}

// A driver that reports 16 units is recorded with 8; one that reports 4 keeps 4.
uint32_t ClampUnits(uint32_t units) { return units > 8 ? 8 : units; }

// Walks the space-separated list once without changing it, and logs each name from a local,
// terminated copy.
void LogExtensions(const char* extensions)
{
    Log::Message(kLogChannelRendering, "GLES2 Extensions :");
    if (!extensions) return;
    const char* p = extensions;
    while (*p)
    {
        while (*p == ' ') ++p;
        const char* start = p;
        while (*p && *p != ' ') ++p;
        const size_t length = size_t(p - start);
        // Trailing spaces produce a length of 0. The upper limit leaves one byte of the 128-byte
        // buffer for the terminator.
        if (length >= 1 && length <= kMaxLoggedExtensionLength)
        {
            char name[kMaxLoggedExtensionLength + 1];
            std::memcpy(name, start, length);
            name[length] = 0;
            Log::MessageF(kLogChannelRendering, "    %s", name);
        }
    }
}
}

// Builds a device that has not started: no back end, no targets, and m_initialized at 0 until
// ReadGLCapabilities has run.
GFXDevice::GFXDevice()
    : m_backEnd(kBackEndNone), m_initialized(0), m_renderingDisabled(0), m_caps(), m_defaultRenderTarget(nullptr),
      m_unitFloat(1.0f), m_shadowColor(0x888888FF),
      m_clearColor(0x000000FF), m_generatedVertexPrograms(0), m_generatedFragmentPrograms(0), m_swapInterval(0),
      m_stereoEye(0), m_currentRenderTarget(nullptr), m_dumpPrograms(0), m_postEffect(0), m_postEffectFlip(0),
      m_boundVertexBuffer(nullptr), m_boundColorBuffer(nullptr), m_boundTangentBuffer(nullptr),
      m_boundIndexBuffer(nullptr), m_boundLightmapCoordBuffer(nullptr), m_boundLightmapTexture(nullptr),
      m_primitiveType(kPrimitiveTriangleList), m_partialIndices(0), m_dynamicModes(), m_dynamicMode2Second(),
      m_dynamicMode2Buffers{nullptr, nullptr}, m_2DFirstVertex(0), m_2DNextVertex(0), m_builtinTexture(nullptr),
      m_randomDirectionTexture(nullptr), m_lightPassTextures{nullptr, nullptr}, m_rttBinding(), m_offscreenBinding(),
      m_viewRectangle{0.0f, 0.0f, 1.0f, 1.0f}, m_targetWidth(0), m_targetHeight(0), m_aspectRatio(1.0f),
      m_viewport{0, 0, 0, 0}, m_viewportSize{0.0f, 0.0f}, m_viewportInverse{0.0f, 0.0f}, m_viewportRotation(0),
      m_colorWrite{1, 1, 1, 1}, m_depthTest(0), m_depthWrite(0), m_inScene(0), m_fogOn(0), m_deviceTime(0.0f),
      m_frameStats(), m_lastFrameStats()
{
    m_defaultFont       = nullptr;
    m_boundMaterial     = nullptr;
    m_builtinMaterial   = nullptr;
    m_lightPassMaterial = nullptr;
    m_softParticles          = 0;
    m_lowResolutionParticles = 0;
    m_fog  = GFXFogSettings{0x000000FF, 0.0f, 0.0f, 1.0f, 0.0f, 0, 0, 0, 0.1f, 1000.0f};
    m_draw = GFXDrawParameters{1.0f, 0.0f, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    m_drawOpacity         = 0.0f;
    m_skinned             = 0;
    m_skinnedInProgram    = 0;
    m_colorStreamBound    = 0;
    m_skinningFirstVertex = 0;
    m_skinningNextVertex  = 0;
    std::memset(&m_vertexFeatures, 0, sizeof(m_vertexFeatures));
    std::memset(&m_fragmentFeatures, 0, sizeof(m_fragmentFeatures));
    // Matrices, camera rotation, scale, shear and axes together describe an untransformed camera
    // at the origin.
    m_projection.SetIdentity();
    m_view.SetIdentity();
    m_view2.SetIdentity();
    m_world.SetIdentity();
    m_world2.SetIdentity();
    m_cameraPosition = Vector3(0.0f, 0.0f, 0.0f);
    m_cameraRotation = Quaternion(0.0f, 0.0f, 0.0f, 1.0f);
    m_cameraScale    = Vector3(1.0f, 1.0f, 1.0f);
    m_cameraShear    = Vector3(0.0f, 0.0f, 0.0f);
    m_cameraAxes[0]  = Vector3(1.0f, 0.0f, 0.0f);
    m_cameraAxes[1]  = Vector3(0.0f, 1.0f, 0.0f);
    m_cameraAxes[2]  = Vector3(0.0f, 0.0f, 1.0f);
    std::memset(m_colorOverrides, 0, sizeof(m_colorOverrides));
    // The void cast lets memset cover a struct whose members have constructors. The waves are then
    // assigned one by one so that their state comes from WaveModifier's own defaults, a constant
    // wave that evaluates to 0.
    std::memset(static_cast<void*>(&m_texCoordModifiers), 0, sizeof(m_texCoordModifiers));
    for (WaveModifier& wave : m_texCoordModifiers.waves) wave = WaveModifier();
    for (GFXMapOverride& map : m_mapOverrides) map = GFXMapOverride{0, nullptr};
    for (GFXVertexBuffer*& buffer : m_dynamicBuffers) buffer = nullptr;
    ResetDrawOverrides();
    m_frameTimer.Reset();
    m_boneMatrices.Reserve(64);
    FillSampleVectors();
}

GFXDevice::~GFXDevice()
{
    // Skipped for a device that never started or has already been shut down, since ShutdownBackEnd
    // clears the flag.
    if (m_initialized) Shutdown();
    DestroyAllPrograms(); // frees the linked records of a device that was never shut down
    // A device that never started still holds the font it was given.
    SetDefaultFont(nullptr);
    if (g_activeDevice == this) g_activeDevice = nullptr;
}

// The device owns one reference to the font it holds. The new font gains its reference before the
// old one loses its own, and setting the same font again leaves the counts alone. Null clears the
// font.
uint32_t GFXDevice::SetDefaultFont(GFXFont* font)
{
    if (font == m_defaultFont) return 1;
    GFXFont* previous = m_defaultFont;
    m_defaultFont     = font;
    if (font) font->AddRef();
    if (previous) previous->Release();
    return 1;
}

// Null until a device has read its capabilities, and again once that device shuts down.
GFXDevice* GFXDevice::GetActive() { return g_activeDevice; }

// A case-sensitive substring search in which the first matching rule wins, so the order of the
// table counts. "ATI Technologies Inc." gives kVendorAMD; Qualcomm shares that code, as QNX shares
// Imagination's. Null or unmatched text gives kVendorUnknown.
uint32_t GFXDevice::VendorCodeFromString(const char* vendor)
{
    if (!vendor) return kVendorUnknown;
    struct Rule { const char* name; uint32_t code; };
    static const Rule kRules[] = {
        {"NVIDIA", kVendorNVIDIA},    {"ATI", kVendorAMD},           {"AMD", kVendorAMD},
        {"Qualcomm", kVendorAMD},     {"ARM", kVendorARM},           {"Imagination", kVendorImagination},
        {"Samsung", kVendorSamsung},  {"Broadcom", kVendorBroadcom}, {"QNX", kVendorImagination},
    };
    for (const Rule& rule : kRules)
        if (std::strstr(vendor, rule.name)) return rule.code;
    return kVendorUnknown;
}

// Returns false with a warning if no back end or no window can be had; otherwise the result is the
// initialised flag, which ReadGLCapabilities sets. The long log section at the start only reports
// and decides nothing about the outcome.
bool GFXDevice::Init(uint16_t windowX, uint16_t windowY, uint32_t width, uint32_t height, uint8_t fullScreen,
                     uint8_t windowFlag, uint8_t multisamplingTaps, uint8_t effectBufferFlag, uint32_t windowParameter,
                     uint8_t noMultisampling, uint8_t thirdWindowFlag, uint8_t noDriver)
{
    Log::Message(kLogChannelRendering, kSeparator);
    Log::MessageF(kLogChannelRendering, "Engine build    : %s", SystemInfo::GetBuildString());
    Log::Message(kLogChannelRendering, kSeparator);
    Log::MessageF(kLogChannelRendering, "Size of bool    : %d", int(sizeof(bool)));
    Log::MessageF(kLogChannelRendering, "Size of float   : %d", int(sizeof(float)));
    Log::MessageF(kLogChannelRendering, "Size of uint8   : %d", int(sizeof(uint8_t)));
    Log::MessageF(kLogChannelRendering, "Size of uint16  : %d", int(sizeof(uint16_t)));
    Log::MessageF(kLogChannelRendering, "Size of uint32  : %d", int(sizeof(uint32_t)));
    Log::MessageF(kLogChannelRendering, "Size of uint64  : %d", int(sizeof(uint64_t)));
    Log::MessageF(kLogChannelRendering, "Size of uintptr : %d", int(sizeof(uintptr_t)));
    Log::Message(kLogChannelRendering, kSeparator);
    Log::MessageF(kLogChannelRendering, "Support SSE     : %d", 0);
    Log::MessageF(kLogChannelRendering, "Support VFP     : %d", SystemInfo::HasVFP() ? 1 : 0);
    Log::MessageF(kLogChannelRendering, "Support VFPU    : %d", 0);
    Log::MessageF(kLogChannelRendering, "Support NEON    : %d", 0);
    Log::Message(kLogChannelRendering, kSeparator);

    // The name may be null, and %s needs a real string, hence the empty fallback.
    const char* adapter = GetAdapterName();
    Log::MessageF(kLogChannelRendering, "Primary display adapter : %s", adapter ? adapter : "");
    const char* driverInfo = SystemInfo::GetDisplayAdapterDriverInfo();
    if (driverInfo && *driverInfo) Log::MessageF(kLogChannelRendering, "Primary display adapter driver infos : %s", driverInfo);
    if (const uint32_t megabytes = SystemInfo::GetDisplayAdapterMemory())
        Log::MessageF(kLogChannelRendering, "Primary display adapter memory size : %dMb", int(megabytes));

    uint16_t currentWidth = 0, currentHeight = 0;
    if (GetCurrentScreenResolution(currentWidth, currentHeight))
        Log::MessageF(kLogChannelRendering, "Current display mode : %d x %d", int(currentWidth), int(currentHeight));
    Log::MessageF(kLogChannelRendering, "Desired display mode : %d x %d", int(width), int(height));
    Log::MessageF(kLogChannelRendering, "Desired multisampling taps : %d", int(multisamplingTaps));
    if (GetDisplayModes())
    {
        Log::Message(kLogChannelRendering, kSeparator);
        Log::Message(kLogChannelRendering, "Valid display modes :");
        // Each mode packs its width in the low 16 bits and its height in the high 16: 0x02D00500
        // prints as 1280 x 720.
        for (uint32_t i = 0; i < m_validDisplayModes.GetCount(); ++i)
            Log::MessageF(kLogChannelRendering, "%.2d) %d x %d", int(i), int(m_validDisplayModes[i] & 0xFFFF),
                          int(m_validDisplayModes[i] >> 16));
    }

    // A noDriver request skips detection. m_backEnd is written only after the check below, so a
    // failed detection leaves its earlier value in place.
    const uint8_t backEnd = noDriver ? kBackEndNoDriver : GFXDeviceGLES2::ChooseBackEnd();
    if (backEnd == kBackEndNone)
    {
        Log::Warning(kLogChannelRendering, "Could not find a suitable 3D driver");
        return false;
    }
    m_backEnd = backEnd;

    // Only the GLES2 back end makes a window. With another choice the pointer stays null and Init
    // ends at the warning below.
    GFXRenderTarget* window = nullptr;
    if (m_backEnd == kBackEndGLES2)
        window = GFXDeviceGLES2::CreateWindow(this, windowX, windowY, width, height, fullScreen, windowFlag);
    m_currentRenderTarget = window; // the window's own reference
    if (!window)
    {
        Log::Warning(kLogChannelRendering, "Could not create 3D window");
        return false;
    }

    // The GL queries need a current context, so this has to follow window creation. Its return
    // value is not tested here; the flag it sets decides what happens next.
    if (m_backEnd == kBackEndGLES2) ReadGLCapabilities();

    if (m_initialized)
    {
        if (m_defaultRenderTarget) m_defaultRenderTarget->ReleaseEffectBuffers(effectBufferFlag);
        // The window is known only now: the modes listed above came from an earlier one, if any.
        GetDisplayModes();
        Log::Message(kLogChannelRendering, "Graphic device initialized !");
    }
    // Program preloading has nothing to load on this platform.
    return m_initialized != 0;
}

// Fills m_caps from driver queries, extension names and fixed values, then brings the device to
// its started state. False means either a different back end, with nothing touched, or a built-in
// resource that could not be made, in which case the device still counts as initialised.
bool GFXDevice::ReadGLCapabilities()
{
    if (m_backEnd != kBackEndGLES2) return false;
    // The default target takes a reference beside the one m_currentRenderTarget holds, so that
    // ShutdownBackEnd can release the two fields independently. If they already match, the counts
    // stay as they are.
    if (m_currentRenderTarget != m_defaultRenderTarget)
    {
        if (m_defaultRenderTarget) m_defaultRenderTarget->Release();
        m_defaultRenderTarget = m_currentRenderTarget;
        if (m_defaultRenderTarget) m_defaultRenderTarget->AddRef();
    }
    // Wipes the results of an earlier run. A value that is not written below then reads as 0, such
    // as maxAnisotropy when the extension is missing.
    std::memset(&m_caps, 0, sizeof(m_caps));
    ++m_capsWrites;

    // The order fixes the meaning of m_caps.surfaceBits: entry 5 is the stencil depth, which
    // decides kCapStencilPresent further down.
    static const struct { GLenum name; const char* format; } kSurfaceBits[6] = {
        {GL_RED_BITS, "Surface R bits : %d"},   {GL_GREEN_BITS, "Surface G bits : %d"},
        {GL_BLUE_BITS, "Surface B bits : %d"},  {GL_ALPHA_BITS, "Surface A bits : %d"},
        {GL_DEPTH_BITS, "Surface Z bits : %d"}, {GL_STENCIL_BITS, "Surface S bits : %d"},
    };
    for (int i = 0; i < 6; ++i)
    {
        const uint32_t bits = QueryUnsigned(kSurfaceBits[i].name);
        Log::MessageF(kLogChannelRendering, kSurfaceBits[i].format, int(bits));
        m_caps.surfaceBits[i] = uint8_t(bits);
    }
    Log::Message(kLogChannelRendering, kSeparator);

    const char* vendor = GLText(GL_VENDOR);
    Log::MessageF(kLogChannelRendering, "GPU Vendor : %s", vendor ? vendor : "");
    m_caps.vendor = VendorCodeFromString(vendor);
    CopyText(m_caps.renderer, sizeof(m_caps.renderer), GLText(GL_RENDERER));
    Log::MessageF(kLogChannelRendering, "GPU Device : %s", m_caps.renderer);
    CopyText(m_caps.version, sizeof(m_caps.version), GLText(GL_VERSION));
    Log::MessageF(kLogChannelRendering, "GPU Driver : %s", m_caps.version);
    const char* language = GLText(GL_SHADING_LANGUAGE_VERSION);
    Log::MessageF(kLogChannelRendering, "GPU Language : %s", language ? language : "");

    const char* extensions = GLText(GL_EXTENSIONS);
    uint8_t* flags = m_caps.flags;
    // Flag positions count from 1 and the array from 0, so position 2 lands in flags[1].
    auto setFlag = [flags](uint32_t position, bool on) { flags[position - 1] = on ? 1 : 0; };
    // S3TC counts as present through the one combined extension, or through the DXT1, DXT3 and
    // DXT5 extensions together; DXT1 alone is not enough.
    setFlag(kCapCompressionS3TC, HasExtension(extensions, "GL_EXT_texture_compression_s3tc") ||
                                     (HasExtension(extensions, "GL_EXT_texture_compression_dxt1") &&
                                      HasExtension(extensions, "GL_CHROMIUM_texture_compression_dxt3") &&
                                      HasExtension(extensions, "GL_CHROMIUM_texture_compression_dxt5")));
    setFlag(kCapCompressionPVRTC, HasExtension(extensions, "GL_IMG_texture_compression_pvrtc"));
    setFlag(kCapCompressionETC1, HasExtension(extensions, "GL_OES_compressed_ETC1_RGB8_texture"));
    setFlag(kCapCompressionATC, HasExtension(extensions, "GL_AMD_compressed_ATC_texture"));
    setFlag(kCapCompressionPaletted, HasExtension(extensions, "GL_OES_compressed_paletted_texture"));
    setFlag(kCapBGRA8888, HasExtension(extensions, "GL_EXT_texture_format_BGRA8888") ||
                              HasExtension(extensions, "GL_IMG_texture_format_BGRA8888"));
    setFlag(kCapAnisotropicFiltering, HasExtension(extensions, "GL_EXT_texture_filter_anisotropic"));
    setFlag(kCapDepthTextures, HasExtension(extensions, "GL_OES_depth_texture") ||
                                   HasExtension(extensions, "GL_GOOGLE_depth_texture"));
    setFlag(kCapPackedDepthStencil, HasExtension(extensions, "GL_OES_packed_depth_stencil"));

    // These overwrite an extension result at the same position, and the rules after them would
    // overwrite these in turn, so the order of the three groups matters.
    for (uint8_t position : kFixedOnFlags) setFlag(position, true);
    const uint32_t v = m_caps.vendor;
    // Both dynamic buffer flags depend on the vendor alone: NVIDIA and Broadcom get them, while
    // the other codes, unknown included, do not.
    setFlag(kCapDynamicVertexBuffers, v == kVendorNVIDIA || v == kVendorBroadcom);
    setFlag(kCapDynamicIndexBuffers, v == kVendorNVIDIA || v == kVendorBroadcom);
    setFlag(kCapStencilPresent, m_caps.surfaceBits[5] != 0);
    // The operating-system tests are settled at build time. With kOSKind at 23, kCapOSKind7 and
    // kCapOSKind10Or6 come out 0 and kCapBoundFramebufferQuery comes out 1.
    setFlag(kCapOSKind7, kOSKind == 7);
    setFlag(kCapVendorNotNVIDIA, v != kVendorNVIDIA);
    setFlag(kCapVendorImagination, v == kVendorImagination);
    setFlag(kCapOSKind10Or6, kOSKind == 10 || kOSKind == 6);
    setFlag(kCapBoundFramebufferQuery, kOSKind != 10);
    m_caps.word20 = 20;
    m_caps.word0  = 0;
    m_caps.word1  = 1;
    m_caps.word16 = 16;
    m_caps.word22 = 22;
    m_caps.word1b = 1;
    m_caps.word3  = 3;
    // With this kOSKind the vendor decides alone: an ARM GPU gets 0.005, an AMD or unknown one
    // gets 0.
    const bool biasVendor = v == kVendorNVIDIA || v == kVendorImagination || v == kVendorARM;
    m_caps.polygonOffsetBias = (biasVendor && kOSKind != 7) ? 0.005f : 0.0f;

    m_caps.maxTextureUnits      = ClampUnits(QueryUnsigned(GL_MAX_TEXTURE_IMAGE_UNITS));
    m_caps.maxTextureUnits2     = m_caps.maxTextureUnits;
    m_caps.maxTextureSize       = QueryUnsigned(GL_MAX_TEXTURE_SIZE);
    m_caps.preferredRGBFormat   = 1;
    m_caps.preferredRGBAFormat  = 3;
    m_caps.preferredRGB16Format = 22;
    m_caps.oceanNormalMapFormat  = 3;
    m_caps.materialSorting       = 1;
    m_caps.instanceVertexBuffers = 1;
    m_caps.projectors            = 1;
    m_caps.depthPrePass[0]       = 1;
    m_caps.depthPrePass[1]       = 1;
    m_caps.hardwareRendering      = 1;
    m_caps.shadowMaps             = 1;
    m_caps.effectBufferFormats[1] = 1;
    m_caps.maxVertexUniforms    = QueryUnsigned(GL_MAX_VERTEX_UNIFORM_VECTORS);
    m_caps.maxVertexUniforms2   = m_caps.maxVertexUniforms;
    m_caps.maxFragmentUniforms  = QueryUnsigned(GL_MAX_FRAGMENT_UNIFORM_VECTORS);
    m_caps.maxFragmentUniforms2 = m_caps.maxFragmentUniforms;
    m_caps.maxVertexAttributes  = QueryUnsigned(GL_MAX_VERTEX_ATTRIBS);
    const uint32_t maxVaryings  = QueryUnsigned(GL_MAX_VARYING_VECTORS);
    GLfloat range[2] = {0.0f, 0.0f};
    g_gles2.GetFloatv(GL_ALIASED_LINE_WIDTH_RANGE, range);
    m_caps.minLineWidth = range[0];
    m_caps.maxLineWidth = range[1];
    // Cleared again so that a point-size query that writes nothing yields 0 and not the line
    // widths left in the array.
    range[0] = range[1] = 0.0f;
    g_gles2.GetFloatv(GL_ALIASED_POINT_SIZE_RANGE, range);
    // The fraction is dropped, so 511.5 becomes 511. Testing for a positive value first keeps
    // negative floats out of the unsigned conversion, which would be undefined for them.
    m_caps.maxPointSize = range[1] > 0.0f ? uint32_t(range[1]) : 0;
    // The enum belongs to the extension, so asking for it without the extension would raise a GL
    // error.
    if (HasCapability(kCapAnisotropicFiltering))
    {
        GLfloat anisotropy = 0.0f;
        g_gles2.GetFloatv(GL_MAX_TEXTURE_MAX_ANISOTROPY_EXT, &anisotropy);
        m_caps.maxAnisotropy = anisotropy > 0.0f ? uint32_t(anisotropy) : 0;
    }

    Log::Message(kLogChannelRendering, kSeparator);
    Log::MessageF(kLogChannelRendering, "GPU Max Texture Units............... : %d", int(m_caps.maxTextureUnits));
    Log::MessageF(kLogChannelRendering, "GPU Max Texture Size................ : %d", int(m_caps.maxTextureSize));
    Log::MessageF(kLogChannelRendering, "GPU Max Texture Anisotropy.......... : %d", int(m_caps.maxAnisotropy));
    Log::MessageF(kLogChannelRendering, "GPU Max Point Size.................. : %d", int(m_caps.maxPointSize));
    Log::MessageF(kLogChannelRendering, "GPU Min Line Width.................. : %.2f", double(m_caps.minLineWidth));
    Log::MessageF(kLogChannelRendering, "GPU Max Line Width.................. : %.2f", double(m_caps.maxLineWidth));
    Log::Message(kLogChannelRendering, kSeparator);
    Log::MessageF(kLogChannelRendering, "GPU Max Vertex Shader Uniforms...... : %d", int(m_caps.maxVertexUniforms));
    Log::MessageF(kLogChannelRendering, "GPU Max Vertex Shader Attributes.... : %d", int(m_caps.maxVertexAttributes));
    Log::MessageF(kLogChannelRendering, "GPU Max Fragment Shader Uniforms.... : %d", int(m_caps.maxFragmentUniforms));
    Log::MessageF(kLogChannelRendering, "GPU Max Shader Varying Vectors...... : %d", int(maxVaryings));
    Log::Message(kLogChannelRendering, kSeparator);
    LogExtensions(extensions);
    Log::Message(kLogChannelRendering, kSeparator);

    // Copied out of the capability table, so this has to come after the last flag has been
    // written.
    m_generatedVertexPrograms   = m_caps.flags[kCapGeneratedVertexPrograms - 1];
    m_generatedFragmentPrograms = m_caps.flags[kCapGeneratedFragmentPrograms - 1];
    // Set before the built-in resources are made, because DestroyTexture does nothing while the
    // flag is 0 and a failed creation may have something to give back.
    m_initialized  = 1;
    g_activeDevice = this;
    // The material is attempted only if the texture succeeded.
    const bool texture = CreateBuiltinTexture();
    return texture && CreateBuiltinMaterial();
}

// Keeps a material that already exists, so reading the capabilities again does not create a second
// one.
bool GFXDevice::CreateBuiltinMaterial()
{
    if (m_builtinMaterial) return true;
    m_builtinMaterial = CreateTemporaryMaterial();
    return m_builtinMaterial != nullptr;
}

// m_builtinTexture is assigned only after Create succeeds, so a failed attempt leaves it null and
// a later call tries again.
bool GFXDevice::CreateBuiltinTexture()
{
    if (m_builtinTexture) return true;
    GFXTexture* texture = GFXTexture::CreateResource();
    if (!texture) return false;
    // Created without pixels: an ordinary texture then starts opaque white.
    if (!texture->Create(8, 8, 1, GFXTexture::kUsageStatic, 0, 0, nullptr, 0, GFXTexture::kFormatRGBA, 1))
    {
        // Gives back the new texture, which has not been stored anywhere on the device yet.
        texture->Release();
        return false;
    }
    m_builtinTexture = texture;
    return true;
}

// Whatever may own GL objects goes first, while m_initialized is still 1 and the destroy calls
// still work; ShutdownBackEnd comes last. Once it has cleared the flag, a repeated call returns at
// once.
uint32_t GFXDevice::Shutdown()
{
    if (!m_initialized) return 1;
    Log::Message(kLogChannelRendering, "Graphic device shutting down...");
    if (IsFullScreen()) LeaveFullScreen();
    // Each override holds a reference to its resource. Resetting the entry after the release keeps
    // a later pass from releasing it twice.
    for (GFXMapOverride& map : m_mapOverrides)
    {
        if (map.resource) map.resource->Release();
        map = GFXMapOverride{0, nullptr};
    }
    SetDefaultFont(nullptr);
    ClearLights();
    m_boneMatrices.RemoveAll(false);
    ReleaseSharedGeometry();
    DestroyVertexPrograms();
    DestroyFragmentPrograms();
    DestroyLinkedPrograms();
    ReleaseRenderState();
    // Going back to the default target drops the device's reference to an off-screen one, so
    // ShutdownBackEnd finds the same target in both fields.
    SetCurrentRenderTarget(m_defaultRenderTarget);
    if (m_backEnd == kBackEndGLES2) ShutdownBackEnd();
    return 1;
}

// Last stage of Shutdown: detaches the context, gives back the target references and marks the
// device as down.
uint32_t GFXDevice::ShutdownBackEnd()
{
    GFXDeviceContext::MakeCurrent(nullptr);
    if (m_currentRenderTarget)
    {
        Log::Message(kLogChannelNone, "Releasing current render target...");
        // The field is cleared before Release, so code reached from the target's destruction finds
        // null and not an object that is going away. The default target below is handled in the
        // same order.
        GFXRenderTarget* target = m_currentRenderTarget;
        m_currentRenderTarget   = nullptr;
        target->Release();
    }
    // If both fields named the same target, this gives back the second reference, the one taken in
    // ReadGLCapabilities.
    if (m_defaultRenderTarget)
    {
        Log::Message(kLogChannelNone, "Releasing default render target...");
        GFXRenderTarget* target = m_defaultRenderTarget;
        m_defaultRenderTarget   = nullptr;
        target->Release();
    }
    // From here on the destroy calls skip the back end, so a resource released later does not
    // reach GL through them when no context is current.
    m_initialized = 0;
    if (g_activeDevice == this) g_activeDevice = nullptr;
    Log::Message(kLogChannelNone, "Graphic device shut down...");
    return 1;
}

uint32_t GFXDevice::SetSwapInterval(int32_t interval)
{
    // At most 4; a negative request means no waiting rather than a wrapped byte.
    const uint32_t value = interval < 0 ? 0 : (uint32_t(interval) > kMaxSwapInterval ? kMaxSwapInterval : uint32_t(interval));
    // The limit keeps the value within a byte. It is stored before the back-end test, so a request
    // made too early is remembered even though the call returns 0.
    m_swapInterval = uint8_t(value);
    if (m_backEnd != kBackEndGLES2) return 0;
    return GFXDeviceGLES2::SetSwapInterval(value) ? 1 : 0;
}

void GFXDevice::SetRenderingDisabled(uint8_t disabled)
{
    // Without this capability the request is dropped, and the caller is not told.
    if (!HasCapability(kCapRenderingCanBeDisabled)) return;
    if (disabled != m_renderingDisabled) m_renderingDisabled = disabled;
}

// With wait set, glFinish blocks until the queued commands have completed; glFlush only gets them
// submitted and returns. Neither is called before the device has started or while rendering is
// disabled.
void GFXDevice::Sync(bool wait)
{
    if (!m_initialized || m_renderingDisabled || m_backEnd != kBackEndGLES2) return;
    if (wait) g_gles2.Finish();
    else g_gles2.Flush();
}

uint32_t GFXDevice::SetStereoEye(uint8_t eye)
{
    m_stereoEye = eye;
    return 1;
}

// Reads only the sizes of the device's live-object lists and changes nothing, so it can be called
// at different moments to compare the counts.
void GFXDevice::DumpContent() const
{
    Log::Message(kLogChannelDebug, kDumpLine);
    Log::Message(kLogChannelDebug, "Dumping Graphic Device Content :");
    Log::Message(kLogChannelDebug, kDumpLine);
    Log::MessageF(kLogChannelDebug, "Active vertex buffers: %d", int(m_liveVertexBuffers.GetCount()));
    Log::MessageF(kLogChannelDebug, "Active index  buffers: %d", int(m_liveIndexBuffers.GetCount()));
    Log::MessageF(kLogChannelDebug, "Active render buffers: %d", int(m_liveRenderBuffers.GetCount()));
    Log::MessageF(kLogChannelDebug, "Active textures:       %d", int(m_liveTextures.GetCount()));
    Log::Message(kLogChannelDebug, kDumpLine);
}

// Switches the target and the GL context together. The result is true for an unchanged target or
// one without a context, and otherwise whatever MakeCurrent reports.
bool GFXDevice::SetCurrentRenderTarget(GFXRenderTarget* target)
{
    // An unchanged target returns before any state is dropped, and its context is not made current
    // again.
    if (target == m_currentRenderTarget) return true;
    // Bound resources, lights and bone matrices do not carry over to the new target, so callers
    // have to set them again after a switch.
    ReleaseBoundResources();
    ClearLights();
    m_boneMatrices.RemoveAll(false);
    // The new reference is taken before the old one is given up, in case releasing the old target
    // would otherwise bring down the new one.
    if (target) target->AddRef();
    GFXRenderTarget* previous = m_currentRenderTarget;
    m_currentRenderTarget     = target;
    if (previous) previous->Release();
    // Null detaches the context. A target without a context of its own leaves the current context
    // as it is.
    if (!target) return GFXDeviceContext::MakeCurrent(nullptr);
    if (!target->GetContext()) return true;
    return GFXDeviceContext::MakeCurrent(target->GetContext());
}

const char* GFXDevice::GetAdapterName() const { return GFXDeviceGLES2::GetAdapterName(); }

bool GFXDevice::GetCurrentScreenResolution(uint16_t& width, uint16_t& height) const
{
    return GFXDeviceGLES2::GetCurrentScreenResolution(this, width, height);
}

// The list stays on the device, with each entry packed the way the log loop in Init unpacks it.
bool GFXDevice::GetDisplayModes() { return GFXDeviceGLES2::GetDisplayModes(this, m_validDisplayModes); }

bool GFXDevice::IsFullScreen() const { return GFXDeviceGLES2::IsFullScreen(this); }
bool GFXDevice::EnterFullScreen() { return GFXDeviceGLES2::EnterFullScreen(this); }
bool GFXDevice::LeaveFullScreen() { return GFXDeviceGLES2::LeaveFullScreen(this); }

// The name is zeroed before the back-end test, so a caller without a back end is left with 0 and
// not a stale object name.
bool GFXDevice::CreateVertexBufferObject(uint32_t& name, uint32_t stride, uint32_t byteSize, uint8_t dynamic, uint8_t)
{
    name = 0;
    if (m_backEnd != kBackEndGLES2) return false;
    return GFXDeviceGLES2::CreateVertexBuffer(this, name, stride, byteSize, dynamic);
}

// The name comes by value here, so an update cannot change the one the caller holds.
bool GFXDevice::UpdateVertexBufferObject(uint32_t name, uint32_t offset, uint32_t size, const void* data, uint8_t discard)
{
    if (m_backEnd != kBackEndGLES2) return false;
    return GFXDeviceGLES2::UpdateVertexBuffer(this, name, offset, size, data, discard);
}

// Both tests are needed: m_backEnd keeps its value after shutdown, and only m_initialized shows
// that the device is down. When the call is skipped, the caller's name stays unchanged.
void GFXDevice::DestroyVertexBufferObject(uint32_t& name)
{
    if (m_backEnd == kBackEndGLES2 && m_initialized) GFXDeviceGLES2::DestroyVertexBuffer(this, name);
}

// Follows the vertex buffer pattern: the name becomes 0 first, then the back end gets its chance
// to fill it.
bool GFXDevice::CreateIndexBufferObject(uint32_t& name, uint32_t indexSize, uint32_t byteSize, uint8_t usage, uint32_t)
{
    name = 0;
    if (m_backEnd != kBackEndGLES2) return false;
    return GFXDeviceGLES2::CreateIndexBuffer(this, name, indexSize, byteSize, usage);
}

bool GFXDevice::UpdateIndexBufferObject(uint32_t name, uint32_t offset, uint32_t size, const void* data, uint8_t discard)
{
    if (m_backEnd != kBackEndGLES2) return false;
    return GFXDeviceGLES2::UpdateIndexBuffer(this, name, offset, size, data, discard);
}

// An index buffer that outlives Shutdown ends here without a GL call.
void GFXDevice::DestroyIndexBufferObject(uint32_t& name)
{
    if (m_backEnd == kBackEndGLES2 && m_initialized) GFXDeviceGLES2::DestroyIndexBuffer(this, name);
}

// The unnamed parameters are ignored, and the two references among them keep whatever the caller
// put there. Only the name is written, starting from 0.
bool GFXDevice::CreateTexture(uint32_t& name, uint8_t format, uint16_t width, uint16_t height, uint8_t mipCount,
                              uint8_t, uint32_t, const void* data, uint32_t dataSize, uint8_t dataFormat, uint32_t&,
                              uint32_t&, uint32_t)
{
    name = 0;
    if (m_backEnd != kBackEndGLES2) return false;
    return GFXDeviceGLES2::CreateTexture(this, name, format, width, height, mipCount, data, dataSize, dataFormat);
}

// Rectangle, level and format pass through unchanged; this layer decides only whether there is a
// back end to take them.
bool GFXDevice::UpdateTexture(uint32_t name, int32_t level, uint16_t x, uint16_t y, uint16_t width, uint16_t height,
                              const void* data, uint8_t format)
{
    if (m_backEnd != kBackEndGLES2) return false;
    return GFXDeviceGLES2::UpdateTexture(this, name, level, x, y, width, height, data, format);
}

// Built-in textures need this to run before ShutdownBackEnd clears the flag; afterwards the call
// has no effect.
void GFXDevice::DestroyTexture(uint32_t& name)
{
    if (m_backEnd == kBackEndGLES2 && m_initialized) GFXDeviceGLES2::DestroyTexture(this, name);
}

// False with a name of 0 means there was no back end to ask.
bool GFXDevice::CreateRenderBuffer(uint32_t& name, uint8_t format, uint16_t width, uint16_t height)
{
    name = 0;
    if (m_backEnd != kBackEndGLES2) return false;
    return GFXDeviceGLES2::CreateRenderBuffer(this, name, format, width, height);
}

// Guarded like the other destroy calls, so render buffers also have to go before the device is
// marked as down.
void GFXDevice::DestroyRenderBuffer(uint32_t& name)
{
    if (m_backEnd == kBackEndGLES2 && m_initialized) GFXDeviceGLES2::DestroyRenderBuffer(this, name);
}
