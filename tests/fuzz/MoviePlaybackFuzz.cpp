// Random bytes played as a movie on the calling thread: the first 8 bytes steer the run (a
// colour key, whether it is on, the clock steps), the rest is the movie file, opened as an
// external movie (its page checksums set first, as in the movie file target). Each pass does
// what the player thread does (the clock, the audio step, the video step, the conversion),
// frames are fetched (uploads on the Mesa device), and the movie is stopped and rewound
// half-way.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>
#include <ogg/ogg.h>
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Core/Log.h"
#include "EngineCore/LowLevel/Movie/MOVMovie.h"
#include "EngineCore/LowLevel/Movie/MOVMovieManager.h"
#include "FuzzFolder.h"
#include "TextureFuzzDevice.h"

namespace
{
constexpr size_t   kControlBytes = 8;
constexpr uint32_t kPasses       = 48;

void FixChecksums(std::vector<uint8_t>& bytes)
{
    size_t at = 0;
    while (at + 27 <= bytes.size())
    {
        if (std::memcmp(&bytes[at], "OggS", 4) != 0)
        {
            ++at;
            continue;
        }
        const size_t segments = bytes[at + 26];
        if (at + 27 + segments > bytes.size()) break;
        size_t body = 0;
        for (size_t i = 0; i < segments; ++i) body += bytes[at + 27 + i];
        const size_t header = 27 + segments;
        if (at + header + body > bytes.size()) break;
        ogg_page page;
        page.header     = &bytes[at];
        page.header_len = long(header);
        page.body       = bytes.data() + at + header;
        page.body_len   = long(body);
        ogg_page_checksum_set(&page);
        at += header + body;
    }
}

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
    static bool ready = [] {
        FuzzFolder::Get();
        Kernel::GetInstance().Init(1);
        Log::SetEnabled(false);
        Kernel::GetInstance().SetDataPath(String((FuzzFolder::Get() + "/").c_str()));
        // The passes run here, never on the player thread.
        Kernel::GetInstance().GetMOVMovieManager()->GetPlayer().SetAutoStart(false);
        return TextureFuzz::Device()->IsInitialized();
    }();
    if (!ready || size < kControlBytes || size > (1 << 16) + kControlBytes) return 0;
    uint32_t key = 0;
    std::memcpy(&key, data, 4);
    const bool    keyed     = (data[4] & 1) != 0;
    const uint8_t stepSeed  = data[5];
    const uint8_t stepScale = data[6];
    const uint8_t fetches   = data[7];
    std::vector<uint8_t> bytes(data + kControlBytes, data + size);
    FixChecksums(bytes);
    const std::string path = FuzzFolder::Get() + "/play.ogg";
    FILE*             f    = std::fopen(path.c_str(), "wb");
    if (!f) return 0;
    if (!bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);

    MOVMovie* movie = MOVMovie::CreateResource();
    if (!movie) return 0;
    const std::string url = "file://" + path;
    if (movie->OpenFile(String(url.c_str())))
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
    }
    movie->Release();
    return 0;
}
