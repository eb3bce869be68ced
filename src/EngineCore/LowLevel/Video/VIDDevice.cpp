/*
 * Keeps one capture open for two kinds of consumer, a target pixel map and a count of users who
 * share a texture, and closes it when the last of them goes. Frames are pulled from m_thread into
 * a staging buffer and copied on from there: Update does this for the pixel map at the set rate,
 * GetCaptureTexture for the texture at each call. The static converters stand apart from this
 * state and turn raw camera formats into RGB, with optional flips.
 */
#include "EngineCore/LowLevel/Video/VIDDevice.h"
#include <cmath>
#include <cstring>
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/Kernel/ResourceFactory.h"
#include "EngineCore/Kernel/ResourceType.h"
#include "EngineCore/LowLevel/Core/Memory.h"
#include "EngineCore/LowLevel/Graphics/GFXPixelMap.h"
#include "EngineCore/LowLevel/Graphics/GFXTexture.h"

namespace
{
// Buffers of 4-byte pixels, opaque black. Sizes are counted in 64 bits: the largest pixel map
// (65535 x 65535) would wrap in 32; what the allocator cannot take fails as a failed allocation.
uint8_t* AllocBlack(uint64_t size)
{
    // The size is narrowed to 32 bits for the allocator, so anything larger is refused here
    // instead of being cut down to a smaller block.
    if (size == 0 || size > 0xFFFFFFFFull) return nullptr;
    uint8_t* p = static_cast<uint8_t*>(Memory::Alloc(uint32_t(size), kMemoryTagVideo, __FILE__, __LINE__));
    if (!p) return nullptr;
    for (uint64_t i = 0; i + 3 < size; i += 4)
    {
        p[i] = p[i + 1] = p[i + 2] = 0;
        p[i + 3]                   = 255;
    }
    return p;
}

void FreeBuffer(uint8_t*& p, uint64_t& size)
{
    if (p) Memory::Free(p, uint32_t(size));
    p    = nullptr;
    size = 0;
}

// The smallest power of two strictly above side, at least 2.
uint32_t PowerOfTwoAbove(uint32_t side)
{
    // Examples: 240 gives 256, 320 gives 512, and 256 gives 512 since the result must exceed the
    // side.
    uint32_t p = 2;
    while (p <= side) p <<= 1;
    return p;
}

uint8_t Clamp255(int32_t v) { return uint8_t(v < 0 ? 0 : (v > 255 ? 255 : v)); }

// The source pixel index of the n-th destination pixel under the flips.
uint32_t SourceIndex(uint32_t n, uint32_t count, uint32_t rowWidth, bool horizontalFlip, bool verticalFlip)
{
    // With 6 pixels in rows of 3, pixel 0 is read from 5 under both flips, from 2 under the
    // horizontal one and from 3 under the vertical one.
    if (horizontalFlip && verticalFlip) return count - 1 - n;
    // A row width of 0 treats the whole image as a single row, which also avoids dividing by zero.
    if (rowWidth == 0) rowWidth = count;
    const uint32_t rows = count / rowWidth;
    const uint32_t row  = n / rowWidth;
    const uint32_t col  = n % rowWidth;
    if (row >= rows) return n; // a partial last row is read in order
    if (horizontalFlip) return row * rowWidth + (rowWidth - 1 - col);
    if (verticalFlip) return (rows - 1 - row) * rowWidth + col;
    return n;
}

template <typename Pixel>
void Convert(const uint8_t* source, uint32_t length, uint8_t* destination, bool horizontalFlip, bool verticalFlip,
             uint32_t rowWidth, uint32_t sourceBytes, uint32_t destinationBytes, Pixel pixel)
{
    if (!source || !destination) return;
    // Leftover bytes that do not fill a pixel are dropped: 7 bytes at 3 per pixel make 2 pixels.
    const uint32_t count = length / sourceBytes;
    for (uint32_t n = 0; n < count; ++n)
        pixel(source + uint64_t(SourceIndex(n, count, rowWidth, horizontalFlip, verticalFlip)) * sourceBytes,
              destination + uint64_t(n) * destinationBytes);
}

void FromRGB565(const uint8_t* s, uint8_t* d)
{
    // The 16-bit pixel is read low byte first. Channels are scaled by 8, 4 and 8 without filling
    // the low bits, so 0xFFFF becomes 248, 252, 248.
    const uint16_t w = uint16_t(s[0] | (s[1] << 8));
    d[0]             = uint8_t(((w >> 11) & 0x1F) * 8);
    d[1]             = uint8_t(((w >> 5) & 0x3F) * 4);
    d[2]             = uint8_t((w & 0x1F) * 8);
}

void YUVToRGB(int32_t y, int32_t cb, int32_t cr, uint8_t* d)
{
    // Video-range YCbCr in 16.16 fixed point: 76283 / 65536 is about 1.164. Luma 16 with neutral
    // chroma gives 0 and luma 235 gives 254; sums outside 0 to 255 are clamped.
    const int32_t c = y - 16, dd = cb - 128, e = cr - 128;
    d[0]            = Clamp255((76283 * c + 104595 * e) >> 16);
    d[1]            = Clamp255((76283 * c - 53280 * e - 25624 * dd) >> 16);
    d[2]            = Clamp255((76283 * c + 132251 * dd) >> 16);
}
} // namespace

