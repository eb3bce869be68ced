#include "EngineCore/HighLevel/AI/API/AIScriptAPI_System.h"

// No records are published yet: the package's operations bring their own records.
const char* AIScriptAPI_System::GetName() const { return "system"; }

uint32_t AIScriptAPI_System::GetFunctionCount() const { return 0; }

uint32_t AIScriptAPI_System::GetConstantCount() const { return 0; }

const ScriptPackageFunction* AIScriptAPI_System::GetFunctionAt(uint32_t) const { return nullptr; }

const ScriptPackageConstant* AIScriptAPI_System::GetConstantAt(uint32_t) const { return nullptr; }
