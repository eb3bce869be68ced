#include "EngineCore/HighLevel/AI/API/AIScriptAPI_Debug.h"

// No records are published yet: the package's operations bring their own records.
const char* AIScriptAPI_Debug::GetName() const { return "debug"; }

uint32_t AIScriptAPI_Debug::GetFunctionCount() const { return 0; }

uint32_t AIScriptAPI_Debug::GetConstantCount() const { return 0; }

const ScriptPackageFunction* AIScriptAPI_Debug::GetFunctionAt(uint32_t) const { return nullptr; }

const ScriptPackageConstant* AIScriptAPI_Debug::GetConstantAt(uint32_t) const { return nullptr; }
