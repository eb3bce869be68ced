#include "EngineCore/HighLevel/AI/API/AIScriptAPI_Mesh.h"

// No records are published yet: the package's operations bring their own records.
const char* AIScriptAPI_Mesh::GetName() const { return "mesh"; }

uint32_t AIScriptAPI_Mesh::GetFunctionCount() const { return 0; }

uint32_t AIScriptAPI_Mesh::GetConstantCount() const { return 0; }

const ScriptPackageFunction* AIScriptAPI_Mesh::GetFunctionAt(uint32_t) const { return nullptr; }

const ScriptPackageConstant* AIScriptAPI_Mesh::GetConstantAt(uint32_t) const { return nullptr; }
