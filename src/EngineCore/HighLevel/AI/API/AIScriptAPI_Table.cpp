#include "EngineCore/HighLevel/AI/API/AIScriptAPI_Table.h"

// No records are published yet: the package's operations bring their own records.
const char* AIScriptAPI_Table::GetName() const { return "table"; }

uint32_t AIScriptAPI_Table::GetFunctionCount() const { return 0; }

uint32_t AIScriptAPI_Table::GetConstantCount() const { return 0; }

const ScriptPackageFunction* AIScriptAPI_Table::GetFunctionAt(uint32_t) const { return nullptr; }

const ScriptPackageConstant* AIScriptAPI_Table::GetConstantAt(uint32_t) const { return nullptr; }
