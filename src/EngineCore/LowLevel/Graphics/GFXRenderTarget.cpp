/*
 * Looks after the textures and device objects a window's rendering needs for offscreen drawing and
 * post effects. Buffers are made on demand by the Ensure methods, which return early when theirs
 * exists, so a size change has to pass through ReleaseEffectBuffers before new sizes take effect.
 * That method also decides which effect slots are supported, and SetEffectEnabled consults the
 * result. With offscreen rendering on, a pair of targets takes turns, and m_pingPong tells which
 * one is current. The device is reached through the context, without which nearly everything here
 * fails quietly.
 */
#include "EngineCore/LowLevel/Graphics/GFXRenderTarget.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/Kernel/ResourceFactory.h"
#include "EngineCore/LowLevel/Core/Log.h"
#include "EngineCore/LowLevel/Core/Memory.h"
#include "EngineCore/LowLevel/Graphics/GFXDevice.h"
#include "EngineCore/LowLevel/Graphics/GFXDevice/GLES2/GFXDeviceGLES2.h"
#include "EngineCore/LowLevel/Graphics/GFXDeviceContext.h"
#include "EngineCore/LowLevel/Graphics/GFXMesh.h"
#include "EngineCore/LowLevel/Graphics/GFXTexture.h"
#include <cstring>

namespace
{
// History flags are invalid at creation.
constexpr uint32_t kInitialFlags = GFXRenderTarget::kFlagMotionHistoryInvalid | GFXRenderTarget::kFlagBloomHistoryInvalid;
// A surface this small on a side supports no post effect but levels and saturation.
constexpr uint16_t kSmallestSurfaceSide = 15;
// Slots supported once the buffers can be made (5, 6 and 8 need capabilities this device
// never reports).
constexpr uint32_t kRecreatedSlots[] = {0, 3, 4, 7, 9, 10, 11, 12, 13, 14, 15};

// Gives back the field's reference, if it has one. The null left behind is what makes the Ensure
// methods build the texture again.
template <typename T>
void Drop(T*& field)
{
    if (field) field->Release();
    field = nullptr;
}

// The new value is referenced before the old one is released, and the field already points to the
// new one when that release runs. Setting the same value again changes no count.
template <typename T>
void Hold(T*& field, T* value)
{
    if (field == value) return;
    if (value) value->AddRef();
    T* previous = field;
    field       = value;
    if (previous) previous->Release();
}

// An empty texture resource, listed among the factory's temporary resources (a plain one when
// no kernel runs).
GFXTexture* NewTexture()
{
    ResourceFactory* factory = Kernel::GetInstance().GetResourceFactory();
    if (factory) return static_cast<GFXTexture*>(factory->CreateTemporaryResource(kResourceTypeTexture));
    return GFXTexture::CreateResource();
}
}

// The creator holds the first reference. There is no context yet, so until one is attached
// GetDevice gives null, the surface size is 0 and no buffer can be made.
GFXRenderTarget::GFXRenderTarget()
    : m_screenContext(nullptr), m_window(nullptr), m_display(nullptr), m_windowX(0), m_windowY(0),
      m_fullScreen(0), m_windowFlag(0), m_viewport{0.0f, 0.0f, 1.0f, 1.0f}, m_sceneColorOffset{0.0f, 0.0f},
      m_sceneColorScale{1.0f, 1.0f}, m_refCount(1), m_context(nullptr), m_flags(kInitialFlags), m_surfaceWidth(0), m_surfaceHeight(0),
      m_colorTextures{nullptr, nullptr}, m_depthTextures{nullptr, nullptr}, m_bloomTexture(nullptr),
      m_bloomDepth(nullptr), m_bloomTarget(0), m_offscreenTargets{0, 0}, m_blurTextures(), m_blurDepth(),
      m_distortionMap(nullptr), m_distortionMesh(nullptr), m_gradingMaps{nullptr, nullptr}, m_motionHistory(nullptr),
      m_motionHistoryDepth(nullptr), m_motionTarget(0), m_blurTargets(), m_requestedOffscreenWidth(0),
      m_requestedOffscreenHeight(0), m_offscreenWidth(0), m_offscreenHeight(0), m_blitToScreen(0),
      m_offscreenRequested(0), m_presentToWindow(0), m_offscreenActive(0), m_pingPong(0), m_supported(), m_active(),
      m_parameters()
{
    // These two slots are supported from the start, and ReleaseEffectBuffers leaves them alone;
    // the other slots wait for a call with recreate.
    m_supported[kEffectLevels]     = 1;
    m_supported[kEffectSaturation] = 1;
    m_previousViewProjection.SetIdentity();
    m_viewProjection.SetIdentity();
    m_ambientOcclusion.SetIdentity();
}

