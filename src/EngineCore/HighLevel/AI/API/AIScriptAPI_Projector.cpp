#include "EngineCore/HighLevel/AI/API/AIScriptAPI_Projector.h"

// No records are published yet: the package's operations bring their own records.
const char* AIScriptAPI_Projector::GetName() const { return "projector"; }

uint32_t AIScriptAPI_Projector::GetFunctionCount() const { return 0; }

uint32_t AIScriptAPI_Projector::GetConstantCount() const { return 0; }

const ScriptPackageFunction* AIScriptAPI_Projector::GetFunctionAt(uint32_t) const { return nullptr; }

const ScriptPackageConstant* AIScriptAPI_Projector::GetConstantAt(uint32_t) const { return nullptr; }
