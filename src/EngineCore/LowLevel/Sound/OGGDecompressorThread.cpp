#include "EngineCore/LowLevel/Sound/OGGDecompressorThread.h"
#include <cstring>
#include <unistd.h>
#include "EngineCore/LowLevel/Core/Memory.h"
#include "EngineCore/LowLevel/Sound/OggMemoryStream.h"

namespace
{
constexpr uint32_t kOggSignatureSize = 4;
constexpr char     kOggSignature[]   = "OggS";
}

OGGDecompressorThread::OGGDecompressorThread()
    : m_image(nullptr), m_imageSize(0), m_outputCapacity(0), m_output(nullptr), m_outputLength(0), m_channels(0), m_rate(0),
      m_overflow(false), m_succeeded(false)
{
    SetName(kThreadName);
    SetPriority(kPriority);
    SetProcessorHint(kProcessorHint);
}

OGGDecompressorThread::~OGGDecompressorThread()
{
    while (IsRunning()) usleep(1000);
    FreeImage();
    FreeOutput();
}

void OGGDecompressorThread::FreeImage()
{
    if (m_image) Memory::Free(m_image, m_imageSize);
    m_image     = nullptr;
    m_imageSize = 0;
}

void OGGDecompressorThread::FreeOutput()
{
    if (m_output) Memory::Free(m_output, m_outputCapacity);
    m_output         = nullptr;
    m_outputCapacity = 0;
    m_outputLength   = 0;
}

bool OGGDecompressorThread::SetImage(const void* data, uint32_t size)
{
    FreeImage();
    if (!data || !size) return false;
    m_image = static_cast<uint8_t*>(Memory::Alloc(size, kMemoryTagSounds, __FILE__, __LINE__));
    if (!m_image) return false;
    std::memcpy(m_image, data, size);
    m_imageSize = size;
    return true;
}

uint64_t OGGDecompressorThread::CapacityFor(uint64_t pcmBytes)
{
    return pcmBytes > UINT64_MAX - kCapacityMargin ? UINT64_MAX : pcmBytes + kCapacityMargin;
}

bool OGGDecompressorThread::SetOutputCapacity(uint64_t bytes)
{
    FreeOutput();
    if (bytes == 0) return true;
    if (bytes > UINT32_MAX) return false;
    m_output = static_cast<uint8_t*>(Memory::Alloc(uint32_t(bytes), kMemoryTagSounds, __FILE__, __LINE__));
    if (!m_output) return false;
    m_outputCapacity = uint32_t(bytes);
    return true;
}

uint8_t* OGGDecompressorThread::TakeOutput()
{
    uint8_t* output  = m_output;
    m_output         = nullptr;
    m_outputCapacity = 0;
    m_outputLength   = 0;
    return output;
}

void OGGDecompressorThread::Run() { m_succeeded = Decode(); }

bool OGGDecompressorThread::Decode()
{
    m_overflow     = false;
    m_outputLength = 0;
    if (!m_image || m_imageSize < kOggSignatureSize || std::memcmp(m_image, kOggSignature, kOggSignatureSize) != 0) return false;

    OggMemoryStream reader;
    if (!reader.Open(m_image, m_imageSize)) return false;
    m_channels = uint32_t(reader.GetChannels());
    m_rate     = uint32_t(reader.GetRate());

    void* block = Memory::Alloc(kReadBlockSize, kMemoryTagSounds, __FILE__, __LINE__);
    if (!block)
    {
        reader.Close();
        return false;
    }
    for (;;)
    {
        const int32_t n = reader.ReadPCM(block, int32_t(kReadBlockSize));
        if (n <= 0) break;
        if (uint32_t(n) <= m_outputCapacity - m_outputLength)
        {
            std::memcpy(m_output + m_outputLength, block, uint32_t(n));
            m_outputLength += uint32_t(n);
        }
        else
            m_overflow = true;
    }
    Memory::Free(block, kReadBlockSize);
    reader.Close();
    return !m_overflow;
}
