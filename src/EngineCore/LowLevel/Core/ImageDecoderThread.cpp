/*
 * Holds the memory and the lifetime rules of a decoding thread, while the decoding itself is left
 * to Run. One block takes the encoded bytes and another the pixels, each freed with the size it
 * was allocated with. Both belong to the object, and a new allocation releases the old block
 * first, even if it then fails.
 */
#include "EngineCore/LowLevel/Core/ImageDecoderThread.h"
#include <unistd.h>
#include "EngineCore/LowLevel/Core/ImageUtils.h"
#include "EngineCore/LowLevel/Core/Memory.h"

ImageDecoderThread::ImageDecoderThread(const char* name)
    : m_data(nullptr), m_dataSize(0), m_target(nullptr), m_targetSize(0), m_width(0), m_height(0), m_bytesPerPixel(0), m_result(1)
{
    SetName(name);
    SetProcessorHint(4);
}

ImageDecoderThread::~ImageDecoderThread()
{
    // The wait comes before the frees, because a running decode may still use both blocks.
    WaitUntilStopped();
    FreeData();
    FreeTarget();
}

void ImageDecoderThread::WaitUntilStopped()
{
    while (IsRunning()) usleep(1000);
}

uint8_t* ImageDecoderThread::AllocateData(uint32_t size)
{
    FreeData();
    if (size == 0) return nullptr;
    m_data = static_cast<uint8_t*>(Memory::Alloc(size, kMemoryTagTextures, __FILE__, __LINE__));
    if (m_data) m_dataSize = size;
    return m_data;
}

uint8_t* ImageDecoderThread::AllocateTargetPixels(uint32_t width, uint32_t height, uint32_t bytesPerPixel)
{
    FreeTarget();
    uint32_t bytes = ImageUtils::GetImageSize(width, height, bytesPerPixel);
    // Zero means an empty image or one beyond 32 bits. The dimensions are stored after the
    // allocation succeeds, so they stay zero without a target.
    if (bytes == 0) return nullptr;
    m_target = static_cast<uint8_t*>(Memory::Alloc(bytes, kMemoryTagTextures, __FILE__, __LINE__));
    if (!m_target) return nullptr;
    m_targetSize = bytes;
    m_width      = width;
    m_height     = height;
    m_bytesPerPixel = bytesPerPixel;
    return m_target;
}

void ImageDecoderThread::FreeData()
{
    if (m_data) Memory::Free(m_data, m_dataSize);
    m_data     = nullptr;
    m_dataSize = 0;
}

void ImageDecoderThread::FreeTarget()
{
    if (m_target) Memory::Free(m_target, m_targetSize);
    m_target     = nullptr;
    m_targetSize = 0;
    m_width      = 0;
    m_height     = 0;
    m_bytesPerPixel = 0;
}
