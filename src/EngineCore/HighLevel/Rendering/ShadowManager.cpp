/*
 * Keeps the shadow settings, the cascade maps and the caster material, and runs the outer frame of
 * a shadow pass. Setters store requests without touching the device; Render, through
 * ApplySettings, turns them into settings in use and re-creates maps that no longer fit. The
 * caster, receiver and light lists must be filled before Render, which then computes the receiver
 * bounds, builds the light rows and draws the directional ones. Matrices and viewport are saved
 * before the rows are built and put back after them, as the rest of the frame shares that device
 * state.
 */
#include "EngineCore/HighLevel/Rendering/ShadowManager.h"
#include "EngineCore/HighLevel/Object/Object.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectCameraAttributes.h"
#include "EngineCore/HighLevel/Rendering/Renderer.h"
#include "EngineCore/HighLevel/Scene/Scene.h"
#include "EngineCore/Kernel/Resource.h"
#include "EngineCore/Kernel/ResourceFactory.h"
#include "EngineCore/Kernel/ResourceType.h"
#include "EngineCore/LowLevel/Core/Log.h"
#include "EngineCore/LowLevel/Core/LogChannel.h"
#include "EngineCore/LowLevel/Graphics/GFXDevice.h"
#include "EngineCore/LowLevel/Graphics/GFXMaterial.h"
#include "EngineCore/LowLevel/Graphics/GFXRenderTarget.h"
#include "EngineCore/LowLevel/Graphics/GFXTexture.h"

namespace
{
// Alpha sits in the low byte, as the white test in Render reads colours, so this is opaque black.
const uint32_t kShadowMaterialColor = 0x000000FF;
const uint32_t kShadowFogColor      = 0xFFFFFFFF;
// Serves as both threshold and floor in Render: a scene density of 0.0005 counts as no fog, and
// the pass runs with 0.001 instead.
const float    kSmallestFogDensity  = 0.001f;
// This device: one cascade, PCF up to 8 samples, no screen-space blur.
const uint8_t  kDeviceCascades  = 1;
const uint8_t  kDevicePCF       = 8;
// Caps the buffer edge whenever more than one cascade is requested. ApplySettings looks at the
// request here, not at the count in use.
const uint16_t kTwoCascadeLimit = 1024;

// Takes the pointer by reference so that the slot itself becomes null. Releasing a slot twice is
// therefore harmless, which the cleanup after a failed creation relies on.
template <typename T> void ReleaseResource(T*& resource)
{
    if (resource) resource->Release();
    resource = nullptr;
}

// Null when there is no factory, so callers test the result. The caller owns the texture and gives
// it back through ReleaseResource.
GFXTexture* NewTemporaryTexture()
{
    ResourceFactory* factory = Resource::GetFactory();
    return factory ? static_cast<GFXTexture*>(factory->CreateTemporaryResource(kResourceTypeTexture)) : nullptr;
}
}

ShadowLightRow::ShadowLightRow()
    : kind(0), cascadeCount(0), range(0.0f), position(0.0f, 0.0f, 0.0f), rotation(Quaternion::Identity()),
      direction(0.0f, 0.0f, 0.0f), viewDirection(0.0f, 0.0f, 0.0f), rangeNear(0.0f), rangeFar(0.0f)
{
    const Plane neutral(0.0f, 1.0f, 0.0f, 0.0f);
    // Fills every slot up to kMaxCascades, not just those a pass will use, so a cascade count that
    // grows later finds defined values.
    for (uint32_t c = 0; c < kMaxCascades; ++c)
    {
        views[c] = projections[c] = textureMatrices[c] = Matrix44::Identity();
        for (Plane& p : lightFrustums[c].planes) p = neutral;
        for (Plane& p : viewFrustums[c].planes) p = neutral;
        for (Vector3& corner : corners[c]) corner = Vector3(0.0f, 0.0f, 0.0f);
        cornerBounds[c] = BoundingBox(Vector3(0.0f, 0.0f, 0.0f), Vector3(0.0f, 0.0f, 0.0f));
        splits[c]       = 0.0f;
    }
    for (Plane& p : rangeFrustum.planes) p = neutral;
}

