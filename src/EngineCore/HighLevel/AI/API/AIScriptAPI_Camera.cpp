#include "EngineCore/HighLevel/AI/API/AIScriptAPI_Camera.h"

// No records are published yet: the package's operations bring their own records.
const char* AIScriptAPI_Camera::GetName() const { return "camera"; }

uint32_t AIScriptAPI_Camera::GetFunctionCount() const { return 0; }

uint32_t AIScriptAPI_Camera::GetConstantCount() const { return 0; }

const ScriptPackageFunction* AIScriptAPI_Camera::GetFunctionAt(uint32_t) const { return nullptr; }

const ScriptPackageConstant* AIScriptAPI_Camera::GetConstantAt(uint32_t) const { return nullptr; }
