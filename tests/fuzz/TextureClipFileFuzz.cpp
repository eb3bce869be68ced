// Reads arbitrary bytes as a texture clip file (.txc) through the clip's own load; the frame
// textures it names are looked up in an empty data directory.
#include <cstdio>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Core/Log.h"
#include "EngineCore/LowLevel/Graphics/GFXTextureClip.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const std::string root = [] {
        Log::SetEnabled(false);
        const std::string dir = "/tmp/vek_clip_fuzz_" + std::to_string(getpid());
        mkdir(dir.c_str(), 0700);
        mkdir((dir + "/Resources").c_str(), 0700);
        mkdir((dir + "/Resources/TextureClips").c_str(), 0700);
        Kernel::GetInstance().SetDataPath(String((dir + "/").c_str()));
        return dir;
    }();
    FILE* f = std::fopen((root + "/Resources/TextureClips/clip.txc").c_str(), "wb");
    if (!f) return 0;
    if (size) std::fwrite(data, 1, size, f);
    std::fclose(f);
    GFXTextureClip* clip = GFXTextureClip::CreateResource();
    if (!clip) return 0;
    clip->SetName(String("clip"));
    if (clip->Load()) clip->GetFrameAtTime(0.25f);
    clip->Release();
    return 0;
}
