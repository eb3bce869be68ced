#include "EngineCore/HighLevel/AI/API/AIScriptAPI_Sound.h"

// No records are published yet: the package's operations bring their own records.
const char* AIScriptAPI_Sound::GetName() const { return "sound"; }

uint32_t AIScriptAPI_Sound::GetFunctionCount() const { return 0; }

uint32_t AIScriptAPI_Sound::GetConstantCount() const { return 0; }

const ScriptPackageFunction* AIScriptAPI_Sound::GetFunctionAt(uint32_t) const { return nullptr; }

const ScriptPackageConstant* AIScriptAPI_Sound::GetConstantAt(uint32_t) const { return nullptr; }
