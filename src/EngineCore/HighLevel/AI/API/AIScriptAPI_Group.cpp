#include "EngineCore/HighLevel/AI/API/AIScriptAPI_Group.h"

// No records are published yet: the package's operations bring their own records.
const char* AIScriptAPI_Group::GetName() const { return "group"; }

uint32_t AIScriptAPI_Group::GetFunctionCount() const { return 0; }

uint32_t AIScriptAPI_Group::GetConstantCount() const { return 0; }

const ScriptPackageFunction* AIScriptAPI_Group::GetFunctionAt(uint32_t) const { return nullptr; }

const ScriptPackageConstant* AIScriptAPI_Group::GetConstantAt(uint32_t) const { return nullptr; }
