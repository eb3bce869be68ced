// Screenshots of what the player shows: the main render target read back, resized, turned
// upright and encoded, for a texture file or for the host.
#include "EngineCore/HighLevel/Game/Game.h"
#include "EngineCore/HighLevel/Game/GamePlayer.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/Kernel/Resource.h"
#include "EngineCore/Kernel/ResourceFactory.h"
#include "EngineCore/LowLevel/Core/Buffer.h"
#include "EngineCore/LowLevel/Core/ImageUtils.h"
#include "EngineCore/LowLevel/Core/Memory.h"
#include "EngineCore/LowLevel/Graphics/GFXDevice.h"
#include "EngineCore/LowLevel/Graphics/GFXDeviceContext.h"
#include "EngineCore/LowLevel/Graphics/GFXPixelBuffer.h"
#include "EngineCore/LowLevel/Graphics/GFXRenderTarget.h"

namespace
{
const uint8_t  kScreenshotJPGQuality = 90;
// 4096 x 4096: the largest picture a screenshot is resampled to.
const uint32_t kMostSavedPixels = 16777216;
// The JPEG writer's markers and tables come on top of the pixels' own bytes: small pictures
// encode to more bytes than their pixels.
const uint32_t kJPGHeaderRoom = 4096;
// Back-ends whose read-back gives four bytes a pixel; the others read three.
const uint8_t kBackEndRGBA0 = 2;
const uint8_t kBackEndRGBA1 = 3;

// The image codecs' name for a pixel buffer's layout.
PixelFormat CodecFormat(uint32_t bufferFormat)
{
    switch (bufferFormat)
    {
    case GFXPixelBuffer::kFormatRGB: return kPixelFormatRGB;
    case GFXPixelBuffer::kFormatRGBA: return kPixelFormatRGBA;
    case GFXPixelBuffer::kFormatRGBNoReadBack: return kPixelFormatBGR;
    default: return kPixelFormatBGRA;
    }
}

// A block from the allocator, freed with its size when the holder goes.
class ScratchBlock
{
public:
    explicit ScratchBlock(uint64_t size)
        : m_size(size > 0xFFFFFFFFull ? 0 : uint32_t(size)),
          m_data(m_size ? static_cast<uint8_t*>(Memory::Alloc(m_size, kMemoryTagTextures, __FILE__, __LINE__)) : nullptr)
    {
    }
    ~ScratchBlock()
    {
        if (m_data) Memory::Free(m_data, m_size);
    }
    ScratchBlock(const ScratchBlock&) = delete;
    ScratchBlock& operator=(const ScratchBlock&) = delete;
    uint8_t* Get() const { return m_data; }
    uint32_t GetSize() const { return m_size; }

private:
    uint32_t m_size;
    uint8_t* m_data;
};

// Holds one reference to a pixel buffer until it goes.
struct PixelBufferRef
{
    GFXPixelBuffer* buffer = nullptr;
    ~PixelBufferRef()
    {
        if (buffer) buffer->Release();
    }
};

bool Encode(const String& extension, uint32_t width, uint32_t height, GFXPixelBuffer& image, Buffer& out)
{
    const uint32_t format = image.GetPixelFormat();
    const uint32_t bpp    = image.GetBytesPerPixel();
    const uint64_t count  = uint64_t(width) * height;
    if (!image.Lock(0, 0, 0)) return false;
    const uint8_t* pixels = image.GetLockedPixels();
    bool           ok     = false;
    if (extension == "bmp")
    {
        // BMP stores blue first: pixels held red first are exchanged.
        const bool exchange = format == GFXPixelBuffer::kFormatRGB || format == GFXPixelBuffer::kFormatRGBA;
        ok                  = ImageUtils::EncodeBMP(width, height, bpp, pixels, exchange, out);
    }
    else if (extension == "jpg")
    {
        ScratchBlock rgb(bpp == 3 ? 0 : count * 3);
        const uint8_t* source = pixels;
        if (bpp != 3 || format != GFXPixelBuffer::kFormatRGB)
        {
            source = rgb.Get();
            ok = rgb.Get() && ImageUtils::ConvertPixels(width, height, pixels, CodecFormat(format), rgb.Get(), kPixelFormatRGB);
        }
        else
            ok = true;
        ScratchBlock encoded(count * 3 + kJPGHeaderRoom);
        uint32_t     length = encoded.GetSize();
        ok = ok && encoded.Get() && ImageUtils::EncodeJPG(width, height, 3, source, encoded.Get(), &length, kScreenshotJPGQuality) &&
             out.Append(length, encoded.Get());
    }
    else if (extension == "tga")
    {
        // The TGA writer stores blue first itself; pixels already held so are kept.
        const bool   keepOrder = format == GFXPixelBuffer::kFormatRGBNoReadBack || format == GFXPixelBuffer::kFormatBGRA;
        ScratchBlock encoded(count * 6 + 128);
        uint32_t     length = 0;
        ok = encoded.Get() && ImageUtils::EncodeTGA(width, height, bpp, pixels, encoded.Get(), &length, true, keepOrder) &&
             out.Append(length, encoded.Get());
    }
    image.Unlock();
    return ok;
}
}

