#pragma once
#include <string>
#include "EngineCore/Kernel/Kernel.h"

// Points the kernel's data path somewhere for a test and restores it afterwards.
struct ScopedDataPath
{
    String saved;
    explicit ScopedDataPath(const std::string& path) : saved(Kernel::GetInstance().GetDataPath())
    {
        Kernel::GetInstance().SetDataPath(String(path.c_str()));
    }
    ~ScopedDataPath() { Kernel::GetInstance().SetDataPath(saved); }
};
