#include "EngineCore/HighLevel/AI/API/AIScriptAPI_Sensor.h"

// No records are published yet: the package's operations bring their own records.
const char* AIScriptAPI_Sensor::GetName() const { return "sensor"; }

uint32_t AIScriptAPI_Sensor::GetFunctionCount() const { return 0; }

uint32_t AIScriptAPI_Sensor::GetConstantCount() const { return 0; }

const ScriptPackageFunction* AIScriptAPI_Sensor::GetFunctionAt(uint32_t) const { return nullptr; }

const ScriptPackageConstant* AIScriptAPI_Sensor::GetConstantAt(uint32_t) const { return nullptr; }