// The counts in use start at 0 while 3 cascades and 4 samples are requested, so the first
// ApplySettings sees a difference. With a device limit of 1 it takes one cascade, and that change
// creates the first maps; the buffer size, 512 on both sides, would not.
ShadowManager::ShadowManager()
    : m_renderer(nullptr), m_shadowMaterial(nullptr), m_colorTextures{}, m_depthTextures{}, m_renderTextures{},
      m_blurTextures{}, m_blurRenderTextures{}, m_camera(nullptr), m_cameraPosition(0.0f, 0.0f, 0.0f),
      m_cameraDirection(0.0f, 0.0f, 0.0f), m_rowCount(0), m_textureBias(Matrix44::Identity()),
      m_casterBounds(Vector3(0.0f, 0.0f, 0.0f), Vector3(0.0f, 0.0f, 0.0f)),
      m_receiverBounds(Vector3(0.0f, 0.0f, 0.0f), Vector3(0.0f, 0.0f, 0.0f)), m_depthBias(0.0f),
      m_minCasterSize(0.03f), m_maxDistance(1000.0f), m_fadeDistance(700.0f), m_enabled(1), m_supported(0),
      m_softSupported(0), m_screenSpaceBlur(1), m_renderToTextureActive(0), m_softShadows(1), m_constantSampling(0),
      m_receiverVariant(0), m_maxCascades(4), m_maxPCFSamples(8), m_cascadeCount(0), m_pcfSamples(0),
      m_bufferSize(512), m_requestedCascadeCount(3), m_requestedPCFSamples(4), m_requestedBufferSize(512),
      m_requestedBlurDownscale{1, 1}, m_blurDownscale{0, 0}, m_blurPassCount(1), m_zeroToOneDepth(0)
{
    for (Plane& p : m_cameraFrustum.planes) p = Plane(0.0f, 1.0f, 0.0f, 0.0f);
}

// The renderer pointer is cleared last because both texture releases reach the device through it
// to destroy their render targets. The renderer must therefore still be alive here. The objects in
// the lists are not owned and are not released.
ShadowManager::~ShadowManager()
{
    ReleaseResource(m_shadowMaterial);
    ReleaseAllCascadeTextures();
    ReleaseBlurTextures();
    for (ShadowLightRow& row : m_rows)
    {
        row.receiverKeys.RemoveAll(true);
        row.casters.RemoveAll(true);
    }
    m_rows.RemoveAll(true);
    m_lights.RemoveAll(true);
    m_receiverSubsets.Empty(true);
    m_receivers.RemoveAll(true);
    m_casters.RemoveAll(true);
    m_renderer = nullptr;
}

void ShadowManager::SetRenderer(Renderer* renderer)
{
    if (!renderer || renderer == m_renderer) return;
    m_renderer = renderer;
    // A material that already exists is kept. If creation fails the pointer stays null and the
    // rest of the setup still runs.
    if (!m_shadowMaterial) CreateShadowMaterial();
    // Light clip space (-1 to 1) to shadow-texture space (0 to 1).
    m_textureBias.SetIdentity();
    // Half scale plus half offset: -1 becomes 0, 0 becomes 0.5 and 1 becomes 1. Depth in element
    // 10 and 14 is mapped like x and y, which assumes clip depth also runs from -1 to 1.
    m_textureBias.m[0] = m_textureBias.m[5] = m_textureBias.m[10] = 0.5f;
    m_textureBias.m[12] = m_textureBias.m[13] = m_textureBias.m[14] = 0.5f;
    m_zeroToOneDepth = 0;
    // Some graphics vendors need a bias against shadow acne; the device knows which.
    if (GFXDevice* device = renderer->GetDevice()) m_depthBias = device->GetCaps().polygonOffsetBias;
}