GFXRenderTarget::~GFXRenderTarget()
{
    // This has to run while m_context still exists, since the device that destroys the objects is
    // found through it.
    ReleaseEffectBuffers(false);
    // Whatever the buffers' release could not reach (no device any more) is still given back.
    Drop(m_distortionMap);
    Drop(m_distortionMesh);
    Drop(m_gradingMaps[0]);
    Drop(m_gradingMaps[1]);
    if (GFXDeviceContext::GetBackEnd() == GFXDeviceContext::kBackEndGLES2) GFXDeviceGLES2::DestroyWindow(this);
    // The context goes with its target; its destructor also stops it being the current one.
    if (m_context) VEK_DELETE(m_context);
    m_context = nullptr;
}

void GFXRenderTarget::Release()
{
    // A count already at 0 is left alone instead of wrapping round. The destructor is called by
    // hand because the memory goes back to the engine's allocator, which is given the size.
    if (m_refCount == 0 || --m_refCount != 0) return;
    this->~GFXRenderTarget();
    Memory::Free(this, sizeof(GFXRenderTarget));
}

GFXDevice* GFXRenderTarget::GetDevice() const { return m_context ? m_context->GetDevice() : nullptr; }

uint16_t GFXRenderTarget::GetSurfaceWidth() const
{
    // A stored 0 means that no size was set, and the context's own size is used; the height works
    // the same way.
    return m_surfaceWidth ? m_surfaceWidth : (m_context ? m_context->GetWidth() : 0);
}
uint16_t GFXRenderTarget::GetSurfaceHeight() const
{
    return m_surfaceHeight ? m_surfaceHeight : (m_context ? m_context->GetHeight() : 0);
}

// The size new buffers are built with: the offscreen size while offscreen rendering is active,
// otherwise that of the surface.
uint16_t GFXRenderTarget::GetFullWidth() const { return m_offscreenActive ? m_offscreenWidth : GetSurfaceWidth(); }
uint16_t GFXRenderTarget::GetFullHeight() const { return m_offscreenActive ? m_offscreenHeight : GetSurfaceHeight(); }

bool GFXRenderTarget::IsOffscreenRenderingSupported() const
{
    GFXDevice* device = GetDevice();
    return device && device->HasCapability(GFXDevice::kCapFramebufferObjects);
}

bool GFXRenderTarget::ReleaseEffectBuffers(bool recreate)
{
    // Support is withdrawn first, before any early return, so that no effect is offered while its
    // buffers are gone.
    for (uint32_t slot = 0; slot < kEffectCount; ++slot)
        if (slot != kEffectLevels && slot != kEffectSaturation) m_supported[slot] = 0;
    m_flags |= kFlagMotionHistoryInvalid | kFlagBloomHistoryInvalid | kFlagVelocityHistoryInvalid;
    // The copies are about to be dropped, so the scene textures must be copied again at the next
    // request.
    m_flags &= ~(kFlagColorCopied | kFlagDepthCopied);
    // Passing this check also proves that there is a device, which is why the pointer below is
    // used without a test.
    if (!IsOffscreenRenderingSupported()) return false;

    GFXDevice* device = GetDevice();
    // Objects are destroyed before the textures bound to them are released.
    device->DestroyRTT(m_bloomTarget);
    device->DestroyRTT(m_motionTarget);
    for (uint32_t& name : m_blurTargets) device->DestroyRTT(name);
    for (uint32_t& name : m_offscreenTargets) device->DestroyOffscreenTarget(name);
    for (uint32_t i = 0; i < 2; ++i)
    {
        Drop(m_colorTextures[i]);
        Drop(m_depthTextures[i]);
        Drop(m_gradingMaps[i]);
    }
    Drop(m_bloomTexture);
    Drop(m_bloomDepth);
    for (GFXTexture*& t : m_blurTextures) Drop(t);
    for (GFXTexture*& t : m_blurDepth) Drop(t);
    Drop(m_distortionMap);
    Drop(m_distortionMesh);
    Drop(m_motionHistory);
    Drop(m_motionHistoryDepth);

    // With a side of 16 the smallest blur size, a sixteenth, is still 1 pixel; with 15 it would be
    // 0.
    if (GetSurfaceWidth() <= kSmallestSurfaceSide || GetSurfaceHeight() <= kSmallestSurfaceSide) return false;
    if (!recreate) return true;
    // This only declares the slots usable. Apart from the offscreen pair below, the buffers follow
    // when an Ensure method first asks for them.
    for (uint32_t slot : kRecreatedSlots) m_supported[slot] = 1;
    if (m_offscreenActive && !StartOffscreenTargets()) m_offscreenActive = 0;
    return true;
}

