#include "EngineCore/HighLevel/AI/API/AIScriptAPI_Cache.h"

// No records are published yet: the package's operations bring their own records.
const char* AIScriptAPI_Cache::GetName() const { return "cache"; }

uint32_t AIScriptAPI_Cache::GetFunctionCount() const { return 0; }

uint32_t AIScriptAPI_Cache::GetConstantCount() const { return 0; }

const ScriptPackageFunction* AIScriptAPI_Cache::GetFunctionAt(uint32_t) const { return nullptr; }

const ScriptPackageConstant* AIScriptAPI_Cache::GetConstantAt(uint32_t) const { return nullptr; }
