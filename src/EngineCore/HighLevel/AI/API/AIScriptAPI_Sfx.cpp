#include "EngineCore/HighLevel/AI/API/AIScriptAPI_Sfx.h"

// No records are published yet: the package's operations bring their own records.
const char* AIScriptAPI_Sfx::GetName() const { return "sfx"; }

uint32_t AIScriptAPI_Sfx::GetFunctionCount() const { return 0; }

uint32_t AIScriptAPI_Sfx::GetConstantCount() const { return 0; }

const ScriptPackageFunction* AIScriptAPI_Sfx::GetFunctionAt(uint32_t) const { return nullptr; }

const ScriptPackageConstant* AIScriptAPI_Sfx::GetConstantAt(uint32_t) const { return nullptr; }