bool GFXRenderTarget::SetSurfaceSize(uint16_t width, uint16_t height)
{
    if (!m_context || (width == GetSurfaceWidth() && height == GetSurfaceHeight())) return false;
    m_surfaceWidth  = width;
    m_surfaceHeight = height;
    // The first call drops the buffers of the old size and the support of the slots. The second
    // finds nothing left to drop and turns the slots on again, provided the surface is large
    // enough.
    ReleaseEffectBuffers(false);
    ReleaseEffectBuffers(true);
    return true;
}

bool GFXRenderTarget::SetWindowSize(uint16_t x, uint16_t y)
{
    // Only the stored pair changes here; no buffer is released. The result is true even when
    // nothing was stored.
    if (m_window && m_context && (x != m_windowX || y != m_windowY))
    {
        m_windowX = x;
        m_windowY = y;
    }
    return true;
}

void GFXRenderTarget::SetRequestedOffscreenSize(uint16_t width, uint16_t height)
{
    // Takes effect when SetOffscreenRenderingEnabled next switches the mode; a call that leaves
    // the mode as it is returns before the sizes are worked out.
    m_requestedOffscreenWidth  = width;
    m_requestedOffscreenHeight = height;
}

bool GFXRenderTarget::StartOffscreenTargets() { return EnsureOffscreenTarget(0) && EnsureOffscreenTarget(1); }

bool GFXRenderTarget::SetOffscreenRenderingEnabled(bool on)
{
    if (on) on = IsOffscreenRenderingSupported();
    m_offscreenRequested = on ? 1 : 0;
    if (m_offscreenRequested == m_offscreenActive) return on;
    // Set before any buffer is made, because GetFullWidth and GetFullHeight choose their size by
    // it.
    m_offscreenActive = m_offscreenRequested;

    GFXDevice*     device  = GetDevice();
    const uint32_t largest = device ? device->GetCaps().maxTextureSize : 0;
    // A request of 0 follows the surface. With a largest texture size of 2048 a request of 4096
    // becomes 2048; a largest size of 0 sets no limit.
    auto side = [largest](uint16_t requested, uint16_t surface) {
        if (requested == 0) return surface;
        return uint16_t(largest != 0 && requested > largest ? largest : requested);
    };
    m_offscreenWidth  = side(m_requestedOffscreenWidth, GetSurfaceWidth());
    m_offscreenHeight = side(m_requestedOffscreenHeight, GetSurfaceHeight());
    // When both sizes agree, the buffers made for the one mode fit the other and are kept.
    if (m_offscreenWidth != GetSurfaceWidth() || m_offscreenHeight != GetSurfaceHeight())
    {
        ReleaseEffectBuffers(false);
        ReleaseEffectBuffers(true);
    }
    // If the targets cannot be made, rendering falls back to the window and the caller gets false.
    if (m_offscreenActive && !StartOffscreenTargets()) m_offscreenActive = 0;
    return m_offscreenActive != 0;
}

bool GFXRenderTarget::CreateColor(GFXTexture*& field, uint16_t width, uint16_t height, bool rgb16)
{
    // An existing texture is accepted without comparing its size or format. The field is filled
    // only after the image was made, so a failure leaves it null and the next call tries again.
    if (field) return true;
    GFXTexture* texture = NewTexture();
    if (!texture) return false;
    const bool made = rgb16 ? texture->CreateRGB16(width, height, 1, GFXTexture::kUsageRenderTexture, 0, 0, nullptr, 0, 0, 1)
                            : texture->Create(width, height, 1, GFXTexture::kUsageRenderTexture, 0, 0, nullptr, 0, 0, 1);
    if (!made)
    {
        texture->Release();
        return false;
    }
    field = texture;
    return true;
}

