#include "EngineCore/HighLevel/AI/API/AIScriptAPI_Collider.h"

// No records are published yet: the package's operations bring their own records.
const char* AIScriptAPI_Collider::GetName() const { return "collider"; }

uint32_t AIScriptAPI_Collider::GetFunctionCount() const { return 0; }

uint32_t AIScriptAPI_Collider::GetConstantCount() const { return 0; }

const ScriptPackageFunction* AIScriptAPI_Collider::GetFunctionAt(uint32_t) const { return nullptr; }

const ScriptPackageConstant* AIScriptAPI_Collider::GetConstantAt(uint32_t) const { return nullptr; }
