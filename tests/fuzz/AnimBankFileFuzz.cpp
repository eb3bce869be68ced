// Loads arbitrary bytes as an animation bank file through the resource factory (header
// included), with one clip file "Walk" present and every other name missing, and samples every
// track of the clips it holds; then collects its dependencies and saves it. Releasing the bank
// must release every clip it took. Nothing may read outside the data, take more memory than
// the bytes justify, or hang on a count.
#include <cstdint>
#include <cstdlib>
#include "AnimFuzzSampling.h"
#include "EngineCore/HighLevel/Animation/AnimBank.h"
#include "EngineCore/HighLevel/Animation/AnimClip.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/Kernel/ResourceFactory.h"
#include "EngineCore/Kernel/ResourceRefList.h"
#include "EngineCore/LowLevel/Core/Memory.h"
#include "FuzzFolder.h"
#include "FuzzKernel.h"

namespace
{
// The clip the bank can find: one channel with a translation and a rotation track.
bool WriteWalk()
{
    AnimClip* clip = nullptr;
    if (!AnimClip::Create(clip)) return false;
    clip->SetName(String("Walk"));
    clip->AddChannelByName(String("Root"));
    AnimChannel* root = clip->FindChannel(AnimClip::ComputeChannelKey(String("Root")));
    root->AddTrack(AnimTrack::kTypeTranslation);
    root->GetTrack(AnimTrack::kTypeTranslation)->SetType(AnimTrack::kTypeTranslation);
    root->GetTrack(AnimTrack::kTypeTranslation)->InsertKey(0, Vector3(0, 0, 0));
    root->GetTrack(AnimTrack::kTypeTranslation)->InsertKey(10, Vector3(1, 2, 3));
    root->AddTrack(AnimTrack::kTypeRotation);
    root->GetTrack(AnimTrack::kTypeRotation)->SetType(AnimTrack::kTypeRotation);
    root->GetTrack(AnimTrack::kTypeRotation)->InsertKey(5, Quaternion(0, 0, 0, 1));
    const bool saved = clip->Save();
    clip->Release();
    return saved;
}
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool started = FuzzKernel::Start([](Kernel&) {
        FuzzFolder::WriteFile("Resources/AnimClips/.keep", nullptr, 0);
        return WriteWalk();
    });
    if (!started) return 0;
    FuzzFolder::WriteFile("Resources/AnimBanks/b.anb", data, size);

    ResourceFactory* factory = Kernel::GetInstance().GetResourceFactory();
    const uint32_t   before  = Memory::GetUsedBytes();
    AnimBank*        bank    = static_cast<AnimBank*>(factory->GetResource(kResourceTypeAnimBank, String("b")));
    if (!bank) return 0;
    // Every entry of at least 8 bytes may bring one clip (a name under another folder finds
    // the file of "Walk" again, as its own resource): no more than that.
    if (uint64_t(Memory::GetUsedBytes()) - before > 65536 + 1024 * uint64_t(size)) std::abort();
    for (uint32_t i = 0; i < bank->GetClipCount(); ++i)
        if (!AnimFuzzSampling::SampleClip(*bank->GetClipAt(i))) std::abort();
    ResourceRefList list;
    bank->GetDependencies(AnimBank::kAnyKind, list, false);
    if (list.GetCount() > bank->GetClipCount()) std::abort();
    bank->Save();
    bank->Release();
    // Nothing stays loaded once the bank is gone.
    if (factory->CountNamed() != 0) std::abort();
    return 0;
}
