#include "EngineCore/HighLevel/AI/API/AIScriptAPI_String.h"

// No records are published yet: the package's operations bring their own records.
const char* AIScriptAPI_String::GetName() const { return "string"; }

uint32_t AIScriptAPI_String::GetFunctionCount() const { return 0; }

uint32_t AIScriptAPI_String::GetConstantCount() const { return 0; }

const ScriptPackageFunction* AIScriptAPI_String::GetFunctionAt(uint32_t) const { return nullptr; }

const ScriptPackageConstant* AIScriptAPI_String::GetConstantAt(uint32_t) const { return nullptr; }
