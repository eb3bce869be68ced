#include "EngineCore/HighLevel/AI/API/AIScriptAPI_XML.h"

// No records are published yet: the package's operations bring their own records.
const char* AIScriptAPI_XML::GetName() const { return "xml"; }

uint32_t AIScriptAPI_XML::GetFunctionCount() const { return 0; }

uint32_t AIScriptAPI_XML::GetConstantCount() const { return 0; }

const ScriptPackageFunction* AIScriptAPI_XML::GetFunctionAt(uint32_t) const { return nullptr; }

const ScriptPackageConstant* AIScriptAPI_XML::GetConstantAt(uint32_t) const { return nullptr; }
