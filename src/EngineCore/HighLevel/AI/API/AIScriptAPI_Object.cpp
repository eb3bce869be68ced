#include "EngineCore/HighLevel/AI/API/AIScriptAPI_Object.h"

// No records are published yet: the package's operations bring their own records.
const char* AIScriptAPI_Object::GetName() const { return "object"; }

uint32_t AIScriptAPI_Object::GetFunctionCount() const { return 0; }

uint32_t AIScriptAPI_Object::GetConstantCount() const { return 0; }

const ScriptPackageFunction* AIScriptAPI_Object::GetFunctionAt(uint32_t) const { return nullptr; }

const ScriptPackageConstant* AIScriptAPI_Object::GetConstantAt(uint32_t) const { return nullptr; }
