#include "EngineCore/HighLevel/AI/API/AIScriptAPI_Application.h"

// No records are published yet: the package's operations bring their own records.
const char* AIScriptAPI_Application::GetName() const { return "application"; }

uint32_t AIScriptAPI_Application::GetFunctionCount() const { return 0; }

uint32_t AIScriptAPI_Application::GetConstantCount() const { return 0; }

const ScriptPackageFunction* AIScriptAPI_Application::GetFunctionAt(uint32_t) const { return nullptr; }

const ScriptPackageConstant* AIScriptAPI_Application::GetConstantAt(uint32_t) const { return nullptr; }
