#include "EngineCore/LowLevel/Graphics/GFXPixelMap.h"
#include <cstring>
#include "EngineCore/Kernel/ResourceFactory.h"
#include "EngineCore/LowLevel/Core/File.h"
#include "EngineCore/LowLevel/Core/Log.h"
#include "EngineCore/LowLevel/Graphics/GFXDevice.h"
#include "EngineCore/LowLevel/Graphics/GFXTexture.h"

namespace
{
// Gives a pixel array exactly count elements; the contents are left as they are. False when
// the memory could not be had.
template <typename A>
bool ResizePixels(A& pixels, uint32_t count)
{
    if (pixels.GetCount() > count) pixels.RemoveAll(false);
    if (pixels.GetCapacity() < count) pixels.Reserve(count - pixels.GetCount());
    if (pixels.GetCapacity() < count) return false;
    while (pixels.GetCount() < count) pixels.AddEmpty(false);
    return true;
}

// Texture layouts that store blue before red: 2, 5, 6, 9 and 10 set the first exchange bit,
// 7 to 10 the second.
uint8_t ExchangeBitsForFormat(uint8_t format)
{
    uint8_t bits = 0;
    switch (format)
    {
    case 2: case 5: case 6: case 9: case 10: bits |= GFXPixelMap::kStateExchangeRB0; break;
    default: break;
    }
    if (format >= 7 && format <= 10) bits |= GFXPixelMap::kStateExchangeRB1;
    return bits;
}
}

GFXPixelMap::GFXPixelMap()
    : Resource(kResourceTypePixelMap), m_storedWord(0), m_width(0), m_height(0), m_texture(nullptr), m_dirtyMinX(0),
      m_dirtyMinY(0), m_dirtyEndX(0), m_dirtyEndY(0), m_penMode(kPenModeSolid), m_fillMode(kFillModeNone),
      m_blendMode(kBlendModeDecal), m_state(0), m_penColor(0xFFFFFFFFu), m_fillColor(0xFFFFFFFFu)
{
    AddFlags(kFlagSaveable);
    if (ResourceFactory* factory = GetFactory())
        m_texture = static_cast<GFXTexture*>(factory->CreateTemporaryResource(kResourceTypeTexture));
}

GFXPixelMap::~GFXPixelMap()
{
    if (m_texture) m_texture->Release();
    m_texture = nullptr;
}

GFXPixelMap* GFXPixelMap::CreateResource()
{
    GFXPixelMap* map = VEK_NEW(GFXPixelMap, kMemoryTagTextures);
    if (!map) Log::Error(kLogChannelNone, "Not enough memory to allocate pixel map.");
    return map;
}

bool GFXPixelMap::Load()
{
    File    file;
    uint8_t version = 0;
    if (!OpenAndReadHeader(file, version, kFileVersion)) return false;
    uint32_t stored = 0;
    uint16_t width = 0, height = 0;
    file.ReadUInt32(stored).ReadUInt16(width).ReadUInt16(height);
    file.Close();
    m_storedWord = stored;
    // A map whose image could not be made still loads: it stays unlockable until created again.
    Create(width, height);
    return true;
}

bool GFXPixelMap::Save()
{
    File file;
    if (!WriteHeader(file, kFileVersion)) return false;
    file.WriteUInt32(m_storedWord).WriteUInt16(m_width).WriteUInt16(m_height);
    return file.Close();
}

bool GFXPixelMap::Create(uint16_t width, uint16_t height)
{
    if (!m_texture) return false;
    const GFXDevice* device  = GFXDevice::GetActive();
    const uint32_t   maxSize = device ? device->GetCaps().maxTextureSize : 0;
    if (maxSize && width >= maxSize) width = uint16_t(maxSize > 0xFFFF ? 0xFFFF : maxSize);
    if (maxSize && height >= maxSize) height = uint16_t(maxSize > 0xFFFF ? 0xFFFF : maxSize);

    if (!m_texture->Create(width, height, 1, GFXTexture::kUsageDynamic, 0, 0, nullptr, 0, GFXTexture::kFormatRGBA, 1))
        return false;

    // Lock compares the map's size with the texture's: a map without its pixels keeps the
    // size 0 so that it can never be drawn into.
    if (!ResizePixels(m_pixels, uint32_t(width) * height))
    {
        Log::WarningF(kLogChannelNone, "Could not allocate memory for pixel map (%dx%d)", int(width), int(height));
        m_pixels.RemoveAll(true);
        m_width = m_height = 0;
        EmptyDirty();
        return false;
    }
    // A new image is transparent black, so that no upload ever sends memory never written.
    if (!m_pixels.IsEmpty()) std::memset(m_pixels.GetItems(), 0, size_t(m_pixels.GetCount()) * sizeof(uint32_t));
    m_width  = width;
    m_height = height;
    SetDirtyWhole();
    m_state = uint8_t((m_state & ~(kStateExchangeRB0 | kStateExchangeRB1)) | ExchangeBitsForFormat(m_texture->GetPixelFormat()));
    return true;
}

