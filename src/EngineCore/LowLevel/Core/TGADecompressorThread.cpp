#include "EngineCore/LowLevel/Core/TGADecompressorThread.h"
#include <unistd.h>
#include "EngineCore/LowLevel/Core/ImageUtils.h"
#include "EngineCore/LowLevel/Core/Memory.h"

TGADecompressorThread::TGADecompressorThread()
    : m_data(nullptr), m_dataSize(0), m_target(nullptr), m_targetSize(0), m_width(0), m_height(0), m_result(1)
{
    SetName("TGADecompressorThread");
    SetProcessorHint(4);
}

TGADecompressorThread::~TGADecompressorThread()
{
    while (IsRunning()) usleep(1000);
    FreeData();
    FreeTarget();
}

uint8_t* TGADecompressorThread::AllocateData(uint32_t size)
{
    FreeData();
    if (size == 0) return nullptr;
    m_data = static_cast<uint8_t*>(Memory::Alloc(size, kMemoryTagTextures, __FILE__, __LINE__));
    if (m_data) m_dataSize = size;
    return m_data;
}

uint8_t* TGADecompressorThread::AllocateTarget(uint32_t width, uint32_t height, uint32_t bytesPerPixel)
{
    FreeTarget();
    if (bytesPerPixel != 3 && bytesPerPixel != 4) return nullptr;
    uint32_t bytes = ImageUtils::GetImageSize(width, height, bytesPerPixel);
    if (bytes == 0) return nullptr;
    m_target = static_cast<uint8_t*>(Memory::Alloc(bytes, kMemoryTagTextures, __FILE__, __LINE__));
    if (!m_target) return nullptr;
    m_targetSize = bytes;
    m_width      = width;
    m_height     = height;
    return m_target;
}

void TGADecompressorThread::Run()
{
    m_result = ImageUtils::DecodeTGA(m_data, m_dataSize, m_width, m_height, m_target) ? 0 : 1;
}

void TGADecompressorThread::FreeData()
{
    if (m_data) Memory::Free(m_data, m_dataSize);
    m_data     = nullptr;
    m_dataSize = 0;
}

void TGADecompressorThread::FreeTarget()
{
    if (m_target) Memory::Free(m_target, m_targetSize);
    m_target     = nullptr;
    m_targetSize = 0;
    m_width      = 0;
    m_height     = 0;
}
