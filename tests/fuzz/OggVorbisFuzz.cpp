// Opens arbitrary bytes as an in-memory Ogg Vorbis stream: describes it, decodes it to the
// end, seeks and rewinds, and runs one background decode on the calling thread. Decoded
// lengths must agree with what the reader reported and stay within the decoder's capacity.
#include <cstddef>
#include <cstdint>
#include <vector>
#include "EngineCore/LowLevel/Sound/OGGDecompressorThread.h"
#include "EngineCore/LowLevel/Sound/OggMemoryStream.h"
#include "EngineCore/LowLevel/Sound/SNDDevice.h"

namespace
{
// Bounds the work of one input: a small image may announce (and hold) a long stream.
constexpr uint64_t kMaxDecodedBytes = 8u << 20;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > UINT32_MAX) return 0;
    uint32_t channels = 0, rate = 0;
    float    duration = 0.0f;
    uint64_t pcmBytes = 0;
    const bool described = SNDDevice::GetOggInfo(data, uint32_t(size), channels, rate, duration, pcmBytes);

    OggMemoryStream reader;
    if (reader.Open(data, uint32_t(size)))
    {
        std::vector<uint8_t> block(OGGDecompressorThread::kReadBlockSize);
        uint64_t             decoded = 0;
        int32_t              n;
        while (decoded < kMaxDecodedBytes && (n = reader.ReadPCM(block.data(), int32_t(block.size()))) > 0)
        {
            if (uint32_t(n) > block.size()) __builtin_trap();
            decoded += uint32_t(n);
        }
        const int64_t total = reader.GetTotalBytes();
        reader.SeekBytes(total > 0 ? uint64_t(total) / 2 : 0);
        reader.ReadPCM(block.data(), 4096);
        reader.SeekBytes(UINT64_MAX);
        reader.Rewind();
        (void)reader.TellBytes();
        (void)reader.TellSeconds();
        reader.Close();
        reader.Close();
    }

    OGGDecompressorThread decoder;
    if (!decoder.SetImage(data, uint32_t(size))) return 0;
    uint64_t capacity = described ? OGGDecompressorThread::CapacityFor(pcmBytes) : 4096;
    if (capacity > kMaxDecodedBytes) capacity = kMaxDecodedBytes;
    if (!decoder.SetOutputLimit(capacity)) return 0;
    decoder.Decode();
    if (decoder.GetOutputLength() > decoder.GetOutputCapacity()) __builtin_trap();
    return 0;
}
