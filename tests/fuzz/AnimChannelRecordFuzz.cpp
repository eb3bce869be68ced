// Reads arbitrary bytes as an animation channel record at format versions 3 and 5, samples
// every track at a few frames with the sampler of its type, and writes the channel back; what
// was written must read and write again to the same bytes. Nothing may read outside the data
// or take more memory than the bytes justify.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include "EngineCore/HighLevel/Animation/AnimChannel.h"
#include "EngineCore/HighLevel/Animation/AnimTrack.h"
#include "EngineCore/LowLevel/Core/File.h"
#include "EngineCore/LowLevel/Core/Log.h"
#include "EngineCore/LowLevel/Core/Memory.h"
#include "FuzzFolder.h"

namespace
{
float g_sink = 0;

void Sample(const AnimTrack& track)
{
    const uint32_t count = track.GetKeyCount();
    const float    first = count ? float(track.GetKeyFrame(0)) : 0.0f;
    const float    last  = count ? float(track.GetKeyFrame(count - 1)) : 0.0f;
    const float    times[] = {-1.0f, 0.0f, first, first + 0.5f, (first + last) / 2, last, last + 1, 4.0e9f, std::nanf("")};
    for (float t : times)
    {
        switch (track.GetType())
        {
        case AnimTrack::kTypeTranslation: { Vector3 v(0, 0, 0); track.SampleVector3(t, v); g_sink += v.x; break; }
        case AnimTrack::kTypeRotation: { Quaternion q(0, 0, 0, 1); track.SampleQuaternion(t, q); g_sink += q.w; break; }
        case AnimTrack::kTypeScale: { float s = 0; track.SampleScalar(t, s); g_sink += s; break; }
        case AnimTrack::kTypeVector2: { Vector2 v(0, 0); track.SampleVector2(t, v); g_sink += v.y; break; }
        case AnimTrack::kTypeVector4: { Vector4 v(0, 0, 0, 0); track.SampleVector4(t, v); g_sink += v.w; break; }
        default: { int32_t lower, upper; track.FindKeys(t, lower, upper); break; }
        }
    }
}

std::string Written(const AnimChannel& channel, const std::string& path)
{
    File file;
    if (!file.OpenForWrite(path.c_str())) std::abort();
    channel.Write(file);
    if (!file.Close()) std::abort();
    FILE* in = std::fopen(path.c_str(), "rb");
    if (!in) std::abort();
    std::string bytes;
    char        chunk[4096];
    size_t      n;
    while ((n = std::fread(chunk, 1, sizeof(chunk), in)) > 0) bytes.append(chunk, n);
    std::fclose(in);
    return bytes;
}
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool quiet = [] {
        Log::SetEnabled(false);
        return true;
    }();
    (void)quiet;
    const std::string input  = FuzzFolder::WriteFile("channel.bin", data, size);
    const std::string output = FuzzFolder::Get() + "/written.bin";

    for (uint8_t version : {uint8_t(3), uint8_t(5)})
    {
        File file;
        if (!file.OpenForRead(input.c_str())) return 0;
        const uint32_t opened = Memory::GetUsedBytes();
        AnimChannel    channel;
        channel.Read(file, version);
        // Keys take at most 16 bytes for every 14 read, and at most 16 tracks (the types with a
        // mask bit) can stand in the table.
        const uint64_t taken = uint64_t(Memory::GetUsedBytes()) - opened;
        if (taken > 4096 + 4 * uint64_t(size)) std::abort();

        for (uint32_t i = 0; i < channel.GetTrackCount(); ++i)
        {
            // Every entry holds a track of its own type, so the direct tracks are safe to
            // sample with their samplers.
            if (channel.GetTrackAt(i).GetType() != channel.GetTrackTypeAt(i)) std::abort();
            Sample(channel.GetTrackAt(i));
        }
        for (uint32_t type = 1; type <= 3; ++type)
            if (const AnimTrack* track = channel.GetTrack(type)) Sample(*track);

        const std::string written = Written(channel, output);
        File back;
        if (!back.OpenForRead(output.c_str())) std::abort();
        AnimChannel again;
        again.Read(back, 5);
        if (Written(again, output) != written) std::abort();
        channel.Optimize();
        channel.ScaleTranslations(2);
    }
    return 0;
}