bool GFXPixelMap::TextureMatches() const
{
    return m_texture && m_texture->GetPixelFormat() != 0 && m_width != 0 && m_height != 0 &&
           m_texture->GetWidth() == m_width && m_texture->GetHeight() == m_height;
}

bool GFXPixelMap::Lock()
{
    if (!TextureMatches()) return false;
    m_state |= kStateLocked;
    return true;
}

void GFXPixelMap::Unlock(bool upload)
{
    if (!IsLocked()) return;
    if (upload && TextureMatches() && IsDirty())
    {
        const uint32_t count  = uint32_t(m_width) * m_height;
        const void*    source = m_pixels.GetItems();
        bool           ready  = true;
        if (m_state & (kStateExchangeRB0 | kStateExchangeRB1))
        {
            ready = ResizePixels(m_uploadScratch, count);
            if (ready)
            {
                const uint8_t* from = reinterpret_cast<const uint8_t*>(m_pixels.GetItems());
                uint8_t*       to   = reinterpret_cast<uint8_t*>(m_uploadScratch.GetItems());
                for (uint32_t i = 0; i < count; ++i, from += 4, to += 4)
                {
                    to[0] = from[2];
                    to[1] = from[1];
                    to[2] = from[0];
                    to[3] = from[3];
                }
                source = m_uploadScratch.GetItems();
            }
        }
        // A failed upload keeps the area dirty so that the next unlock tries again.
        if (ready && m_texture->UpdatePixels(source, 0, 0, m_width, m_height, 1)) EmptyDirty();
    }
    m_state &= uint8_t(~kStateLocked);
}

void GFXPixelMap::SetPixel(uint16_t x, uint16_t y, uint32_t color)
{
    // Callers pass coordinates unchecked: nothing outside the image is written.
    if (!IsLocked() || x >= m_width || y >= m_height) return;
    uint8_t* pixel = reinterpret_cast<uint8_t*>(&m_pixels[uint32_t(y) * m_width + x]);
    pixel[0] = uint8_t(color >> 24);
    pixel[1] = uint8_t(color >> 16);
    pixel[2] = uint8_t(color >> 8);
    pixel[3] = uint8_t(color);
    GrowDirty(x, y, x, y);
}

void GFXPixelMap::SetPixels(const void* rgba)
{
    if (!IsLocked() || !rgba) return;
    std::memcpy(m_pixels.GetItems(), rgba, size_t(m_width) * m_height * 4);
    SetDirtyWhole();
}

const uint8_t* GFXPixelMap::GetPixelBytes(uint16_t x, uint16_t y) const
{
    if (x >= m_width || y >= m_height) return nullptr;
    return reinterpret_cast<const uint8_t*>(&m_pixels[uint32_t(y) * m_width + x]);
}

void GFXPixelMap::GrowDirty(uint16_t x0, uint16_t y0, uint16_t x1, uint16_t y1)
{
    if (x0 < m_dirtyMinX) m_dirtyMinX = x0;
    if (y0 < m_dirtyMinY) m_dirtyMinY = y0;
    if (uint32_t(x1) + 1 > m_dirtyEndX) m_dirtyEndX = uint16_t(x1 + 1);
    if (uint32_t(y1) + 1 > m_dirtyEndY) m_dirtyEndY = uint16_t(y1 + 1);
}

void GFXPixelMap::SetDirtyWhole()
{
    m_dirtyMinX = m_dirtyMinY = 0;
    m_dirtyEndX = m_width;
    m_dirtyEndY = m_height;
}

void GFXPixelMap::EmptyDirty()
{
    m_dirtyMinX = m_width;
    m_dirtyMinY = m_height;
    m_dirtyEndX = m_dirtyEndY = 0;
}
