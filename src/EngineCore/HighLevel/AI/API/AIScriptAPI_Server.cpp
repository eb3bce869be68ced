#include "EngineCore/HighLevel/AI/API/AIScriptAPI_Server.h"

// No records are published yet: the package's operations bring their own records.
const char* AIScriptAPI_Server::GetName() const { return "server"; }

uint32_t AIScriptAPI_Server::GetFunctionCount() const { return 0; }

uint32_t AIScriptAPI_Server::GetConstantCount() const { return 0; }

const ScriptPackageFunction* AIScriptAPI_Server::GetFunctionAt(uint32_t) const { return nullptr; }

const ScriptPackageConstant* AIScriptAPI_Server::GetConstantAt(uint32_t) const { return nullptr; }