VIDDevice::VIDDevice()
    : m_initialised(0), m_capturing(0), m_horizontalFlip(1), m_users(0), m_texturePixels(nullptr), m_texturePixelsSize(0),
      m_texture(nullptr), m_pixelMapPixels(nullptr), m_pixelMapPixelsSize(0), m_pixelMap(nullptr), m_width(kDefaultWidth),
      m_height(kDefaultHeight), m_rate(kDefaultFramesPerSecond), m_deviceIndex(0), m_capturedFrames(0)
{
    std::memset(m_deviceNames, 0, sizeof(m_deviceNames));
    // The thread holds its own copy of the flip, and GetFrame uses that one, so both copies must
    // start equal and change together.
    m_thread.SetHorizontalFlip(true);
    m_initialised = 1;
}

VIDDevice::~VIDDevice()
{
    if (m_initialised) Shutdown();
}

void VIDDevice::SetActiveCaptureDevice(uint8_t index)
{
    // While capturing, a new index is dropped rather than kept for the next open.
    if (!m_capturing) m_deviceIndex = index;
}

void VIDDevice::SetCaptureHorizontalFlip(bool flip)
{
    m_horizontalFlip = flip ? 1 : 0;
    m_thread.SetHorizontalFlip(flip);
}

bool VIDDevice::GetCaptureSize(uint16_t& width, uint16_t& height)
{
    if (m_initialised && m_capturing) return m_thread.GetFrameSize(width, height);
    width = height = 0;
    return false;
}

bool VIDDevice::OpenCapture()
{
    if (!m_initialised) return m_capturing != 0;
    if (m_capturing) return true;
    m_capturing = m_thread.Open(m_deviceIndex, m_width, m_height, m_rate) ? 1 : 0;
    return m_capturing != 0;
}

void VIDDevice::ReleaseTarget()
{
    if (m_pixelMap) m_pixelMap->Release();
    m_pixelMap = nullptr;
}

void VIDDevice::ReleaseTexture()
{
    if (m_texture) m_texture->Release();
    m_texture = nullptr;
}

bool VIDDevice::StartCaptureToPixelMap(GFXPixelMap* pixelMap)
{
    if (!pixelMap || !m_initialised) return false;
    if (!m_capturing && !OpenCapture()) return false;
    // The new reference is taken before the old target is released, so passing the current target
    // again cannot drop its last reference.
    pixelMap->AddRef();
    ReleaseTarget();
    FreeBuffer(m_pixelMapPixels, m_pixelMapPixelsSize);
    m_pixelMap         = pixelMap;
    const uint64_t size = uint64_t(pixelMap->GetWidth()) * pixelMap->GetHeight() * 4;
    // A map without area stays the target but gets no staging buffer, which makes Update skip it.
    if (size == 0) return true;
    m_pixelMapPixels = AllocBlack(size);
    if (!m_pixelMapPixels)
    {
        ReleaseTarget();
        return false;
    }
    m_pixelMapPixelsSize = size;
    return true;
}

void VIDDevice::StopCapture()
{
    if (!m_pixelMap) return;
    ReleaseTarget();
    FreeBuffer(m_pixelMapPixels, m_pixelMapPixelsSize);
    // Users still need the open capture for the texture, so it closes only when there are none.
    if (m_users == 0) CloseCapture();
}

