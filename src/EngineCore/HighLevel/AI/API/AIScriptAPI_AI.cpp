#include "EngineCore/HighLevel/AI/API/AIScriptAPI_AI.h"

// No records are published yet: the package's operations bring their own records.
const char* AIScriptAPI_AI::GetName() const { return "ai"; }

uint32_t AIScriptAPI_AI::GetFunctionCount() const { return 0; }

uint32_t AIScriptAPI_AI::GetConstantCount() const { return 0; }

const ScriptPackageFunction* AIScriptAPI_AI::GetFunctionAt(uint32_t) const { return nullptr; }

const ScriptPackageConstant* AIScriptAPI_AI::GetConstantAt(uint32_t) const { return nullptr; }
