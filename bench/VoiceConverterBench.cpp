// One pass of the voice converter over eight decoding, mixed voice streams at 11025 Hz, each
// with 1 ms of audio due (the converter's pass period), against the 1 ms the pass stands for.
// The anchor case sleeps nothing: it reports the fixed 1 ms as its manual time, so
// bench/ratios.py gives the fraction of real time one pass takes. The cases are named
// <case>_Engine and <case>_Anchor.
#include <benchmark/benchmark.h>
#include <cmath>
#include <memory>
#include <vector>
#include "EngineCore/LowLevel/Sound/SNDConverterThread.h"
#include "EngineCore/LowLevel/Sound/SNDStream.h"

namespace
{
constexpr uint32_t kStreams  = 8;
constexpr uint16_t kRate     = 11025;
constexpr float    kPass     = 0.001f;
constexpr uint32_t kSeconds  = 20;

// IMA ADPCM bytes of a tone, coded by an encoding stream.
std::vector<uint8_t> CodedTone(uint32_t samples)
{
    SNDStream encoder;
    encoder.SetChannels(1);
    encoder.SetRate(kRate);
    encoder.SetQuality(0.1f);
    encoder.OpenEncoder();
    std::vector<int16_t> tone(samples + 1);
    for (size_t i = 0; i < tone.size(); ++i) tone[i] = int16_t(8000 * std::sin(2 * M_PI * 441 * i / double(kRate)));
    encoder.GetInput().Append(uint32_t(tone.size() * 2), tone.data());
    std::vector<uint8_t> coded;
    for (;;)
    {
        const uint32_t before = encoder.GetInputPosition();
        encoder.Encode();
        Buffer& out = encoder.GetOutput()->GetBuffer();
        coded.insert(coded.end(), out.GetData(), out.GetData() + out.GetSize());
        out.SetSize(0);
        if (encoder.GetInputPosition() == before) break;
    }
    return coded;
}

void VoicePass_Engine(benchmark::State& state)
{
    const std::vector<uint8_t> coded = CodedTone(kRate * kSeconds);
    SNDConverterThread         converter(nullptr);
    converter.SetAutoStart(false);
    std::vector<std::unique_ptr<SNDStream>> streams;
    for (uint32_t i = 0; i < kStreams; ++i)
    {
        streams.emplace_back(new SNDStream());
        SNDStream& s = *streams.back();
        s.SetRoles(SNDStream::kRoleDecode | SNDStream::kRoleMixed);
        s.SetChannels(1);
        s.SetRate(kRate);
        s.SetGains(40000, 30000);
        converter.AddStream(&s);
    }
    auto refill = [&] {
        for (auto& s : streams)
        {
            s->LockInput();
            s->CompactInput();
            if (s->GetInput().GetSize() < coded.size() / 2) s->GetInput().Append(uint32_t(coded.size()), coded.data());
            s->UnlockInput();
        }
        converter.GetMix().Lock();
        converter.GetMix().GetBuffer().SetSize(0);
        converter.GetMix().Unlock();
    };
    refill();
    converter.RunPass(kPass); // the decoders' clocks start
    uint32_t passes = 0;
    for (auto _ : state)
    {
        converter.RunPass(kPass);
        if (++passes % 4096 == 0)
        {
            state.PauseTiming();
            refill();
            state.ResumeTiming();
        }
    }
    benchmark::DoNotOptimize(converter.GetMix().GetBuffer().GetSize());
}
BENCHMARK(VoicePass_Engine);

// The period one pass stands for.
void VoicePass_Anchor(benchmark::State& state)
{
    for (auto _ : state) state.SetIterationTime(kPass);
}
BENCHMARK(VoicePass_Anchor)->UseManualTime();
}

