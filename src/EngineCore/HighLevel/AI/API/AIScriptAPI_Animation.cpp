#include "EngineCore/HighLevel/AI/API/AIScriptAPI_Animation.h"

// No records are published yet: the package's operations bring their own records.
const char* AIScriptAPI_Animation::GetName() const { return "animation"; }

uint32_t AIScriptAPI_Animation::GetFunctionCount() const { return 0; }

uint32_t AIScriptAPI_Animation::GetConstantCount() const { return 0; }

const ScriptPackageFunction* AIScriptAPI_Animation::GetFunctionAt(uint32_t) const { return nullptr; }

const ScriptPackageConstant* AIScriptAPI_Animation::GetConstantAt(uint32_t) const { return nullptr; }
