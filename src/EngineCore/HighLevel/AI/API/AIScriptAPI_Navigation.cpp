#include "EngineCore/HighLevel/AI/API/AIScriptAPI_Navigation.h"

// No records are published yet: the package's operations bring their own records.
const char* AIScriptAPI_Navigation::GetName() const { return "navigation"; }

uint32_t AIScriptAPI_Navigation::GetFunctionCount() const { return 0; }

uint32_t AIScriptAPI_Navigation::GetConstantCount() const { return 0; }

const ScriptPackageFunction* AIScriptAPI_Navigation::GetFunctionAt(uint32_t) const { return nullptr; }

const ScriptPackageConstant* AIScriptAPI_Navigation::GetConstantAt(uint32_t) const { return nullptr; }