bool ShadowManager::CreateShadowMaterial()
{
    ResourceFactory* factory = Resource::GetFactory();
    m_shadowMaterial =
        factory ? static_cast<GFXMaterial*>(factory->CreateTemporaryResource(kResourceTypeMaterial)) : nullptr;
    if (!m_shadowMaterial) return false;
    m_shadowMaterial->SetEmissive(kShadowMaterialColor);
    m_shadowMaterial->SetAmbient(kShadowMaterialColor);
    m_shadowMaterial->SetDiffuse(kShadowMaterialColor);
    m_shadowMaterial->SetSpecular(kShadowMaterialColor);
    // With depth textures the map is the casters' depth itself, so a material that did not write
    // depth would leave it empty.
    m_shadowMaterial->SetWriteDepth(true);
    m_shadowMaterial->SetOpacity(255);
    m_shadowMaterial->SetReceiveFog(false);
    return true;
}

void ShadowManager::SetEnabled(bool on)
{
    m_enabled = on ? 1 : 0;
    // Drops the borrowed object pointers, since the lists are not refilled while shadows are off.
    // The maps stay allocated, so switching on again need not create them.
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
    // The upper clamp has to come before this narrowing: 65536 would pass the lower limit and then
    // wrap to 0 in 16 bits. A request of 100 becomes 128; sizes are not rounded to a power of two.
    m_requestedBufferSize = uint16_t(size > kSmallestBufferSize ? size : kSmallestBufferSize);
}

// Never stores 0, which ApplySettings uses as its mark for "nothing to change".
void ShadowManager::SetCascadeCount(uint32_t count) { m_requestedCascadeCount = count <= 1 ? 1 : 2; }

void ShadowManager::SetPCFSampleCount(uint32_t count)
{
    m_requestedPCFSamples = count > 7 ? 8 : (count >= 4 ? 4 : 0);
}

// Compares in 32 bits before narrowing, so 300 gives the maximum of 8 and not 44, its low byte.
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
    m_receiverSubsets.Empty(false);
    // Only the count is reset. The rows stay in m_rows with their old contents, so entries at or
    // beyond m_rowCount are stale and must not be read as part of a pass.
    m_rowCount = 0;
}

// ---- settings and maps ----

bool ShadowManager::UpdateCapabilities()
{
    GFXDevice* device = m_renderer ? m_renderer->GetDevice() : nullptr;
    if (!device || !device->IsInitialized())
    {
        // Only the support flags change on this path; the cascade and sample limits keep their
        // last values.
        m_supported = m_softSupported = 0;
        return false;
    }
    m_supported     = device->HasCapability(GFXDevice::kCapFramebufferObjects) && device->GetCaps().shadowMaps ? 1 : 0;
    m_softSupported = 0;
    m_maxPCFSamples = kDevicePCF;
    m_maxCascades   = kDeviceCascades;
    // True means that a device answered, not that it supports shadows. Render tests the
    // framebuffer and shadow map abilities itself before it gets here.
    return true;
}

