#include "EngineCore/HighLevel/AI/API/AIScriptAPI_Session.h"

// No records are published yet: the package's operations bring their own records.
const char* AIScriptAPI_Session::GetName() const { return "session"; }

uint32_t AIScriptAPI_Session::GetFunctionCount() const { return 0; }

uint32_t AIScriptAPI_Session::GetConstantCount() const { return 0; }

const ScriptPackageFunction* AIScriptAPI_Session::GetFunctionAt(uint32_t) const { return nullptr; }

const ScriptPackageConstant* AIScriptAPI_Session::GetConstantAt(uint32_t) const { return nullptr; }
