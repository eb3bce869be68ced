/*
 * Keeps an array of pixels in ordinary memory and lends out ranges of it by pointer. Create fixes
 * the count and format, then allocates the zeroed storage; Lock points into that same storage,
 * without a copy, until Unlock clears the pointer.
 */
#include "EngineCore/LowLevel/Graphics/GFXPixelBuffer.h"
#include "EngineCore/LowLevel/Core/Log.h"
#include "EngineCore/LowLevel/Core/Memory.h"
#include <cstring>

namespace
{
const char* const kSourcePath = "src/EngineCore/LowLevel/Graphics/GFXPixelBuffer";
}

GFXPixelBuffer::GFXPixelBuffer()
    : m_pixelCount(0), m_bytesPerPixel(0), m_pixelFormat(0), m_lockMode(0), m_pixels(nullptr), m_lockedPixels(nullptr)
{
}

GFXPixelBuffer::~GFXPixelBuffer()
{
    // The size is recomputed from the fields AllocateStorage used, so they must not change while
    // storage exists.
    if (m_pixels) Memory::Free(m_pixels, m_pixelCount * m_bytesPerPixel);
}

uint32_t GFXPixelBuffer::BytesPerPixel(uint32_t pixelFormat)
{
    switch (pixelFormat)
    {
    case kFormatRGB:
    case kFormatRGBNoReadBack: return 3;
    case kFormatRGBA:
    case kFormatBGRA: return 4;
    default: return 0;
    }
}

bool GFXPixelBuffer::Create(uint32_t pixelCount, uint32_t pixelFormat, GFXPixelBuffer*& buffer)
{
    // On the failures below, buffer still points at the new object, so false does not imply null.
    buffer = VEK_NEW(GFXPixelBuffer, kMemoryTagTextures);
    if (!buffer)
    {
        Log::Error(kLogChannelRendering, "Not enough memory to allocate pixel buffer");
        return false;
    }
    if (BytesPerPixel(pixelFormat) == 0)
    {
        Log::Error(kLogChannelRendering, "Unknown pixel buffer pixel format");
        return false;
    }
    // Multiplied in 64 bits: 1,073,741,824 pixels of 4 bytes would wrap to 0 in 32 bits and pass
    // as an empty buffer.
    if (uint64_t(pixelCount) * BytesPerPixel(pixelFormat) > 0xFFFFFFFFull)
    {
        Log::ErrorF(kLogChannelRendering, "Pixel buffer of %u pixels is too large", pixelCount);
        return false;
    }
    buffer->m_pixelCount    = pixelCount;
    buffer->m_pixelFormat   = pixelFormat;
    buffer->m_bytesPerPixel = BytesPerPixel(pixelFormat);
    return buffer->AllocateStorage();
}

bool GFXPixelBuffer::AllocateStorage()
{
    const uint32_t size = m_pixelCount * m_bytesPerPixel;
    // An empty buffer counts as created but has no storage, so Lock refuses it.
    if (size == 0) return true;
    m_pixels = static_cast<uint8_t*>(Memory::Alloc(size, kMemoryTagTextures, kSourcePath, __LINE__));
    if (!m_pixels)
    {
        Log::Error(kLogChannelRendering, "Not enough memory to allocate pixel buffer data");
        return false;
    }
    std::memset(m_pixels, 0, size); // a failed read-back must not hand out stale memory
    return true;
}

bool GFXPixelBuffer::Lock(uint32_t mode, uint32_t first, uint32_t count)
{
    if (m_pixelCount == 0) Log::Warning(kLogChannelDebug, "Locking an empty pixel buffer");
    // A range past the end is refused; a count of 0 covers the pixels from first on.
    if (uint64_t(first) + count > m_pixelCount) return false;
    // With 100 pixels, first 10 gives 90; first 100 gives 0, refused below.
    if (count == 0) count = m_pixelCount - first;
    if (uint64_t(count) * m_bytesPerPixel == 0 || !m_pixels)
    {
        m_lockedPixels = nullptr;
        return false;
    }
    m_lockMode     = mode;
    m_lockedPixels = m_pixels + size_t(first) * m_bytesPerPixel;
    return true;
}

void GFXPixelBuffer::Unlock()
{
    m_lockedPixels = nullptr;
    m_lockMode     = 0;
}