bool Game::SaveViewportToTexture(const String& name, bool toTexture, uint16_t width, uint16_t height)
{
    GamePlayer* user = GetLocalPlayer();
    if (!user || !m_screenshot.f) return false;

    Kernel&          kernel = Kernel::GetInstance();
    GFXRenderTarget* target = kernel.GetMainRenderTarget();
    GFXDevice*       device = kernel.GetGFXDevice();
    if (!target || !device || !device->IsInitialized()) return false;
    // A script asks for the size: no side beyond what the device could hold as a texture and no
    // picture beyond kMostSavedPixels, refused before anything is read back or allocated.
    const uint32_t largestSide = device->GetCaps().maxTextureSize;
    if ((largestSide && (width > largestSide || height > largestSide)) || uint32_t(width) * height > kMostSavedPixels)
        return false;
    // The surface size once the client has set it; before that, the drawing context's.
    uint32_t w = target->GetSurfaceWidth(), h = target->GetSurfaceHeight();
    if ((w == 0 || h == 0) && target->GetContext())
    {
        w = target->GetContext()->GetWidth();
        h = target->GetContext()->GetHeight();
    }
    if (w == 0 || h == 0) return false;

    const uint32_t format = device->GetBackEnd() == kBackEndRGBA0 || device->GetBackEnd() == kBackEndRGBA1
                                ? GFXPixelBuffer::kFormatRGBA
                                : GFXPixelBuffer::kFormatRGB;
    PixelBufferRef readBack;
    if (!GFXPixelBuffer::Create(w * h, format, readBack.buffer) || !readBack.buffer->GetPixels()) return false;
    if (!device->ReadPixels(target, readBack.buffer, 0, 0, uint16_t(w), uint16_t(h))) return false;
    GFXPixelBuffer* image = readBack.buffer;
    const uint32_t  bpp   = image->GetBytesPerPixel();

    // Resized only when both sides differ from the target's.
    PixelBufferRef resized;
    if (width && height && width != w && height != h && GFXPixelBuffer::Create(uint32_t(width) * height, format, resized.buffer) &&
        resized.buffer->GetPixels() && readBack.buffer->Lock(0, 0, 0))
    {
        if (resized.buffer->Lock(0, 0, 0))
        {
            ImageUtils::Resample(w, h, bpp, readBack.buffer->GetLockedPixels(), width, height, resized.buffer->GetLockedPixels(), w);
            resized.buffer->Unlock();
            image = resized.buffer;
            w     = width;
            h     = height;
        }
        readBack.buffer->Unlock();
    }

    // Upright for a rotated display.
    const int16_t rotation = device->GetViewportRotation();
    if (rotation != 0 && image->Lock(0, 0, 0))
    {
        uint8_t* pixels = image->GetLockedPixels();
        if (rotation == 180)
        {
            // A half turn is the pixels in reverse order.
            for (uint64_t a = 0, b = uint64_t(w) * h - 1; a < b; ++a, --b)
                for (uint32_t i = 0; i < bpp; ++i)
                {
                    const uint8_t t       = pixels[a * bpp + i];
                    pixels[a * bpp + i] = pixels[b * bpp + i];
                    pixels[b * bpp + i] = t;
                }
        }
        else
        {
            ImageUtils::Rotate90(w, h, bpp, pixels, rotation < 0);
            const uint32_t t = w;
            w                = h;
            h                = t;
        }
        image->Unlock();
    }

    const uint32_t length       = name.GetLength();
    const bool     hasExtension = length >= 4 && name[length - 4] == '.';
    String         extension;
    if (hasExtension)
        for (uint32_t i = length - 3; i < length; ++i)
        {
            const char c = name[i];
            extension.AppendChar(c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c);
        }
    else if (toTexture)
        extension = "tga";
    else
        return false;

    Buffer encoded;
    if (!Encode(extension, w, h, *image, encoded)) return false;

    if (!toTexture) return StoreScreenshot(user->GetUserID(), name, encoded);

    String fileName(name), textureName(name);
    if (hasExtension) textureName = String::Left(name, length - 4);
    else fileName.AppendCString(".tga");
    if (!kernel.CacheWriteFile(fileName, encoded)) return false;
    if (ResourceFactory* factory = kernel.GetResourceFactory())
        if (Resource* texture = factory->FindResource(kResourceTypeTexture, textureName))
        {
            texture->AddRef();
            texture->Load();
            texture->Release();
        }
    return true;
}
