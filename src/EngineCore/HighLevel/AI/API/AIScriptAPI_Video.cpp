#include "EngineCore/HighLevel/AI/API/AIScriptAPI_Video.h"

// No records are published yet: the package's operations bring their own records.
const char* AIScriptAPI_Video::GetName() const { return "video"; }

uint32_t AIScriptAPI_Video::GetFunctionCount() const { return 0; }

uint32_t AIScriptAPI_Video::GetConstantCount() const { return 0; }

const ScriptPackageFunction* AIScriptAPI_Video::GetFunctionAt(uint32_t) const { return nullptr; }

const ScriptPackageConstant* AIScriptAPI_Video::GetConstantAt(uint32_t) const { return nullptr; }
