#pragma once
// The start every engine benchmark shares: the kernel on a fresh data folder of its own, with
// the log off so that its lines do not weigh on what is measured. Aborts when it cannot start.
#include <cstdlib>
#include <string>
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Core/Log.h"

inline Kernel& StartBenchKernel()
{
    char folder[] = "/tmp/vek-bench-XXXXXX";
    if (!mkdtemp(folder)) std::abort();
    Kernel& kernel = Kernel::GetInstance();
    if (!kernel.Init(1)) std::abort();
    Log::SetEnabled(false);
    kernel.SetDataPath(String((std::string(folder) + "/").c_str()));
    return kernel;
}
