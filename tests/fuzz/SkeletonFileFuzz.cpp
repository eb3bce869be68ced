// Loads arbitrary bytes as a skeleton file and saves what loaded.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <unistd.h>
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Graphics/GFXSkeleton.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The process id keeps fuzzers running in parallel from overwriting each other's files. The
    // initializer of ready below uses this path, so it must come first.
    static std::string root = "/tmp/vek-skeleton-fuzz-" + std::to_string(getpid()) + "/";
    static bool ready = [] {
        std::filesystem::create_directories(root + "Resources/Skeletons");
        if (!Kernel::GetInstance().Init(1)) return false;
        Kernel::GetInstance().SetDataPath(String(root.c_str()));
        return true;
    }();
    if (!ready) return 0;
    FILE* out = fopen((root + "Resources/Skeletons/f.ske").c_str(), "wb");
    if (!out) return 0;
    fwrite(data, 1, size, out);
    // Closing flushes the buffered bytes, so Load finds the whole input on disk.
    fclose(out);

    GFXSkeleton* skeleton = nullptr;
    if (!GFXSkeleton::Create(skeleton)) return 0;
    skeleton->SetName(String("f"));
    if (skeleton->Load())
    {
        for (uint32_t i = 0; i < skeleton->GetJointCount(); ++i) (void)skeleton->GetJointAt(uint8_t(i)).bindPosition;
        // The new name makes Save write beside the input f instead of over it.
        skeleton->SetName(String("g"));
        skeleton->Save();
    }
    skeleton->Release();
    return 0;
}
