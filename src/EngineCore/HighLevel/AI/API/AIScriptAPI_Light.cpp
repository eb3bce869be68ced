#include "EngineCore/HighLevel/AI/API/AIScriptAPI_Light.h"

// No records are published yet: the package's operations bring their own records.
const char* AIScriptAPI_Light::GetName() const { return "light"; }

uint32_t AIScriptAPI_Light::GetFunctionCount() const { return 0; }

uint32_t AIScriptAPI_Light::GetConstantCount() const { return 0; }

const ScriptPackageFunction* AIScriptAPI_Light::GetFunctionAt(uint32_t) const { return nullptr; }

const ScriptPackageConstant* AIScriptAPI_Light::GetConstantAt(uint32_t) const { return nullptr; }
