// Random bytes played as a movie on the calling thread: the first 8 bytes steer the run (a
// colour key, whether it is on, the clock steps), the rest is the movie file, opened as an
// external movie (its page checksums set first, as in the movie file target). Each pass does
// what the player thread does (the clock, the audio step, the video step, the conversion),
// frames are fetched (uploads on the Mesa device), and the movie is stopped and rewound
// half-way.
#include <cstdint>
#include <cstring>
#include <vector>
#include "EngineCore/LowLevel/Movie/MOVMovieManager.h"
#include "MovieFuzzInput.h"

namespace
{
constexpr size_t   kControlBytes = 8;
constexpr uint32_t kPasses       = 48;

void Pass(MOVMovie* movie, float elapsed)
{
    if (!(movie->GetFps() > 0.0f) || !movie->TryLockDecoder()) return;
    if ((movie->GetMovieFlags() & (MOVMovie::kFlagStopped | MOVMovie::kFlagRewind | MOVMovie::kFlagBuffering)) == 0)
    {
        movie->AdvanceClock(elapsed);
        movie->DecodeAudio();
        movie->DecodeVideo();
        movie->ConvertFrame();
    }
    movie->UnlockDecoder();
}
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static bool ready = MovieFuzz::Ready([] {
        // The passes run here, never on the player thread.
        Kernel::GetInstance().GetMOVMovieManager()->GetPlayer().SetAutoStart(false);
    });
    if (!ready || size < kControlBytes || size > (1 << 16) + kControlBytes) return 0;
    uint32_t key = 0;
    std::memcpy(&key, data, 4);
    const bool    keyed     = (data[4] & 1) != 0;
    const uint8_t stepSeed  = data[5];
    const uint8_t stepScale = data[6];
    const uint8_t fetches   = data[7];
    std::vector<uint8_t> bytes(data + kControlBytes, data + size);
    if (MOVMovie* movie = MovieFuzz::Open(bytes, "play.ogg"))
    {
        if (keyed) movie->SetTransparentColor(key);
        movie->GetFrame();
        uint32_t step = stepSeed;
        for (uint32_t i = 0; i < kPasses; ++i)
        {
            // Steps from 0 to a few seconds, now and then a large jump.
            step             = step * 1103515245u + 12345u;
            const float time = float((step >> 16) & 0xFF) / 256.0f * (1.0f + float(stepScale & 0x0F));
            Pass(movie, time);
            if ((fetches >> (i & 7)) & 1) movie->GetFrame();
            if (i == kPasses / 2)
            {
                movie->Stop();
                movie->GetFrame(); // the rewind
                if (!keyed) movie->SetTransparentColor(key);
                else movie->ClearTransparentColor();
                movie->Play();
                movie->GetFrame();
            }
        }
        movie->GetPlaybackProgress();
        movie->GetBufferingProgress();
        movie->GetPlaybackCursor();
        movie->Release();
    }
    return 0;
}
