#include "EngineCore/HighLevel/AI/API/AIScriptAPI_Microphone.h"

// No records are published yet: the package's operations bring their own records.
const char* AIScriptAPI_Microphone::GetName() const { return "microphone"; }

uint32_t AIScriptAPI_Microphone::GetFunctionCount() const { return 0; }

uint32_t AIScriptAPI_Microphone::GetConstantCount() const { return 0; }

const ScriptPackageFunction* AIScriptAPI_Microphone::GetFunctionAt(uint32_t) const { return nullptr; }

const ScriptPackageConstant* AIScriptAPI_Microphone::GetConstantAt(uint32_t) const { return nullptr; }
