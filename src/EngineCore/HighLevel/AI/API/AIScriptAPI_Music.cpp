#include "EngineCore/HighLevel/AI/API/AIScriptAPI_Music.h"

// No records are published yet: the package's operations bring their own records.
const char* AIScriptAPI_Music::GetName() const { return "music"; }

uint32_t AIScriptAPI_Music::GetFunctionCount() const { return 0; }

uint32_t AIScriptAPI_Music::GetConstantCount() const { return 0; }

const ScriptPackageFunction* AIScriptAPI_Music::GetFunctionAt(uint32_t) const { return nullptr; }

const ScriptPackageConstant* AIScriptAPI_Music::GetConstantAt(uint32_t) const { return nullptr; }