bool GFXRenderTarget::CreateDepth(GFXTexture*& field, uint16_t width, uint16_t height, uint8_t usage)
{
    if (field) return true;
    GFXTexture* texture = NewTexture();
    if (!texture) return false;
    if (!texture->CreateRenderTexture(width, height, 1, usage, 0, 0))
    {
        texture->Release();
        return false;
    }
    field = texture;
    return true;
}

bool GFXRenderTarget::EnsureColorTexture(uint32_t index)
{
    if (index > 1) return false;
    GFXDevice* device = GetDevice();
    if (!device) return false;
    const uint8_t* bits = device->GetCaps().surfaceBits;
    // Matches the window's colour depth: 5 + 6 + 5 bits make 16 and choose the RGB16 format, while
    // 8 + 8 + 8 make 24 and choose the ordinary one.
    const bool     rgb16 = uint32_t(bits[0]) + bits[1] + bits[2] == 16;
    return CreateColor(m_colorTextures[index], GetFullWidth(), GetFullHeight(), rgb16);
}

bool GFXRenderTarget::EnsureDepthTexture(uint32_t index)
{
    if (index > 1) return false;
    GFXDevice* device = GetDevice();
    if (!device) return false;
    // A depth image that can be sampled is preferred; without that capability a render buffer
    // serves for drawing only.
    const uint8_t usage = device->HasCapability(GFXDevice::kCapDepthTextures) ? GFXTexture::kUsageRenderTexture
                                                                              : GFXTexture::kUsageRenderBuffer;
    return CreateDepth(m_depthTextures[index], GetFullWidth(), GetFullHeight(), usage);
}

bool GFXRenderTarget::EnsureOffscreenTarget(uint32_t index)
{
    if (index > 1) return false;
    if (m_offscreenTargets[index]) return true;
    GFXDevice* device = GetDevice();
    // Textures made here stay in their fields if a later step fails, and the next attempt uses
    // them again.
    if (!device || !EnsureColorTexture(index) || !EnsureDepthTexture(index)) return false;
    if (!device->CreateOffscreenTarget(m_colorTextures[index], m_depthTextures[index], 0, m_offscreenTargets[index]))
    {
        m_offscreenTargets[index] = 0;
        return false;
    }
    // A new target starts from the clear colour, not from whatever the memory held.
    if (device->BeginOffscreenTarget(m_offscreenTargets[index]))
    {
        device->Clear(true, true, true, true, device->GetClearColor(), true, true, true, true);
        device->EndOffscreenTarget();
    }
    return true;
}

bool GFXRenderTarget::EnsureBlurTextures()
{
    if (m_blurTextures[0]) return true;
    GFXDevice* device = GetDevice();
    if (!device) return false;
    GFXTexture* made[kBlurTextureCount + 3] = {};
    bool complete = true;
    // The creation stands before the && so that it runs for every entry, even after a failure;
    // Drop then copes with the null ones.
    for (GFXTexture*& t : made) complete = (t = NewTexture()) != nullptr && complete;
    if (!complete)
    {
        for (GFXTexture*& t : made) Drop(t);
        return false;
    }
    const uint16_t w = GetFullWidth(), h = GetFullHeight();
    // A half, a quarter and a sixteenth of each side: 1280x720 gives 640x360, 320x180 and 80x45.
    const uint16_t widths[3] = {uint16_t(w >> 1), uint16_t(w >> 2), uint16_t(w >> 4)};
    const uint16_t heights[3] = {uint16_t(h >> 1), uint16_t(h >> 2), uint16_t(h >> 4)};
    for (uint32_t i = 0; i < kBlurTextureCount; ++i)
    {
        m_blurTextures[i] = made[i];
        // Two neighbouring textures share a size, and through i / 2 also a depth buffer: textures
        // 2 and 3 both use entry 1.
        m_blurTextures[i]->Create(widths[i / 2], heights[i / 2], 1, GFXTexture::kUsageRenderTexture, 0, 0, nullptr, 0, 0, 1);
    }
    for (uint32_t s = 0; s < 3; ++s)
    {
        m_blurDepth[s] = made[kBlurTextureCount + s];
        m_blurDepth[s]->CreateRenderTexture(widths[s], heights[s], 1, GFXTexture::kUsageRenderBuffer, 0, 0);
    }
    bool any = false;
    // CreateRTT comes before the || so that each target is attempted. One success is enough to
    // keep the set; only when all fail is everything given back.
    for (uint32_t i = 0; i < kBlurTextureCount; ++i)
        any = device->CreateRTT(m_blurTextures[i], m_blurDepth[i / 2], 0, m_blurTargets[i]) || any;
    if (!any)
    {
        for (uint32_t& name : m_blurTargets) device->DestroyRTT(name);
        for (GFXTexture*& t : m_blurTextures) Drop(t);
        for (GFXTexture*& t : m_blurDepth) Drop(t);
        return false;
    }
    Log::MessageF(kLogChannelRendering, "Created blur textures : %dx%d, %dx%d, %dx%d", widths[0], heights[0], widths[1],
                  heights[1], widths[2], heights[2]);
    return true;
}

