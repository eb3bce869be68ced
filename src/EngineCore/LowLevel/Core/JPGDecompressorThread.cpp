#include "EngineCore/LowLevel/Core/JPGDecompressorThread.h"
#include <unistd.h>
#include "EngineCore/LowLevel/Core/ImageUtils.h"
#include "EngineCore/LowLevel/Core/Memory.h"

JPGDecompressorThread::JPGDecompressorThread()
    : m_data(nullptr), m_dataSize(0), m_target(nullptr), m_targetSize(0), m_width(0), m_height(0), m_result(1)
{
    SetName("JPGDecompressorThread");
    SetProcessorHint(4);
}

JPGDecompressorThread::~JPGDecompressorThread()
{
    while (IsRunning()) usleep(1000);
    FreeData();
    FreeTarget();
}

uint8_t* JPGDecompressorThread::AllocateData(uint32_t size)
{
    FreeData();
    if (size == 0) return nullptr;
    m_data = static_cast<uint8_t*>(Memory::Alloc(size, kMemoryTagTextures, __FILE__, __LINE__));
    if (m_data) m_dataSize = size;
    return m_data;
}

uint8_t* JPGDecompressorThread::AllocateTarget(uint32_t width, uint32_t height)
{
    FreeTarget();
    uint32_t bytes = ImageUtils::GetImageSize(width, height, 3);
    if (bytes == 0) return nullptr;
    m_target = static_cast<uint8_t*>(Memory::Alloc(bytes, kMemoryTagTextures, __FILE__, __LINE__));
    if (!m_target) return nullptr;
    m_targetSize = bytes;
    m_width      = width;
    m_height     = height;
    return m_target;
}

void JPGDecompressorThread::Run()
{
    m_result = ImageUtils::DecodeJPG(m_data, m_dataSize, m_width, m_height, m_target) ? 0 : 1;
}

void JPGDecompressorThread::FreeData()
{
    if (m_data) Memory::Free(m_data, m_dataSize);
    m_data     = nullptr;
    m_dataSize = 0;
}

void JPGDecompressorThread::FreeTarget()
{
    if (m_target) Memory::Free(m_target, m_targetSize);
    m_target     = nullptr;
    m_targetSize = 0;
    m_width      = 0;
    m_height     = 0;
}
