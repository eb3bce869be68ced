#include "EngineCore/HighLevel/AI/API/AIScriptAPI_Math.h"

// No records are published yet: the package's operations bring their own records.
const char* AIScriptAPI_Math::GetName() const { return "math"; }

uint32_t AIScriptAPI_Math::GetFunctionCount() const { return 0; }

uint32_t AIScriptAPI_Math::GetConstantCount() const { return 0; }

const ScriptPackageFunction* AIScriptAPI_Math::GetFunctionAt(uint32_t) const { return nullptr; }

const ScriptPackageConstant* AIScriptAPI_Math::GetConstantAt(uint32_t) const { return nullptr; }
