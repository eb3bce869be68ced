/*
 * Manages the images behind a square render texture: a colour texture, a depth image and the
 * device object that binds the two. Resize does the main work, working out the side, rebuilding
 * everything when it changes and falling back to colour alone when the depth or the binding fails.
 * Load and Save handle only the request and the reserved word, so loading makes no images.
 */
#include "EngineCore/LowLevel/Graphics/GFXRenderMap.h"
#include "EngineCore/Kernel/ResourceFactory.h"
#include "EngineCore/LowLevel/Core/File.h"
#include "EngineCore/LowLevel/Core/Log.h"
#include "EngineCore/LowLevel/Graphics/GFXDevice.h"
#include "EngineCore/LowLevel/Graphics/GFXMapRecord.h"
#include "EngineCore/LowLevel/Graphics/GFXTexture.h"

namespace
{
// 0 becomes 1; anything else the largest power of two not above it.
uint32_t RoundDownToPowerOfTwo(uint32_t n)
{
    // For 300 the loop doubles up to 256 and stops there, as 256 is above 150. Comparing with n /
    // 2 keeps the shift from overflowing.
    if (n == 0) return 1;
    uint32_t p = 1;
    while (p <= n / 2) p <<= 1;
    return p;
}

GFXTexture* NewTemporaryTexture()
{
    ResourceFactory* factory = Resource::GetFactory();
    return factory ? static_cast<GFXTexture*>(factory->CreateTemporaryResource(kResourceTypeTexture)) : nullptr;
}
}

GFXRenderMap::GFXRenderMap()
    : Resource(kResourceTypeRenderMap), m_reserved(0), m_requestedWidth(kDefaultRequest),
      m_requestedHeight(kDefaultRequest), m_colorTexture(nullptr), m_depthTexture(nullptr), m_rttObject(0)
{
    AddFlags(kFlagSaveable);
    // The texture exists from the start but has no image yet; Resize replaces it with a new one.
    m_colorTexture = NewTemporaryTexture();
}

GFXRenderMap::~GFXRenderMap()
{
    // The object goes before the textures it binds.
    ReleaseRTTObject();
    if (m_colorTexture) m_colorTexture->Release();
    if (m_depthTexture) m_depthTexture->Release();
}

GFXRenderMap* GFXRenderMap::CreateResource()
{
    GFXRenderMap* map = VEK_NEW(GFXRenderMap, kMemoryTagTextures);
    if (!map) Log::Error(kLogChannelNone, "Not enough memory to allocate render map.");
    return map;
}

void GFXRenderMap::ReleaseRTTObject()
{
    if (!m_rttObject) return;
    // With no active device there is nothing to destroy the object with, and the name is just
    // forgotten.
    if (GFXDevice* device = GFXDevice::GetActive()) device->DestroyRTT(m_rttObject);
    m_rttObject = 0;
}

bool GFXRenderMap::Resize(uint16_t width, uint16_t height)
{
    // The side is a power of two not above the size given nor the request: a request that is
    // not a power of two (300 from a file) is rounded down again after limiting.
    uint32_t w = RoundDownToPowerOfTwo(width), h = RoundDownToPowerOfTwo(height);
    // A size of 1024x600 with a request of 300x300 starts as 1024 and 512, and both become 256.
    // The smaller side then decides: 512x200 with a request of 512x512 gives 128.
    if (w > m_requestedWidth) w = RoundDownToPowerOfTwo(m_requestedWidth);
    if (h > m_requestedHeight) h = RoundDownToPowerOfTwo(m_requestedHeight);
    const uint16_t side = uint16_t(w < h ? w : h);
    // The device image is checked too, because a texture without one must not count as finished.
    // When this matches, the existing texture is kept, so pointers to it stay good; otherwise it
    // is replaced and GetColorTexture has to be asked again.
    if (m_colorTexture && m_colorTexture->GetDeviceImage() && m_colorTexture->GetWidth() == side &&
        m_colorTexture->GetHeight() == side)
        return true;

    ReleaseRTTObject();
    if (m_colorTexture) m_colorTexture->Release();
    m_colorTexture = NewTemporaryTexture();
    if (!m_colorTexture) return false;
    if (!m_colorTexture->Create(side, side, 1, GFXTexture::kUsageRenderTexture, 0, 0, nullptr, 0, GFXTexture::kFormatRGBA, 0))
        return false;
    Log::MessageF(kLogChannelRendering, "Resized RenderMap : %dx%d (desired : %dx%d)", int(side), int(side),
                  int(m_requestedWidth), int(m_requestedHeight));

    // This device always draws into textures: the depth image and the object binding both.
    GFXDevice* device = GFXDevice::GetActive();
    if (m_depthTexture) m_depthTexture->Release();
    m_depthTexture = NewTemporaryTexture();
    const uint8_t depthKind = device && device->HasCapability(GFXDevice::kCapDepthTextures) ? GFXTexture::kUsageRenderTexture
                                                                                          : GFXTexture::kUsageRenderBuffer;
    // Success is still reported without depth: the colour texture is usable and m_rttObject stays
    // 0.
    if (!m_depthTexture || !m_depthTexture->CreateRenderTexture(side, side, 1, depthKind, 0, 0))
    {
        if (m_depthTexture) m_depthTexture->Release();
        m_depthTexture = nullptr;
        Log::Warning(kLogChannelRendering, "Could not create RenderMap depth texture");
        return true;
    }
    if (!device || !device->CreateRTT(m_colorTexture, m_depthTexture, 0, m_rttObject))
    {
        m_rttObject = 0;
        // A depth image without the object has no use here, so the map returns to colour alone.
        m_depthTexture->Release();
        m_depthTexture = nullptr;
        Log::Warning(kLogChannelRendering, "Could not create RenderMap RTT object");
    }
    return true;
}

bool GFXRenderMap::Load()
{
    uint32_t reserved = 0;
    uint16_t width = 0, height = 0;
    // The values go through locals so that a failed read leaves the map's request as it was.
    if (!ReadMapRecord(*this, kFileVersion, reserved, width, height)) return false;
    m_reserved        = reserved;
    m_requestedWidth  = width;
    m_requestedHeight = height;
    return true;
}

bool GFXRenderMap::Save() { return WriteMapRecord(*this, kFileVersion, m_reserved, m_requestedWidth, m_requestedHeight); }
