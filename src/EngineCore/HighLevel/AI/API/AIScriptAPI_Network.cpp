#include "EngineCore/HighLevel/AI/API/AIScriptAPI_Network.h"

// No records are published yet: the package's operations bring their own records.
const char* AIScriptAPI_Network::GetName() const { return "network"; }

uint32_t AIScriptAPI_Network::GetFunctionCount() const { return 0; }

uint32_t AIScriptAPI_Network::GetConstantCount() const { return 0; }

const ScriptPackageFunction* AIScriptAPI_Network::GetFunctionAt(uint32_t) const { return nullptr; }

const ScriptPackageConstant* AIScriptAPI_Network::GetConstantAt(uint32_t) const { return nullptr; }