bool GFXRenderTarget::EnsureBloomTarget()
{
    if (m_bloomTarget) return true;
    GFXDevice* device = GetDevice();
    if (!device) return false;
    // Bloom works at half size on each side, and it also needs the blur textures, so their failure
    // fails the bloom too.
    const uint16_t w = uint16_t(GetFullWidth() >> 1), h = uint16_t(GetFullHeight() >> 1);
    if (!CreateColor(m_bloomTexture, w, h, false) || !EnsureBlurTextures() ||
        !CreateDepth(m_bloomDepth, w, h, GFXTexture::kUsageRenderBuffer))
        return false;
    if (!device->CreateRTT(m_bloomTexture, m_bloomDepth, 0, m_bloomTarget))
    {
        m_bloomTarget = 0;
        return false;
    }
    return true;
}

bool GFXRenderTarget::EnsureMotionBlurTarget()
{
    GFXDevice* device = GetDevice();
    if (!device || !CreateColor(m_motionHistory, GetFullWidth(), GetFullHeight(), false)) return false;
    // On the window the history is only a copy of the window: no object draws into it.
    if (!m_offscreenActive || m_motionTarget) return true;
    if (!CreateDepth(m_motionHistoryDepth, GetFullWidth(), GetFullHeight(), GFXTexture::kUsageRenderBuffer)) return false;
    if (!device->CreateRTT(m_motionHistory, m_motionHistoryDepth, 0, m_motionTarget))
    {
        m_motionTarget = 0;
        return false;
    }
    return true;
}

bool GFXRenderTarget::SwapOffscreenTargets()
{
    // The current target is ended before the index flips between 0 and 1. The next target is not
    // begun here.
    if (GFXDevice* device = GetDevice()) device->EndOffscreenTarget();
    m_pingPong = m_pingPong == 0 ? 1 : 0;
    return true;
}

GFXTexture* GFXRenderTarget::GetSceneColorTexture(bool force)
{
    // The whole surface is copied: the current view is the viewport's part of it.
    m_sceneColorOffset[0] = m_viewport[0];
    m_sceneColorOffset[1] = m_viewport[1];
    m_sceneColorScale[0]  = m_viewport[2];
    m_sceneColorScale[1]  = m_viewport[3];
    if (m_offscreenActive)
    {
        // The copy goes into the texture of the target that is not current, as the current one is
        // being drawn to. It is made anew at each call, whatever force says.
        const uint32_t other = m_pingPong == 0 ? 1 : 0;
        if (!EnsureColorTexture(other) || !CopyToTexture(m_colorTextures[other])) return nullptr;
        return m_colorTextures[other];
    }
    if (!EnsureColorTexture(0)) return nullptr;
    // On the window one copy serves several requests: the flag set below lets later calls reuse it
    // until the flag is cleared or force is given.
    if (!force && (m_flags & kFlagColorCopied)) return m_colorTextures[0];
    if (!CopyToTexture(m_colorTextures[0])) return nullptr;
    m_flags |= kFlagColorCopied;
    return m_colorTextures[0];
}