bool VIDDevice::AddUser()
{
    if (!m_initialised) return false;
    if (!m_capturing && !OpenCapture()) return false;
    ++m_users;
    return true;
}

void VIDDevice::ReleaseUser()
{
    // From 2 users the count falls to 1 and the capture stays. From 1 or 0 it ends at 0, so an
    // extra release cannot wrap the count, and the capture closes unless a pixel map is still its
    // target.
    if (m_users > 1)
    {
        --m_users;
        return;
    }
    m_users = 0;
    if (!m_pixelMap) CloseCapture();
}

void VIDDevice::CloseCapture()
{
    // Ends the capture for everyone, whatever the user count. Pointers are nulled and sizes zeroed
    // on the way, so a second call finds nothing left to release; the destructor relies on this
    // after an earlier Shutdown, which leaves m_initialised set.
    m_capturing = 0;
    ReleaseTexture();
    ReleaseTarget();
    m_users = 0;
    FreeBuffer(m_texturePixels, m_texturePixelsSize);
    FreeBuffer(m_pixelMapPixels, m_pixelMapPixelsSize);
    m_thread.Close();
}

void VIDDevice::Update()
{
    if (!m_initialised || !m_capturing || !m_pixelMapPixels || !m_pixelMap) return;
    m_timer.Update();
    const float rate = float(m_rate);
    // At 15 frames per second this waits until 1/15, about 0.067, has elapsed. The first test only
    // guards the division.
    if (std::fabs(rate) >= 1e-6f && m_timer.GetElapsed() < 1.0f / rate) return;
    // Restarted before the checks below, so a frame that is skipped or fails waits a full interval
    // before the next try.
    m_timer.Reset();
    uint16_t w = 0, h = 0;
    if (!m_thread.GetFrameSize(w, h) || w == 0 || h == 0) return;
    // The staging buffer was sized from the pixel map, so a frame wider or higher than the map
    // could overrun it.
    if (m_pixelMap->GetWidth() < w || m_pixelMap->GetHeight() < h) return;
    // Grabbing comes before locking, so the map is not locked when there is no frame.
    if (!GrabFrame(m_pixelMapPixels)) return;
    if (!m_pixelMap->Lock()) return;
    m_pixelMap->SetPixelsFromImage(m_pixelMapPixels, w, h);
    m_pixelMap->Unlock(true);
    ++m_capturedFrames;
}

bool VIDDevice::GrabFrame(uint8_t* buffer)
{
    if (!m_initialised || !m_capturing) return false;
    return m_thread.GetFrame(buffer);
}

bool VIDDevice::UpdateCaptureTexture()
{
    uint16_t w = 0, h = 0;
    if (m_capturing && m_users > 0 && m_thread.GetFrameSize(w, h) && w && h)
    {
        // A texture that is large enough is kept when the frame size changes: one of 512 x 256,
        // made for 320 x 240, also serves 400 x 200.
        if (m_texture && m_texture->GetWidth() >= w && m_texture->GetHeight() >= h) return true;
        ReleaseTexture();
        FreeBuffer(m_texturePixels, m_texturePixelsSize);
        const uint32_t tw = PowerOfTwoAbove(w), th = PowerOfTwoAbove(h);
        ResourceFactory* factory = Kernel::GetInstance().GetResourceFactory();
        GFXTexture* texture = factory ? static_cast<GFXTexture*>(factory->CreateTemporaryResource(kResourceTypeTexture)) : nullptr;
        if (!texture) return false;
        const uint64_t size = uint64_t(tw) * th * 4;
        m_texturePixels     = AllocBlack(size);
        // Create takes 16-bit sides. A frame side of 32768 or more rounds up to 65536, so it has
        // to be refused before the casts would turn it into 0.
        if (!m_texturePixels || tw > 0xFFFF || th > 0xFFFF ||
            !texture->Create(uint16_t(tw), uint16_t(th), 1, GFXTexture::kUsageDynamic, 0, 0, m_texturePixels, uint32_t(size),
                             GFXTexture::kFormatRGBA, 1))
        {
            texture->Release();
            FreeBuffer(m_texturePixels, m_texturePixelsSize);
            return false;
        }
        m_texturePixelsSize = size;
        m_texture           = texture;
        return true;
    }
    // Reached when the capture is closed, has no users or reports no frame size; the texture is
    // dropped so that GetCaptureTexture returns null.
    ReleaseTexture();
    FreeBuffer(m_texturePixels, m_texturePixelsSize);
    return false;
}

