// Loads arbitrary bytes as an animation clip file through the resource factory (header
// included) and samples every track of what loaded; the clip saved and read again must hold
// as many channels. Nothing may read outside the data or take more memory than the bytes
// justify, and no count may hold the load up.
#include <cstdint>
#include <cstdlib>
#include "AnimFuzzSampling.h"
#include "EngineCore/HighLevel/Animation/AnimClip.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/Kernel/ResourceFactory.h"
#include "EngineCore/LowLevel/Core/Memory.h"
#include "FuzzFolder.h"
#include "FuzzKernel.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool started = FuzzKernel::Start();
    if (!started) return 0;
    FuzzFolder::WriteFile("Resources/AnimClips/f.ani", data, size);

    ResourceFactory* factory = Kernel::GetInstance().GetResourceFactory();
    const uint32_t   before  = Memory::GetUsedBytes();
    AnimClip*        clip    = static_cast<AnimClip*>(factory->GetResource(kResourceTypeAnimClip, String("f")));
    if (!clip) return 0;
    // An entry of 8 bytes can make a channel (about 160 bytes, in a table that doubles) and
    // keys take 16 bytes for 14 read: nothing may grow beyond that.
    if (uint64_t(Memory::GetUsedBytes()) - before > 8192 + 64 * uint64_t(size)) std::abort();
    if (!AnimFuzzSampling::SampleClip(*clip)) std::abort();
    (void)clip->GetMemorySize();
    const uint32_t channels = clip->GetChannelCount();
    // Keys are taken as stored, so an unordered track can give a first frame above the last.
    const uint32_t first = clip->GetKeyFrameRangeMin(), last = clip->GetKeyFrameRangeMax();
    if (clip->Save())
    {
        if (!clip->Load() || clip->GetChannelCount() != channels) std::abort();
        if (clip->GetKeyFrameRangeMin() != first || clip->GetKeyFrameRangeMax() != last) std::abort();
    }
    clip->Release();
    if (factory->FindResource(kResourceTypeAnimClip, String("f"))) std::abort();
    return 0;
}
