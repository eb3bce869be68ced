// The kernel of a resource fuzz target, started on the process's private folder: logging off
// (a log line per input would cost more than the input), the kernel in its normal run mode,
// and the folder as its data path, so that every file the target writes is found by name.
#pragma once
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Core/Log.h"
#include "EngineCore/LowLevel/Core/String.h"
#include "FuzzFolder.h"

namespace FuzzKernel
{
// Call once, from a function-local static: `prepare` (if any) runs with logging already off and
// before the kernel starts; `ready` (if any) runs once the kernel stands, for what the target
// keeps for the whole run. False where the kernel or `ready` failed: the target skips its inputs.
inline bool Start(void (*prepare)() = nullptr, bool (*ready)(Kernel&) = nullptr)
{
    Log::SetEnabled(false);
    if (prepare) prepare();
    Kernel& kernel = Kernel::GetInstance();
    if (!kernel.Init(1)) return false;
    kernel.SetDataPath(String((FuzzFolder::Get() + "/").c_str()));
    return !ready || ready(kernel);
}
} // namespace FuzzKernel