GFXTexture* GFXRenderTarget::GetSceneDepthTexture(bool force)
{
    if (m_offscreenActive)
    {
        const uint32_t other = m_pingPong == 0 ? 1 : 0;
        if (!EnsureDepthTexture(other) || !CopyToTexture(m_depthTextures[other])) return nullptr;
        return m_depthTextures[other];
    }
    if (!EnsureDepthTexture(0)) return nullptr;
    if (!force && (m_flags & kFlagDepthCopied)) return m_depthTextures[0];
    // The device refuses copies into depth textures, so on this device there is no depth copy.
    if (!CopyToTexture(m_depthTextures[0])) return nullptr;
    m_flags |= kFlagDepthCopied;
    return m_depthTextures[0];
}

GFXTexture* GFXRenderTarget::GetLowResolutionTexture()
{
    // Texture 3 belongs to the second size, a quarter of each side, so 1280x720 gives 320x180.
    // GetLowResolutionTarget returns the object of the same index.
    return EnsureBlurTextures() ? m_blurTextures[3] : nullptr;
}

uint32_t GFXRenderTarget::GetLowResolutionTarget()
{
    return EnsureBlurTextures() ? m_blurTargets[3] : 0;
}

bool GFXRenderTarget::ReadPixels(GFXPixelBuffer* buffer, uint16_t x, uint16_t y, uint16_t width, uint16_t height)
{
    GFXDevice* device = GetDevice();
    if (!device || device->GetBackEnd() != GFXDevice::kBackEndGLES2) return false;
    return device->ReadPixels(this, buffer, x, y, width, height);
}

bool GFXRenderTarget::CopyToTexture(GFXTexture* texture)
{
    GFXDevice* device = GetDevice();
    if (!device || device->GetBackEnd() != GFXDevice::kBackEndGLES2) return false;
    return device->CopyToTexture(this, texture);
}

bool GFXRenderTarget::PresentOffscreenColor()
{
    GFXDevice* device = GetDevice();
    if (!device || !m_colorTextures[0]) return false;
    // The flip applies to this one pass and is set back to 0 afterwards, also when BeginPostEffect
    // refuses and nothing is drawn.
    device->SetDrawParameter(&GFXDrawParameters::projectionFlip, device->GetPostEffectFlip());
    if (device->BeginPostEffect())
    {
        device->DrawTexturePass(m_colorTextures[0]);
        device->EndPostEffect();
    }
    device->SetDrawParameter(&GFXDrawParameters::projectionFlip, 0);
    return true;
}

void GFXRenderTarget::SetEffectEnabled(uint32_t slot, bool on)
{
    // Asking for an unsupported slot stores 0, and slots past the end are ignored. Support is
    // looked up only at this moment: a later change of m_supported does not alter m_active.
    if (slot < kEffectCount) m_active[slot] = m_supported[slot] && on ? 1 : 0;
}

void GFXRenderTarget::SetEffectParameterF(uint32_t index, float value)
{
    // The float's bits are stored unchanged in the parameter word, so it must be read back with
    // GetEffectParameterF; 1.0 is kept as 0x3F800000. The index has to lie within m_parameters.
    std::memcpy(&m_parameters[index], &value, sizeof(value));
}

float GFXRenderTarget::GetEffectParameterF(uint32_t index) const
{
    float value;
    std::memcpy(&value, &m_parameters[index], sizeof(value));
    return value;
}

void GFXRenderTarget::SetDistortionMap(GFXTexture* map) { Hold(m_distortionMap, map); }
void GFXRenderTarget::SetDistortionMesh(GFXMesh* mesh) { Hold(m_distortionMesh, mesh); }
void GFXRenderTarget::SetColorGradingMaps(GFXTexture* a, GFXTexture* b)
{
    // Each map is held on its own, so passing null for one clears that one only.
    Hold(m_gradingMaps[0], a);
    Hold(m_gradingMaps[1], b);
}

uint32_t GFXRenderTarget::PackOpaqueColor(float red, float green, float blue)
{
    // Clamps to 0 and 255 and cuts the fraction: red 1.0, green 0.5 and blue 0.0 become 255, 127
    // and 0, packed as 0xFF7F00FF with full alpha in the low byte.
    auto byte = [](float c) {
        const float v = c * 255.0f;
        return uint32_t(v <= 0.0f ? 0 : (v >= 255.0f ? 255 : int32_t(v)));
    };
    return byte(red) << 24 | byte(green) << 16 | byte(blue) << 8 | 0xFFu;
}
