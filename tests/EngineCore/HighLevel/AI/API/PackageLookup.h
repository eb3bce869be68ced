#pragma once
#include <cstring>
#include <string>
#include "EngineCore/HighLevel/AI/API/NativeAPIBindings.h"
#include "EngineCore/HighLevel/AI/ScriptPackage.h"
#include "EngineCore/Kernel/NativeFunctionIds.h"

// The package the engine constructed under the name, or null.
inline const ScriptPackage* FindPackage(const char* name)
{
    for (uint32_t i = 0; i < ScriptPackage::GetConstructedCount(); ++i)
        if (std::strcmp(ScriptPackage::GetConstructedAt(i)->GetName(), name) == 0) return ScriptPackage::GetConstructedAt(i);
    return nullptr;
}

// The native function of "package.entry", or null.
inline NativeAPIFunction FindNative(const char* package, const char* entry)
{
    const std::string name = std::string(package) + "." + entry;
    for (uint32_t i = 0; i < kNativeAPIFunctionCount; ++i)
        if (name == kNativeFunctionIds[i].name) return kNativeAPIFunctions[i];
    return nullptr;
}
