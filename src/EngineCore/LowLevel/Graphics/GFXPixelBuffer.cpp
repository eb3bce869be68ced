#include "EngineCore/LowLevel/Graphics/GFXPixelBuffer.h"
#include "EngineCore/LowLevel/Core/Memory.h"
#include <cstring>

GFXPixelBuffer::GFXPixelBuffer()
    : m_pixelCount(0), m_bytesPerPixel(0), m_pixelFormat(0), m_lockMode(0), m_pixels(nullptr), m_lockedPixels(nullptr)
{
}

GFXPixelBuffer::~GFXPixelBuffer()
{
    if (m_pixels) Memory::Free(m_pixels, m_pixelCount * m_bytesPerPixel);
}

GFXPixelBuffer* GFXPixelBuffer::Create(uint32_t pixelFormat, uint32_t pixelCount)
{
    GFXPixelBuffer* buffer = VEK_NEW(GFXPixelBuffer, kMemoryTagTextures);
    if (!buffer) return nullptr;
    const uint32_t size = pixelCount * BytesPerPixel(pixelFormat);
    if (size)
    {
        buffer->m_pixels = static_cast<uint8_t*>(Memory::Alloc(size, kMemoryTagTextures, __FILE__, __LINE__));
        if (!buffer->m_pixels)
        {
            buffer->Release();
            return nullptr;
        }
        std::memset(buffer->m_pixels, 0, size);
    }
    buffer->m_pixelCount    = pixelCount;
    buffer->m_bytesPerPixel = BytesPerPixel(pixelFormat);
    buffer->m_pixelFormat   = pixelFormat;
    return buffer;
}
