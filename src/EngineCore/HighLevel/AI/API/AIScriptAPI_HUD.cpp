#include "EngineCore/HighLevel/AI/API/AIScriptAPI_HUD.h"

// No records are published yet: the package's operations bring their own records.
const char* AIScriptAPI_HUD::GetName() const { return "hud"; }

uint32_t AIScriptAPI_HUD::GetFunctionCount() const { return 0; }

uint32_t AIScriptAPI_HUD::GetConstantCount() const { return 0; }

const ScriptPackageFunction* AIScriptAPI_HUD::GetFunctionAt(uint32_t) const { return nullptr; }

const ScriptPackageConstant* AIScriptAPI_HUD::GetConstantAt(uint32_t) const { return nullptr; }