GFXTexture* VIDDevice::GetCaptureTexture()
{
    if (UpdateCaptureTexture())
    {
        uint16_t w = 0, h = 0;
        // The frame is uploaded at its own size to the corner at 0, 0 of the larger texture. If
        // the grab fails, the texture keeps its earlier picture.
        if (m_thread.GetFrameSize(w, h) && w && h && GrabFrame(m_texturePixels))
            m_texture->UpdatePixels(m_texturePixels, 0, 0, w, h, 1);
    }
    return m_texture;
}

bool VIDDevice::Shutdown()
{
    if (m_initialised) CloseCapture();
    return true;
}

void VIDDevice::Reset()
{
    // With users left, the capture stays open and the defaults below count from the next open. The
    // index is set directly because SetActiveCaptureDevice would ignore it while capturing.
    StopCapture();
    m_width       = kDefaultWidth;
    m_height      = kDefaultHeight;
    m_deviceIndex = 0;
    m_rate        = kDefaultFramesPerSecond;
}

void VIDDevice::SetCaptureSettings(uint16_t width, uint16_t height, uint8_t framesPerSecond)
{
    m_width  = width;
    m_height = height;
    // Goes through the setter so that a rate of 0 is stored as 1.
    SetCaptureRate(framesPerSecond);
}

void VIDDevice::ConvertYUV422(const uint8_t* source, uint32_t length, uint8_t* destination, bool horizontalFlip,
                              bool verticalFlip, uint32_t rowWidth)
{
    // Two pixels per 4-byte group (Y0, Cb, Y1, Cr); read backwards, a group's second luma comes first.
    if (!source || !destination) return;
    const uint32_t groups = length / 4;
    const uint32_t count  = groups * 2;
    for (uint32_t n = 0; n < count; ++n)
    {
        const uint32_t i = SourceIndex(n, count, rowWidth, horizontalFlip, verticalFlip);
        // Both pixels of a group share its Cb and Cr: pixel 5 uses group 2, at byte 8, with the
        // luma at offset 2.
        const uint8_t* g = source + uint64_t(i / 2) * 4;
        YUVToRGB(g[(i & 1) ? 2 : 0], g[1], g[3], destination + uint64_t(n) * 4);
    }
}

void VIDDevice::ConvertRGB565ToRGB(const uint8_t* source, uint32_t length, uint8_t* destination, bool horizontalFlip,
                                   bool verticalFlip, uint32_t rowWidth)
{
    Convert(source, length, destination, horizontalFlip, verticalFlip, rowWidth, 2, 3, FromRGB565);
}

void VIDDevice::ConvertRGB565ToRGBA(const uint8_t* source, uint32_t length, uint8_t* destination, bool horizontalFlip,
                                    bool verticalFlip, uint32_t rowWidth)
{
    Convert(source, length, destination, horizontalFlip, verticalFlip, rowWidth, 2, 4, FromRGB565);
}

void VIDDevice::ConvertRGB24ToRGB(const uint8_t* source, uint32_t length, uint8_t* destination, bool horizontalFlip,
                                  bool verticalFlip, uint32_t rowWidth)
{
    // Swaps the first and third bytes: 10, 20, 30 becomes 30, 20, 10. Source and destination must
    // not overlap, as d[0] is written before s[0] is read.
    Convert(source, length, destination, horizontalFlip, verticalFlip, rowWidth, 3, 3, [](const uint8_t* s, uint8_t* d) {
        d[0] = s[2];
        d[1] = s[1];
        d[2] = s[0];
    });
}

void VIDDevice::ConvertRGB24ToRGBA(const uint8_t* source, uint32_t length, uint8_t* destination, bool horizontalFlip,
                                   bool verticalFlip, uint32_t rowWidth)
{
    Convert(source, length, destination, horizontalFlip, verticalFlip, rowWidth, 3, 4, [](const uint8_t* s, uint8_t* d) {
        d[0] = s[2];
        d[1] = s[1];
        d[2] = s[0];
    });
}
