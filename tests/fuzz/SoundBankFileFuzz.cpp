// Loads arbitrary bytes as a sound bank file through the resource factory (header included),
// with the sound device off so that every name it holds resolves to nothing, then collects its
// dependencies and saves it. Nothing may read outside the data, take more memory than the
// bytes justify, or hang on a count.
#include <cstdint>
#include <cstdlib>
#include "EngineCore/HighLevel/Sound/SoundBank.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/Kernel/ResourceFactory.h"
#include "EngineCore/Kernel/ResourceRefList.h"
#include "EngineCore/LowLevel/Core/Memory.h"
#include "FuzzFolder.h"
#include "FuzzKernel.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool started = FuzzKernel::Start();
    if (!started) return 0;
    FuzzFolder::WriteFile("Resources/SoundBanks/b.snb", data, size);

    ResourceFactory* factory = Kernel::GetInstance().GetResourceFactory();
    const uint32_t   before  = Memory::GetUsedBytes();
    SoundBank*       bank    = static_cast<SoundBank*>(factory->GetResource(kResourceTypeSoundBank, String("b")));
    if (!bank) return 0;
    // No sound loads: the bank holds nothing, whatever its count says.
    if (bank->GetSoundCount() != 0 || bank->GetSlotCount() != 0) std::abort();
    // What the bank keeps is bounded by the bytes, not by the count the file claims. The string
    // manager's first page of each block size (up to 256 KB, kept until exit) was taken in
    // FuzzKernel::Start, so the first long name of a run is not charged with it.
    if (uint64_t(Memory::GetUsedBytes()) - before > 65536 + 2 * uint64_t(size)) std::abort();
    ResourceRefList list;
    if (bank->GetDependencies(SoundBank::kAnyKind, list, false)) std::abort();
    bank->Save();
    bank->Release();
    if (factory->CountNamed() != 0) std::abort();
    return 0;
}