// Size, cascades and samples follow one scheme: a request below the limit is taken as it is,
// otherwise the limit is taken unless it is already in use. Without that last test a request above
// the limit, which never equals the value in use, would rebuild the maps at every pass.
bool ShadowManager::ApplySettings()
{
    if (!UpdateCapabilities()) return false;
    GFXDevice* device   = m_renderer->GetDevice();
    bool       recreate = false;
    bool       switched = false;

    if (m_softShadows && !(m_softSupported && m_screenSpaceBlur))
    {
        Log::MessageF(kLogChannelRendering, "Switching to hard shadows");
        // Clearing the flag keeps the message and the blur release from repeating at the next
        // pass.
        m_softShadows = 0;
        switched      = true;
    }
    if (m_bufferSize != m_requestedBufferSize)
    {
        const uint32_t limit = m_requestedCascadeCount > 1 ? kTwoCascadeLimit : device->GetCaps().maxTextureSize;
        uint32_t       taken = 0;
        // With 4096 requested, a limit of 1024 and 512 in use, 1024 is taken. At the next pass the
        // request still differs, but the size in use equals the limit, so taken stays 0 and the
        // maps are kept.
        if (m_requestedBufferSize < limit) taken = m_requestedBufferSize;
        else if (m_bufferSize != limit) taken = limit;
        if (taken)
        {
            Log::MessageF(kLogChannelRendering, "Switching to %dx%d shadow buffers", int(taken), int(taken));
            m_bufferSize = uint16_t(taken);
            recreate     = true;
        }
    }
    if (m_cascadeCount != m_requestedCascadeCount)
    {
        uint8_t taken = 0;
        // A request of 2 against a limit of 1 takes 1 the first time and nothing afterwards.
        if (m_requestedCascadeCount < m_maxCascades) taken = m_requestedCascadeCount;
        else if (m_cascadeCount != m_maxCascades) taken = m_maxCascades;
        if (taken)
        {
            Log::MessageF(kLogChannelRendering, "Switching to %d shadow cascades", int(taken));
            m_cascadeCount = taken;
            recreate       = true;
        }
    }
    if (m_pcfSamples != m_requestedPCFSamples)
    {
        // 0 is a value of its own here (no filtering), so it is taken like any other.
        bool    take  = false;
        uint8_t taken = 0;
        if (m_requestedPCFSamples < m_maxPCFSamples) take = true, taken = m_requestedPCFSamples;
        else if (m_pcfSamples != m_maxPCFSamples) take = true, taken = m_maxPCFSamples;
        if (take)
        {
            Log::MessageF(kLogChannelRendering, "Switching to PCF%d shadows", int(taken));
            // No re-creation here: the sample count plays no part in how the maps are created.
            m_pcfSamples = taken;
        }
    }
    // A creation that failed once is tried again while a map in use is missing, so no pass
    // draws with an empty slot.
    for (uint32_t i = 0; i < m_cascadeCount && i < kMaxCascades && !recreate; ++i)
        if (!m_depthTextures[i]) recreate = true;
    // The new size and count are already stored at this point, so after a failure the comparisons
    // above find no difference. The empty depth slots are what brings the retry.
    if (recreate && !RecreateCascadeTextures()) return false;
    if (switched) return UpdateBlurTextures();
    return true;
}

void ShadowManager::ReleaseAllCascadeTextures()
{
    GFXDevice* device = m_renderer ? m_renderer->GetDevice() : nullptr;
    // Goes through all slots and not m_cascadeCount, because ApplySettings has already changed
    // that count; with fewer cascades than before, the surplus maps would otherwise stay behind.
    for (uint32_t i = 0; i < kMaxCascades; ++i)
    {
        ReleaseResource(m_colorTextures[i]);
        ReleaseResource(m_depthTextures[i]);
        if (m_renderTextures[i] && device) device->DestroyRTT(m_renderTextures[i]);
        // 0 stands for "no render target" and keeps a later release from destroying the same name
        // twice.
        m_renderTextures[i] = 0;
    }
}

void ShadowManager::ReleaseBlurTextures()
{
    GFXDevice* device = m_renderer ? m_renderer->GetDevice() : nullptr;
    for (GFXTexture*& texture : m_blurTextures) ReleaseResource(texture);
    for (uint32_t& name : m_blurRenderTextures)
    {
        if (name && device) device->DestroyRTT(name);
        name = 0;
    }
}

bool ShadowManager::RecreateCascadeTextures()
{
    // The release has to come first: CreateCascadeTextures writes new pointers into the slots
    // without releasing what they held.
    ReleaseAllCascadeTextures();
    return CreateAllCascadeTextures();
}

bool ShadowManager::CreateAllCascadeTextures()
{
    for (uint32_t i = 0; i < m_cascadeCount && i < kMaxCascades; ++i)
        if (!CreateCascadeTextures(i))
        {
            // All slots or none. This also frees the colour texture that the depth texture path of
            // CreateCascadeTextures leaves in its slot when it fails.
            ReleaseAllCascadeTextures();
            return false;
        }
    return true;
}

