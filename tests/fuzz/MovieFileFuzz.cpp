// Random bytes opened as a movie file (written to a file, opened with OpenFile), its frame
// fetched (texture set up on the Mesa device, whose largest texture is made small), stopped,
// fetched again (the rewind) and released. The page checksums of the input are set right
// before it is written, so mutations reach the Theora and Vorbis header readers instead of
// ending at the Ogg layer's checksum test.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>
#include <ogg/ogg.h>
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Core/Log.h"
#include "EngineCore/LowLevel/Movie/MOVMovie.h"
#include "FuzzFolder.h"
#include "TextureFuzzDevice.h"

namespace
{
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
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static bool ready = [] {
        FuzzFolder::Get();
        Kernel::GetInstance().Init(1);
        Log::SetEnabled(false);
        Kernel::GetInstance().SetDataPath(String((FuzzFolder::Get() + "/").c_str()));
        return TextureFuzz::Device()->IsInitialized();
    }();
    if (!ready || size > 1 << 16) return 0;
    std::vector<uint8_t> bytes(data, data + size);
    FixChecksums(bytes);
    const std::string path = FuzzFolder::Get() + "/fuzz.ogg";
    FILE*             f    = std::fopen(path.c_str(), "wb");
    if (!f) return 0;
    if (!bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);

    MOVMovie* movie = MOVMovie::CreateResource();
    if (!movie) return 0;
    const std::string url = "file://" + path;
    if (movie->OpenFile(String(url.c_str())))
    {
        movie->GetFrame();
        movie->GetBufferingProgress();
        movie->GetPlaybackProgress();
        movie->Stop();
        movie->GetFrame();
        movie->Play();
        movie->GetFrame();
    }
    movie->Release();
    return 0;
}
