// Feeds arbitrary bytes, as a peer would send them, to a decoding voice stream: split into a
// few appends, at a rate and clock steps taken from the input, decoding until the input is
// used up. Every sample must come from bytes that were received; the position may only pass
// the input by what a pass owed.
#include <cstddef>
#include <cstdint>
#include "EngineCore/LowLevel/Sound/SNDStream.h"

namespace
{
uint32_t Take(const uint8_t*& data, size_t& size, uint32_t bytes)
{
    uint32_t value = 0;
    for (uint32_t i = 0; i < bytes && size; ++i, ++data, --size) value = (value << 8) | *data;
    return value;
}
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 6 || size > (1u << 20)) return 0;
    const uint16_t rate    = uint16_t(1 + Take(data, size, 2) % 48000);
    const uint32_t appends = 1 + Take(data, size, 1) % 8;
    const uint32_t stepKey = Take(data, size, 1);
    const uint8_t  counter = uint8_t(Take(data, size, 1));

    SNDStream stream;
    stream.SetChannels(1);
    stream.SetRate(rate);
    stream.SetResyncCounter(counter);
    if (!stream.OpenDecoder()) return 0;

    const size_t chunk = size / appends + 1;
    float        step  = (1 + stepKey % 64) / 1000.0f;
    uint32_t     idle  = 0;
    while ((size || stream.GetInputPosition() < stream.GetInput().GetSize()) && idle < 64)
    {
        if (size)
        {
            const uint32_t n = uint32_t(size < chunk ? size : chunk);
            stream.LockInput();
            stream.GetInput().Append(n, data);
            stream.UnlockInput();
            data += n;
            size -= n;
        }
        const uint32_t before = stream.GetInputPosition();
        stream.AdvanceClock(step);
        stream.Decode();
        idle = stream.GetInputPosition() == before ? idle + 1 : 0;
        step = step * 1.5f > 0.5f ? 0.001f : step * 1.5f;
        // Keep the decoded output small, as the mix would.
        if (stream.GetOutput()->GetBuffer().GetSize() > (1u << 18)) stream.GetOutput()->GetBuffer().SetSize(0);
    }
    return 0;
}
