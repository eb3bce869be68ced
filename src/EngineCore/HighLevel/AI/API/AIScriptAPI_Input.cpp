#include "EngineCore/HighLevel/AI/API/AIScriptAPI_Input.h"

// No records are published yet: the package's operations bring their own records.
const char* AIScriptAPI_Input::GetName() const { return "input"; }

uint32_t AIScriptAPI_Input::GetFunctionCount() const { return 0; }

uint32_t AIScriptAPI_Input::GetConstantCount() const { return 0; }

const ScriptPackageFunction* AIScriptAPI_Input::GetFunctionAt(uint32_t) const { return nullptr; }

const ScriptPackageConstant* AIScriptAPI_Input::GetConstantAt(uint32_t) const { return nullptr; }
