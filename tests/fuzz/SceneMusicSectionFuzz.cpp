// A scene's music section from the bytes, loaded with the sound device off and an empty data
// folder (so every name resolves to nothing, after the factory's lookup), then saved back.
// Nothing may read outside the data or loop more often than the bytes justify.
#include <cstdint>
#include <cstdlib>
#include "EngineCore/HighLevel/Scene/SceneMusicPlayer.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Core/File.h"
#include "FuzzFolder.h"
#include "FuzzKernel.h"

namespace
{
File& Scratch(int which)
{
    static File files[2];
    static bool opened = [] {
        return files[0].OpenForWrite((FuzzFolder::Get() + "/music-in.bin").c_str(), true, 4096) &&
               files[1].OpenForWrite((FuzzFolder::Get() + "/music-out.bin").c_str(), true, 4096);
    }();
    if (!opened) std::abort();
    return files[which];
}
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool started = FuzzKernel::Start();
    if (!started) return 0;
    if (size > 1 << 16) return 0;
    File& in = Scratch(0);
    in.GetBuffer().Empty(false);
    if (size && !in.GetBuffer().Append(uint32_t(size), data)) std::abort();
    in.SetPosition(0);

    SceneMusicPlayer player;
    // Half the inputs go through a section frame, as the scene reads it.
    const bool framed = size && (data[0] & 1) && in.BeginReadSection();
    player.Load(in);
    if (framed) in.EndReadSection();
    if (in.GetPosition() > size) std::abort();
    if (player.GetMusicCount() != 0) std::abort(); // nothing can load here

    File& out = Scratch(1);
    out.GetBuffer().Empty(false);
    out.SetPosition(0);
    player.Save(out);
    // Version and count only: an empty list.
    if (out.GetBuffer().GetSize() != 5) std::abort();
    player.Stop();
    return 0;
}
