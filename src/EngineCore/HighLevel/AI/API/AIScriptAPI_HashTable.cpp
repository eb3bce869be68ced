#include "EngineCore/HighLevel/AI/API/AIScriptAPI_HashTable.h"

// No records are published yet: the package's operations bring their own records.
const char* AIScriptAPI_HashTable::GetName() const { return "hashtable"; }

uint32_t AIScriptAPI_HashTable::GetFunctionCount() const { return 0; }

uint32_t AIScriptAPI_HashTable::GetConstantCount() const { return 0; }

const ScriptPackageFunction* AIScriptAPI_HashTable::GetFunctionAt(uint32_t) const { return nullptr; }

const ScriptPackageConstant* AIScriptAPI_HashTable::GetConstantAt(uint32_t) const { return nullptr; }
