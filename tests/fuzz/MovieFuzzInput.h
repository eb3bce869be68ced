// What the movie targets share: the process set-up (kernel, data path in the fuzz folder,
// logging off, the Mesa device) and the input turned into an opened movie. The input's Ogg
// page checksums are set right before it is written, so mutations reach the Theora and Vorbis
// header readers instead of ending at the Ogg layer's checksum test.
#pragma once
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>
#include <ogg/ogg.h>
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Core/Log.h"
#include "EngineCore/LowLevel/Movie/MOVMovie.h"
#include "FuzzFolder.h"
#include "TextureFuzzDevice.h"

namespace MovieFuzz
{
inline void FixChecksums(std::vector<uint8_t>& bytes)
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

// Once per process: the kernel started on the fuzz folder with logging off; `beforeDevice`
// (a target's own settings) runs before the device is made. False when the device did not
// start, and the target then does nothing.
template <typename Settings>
bool Ready(Settings beforeDevice)
{
    FuzzFolder::Get();
    Kernel::GetInstance().Init(1);
    Log::SetEnabled(false);
    Kernel::GetInstance().SetDataPath(String((FuzzFolder::Get() + "/").c_str()));
    beforeDevice();
    return TextureFuzz::Device()->IsInitialized();
}
inline bool Ready()
{
    return Ready([] {});
}

// The bytes, their checksums set, written to `fileName` in the fuzz folder and opened as an
// external movie: the movie, which the caller releases, or null when it was not made or did
// not open (released already).
inline MOVMovie* Open(std::vector<uint8_t>& bytes, const char* fileName)
{
    FixChecksums(bytes);
    const std::string path = FuzzFolder::Get() + "/" + fileName;
    FILE*             f    = std::fopen(path.c_str(), "wb");
    if (!f) return nullptr;
    if (!bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);

    MOVMovie* movie = MOVMovie::CreateResource();
    if (!movie) return nullptr;
    const std::string url = "file://" + path;
    if (movie->OpenFile(String(url.c_str()))) return movie;
    movie->Release();
    return nullptr;
}
} // namespace MovieFuzz
