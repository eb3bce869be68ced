#include "EngineCore/HighLevel/AI/API/AIScriptAPI_Log.h"

// No records are published yet: the package's operations bring their own records.
const char* AIScriptAPI_Log::GetName() const { return "log"; }

uint32_t AIScriptAPI_Log::GetFunctionCount() const { return 0; }

uint32_t AIScriptAPI_Log::GetConstantCount() const { return 0; }

const ScriptPackageFunction* AIScriptAPI_Log::GetFunctionAt(uint32_t) const { return nullptr; }

const ScriptPackageConstant* AIScriptAPI_Log::GetConstantAt(uint32_t) const { return nullptr; }
