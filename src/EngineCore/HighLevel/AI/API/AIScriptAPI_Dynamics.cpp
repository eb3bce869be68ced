#include "EngineCore/HighLevel/AI/API/AIScriptAPI_Dynamics.h"

// No records are published yet: the package's operations bring their own records.
const char* AIScriptAPI_Dynamics::GetName() const { return "dynamics"; }

uint32_t AIScriptAPI_Dynamics::GetFunctionCount() const { return 0; }

uint32_t AIScriptAPI_Dynamics::GetConstantCount() const { return 0; }

const ScriptPackageFunction* AIScriptAPI_Dynamics::GetFunctionAt(uint32_t) const { return nullptr; }

const ScriptPackageConstant* AIScriptAPI_Dynamics::GetConstantAt(uint32_t) const { return nullptr; }
