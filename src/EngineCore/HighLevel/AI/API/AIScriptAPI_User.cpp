#include "EngineCore/HighLevel/AI/API/AIScriptAPI_User.h"

// No records are published yet: the package's operations bring their own records.
const char* AIScriptAPI_User::GetName() const { return "user"; }

uint32_t AIScriptAPI_User::GetFunctionCount() const { return 0; }

uint32_t AIScriptAPI_User::GetConstantCount() const { return 0; }

const ScriptPackageFunction* AIScriptAPI_User::GetFunctionAt(uint32_t) const { return nullptr; }

const ScriptPackageConstant* AIScriptAPI_User::GetConstantAt(uint32_t) const { return nullptr; }
