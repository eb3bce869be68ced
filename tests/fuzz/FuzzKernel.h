// The kernel of a resource fuzz target, started on the process's private folder: logging off
// (a log line per input would cost more than the input), the kernel in its normal run mode,
// and the folder as its data path, so that every file the target writes is found by name.
#pragma once
#include <cstdint>
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Core/Log.h"
#include "EngineCore/LowLevel/Core/String.h"
#include "EngineCore/LowLevel/Core/StringManager.h"
#include "FuzzFolder.h"

namespace FuzzKernel
{
// Makes the string manager take the first page of each of its block sizes now. It keeps its
// pages until the process exits, so the first string of a size costs a whole page (up to 256
// KB) once per run: an input that happens to be first to use a size must not be charged with
// it. Further pages come only when more strings of a size are alive at once than a page
// holds, which is what a target's memory check is there to catch.
inline void WarmStringPools()
{
    StringManager& manager = StringManager::GetInstance();
    for (uint32_t size = 16; size <= StringManager::kLargestPooledSize; size *= 2)
    {
        char* block = manager.Alloc(size);
        manager.Free(size, block);
    }
}

// Call once, from a function-local static: logging goes off and the string pools are warmed
// before the kernel starts; `ready` (if any) runs once the kernel stands, for what the target
// keeps for the whole run. False where the kernel or `ready` failed: the target skips its inputs.
inline bool Start(bool (*ready)(Kernel&) = nullptr)
{
    Log::SetEnabled(false);
    WarmStringPools();
    Kernel& kernel = Kernel::GetInstance();
    if (!kernel.Init(1)) return false;
    kernel.SetDataPath(String((FuzzFolder::Get() + "/").c_str()));
    return !ready || ready(kernel);
}
} // namespace FuzzKernel