// Expects an empty slot and fills it at the edge length in use. A non-null depth texture marks the
// slot as complete for ApplySettings, so the paths that fail leave depth null.
bool ShadowManager::CreateCascadeTextures(uint32_t slot)
{
    GFXDevice* device = m_renderer ? m_renderer->GetDevice() : nullptr;
    if (!device || slot >= kMaxCascades || !device->HasCapability(GFXDevice::kCapFramebufferObjects)) return false;
    const uint16_t edge = m_bufferSize;
    // References to the members, so releasing through them empties the manager's slots and not
    // local copies.
    GFXTexture*&   color = m_colorTextures[slot];
    GFXTexture*&   depth = m_depthTextures[slot];

    if (device->HasCapability(GFXDevice::kCapDepthTextures))
    {
        depth = NewTemporaryTexture();
        // Some drivers refuse a framebuffer without a colour attachment.
        if (!device->HasCapability(GFXDevice::kCapVendorNotNVIDIA)) color = NewTemporaryTexture();
        if (!depth) return false;
        if (!depth->CreateRenderTexture16(edge, edge, 1, GFXTexture::kUsageRenderTexture, 2, 0xFFFFFFFFu))
        {
            ReleaseResource(depth);
            return false;
        }
        if (color)
            color->Create(edge, edge, 1, GFXTexture::kUsageRenderTexture, 0, 0, nullptr, 0, GFXTexture::kFormatRGBA, 1);
        // color may be null here, which asks for a target with depth alone.
        if (!device->CreateRTT(color, depth, 0, m_renderTextures[slot]))
        {
            // Resets the name so that ReleaseAllCascadeTextures does not try to destroy a target
            // that was not made.
            m_renderTextures[slot] = 0;
            ReleaseResource(depth);
            return false;
        }
        Log::MessageF(kLogChannelRendering, "Created depth shadow texture : %dx%d", int(edge), int(edge));
        return true;
    }
    // Without depth textures the casters write their depth packed into a colour texture.
    if (device->GetShaderSwitch(1))
    {
        color = NewTemporaryTexture();
        depth = NewTemporaryTexture();
        // Each step runs only if the ones before it succeeded, so a null texture is not used and
        // one cleanup below serves every failure.
        bool made = color && depth;
        made      = made &&
               color->Create(edge, edge, 1, GFXTexture::kUsageRenderTexture, 0, 0, nullptr, 0, GFXTexture::kFormatRGBA, 1);
        // The depth is a render buffer here, unlike in the path above, because the shadow depth to
        // be read later lies in the colour texture.
        made = made && depth->CreateRenderTexture16(edge, edge, 1, GFXTexture::kUsageRenderBuffer, 0, 0);
        made = made && device->CreateRTT(color, depth, 0, m_renderTextures[slot]);
        if (!made)
        {
            m_renderTextures[slot] = 0;
            ReleaseResource(color);
            ReleaseResource(depth);
            return false;
        }
        Log::MessageF(kLogChannelRendering, "Created packed depth shadow texture : %dx%d", int(edge), int(edge));
        return true;
    }
    // Neither way of storing depth is available. ApplySettings then fails and Render draws no
    // shadows, with another attempt at the next pass.
    return false;
}

// Succeeds in either case, so the switch to hard shadows cannot make ApplySettings fail a pass.
bool ShadowManager::UpdateBlurTextures()
{
    // Only hard shadows on this device: whatever served soft shadows goes.
    if (!m_softShadows) ReleaseBlurTextures();
    return true;
}

// ---- the pass ----

void ShadowManager::SetView(Object* camera, const Vector3& position, const Vector3& direction, const Frustum& frustum)
{
    m_camera          = camera;
    m_cameraPosition  = position;
    m_cameraDirection = direction;
    m_cameraFrustum   = frustum;
}

