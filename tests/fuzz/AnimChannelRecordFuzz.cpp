// Reads arbitrary bytes as an animation channel record at format versions 3 and 5, samples
// every track at a few frames with the sampler of its type, and writes the channel back; what
// was written must read and write again to the same bytes. Nothing may read outside the data
// or take more memory than the bytes justify.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include "AnimFuzzSampling.h"
#include "EngineCore/HighLevel/Animation/AnimChannel.h"
#include "EngineCore/LowLevel/Core/File.h"
#include "EngineCore/LowLevel/Core/Log.h"
#include "EngineCore/LowLevel/Core/Memory.h"
#include "FuzzFolder.h"
#include "FuzzMemoryFiles.h"

namespace
{
using FuzzMemoryFiles::Holding;

std::string Written(const AnimChannel& channel)
{
    File& file = Holding(1, nullptr, 0);
    channel.Write(file);
    if (file.GetSectionDepth() != 0) std::abort();
    return std::string(reinterpret_cast<const char*>(file.GetConstBuffer().GetData()), file.GetConstBuffer().GetSize());
}
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool quiet = [] {
        Log::SetEnabled(false);
        return true;
    }();
    (void)quiet;
    for (uint8_t version : {uint8_t(3), uint8_t(5)})
    {
        File&          file   = Holding(0, data, size);
        const uint32_t before = Memory::GetUsedBytes();
        AnimChannel    channel;
        channel.Read(file, version);
        if (file.GetSectionDepth() != 0) std::abort();
        // Keys take at most 16 bytes for every 14 read, and at most 16 tracks (the types with a
        // mask bit) can stand in the table.
        if (uint64_t(Memory::GetUsedBytes()) - before > 4096 + 4 * uint64_t(size)) std::abort();

        // Every entry holds a track of its own type, so the direct tracks are safe to sample
        // with their samplers.
        if (!AnimFuzzSampling::SampleChannel(channel)) std::abort();

        const std::string written = Written(channel);
        AnimChannel       again;
        again.Read(Holding(0, written.data(), written.size()), 5);
        if (Written(again) != written) std::abort();
        channel.Optimize();
        channel.ScaleTranslations(2);
    }
    return 0;
}
