#include "EngineCore/HighLevel/AI/API/AIScriptAPI_Shape.h"

// No records are published yet: the package's operations bring their own records.
const char* AIScriptAPI_Shape::GetName() const { return "shape"; }

uint32_t AIScriptAPI_Shape::GetFunctionCount() const { return 0; }

uint32_t AIScriptAPI_Shape::GetConstantCount() const { return 0; }

const ScriptPackageFunction* AIScriptAPI_Shape::GetFunctionAt(uint32_t) const { return nullptr; }

const ScriptPackageConstant* AIScriptAPI_Shape::GetConstantAt(uint32_t) const { return nullptr; }