bool ShadowManager::Render(Object* camera)
{
    GFXDevice* device = m_renderer ? m_renderer->GetDevice() : nullptr;
    if (!m_enabled || !device || !device->HasCapability(GFXDevice::kCapFramebufferObjects) ||
        !device->GetCaps().shadowMaps)
        return false;
    // Tested before ApplySettings, so no maps are created while there is nothing to shade.
    if (m_casters.IsEmpty() || m_receivers.IsEmpty() || m_lights.IsEmpty()) return false;
    Scene*                  scene      = m_renderer->GetScene();
    ObjectCameraAttributes* attributes = camera ? camera->GetCameraAttributes() : nullptr;
    if (!scene || !attributes) return false;
    // White shadows would not show, whatever their alpha.
    const uint32_t shadowColor = scene->GetShadowAmbientColor();
    // The mask drops the low alpha byte: 0xFFFFFF80 ends the pass here, while 0xFEFFFFFF goes on.
    if ((shadowColor & 0xFFFFFF00u) == 0xFFFFFF00u) return false;

    Transform& transform = camera->GetTransform();
    // The camera looks along its negative Z axis, hence the negated direction. The view is stored
    // before the bounds and rows are computed, since they work in it.
    SetView(camera, transform.GetGlobalTranslation(), -transform.GetGlobalZAxis(), attributes->GetFrustum());
    if (!ApplySettings()) return false;

    // Copies, taken before the rows are built and drawn, for the restore at the end.
    const Matrix44   projection = device->GetProjectionMatrix();
    const Matrix44   view       = device->GetViewMatrix();
    const Matrix44   secondView = device->GetSecondViewMatrix();
    GFXRenderTarget* target     = device->GetCurrentRenderTarget();
    float            viewport[4] = {0.0f, 0.0f, 1.0f, 1.0f};
    if (target)
        for (int i = 0; i < 4; ++i) viewport[i] = target->m_viewport[i];

    bool result = false;
    // The order matters: rows are built only once there are receiver bounds. If any of these steps
    // fails, the fog and light state is left alone and control goes straight to the restore below.
    if (ComputeReceiverBounds() && !m_lights.IsEmpty() && BuildLightRows())
    {
        GFXFogSettings  fog        = device->GetFog();
        const float     density    = scene->GetFogDensity();
        const bool      sceneFog   = (scene->GetFogFlags() & 0x1) && density > kSmallestFogDensity;
        fog.density                = sceneFog ? density : kSmallestFogDensity;
        fog.nearDistance           = attributes->GetMinViewDistance();
        fog.farDistance            = attributes->GetMaxViewDistance();
        fog.color                  = kShadowFogColor;
        fog.distanceFog            = 1;
        fog.heightFog              = 0;
        device->SetFog(fog);
        // Fog starts switched off although its values have just been set; the rows' draws switch
        // it as they need.
        device->SetFogOn(0);
        device->ClearLights();
        device->SetShadowColor(shadowColor);

        // Hard shadows: nothing to begin or blur in screen space.
        result = true;
        // A row that fails turns the result false but does not stop the rows after it. Rows of
        // another kind are passed over without affecting the result.
        for (uint32_t row = 0; row < m_rowCount; ++row)
            if (m_rows[row].kind == ShadowLightRow::kKindDirectional && !RenderDirectionalRow(row)) result = false;

        // The rows' draws set the fog switches of their own: the device's fog as they left it.
        fog              = device->GetFog();
        // Puts back the scene's own density, not the floored one used during the pass. Only
        // density, distances and colour are rewritten.
        fog.density      = density;
        fog.nearDistance = attributes->GetMinViewDistance();
        fog.farDistance  = attributes->GetMaxViewDistance();
        fog.color        = scene->GetFogColor();
        device->SetFog(fog);
    }

    // Lies outside the block above so that it also runs when the bounds or rows could not be
    // built. The early returns further up need no restore, as they come before the rows' work.
    device->SetViewMatrix(view, &secondView);
    device->SetProjectionMatrix(projection);
    if (target)
        for (int i = 0; i < 4; ++i) target->m_viewport[i] = viewport[i];
    return result;
}
