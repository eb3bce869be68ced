/*
 * Turns an Ogg Vorbis image held in memory into one contiguous PCM block, on the thread through
 * Run or on the caller's own through Decode. SetImage and SetOutputLimit come first: the limit
 * starts at 0, so without one the first bytes read already count as overflow. Decode checks the
 * signature, reads block by block through a local OggMemoryStream and appends to the output that
 * Reserve grows. Nothing here locks, so the image, the limit and the output are only to be touched
 * while the thread is not running.
 */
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
    : m_image(nullptr), m_imageSize(0), m_outputLimit(0), m_outputCapacity(0), m_output(nullptr), m_outputLength(0), m_channels(0), m_rate(0),
      m_overflow(false), m_succeeded(false)
{
    SetName(kThreadName);
    SetPriority(kPriority);
    SetProcessorHint(kProcessorHint);
}

// Run uses the image and the output, so the wait must come before both are freed; it polls once a
// millisecond.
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
    // A count within 128 of the 64-bit maximum becomes UINT64_MAX, which SetOutputLimit then
    // refuses, where a wrapped sum would pass as a tiny limit.
    return pcmBytes > UINT64_MAX - kCapacityMargin ? UINT64_MAX : pcmBytes + kCapacityMargin;
}

bool OGGDecompressorThread::SetOutputLimit(uint64_t bytes)
{
    FreeOutput();
    m_outputLimit = 0;
    if (bytes > UINT32_MAX) return false;
    m_outputLimit = uint32_t(bytes);
    return true;
}

bool OGGDecompressorThread::Reserve(uint32_t needed)
{
    if (needed <= m_outputCapacity) return true;
    if (needed > m_outputLimit) return false;
    // The first block is 4 * 32768 = 131072 bytes, then each growth doubles it. With a limit of
    // 200000 the second growth asks for 262144 and is cut to 200000. The 64-bit type keeps the
    // doubling from wrapping.
    uint64_t capacity = m_outputCapacity ? uint64_t(m_outputCapacity) * 2 : uint64_t(kReadBlockSize) * 4;
    if (capacity < needed) capacity = needed;
    if (capacity > m_outputLimit) capacity = m_outputLimit;
    uint8_t* grown = static_cast<uint8_t*>(Memory::Alloc(uint32_t(capacity), kMemoryTagSounds, __FILE__, __LINE__));
    if (!grown) return false;
    if (m_output)
    {
        std::memcpy(grown, m_output, m_outputLength);
        Memory::Free(m_output, m_outputCapacity);
    }
    m_output         = grown;
    m_outputCapacity = uint32_t(capacity);
    return true;
}

uint8_t* OGGDecompressorThread::TakeOutput()
{
    // The capacity is reset here too, so the caller has to read GetOutputCapacity before this call
    // to free the block with its size.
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
    m_outOfMemory = false;
    for (;;)
    {
        const int32_t n = reader.ReadPCM(block, int32_t(kReadBlockSize));
        if (n <= 0) break;
        // The length never exceeds the limit, so this subtraction cannot wrap, while adding n to
        // the length first could.
        if (uint32_t(n) > m_outputLimit - m_outputLength)
        {
            m_overflow = true;
            continue;
        }
        if (!Reserve(m_outputLength + uint32_t(n)))
        {
            m_outOfMemory = true;
            break;
        }
        std::memcpy(m_output + m_outputLength, block, uint32_t(n));
        m_outputLength += uint32_t(n);
    }
    Memory::Free(block, kReadBlockSize);
    reader.Close();
    return !m_overflow && !m_outOfMemory;
}
